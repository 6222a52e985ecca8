// Byte copying shared by the file operations and the library loader (not part of the
// platform interface).
#pragma once

namespace kvsys::detail {

// Copies everything from the current offset of `sourceFd` to `targetFd`; false on a read or
// write error (errno says which).
bool CopyFileBytes(int sourceFd, int targetFd);

}  // namespace kvsys::detail
