// Byte-level text helpers of the HTTP layer: decoded URL and header bytes become UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "text/Ascii.h"

namespace kvhttp {

bool IsValidUtf8(std::string_view bytes);
// Each byte read as Latin-1 (ISO 8859-1), written as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);
// The bytes unchanged when they form valid UTF-8, else read as Latin-1.
std::string Utf8OrLatin1(std::string bytes);
// True when `a` and `b` are equal ignoring the case of ASCII letters.
using kvtext::EqualsIgnoringAsciiCase;
using kvtext::HexDigitValue;

}  // namespace kvhttp
