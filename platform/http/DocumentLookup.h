// Which file a request path names under the document folder, opened and judged where it
// really is.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

struct TDocumentLookup {
    // Unavailable: the file exists but could not be opened for want of descriptors or memory.
    enum TResult { Found, NotFound, Forbidden, Unavailable };
    TResult Result = NotFound;
    std::string File;  // the file's canonical path when Found
    // Where in File the file's name below the document folder starts (past the folder's
    // canonical path and its "/").
    size_t NameAt = 0;

    // When Found: where the file really is, relative to the document folder ("dl/a.zip"; links
    // and "." or empty levels resolved). Rules on which files may be served judge this name,
    // whatever spelling the request used.
    std::string_view Name() const { return std::string_view(File).substr(NameAt); }
};

// A document opened by following links: the descriptor is the very file that File names.
struct TOpenedDocument : TDocumentLookup {
    int Fd = -1;  // when Found: open for reading at its start; the caller closes it
    struct stat Info {};
    bool Folder = false;  // the name led to a folder, and its default document was opened
    int Error = 0;        // when Unavailable: the errno of the failed open
};

// The name, relative to the document folder, that a request path (as received, percent-encoded,
// without query) opens: percent-decoded once to bytes ("+" kept), its leading "/" removed. A
// handler that rules on which files may be served reads this name; it is the one that opens.
std::string DocumentName(std::string_view rawPath);

// True when the percent-decoded path has a ".." segment or a NUL byte: a path that a
// document lookup refuses before touching the file system.
bool PathLeavesRoot(std::string_view rawPath);

// Opens `name` (as DocumentName gives it, without a ".." level) below the folder open as
// `rootFd`, whose canonical path is `rootPath` ("" for "/"), following links as opening the
// path would; a folder yields its `defaultDoc`. The descriptor is judged, not the name: File is
// where the opened file really is, read back from the descriptor, so that no link swapped in
// meanwhile can lead elsewhere. A file outside the folder is Forbidden; only a regular file
// that still has a name is Found. Where the system cannot tell a descriptor's path, the name's
// canonical path serves only when it leads to the very file opened; otherwise NotFound.
TOpenedDocument OpenFollowingLinks(int rootFd, const std::string& rootPath, const std::string& name,
                                   const std::string& defaultDoc);
