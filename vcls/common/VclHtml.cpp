/*
 * Joins member names from Member(fullName, suffix) into Vue binding attributes for visibility,
 * enabled state, box style and an event handler. Nothing is escaped, so each input must be a name
 * or fixed text.
 */
#include "VclHtml.h"

#include "VclNames.h"

namespace kvvcl {

std::string ShowAttr(std::string_view fullName) {
    return "v-show=\"" + Member(fullName, "vis") + "\"";
}

std::string DisabledAttr(std::string_view fullName) {
    return ":disabled=\"!" + Member(fullName, "ena") + "\"";
}

std::string BoxStyleAttr(std::string_view fullName, std::string_view more) {
    std::string attr =
        ":style=\"{left:" + Member(fullName, "lef") + ",top:" + Member(fullName, "top") +
        ",width:" + Member(fullName, "wid") + ",height:" + Member(fullName, "hei") +
        ",backgroundColor:" + Member(fullName, "col") + ",fontSize:" + Member(fullName, "fsz");
    // A non-empty more follows fontSize after a comma, inside the same braces.
    if (!more.empty()) {
        attr += ",";
        attr += more;
    }
    return attr + "}\"";
}

std::string HandlerAttr(std::string_view event, std::string_view call) {
    std::string attr(event);
    attr += "=\"";
    attr += call;
    return attr + "\"";
}

}  // namespace kvvcl
