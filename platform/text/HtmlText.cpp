/*
 * Writes text so that markup reads it as text: each character that markup would obey becomes a
 * character reference, byte by byte, and the two public functions differ only in whether an
 * apostrophe is written too.
 */
#include "HtmlText.h"

namespace {

// The reference for a character that markup would obey, or nullptr.
const char* MarkupReference(char c, bool apostrophe) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return apostrophe ? "&#39;" : nullptr;
        default:
            return nullptr;
    }
}

std::string WithReferences(std::string_view text, bool apostrophe) {
    std::string out;
    // The output is at least as long as the input, and exactly that long when no reference is
    // needed.
    out.reserve(text.size());
    for (const char c : text) {
        if (const char* reference = MarkupReference(c, apostrophe))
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

std::string TextToAttributeText(std::string_view text) {
    return WithReferences(text, true);
}
