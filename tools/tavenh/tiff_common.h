// tiff_common.h - what the TIFF reader and writer share: libtiff over a file descriptor that
// stays ours, libtiff's messages for one file, and the meaning of a few tags
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "picture.h"

namespace tavenh {

struct TiffStream {
    int fd;
    int error = 0;  // errno of the first failed read or write
};

// libtiff's first error message for one file, without the file name it starts some messages
// with (the tool names the file itself). Warnings are not shown; while `collectWarnings` is set
// (the pixel data is being decoded, where a codec's warning means damaged data) the first one is
// kept too.
struct TiffMessages {
    std::string name;
    std::string error;
    std::string warning;
    bool collectWarnings = false;
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens libtiff over `stream` (mode "r", or "w" and its byte-order and BigTIFF letters); the
// stream and the messages must outlive the handle. Null when libtiff refuses.
TiffHandle OpenTiff(TiffStream& stream, const std::string& name, const char* mode, TiffMessages& messages);

// Why an operation failed: the stream's error, else libtiff's message, else `fallback`.
std::string TiffFailure(const TiffMessages& messages, const TiffStream& stream, const char* fallback);

// Compressions that take the Predictor tag.
bool TakesPredictor(uint16_t compression);

// Some writers put 8-bit values in the 16-bit colour map; a map with no value above 255 is one of
// those (the rule libtiff's own tools use).
bool IsEightBitColormap(const std::vector<uint16_t>& colormap);

}  // namespace tavenh
