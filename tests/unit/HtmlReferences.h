// The text a browser reads from markup: the character references that the server writes
// (four named ones and decimal ones) resolved.
#pragma once

#include <string>

// Scans byte by byte. At an "&" it takes everything up to the next ";" as a reference candidate.
// Unknown references, and an "&" with no ";" after it, are copied as a single byte, and the scan
// moves on one byte.
inline std::string ResolveHtmlReferences(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(';', at);
        const std::string reference =
            text[at] == '&' && end != std::string::npos ? text.substr(at, end - at + 1) : "";
        std::string character;
        if (reference == "&lt;")
            character = "<";
        else if (reference == "&gt;")
            character = ">";
        else if (reference == "&quot;")
            character = "\"";
        else if (reference == "&amp;")
            character = "&";
        else if (reference.starts_with("&#")) {
            // Decimal code points are written as UTF-8 in one, two or three bytes. Example:
            // "&#233;" gives 233, which is at least 0x80 and below 0x800, so it becomes 0xC0|3 and
            // 0x80|41, that is C3 A9.
            const unsigned long code = std::stoul(reference.substr(2));
            if (code < 0x80) {
                character = std::string(1, static_cast<char>(code));
            } else if (code < 0x800) {
                character = {static_cast<char>(0xC0 | (code >> 6)),
                             static_cast<char>(0x80 | (code & 0x3F))};
            } else {
                character = {static_cast<char>(0xE0 | (code >> 12)),
                             static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                             static_cast<char>(0x80 | (code & 0x3F))};
            }
        }
        if (character.empty()) {
            out += text[at++];
        } else {
            out += character;
            // Jumps past the ";" so the reference is consumed as a whole.
            at = end + 1;
        }
    }
    return out;
}
