// tool_runner.h - runs the built tool as a child process, and scratch folders for its files
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tooltest {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal when a signal ended it
    bool signalled = false;
    std::string out, err;
};

struct RunOptions {
    std::vector<std::string> environment;  // NAME=VALUE added to the tool's environment
    long fileSizeLimit = 0;                // bytes; 0: none. Writes past it fail with EFBIG.
    long addressSpaceLimit = 0;            // bytes; 0: none. Allocations past it fail.
    long cpuSeconds = 0;                   // processor time; 0: none. SIGKILL past it (a runaway).
};

// Runs the tool with `arguments` (stdin from /dev/null) and waits for it.
RunResult RunTool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The tool started with stderr on a pipe, to be read while it runs.
struct RunningTool {
    pid_t pid = -1;
    int errFd = -1;
    std::string outPath;
};
RunningTool StartTool(const std::vector<std::string>& arguments, const std::string& outPath);
// Reads the rest of stderr and waits for the tool.
RunResult FinishTool(RunningTool& running, std::string errSoFar);

// A fresh folder, removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder (or a subfolder), sorted.
    std::vector<std::string> Names(const std::string& sub = "") const;

private:
    std::string path_;
};

}  // namespace tooltest
