/*
 * Implements the browser's escape() and its reverse, a URL coding that keeps "+" and blanks
 * literal, and two small rewrites for JSON characters and template literals. Escaping walks the
 * UTF-8 text once through a sink: kvEscapedLength runs that walk with a counting sink,
 * kvWriteEscaped runs it with a buffer sink, and kvEscape runs both so its string has the exact
 * size before it is written. Unescaping works on UTF-16 units, as escape() produced them, and
 * hands them to a Utf8Writer. The hexadecimal table kHexValues serves both unescaping and URL
 * decoding.
 */
#include "kvEscape.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "text/Ascii.h"
#include "text/TextSink.h"
#include "text/Utf.h"
#include "text/Utf8Decode.h"
#include "text/Utf8Writer.h"

namespace {

// Upper-case digits, indexed by a four-bit value; HexByteGroup and EscapeUnit index it one nibble
// at a time.
constexpr char kHexDigits[] = "0123456789ABCDEF";
// A "+" travels through URL coding as this marker, so that the coding itself never sees it.
constexpr std::string_view kPlusMarker = "[&&&&&]";
// escape() of U+FFFD, which stands for a malformed piece of UTF-8.
constexpr std::string_view kEscapedReplacement = "%uFFFD";

// Maps '0'–'9', 'A'–'F' and 'a'–'f' to 0–15 and every other ASCII code to -1; it is built at
// compile time.
constexpr std::array<signed char, 128> MakeHexValues() {
    std::array<signed char, 128> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<signed char>(10 + i);
        values['a' + i] = static_cast<signed char>(10 + i);
    }
    return values;
}
constexpr std::array<signed char, 128> kHexValues = MakeHexValues();

// Codes of 128 and above, including a negative char cast to unsigned, fall outside the table and
// read as -1, so callers only test for a negative result.
template <typename Unit>
int HexValue(Unit c) {
    const auto code = static_cast<unsigned>(c);
    return code < kHexValues.size() ? kHexValues[code] : -1;
}

bool IsAsciiAlnum(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "%XX" for a byte.
std::array<char, 3> HexByteGroup(unsigned byte) {
    return {'%', kHexDigits[(byte >> 4) & 0xF], kHexDigits[byte & 0xF]};
}

void AppendHexByte(std::string& out, unsigned byte) {
    const auto group = HexByteGroup(byte);
    out.append(group.data(), group.size());
}

// Writes one UTF-16 unit as escape() does: 'A' stays 'A', 0xE9 becomes "%E9", and 0x20AC becomes
// "%u20AC".
template <class Sink>
void EscapeUnit(char32_t unit, Sink& out) {
    if (IsAsciiAlnum(unit)) {
        out.Append(static_cast<char>(unit));
    } else if (unit < 256) {
        const auto group = HexByteGroup(unit);
        out.Append(std::string_view(group.data(), group.size()));
    } else {
        const char group[] = {'%',
                              'u',
                              kHexDigits[(unit >> 12) & 0xF],
                              kHexDigits[(unit >> 8) & 0xF],
                              kHexDigits[(unit >> 4) & 0xF],
                              kHexDigits[unit & 0xF]};
        out.Append(std::string_view(group, 6));
    }
}

// A character above U+FFFF becomes a surrogate pair: for U+1F600, 0x1F600 - 0x10000 = 0xF600, so
// the high unit is 0xD800 + 0x3D = D83D and the low unit 0xDC00 + 0x200 = DE00, giving
// "%uD83D%uDE00".
template <class Sink>
void EscapeCodePoint(char32_t cp, Sink& out) {
    if (cp == kvtext::kMalformedUtf8) {
        EscapeUnit(kvtext::kReplacementChar, out);
    } else if (cp < 0x10000) {
        EscapeUnit(cp, out);
    } else {
        cp -= 0x10000;
        EscapeUnit(0xD800 + (cp >> 10), out);
        EscapeUnit(0xDC00 + (cp & 0x3FF), out);
    }
}

// escape() over the UTF-16 units of the text, read straight from its UTF-8 form: a character
// beyond U+FFFF is its two surrogate units, a malformed piece U+FFFD. Runs of letters and
// digits and bytes that start no character take short ways: large bodies are full of them.
template <class Sink>
void EscapeUtf8(std::string_view text, Sink& out) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (IsAsciiAlnum(lead)) {
            size_t run = pos + 1;
            while (run < text.size() && IsAsciiAlnum(static_cast<unsigned char>(text[run])))
                ++run;
            out.Append(text.substr(pos, run - pos));
            pos = run;
        } else if (lead < 0x80 || kvtext::Utf8SequenceLength(lead) > 1) {
            EscapeCodePoint(kvtext::DecodeUtf8(text, pos), out);
        } else {
            out.Append(kEscapedReplacement);
            ++pos;
        }
    }
}

