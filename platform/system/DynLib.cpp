#include "DynLib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <string_view>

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

constexpr std::string_view cCopiesPrefix = "korvo-modules-";

// The process that made a copies folder named "korvo-modules-<pid>-XXXXXX", or 0.
pid_t FolderOwner(std::string_view name) {
    if (name.substr(0, cCopiesPrefix.size()) != cCopiesPrefix)
        return 0;
    name.remove_prefix(cCopiesPrefix.size());
    pid_t pid = 0;
    size_t i = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000; ++i)
        pid = pid * 10 + (name[i] - '0');
    return i < name.size() && name[i] == '-' ? pid : 0;
}

bool ProcessEnded(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Empties and removes one copies folder (it holds library copies only).
void RemoveCopiesFolder(int baseFd, const char* name) {
    const int fd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir))
        ::unlinkat(fd, entry->d_name, 0);  // "." and ".." are refused
    ::closedir(dir);
    ::unlinkat(baseFd, name, AT_REMOVEDIR);
}

// A killed server never removes its copies (tens of MB each): whoever makes a copies folder
// removes those of processes that no longer exist.
void RemoveCopiesOfEndedProcesses(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = FolderOwner(entry->d_name);
        if (owner > 0 && owner != ::getpid() && ProcessEnded(owner))
            RemoveCopiesFolder(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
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
    std::string FFolder;  // empty while no module is loaded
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
        FFolder + "/" + std::to_string(FNextCopy++) + "-" + BaseName(resolvedPath);
    if (!MakeCopy(sourceFd, copyPath)) {
        RemoveFolderWhenUnused();
        return 0;
    }
    void* native = ::dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr) {
        std::string text = ::dlerror();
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
    if (!FFolder.empty())
        return true;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    RemoveCopiesOfEndedProcesses(base);
    std::string folder =
        base + "/" + std::string(cCopiesPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        Fail("cannot make a folder for loaded libraries (" + folder + "): " + std::strerror(errno));
        return false;
    }
    FFolder = folder;
    return true;
}

void TModuleRegistry::RemoveFolderWhenUnused() {
    if (FModules.empty() && !FFolder.empty()) {
        ::rmdir(FFolder.c_str());
        FFolder.clear();
    }
}

// At exit the modules stay loaded (code may still run from them while the process ends);
// only their files go.
void TModuleRegistry::RemoveCopiesAtExit() {
    if (::getpid() != FOwner)
        return;
    for (const auto& [handle, module] : FModules)
        ::unlink(module.CopyPath.c_str());
    if (!FFolder.empty())
        ::rmdir(FFolder.c_str());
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

std::string LastLoadError() {
    return Registry().LastError();
}

}  // namespace kvsys
