// image_file.h - reading and writing image files: the format read from the file's first bytes,
// the format written from the output's extension, and what each format can hold
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "picture.h"

namespace tavenh {

struct ReadOptions {
    bool gray12 = false;  // 16-bit grey samples become TAV_PIX_GRAY12; values above 4095 refused
};

// Reads an image file. False with `why` (one line, without the file name) when the file cannot
// be read, is not a TIFF, PNG or JPEG file, holds something the tool does not take, or is
// corrupt or truncated.
bool ReadImageFile(const std::string& path, const ReadOptions& options, Picture& picture, std::string& why);

// The format an output name asks for (.tif .tiff .png .jpg .jpeg, any case), if any.
std::optional<FileFormat> FormatOfName(const std::string& path);

// Empty when `format` can hold the picture as it is, else why not.
std::string WhyFormatCannotHold(FileFormat format, const Picture& picture);

// Writes the picture to `fd` in `format` (checked with WhyFormatCannotHold first). False with
// `why` on failure; `note` tells of anything the file could not keep as it was.
bool WriteImageFile(int fd, FileFormat format, const Picture& picture, std::string& why, std::string& note);

// For the readers: empty when the image library can hold an image of this size, else why not.
std::string WhySizeRefused(uint64_t width, uint64_t height);

}  // namespace tavenh
