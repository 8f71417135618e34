// operations.cpp - the operation table
#include "operations.h"

#include <CLI/CLI.hpp>

namespace tavenh {
namespace {

Runner SetUpInvert(CLI::App&)
{
    return [](const OperationCall& call) {
        return TavInvert(call.image, call.channels[0], call.channels[1], call.channels[2], call.progress);
    };
}

// One entry per operation of the library. An operation's own options are added by its setUp,
// which keeps their values alive in what the runner captures.
constexpr Operation kOperations[] = {
    {"invert", "each sample becomes its complement (palette images: the palette)", true, SetUpInvert},
};

}  // namespace

std::span<const Operation> Operations()
{
    return kOperations;
}

}  // namespace tavenh
