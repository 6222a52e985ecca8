/*
 * Splits a multipart body into its parts. Decode takes the boundary from the Content-Type
 * parameters. DecodeParts then walks the body from one "\r\n--boundary" delimiter to the next.
 * Each part's head, bounded by cMaxPartHeadBytes, gives the part its name, file name and content
 * type, and the bytes up to the next delimiter become its data. Decoding stops at the closing "--"
 * delimiter or at the first error, and an error clears all parts. Part looks parts up by name, and
 * MultipartErrorText turns an error into a message.
 */
#include "http/MultipartDecoder.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "http/ByteText.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Only spaces and tabs count as blanks; line ends are left in place.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits "type; a=1; b="x;y"" at the semicolons outside quotes; calls `onParam(name, value)`
// for each parameter, the value unquoted ('\"' stands for a quote, other backslashes are kept
// because some browsers send Windows paths unescaped).
template <typename OnParam>
void ForEachParameter(std::string_view header, OnParam onParam) {
    // Everything before the first ';' (the type itself) is skipped. A piece with no '=' before the
    // next ';' is passed over without a call, so "a; flag; n=1" yields only ("n", "1").
    size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) {
            ++i;
        }
        const size_t eq = header.find_first_of("=;", i);
        if (eq == std::string_view::npos || header[eq] == ';') {
            i = eq;
            continue;
        }
        const std::string_view name = TrimBlanks(header.substr(i, eq - i));
        std::string value;
        size_t k = eq + 1;
        while (k < header.size() && (header[k] == ' ' || header[k] == '\t')) {
            ++k;
        }
        if (k < header.size() && header[k] == '"') {
            for (++k; k < header.size() && header[k] != '"'; ++k) {
                // Only a backslash before a quote is dropped: "C:\dir\"x" reads as C:\dir"x.
                if (header[k] == '\\' && k + 1 < header.size() && header[k + 1] == '"') {
                    ++k;
                }
                value += header[k];
            }
            // k rests on the closing quote or the end, so anything between it and the next ';' is
            // ignored.
            i = header.find(';', k);
        } else {
            i = header.find(';', k);
            // With no further ';', substr takes the rest of the header.
            value = TrimBlanks(header.substr(k, i == std::string_view::npos ? i : i - k));
        }
        onParam(name, value);
    }
}

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, 233 (0xE9) is below 0x800 and gives
// 0xC3 0xA9. The only caller passes checked code points up to 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Browsers write characters that the form's charset lacks as "&#NNN;" or "&#xHHH;".
std::string ResolveNumericReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Example: for "&#233;" at i, digits is i+2 and the ';' is found at i+5. 233 is parsed and
    // written as two UTF-8 bytes, and i jumps to the ';' so the loop's ++i passes over it.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "&#") {
            const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
            const size_t digits = i + (hex ? 3 : 2);
            // At most 8 digits: the ';' is looked for no further, so that a text of many "&#"
            // is read once rather than once for each of them.
            const size_t semi = text.substr(0, digits + 9).find(';', digits);
            uint32_t cp = 0;
            // semi > digits requires at least one digit. "&#;" and any invalid reference are
            // copied unchanged, starting with their '&', and scanning resumes at the next byte.
            if (semi != std::string_view::npos && semi > digits) {
                const auto [end, ec] =
                    std::from_chars(text.data() + digits, text.data() + semi, cp, hex ? 16 : 10);
                // from_chars must consume every byte up to the ';'. Zero, values past 0x10FFFF,
                // surrogates and numbers that overflow uint32_t (error code set) are refused.
                const bool valid = ec == std::errc() && end == text.data() + semi && cp > 0 &&
                                   cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
                if (valid) {
                    AppendUtf8(out, cp);
                    i = semi;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

std::string DecodeHeaderText(std::string value) {
    // References are resolved after the Utf8OrLatin1 step, so the bytes they produce are not fed
    // to it.
    return ResolveNumericReferences(kvhttp::Utf8OrLatin1(std::move(value)));
}

// The first boundary parameter wins, its name matched ignoring ASCII case. An empty result, from
// no such parameter or an empty value, makes Decode fail with NoBoundary.
std::string BoundaryOf(std::string_view contentType) {
    std::string boundary;
    ForEachParameter(contentType, [&](std::string_view name, const std::string& value) {
        if (boundary.empty() && kvhttp::EqualsIgnoringAsciiCase(name, "boundary")) {
            boundary = value;
        }
    });
    return boundary;
}

// The head arrives without the empty line that closed it. Lines without a colon are skipped, and a
// header or parameter that repeats overwrites the earlier value.
void ReadPartHead(std::string_view head, TMultipartPart& part) {
    while (!head.empty()) {
        const size_t end = head.find(kCrLf);
        const std::string_view line = head.substr(0, end);
        // The last line may lack its CRLF; then the whole rest is taken.
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = TrimBlanks(line.substr(0, colon));
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (kvhttp::EqualsIgnoringAsciiCase(name, "Content-Type")) {
            part.ContentType = value;
        } else if (kvhttp::EqualsIgnoringAsciiCase(name, "Content-Disposition")) {
            ForEachParameter(value, [&](std::string_view param, const std::string& text) {
                if (kvhttp::EqualsIgnoringAsciiCase(param, "name")) {
                    part.Name = DecodeHeaderText(text);
                } else if (kvhttp::EqualsIgnoringAsciiCase(param, "filename")) {
                    part.FileName = DecodeHeaderText(text);
                }
            });
        }
    }
}

// Position just after the next "\r\n--boundary" at or after `from` (the boundary never occurs
// inside a part); npos when none. `delimiterStart` gets the position of its "\r\n".
size_t FindDelimiter(std::string_view body, std::string_view delimiter, size_t from,
                     size_t& delimiterStart) {
    while (true) {
        const size_t at = body.find(kCrLf, from);
        if (at == std::string_view::npos) {
            return at;
        }
        // A CRLF not followed by the delimiter is part data, and the search goes on from the next
        // byte.
        if (body.substr(at + 2, delimiter.size()) == delimiter) {
            delimiterStart = at;
            return at + 2 + delimiter.size();
        }
        from = at + 1;
    }
}

// Finds the end of the part head that starts at `headStart`: `dataStart` gets the position
// just after the empty line that ends it. The search looks no further than the largest head.
TMultipartError FindDataStart(std::string_view body, size_t headStart, size_t& dataStart) {
    // A CRLF right after the delimiter line means the part has no header lines.
    if (body.substr(headStart, 2) == kCrLf) {
        dataStart = headStart + 2;
        return TMultipartError::None;
    }
    // The head's lines, their last line end included, and the empty line after them.
    const size_t window = TMultipartDecoder::cMaxPartHeadBytes + 2;
    const std::string_view head = body.substr(headStart, window);
    const size_t headEnd = head.find("\r\n\r\n");
    // If the body ends inside the window, the head is unterminated (BadPartHead); if the window is
    // full, the head is too large. With a limit N, a head whose lines take exactly N bytes has its
    // "\r\n\r\n" at N-2..N+1, just inside the N+2 window.
    if (headEnd == std::string_view::npos) {
        return head.size() < window ? TMultipartError::BadPartHead
                                    : TMultipartError::PartHeadTooLarge;
    }
    dataStart = headStart + headEnd + 4;
    return TMultipartError::None;
}

}  // namespace

TMultipartError TMultipartDecoder::Decode(std::string_view contentType, std::string_view body) {
    FParts.clear();
    const std::string boundary = BoundaryOf(contentType);
    if (boundary.empty()) {
        return TMultipartError::NoBoundary;
    }
    // The delimiter is the boundary after two dashes. DecodeParts looks for it after a CRLF,
    // except at the body's very start.
    const TMultipartError error = DecodeParts("--" + boundary, body);
    // Parts read before the error are dropped, so a caller never sees a partial list.
    if (error != TMultipartError::None) {
        FParts.clear();
    }
    return error;
}

TMultipartError TMultipartDecoder::DecodeParts(std::string_view delimiter, std::string_view body) {
    size_t pos = 0;
    size_t unused = 0;
    // A body may open directly with the delimiter; otherwise any preamble before the first
    // "\r\n--boundary" is skipped.
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        pos = FindDelimiter(body, delimiter, 0, unused);
        if (pos == std::string_view::npos) {
            return TMultipartError::NoFirstDelimiter;
        }
    }
    while (true) {
        // A delimiter followed by "--" is the closing one, and whatever follows it is ignored.
        if (body.substr(pos, 2) == "--") {
            return TMultipartError::None;
        }
        // Checked only when another part follows, so exactly cMaxParts parts with a closing
        // delimiter still decode.
        if (FParts.size() == cMaxParts) {
            return TMultipartError::TooManyParts;
        }
        // Blanks between a delimiter and its line end are allowed. A body that ends right after a
        // delimiter gets BadDelimiterLine.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) {
            ++pos;
        }
        if (body.substr(pos, 2) != kCrLf) {
            return TMultipartError::BadDelimiterLine;
        }
        pos += 2;
        size_t dataStart = 0;
        const TMultipartError headError = FindDataStart(body, pos, dataStart);
        if (headError != TMultipartError::None) {
            return headError;
        }
        TMultipartPart part;
        // dataStart - 2 leaves out the empty line's CRLF but keeps the last header line's.
        ReadPartHead(body.substr(pos, dataStart - 2 - pos), part);
        size_t dataEnd = 0;
        // dataEnd gets the start of the CRLF before the next delimiter, so that CRLF belongs to
        // the delimiter, not the data. For example, "--b\r\n\r\nhi\r\n--b--" gives one part:
        // dataStart is 7, dataEnd is 9, data "hi", and the "--" at 14 ends the body.
        pos = FindDelimiter(body, delimiter, dataStart, dataEnd);
        if (pos == std::string_view::npos) {
            return TMultipartError::NoClosingDelimiter;
        }
        part.Data = body.substr(dataStart, dataEnd - dataStart);
        FParts.push_back(std::move(part));
    }
}

