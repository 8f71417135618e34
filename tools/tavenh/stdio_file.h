// stdio_file.h - a FILE stream over a duplicate of a descriptor we keep, for the libraries that
// read and write through stdio (libpng, libjpeg)
#pragma once

#include <cstdio>
#include <memory>

namespace tavenh {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<std::FILE, FileCloser>;

// A stream on a duplicate of `fd` at its current offset; null when it cannot be made.
StdioFile OpenStdio(int fd, const char* mode);

// Flushes and closes a written stream; false when any write failed.
bool CloseWritten(StdioFile file);

}  // namespace tavenh
