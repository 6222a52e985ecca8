// The answer of every entry point but kvGetEvent: a list of lines, sent as a JSON array of
// strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvvcl {

using TLines = std::vector<std::string>;

// The lines as compact JSON, e.g. ["a","b"]; no lines give "[]".
std::string ToJsonArray(const TLines& lines);
// The same written into `answer`, replacing its text and reusing its storage.
void WriteJsonArray(std::string& answer, const TLines& lines);

// The inside of a JSON string, escaped exactly as the JSON writer escapes it, so that a line
// written in parts reads the same as one quoted whole.
void AppendJsonText(std::string& out, std::string_view text);

// Hot answers are written straight into memory sized beforehand, with room for
// kMaxEscapedSize characters per byte of text. WriteAsciiJsonText writes an ASCII text as
// AppendJsonText does at `out` and moves `out` past it; for a text beyond ASCII it stops
// (false), and the caller writes the answer with AppendJsonText instead.
constexpr size_t kMaxEscapedSize = 6;
inline bool WriteAsciiJsonText(char*& out, std::string_view text);

namespace detail {

enum TJsonByte : uint8_t { kPlainByte, kEscapedByte, kNonAsciiByte };
inline constexpr std::array<TJsonByte, 256> kJsonBytes = [] {
    std::array<TJsonByte, 256> table{};
    for (int b = 0; b < 0x20; ++b)
        table[b] = kEscapedByte;
    table['"'] = kEscapedByte;
    table['\\'] = kEscapedByte;
    for (int b = 0x80; b < 0x100; ++b)
        table[b] = kNonAsciiByte;
    return table;
}();
// Writes the escape of a byte that needs one; the end of what was written.
char* WriteEscape(char* out, unsigned char c);

}  // namespace detail

inline bool WriteAsciiJsonText(char*& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (detail::kJsonBytes[c]) {
            case detail::kPlainByte:
                *out++ = ch;
                break;
            case detail::kEscapedByte:
                if (c == '"') {  // the one that every text literal holds twice
                    *out++ = '\\';
                    *out++ = '"';
                } else {
                    out = detail::WriteEscape(out, c);
                }
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace kvvcl
