#include "DynLib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "CopiesFolder.h"
#include "ElfCheck.h"
#include "FileSettling.h"
#include "LibraryCopies.h"

namespace kvsys {

namespace {

// What tells one content of a library file from the next: a file replaced or rewritten since
// it was loaded differs in at least one of these.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec WriteTime{};

    bool operator==(const TFileIdentity& other) const {
        return Device == other.Device && Inode == other.Inode && Size == other.Size &&
               WriteTime.tv_sec == other.WriteTime.tv_sec &&
               WriteTime.tv_nsec == other.WriteTime.tv_nsec;
    }
};

TFileIdentity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

struct TModule {
    std::string Path;  // the library file, as ResolvedPath gives it
    TFileIdentity Identity;
    detail::TLibraryCopy Copy;  // what the loader read
    void* Native = nullptr;
    int Count = 0;
};

// The path with its folder made absolute and free of links, so that every spelling of one
// file gives the same text. The name itself stays: the file may be missing or replaced.
std::string ResolvedPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == ".." ||
        ::realpath(folder.c_str(), resolved) == nullptr)
        return {};
    const std::string folderText = resolved;
    return folderText == "/" ? "/" + name : folderText + "/" + name;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why the regular file open as `fd` is not a library to load now, worded to follow its name.
std::string ContentProblem(int fd, const struct stat& info) {
    const std::string writing = detail::WritingProblem(info);
    return writing.empty() ? detail::ElfFileProblem(fd, static_cast<uint64_t>(info.st_size))
                           : writing;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Every module is loaded from a private copy of its file: the dynamic loader knows a library
// by its path and its file, and would hand back the old module for a file that changed on
// disk; a fresh copy always gives the new code, and a writer at work on the file cannot touch
// what is mapped.
class TModuleRegistry {
public:
    ~TModuleRegistry() { RemoveCopiesAtExit(); }

    ModuleHandle Load(const std::string& path);
    bool Free(ModuleHandle handle);
    TModule* Find(ModuleHandle handle);
    bool IsLoaded(const std::string& resolvedPath) const;
    const std::string& LastError() const { return FLastError; }

private:
    ModuleHandle FindUnchanged(const std::string& resolvedPath, const TFileIdentity& id) const;
    ModuleHandle LoadCopy(const std::string& path, const std::string& resolvedPath, int sourceFd,
                          const struct stat& info);
    bool MakeCopy(const std::string& path, const std::string& resolvedPath, int sourceFd,
                  const struct stat& info, detail::TLibraryCopy& copy);
    void RemoveCopiesAtExit();
    ModuleHandle Fail(const std::string& text);

    std::map<ModuleHandle, TModule> FModules;
    detail::TLibraryCopies FCopies;
    ModuleHandle FNextHandle = 33;
    std::string FLastError;
    pid_t FOwner = ::getpid();  // a forked child must not remove its parent's copies
};

ModuleHandle TModuleRegistry::Load(const std::string& path) {
    const std::string resolvedPath = ResolvedPath(path);
    const int fd = resolvedPath.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(path + ": " + std::strerror(resolvedPath.empty() ? ENOENT : errno));
    struct stat info {};
    ModuleHandle handle = 0;
    if (::fstat(fd, &info) != 0)
        handle = Fail(path + ": " + std::strerror(errno));
    else if (!S_ISREG(info.st_mode))
        handle = Fail(path + ": not a regular file");
    else if ((handle = FindUnchanged(resolvedPath, IdentityOf(info))) != 0)
        ++FModules[handle].Count;
    else
        handle = LoadCopy(path, resolvedPath, fd, info);
    ::close(fd);
    return handle;
}

ModuleHandle TModuleRegistry::FindUnchanged(const std::string& resolvedPath,
                                            const TFileIdentity& id) const {
    for (auto it = FModules.rbegin(); it != FModules.rend(); ++it)
        if (it->second.Path == resolvedPath && it->second.Identity == id)
            return it->first;
    return 0;
}

ModuleHandle TModuleRegistry::LoadCopy(const std::string& path, const std::string& resolvedPath,
                                       int sourceFd, const struct stat& info) {
    detail::TLibraryCopy copy;
    if (!MakeCopy(path, resolvedPath, sourceFd, info, copy))
        return 0;
    // The copy is judged, not the library file: it holds the very bytes that the loader maps,
    // whatever a writer still does to the file.
    const std::string problem =
        detail::ElfFileProblem(copy.Fd, static_cast<uint64_t>(info.st_size));
    void* native = problem.empty() ? ::dlopen(copy.Path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (native == nullptr) {
        std::string text = problem.empty() ? std::string(::dlerror()) : path + " " + problem;
        ReplaceAll(text, copy.Path, path);
        FCopies.Remove(copy);
        return Fail(text);
    }
    const ModuleHandle handle = FNextHandle++;
    FModules[handle] = TModule{resolvedPath, IdentityOf(info), std::move(copy), native, 1};
    return handle;
}

// A file that a writer may still be at work on is not copied: in place it holds parts of two
// builds, which the loader may map without noticing and the process then runs.
bool TModuleRegistry::MakeCopy(const std::string& path, const std::string& resolvedPath,
                               int sourceFd, const struct stat& info, detail::TLibraryCopy& copy) {
    if (const std::string writing = detail::WritingProblem(info); !writing.empty()) {
        Fail(path + " " + writing);
        return false;
    }
    if (FModules.empty())
        detail::RemoveAbandonedCopiesFolders();
    std::string error;
    switch (FCopies.Make(sourceFd, info, BaseName(resolvedPath), copy, error)) {
        case detail::TCopyResult::Made:
            return true;
        case detail::TCopyResult::SourceChanged:
            Fail(path + " is being written: it changed while it was read");
            return false;
        case detail::TCopyResult::Failed:
            break;
    }
    Fail(path + ": " + error);
    return false;
}

// At exit the modules stay loaded (code may still run from them while the process ends);
// only their files go.
void TModuleRegistry::RemoveCopiesAtExit() {
    if (::getpid() == FOwner)
        FCopies.RemoveFilesAtExit();
}

bool TModuleRegistry::Free(ModuleHandle handle) {
    TModule* module = Find(handle);
    if (module == nullptr)
        return false;
    if (--module->Count > 0)
        return true;
    ::dlclose(module->Native);
    FCopies.Remove(module->Copy);
    FModules.erase(handle);
    return true;
}

TModule* TModuleRegistry::Find(ModuleHandle handle) {
    const auto it = FModules.find(handle);
    return it == FModules.end() ? nullptr : &it->second;
}

bool TModuleRegistry::IsLoaded(const std::string& resolvedPath) const {
    for (const auto& [handle, module] : FModules)
        if (module.Path == resolvedPath)
            return true;
    return false;
}

ModuleHandle TModuleRegistry::Fail(const std::string& text) {
    FLastError = text;
    return 0;
}

TModuleRegistry& Registry() {
    static TModuleRegistry registry;
    return registry;
}

}  // namespace

ModuleHandle LoadLibrary(const std::string& path) {
    return Registry().Load(path);
}

bool FreeLibrary(ModuleHandle handle) {
    return Registry().Free(handle);
}

void* GetProcAddress(ModuleHandle handle, const char* name) {
    const TModule* module = Registry().Find(handle);
    return module == nullptr || name == nullptr ? nullptr : ::dlsym(module->Native, name);
}

int LoadCount(ModuleHandle handle) {
    const TModule* module = Registry().Find(handle);
    return module == nullptr ? 0 : module->Count;
}

bool IsFileLoaded(const std::string& path) {
    const std::string resolvedPath = ResolvedPath(path);
    return !resolvedPath.empty() && Registry().IsLoaded(resolvedPath);
}

std::string LibraryFileProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = path + ": " + std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        problem = path + ": not a regular file";
    else if (std::string why = ContentProblem(fd, info); !why.empty())
        problem = path + " " + why;
    ::close(fd);
    return problem;
}

std::string LastLoadError() {
    return Registry().LastError();
}

}  // namespace kvsys
