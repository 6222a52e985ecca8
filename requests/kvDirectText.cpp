#include "kvDirectText.h"

#include <algorithm>
#include <string_view>

#include "engine/kvEscape.h"
#include "json/JsonValue.h"
#include "text/Utf.h"

namespace {

char* WriteText(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

// `head`, the body's blocks as `write` writes them (`measure` says how long that is), `tail`.
// The body is complete before a call starts, so both passes read the same bytes.
template <class Measure, class Write>
std::string TextOfBody(kvtext::TextBlocks& body, std::string_view head, std::string_view tail,
                       Measure measure, Write write) {
    size_t length = head.size() + tail.size();
    body.Rewind();
    for (std::string_view block = body.Next(); !block.empty(); block = body.Next())
        length += measure(block);
    std::string text(length, '\0');
    char* at = WriteText(text.data(), head);
    body.Rewind();
    for (std::string_view block = body.Next(); !block.empty(); block = body.Next())
        at = write(at, block);
    WriteText(at, tail);
    return text;
}

}  // namespace

std::string kvDllCallText(kvtext::TextBlocks& body) {
    return TextOfBody(body, "", "", kvtext::SanitizedUtf8Length, kvtext::WriteSanitizedUtf8);
}

// The escaped body is letters, digits and "%": it stands in its JSON string as it is.
std::string kvWxCallText(const std::string& path, const std::string& params,
                         kvtext::TextBlocks& body) {
    const std::string head = "{\"path\":" + kvjson::quote(path) +
                             ",\"params\":" + kvjson::quote(params) + ",\"data\":\"";
    return TextOfBody(body, head, "\"}", kvEscapedLength, kvWriteEscaped);
}
