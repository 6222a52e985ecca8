// Decoding one UTF-8 sequence at a time, shared by the routines that read text as code points.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvtext {

// What DecodeUtf8 gives for a malformed piece; readers take it as U+FFFD.
inline constexpr char32_t kMalformedUtf8 = 0xFFFFFFFF;

// The length of the sequence that `lead` starts; 1 for ASCII and for bytes that start none.
inline size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// Decodes the sequence that starts at `pos` and moves past it. A malformed sequence yields
// kMalformedUtf8 and moves past its longest valid-looking start only (at least one byte), so
// that each broken piece becomes one U+FFFD, as browsers decode. A piece never reaches past a
// byte that cannot continue it: where the bytes end makes no difference to what comes before.
inline char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    const size_t length = Utf8SequenceLength(lead);
    if (length == 1)
        return kMalformedUtf8;
    char32_t cp = lead & (0x7F >> length);
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead == 0xE0)
        low = 0xA0;  // overlong
    else if (lead == 0xED)
        high = 0x9F;  // surrogates
    else if (lead == 0xF0)
        low = 0x90;  // overlong
    else if (lead == 0xF4)
        high = 0x8F;  // beyond U+10FFFF
    for (size_t k = 1; k < length; ++k) {
        if (pos >= s.size())
            return kMalformedUtf8;
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < low || b > high)
            return kMalformedUtf8;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
        low = 0x80;
        high = 0xBF;
    }
    return cp;
}

}  // namespace kvtext
