// Text placed inside a string literal of a page's script.
#pragma once

#include <string>
#include <string_view>

// The text with every character that could end or change a string literal written as a
// "\uXXXX" escape: quotes of all three kinds, "\", "$", control characters, U+2028 and U+2029,
// and "<", ">" and "&", so that nothing can end the script element around it, and "{" and "}",
// so that nothing can end a template's "{{ … }}" around it either. The "." of "this." is
// escaped too: a page turns "this." into "me." throughout its first answer.
// In "…", '…' and `…` literals alike it reads as the text itself and runs nothing.
std::string TextToScriptLiteralText(std::string_view text);
