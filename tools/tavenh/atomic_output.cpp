// atomic_output.cpp - temporary file beside the output, fsync, rename
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tavenh {
namespace {

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EPERM;
}

// Renames without replacing: the kernel's RENAME_NOREPLACE where the file system knows it, else a
// hard link (which fails on an existing name) and removal of the temporary name. File systems
// with neither (FAT on a memory stick) get a check for the name just before a plain rename.
int RenameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (!Unsupported(errno)) return -1;
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (!Unsupported(errno)) return -1;
    struct stat status {};
    if (lstat(to, &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from, to);
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems refuse it for folders; the rename itself has happened
    close(fd);
}

}  // namespace

AtomicOutput::~AtomicOutput()
{
    Discard();
}

bool AtomicOutput::Open(const std::string& path, std::string& why)
{
    Discard();
    path_ = path;
    // ".NAME.XXXXXX" in the output's folder, so the rename stays within one file system; the
    // name is cut short enough that the suffix always fits.
    const std::string name = std::filesystem::path(path).filename().string().substr(0, 200);
    std::string pattern = FolderOf(path) + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) {
        why = std::string("cannot create a file in ") + FolderOf(path) + ": " + std::strerror(errno);
        return false;
    }
    temporary_ = buffer.data();
    return true;
}

bool AtomicOutput::Commit(mode_t mode, bool replace, std::string& why)
{
    if (fd_ < 0) {
        why = "no file to commit";
        return false;
    }
    bool ok = fchmod(fd_, mode & 0777) == 0 && fsync(fd_) == 0;
    if (ok) {
        const int fd = fd_;
        fd_ = -1;
        ok = close(fd) == 0;
    }
    if (ok)
        ok = (replace ? std::rename(temporary_.c_str(), path_.c_str())
                      : RenameNoReplace(temporary_.c_str(), path_.c_str())) == 0;
    if (!ok) {
        why = errno == EEXIST ? std::string("exists (--force replaces it)") : std::strerror(errno);
        Discard();
        return false;
    }
    temporary_.clear();
    SyncFolder(FolderOf(path_));
    return true;
}

void AtomicOutput::Discard()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace tavenh
