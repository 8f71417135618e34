// tiff_file.h - TIFF files through libtiff
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image_file.h"
#include "picture.h"
#include "row_stream.h"

namespace tavenh {

bool LooksLikeTiff(const uint8_t* head, size_t size);

// Reads every page (directory) of the file open on `fd` (left open); `name` is for libtiff's
// messages.
bool ReadTiff(int fd, const std::string& name, const ReadOptions& options, Document& document,
              std::string& why);

// The single-page file open on `fd` (left open), for reading a band of rows at a time: `picture`
// gets everything but the pixels, `decoderBytes` what the decoder takes beside them. Null with
// `why` when the file cannot be read so (several pages, samples in separate planes) or at all.
std::unique_ptr<RowReader> OpenTiffRows(int fd, const std::string& name, const ReadOptions& options,
                                        Picture& picture, uint64_t& decoderBytes, std::string& why);

// Writes the pages in order, each with its own tags, compression and subfile type.
bool WriteTiff(int fd, const Document& document, const WriteOptions& options, std::string& why,
               std::string& note);

// The single page of `document` (its pixels not needed) to a file a band of rows at a time.
std::unique_ptr<RowWriter> StartTiffRows(int fd, const Document& document, const WriteOptions& options,
                                         std::string& why, std::string& note);

// Whether `rawBytes` of pixel data compressed with `compression` may pass what a classic TIFF
// file can address (4 GiB), so that the file must be BigTIFF.
bool MayPassClassicLimit(uint64_t rawBytes, uint16_t compression);

// The compression's name as libtiff knows it ("LZW", "CCITT Group 4").
std::string TiffCompressionName(uint16_t compression);

}  // namespace tavenh
