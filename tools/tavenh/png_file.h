// png_file.h - PNG files through libpng
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image_file.h"
#include "picture.h"
#include "row_stream.h"

namespace tavenh {

bool LooksLikePng(const uint8_t* head, size_t size);

// Reads the file open on `fd` (left open).
bool ReadPng(int fd, const ReadOptions& options, Picture& picture, std::string& why);

// `level` is zlib's, 0 (stored, rows unfiltered) to 9 (smallest; rows filtered as libpng
// chooses).
bool WritePng(int fd, const Picture& picture, int level, std::string& why);

// The file open on `fd` for reading a band of rows at a time: `picture` gets everything but the
// pixels, `decoderBytes` what libpng takes beside them. Null with `why` for an interlaced file
// (read whole) or one that cannot be read.
std::unique_ptr<RowReader> OpenPngRows(int fd, const ReadOptions& options, Picture& picture,
                                       uint64_t& decoderBytes, std::string& why);

// A file for `picture` (its pixels not needed), written a band of rows at a time. Null with `why`
// for a palette picture or an interlaced file (written whole).
std::unique_ptr<RowWriter> StartPngRows(int fd, const Picture& picture, int level, std::string& why);

}  // namespace tavenh
