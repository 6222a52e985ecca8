// Text placed inside HTML markup: element content and attribute values in double quotes.
#pragma once

#include <string>
#include <string_view>

// The text with "&", "<", ">" and '"' written as character references; other bytes
// (non-ASCII UTF-8 included) are kept as they are.
std::string TextToHtmlText(std::string_view text);

// The same, and also every character that could end or change a script's string literal
// (single- or double-quoted, or a template literal) written as a character reference: "\",
// "'", "`", "$", CR, LF, U+2028 and U+2029. For text that stands in HTML and in script
// literals alike: it reads as itself in markup and stays plain text in a script.
std::string TextToInertHtmlText(std::string_view text);
