// webp_file.h - WebP files through libwebp: lossy and lossless, with alpha, and their ICC, EXIF and
// XMP chunks
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikeWebp(const uint8_t* head, size_t size);

// Reads a still WebP file (animations are refused) as 24-bit colour, with its alpha channel.
bool ReadWebp(int fd, const ReadOptions& options, Picture& picture, std::string& why);

// Writes a lossless file where the input was lossless or not WebP (unless `quality` is given),
// else a lossy one at `quality` or the quality the input's quantiser says. Grey pictures are
// written as colour of equal components (WebP has no grey), as `note` says.
bool WriteWebp(int fd, const Picture& picture, std::optional<int> quality, std::string& why,
               std::string& note);

}  // namespace tavenh
