// jpeg_file.h - JPEG files through libjpeg
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// Writes the picture; with `quality` (1..100), tables of that quality instead of the input's.
bool WriteJpeg(int fd, const Picture& picture, std::optional<int> quality, std::string& why);

// The quality (1..100) whose standard tables are nearest the luminance table of a JPEG stream
// or of tables alone (a TIFF's JPEGTables), as libjpeg's quality scaling makes them; nothing when
// the data holds no table.
std::optional<int> EstimateJpegQuality(const uint8_t* data, size_t size);
// The same for a luminance table itself (natural order).
std::optional<int> QualityOfTable(const std::array<uint16_t, 64>& table);

}  // namespace tavenh
