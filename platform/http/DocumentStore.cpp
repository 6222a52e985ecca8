#include "http/DocumentStore.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <cerrno>
#include <filesystem>

#include "system/Files.h"

namespace {

constexpr size_t kMemoryFileBytes = 256 * 1024;  // larger files are read as they are sent
constexpr size_t kMemoryBytes = 8 * 1024 * 1024;
constexpr size_t kContentTypeNames = 512;
// A file changed within its file system's time stamp granularity (2 s at the coarsest) may keep
// the time stamps it had; only a file unchanged for longer is kept in memory.
constexpr time_t kSettledSeconds = 2;

std::timespec WallClock() {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// One name in a folder: the default document is looked for beside the files of a folder.
bool IsFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string_view LastSegment(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name that a request asked for: `name`, and the default document's name below it when
// it named a folder.
std::string AskedName(const std::string& name, const std::string& defaultDoc, bool folder) {
    if (!folder) {
        return name;
    }
    return name.empty() || name.back() == '/' ? name + defaultDoc : name + "/" + defaultDoc;
}

// Opens `path` beneath `dirFd`: -1 with errno ELOOP when a symbolic link lies on the way,
// EXDEV when it would leave the folder.
int OpenWithoutLinks(int dirFd, const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

TDocumentStore::TDocument NoFile(TDocumentLookup::TResult result) {
    TDocumentStore::TDocument document;
    document.Result = result;
    return document;
}

// Closes `fd` when open; returns -1 with errno as it was.
int CloseKeepingErrno(int fd) {
    if (fd >= 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return -1;
}

// Reads up to `size` bytes from the start of `fd`; false on a read error. Fewer bytes mean
// that the file shrank meanwhile.
bool ReadWhole(int fd, size_t size, std::string& content) {
    content.resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, content.data() + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    content.resize(got);
    return true;
}

}  // namespace

TDocumentStore::TDocumentStore(TClock clock) : FClock(clock ? std::move(clock) : WallClock) {}

TDocumentStore::~TDocumentStore() {
    CloseRoot();
}

TDocumentStore::TDocument TDocumentStore::Open(const std::string& docDir, std::string_view rawPath,
                                               const std::string& defaultDoc) {
    if (PathLeavesRoot(rawPath)) {
        return NoFile(TDocumentLookup::Forbidden);
    }
    if (!RootReady(docDir)) {
        return {};
    }
    std::string name = DocumentName(rawPath);
    if (!kvsys::IsPlainPath(name)) {
        name = kvsys::PlainPath(name);
    }
    if (!IsFileName(defaultDoc)) {
        return OpenByLinks(name, defaultDoc);
    }
    // A path handle first: a file whose content is in memory and unchanged is not opened.
    struct stat info {};
    bool folder = false;
    int fd = OpenBeneath(name, defaultDoc, O_PATH, info, folder);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? TDocument{} : OpenByLinks(name, defaultDoc);
    }
    ::close(fd);
    if (!S_ISREG(info.st_mode)) {
        return {};
    }
    if (const TEntry* entry = Unchanged(info)) {
        return FromMemory(entry->Content, PathBeneath(name, defaultDoc, folder), NameBeneath(),
                          AskedName(name, defaultDoc, folder));
    }
    fd = OpenBeneath(name, defaultDoc, O_RDONLY | O_NONBLOCK, info, folder);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? TDocument{} : OpenByLinks(name, defaultDoc);
    }
    return FromFile(fd, info, PathBeneath(name, defaultDoc, folder), NameBeneath(),
                    AskedName(name, defaultDoc, folder));
}

// The same answer as the full lookup gives for a path without symbolic links: the file is
// `rel` under the folder, or the folder's default document. Sets errno on failure.
int TDocumentStore::OpenBeneath(const std::string& rel, const std::string& defaultDoc, int flags,
                                struct stat& info, bool& folder) const {
    int fd = OpenWithoutLinks(FRootFd, rel.empty() ? "." : rel.c_str(), flags);
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return CloseKeepingErrno(fd);
    }
    folder = S_ISDIR(info.st_mode);
    if (folder) {
        const int folderFd = fd;
        fd = OpenWithoutLinks(folderFd, defaultDoc.c_str(), flags);
        CloseKeepingErrno(folderFd);
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            return CloseKeepingErrno(fd);
        }
    }
    return fd;
}

// The canonical path of what OpenBeneath opened: no link lies on its way.
std::string TDocumentStore::PathBeneath(const std::string& rel, const std::string& defaultDoc,
                                        bool folder) const {
    std::string path = FRootPath;
    if (!rel.empty()) {
        path += '/';
        path.append(rel, 0, rel.back() == '/' ? rel.size() - 1 : rel.size());
    }
    if (folder) {
        path += '/';
        path += defaultDoc;
    }
    return path;
}

