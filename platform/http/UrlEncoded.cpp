/*
 * Percent-decodes URL text, and finds one field of a form body; both public functions build on
 * PercentDecode.
 */
#include "http/UrlEncoded.h"

#include "http/ByteText.h"

namespace kvhttp {

std::string PercentDecode(std::string_view text, bool plusAsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: "%4" at the end, or "%zz", falls through and is
        // copied as it stands, like any other byte.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2*16+15 = 47 as one byte, and i then skips the two digits.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (c == '+' && plusAsBlank) ? ' ' : c;
    }
    return out;
}

}  // namespace kvhttp

std::string UrlDecode(std::string_view text) {
    return kvhttp::Utf8OrLatin1(kvhttp::PercentDecode(text, true));
}

std::string ExtractURLEncodedValue(std::string_view body, std::string_view name) {
    while (true) {
        const size_t amp = body.find('&');
        const std::string_view field = body.substr(0, amp);
        const size_t eq = field.find('=');
        // A field without "=" is named by all of its text; when that matches, the value returned
        // is empty.
        if (kvhttp::EqualsIgnoringAsciiCase(field.substr(0, eq), name)) {
            return eq == std::string_view::npos ? std::string() : UrlDecode(field.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            return {};
        }
        body.remove_prefix(amp + 1);
    }
}
