// Saving a file whole: readers and crashes never see it half-written.
#pragma once

#include <string>
#include <string_view>

namespace kvsys {

// Writes `data` as the file `path`. The bytes go into a file without a name in the target
// folder, which gets its name only once they are all written: a failed write or a crash on
// the way leaves nothing behind. An existing `path` is replaced in one step when `replace` is
// set; otherwise the call fails (EEXIST). False on failure, with errno saying why; `path`
// keeps what it held before.
bool SaveFileWhole(const std::string& path, std::string_view data, bool replace);

// Opens a file without a name in `folder` (empty: the current folder) for reading and
// writing; it goes with its last descriptor, however the process ends. Where the file system
// has no such files, a file whose name is removed at once, which NameUnnamedFile cannot name
// (copy it instead). -1, with errno saying why, when neither can be made.
int OpenUnnamedFile(const std::string& folder);

// Gives the file without a name open as `fd` (made with O_TMPFILE, its bytes all written) the
// name `path`, which is replaced as SaveFileWhole replaces it. False, with errno saying why,
// when it cannot: `path` on another file system, a file that had a name once, or as above.
bool NameUnnamedFile(int fd, const std::string& path, bool replace);

// Writes every byte of `data` to `fd`, going on after short writes and signals; false on an
// error, with errno saying why.
bool WriteAll(int fd, std::string_view data);

namespace detail {

// The way SaveFileWhole takes where the file system has no unnamed files: the bytes are
// written under a hidden passing name in the target folder, which a crash can leave behind.
bool SaveFileNamed(const std::string& path, std::string_view data, bool replace);

}  // namespace detail

}  // namespace kvsys
