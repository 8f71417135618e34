// jpeg_file.h - JPEG files through libjpeg
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikeJpeg(const uint8_t* head, size_t size);

// Reads the file open on `fd` (left open). Any warning of the decoder (corrupt data, a file cut
// short) refuses the file at once: it would otherwise be filled in silently. So does a file of
// more scans than any real progressive file has, and one whose decoding needs more memory than
// the budget gives.
bool ReadJpeg(int fd, const ReadOptions& options, Picture& picture, std::string& why);

bool WriteJpeg(int fd, const Picture& picture, std::string& why);

}  // namespace tavenh
