// stdio_file.cpp - FILE streams over duplicated descriptors
#include "stdio_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavenh {

StdioFile OpenStdio(int fd, const char* mode)
{
    // Closing the stream closes this duplicate only; `fd` stays open, though both share one file
    // offset.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* file = fdopen(copy, mode);
    if (file == nullptr) close(copy);
    return StdioFile(file);
}

bool CloseWritten(StdioFile file)
{
    const bool written = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    // fclose runs first in the expression, so the stream is closed even when the flush failed.
    return std::fclose(file.release()) == 0 && written;
}

}  // namespace tavenh
