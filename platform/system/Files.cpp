/*
 * Wraps POSIX calls for checks on paths, path text, folder creation and copying, reporting
 * failures through errno. CopyFile first refuses a target that IsFileLoaded reports, with EBUSY,
 * and a source that WritingProblem calls fresh, with EAGAIN. It then hands off to
 * CopyThroughTemporary, which writes a hidden mkostemp file beside the target through
 * CopySteadyFile. That file gets the source's mode and write time and is renamed over the target.
 */
#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>
#include <vector>

#include "DynLib.h"
#include "FileCopy.h"
#include "FileSettling.h"
#include "text/Ascii.h"

namespace kvsys {

namespace {

struct TSplitPath {
    std::string Folder;  // with its trailing "/", empty for the current folder
    std::string Name;
};

// Splits at the last "/": "a/b/c" gives {"a/b/", "c"}, "c" gives {"", "c"} and "a/" gives {"a/",
// ""}.
TSplitPath SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Gives the copy the source's content, permissions and last-write time, then puts it in
// place in one step, so that no reader ever sees a half-written destination.
bool CopyThroughTemporary(int sourceFd, const struct stat& source, const std::string& to) {
    const TSplitPath target = SplitPath(to);
    // A hidden name in the target's own folder keeps the final rename on one file system:
    // "out/lib.so" gives "out/.lib.so.XXXXXX", whose X's mkostemp replaces.
    std::string temporary = target.Folder + "." + target.Name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // UTIME_OMIT leaves the access time alone; only the write time is taken from the source.
    const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    const detail::TSteadyCopy copied = detail::CopySteadyFile(sourceFd, source, fd);
    // A source that changed mid-copy reports EAGAIN, as one still being written does.
    if (copied == detail::TSteadyCopy::Changed)
        errno = EAGAIN;
    bool done = copied == detail::TSteadyCopy::Copied &&
                ::fchmod(fd, source.st_mode & 07777) == 0 && ::futimens(fd, times) == 0;
    // The descriptor is closed even after a failure, and a failing close fails the copy.
    done = ::close(fd) == 0 && done;
    done = done && ::rename(temporary.c_str(), to.c_str()) == 0;
    // Any failure removes the temporary, keeping errno from the step that failed.
    if (!done) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
    }
    return done;
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // An embedded NUL would cut the path that realpath sees, so such a path resolves to nothing.
    if (path.find('\0') != std::string::npos || ::realpath(path.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

std::string PlainPath(std::string_view name) {
    std::string plain;
    plain.reserve(name.size());
    std::string_view last;
    // Each pass takes the text up to the next "/"; empty and "." pieces are dropped, so a leading
    // "/" vanishes too.
    while (true) {
        const size_t slash = name.find('/');
        last = name.substr(0, slash);
        if (!last.empty() && last != ".") {
            plain.append(plain.empty() ? "" : "/").append(last);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        name.remove_prefix(slash + 1);
    }
    // "./sub/" ends on an empty piece: plain is "sub", and this makes it "sub/".
    if (!plain.empty() && (last.empty() || last == ".")) {
        plain += '/';
    }
    return plain;
}

bool IsPlainPath(std::string_view path) {
    // A one-level path is plain unless it is "."; "" passes, matching PlainPath("") == "".
    if (path.find('/') == std::string_view::npos)
        return path != ".";
    return !path.starts_with('/') && !path.starts_with("./") && !path.ends_with("/.") &&
           path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

bool DescriptorPath(int fd, std::string& path) {
    constexpr std::string_view prefix = "/proc/self/fd/";
    char link[32];
    char target[PATH_MAX];
    prefix.copy(link, prefix.size());
    *std::to_chars(link + prefix.size(), link + sizeof link - 1, fd).ptr = '\0';
    const ssize_t length = ::readlink(link, target, sizeof target);
    // readlink neither terminates nor reports truncation: a length that fills the buffer may be
    // cut. Targets not starting with "/" (pipes, sockets) name no path.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target || target[0] != '/')
        return false;
    path.assign(target, static_cast<size_t>(length));
    return true;
}

bool IsBelowFolder(std::string_view folder, std::string_view path) {
    if (folder == "/")
        return path.size() > 1 && path[0] == '/';
    // The prefix must end at a "/": "/a/bc" is not below "/a/b".
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindFileIgnoringCase(const std::string& path) {
    if (FileExists(path))
        return path;
    const TSplitPath split = SplitPath(path);
    DIR* folder = ::opendir(split.Folder.empty() ? "." : split.Folder.c_str());
    if (folder == nullptr)
        return {};
    // Of several matches the first in byte order wins, whatever order the folder lists them in.
    std::string found;
    // A match replaces the one found only when it sorts earlier and is a regular file, which also
    // rules out "." and "..".
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (kvtext::EqualsIgnoringAsciiCase(name, split.Name) && (found.empty() || name < found) &&
            FileExists(split.Folder + name))
            found = name;
    }
    ::closedir(folder);
    return found.empty() ? std::string() : split.Folder + found;
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    // Starting at 1 skips the leading "/" of an absolute path. mkdir errors are ignored, since
    // existing levels give EEXIST: "a/b/c" tries "a", "a/b", then "a/b/c", and only the final
    // check decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    ::mkdir(path.c_str(), 0777);
    return DirectoryExists(path);
}

bool CreateDir(const std::string& path) {
    // An existing folder of that name counts as success; an existing file does not.
    return ::mkdir(path.c_str(), 0777) == 0 || DirectoryExists(path);
}

// The original platform keeps a loaded library's file locked; hot update relies on that to
// leave a file in use alone.
bool DeleteFile(const std::string& path) {
    if (IsFileLoaded(path)) {
        errno = EBUSY;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
    if (IsFileLoaded(to)) {
        errno = EBUSY;
        return false;
    }
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat source {};
    bool done = ::fstat(fd, &source) == 0 && S_ISREG(source.st_mode);
    // The copy keeps the source's write time, and a later change time: a copy of a file still
    // being written would pass for one written whole.
    if (done && !detail::WritingProblem(source).empty()) {
        errno = EAGAIN;
        done = false;
    }
    // Runs only when every check passed; the source descriptor is closed either way.
    done = done && CopyThroughTemporary(fd, source, to);
    ::close(fd);
    return done;
}

bool IsBeingWritten(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !detail::WritingProblem(info).empty();
}

TDateTime FileLastWriteTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    // Milliseconds are truncated: 999999999 ns gives 999 ms.
    return FromTimeT(info.st_mtim.tv_sec, static_cast<int>(info.st_mtim.tv_nsec / 1000000));
}

bool SetCurrentDir(const std::string& path) {
    return ::chdir(path.c_str()) == 0;
}

bool IsCurrentDir(const std::string& path) {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr)
        return false;
    std::string_view wanted = path;
    // A final "/" is dropped except for "/" itself: "/tmp/" compares as "/tmp".
    if (wanted.size() > 1 && wanted.back() == '/')
        wanted.remove_suffix(1);
    return wanted == here;
}

std::string GetCurrentDir() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        // ERANGE means the path did not fit; the buffer doubles from PATH_MAX until it does.
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string ExecutableDir() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // A length equal to the buffer size may be truncated, so the buffer doubles and the link
        // is read again.
        if (static_cast<size_t>(length) < buffer.size())
            return SplitPath(std::string(buffer.data(), static_cast<size_t>(length))).Folder;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kvsys
