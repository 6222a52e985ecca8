#include "Utf.h"

#include "Ascii.h"
#include "Utf8Writer.h"

namespace kvtext {

namespace {

constexpr char32_t kMalformed = 0xFFFFFFFF;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Decodes the sequence that starts at `pos` and moves past it. A malformed sequence yields
// kMalformed and moves past its longest valid-looking start only (at least one byte), so that
// each broken piece becomes one U+FFFD, as browsers decode.
char32_t DecodeAt(std::string_view s, size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    size_t length;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF
    } else {
        return kMalformed;
    }
    for (size_t k = 1; k < length; ++k) {
        if (pos >= s.size())
            return kMalformed;
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < low || b > high)
            return kMalformed;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
        low = 0x80;
        high = 0xBF;
    }
    return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp == kMalformed) {
        out.push_back(static_cast<char16_t>(kReplacementChar));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t asciiEnd = pos + AsciiPrefixLength(utf8.substr(pos));
        for (; pos < asciiEnd; ++pos)
            out.push_back(static_cast<unsigned char>(utf8[pos]));
        if (pos < utf8.size())
            AppendUtf16(out, DecodeAt(utf8, pos));
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    Utf8Writer writer(out);
    for (char16_t unit : utf16)
        writer.AppendUnit(unit);
    writer.Finish();
    return out;
}

std::string SanitizeUtf8(std::string_view bytes) {
    std::string out;
    size_t copiedUpTo = 0;  // bytes before this position are already in `out`
    size_t pos = 0;
    while (pos < bytes.size()) {
        pos += AsciiPrefixLength(bytes.substr(pos));
        if (pos == bytes.size())
            break;
        const size_t start = pos;
        if (DecodeAt(bytes, pos) != kMalformed)
            continue;
        if (copiedUpTo == 0)
            out.reserve(bytes.size() + 2);
        out.append(bytes.substr(copiedUpTo, start - copiedUpTo));
        out.append(kReplacementUtf8);
        copiedUpTo = pos;
    }
    if (copiedUpTo == 0)
        return std::string(bytes);
    out.append(bytes.substr(copiedUpTo));
    return out;
}

std::string BytesToText(std::string_view bytes) {
    return SanitizeUtf8(bytes.substr(0, bytes.find('\0')));
}

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t ascii = AsciiPrefixLength(utf8.substr(pos));
        units += ascii;
        pos += ascii;
        if (pos == utf8.size())
            break;
        const char32_t cp = DecodeAt(utf8, pos);
        units += (cp != kMalformed && cp >= 0x10000) ? 2 : 1;
    }
    return units;
}

}  // namespace kvtext