// A path with a link on its way: the file is opened following links and judged by where the
// opened descriptor really is, so that the file sent is the file judged.
TDocumentStore::TDocument TDocumentStore::OpenByLinks(const std::string& name,
                                                      const std::string& defaultDoc) {
    TOpenedDocument opened = OpenFollowingLinks(FRootFd, FRootPath, name, defaultDoc);
    if (opened.Result != TDocumentLookup::Found) {
        TDocument document = NoFile(opened.Result);
        document.Error = opened.Error;
        return document;
    }
    return FromFile(opened.Fd, opened.Info, std::move(opened.File), opened.NameAt,
                    AskedName(name, defaultDoc, opened.Folder));
}

// Takes `fd`: a small file comes back whole, read now or from memory; a larger one open.
TDocumentStore::TDocument TDocumentStore::FromFile(int fd, const struct stat& info,
                                                   std::string file, size_t nameAt,
                                                   std::string asked) {
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    if (static_cast<uint64_t>(info.st_size) > kMemoryFileBytes) {
        const std::string_view type = ContentTypeOf(LastSegment(file));
        return {TDocumentLookup::Found,
                std::move(file),
                nameAt,
                std::move(asked),
                type,
                static_cast<uint64_t>(info.st_size),
                nullptr,
                fd};
    }
    if (const TEntry* entry = Unchanged(info)) {
        ::close(fd);
        return FromMemory(entry->Content, std::move(file), nameAt, std::move(asked));
    }
    std::string content;
    struct stat after {};
    const bool read =
        ReadWhole(fd, static_cast<size_t>(info.st_size), content) && ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!read) {
        return {};
    }
    // Kept only when nothing changed while it was read.
    if (content.size() == static_cast<size_t>(info.st_size) && SameVersion(info, after) &&
        Settled(info)) {
        return FromMemory(Keep(info, std::move(content)), std::move(file), nameAt,
                          std::move(asked));
    }
    return FromMemory(std::make_shared<const std::string>(std::move(content)), std::move(file),
                      nameAt, std::move(asked));
}

TDocumentStore::TDocument TDocumentStore::FromMemory(TContent content, std::string file,
                                                     size_t nameAt, std::string asked) {
    const std::string_view type = ContentTypeOf(LastSegment(file));
    const uint64_t size = content->size();
    return {TDocumentLookup::Found,
            std::move(file),
            nameAt,
            std::move(asked),
            type,
            size,
            std::move(content),
            -1};
}

const TDocumentStore::TEntry* TDocumentStore::Unchanged(const struct stat& info) const {
    const auto it = FFiles.find({info.st_dev, info.st_ino});
    return it != FFiles.end() && SameVersion(it->second.Info, info) ? &it->second : nullptr;
}

// Every change of a file sets its change time to the time of the change; one that lies far
// enough back cannot be shared by a later change.
bool TDocumentStore::Settled(const struct stat& info) const {
    const std::timespec now = FClock();
    return info.st_ctim.tv_sec < now.tv_sec - kSettledSeconds;
}

// Content dropped from memory stays alive for the answers that still hold it.
TDocumentStore::TContent TDocumentStore::Keep(const struct stat& info, std::string content) {
    const TFileId id{info.st_dev, info.st_ino};
    if (const auto it = FFiles.find(id); it != FFiles.end()) {
        FCachedBytes -= it->second.Content->size();
        FFiles.erase(it);
    }
    if (FCachedBytes + content.size() > kMemoryBytes) {
        FFiles.clear();
        FCachedBytes = 0;
    }
    FCachedBytes += content.size();
    TContent kept = std::make_shared<const std::string>(std::move(content));
    FFiles.emplace(id, TEntry{info, kept});
    return kept;
}

std::string_view TDocumentStore::ContentTypeOf(std::string_view name) {
    if (const auto it = FContentTypes.find(name); it != FContentTypes.end()) {
        return it->second;
    }
    if (FContentTypes.size() >= kContentTypeNames) {
        FContentTypes.clear();
    }
    const QMimeDatabase database;
    const QString fileName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    std::string type =
        database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name().toStdString();
    return FContentTypes.emplace(std::string(name), std::move(type)).first->second;
}

// The folder is opened once and kept while the path still names the same folder.
bool TDocumentStore::RootReady(const std::string& docDir) {
    struct stat now {};
    if (docDir.empty() || ::stat(docDir.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) {
        CloseRoot();
        return false;
    }
    if (FRootFd >= 0 && docDir == FRootDir && now.st_dev == FRootDev && now.st_ino == FRootIno) {
        return true;
    }
    CloseRoot();
    std::error_code error;
    std::string path = std::filesystem::canonical(docDir, error).native();
    const int fd = error ? -1 : ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != now.st_dev ||
        opened.st_ino != now.st_ino) {
        CloseKeepingErrno(fd);
        return false;
    }
    if (path == "/") {
        path.clear();  // file paths below it start with its "/"
    }
    FRootFd = fd;
    FRootDir = docDir;
    FRootPath = std::move(path);
    FRootDev = now.st_dev;
    FRootIno = now.st_ino;
    return true;
}

void TDocumentStore::CloseRoot() {
    CloseKeepingErrno(FRootFd);
    FRootFd = -1;
    FRootDir.clear();
    FRootPath.clear();
}
