// operations.h - the operations the tool offers: one table entry each, with its own options and
// how it calls the library
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "tavenh32.h"

namespace CLI {
class App;
}

namespace tavenh {

// What the tool hands an operation for one file: the image (region of interest already set),
// the channel flags of --channels (first, second, third component) and the progress record.
struct OperationCall {
    TavImage image;
    std::array<int32_t, 3> channels;
    const TavProgress* progress;
};

// Calls the library for one file and returns its status.
using Runner = std::function<int32_t(const OperationCall&)>;

struct Operation {
    const char* name;
    const char* summary;  // one line for --help
    bool takesChannels;   // offers --channels
    // Adds the operation's own options to its command and returns the runner that calls the
    // library with their parsed values.
    Runner (*setUp)(CLI::App& command);
};

std::span<const Operation> Operations();

}  // namespace tavenh
