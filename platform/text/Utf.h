// UTF-8 / UTF-16 conversion. Text is UTF-8 std::string inside the server; routines that count
// characters as the browser does work on UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

namespace kvtext {

// Decodes UTF-8 into UTF-16 code units; malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Encodes UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// The text with every malformed UTF-8 sequence replaced by U+FFFD (valid text unchanged).
std::string SanitizeUtf8(std::string_view bytes);
// The length of SanitizeUtf8(bytes), found without making it.
size_t SanitizedUtf8Length(std::string_view bytes);
// Writes SanitizeUtf8(bytes) at `at`, which has room for SanitizedUtf8Length(bytes) bytes;
// returns the end of what it wrote.
char* WriteSanitizedUtf8(char* at, std::string_view bytes);
// The length of `bytes` without a sequence that starts well but is cut off by their end: text
// read in pieces cut there reads as the whole does.
size_t CompleteUtf8Length(std::string_view bytes);
// Bytes up to the first NUL byte, as UTF-8 text (the server's "ANSI" reading of a body).
std::string BytesToText(std::string_view bytes);
// Number of UTF-16 code units the UTF-8 text holds.
size_t Utf16Length(std::string_view utf8);

}  // namespace kvtext
