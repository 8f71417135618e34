// jpeg_file.h - JPEG files through libjpeg
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture.h"

namespace tavenh {

bool LooksLikeJpeg(const uint8_t* head, size_t size);

// Reads the file open on `fd` (left open). Any warning of the decoder (corrupt data, a file cut
// short) refuses the file: it would otherwise be filled in silently.
bool ReadJpeg(int fd, Picture& picture, std::string& why);

bool WriteJpeg(int fd, const Picture& picture, std::string& why);

}  // namespace tavenh
