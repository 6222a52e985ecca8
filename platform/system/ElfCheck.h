// Whether a library file holds everything that the dynamic loader will map from it (part of the
// library loader, not of the platform interface).
//
// The loader maps every loadable segment that the program headers declare, whether the file
// holds its bytes or not, and the first touch of a page past the end of the file ends the
// process with SIGBUS. A library that is still being written (a build copied in by cp or scp)
// is such a file: its headers are whole, its segments are not. It must be refused before the
// loader sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kvsys::detail {

// Reads `size` bytes at `offset` of the file being judged into `into`; false when it cannot.
using TReadAt = std::function<bool(uint64_t offset, void* into, size_t size)>;

// Judges a file of `fileSize` bytes: empty when it starts with an ELF header (32 or 64 bit,
// either byte order) and holds that header, its program header table and the bytes of every
// segment that the table declares. Otherwise why not, worded to follow the file's name:
// "is incomplete: ..." or "is not a library: ...". A read that fails refuses the file. Never
// asks for a byte at or past `fileSize`.
std::string ElfFileProblem(uint64_t fileSize, const TReadAt& readAt);

// The same for the open file `fd` of `fileSize` bytes.
std::string ElfFileProblem(int fd, uint64_t fileSize);

}  // namespace kvsys::detail
