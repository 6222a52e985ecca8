// The text that a large body holds (its bytes up to the first NUL byte, as UTF-8), read a block
// at a time, so that the text made from it is the only copy in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kvtext {

class TextBlocks {
public:
    // The bytes from `offset` on: `size` of them, fewer only where the bytes end. The view stays
    // valid until the next call.
    using Reader = std::function<std::string_view(uint64_t offset, size_t size)>;

    static constexpr size_t cBlockBytes = 1024 * 1024;

    // `blockBytes` below 4 counts as 4: a block must be able to hold any character whole.
    explicit TextBlocks(Reader read, size_t blockBytes = cBlockBytes);

    // The next block of the text; empty once the text has ended. A block never ends inside a
    // character, so each block reads (SanitizeUtf8, kvEscape) as its part of the whole does.
    std::string_view Next();
    // Starts again at the first block.
    void Rewind();

private:
    Reader FRead;
    size_t FBlockBytes;
    uint64_t FOffset = 0;
    bool FEnded = false;
};

// A reader of bytes that lie in memory.
TextBlocks::Reader ViewReader(std::string_view bytes);

}  // namespace kvtext
