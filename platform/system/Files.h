// File operations with the original platform's observable rules where the server relies on
// them: a library file in use cannot be deleted or overwritten.
#pragma once

#include <string>
#include <string_view>

#include "DateTime.h"

namespace kvsys {

bool FileExists(const std::string& path);  // an existing regular file
bool DirectoryExists(const std::string& path);
// Exact name first, then a file of the same folder whose name matches the last path component
// ignoring ASCII case (the first in byte order when several do); empty when neither exists.
std::string FindFileIgnoringCase(const std::string& path);
// Creates the folder and missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Creates one folder level; true when it exists afterwards.
bool CreateDir(const std::string& path);
// Fails (false) for a missing file and for a file that a loaded library came from.
bool DeleteFile(const std::string& path);
// Copies keeping the source's last-write time and permissions; an existing `to` is replaced
// in one step (a failed copy leaves it as it was). Fails when `to` is a loaded library's file,
// and with EAGAIN when the source may still be being written (IsBeingWritten) or changes while
// it is copied.
bool CopyFile(const std::string& from, const std::string& to);
// True while the file may still be in the middle of being written: its last write lies less
// than two seconds back and nothing but writes changed it since (FileSettling.h).
bool IsBeingWritten(const std::string& path);
// Last-write time as a local date-time to the millisecond; 0 when the file does not exist.
TDateTime FileLastWriteTime(const std::string& path);
// The path of what `path` names, absolute and with every link, "." and ".." resolved; empty
// when it does not exist or cannot be resolved.
std::string RealPath(const std::string& path);
// A relative path without its "." and empty levels, which name no other file; a final "/"
// stays, since it asks for a folder ("dist//./a.js" gives "dist/a.js", "./sub/" gives "sub/").
std::string PlainPath(std::string_view path);
// True when PlainPath would give `path` as it stands: most paths, told at a glance.
bool IsPlainPath(std::string_view path);
// The absolute path of what the descriptor `fd` is open on, as the system records it (links
// resolved when it was opened; moves since then followed). False when the system cannot tell
// (no /proc, a path too long).
bool DescriptorPath(int fd, std::string& path);
// True when `path` lies below the folder `folder` (both absolute, without a trailing "/"); the
// folder itself is not below it.
bool IsBelowFolder(std::string_view folder, std::string_view path);
// Makes `path` the current folder; false when that fails.
bool SetCurrentDir(const std::string& path);
// True when the current folder's path is `path` (a final "/" aside). A folder moved away or
// removed has another path, or none.
bool IsCurrentDir(const std::string& path);
std::string GetCurrentDir();
// The folder of the running executable, with a trailing "/".
std::string ExecutableDir();

}  // namespace kvsys
