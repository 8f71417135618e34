// streaming.h - a picture larger than the run's memory, from a TIFF or PNG file to a TIFF or PNG
// file a band of rows at a time, with the bytes the whole picture would give
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image_file.h"
#include "job.h"

namespace tavenh {

// What a file needs to go through in bands.
struct BandedFile {
    const JobContext* context;
    const ImageInput* input;
    const Document* header;  // what the file says of itself (its one page, without pixels)
    // Each step's region on the page, in its pixels; none where the step leaves it as it is.
    const std::vector<std::optional<Region>>* regions;
    FileFormat format;  // of the output
    WriteOptions options;
    FileProgress* progress;
    MemoryClaim* memory;
};

// Why the file cannot go through in bands (several pages, a palette, equalize's histogram of the
// whole picture, a format read or written whole), or nothing.
std::optional<std::string> WhyNotInBands(const BandedFile& file);

// Reads, changes and writes the picture a band of rows at a time, to `fd`. Each band holds, around
// the rows it writes, the rows the steps read beyond them, read again from a copy kept as they
// were in the file. Returns kWritten, kStopped, or a failure's status with the failure reported.
int RunInBands(const BandedFile& file, int fd, const std::string& output);

}  // namespace tavenh
