// JSON output: compact and indented text, string escaping, number forms.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "JsonContainer.h"
#include "JsonValue.h"

namespace kvjson {

namespace {

// Written once for each malformed UTF-8 stretch in a string.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What each byte needs in a JSON string: 0 nothing, 1 an escape, 2 a UTF-8 check.
constexpr std::array<uint8_t, 256> kByteClass = [] {
    // Class 0 bytes are copied in runs; 0x7F is class 0 and is written unescaped.
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 0x20; ++b)
        table[b] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    // Every byte from 0x80 up goes through Utf8SequenceAt, so that only whole well-formed
    // sequences are copied.
    for (int b = 0x80; b < 0x100; ++b)
        table[b] = 2;
    return table;
}();

// Length of the well-formed UTF-8 sequence at `pos`, or, as a negative number, the length of
// its malformed start (at least one byte), which becomes one U+FFFD.
ptrdiff_t Utf8SequenceAt(std::string_view s, size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms of ASCII. Like the continuation bytes 80 to BF and
    // the bytes F5 to FF, they fall to the -1 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF
    } else {
        return -1;
    }
    // Only the second byte gets the narrowed range; later bytes reset to 80 to BF. Example: E0 80
    // fails at k=1 with -1, so only E0 becomes U+FFFD and 80 is then replaced on its own. E2 82 at
    // the end of the text returns -2, giving one U+FFFD for both bytes.
    for (size_t k = 1; k < length; ++k) {
        if (pos + k >= s.size())
            return -static_cast<ptrdiff_t>(k);
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if (b < low || b > high)
            return -static_cast<ptrdiff_t>(k);
        low = 0x80;
        high = 0xBF;
    }
    return static_cast<ptrdiff_t>(length);
}

void AppendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        size_t run = pos;
        // Plain bytes are gathered into one run and appended at once.
        while (run < text.size() && kByteClass[static_cast<unsigned char>(text[run])] == 0)
            ++run;
        out.append(text, pos, run - pos);
        pos = run;
        if (pos == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[pos]);
        if (kByteClass[c] == 1) {
            AppendEscape(out, c);
            ++pos;
            continue;
        }
        const ptrdiff_t length = Utf8SequenceAt(text, pos);
        if (length > 0) {
            out.append(text, pos, static_cast<size_t>(length));
            pos += static_cast<size_t>(length);
        } else {
            out += kReplacement;
            // Skips exactly the malformed start, so the next byte is examined anew and may begin a
            // valid sequence.
            pos += static_cast<size_t>(-length);
        }
    }
    out += '"';
}

void AppendNumber(std::string& out, int64_t number) {
    // 24 bytes hold the longest int64, -9223372036854775808, which has 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

// The shortest text that reads back as the same double. Negative zero is written as 0, as
// browsers do, so that a document reads back as it was written.
void AppendNumber(std::string& out, double number) {
    // Also true for -0.0, which compares equal to 0. writeDouble passes only finite values.
    if (number == 0) {
        out += '0';
        return;
    }
    char buffer[32];
    // std::to_chars with no format gives the shortest form that reads back exactly, so 0.1 is
    // written as "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

// A fraction as text for people: at most 15 significant digits, so that the rounding of the
// binary form does not show (1366 * 1.1 gives 1502.6, not 1502.6000000000001); fixed notation
// unless the exponent is below -4 or above 14, then "E" notation without a plus sign.
void AppendFloatText(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += std::isnan(number) ? "NAN" : number < 0 ? "-INF" : "INF";
        return;
    }
    if (number == 0) {
        out += '0';
        return;
    }
    constexpr int kDigits = 15;
    char buffer[32];
    // Scientific notation with 14 decimals gives 15 significant digits, already rounded:
    // 1502.6000000000001 becomes 1.50260000000000e+03.
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, number,
                                    std::chars_format::scientific, kDigits - 1)
                          .ptr;
    // d.dddddddddddddde±x: the digits without the point, and the exponent.
    const char* e = std::find(static_cast<const char*>(buffer), end, 'e');
    std::string digits;
    // Skips the sign and the point; the sign is written from `number` below.
    for (const char* p = buffer; p != e; ++p) {
        if (*p >= '0' && *p <= '9')
            digits += *p;
    }
    // Trailing zeros are removed. The number is not zero, so its leading digit is not zero and
    // digits never empties. In the example this leaves 15026.
    digits.erase(digits.find_last_not_of('0') + 1);
    int exponent = 0;
    // std::from_chars reads a minus sign but not a plus, so a plus is stepped over; in the example
    // the exponent is 3.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    if (number < 0)
        out += '-';
    // Example: 1E20 has exponent 20 and 1E-5 has exponent -5. Both use E notation, with a point
    // only when more than one digit remains.
    if (exponent < -4 || exponent >= kDigits) {
        out += digits[0];
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        // Exponents -1 to -4: 0.001 has exponent -3, so two zeros follow "0." before the digits.
        out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
        // A whole number: 100 has the digits "1" and exponent 2, so two zeros follow.
        out.append(digits).append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        // The point falls after exponent+1 digits: 15026 with exponent 3 gives 1502.6.
        out.append(digits, 0, static_cast<size_t>(exponent) + 1)
            .append(".")
            .append(digits, static_cast<size_t>(exponent) + 1);
    }
}

