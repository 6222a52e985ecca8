/*
 * Checks whether a file's bytes hold everything its ELF headers declare, so that a cut or
 * half-written library is reported before a loader maps it. The fd overload wraps pread in a
 * reader and hands it, with the size, to the reader overload. That overload checks the
 * identification bytes, picks the byte order and the 32- or 64-bit layouts, and then checks the
 * ELF header, the program header table and each segment's extent in the file. Every range is
 * bounded by the given size through TElfFile. Results are phrases that follow the file's name, or
 * empty when nothing is missing.
 */
#include "ElfCheck.h"

#include <elf.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kvsys::detail {

namespace {

const std::string cUnreadable = "cannot be read to check it";

// The file's size and its reader; every read is checked against the size first.
struct TElfFile {
    uint64_t Size;
    const TReadAt& ReadAt;

    // Whether the file holds `size` bytes from `offset`, without overflowing.
    bool Holds(uint64_t offset, uint64_t size) const {
        // Subtracting instead of adding keeps large offsets from wrapping: with Size 100, offset
        // 90 and size 20 fail because 20 > 10, and an offset near 2^64 fails at the first test.
        return offset <= Size && size <= Size - offset;
    }
    bool Read(uint64_t offset, void* into, size_t size) const {
        return Holds(offset, size) && ReadAt(offset, into, size);
    }
};

uint16_t ByteSwapped(uint16_t value) {
    return __builtin_bswap16(value);
}
uint32_t ByteSwapped(uint32_t value) {
    return __builtin_bswap32(value);
}
uint64_t ByteSwapped(uint64_t value) {
    return __builtin_bswap64(value);
}

// A header field in this machine's byte order.
template <typename Field>
uint64_t Native(Field value, bool swap) {
    // Each header field is passed at its own width, so the overload of matching size swaps it; the
    // result is widened to 64 bits for both classes.
    return swap ? ByteSwapped(value) : value;
}

std::string Incomplete(uint64_t fileSize, const std::string& what) {
    return "is incomplete: it holds " + std::to_string(fileSize) + " bytes, and " + what;
}

std::string NotALibrary(const std::string& why) {
    return "is not a library: " + why;
}

// A cut shorter than the identification is incomplete while what it holds begins the magic.
std::string IdentificationProblem(const TElfFile& file, unsigned char (&ident)[EI_NIDENT]) {
    // Reads only what the file has, up to the 16 identification bytes.
    const size_t held = file.Size < EI_NIDENT ? static_cast<size_t>(file.Size) : EI_NIDENT;
    if (held > 0 && !file.Read(0, ident, held))
        return cUnreadable;
    // Compares only the bytes held with the four-byte magic, so an empty file, or a two-byte file
    // holding the first two magic bytes, is reported as incomplete rather than as no library.
    if (std::memcmp(ident, ELFMAG, held < SELFMAG ? held : SELFMAG) != 0)
        return NotALibrary("it does not start with an ELF header");
    if (held < EI_NIDENT)
        return Incomplete(file.Size,
                          "its ELF header needs " + std::to_string(EI_NIDENT) + " bytes at least");
    return {};
}

std::string SegmentKind(uint64_t type) {
    switch (type) {
        case PT_LOAD:
            return "loadable";
        case PT_DYNAMIC:
            return "dynamic section";
        case PT_NOTE:
            return "note";
        default:
            return "type " + std::to_string(type);
    }
}

template <typename Phdr>
std::string SegmentProblem(const TElfFile& file, uint64_t index, const Phdr& segment, bool swap) {
    const uint64_t type = Native(segment.p_type, swap);
    const uint64_t offset = Native(segment.p_offset, swap);
    const uint64_t size = Native(segment.p_filesz, swap);
    // Unused entries are skipped whatever offsets they carry; every other entry must lie wholly
    // within the file.
    if (type == PT_NULL || file.Holds(offset, size))
        return {};
    return Incomplete(file.Size, "its segment " + std::to_string(index) + " (" + SegmentKind(type) +
                                     ") needs " + std::to_string(size) + " bytes from byte " +
                                     std::to_string(offset));
}

template <typename Ehdr, typename Phdr>
std::string ClassProblem(const TElfFile& file, bool swap) {
    Ehdr header;
    if (!file.Holds(0, sizeof header))
        return Incomplete(file.Size,
                          "its ELF header needs " + std::to_string(sizeof header) + " bytes");
    if (!file.Read(0, &header, sizeof header))
        return cUnreadable;
    const uint64_t tableOffset = Native(header.e_phoff, swap);
    const uint64_t entrySize = Native(header.e_phentsize, swap);
    const uint64_t count = Native(header.e_phnum, swap);
    if (count == 0)
        return {};  // nothing to map: the loader refuses it on its own
    // A table with another entry size would be read with the wrong layout, so it is refused before
    // its entries are read.
    if (entrySize != sizeof(Phdr))
        return NotALibrary("its program headers are " + std::to_string(entrySize) +
                           " bytes each, not " + std::to_string(sizeof(Phdr)));
    const size_t tableSize = count * sizeof(Phdr);
    if (!file.Holds(tableOffset, tableSize))
        return Incomplete(file.Size, "its program headers need " + std::to_string(tableSize) +
                                         " bytes from byte " + std::to_string(tableOffset));
    std::vector<Phdr> table(count);
    if (!file.Read(tableOffset, table.data(), tableSize))
        return cUnreadable;
    for (size_t i = 0; i < table.size(); ++i)
        if (std::string problem = SegmentProblem(file, i, table[i], swap); !problem.empty())
            return problem;
    return {};
}

bool ReadAll(int fd, uint64_t offset, void* into, size_t size) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A zero-byte read means the file ended before the size it was judged by, for example
        // because it shrank after it was measured; callers then report it as unreadable.
        if (got <= 0)
            return false;
        at += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

std::string ElfFileProblem(uint64_t fileSize, const TReadAt& readAt) {
    const TElfFile file{fileSize, readAt};
    unsigned char ident[EI_NIDENT] = {};
    if (std::string problem = IdentificationProblem(file, ident); !problem.empty())
        return problem;
    const unsigned char encoding = ident[EI_DATA];
    if (encoding != ELFDATA2LSB && encoding != ELFDATA2MSB)
        return NotALibrary("unknown ELF data encoding " + std::to_string(encoding));
    // Swaps when the file's byte order differs from this machine's: a big-endian file on a
    // little-endian machine gives true != false, so it swaps.
    const bool swap = (encoding == ELFDATA2MSB) != (std::endian::native == std::endian::big);
    switch (ident[EI_CLASS]) {
        case ELFCLASS32:
            return ClassProblem<Elf32_Ehdr, Elf32_Phdr>(file, swap);
        case ELFCLASS64:
            return ClassProblem<Elf64_Ehdr, Elf64_Phdr>(file, swap);
        default:
            return NotALibrary("unknown ELF class " + std::to_string(ident[EI_CLASS]));
    }
}

std::string ElfFileProblem(int fd, uint64_t fileSize) {
    // The reader captures the descriptor by value and lives through the whole call, because
    // TElfFile keeps only a reference to it.
    const TReadAt readAt = [fd](uint64_t offset, void* into, size_t size) {
        return ReadAll(fd, offset, into, size);
    };
    return ElfFileProblem(fileSize, readAt);
}

}  // namespace kvsys::detail
