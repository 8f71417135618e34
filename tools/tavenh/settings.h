// settings.h - what the command line asks of a run, apart from the operation's own options
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "operations.h"
#include "picture.h"

namespace tavenh {

struct Region {
    uint32_t left, top, width, height;  // width and height at least 1
};

// One operation of a run, with what its part of the command line asks of it.
struct Step {
    const Operation* operation = nullptr;
    Action action;
    std::optional<Region> roi;                    // none: the whole image
    std::optional<Region> sourceRoi;              // merge: SOURCE's region; none: the whole image
    std::array<int32_t, 4> channels{1, 1, 1, 1};  // components: r, g, b (c, m, y, k for CMYK)
    std::string source;                           // merge: SOURCE
    std::string words;  // a chain's step as it was written, for messages; empty for one operation
};

struct RunSettings {
    bool gray12 = false;
    bool legacyPrecision = false;  // --legacy-precision: the 8-bit forms on samples wider than 8 bits
    bool quiet = false;
    bool progressBar = false;
    bool force = false;
    bool inPlace = false;
    std::string outputDir;                // batch mode when not empty
    unsigned jobs = 0;                    // 0: one per core
    uint64_t memoryLimit = 0;             // bytes the decoded pictures may take at once; 0: the default
    std::vector<uint32_t> pages;          // --page: the pages (1-based) to change; empty: all
    std::optional<FileFormat> format;     // --format: of OUTPUT where its name says none (standard output)
    std::optional<int> quality;           // --quality: lossy outputs
    std::optional<uint16_t> compression;  // --compression: TIFF outputs
    std::optional<int> compressionLevel;  // --compression-level: PNG, Deflate and Zstandard TIFF
    unsigned threads = 0;                 // --threads: bands of one picture at once; 0: by its size
};

}  // namespace tavenh