// Two units read as one byte; anything not hexadecimal reads as a blank, as the page expects.
template <typename Unit>
char16_t PairValue(Unit high, Unit low) {
    const int h = HexValue(high), l = HexValue(low);
    // Example: '4','1' gives 0x41, while 'G','1' gives 0x20.
    return (h < 0 || l < 0) ? u' ' : static_cast<char16_t>(h * 16 + l);
}

void AppendRun(kvtext::Utf8Writer& out, std::string_view ascii) {
    out.AppendAscii(ascii);
}

void AppendRun(kvtext::Utf8Writer& out, std::u16string_view units) {
    for (char16_t unit : units)
        out.AppendUnit(unit);
}

// Works on UTF-16 units as escape() produced them; plain ASCII input is its own unit sequence.
template <typename Unit>
void UnescapeUnits(std::basic_string_view<Unit> in, kvtext::Utf8Writer& out) {
    const size_t n = in.size();
    size_t pos = 0;
    while (pos < n) {
        const size_t percent = std::min(in.find(Unit('%'), pos), n);
        AppendRun(out, in.substr(pos, percent - pos));
        if (percent == n)
            break;
        pos = percent + 1;
        if (pos == n)
            break;  // a final "%" is dropped
        if (in[pos] == Unit('u')) {
            if (n - pos >= 5) {
                const char16_t high = PairValue(in[pos + 1], in[pos + 2]);
                const char16_t low = PairValue(in[pos + 3], in[pos + 4]);
                out.AppendUnit(static_cast<char16_t>(high << 8 | low));
                pos += 5;
            }
            continue;  // a short "%u" group: the "u" is kept as plain text
        }
        if (n - pos >= 2)
            out.AppendUnit(PairValue(in[pos], in[pos + 1]));
        pos = std::min(pos + 2, n);
    }
    out.Finish();
}

// Bytes that kvUrlEncode keeps as they are, along with "+" and blank; every other byte, including
// each byte of a multi-byte character, becomes "%XX".
bool IsUrlSafe(unsigned char c) {
    return IsAsciiAlnum(c) ||
           std::string_view("!$'()*-.@_").find(static_cast<char>(c)) != std::string_view::npos;
}

