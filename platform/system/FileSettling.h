// Whether a file may still be in the middle of being written (part of the library loader and
// the file operations, not of the platform interface).
//
// A program that writes a file in place (scp -O, rsync --inplace, cp over an existing file)
// leaves it for a while holding the start of one content and the rest of another, which no
// look at its bytes can tell from a whole file. Its times tell instead: every write sets the
// write time and the change time to the same moment, and a file last written less than two
// seconds ago may be written on (writers pause between pieces; file systems keep times as
// coarse as 2 s). A change after the last write (the rename of a build copied in under another
// name, the times or permissions that cp -p, scp -p or rsync set when they are done) moves only
// the change time: such a file is done at once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace kvsys::detail {

// How long after its last write a file counts as still being written.
inline constexpr int64_t cSettleMilliseconds = 2000;

// Why the file whose status is `info` may still be being written, worded to follow its name
// ("is being written: its last write was 120 ms ago"); empty when it is not.
std::string WritingProblem(const struct stat& info);

// True when `a` and `b` are the status of one content of one file: the same file, size, write
// time and change time. A file that any write touched in between differs in one of them.
bool SameContent(const struct stat& a, const struct stat& b);

}  // namespace kvsys::detail
