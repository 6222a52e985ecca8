#include "LibraryCopies.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileCopy.h"

namespace kvsys::detail {

namespace {

// MFD_EXEC of Linux 6.3, which older headers lack; older kernels refuse it with EINVAL.
constexpr unsigned cMemoryFileMayRunCode = 0x0010U;
constexpr size_t cMemoryFileNameLimit = 249;

std::string ErrorText(int error) {
    return std::strerror(error);
}

// What the dynamic loader will do: map the copy as code, found by its name.
bool CodeMayRunFrom(int fd, const std::string& path, std::string& problem) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    if (probe == MAP_FAILED) {
        problem = "code may not run from memory files here (mmap: " + ErrorText(errno) + ")";
        return false;
    }
    ::munmap(probe, page);
    struct stat named {};
    struct stat opened {};
    if (::stat(path.c_str(), &named) != 0 || ::fstat(fd, &opened) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        problem = path + " does not lead to its memory file (is /proc mounted?)";
        return false;
    }
    return true;
}

// A memory file that code may run from, or -1 with `problem` set.
int OpenCodeMemoryFile(const std::string& name, std::string& path, std::string& problem) {
    const std::string label = ("korvo:" + name).substr(0, cMemoryFileNameLimit);
    int fd = ::memfd_create(label.c_str(), MFD_CLOEXEC | cMemoryFileMayRunCode);
    if (fd < 0 && errno == EINVAL)  // a kernel that knows no such flag lets every one run code
        fd = ::memfd_create(label.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        // EACCES: vm.memfd_noexec forbids memory files that run code. One made without the
        // flag could still be mapped as code, which is what that setting means to forbid.
        problem = "memory files may not hold code here (memfd_create: " + ErrorText(errno) + ")";
        return -1;
    }
    path = "/proc/self/fd/" + std::to_string(fd);
    if (!CodeMayRunFrom(fd, path, problem)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True while a module loaded under `path` is still mapped after its last dlclose.
bool StillLoaded(const std::string& path) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        return false;
    ::dlclose(module);
    return true;
}

}  // namespace

TCopyResult TLibraryCopies::Make(int sourceFd, const struct stat& source, const std::string& name,
                                 TLibraryCopy& copy, std::string& error) {
    std::string memoryProblem;
    std::string path;
    const int memoryFd = OpenCodeMemoryFile(name, path, memoryProblem);
    if (memoryFd >= 0) {
        copy = {path, memoryFd, false};
    } else if (std::string folderProblem; !OpenInFolder(name, copy, folderProblem)) {
        error = "no place for a copy of it lets code run: " + memoryProblem + "; " + folderProblem;
        return TCopyResult::Failed;
    }
    const TSteadyCopy copied = CopySteadyFile(sourceFd, source, copy.Fd);
    const int copyError = errno;
    if (copied == TSteadyCopy::Copied)
        return TCopyResult::Made;
    if (copied == TSteadyCopy::Failed)
        error = "cannot copy it to " + copy.Path + ": " + ErrorText(copyError);
    Remove(copy);
    return copied == TSteadyCopy::Changed ? TCopyResult::SourceChanged : TCopyResult::Failed;
}

bool TLibraryCopies::OpenInFolder(const std::string& name, TLibraryCopy& copy, std::string& error) {
    if (FFolder.Path().empty() && !FFolder.Make(error))
        return false;
    const std::string path = FFolder.Path() + "/" + std::to_string(FNextCopy++) + "-" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + ErrorText(errno);
        if (FFolderFiles.empty())
            FFolder.Remove();
        return false;
    }
    FFolderFiles.insert(path);
    copy = {path, fd, true};
    return true;
}

void TLibraryCopies::Remove(TLibraryCopy& copy) {
    if (copy.InFolder) {
        // A mapped file keeps its inode, and names are never reused: removing it cannot let
        // a later copy pass for its module, even one that the loader keeps mapped.
        ::close(copy.Fd);
        ::unlink(copy.Path.c_str());
        FFolderFiles.erase(copy.Path);
        if (FFolderFiles.empty())
            FFolder.Remove();
    } else if (copy.Fd >= 0 && !StillLoaded(copy.Path)) {
        ::close(copy.Fd);
    }
    copy = {};
}

void TLibraryCopies::RemoveFilesAtExit() {
    for (const std::string& path : FFolderFiles)
        ::unlink(path.c_str());
    FFolderFiles.clear();
    FFolder.Remove();
}

}  // namespace kvsys::detail
