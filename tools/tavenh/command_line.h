// command_line.h - the command line: operations as subcommands with the common options, usage
// and help texts, and the checks that make a bad command line a usage error (exit status 2)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations.h"
#include "settings.h"

namespace tavenh {

struct Command {
    enum class Kind { Run, Info };
    Kind kind = Kind::Run;
    std::vector<Step> steps;  // one, or a chain's in their order
    bool chain = false;
    RunSettings settings;
    std::vector<std::string> files;  // the INPUT (DEST) and OUTPUT, the INPUTs of a batch, or info's FILEs
    bool json = false;               // info --json
};

// Parses the command line into `command`. Returns nothing when the run is to go on, else the
// exit status of a run that has ended: 0 after --help or --version, 2 after a usage error
// (reported with the usage lines).
std::optional<int> ParseCommandLine(int argc, char** argv, Command& command);

// Reports a usage error found later (two inputs for one output name) and returns 2.
int UsageError(std::string_view message);

}  // namespace tavenh
