// The text that a POST direct call hands kvDirectInteraction, made from the request's body. The
// body is read twice, a block at a time: once to measure the text, once to write it into memory
// reserved to the byte. The text is thus the one large copy that a call makes, however large
// the body: the format's own size and nothing more.
#pragma once

#include <string>

#include "text/TextBlocks.h"

// A ".dll" call: the body as text (UTF-8; malformed bytes are U+FFFD; it ends at a NUL byte).
std::string kvDllCallText(kvtext::TextBlocks& body);
// A ".wx" call: the compact JSON object {"path":…,"params":…,"data":…} of the request path as
// received, its query string and kvEscape of the body as text.
std::string kvWxCallText(const std::string& path, const std::string& params,
                         kvtext::TextBlocks& body);
