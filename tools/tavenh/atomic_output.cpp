// atomic_output.cpp - unnamed or temporary file beside the output, identity, fsync, link or rename
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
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

// ".NAME.tavenh-XXXXXX" beside the output: hidden, in the output's folder so that a rename stays
// within one file system, and recognisably the tool's. The name is cut short enough that the
// suffix always fits.
std::string TemporaryPattern(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string().substr(0, 200);
    return FolderOf(path) + "/." + name + ".tavenh-XXXXXX";
}

// A fresh name of that pattern that does not exist yet, for a link.
std::string FreshTemporaryName(const std::string& path)
{
    std::string name = TemporaryPattern(path);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        name[i] = kLetters[random() % (sizeof kLetters - 1)];
    return name;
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

// Gives the unnamed file open on `fd` the name `to`; fails with EEXIST when the name is taken.
int LinkUnnamed(int fd, const std::string& to)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    // No /proc: the descriptor itself, which needs a capability most processes lack.
    return linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH);
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems refuse it for folders; the rename itself has happened
    close(fd);
}

// Copies the extended attributes of `from` (ACLs among them) onto the file open on `fd`; the
// names that could not be copied go into `lost`.
void CopyAttributes(const std::string& from, int fd, std::string& lost)
{
    const ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
    if (got <= 0) return;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        const ssize_t length = getxattr(from.c_str(), name.c_str(), nullptr, 0);
        std::vector<char> value(length > 0 ? static_cast<size_t>(length) : 0);
        const ssize_t read =
            length > 0 ? getxattr(from.c_str(), name.c_str(), value.data(), value.size()) : length;
        if (read < 0 || fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(read), 0) != 0)
            lost += (lost.empty() ? "" : ", ") + name + " (" + std::strerror(errno) + ")";
    }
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
    if (path == "-") {
        if (isatty(STDOUT_FILENO)) {
            why =
                "standard output is a terminal: an image is not written there (redirect it to a file or a "
                "pipe)";
            return false;
        }
        const char* folder = std::getenv("TMPDIR");
        fd_ = open(folder && *folder ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) fd_ = memfd_create("tavenh-stdout", MFD_CLOEXEC);
        if (fd_ < 0) why = std::string("no room to hold the output: ") + std::strerror(errno);
        return fd_ >= 0;
    }
    // A file without a name leaves nothing behind, whatever ends the process.
    // Read and write: a TIFF writer reads back what it wrote to point its directories at each other.
    fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        why = std::string("cannot create a file in ") + FolderOf(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string pattern = TemporaryPattern(path);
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

bool AtomicOutput::Place(bool replace)
{
    if (!temporary_.empty())
        return (replace ? std::rename(temporary_.c_str(), path_.c_str())
                        : RenameNoReplace(temporary_.c_str(), path_.c_str())) == 0;
    if (!replace) return LinkUnnamed(fd_, path_) == 0;
    // A link cannot replace a name: the file gets a temporary one first, then takes the path's in
    // one rename. Only a process killed between the two leaves the temporary name behind.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = FreshTemporaryName(path_);
        if (LinkUnnamed(fd_, name) == 0) {
            temporary_ = name;
            return std::rename(temporary_.c_str(), path_.c_str()) == 0;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool AtomicOutput::Commit(const OutputIdentity& identity, bool replace, std::string& why, std::string& note)
{
    if (fd_ < 0) {
        why = "no file to commit";
        return false;
    }
    if (path_ == "-") return CopyToStandardOutput(why);
    // Owner first: giving a file away clears its set-id bits, which the mode then sets again.
    if (identity.whole) {
        if (fchown(fd_, identity.owner, identity.group) != 0 &&
            fchown(fd_, static_cast<uid_t>(-1), identity.group) != 0) {
            struct stat mine {};
            if (fstat(fd_, &mine) == 0 && (mine.st_uid != identity.owner || mine.st_gid != identity.group))
                note = "owner and group not kept (" + std::string(std::strerror(errno)) + ")";
        }
        std::string lost;
        CopyAttributes(identity.attributesFrom, fd_, lost);
        if (!lost.empty())
            note += (note.empty() ? "" : "; ") + std::string("extended attributes not kept: ") + lost;
    }
    const mode_t bits = identity.whole ? 07777 : 0777;
    bool ok = fchmod(fd_, identity.mode & bits) == 0 && fsync(fd_) == 0 && Place(replace);
    const int placeError = errno;
    if (ok) {
        const int fd = fd_;
        fd_ = -1;
        ok = close(fd) == 0;
    }
    if (!ok) {
        const int error = fd_ >= 0 ? placeError : errno;
        why = error == EEXIST ? std::string("exists (--force replaces it)") : std::strerror(error);
        Discard();
        return false;
    }
    temporary_.clear();
    SyncFolder(FolderOf(path_));
    return true;
}

bool AtomicOutput::CopyToStandardOutput(std::string& why)
{
    std::vector<char> buffer(1 << 20);
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    while (ok) {
        const ssize_t got = read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            ok = put > 0;
            if (ok) done += put;
        }
    }
    if (!ok) why = std::string("cannot write to standard output: ") + std::strerror(errno);
    Discard();
    return ok;
}

void AtomicOutput::Discard()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace tavenh
