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
#include "FileCopy.h"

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
    std::string CopyPath;  // the private copy that the loader read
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

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Every module is loaded from its own copy in a private folder: the dynamic loader knows
// a library by its path and its file, and would hand back the old module for a file that
// changed on disk; a fresh copy always gives the new code.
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
                          const TFileIdentity& id);
    bool MakeCopy(int sourceFd, const std::string& copyPath);
    bool EnsureFolder();
    void RemoveFolderWhenUnused();
    void RemoveCopiesAtExit();
    ModuleHandle Fail(const std::string& text);

    std::map<ModuleHandle, TModule> FModules;
    detail::TCopiesFolder FFolder;  // none while no module is loaded
    ModuleHandle FNextHandle = 33;
    unsigned FNextCopy = 1;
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
        handle = LoadCopy(path, resolvedPath, fd, IdentityOf(info));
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
                                       int sourceFd, const TFileIdentity& id) {
    if (!EnsureFolder())
        return 0;
    const std::string copyPath =
        FFolder.Path() + "/" + std::to_string(FNextCopy++) + "-" + BaseName(resolvedPath);
    if (!MakeCopy(sourceFd, copyPath)) {
        RemoveFolderWhenUnused();
        return 0;
    }
    // The copy is judged, not the library file: it holds the very bytes that the loader maps,
    // whatever a writer still does to the file.
    const std::string problem = LibraryFileProblem(copyPath);
    void* native = problem.empty() ? ::dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (native == nullptr) {
        std::string text = problem.empty() ? std::string(::dlerror()) : problem;
        ReplaceAll(text, copyPath, path);
        ::unlink(copyPath.c_str());
        RemoveFolderWhenUnused();
        return Fail(text);
    }
    const ModuleHandle handle = FNextHandle++;
    FModules[handle] = TModule{resolvedPath, id, copyPath, native, 1};
    return handle;
}

bool TModuleRegistry::MakeCopy(int sourceFd, const std::string& copyPath) {
    const int fd = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail(copyPath + ": " + std::strerror(errno));
        return false;
    }
    bool copied = detail::CopyFileBytes(sourceFd, fd);
    int copyError = errno;
    if (::close(fd) != 0 && copied) {
        copied = false;
        copyError = errno;
    }
    if (!copied) {
        Fail("cannot copy the library to " + copyPath + ": " + std::strerror(copyError));
        ::unlink(copyPath.c_str());
    }
    return copied;
}

bool TModuleRegistry::EnsureFolder() {
    std::string error;
    if (!FFolder.Path().empty() || FFolder.Make(error))
        return true;
    Fail(error);
    return false;
}

void TModuleRegistry::RemoveFolderWhenUnused() {
    if (FModules.empty())
        FFolder.Remove();
}

// At exit the modules stay loaded (code may still run from them while the process ends);
// only their files go.
void TModuleRegistry::RemoveCopiesAtExit() {
    if (::getpid() != FOwner)
        return;
    for (const auto& [handle, module] : FModules)
        ::unlink(module.CopyPath.c_str());
    FFolder.Remove();
}

bool TModuleRegistry::Free(ModuleHandle handle) {
    TModule* module = Find(handle);
    if (module == nullptr)
        return false;
    if (--module->Count > 0)
        return true;
    // A mapped file keeps its inode, so removing the copy cannot let a later copy pass for
    // this module even when the loader keeps it mapped.
    ::dlclose(module->Native);
    ::unlink(module->CopyPath.c_str());
    FModules.erase(handle);
    RemoveFolderWhenUnused();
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
    else if (problem = detail::ElfFileProblem(fd, static_cast<uint64_t>(info.st_size));
             !problem.empty())
        problem = path + " " + problem;
    ::close(fd);
    return problem;
}

std::string LastLoadError() {
    return Registry().LastError();
}

}  // namespace kvsys
