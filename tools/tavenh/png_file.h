// png_file.h - PNG files through libpng
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikePng(const uint8_t* head, size_t size);

// Reads the file open on `fd` (left open).
bool ReadPng(int fd, const ReadOptions& options, Picture& picture, std::string& why);

// `level` is zlib's, 0 (stored, rows unfiltered) to 9 (smallest; rows filtered as libpng
// chooses).
bool WritePng(int fd, const Picture& picture, int level, std::string& why);

}  // namespace tavenh
