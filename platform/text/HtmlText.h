// Text placed inside HTML markup: element content and attribute values in quotes.
#pragma once

#include <string>
#include <string_view>

// The text with "&", "<", ">" and '"' written as character references; other bytes
// (non-ASCII UTF-8 included) are kept as they are.
std::string TextToHtmlText(std::string_view text);

// The same, and "'" written "&#39;": the text also stays one attribute value in single quotes.
// Only references that template compilers decode in attribute values as browsers do are used.
std::string TextToAttributeText(std::string_view text);
