// Where a position in a piece of JavaScript stands: inside a string literal or in code.
#pragma once

#include <string_view>

enum class TScriptPlace {
    // Inside a '…', "…" or `…` literal (not in a ${…} of a template literal).
    InString,
    // Where an expression or a token may stand.
    InCode,
    // In a comment or a regular expression, or after a "/" that may start either one or
    // divide: nothing written there can be judged.
    Unsure,
};

// The place at the end of `code`, which starts where an expression or a statement starts.
TScriptPlace ScriptPlaceAtEnd(std::string_view code);
