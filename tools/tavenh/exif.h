// exif.h - the little of an EXIF block the tool reads and writes itself: the orientation
#pragma once

#include <cstdint>
#include <vector>

namespace tavenh {

// The orientation (1..8) of the first image directory of a TIFF-structured EXIF block (from its
// byte-order mark, as a PNG's eXIf holds it and a JPEG's APP1 after "Exif\0\0"); 1 when the block
// has none or is not one.
uint16_t ExifOrientation(const std::vector<uint8_t>& exif);

// Sets the orientation in the block's first directory where it has the tag; false where it has
// none (or the block is not one), and the block is unchanged.
bool SetExifOrientation(std::vector<uint8_t>& exif, uint16_t orientation);

// A block of one directory holding only the orientation.
std::vector<uint8_t> OrientationExif(uint16_t orientation);

}  // namespace tavenh
