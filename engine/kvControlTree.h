// Rendering a form's controls through their control libraries into the page's lists.
#pragma once

#include <string>
#include <vector>

#include "forms/VCL.h"
#include "kvPageLists.h"

// Appends the control's lines and those of its descendants: head lines before the children's
// and tail lines after them in the body list; in the data, mounted and methods lists the
// children's lines come first. A control without a library adds nothing, children included.
// A failure among the children or an embedded form's menus and timers ends that walk and
// is swallowed; a failure of the control's own library calls propagates.
void kvControlToHtml(TControl* control, TKVPageLists& lists);
// Appends a non-visual component's (a main menu's) head, tail and data lines.
void kvComponentToHtml(TComponent* component, TKVPageLists& lists);
// Append every line to the list; the indent only shapes the list (eight and sixteen blanks).
void kvAddLines8(const std::vector<std::string>& lines, TKVTextList& list);
void kvAddLines16(const std::vector<std::string>& lines, TKVTextList& list);
