// URL-encoded text (paths, queries, form bodies) as the server's handlers read it.
#pragma once

#include <string>
#include <string_view>

// "%" with two hexadecimal digits becomes that byte and "+" a blank; a "%" without two digits
// stays as it is. The bytes are taken as UTF-8 when they form valid UTF-8, else as Latin-1.
std::string UrlDecode(std::string_view text);

// The decoded value of the first field named `name` (ASCII case ignored) of a form body whose
// fields are split at "&" and named before their first "="; empty when there is none.
std::string ExtractURLEncodedValue(std::string_view body, std::string_view name);

namespace kvhttp {

// Percent-decoding to raw bytes, "+" kept (a path's own character) unless `plusAsBlank`.
std::string PercentDecode(std::string_view text, bool plusAsBlank);

}  // namespace kvhttp
