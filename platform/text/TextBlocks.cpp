/*
 * Reads a body's text a block at a time through the reader, advancing the offset by each returned
 * block; a NUL byte or a short read ends the text, and Rewind starts the reads over.
 */
#include "TextBlocks.h"

#include <algorithm>
#include <utility>

#include "Utf.h"

namespace kvtext {

TextBlocks::TextBlocks(Reader read, size_t blockBytes)
    : FRead(std::move(read)), FBlockBytes(std::max<size_t>(blockBytes, 4)) {}

std::string_view TextBlocks::Next() {
    if (FEnded)
        return {};
    std::string_view block = FRead(FOffset, FBlockBytes);
    const size_t nul = block.find('\0');
    if (nul != std::string_view::npos) {
        block = block.substr(0, nul);
        FEnded = true;
    } else if (block.size() < FBlockBytes) {
        FEnded = true;  // the last block: a character cut off here is cut off for good
    } else {
        // A full block drops a last character that it cannot hold whole; the offset then moves
        // only past what is kept, so those bytes start the next block.
        block = block.substr(0, CompleteUtf8Length(block));
    }
    FOffset += block.size();
    return block;
}

void TextBlocks::Rewind() {
    FOffset = 0;
    FEnded = false;
}

TextBlocks::Reader ViewReader(std::string_view bytes) {
    return [bytes](uint64_t offset, size_t size) {
        return bytes.substr(std::min<uint64_t>(offset, bytes.size()), size);
    };
}

}  // namespace kvtext
