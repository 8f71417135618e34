// readers_fuzzer.cpp - libFuzzer target: the command-line tool's file readers (TIFF, PNG, JPEG,
// chosen by the file's first bytes as the tool does) on arbitrary bytes, from a file in memory.
// A file that reads is written back in its own format, so the writers meet whatever a reader can
// make. Either way nothing may leak, and no allocation may pass what the memory budget allows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
        if (tavenh::ReadImageFile(input.path(), options, document, why)) {
            for (const tavenh::Picture& page : document.pages)
                if (!page.image || page.width == 0 || page.height == 0) {
                    std::fprintf(stderr, "readers_fuzzer: a file read as success holds no image\n");
                    std::abort();
                }
            std::string note;
            MemoryFile output;
            if (tavenh::WhyFormatCannotHold(document.format, document).empty())
                tavenh::WriteImageFile(output.fd, document.format, document, {}, why, note);
        } else if (why.empty()) {
            std::fprintf(stderr, "readers_fuzzer: a refused file with no reason\n");
            std::abort();
        }
    }
    if (TavImgLiveCount(TAV_LIVE_IMAGES) != imagesBefore) {
        std::fprintf(stderr, "readers_fuzzer: an image leaked\n");
        std::abort();
    }
    return 0;
}
