// Escaping and URL coding shared by the page engine, request processing and the HTTP events.
// Hexadecimal digits written are upper case.
#pragma once

#include <string>
#include <string_view>

// The browser's escape() over UTF-16 code units: letters and digits stay, "%XX" below 256,
// "%uXXXX" above.
std::string kvEscape(const std::string& s);
// The length of kvEscape(text), found without making it.
size_t kvEscapedLength(std::string_view text);
// Writes kvEscape(text) at `at`, which has room for kvEscapedLength(text) bytes; returns the
// end of what it wrote. Reads the UTF-8 text as it is, without a UTF-16 copy.
char* kvWriteEscaped(char* at, std::string_view text);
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
