// Which file a request path names under the document folder.
#pragma once

#include <string>
#include <string_view>

struct TDocumentLookup {
    // Unavailable (from TDocumentStore only): the file exists but could not be opened for want
    // of descriptors or memory.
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

// The name, relative to the document folder, that a request path (as received, percent-encoded,
// without query) opens: percent-decoded once to bytes ("+" kept), its leading "/" removed. A
// handler that rules on which files may be served reads this name; it is the one that opens.
std::string DocumentName(std::string_view rawPath);

// True when the percent-decoded path has a ".." segment or a NUL byte: a path that a
// document lookup refuses before touching the file system.
bool PathLeavesRoot(std::string_view rawPath);

// Looks up `rawPath` (as received, percent-encoded, without query) under `docDir`; a folder
// yields its `defaultDoc`. Never yields a file outside `docDir`: symbolic links are resolved
// before the containment test, and only regular files are found.
TDocumentLookup LookUpDocument(const std::string& docDir, std::string_view rawPath,
                               const std::string& defaultDoc);
