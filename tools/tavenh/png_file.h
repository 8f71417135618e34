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

bool WritePng(int fd, const Picture& picture, std::string& why);

}  // namespace tavenh
