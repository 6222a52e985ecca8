/*
 * Turns line lists into JSON string arrays. Each line goes through AppendJsonText, which copies
 * the leading plain bytes, escapes ASCII straight into room sized beforehand, and hands text
 * beyond ASCII to kvjson::quote, so every escape matches the JSON writer.
 */
#include "VclLines.h"

#include <cstring>

#include "json/JsonValue.h"

namespace kvvcl {

char* detail::WriteEscape(char* out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '\\';
    switch (c) {
        case '"':
        case '\\':
            *out++ = static_cast<char>(c);
            return out;
        case '\n':
            *out++ = 'n';
            return out;
        case '\r':
            *out++ = 'r';
            return out;
        case '\t':
            *out++ = 't';
            return out;
        case '\b':
            *out++ = 'b';
            return out;
        case '\f':
            *out++ = 'f';
            return out;
        default: {
            const char unicode[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            std::memcpy(out, unicode, sizeof unicode);
            return out + sizeof unicode;
        }
    }
}

void AppendJsonText(std::string& out, std::string_view text) {
    // Most texts need no escape: those are copied as they are.
    size_t plain = 0;
    // The scan stops at the first escaped or non-ASCII byte; e.g. ab"c copies ab and leaves "c.
    while (plain < text.size() &&
           detail::kJsonBytes[static_cast<unsigned char>(text[plain])] == detail::kPlainByte)
        ++plain;
    out.append(text.data(), plain);
    text.remove_prefix(plain);
    if (text.empty())
        return;
    const size_t at = out.size();
    // Each remaining byte gets room for its longest escape, e.g. 18 characters for 3 bytes, so the
    // writer needs no bounds checks; the string is then cut to what was written.
    out.resize(at + kMaxEscapedSize * text.size());
    char* end = out.data() + at;
    if (WriteAsciiJsonText(end, text)) {
        out.resize(static_cast<size_t>(end - out.data()));
        return;
    }
    // The writer checks UTF-8 sequences and replaces broken ones; let it.
    out.resize(at);
    const std::string quoted = kvjson::quote(text);
    out.append(quoted, 1, quoted.size() - 2);
}

void WriteJsonArray(std::string& answer, const TLines& lines) {
    // Each line is counted with two quotes and a comma, which is exact for lines without escapes
    // apart from one spare comma.
    size_t size = 2;
    for (const std::string& line : lines)
        size += line.size() + 3;
    answer.clear();
    answer.reserve(size);
    answer += '[';
    for (const std::string& line : lines) {
        // Only the first line sees just the '[', since every line written adds at least its two
        // quotes.
        if (answer.size() > 1)
            answer += ',';
        answer += '"';
        AppendJsonText(answer, line);
        answer += '"';
    }
    answer += ']';
}

std::string ToJsonArray(const TLines& lines) {
    std::string answer;
    WriteJsonArray(answer, lines);
    return answer;
}

}  // namespace kvvcl
