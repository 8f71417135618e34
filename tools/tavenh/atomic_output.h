// atomic_output.h - an output file that appears whole or not at all: written to a temporary file
// in the output's folder, flushed to disk and renamed into place only when everything worked
#pragma once

#include <sys/types.h>

#include <string>

namespace tavenh {

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~AtomicOutput();

    // Creates the temporary file (mode 0600, O_EXCL) beside `path`. False with `why` set when
    // the folder does not take it.
    bool Open(const std::string& path, std::string& why);

    // The temporary file, for the writer; it stays owned here.
    int fd() const { return fd_; }

    // Gives the file `mode`'s permission bits, flushes it to disk and renames it to the path.
    // Without `replace` an existing file at the path is never replaced (the call fails with
    // "exists"); with it, the file is replaced in one step. False with `why` set on failure, and
    // the temporary file is gone either way.
    bool Commit(mode_t mode, bool replace, std::string& why);

private:
    void Discard();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace tavenh
