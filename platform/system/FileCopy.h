// Byte copying shared by the file operations and the library loader (not part of the
// platform interface).
#pragma once

#include <sys/stat.h>

namespace kvsys::detail {

// Copies everything from the current offset of `sourceFd` to `targetFd`; false on a read or
// write error (errno says which).
bool CopyFileBytes(int sourceFd, int targetFd);

// How copying a file that a writer may be at work on ended.
enum class TSteadyCopy {
    Copied,
    Changed,  // the source changed while it was read: the copy may hold parts of two contents
    Failed,   // a read or write error; errno says which
};

// Copies the whole file open as `sourceFd`, whose status `before` was taken before, to
// `targetFd`, and tells whether the source stayed as `before` describes it meanwhile.
TSteadyCopy CopySteadyFile(int sourceFd, const struct stat& before, int targetFd);

}  // namespace kvsys::detail
