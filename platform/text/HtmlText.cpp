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

// The reference for U+2028 or U+2029 (UTF-8 E2 80 A8 and E2 80 A9) when `at` starts one, or
// nullptr.
const char* LineSeparatorReference(std::string_view text, size_t at) {
    if (text.compare(at, 2, "\xE2\x80") != 0 || at + 2 >= text.size())
        return nullptr;
    const char last = text[at + 2];
    return last == '\xA8' ? "&#8232;" : last == '\xA9' ? "&#8233;" : nullptr;
}

// The text with markup characters, and with `inert` also script characters, as references.
std::string WithReferences(std::string_view text, bool inert) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const char* reference = MarkupReference(c);
        if (reference == nullptr && inert)
            reference = ScriptReference(c);
        if (reference == nullptr && inert) {
            reference = LineSeparatorReference(text, at);
            if (reference != nullptr)
                at += 2;  // the separator's other two bytes
        }
        if (reference != nullptr)
            out += reference;
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string TextToHtmlText(std::string_view text) {
    return WithReferences(text, false);
}

std::string TextToInertHtmlText(std::string_view text) {
    return WithReferences(text, true);
}