// The text is rebuilt only when a marker occurs, and each marker becomes "+": "x[&&&&&]y" becomes
// "x+y".
void ReplacePlusMarkers(std::string& text) {
    size_t found = text.find(kPlusMarker);
    if (found == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (; found != std::string::npos; found = text.find(kPlusMarker, pos)) {
        out.append(text, pos, found - pos);
        out.push_back('+');
        pos = found + kPlusMarker.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

}  // namespace

// One pass counts and a second pass writes into the exactly sized string, so the string is never
// resized.
std::string kvEscape(const std::string& s) {
    std::string out(kvEscapedLength(s), '\0');
    kvWriteEscaped(out.data(), s);
    return out;
}

char* kvWriteEscaped(char* at, std::string_view text) {
    kvtext::BufferSink sink(at);
    EscapeUtf8(text, sink);
    return sink.End();
}

size_t kvEscapedLength(std::string_view text) {
    kvtext::LengthSink sink;
    EscapeUtf8(text, sink);
    return sink.Length();
}

// Text without "%" has nothing to unescape and is only made valid UTF-8. ASCII text is read as its
// own units. Other text is converted to UTF-16 first, so that its characters and the "%u" groups
// reach the writer as units, the way escape() produced them.
std::string kvUnescape(const std::string& s) {
    if (s.find('%') == std::string::npos)
        return kvtext::SanitizeUtf8(s);
    std::string out;
    out.reserve(s.size());
    kvtext::Utf8Writer writer(out);
    if (kvtext::IsAscii(s)) {
        UnescapeUnits(std::string_view(s), writer);
    } else {
        const std::u16string units = kvtext::Utf8ToUtf16(s);
        UnescapeUnits(std::u16string_view(units), writer);
    }
    return out;
}

// "+" and blanks stay literal. A literal "[&&&&&]" also becomes "+", because it is the marker
// that carries "+" through the encoding.
std::string kvUrlEncode(const std::string& s) {
    // The input is made valid UTF-8 first, so each byte above 127 that is encoded below belongs to
    // a whole character: "é" becomes "%C3%A9".
    const std::string text = kvtext::SanitizeUtf8(s);
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        // The marker test comes before the "+" test, so the seven marker bytes collapse into one
        // "+"; pos then skips the rest of the marker.
        if (c == '[' && text.compare(pos, kPlusMarker.size(), kPlusMarker) == 0) {
            out.push_back('+');
            pos += kPlusMarker.size() - 1;
        } else if (c == '+' || c == ' ' || IsUrlSafe(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            AppendHexByte(out, c);  // bytes above 127 are the character's UTF-8 form
        }
    }
    return out;
}

// Decodes "%XX" in either case, reads "%%" as "%", and keeps "+" as it is. The bytes are then made
// valid UTF-8 before markers turn back into "+". A "%" without two hex digits after it, such as a
// final "%4" or "%G1", throws with its position.
std::string kvUrlDecode(const std::string& s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t pos = 0; pos < s.size(); ++pos) {
        if (s[pos] != '%') {
            bytes.push_back(s[pos]);
        } else if (pos + 1 < s.size() && s[pos + 1] == '%') {
            bytes.push_back('%');
            ++pos;
        } else if (pos + 2 < s.size() && HexValue(s[pos + 1]) >= 0 && HexValue(s[pos + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(s[pos + 1]) * 16 + HexValue(s[pos + 2])));
            pos += 2;
        } else {
            throw std::invalid_argument("Malformed URL encoding at position " +
                                        std::to_string(pos));
        }
    }
    std::string text = kvtext::SanitizeUtf8(bytes);
    ReplacePlusMarkers(text);
    return text;
}

// Only the three exact upper-case groups decode; "%7b" or "%41" stay as written. A decoded group
// moves pos past all three of its characters.
std::string kvDecodeJsonChars(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size(); ++pos) {
        if (s[pos] == '%' && pos + 2 < s.size()) {
            const std::string_view group(s.data() + pos, 3);
            const char decoded = group == "%7B"   ? '{'
                                 : group == "%7D" ? '}'
                                 : group == "%22" ? '"'
                                                  : 0;
            if (decoded != 0) {
                out.push_back(decoded);
                pos += 2;
                continue;
            }
        }
        out.push_back(s[pos]);
    }
    return out;
}

// Backslashes and grave accents always get a backslash before them, and "$" gets one only when "{"
// follows: "a${b}`" becomes "a\${b}\`", while "$5" stays as it is.
std::string kvTemplateLiteralText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '\\' || c == '`' || (c == '$' && pos + 1 < s.size() && s[pos + 1] == '{'))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
