// info.h - the info command: what each file holds, one line per file on stdout
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace tavenh {

// Prints a line per readable file and reports the others; returns the exit status (0, or 3 when
// a file was refused, 1 when stdout could not be written, 128 + signal when stopped).
int RunInfo(const std::vector<std::string>& files, Console& console);

}  // namespace tavenh
