// The request target of a head (RFC 9112, section 3.2) as the path and query that the server
// works on.
#pragma once

#include <optional>
#include <string_view>

namespace kvhttp {

struct TRequestTarget {
    std::string_view Path;   // "/" first, or "*"; not decoded
    std::string_view Query;  // the text after the first "?"; not decoded
};

// The path and query of `target` in origin form ("/" first). An absolute-form "http://" or
// "https://" target (scheme in any letter case) gives its own path ("/" when it names none),
// and the asterisk form gives "*" when `asteriskAllowed` (OPTIONS). Nothing for any other form
// (a bare name, an authority, another scheme): such a target names no document and is refused.
std::optional<TRequestTarget> ParseRequestTarget(std::string_view target, bool asteriskAllowed);

}  // namespace kvhttp
