// bmp_file.h - Windows bitmaps: 1, 4 and 8-bit palette (RLE4 and RLE8 read too), 24 and 32-bit
// colour, bottom-up and top-down, read and written by the tool itself
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikeBmp(const uint8_t* head, size_t size);

// Reads the file open on `fd`. A 1-bit file of black and white is read as bilevel, an 8-bit one
// whose palette is the grey ramp as 8-bit grey, other palettes as palette pictures; 32-bit files
// keep their fourth byte as alpha (unspecified in BI_RGB files, unless it is zero everywhere).
bool ReadBmp(int fd, const ReadOptions& options, Picture& picture, std::string& why);

// Writes the picture as the file it came from was written where that fits (bits per pixel, row
// order, header), uncompressed; `note` tells when an RLE input is written uncompressed.
bool WriteBmp(int fd, const Picture& picture, std::string& why, std::string& note);

}  // namespace tavenh
