#include "ScriptText.h"

namespace {

bool NeedsEscape(unsigned char c) {
    switch (c) {
        case '"':
        case '\'':
        case '`':
        case '\\':
        case '$':
        case '<':
        case '>':
        case '&':
        case '{':
        case '}':
            return true;
        default:
            return c < 0x20 || c == 0x7F;
    }
}

void AppendEscape(std::string& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(code >> shift) & 0xF];
}

// U+2028 or U+2029 when `at` starts one (UTF-8 E2 80 A8 or E2 80 A9), else 0.
unsigned LineSeparatorAt(std::string_view text, size_t at) {
    // All three bytes must lie in the text; a sequence cut off at the end returns 0 and is copied
    // byte by byte.
    if (text.compare(at, 2, "\xE2\x80") != 0 || at + 2 >= text.size())
        return 0;
    const char last = text[at + 2];
    return last == '\xA8' ? 0x2028 : last == '\xA9' ? 0x2029 : 0;
}

}  // namespace

std::string TextToScriptLiteralText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (NeedsEscape(c)) {
            AppendEscape(out, c);
        } else if (const unsigned separator = LineSeparatorAt(text, at)) {
            AppendEscape(out, separator);
            // Skips the separator's two continuation bytes; the loop's increment passes its lead
            // byte.
            at += 2;
        } else if (c == '.' && out.ends_with("this")) {
            AppendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
