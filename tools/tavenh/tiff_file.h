// tiff_file.h - TIFF files through libtiff
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikeTiff(const uint8_t* head, size_t size);

// Reads every page (directory) of the file open on `fd` (left open); `name` is for libtiff's
// messages.
bool ReadTiff(int fd, const std::string& name, const ReadOptions& options, Document& document,
              std::string& why);

// Writes the pages in order, each with its own tags, compression and subfile type.
bool WriteTiff(int fd, const Document& document, const WriteOptions& options, std::string& why,
               std::string& note);

// Whether `rawBytes` of pixel data compressed with `compression` may pass what a classic TIFF
// file can address (4 GiB), so that the file must be BigTIFF.
bool MayPassClassicLimit(uint64_t rawBytes, uint16_t compression);

// The compression's name as libtiff knows it ("LZW", "CCITT Group 4").
std::string TiffCompressionName(uint16_t compression);

}  // namespace tavenh
