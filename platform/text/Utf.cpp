#include "Utf.h"

#include "Ascii.h"
#include "TextSink.h"
#include "Utf8Decode.h"
#include "Utf8Writer.h"

namespace kvtext {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// From `pos` on: where the next malformed piece starts (npos when there is none), with `pos`
// moved past it.
inline size_t NextMalformed(std::string_view bytes, size_t& pos) {
    while (pos < bytes.size()) {
        pos += AsciiPrefixLength(bytes.substr(pos));
        if (pos == bytes.size())
            break;
        const size_t start = pos;
        if (DecodeUtf8(bytes, pos) == kMalformedUtf8)
            return start;
    }
    return std::string_view::npos;
}

// Copies runs of well-formed text as they are and writes U+FFFD for each malformed piece.
template <class Sink>
void Sanitize(std::string_view bytes, Sink& sink) {
    size_t copiedUpTo = 0;  // bytes before this position are already in the sink
    size_t pos = 0;
    for (size_t start; (start = NextMalformed(bytes, pos)) != std::string_view::npos;
         copiedUpTo = pos) {
        if (start > copiedUpTo)
            sink.Append(bytes.substr(copiedUpTo, start - copiedUpTo));
        sink.Append(kReplacementUtf8);
    }
    sink.Append(bytes.substr(copiedUpTo));
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp == kMalformedUtf8) {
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
            AppendUtf16(out, DecodeUtf8(utf8, pos));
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
    // Nearly every text is whole: it is copied in one step.
    size_t pos = 0;
    const size_t malformed = NextMalformed(bytes, pos);
    if (malformed == std::string_view::npos)
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 2);
    out.append(bytes.substr(0, malformed));
    StringSink sink(out);
    Sanitize(bytes.substr(malformed), sink);
    return out;
}

char* WriteSanitizedUtf8(char* at, std::string_view bytes) {
    BufferSink sink(at);
    Sanitize(bytes, sink);
    return sink.End();
}

size_t SanitizedUtf8Length(std::string_view bytes) {
    LengthSink sink;
    Sanitize(bytes, sink);
    return sink.Length();
}

// A lead byte among the last three bytes may start a sequence that the bytes cannot hold
// whole; anything further back is either whole or malformed where it stands.
size_t CompleteUtf8Length(std::string_view bytes) {
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if (b < 0x80)
            return n;
        if (b >= 0xC0)
            return Utf8SequenceLength(b) > back ? n - back : n;
    }
    return n;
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
        const char32_t cp = DecodeUtf8(utf8, pos);
        units += (cp != kMalformedUtf8 && cp >= 0x10000) ? 2 : 1;
    }
    return units;
}

}  // namespace kvtext
