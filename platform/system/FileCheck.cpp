#include "FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "Files.h"

namespace kvsys {

namespace {

TFileCheck Failed() {
    const int error = errno;
    // Below the length limit, ENAMETOOLONG means a level longer than any name can be.
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ? TFileCheck::Missing
                                                                        : TFileCheck::Unknown;
}

void CloseFolder(int dirFd) {
    if (dirFd != AT_FDCWD) {
        const int error = errno;
        ::close(dirFd);
        errno = error;
    }
}

// The last step: what `name` below `dirFd` is (the folder itself when empty). Most names
// name nothing: one look tells; only a file whose real path is wanted is opened.
TFileCheck CheckBelow(int dirFd, const char* name, std::string* realPath) {
    const int flags = *name == '\0' ? AT_EMPTY_PATH : 0;
    struct stat info {};
    if (::fstatat(dirFd, name, &info, flags) != 0)
        return Failed();
    if (!S_ISREG(info.st_mode))
        return TFileCheck::NotAFile;
    if (realPath == nullptr)
        return TFileCheck::File;
    const int fd = *name == '\0' ? ::dup(dirFd) : ::openat(dirFd, name, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return Failed();
    TFileCheck check = TFileCheck::Unknown;
    if (::fstat(fd, &info) == 0)
        check = !S_ISREG(info.st_mode)          ? TFileCheck::NotAFile
                : DescriptorPath(fd, *realPath) ? TFileCheck::File
                                                : TFileCheck::Unknown;
    ::close(fd);
    return check;
}

// The folders of a long path a piece below PATH_MAX at a time, each ending at a "/"; then the
// rest. A "/" that starts a later piece only repeats the folder reached (and would make the
// piece absolute), so it is skipped.
TFileCheck CheckLongPath(const std::string& path, std::string* realPath) {
    int dirFd = AT_FDCWD;
    size_t at = 0;
    while (path.size() - at >= PATH_MAX) {
        const size_t slash = path.rfind('/', at + PATH_MAX - 2);
        if (slash == std::string::npos || slash < at) {
            CloseFolder(dirFd);
            return TFileCheck::Missing;  // one level longer than any name can be
        }
        const std::string piece = path.substr(at, slash + 1 - at);
        const int next = ::openat(dirFd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        CloseFolder(dirFd);
        if (next < 0)
            return Failed();
        dirFd = next;
        at = path.find_first_not_of('/', slash);
        if (at == std::string::npos)
            at = path.size();
    }
    const TFileCheck check = CheckBelow(dirFd, path.c_str() + at, realPath);
    CloseFolder(dirFd);
    return check;
}

}  // namespace

TFileCheck CheckFile(const std::string& path, std::string* realPath) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return TFileCheck::Missing;
    if (path.size() >= PATH_MAX)
        return CheckLongPath(path, realPath);
    return CheckBelow(AT_FDCWD, path.c_str(), realPath);
}

}  // namespace kvsys
