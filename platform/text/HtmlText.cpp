#include "HtmlText.h"

namespace {

// The reference for a character that markup would obey, or nullptr.
const char* MarkupReference(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

// The reference for a character that would end or change a script literal, or nullptr.
const char* ScriptReference(char c) {
    switch (c) {
        case '\\':
            return "&#92;";
        case '\'':
            return "&#39;";
        case '`':
            return "&#96;";
        case '$':
            return "&#36;";
        case '\r':
            return "&#13;";
        case '\n':
            return "&#10;";
        default:
            return nullptr;
    }
}

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9; 0 when `at` starts neither.
int LineSeparatorAt(std::string_view text, size_t at) {
    if (text.compare(at, 2, "\xE2\x80") != 0 || at + 2 >= text.size())
        return 0;
    const unsigned char last = static_cast<unsigned char>(text[at + 2]);
    return last == 0xA8 ? 0x2028 : last == 0xA9 ? 0x2029 : 0;
}

}  // namespace

std::string TextToHtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char* reference = MarkupReference(c);
        if (reference != nullptr)
            out += reference;
        else
            out += c;
    }
    return out;
}

std::string TextToInertHtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const char* reference = MarkupReference(c);
        if (reference == nullptr)
            reference = ScriptReference(c);
        if (reference != nullptr) {
            out += reference;
        } else if (const int separator = LineSeparatorAt(text, at); separator != 0) {
            out += separator == 0x2028 ? "&#8232;" : "&#8233;";
            at += 2;
        } else {
            out += c;
        }
    }
    return out;
}
