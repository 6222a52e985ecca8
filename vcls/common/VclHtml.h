// Attribute pieces of a control's opening tag that bind it to its data members. HTML lines
// hold names and fixed texts only (never a caption or a text): texts reach the page as the
// escaped literals of data members and statements.
#pragma once

#include <string>
#include <string_view>

namespace kvvcl {

// v-show="<name>__vis"
std::string ShowAttr(std::string_view fullName);
// :disabled="!<name>__ena"
std::string DisabledAttr(std::string_view fullName);
// :style="{left:..,top:..,width:..,height:..,backgroundColor:..,fontSize:..[,more]}": the
// position, size, colour and font size of a control, from its members.
std::string BoxStyleAttr(std::string_view fullName, std::string_view more = {});
// <event>="<call>", e.g. @click="kvevent(...)".
std::string HandlerAttr(std::string_view event, std::string_view call);

}  // namespace kvvcl
