// The event message that kvGetEvent receives: the page's "event" post as compact JSON, whose
// "v" is still escaped once by the browser's escape().
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvvcl {

struct TEventMessage {
    std::string Event;                 // "e" ("onclick", "onchange", ...); empty when absent
    std::optional<std::string> Value;  // "v", unescaped; absent when the message has none
};

// Reads the message; throws std::invalid_argument when the text is no JSON object.
TEventMessage ParseEventMessage(std::string_view data);

// Undoes the browser's escape() once, as the server's own unescape does: "%XX" and "%uXXXX"
// groups over UTF-16 code units; a pair that is not hexadecimal reads as a blank, a short
// "%u" group keeps the "u", a "%" with fewer than two characters after it is dropped.
std::string Unescape(std::string_view text);

}  // namespace kvvcl
