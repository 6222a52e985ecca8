#include "CopiesFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace kvsys::detail {

namespace {

constexpr std::string_view cCopiesPrefix = "korvo-copies-";
// Older builds named their folders "korvo-modules-<pid>-XXXXXX" and held no lock on them.
constexpr std::string_view cPidCopiesPrefix = "korvo-modules-";
// A folder is lost to another process's cleaning only in the moment between its making and
// its lock, so a few attempts are plenty.
constexpr int cMakeAttempts = 4;

// Where a copies folder may be made, in the order tried.
std::vector<std::string> Places() {
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> places = {tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"};
    if (places.front() != "/var/tmp")
        places.push_back("/var/tmp");
    return places;
}

bool MountedNoexec(const std::string& folder) {
    struct statvfs info {};
    return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

int OpenFolder(int baseFd, const char* name) {
    return ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// True while `name` leads to the folder open as `fd`: the folder may have been removed, and
// its name made anew, before its lock was taken.
bool StillNamed(int baseFd, const char* name, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(baseFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The process that made an older build's folder, or 0.
pid_t PidFolderOwner(std::string_view name) {
    if (!name.starts_with(cPidCopiesPrefix))
        return 0;
    name.remove_prefix(cPidCopiesPrefix.size());
    pid_t pid = 0;
    size_t i = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000; ++i)
        pid = pid * 10 + (name[i] - '0');
    return i < name.size() && name[i] == '-' ? pid : 0;
}

bool ProcessEnded(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether an entry of the temporary folder is a copies folder whose maker may be gone. Those
// of older builds carry no lock, so they go by the rule of those builds: when their process
// does not exist here.
bool MayBeAbandoned(std::string_view name) {
    if (name.starts_with(cCopiesPrefix))
        return true;  // its lock decides
    const pid_t owner = PidFolderOwner(name);
    return owner > 0 && owner != ::getpid() && ProcessEnded(owner);
}

// Removes the entries (library copies only) of the folder open as `fd`.
void RemoveEntries(int fd) {
    const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir))
        ::unlinkat(fd, entry->d_name, 0);  // "." and ".." are refused
    ::closedir(dir);                       // a duplicate: the lock stays with `fd`
}

// Empties and removes a copies folder unless someone holds its lock.
void RemoveWhenUnlocked(int baseFd, const char* name) {
    const int fd = OpenFolder(baseFd, name);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(baseFd, name, fd)) {
        RemoveEntries(fd);
        ::unlinkat(baseFd, name, AT_REMOVEDIR);
    }
    ::close(fd);  // the lock goes once the folder is gone
}

// A killed process never removes its copies (tens of MB each): whoever loads a library first
// removes those that nobody holds.
void RemoveAbandonedFolders(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir))
        if (MayBeAbandoned(entry->d_name))
            RemoveWhenUnlocked(::dirfd(dir), entry->d_name);
    ::closedir(dir);
}

// Makes a folder from the template `path` and takes its lock: the locked descriptor, or -1
// with errno set. EAGAIN says that another process's cleaning took the folder in the moment
// before the lock; it removes the folder.
int MakeLockedFolder(std::string& path) {
    if (::mkdtemp(path.data()) == nullptr)
        return -1;
    const int fd = OpenFolder(AT_FDCWD, path.c_str());
    if (fd < 0) {
        const int openError = errno == ENOENT ? EAGAIN : errno;
        if (openError != EAGAIN)
            ::rmdir(path.c_str());
        errno = openError;
        return -1;
    }
    // Where the file system has no such locks, the folder stays unlocked: no other process
    // can take its lock either, so none removes it.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (locked && StillNamed(AT_FDCWD, path.c_str(), fd))
        return fd;
    ::close(fd);
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool TCopiesFolder::Make(std::string& error) {
    std::string reasons;
    for (const std::string& place : Places()) {
        std::string reason;
        if (MakeIn(place, reason))
            return true;
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    error = reasons;
    return false;
}

bool TCopiesFolder::MakeIn(const std::string& base, std::string& error) {
    if (MountedNoexec(base)) {
        error = base + " is mounted noexec";
        return false;
    }
    std::string path;
    int fd = -1;
    for (int attempt = 0; attempt < cMakeAttempts && fd < 0; ++attempt) {
        path = base + "/" + std::string(cCopiesPrefix) + "XXXXXX";
        fd = MakeLockedFolder(path);
        if (fd < 0 && errno != EAGAIN)
            break;
    }
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    FPath = path;
    FLockFd = fd;
    return true;
}

void RemoveAbandonedCopiesFolders() {
    for (const std::string& place : Places())
        RemoveAbandonedFolders(place);
}

void TCopiesFolder::Remove() {
    if (FPath.empty())
        return;
    ::rmdir(FPath.c_str());
    ::close(FLockFd);  // after the removal: an unlocked folder may be taken
    FPath.clear();
    FLockFd = -1;
}

}  // namespace kvsys::detail
