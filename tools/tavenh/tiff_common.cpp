// tiff_common.cpp - libtiff over a file descriptor, its messages, shared tag facts
#include "tiff_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tavenh {
namespace {

// Loops until `size` bytes are in, since one read may give fewer. A count below `size` means the
// file ended; -1 means a read failed, with its errno left in the stream for TiffFailure.
tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    auto& stream = *static_cast<TiffStream*>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = read(stream.fd, static_cast<char*>(data) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The first errno stays; later failures on the same stream do not replace it.
            if (stream.error == 0) stream.error = errno;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    auto& stream = *static_cast<TiffStream*>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n =
            write(stream.fd, static_cast<const char*>(data) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it; retrying instead
            // could loop forever.
            if (stream.error == 0) stream.error = n < 0 ? errno : EIO;
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    const off_t at = lseek(static_cast<TiffStream*>(handle)->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int CloseProc(thandle_t)
{
    // Closing the TIFF handle leaves the descriptor open; whoever opened it still has to close it.
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    struct stat status {};
    return fstat(static_cast<TiffStream*>(handle)->fd, &status) == 0 ? static_cast<toff_t>(status.st_size)
                                                                     : 0;
}

int MapProc(thandle_t, void**, toff_t*)
{
    // Zero tells libtiff that there is no mapping, so it reads through ReadProc.
    return 0;
}  // no mapping: a file cut short under us is an error, not a fault
void UnmapProc(thandle_t, void*, toff_t) {}

// The message, without the file name libtiff starts some messages with.
void Keep(const TiffMessages& messages, std::string& slot, const char* format, va_list arguments)
{
    // A longer message is cut to 399 characters and the terminator.
    char text[400];
    std::vsnprintf(text, sizeof text, format, arguments);
    slot = text;
    const std::string prefix = messages.name + ": ";
    if (!messages.name.empty() && slot.rfind(prefix, 0) == 0) slot.erase(0, prefix.size());
}

// Keeps the first error until `messages` is cleared, as later ones often only follow from it.
// Returning 1 tells libtiff the message is dealt with, so its global handler does not print it
// too.
int OnError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto& messages = *static_cast<TiffMessages*>(user);
    if (messages.error.empty()) Keep(messages, messages.error, format, arguments);
    return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto& messages = *static_cast<TiffMessages*>(user);
    if (messages.collectWarnings && messages.warning.empty()) {
        Keep(messages, messages.warning, format, arguments);
        // The module name goes on after Keep has taken off the file name, which it finds only at
        // the very start of the text.
        if (module != nullptr && *module != '\0')
            messages.warning = std::string(module) + ": " + messages.warning;
    }
    return 1;
}

}  // namespace

// libtiff holds the addresses of `stream` and `messages`, so both must outlive the handle and stay
// where they are. The result is null when the open fails; TiffFailure then words the reason.
TiffHandle OpenTiff(TiffStream& stream, const std::string& name, const char* mode, TiffMessages& messages)
{
    messages.name = name;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &messages);
    TIFF* tiff = TIFFClientOpenExt(name.c_str(), mode, &stream, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);  // the handle keeps its own copy of the handlers
    return TiffHandle(tiff);
}

// The system's error comes first, as it is the cause of what libtiff then reports; `fallback`
// serves when neither left a word.
std::string TiffFailure(const TiffMessages& messages, const TiffStream& stream, const char* fallback)
{
    if (stream.error != 0) return std::strerror(stream.error);
    return messages.error.empty() ? fallback : messages.error;
}

bool TakesPredictor(uint16_t compression)
{
    return compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_LZMA ||
           compression == COMPRESSION_ZSTD;
}

// Colormap entries are 16 bits wide, but some files store 0 to 255 in them. One entry of 256 is
// enough to make the map a 16-bit one; an empty map counts as 8-bit.
bool IsEightBitColormap(const std::vector<uint16_t>& colormap)
{
    for (uint16_t v : colormap)
        if (v > 255) return false;
    return true;
}

}  // namespace tavenh
