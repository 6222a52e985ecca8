#include "FileSave.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kvsys {

namespace {

constexpr int kNameAttempts = 16;

// The folder part of `path` with its trailing "/"; empty for the current folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void UnlinkKeepingErrno(const std::string& path) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
}

bool CloseKeepingErrno(int fd, bool done) {
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!done)
        errno = error;
    return done && closed;
}

// A name in `folder` that no file has yet, for a file on its way to its real name.
std::string PassingName(const std::string& folder) {
    static std::mt19937_64 random(std::random_device{}());
    return folder + ".kvsave-" + std::to_string(random());
}

// Moves the file `from` to `to`: in one step replacing `to`, or, without `replace`, only when
// `to` does not exist (link refuses an existing name). `from` is gone afterwards either way.
bool MovePassing(const std::string& from, const std::string& to, bool replace) {
    const bool done =
        replace ? ::rename(from.c_str(), to.c_str()) == 0 : ::link(from.c_str(), to.c_str()) == 0;
    if (!done || !replace)
        UnlinkKeepingErrno(from);
    return done;
}

// Gives the unnamed file open as `fd` the name `path`, which must not exist.
bool LinkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool NameUnnamed(int fd, const std::string& folder, const std::string& path, bool replace) {
    if (LinkUnnamed(fd, path))
        return true;
    if (errno != EEXIST || !replace)
        return false;
    // rename replaces in one step but needs a named file.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string passing = PassingName(folder);
        if (LinkUnnamed(fd, passing))
            return MovePassing(passing, path, true);
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A file without a name in `folder` (empty: the current folder).
int OpenTmpFile(const std::string& folder, int access) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | access | O_CLOEXEC, 0666);
}

// The failures of OpenTmpFile that say only that the file system has no files without a name.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool SaveNamed(const std::string& folder, const std::string& path, std::string_view data,
               bool replace) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string passing = PassingName(folder);
        const int fd = ::open(passing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        if (!CloseKeepingErrno(fd, WriteAll(fd, data))) {
            UnlinkKeepingErrno(passing);
            return false;
        }
        return MovePassing(passing, path, replace);
    }
    return false;
}

}  // namespace

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool NameUnnamedFile(int fd, const std::string& path, bool replace) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return NameUnnamed(fd, FolderOf(path), path, replace);
}

namespace detail {

bool SaveFileNamed(const std::string& path, std::string_view data, bool replace) {
    return SaveNamed(FolderOf(path), path, data, replace);
}

}  // namespace detail

bool SaveFileWhole(const std::string& path, std::string_view data, bool replace) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string folder = FolderOf(path);
    const int fd = OpenTmpFile(folder, O_WRONLY);
    if (fd >= 0) {
        // Once named the file is saved; closing it cannot undo that.
        const bool done = WriteAll(fd, data) && NameUnnamed(fd, folder, path, replace);
        const int error = errno;
        ::close(fd);
        errno = error;
        return done;
    }
    if (NoUnnamedFiles(errno))
        return SaveNamed(folder, path, data, replace);
    return false;
}

int OpenUnnamedFile(const std::string& folder) {
    const int fd = OpenTmpFile(folder, O_RDWR);
    if (fd >= 0 || !NoUnnamedFiles(errno))
        return fd;
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += ".kvbody-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        UnlinkKeepingErrno(name);
    return named;
}

}  // namespace kvsys
