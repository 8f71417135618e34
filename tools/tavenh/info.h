// info.h - the info command: what each file holds, in words, one line per file on stdout, or as
// JSON for scripts
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace tavenh {

// Prints a line per readable file (with `json`, one JSON array of an object per file, refused
// ones with their reason) and reports the others on stderr; returns the exit status (0, or 3
// when a file was refused, 1 when stdout could not be written, 128 + signal when stopped).
int RunInfo(const std::vector<std::string>& files, bool json, Console& console);

}  // namespace tavenh
