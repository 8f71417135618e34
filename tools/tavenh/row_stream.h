// row_stream.h - a picture read and written a band of rows at a time, for pictures larger than
// the memory the run may take (TIFF and PNG)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "picture.h"

namespace tavenh {

// Rows of the picture the reader was opened on, in order from the top.
class RowReader {
public:
    virtual ~RowReader() = default;
    // The rows a band is made of: a band starts on a multiple of it (a tiled file's tile height).
    virtual uint32_t RowUnit() const = 0;
    // Decodes rows [top, bottom) into `band`, whose images hold them (Picture::firstRow). False
    // with `why` for damaged data or a stop ("interrupted").
    virtual bool Read(Picture& band, uint32_t top, uint32_t bottom, std::string& why) = 0;
    // After the last row: reads what follows the pixels into `picture` (the PNG chunks after
    // them) and checks that the file ends as it should.
    virtual bool Finish(Picture& picture, std::string& why) = 0;
};

// Rows of a picture into an output file, in order from the top.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Encodes rows [top, bottom) of `band` (of the picture the writer was started for).
    virtual bool Write(const Picture& band, uint32_t top, uint32_t bottom, std::string& why) = 0;
    // After the last row: what follows the pixels, from `picture`, and the end of the file.
    virtual bool Finish(const Picture& picture, std::string& why) = 0;
};

}  // namespace tavenh
