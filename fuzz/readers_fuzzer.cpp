// readers_fuzzer.cpp - libFuzzer target: the command-line tool's file readers (every format,
// chosen by the file's first bytes as the tool does) on arbitrary bytes, from a file in memory.
// A file that reads is written back in its own format, so the writers meet whatever a reader can
// make. A TIFF or PNG file is also read a band of rows at a time, which must give the rows the
// whole read gives, and written so, which must give the bytes the whole write gives. Either way
// nothing may leak, and no allocation may pass what the memory budget allows.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_file.h"
#include "memory_budget.h"
#include "picture.h"
#include "tavimg32.h"

namespace {

// A file in memory, closed on every path.
struct MemoryFile {
    int fd = memfd_create("tavenh-fuzz", MFD_CLOEXEC);
    ~MemoryFile()
    {
        if (fd >= 0) close(fd);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// Bands of this many rows (or of the reader's unit, when larger).
constexpr uint32_t kBandRows = 7;

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "readers_fuzzer: %s\n", what);
    std::abort();
}

std::string Contents(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The file read in bands: each band's rows against the whole read's (`whole`, or nothing when
// the whole read failed), and the bands written against the whole write (`written`).
void ReadInBands(const std::string& path, const tavenh::ReadOptions& options, const tavenh::Document* whole,
                 const std::string* written)
{
    tavenh::ImageInput input;
    std::string why;
    if (!input.Open(path, why)) return;
    tavenh::Document document;
    document.format = input.format();
    document.pages.emplace_back();
    tavenh::Picture& picture = document.pages.front();
    uint64_t decoderBytes = 0;
    const auto reader = tavenh::OpenRowReader(input, options, picture, decoderBytes, why);
    if (!reader || decoderBytes > (uint64_t{1} << 30)) return;
    const uint32_t unit = std::max(reader->RowUnit(), 1u);
    const uint32_t rows = std::min(picture.height, (kBandRows + unit - 1) / unit * unit);
    // A picture of more rows than a band would take long: a few bands are enough to check.
    if (uint64_t{picture.width} * rows > (uint64_t{1} << 24) || picture.height / rows > 64) return;
    tavenh::Picture band = tavenh::PictureLike(picture);
    if (!tavenh::CreateRows(band, 0, rows)) return;
    MemoryFile output;
    std::string note;
    const auto writer =
        whole ? tavenh::StartRowWriter(output.fd, input.format(), *whole, {}, why, note) : nullptr;
    const size_t rowBytes = tavenh::PixelRowBytes(picture.pixelType, picture.width);
    for (uint32_t top = 0; top < picture.height; top += rows) {
        const uint32_t bottom = std::min(picture.height, top + rows);
        band.firstRow = top;
        if (!reader->Read(band, top, bottom, why)) {
            if (whole) Finding("a band failed that the whole read read");
            return;
        }
        if (whole)
            for (uint32_t k = 0; k < tavenh::PlaneCount(picture); ++k)
                for (uint32_t y = top; y < bottom; ++y)
                    if (std::memcmp(tavenh::PlaneRow(band, k, y),
                                    tavenh::PlaneRow(whole->pages.front(), k, y), rowBytes) != 0)
                        Finding("a band's rows differ from the whole read's");
        if (writer && !writer->Write(band, top, bottom, why)) return;
    }
    if (!reader->Finish(picture, why)) return;
    // A PNG's tIME is written with the time of writing, which may differ between the two.
    const auto* png = std::get_if<tavenh::PngDetails>(&picture.details);
    if (writer && writer->Finish(picture, why) && written && !(png && png->hadTime) &&
        Contents(output.fd) != *written)
        Finding("the bands written differ from the whole write");
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // The last byte, when there is one past the file's first eight, chooses --gray12.
    tavenh::ReadOptions options;
    if (size > 8) options.gray12 = (bytes[--size] & 1) != 0;
    // As the tool reads: under a memory budget, here 1 GiB. The run's allocation limit is well
    // above it, so a file that gets past the budget to a larger allocation is a finding.
    static tavenh::MemoryBudget budget(uint64_t{1} << 30);
    tavenh::MemoryClaim claim(&budget);
    options.memory = &claim;

    const int32_t imagesBefore = TavImgLiveCount(TAV_LIVE_IMAGES);
    {
        MemoryFile input;
        if (input.fd < 0 || !WriteAll(input.fd, bytes, size)) {
            std::perror("readers_fuzzer: memfd");
            std::abort();
        }
        tavenh::Document document;
        std::string why;
        const bool read = tavenh::ReadImageFile(input.path(), options, document, why);
        std::string written;
        bool wrote = false;
        if (read) {
            for (const tavenh::Picture& page : document.pages)
                if (!page.image || page.width == 0 || page.height == 0)
                    Finding("a file read as success holds no image");
            std::string note;
            MemoryFile output;
            if (tavenh::WhyFormatCannotHold(document.format, document).empty())
                wrote = tavenh::WriteImageFile(output.fd, document.format, document, {}, why, note);
            if (wrote) written = Contents(output.fd);
        } else if (why.empty()) {
            Finding("a refused file with no reason");
        }
        const bool onePage =
            read && document.pages.size() == 1 && document.pages.front().pixelType != TAV_PIX_PAL8;
        if (!read || onePage)
            ReadInBands(input.path(), options, read ? &document : nullptr, wrote ? &written : nullptr);
    }
    if (TavImgLiveCount(TAV_LIVE_IMAGES) != imagesBefore) {
        std::fprintf(stderr, "readers_fuzzer: an image leaked\n");
        std::abort();
    }
    return 0;
}
