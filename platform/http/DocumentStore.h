// The files that the server sends by itself, opened by request path under the document folder.
// A path without symbolic links is opened beneath the folder in one step (the kernel keeps it
// inside), and a small file is kept in memory for as long as its inode, size and time stamps
// stay the same; a path with a link on its way is opened following links and judged by where
// the opened descriptor really is (DocumentLookup.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "http/DocumentLookup.h"

class TDocumentStore {
public:
    struct TDocument {
        TDocumentLookup::TResult Result = TDocumentLookup::NotFound;
        // When Found: the file's canonical path, where its name below the document folder
        // starts in it (see TDocumentLookup::Name), the MIME type of its name and its size.
        std::string File;
        size_t NameAt = 0;
        // The name that the request asked for, below the document folder: "." and empty levels
        // dropped, and the default document's name added when it named a folder. Where no
        // link lies on the way, Name() is the same.
        std::string Asked;
        std::string_view ContentType;
        uint64_t Size = 0;
        // The whole file when it is small, shared with the store's memory and unchanged for as
        // long as it is held; otherwise null and Fd is the file, open for reading at its start,
        // which the caller closes.
        std::shared_ptr<const std::string> Content;
        int Fd = -1;
        int Error = 0;  // when Unavailable: the errno of the failed open

        // Where the file really is, relative to the document folder.
        std::string_view Name() const { return std::string_view(File).substr(NameAt); }
        // The document folder's canonical path ("" for "/").
        std::string_view Root() const { return std::string_view(File).substr(0, NameAt - 1); }
    };
    // The wall clock that file time stamps are compared with.
    using TClock = std::function<std::timespec()>;

    explicit TDocumentStore(TClock clock = {});
    ~TDocumentStore();
    TDocumentStore(const TDocumentStore&) = delete;
    TDocumentStore& operator=(const TDocumentStore&) = delete;

    // The file that `rawPath` (as received, percent-encoded, without query) names under
    // `docDir`, a folder giving its `defaultDoc`; never a file outside `docDir`. A file that
    // exists but cannot be opened for want of descriptors or memory is Unavailable.
    TDocument Open(const std::string& docDir, std::string_view rawPath,
                   const std::string& defaultDoc);

    // The bytes of file content held in memory.
    size_t CachedBytes() const { return FCachedBytes; }

private:
    using TContent = std::shared_ptr<const std::string>;
    struct TEntry {
        struct stat Info;
        TContent Content;
    };
    using TFileId = std::pair<dev_t, ino_t>;

    bool RootReady(const std::string& docDir);
    void CloseRoot();
    int OpenBeneath(const std::string& rel, const std::string& defaultDoc, int flags,
                    struct stat& info, bool& folder) const;
    std::string PathBeneath(const std::string& rel, const std::string& defaultDoc,
                            bool folder) const;
    // Where the name below the folder starts in a path that PathBeneath made.
    size_t NameBeneath() const { return FRootPath.size() + 1; }
    TDocument OpenByLinks(const std::string& name, const std::string& defaultDoc);
    TDocument FromFile(int fd, const struct stat& info, std::string file, size_t nameAt,
                       std::string asked);
    TDocument FromMemory(TContent content, std::string file, size_t nameAt, std::string asked);
    const TEntry* Unchanged(const struct stat& info) const;
    bool Settled(const struct stat& info) const;
    TContent Keep(const struct stat& info, std::string content);
    std::string_view ContentTypeOf(std::string_view name);

    TClock FClock;
    std::string FRootDir;   // the folder FRootFd was opened for
    std::string FRootPath;  // its canonical path
    int FRootFd = -1;
    dev_t FRootDev = 0;
    ino_t FRootIno = 0;
    std::map<TFileId, TEntry> FFiles;
    size_t FCachedBytes = 0;
    struct TNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, std::string, TNameHash, std::equal_to<>> FContentTypes;
};
