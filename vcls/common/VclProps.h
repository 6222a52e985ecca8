// Visible properties as the page holds them. Each property is one Vue data member
// (<full name>__<prop>) and one update statement; both come from the same list, so that the
// data a page starts with and the statements that update it always agree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VclLines.h"
#include "forms/KorvoControlLibrary.h"

namespace kvvcl {

// One property: the member's suffix (lef, cap, ...), a literal of the library's code, and its
// value as a JavaScript literal.
struct TProp {
    std::string_view Name;
    std::string Value;
};
using TProps = std::vector<TProp>;

// Literals. Texts are JSON strings that are also safe inside the page's script element (no
// "<") and under the page's textual "this." to "me." rewrite of its first answer.
std::string PxLiteral(int value);
std::string TextLiteral(std::string_view text);
std::string BoolLiteral(bool value);
std::string ColorLiteral(TColor color);  // "#RRGGBB", system colours resolved
std::string FontSizeLiteral(const TControl& c);

// A caption as the desktop shows it: "&" marks an accelerator and is dropped, "&&" is "&".
std::string DisplayCaption(std::string_view caption);
// The font the control shows: its own, or its parent's while ParentFont is set.
const TFont& EffectiveFont(const TControl& c);

// The props of a visible control, in this order: lef, top, wid, hei, then `content`
// (caption, text, check state), then vis, ena, col (`colorLiteral`), fsz.
TProps ControlProps(const TControl& c, TProps content, std::string colorLiteral);
TProps ControlProps(const TControl& c, TProps content);  // col from Color

// Vue data entries "<member>:<value>," and update statements "this.<member>=<value>;".
TLines DataLines(std::string_view fullName, const TProps& props);
TLines ActionLines(std::string_view fullName, const TProps& props);
// The answer ToJsonArray(ActionLines(fullName, props)) written straight into `answer`,
// replacing its text: every event asks every control of the page for it twice.
void WriteActionArray(std::string& answer, std::string_view fullName, const TProps& props);

}  // namespace kvvcl
