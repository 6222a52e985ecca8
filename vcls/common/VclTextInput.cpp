/*
 * Builds the opening el-input tag for a text control, binding v-model to its <full name>__txt
 * member and posting that member's value as onchange. It also applies such a post to the control's
 * text.
 */
#include "VclTextInput.h"

#include "VclHtml.h"
#include "VclLibrary.h"
#include "VclNames.h"

namespace kvvcl {

std::string TextInputTag(const TComponent* c, std::string_view attributes) {
    const std::string n = FullName(c);
    const std::string text = Member(n, "txt");
    std::string tag = "<el-input ";
    tag += attributes;
    tag += " " + ShowAttr(n) + " " + DisabledAttr(n) + " v-model=\"" + text +
           "\" style=\"position:absolute\" " + BoxStyleAttr(n) + " " +
           HandlerAttr("@change", EventCall(c, "this." + text, "onchange")) + ">";
    return tag;
}

void ApplyTextChange(TControl& control, std::string& text, const TNotifyEvent& onChange,
                     const TEventMessage& message) {
    // When the control is unreachable, && keeps ApplyValue from running, so the text stays
    // unchanged.
    if (Reachable(control) && ApplyValue(text, message))
        Notify(onChange, &control);
}

}  // namespace kvvcl
