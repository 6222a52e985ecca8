// Text placed inside HTML markup: element content and attribute values in double quotes.
#pragma once

#include <string>
#include <string_view>

// The text with "&", "<", ">" and '"' written as character references; other bytes
// (non-ASCII UTF-8 included) are kept as they are.
std::string TextToHtmlText(std::string_view text);
