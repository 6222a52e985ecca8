#include "http/DocumentLookup.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "http/UrlEncoded.h"
#include "system/Files.h"

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

bool HasDotDotSegment(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.find('/');
        if (path.substr(0, slash) == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return false;
}

// The system is short of descriptors or memory: the file may well open a moment later.
bool OutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// A failed open of `name` below `dirFd`. Short of descriptors, a name that leads to nothing is
// still told apart (looking needs no descriptor): only an existing file may open later.
TOpenedDocument Failed(int error, int dirFd, const char* name) {
    TOpenedDocument document;
    struct stat info {};
    if (OutOfResources(error) &&
        (::fstatat(dirFd, name, &info, 0) == 0 || (errno != ENOENT && errno != ENOTDIR))) {
        document.Result = TDocumentLookup::Unavailable;
        document.Error = error;
    }
    return document;
}

TOpenedDocument Closing(int fd, TDocumentLookup::TResult result) {
    ::close(fd);
    TOpenedDocument document;
    document.Result = result;
    return document;
}

// Whether the absolute path `real`, taken without following any link, is the file `info`.
bool NamesFile(const std::string& real, const struct stat& info) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd =
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how));
    struct stat named {};
    const bool same = fd >= 0 && ::fstat(fd, &named) == 0 && named.st_dev == info.st_dev &&
                      named.st_ino == info.st_ino;
    if (fd >= 0) {
        ::close(fd);
    }
    return same;
}

// Where the file open as `fd` really is; `byName` is the path it was opened by, for a system
// that cannot tell a descriptor's path.
bool RealPathOf(int fd, const struct stat& info, const std::string& byName, std::string& real) {
    if (kvsys::DescriptorPath(fd, real)) {
        return true;
    }
    real = kvsys::RealPath(byName);
    return !real.empty() && NamesFile(real, info);
}

}  // namespace

std::string DocumentName(std::string_view rawPath) {
    std::string name = kvhttp::PercentDecode(rawPath, false);
    if (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    return name;
}

bool PathLeavesRoot(std::string_view rawPath) {
    const std::string decoded = kvhttp::PercentDecode(rawPath, false);
    return decoded.find('\0') != std::string::npos || HasDotDotSegment(decoded);
}

TOpenedDocument OpenFollowingLinks(int rootFd, const std::string& rootPath, const std::string& name,
                                   const std::string& defaultDoc) {
    const std::string plain = kvsys::PlainPath(name);
    const std::string root = rootPath.empty() ? "/" : rootPath;
    const char* const path = plain.empty() ? "." : plain.c_str();
    int fd = ::openat(rootFd, path, kReadFlags);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return Failed(error, rootFd, path);
    }
    std::string byName = rootPath + "/" + plain;
    const bool folder = S_ISDIR(info.st_mode);
    if (folder) {
        // A folder out of the document folder is refused whatever it holds.
        std::string real;
        if (RealPathOf(fd, info, byName, real) && real != root &&
            !kvsys::IsBelowFolder(root, real)) {
            return Closing(fd, TDocumentLookup::Forbidden);
        }
        const int folderFd = fd;
        fd = ::openat(folderFd, defaultDoc.c_str(), kReadFlags);
        const int error = errno;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            TOpenedDocument failed = fd < 0 ? Failed(error, folderFd, defaultDoc.c_str())
                                            : Closing(fd, TDocumentLookup::NotFound);
            ::close(folderFd);
            return failed;
        }
        ::close(folderFd);
        byName += (byName.back() == '/' ? "" : "/") + defaultDoc;
    }
    // A file removed since it was opened has no name that a rule could judge.
    if (!S_ISREG(info.st_mode) || info.st_nlink == 0) {
        return Closing(fd, TDocumentLookup::NotFound);
    }
    std::string real;
    if (!RealPathOf(fd, info, byName, real)) {
        return Closing(fd, TDocumentLookup::NotFound);
    }
    if (!kvsys::IsBelowFolder(root, real)) {
        return Closing(fd, TDocumentLookup::Forbidden);
    }
    TOpenedDocument document;
    document.Result = TDocumentLookup::Found;
    document.File = std::move(real);
    document.NameAt = rootPath.size() + 1;
    document.Fd = fd;
    document.Info = info;
    document.Folder = folder;
    return document;
}
