// Escaping and URL coding shared by the page engine, request processing and the HTTP events.
// Hexadecimal digits written are upper case.
#pragma once

#include <string>
#include <string_view>

// The browser's escape() over UTF-16 code units: letters and digits stay, "%XX" below 256,
// "%uXXXX" above.
std::string kvEscape(const std::string& s);
// Reverses kvEscape and escape(); never fails (malformed groups decode by fixed rules).
std::string kvUnescape(const std::string& s);
// URL encoding that keeps "+" and blanks literal.
std::string kvUrlEncode(const std::string& s);
// URL decoding that keeps "+" literal; throws std::invalid_argument on a malformed "%".
std::string kvUrlDecode(const std::string& s);
// "%7B", "%7D" and "%22" back to "{", "}" and a double quote (case-sensitive).
std::string kvDecodeJsonChars(const std::string& s);
// The inside of a JavaScript template literal that evaluates to the text: backslashes, grave
// accents and "${" escaped.
std::string kvTemplateLiteralText(std::string_view s);
