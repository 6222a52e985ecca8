// The place of a parse error in the terms of an editor: line, column and what stands there.
#include <algorithm>

#include "JsonValue.h"

namespace kvjson {

namespace {

// Enough of a line to recognise it ("// the port", "flase,") without quoting a whole page.
constexpr size_t kFoundCharacters = 20;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The characters from the start of `text` to its first line end, at most kFoundCharacters
// of them, "…" marking a cut; the line end itself when `text` starts with it.
std::string LineStart(std::string_view text) {
    if (!text.empty() && IsLineEnd(text.front()))
        return std::string(1, text.front());
    size_t end = 0;
    size_t characters = 0;
    while (end < text.size() && !IsLineEnd(text[end])) {
        if (!IsContinuationByte(text[end]) && characters++ == kFoundCharacters)
            return std::string(text.substr(0, end)) + "\u2026";
        ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

ParseError ParseError::At(std::string_view text, size_t offset, std::string reason) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const size_t lineStart = before.find_last_of('\n') + 1;  // npos + 1 is 0
    ParseError error;
    error.offset = offset;
    error.line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    error.column =
        static_cast<size_t>(std::count_if(before.begin() + lineStart, before.end(),
                                          [](char c) { return !IsContinuationByte(c); })) +
        1;
    error.reason = std::move(reason);
    error.found = LineStart(text.substr(offset));
    return error;
}

}  // namespace kvjson
