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

TEventMessage ParseEventMessage(std::string_view data) {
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
