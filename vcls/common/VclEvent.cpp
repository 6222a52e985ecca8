#include "VclEvent.h"

#include <algorithm>
#include <stdexcept>

#include "json/JsonValue.h"
#include "text/Utf.h"
#include "text/Utf8Writer.h"

namespace kvvcl {

namespace {

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

char16_t ByteOf(char16_t high, char16_t low) {
    const int h = HexDigit(high), l = HexDigit(low);
    return (h < 0 || l < 0) ? u' ' : static_cast<char16_t>(h * 16 + l);
}

}  // namespace

std::string Unescape(std::string_view text) {
    const std::u16string in = kvtext::Utf8ToUtf16(text);
    std::string out;
    kvtext::Utf8Writer writer(out);
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const char16_t c = in[i++];
        if (c != u'%') {
            writer.AppendUnit(c);
            continue;
        }
        if (i == n)
            break;
        if (in[i] == u'u') {
            if (n - i >= 5) {
                writer.AppendUnit(static_cast<char16_t>(ByteOf(in[i + 1], in[i + 2]) << 8 |
                                                        ByteOf(in[i + 3], in[i + 4])));
                i += 5;
            }
            continue;  // a short group: the "u" stays as a plain character
        }
        if (n - i >= 2)
            writer.AppendUnit(ByteOf(in[i], in[i + 1]));
        i = std::min(i + 2, n);
    }
    writer.Finish();
    return out;
}

namespace {

// A reading of the message in the form the server writes it: one compact object whose names
// and texts are printable ASCII without escapes, and whose values are texts, whole numbers
// written as they read back, true, false or null. Anything else is left to the JSON reader.
class TCompactMessageReader {
public:
    explicit TCompactMessageReader(std::string_view data) : FData(data) {}

    std::optional<TEventMessage> Read() {
        if (!Take('{'))
            return std::nullopt;
        if (Take('}'))
            return std::move(FMessage);
        do {
            std::string_view name, value;
            bool text = false;
            if (!Text(name) || !Take(':') || !Value(value, text))
                return std::nullopt;
            Keep(name, value, text);
        } while (Take(','));
        if (!Take('}'))
            return std::nullopt;
        return std::move(FMessage);  // what follows the object is not read, as by the reader
    }

private:
    bool Take(char c) {
        if (FAt >= FData.size() || FData[FAt] != c)
            return false;
        ++FAt;
        return true;
    }

    bool Text(std::string_view& text) {
        if (!Take('"'))
            return false;
        const size_t start = FAt;
        while (FAt < FData.size() && FData[FAt] != '"') {
            const auto c = static_cast<unsigned char>(FData[FAt]);
            if (c < 0x20 || c > 0x7E || c == '\\')
                return false;
            ++FAt;
        }
        text = FData.substr(start, FAt - start);
        return Take('"');
    }

    bool Word(std::string_view word) {
        if (FData.substr(FAt, word.size()) != word)
            return false;
        FAt += word.size();
        return true;
    }

    // A whole number that reads back as the same text: no "-0", no leading zero, at most 18
    // digits, no fraction or exponent.
    bool Number() {
        const size_t start = FAt;
        Take('-');
        const size_t digits = FAt;
        while (FAt < FData.size() && FData[FAt] >= '0' && FData[FAt] <= '9')
            ++FAt;
        const size_t count = FAt - digits;
        if (count == 0 || count > 18 || (FData[digits] == '0' && (count > 1 || digits > start)))
            return false;
        return FAt == FData.size() || (FData[FAt] != '.' && FData[FAt] != 'e' && FData[FAt] != 'E');
    }

    // The value as its text; `text` false for null, which counts as absent.
    bool Value(std::string_view& value, bool& text) {
        const size_t start = FAt;
        text = true;
        if (FAt < FData.size() && FData[FAt] == '"')
            return Text(value);
        if (Word("true") || Word("false") || Number()) {
            value = FData.substr(start, FAt - start);
            return true;
        }
        text = false;
        return Word("null");
    }

    // The first member of a name counts, in any case.
    void Keep(std::string_view name, std::string_view value, bool text) {
        if (name.size() != 1)
            return;
        if (name[0] == 'e' || name[0] == 'E') {
            if (!FSeenEvent && text)
                FMessage.Event = value;
            FSeenEvent = true;
        } else if (name[0] == 'v' || name[0] == 'V') {
            if (!FSeenValue && text)
                FMessage.Value = Unescape(value);
            FSeenValue = true;
        }
    }

    std::string_view FData;
    size_t FAt = 0;
    TEventMessage FMessage;
    bool FSeenEvent = false;
    bool FSeenValue = false;
};

}  // namespace

TEventMessage ParseEventMessage(std::string_view data) {
    if (std::optional<TEventMessage> compact = TCompactMessageReader(data).Read())
        return std::move(*compact);
    const std::optional<kvjson::Value> message = kvjson::Value::parse(data);
    if (!message || !message->isObject())
        throw std::invalid_argument("event message is no JSON object");
    TEventMessage event;
    const kvjson::Value& e = (*message)["e"];
    if (!e.isNull())
        event.Event = e.toText();
    const kvjson::Value& v = (*message)["v"];
    if (!v.isNull())
        event.Value = Unescape(v.toText());
    return event;
}

}  // namespace kvvcl