class Writer {
public:
    Writer(std::string& out, bool indented) : FOut(out), FIndented(indented) {}

    // Recursion takes one call per nesting level; depth only drives the indentation.
    void write(const Value& v, size_t depth) {
        switch (v.kind()) {
            case Kind::Null:
                FOut += "null";
                break;
            case Kind::Bool:
                FOut += v.toBool() ? "true" : "false";
                break;
            case Kind::Int:
                AppendNumber(FOut, v.toInt());
                break;
            case Kind::Double:
                writeDouble(v.toDouble());
                break;
            case Kind::String:
                AppendQuoted(FOut, v.str());
                break;
            case Kind::Array:
                writeArray(v.items(), depth);
                break;
            case Kind::Object:
                writeObject(v.members(), depth);
                break;
        }
    }

private:
    void writeDouble(double d) {
        if (std::isfinite(d)) {
            AppendNumber(FOut, d);
        } else {
            FOut += "null";  // JSON has no form for infinities and NaN
        }
    }

    void writeArray(const std::vector<Value>& items, size_t depth) {
        FOut += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            // Each child goes on its own line one level deeper, with a comma before every child
            // after the first.
            separate(i, depth + 1);
            write(items[i], depth + 1);
        }
        // An empty array or object closes at once, giving [] or {}. Otherwise the bracket goes on
        // a new line at the parent's indentation.
        close(items.empty(), depth);
        FOut += ']';
    }

    void writeObject(const std::vector<Value::Member>& members, size_t depth) {
        FOut += '{';
        for (size_t i = 0; i < members.size(); ++i) {
            separate(i, depth + 1);
            AppendQuoted(FOut, members[i].first);
            FOut += FIndented ? ": " : ":";
            write(members[i].second, depth + 1);
        }
        close(members.empty(), depth);
        FOut += '}';
    }

    void separate(size_t index, size_t depth) {
        if (index > 0)
            FOut += ',';
        newLine(depth);
    }

    void close(bool empty, size_t depth) {
        if (!empty)
            newLine(depth);
    }

    void newLine(size_t depth) {
        // Compact output has no line breaks or indentation, so separate() and close() add only
        // commas there.
        if (!FIndented)
            return;
        FOut += '\n';
        FOut.append(2 * depth, ' ');
    }

    std::string& FOut;
    const bool FIndented;
};

std::string Write(const Value& v, bool indented) {
    std::string out;
    out.reserve(256);
    Writer(out, indented).write(v, 0);
    return out;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes may still make it grow.
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

std::string quoteForScript(std::string_view text) {
    std::string literal = quote(text);
    const auto replaceAll = [&literal](std::string_view from, std::string_view to) {
        // The search resumes after the inserted text, so a replacement is never searched again.
        for (size_t at = literal.find(from); at != std::string::npos;
             at = literal.find(from, at + to.size()))
            literal.replace(at, from.size(), to);
    };
    // This runs on the finished literal, so the inserted backslash is itself the JSON escape. A
    // backslash that was already in the text was doubled by quote(), so it stays a literal
    // backslash.
    replaceAll("<", "\\u003C");
    // The escaped full stop no longer completes "this.", so the page's rewrite does not find it.
    replaceAll("this.", "this\\u002E");
    return literal;
}

std::string Value::dump() const {
    return Write(*this, false);
}

std::string Value::dumpIndented() const {
    return Write(*this, true);
}

std::string Value::toText() const {
    std::string out;
    switch (FKind) {
        case Kind::Null:
            throw JsonError("cannot convert null to text");
        case Kind::Bool:
            return FBool ? "true" : "false";
        case Kind::Int:
            AppendNumber(out, FInt);
            return out;
        case Kind::Double:
            // Unlike dump(), this cuts a fraction to 15 digits and writes a non-finite number as
            // NAN, INF or -INF instead of null.
            AppendFloatText(out, FDouble);
            return out;
        case Kind::String:
            return FString;
        case Kind::Array:
        case Kind::Object:
            return dump();
    }
    // Reached only by a Kind value outside the enumerators, and gives an empty text.
    return out;
}

}  // namespace kvjson
