// atomic_output.h - an output file that appears whole or not at all: written to a file without a
// name in the output's folder (or, where the file system has no such files, to a temporary name
// that says it is the tool's), flushed to disk and linked or renamed into place only when
// everything worked
#pragma once

#include <sys/types.h>

#include <string>

namespace tavenh {

// What the written file takes over from the file it replaces or was made from.
struct OutputIdentity {
    mode_t mode = 0644;  // permission bits; with `whole`, also the set-id and sticky bits
    // --in-place: the replaced file's owner and group (where the process may give them) and
    // extended attributes are kept too.
    bool whole = false;
    uid_t owner = 0;
    gid_t group = 0;
    std::string attributesFrom;  // the file whose extended attributes are copied
};

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~AtomicOutput();

    // Creates the temporary file (mode 0600) beside `path`; for "-" (standard output) one in
    // $TMPDIR or /tmp, copied out at Commit. False with `why` set when the folder does not take it.
    bool Open(const std::string& path, std::string& why);

    // The temporary file, for the writer; it stays owned here.
    int fd() const { return fd_; }

    // Gives the file its identity, flushes it to disk and puts it at the path. Without `replace`
    // an existing file at the path is never replaced (the call fails with "exists"); with it, the
    // file is replaced in one step. False with `why` set on failure, and the temporary file is
    // gone either way. `note` tells of what of the identity could not be kept.
    bool Commit(const OutputIdentity& identity, bool replace, std::string& why, std::string& note);

private:
    void Discard();
    bool Place(bool replace);
    bool CopyToStandardOutput(std::string& why);

    std::string path_;
    std::string temporary_;  // empty for a file without a name
    int fd_ = -1;
};

}  // namespace tavenh
