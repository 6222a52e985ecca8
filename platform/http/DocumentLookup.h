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