// Names compare ignoring ASCII case; when parts share a name, the first in body order is returned.
const TMultipartPart* TMultipartDecoder::Part(std::string_view name) const {
    for (const TMultipartPart& part : FParts) {
        if (kvhttp::EqualsIgnoringAsciiCase(part.Name, name)) {
            return &part;
        }
    }
    return nullptr;
}

const char* MultipartErrorText(TMultipartError error) {
    switch (error) {
        case TMultipartError::None:
            return "No error";
        case TMultipartError::NoBoundary:
            return "The content type names no multipart boundary";
        case TMultipartError::NoFirstDelimiter:
            return "The body holds no multipart delimiter";
        case TMultipartError::BadDelimiterLine:
            return "A multipart delimiter is not followed by a line end";
        case TMultipartError::BadPartHead:
            return "A multipart part head does not end with an empty line";
        case TMultipartError::NoClosingDelimiter:
            return "The multipart body ends inside a part";
        // The static string is built on first use and lives to the program's end, so the returned
        // pointer stays valid.
        case TMultipartError::TooManyParts: {
            static const std::string text = "The multipart body holds more than " +
                                            std::to_string(TMultipartDecoder::cMaxParts) + " parts";
            return text.c_str();
        }
        case TMultipartError::PartHeadTooLarge: {
            static const std::string text = "A multipart part head is longer than " +
                                            std::to_string(TMultipartDecoder::cMaxPartHeadBytes) +
                                            " bytes";
            return text.c_str();
        }
    }
    // Reached for a value outside the enumerators handled above.
    return "Unknown multipart error";
}
