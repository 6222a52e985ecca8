/*
 * Turns a form from an application's kvLoad into a live page and renders it. kvStartSession writes
 * the load parameters, library handle and the road's keys into the form's property bag. It then
 * puts the form under the shared parent window, marks it live with ScreenSnap and passes on the
 * request cookies. Last, it shows the form and, on the init and recreate roads, calls OnMouseUp as
 * a resize hook with the browser metrics. kvRenderPage then turns the form into HTML and fills its
 * placeholders; in debug mode it also writes a copy to disk. The order counts: kvLoadApp's pending
 * page frees a failed form only while ScreenSnap is still unset.
 */
#include "kvPageStart.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "engine/kvEscape.h"
#include "engine/kvHelpers.h"
#include "engine/kvLog.h"
#include "engine/kvPage.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "kvHostHooks.h"
#include "kvSession.h"

using kvjson::Value;

namespace {

// Each metric is read with toText, so a message lacking one throws, and the keys written before it
// stay.
const char* const cInitMetrics[] = {
    "screenwidth", "screenheight", "innerwidth", "innerheight", "clientwidth", "clientheight",
    "availwidth",  "availheight",  "bodywidth",  "bodyheight",  "orientation", "devicepixelratio"};
// The recreate road rewrites just these five before the hook, and the hook reads them again from
// the message.
const char* const cRecreateMetrics[] = {"orientation", "screenwidth", "screenheight", "clientwidth",
                                        "clientheight"};

// A metric times the device pixel ratio, as text (at most 15 significant digits).
std::string kvScaledText(const Value& metric, const Value& ratio) {
    // Example: screenwidth 390 with devicepixelratio 3 gives 1170.
    return Value(metric.toDouble() * ratio.toDouble()).toText();
}

void kvSetInitKeys(TCustomForm* form, const Value& joPara, const Value& joMsg) {
    kvSetProp(form, "os", joPara["os"].toText());
    kvSetProp(form, "ip", joPara["ip"].toText());
    for (const char* metric : cInitMetrics)
        kvSetProp(form, metric, joMsg[metric].toText());
    // The message's own "params" is unescaped here, not the copy already decoded into joPara.
    kvSetProp(form, "params", kvUnescape(joMsg["params"].toText()));
    kvSetProp(form, "shuntflag", std::to_string(giShuntFlag));
    const Value& ratio = joMsg["devicepixelratio"];
    kvSetProp(form, "truewidth", kvScaledText(joMsg["screenwidth"], ratio));
    kvSetProp(form, "trueheight", kvScaledText(joMsg["screenheight"], ratio));
}

void kvSetRoadKeys(TCustomForm* form, const Value& joPara, const TLoadRequest& request) {
    if (request.Road == TLoadRoad::Init) {
        kvSetInitKeys(form, joPara, request.Message);
    } else {
        // On the page and recreate roads "params" holds the raw query Params, so this unescape is
        // their only decoding.
        kvSetProp(form, "params", kvUnescape(joPara["params"].toText()));
        kvSetProp(form, "shuntflag", std::to_string(giShuntFlag));
    }
    // Every road records "gethtmlheight", whichever branch ran.
    kvSetProp(form, "gethtmlheight", std::to_string(gpGetHtmlHeight));
}

// The page road's page reports its own size once mounted; the application's show handler
// must not leave it mounting afresh.
void kvShowForm(TCustomForm* form, TLoadRoad road) {
    if (road == TLoadRoad::Page) {
        const bool dockSite = form->DockSite;
        form->Show();
        form->DockSite = dockSite;
    } else {
        form->Show();
    }
}

void kvCallResizeHook(TCustomForm* form, const TLoadRequest& request) {
    // The page road has no message to read, and a form without OnMouseUp has no hook to call.
    if (request.Road == TLoadRoad::Page || !form->OnMouseUp)
        return;
    const Value& joMsg = request.Message;
    if (request.Road == TLoadRoad::Recreate)
        for (const char* metric : cRecreateMetrics)
            kvSetProp(form, metric, joMsg[metric].toText());
    // Only the recreate road allows a missing "os", taking 1; on the init road "os" must be
    // present.
    const bool defaultOs = request.Road == TLoadRoad::Recreate && !joMsg.has("os");
    const int os = defaultOs ? 1 : joMsg["os"].toInt32();
    // Orientation becomes the button and os the shift state; screen width and height go in as X
    // and Y.
    form->OnMouseUp(form, kvOrientationButton(joMsg["orientation"].toText()), kvOsToShift(os),
                    joMsg["screenwidth"].toInt32(), joMsg["screenheight"].toInt32());
}

// Lines as the page holds them: a break is CR, LF or CR LF, and a last break ends the last
// line rather than starting an empty one.
std::string kvWithCrLfLines(const std::string& text) {
    std::string out;
    // Room for the text plus about one added CR per 16 bytes.
    out.reserve(text.size() + text.size() / 16 + 2);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        // The last line has no break after it, yet it is still ended by CR LF.
        if (end == std::string::npos) {
            out.append(text, start, std::string::npos);
            out += "\r\n";
            break;
        }
        out.append(text, start, end - start);
        out += "\r\n";
        // CR directly followed by LF is one break, and any other CR or LF is one on its own.
        // Example: "a\r\nb\nc\r" gives "a\r\nb\r\nc\r\n"; empty text gives empty output.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

// Whole numbers as the run-time library reads them: blanks before, an optional sign, decimal
// digits to the end, within the 32-bit range.
bool kvParseInt32(const std::string& text, int& value) {
    // Only spaces are skipped in front; any trailing or other character fails the parse.
    size_t pos = text.find_first_not_of(' ');
    if (pos == std::string::npos)
        return false;
    const bool negative = text[pos] == '-';
    if (text[pos] == '-' || text[pos] == '+')
        ++pos;
    if (pos == text.size())
        return false;
    long long number = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9')
            return false;
        number = number * 10 + (text[pos] - '0');
        // Stopping just past INT_MAX+1 keeps the long long from overflowing; INT_MAX+1 itself is
        // allowed so that "-2147483648" parses.
        if (number > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    number = negative ? -number : number;
    // A positive 2147483648 fails here, once the sign has been applied.
    if (number > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

void kvStartSession(TCustomForm* form, kvsys::ModuleHandle library, const Value& joPara,
                    const TLoadRequest& request) {
    // The load parameters are merged into the JSON the form's Hint already holds.
    form->SetHintDirect(kvCombineJson(form->Hint(), joPara.dump()));
    form->AlphaBlend = false;
    AddMsg("1 kvCombineJson Success.");
    kvSetProp(form, "DllHandle", std::to_string(library));
    AddMsg("2 kvSetProp Success.");
    kvSetRoadKeys(form, joPara, request);
    AddMsg("3 kvSetProp Success.");
    form->ParentWindow = giFormsParentWindow;
    AddMsg("4 Hide Form Success.");
    // From here, a failure leaves the form to the expiry scan instead of TPendingPage freeing it.
    form->ScreenSnap = true;
    AddMsg("5 kvSetProp Success.");
    kvSetCookies(form, request.Client.RequestCookies());
    kvShowForm(form, request.Road);
    AddMsg("6 oForm.Showed .");
    // The hook runs after Show, against a form already displayed and marked live.
    kvCallResizeHook(form, request);
}

std::string kvRenderPage(TCustomForm* form) {
    AddMsg("7 Before kvFormToHtml.");
    std::string page;
    kvFormToHtml(form, page);
    AddMsg("8 After kvFormToHtml.");
    page = kvFillPlaceholders(form, std::move(page), giShuntFlag);
    AddMsg("9 After StringReplace.");
    kvDumpPage(page);
    return page;
}

void kvDumpPage(const std::string& page) {
    if (!kvDebugOn())
        return;
    const char* const fileName = "_kvtemp.html";
    // A relative name, so the file lands in the current folder, which kvMakeLivePage sets to
    // gsMainDir before loading.
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    file << "\xEF\xBB\xBF" << kvWithCrLfLines(page);
    file.close();
    // The check comes after close, so a failure while flushing on close is caught too.
    if (!file)
        throw std::runtime_error(std::string("cannot write ") + fileName + ": " +
                                 std::strerror(errno));
    AddMsg("10 After SaveToFile.");
}

TMouseButton kvOrientationButton(const std::string& orientation) {
    int angle = 0;
    // Examples: "abc" or "" give angle 0 and mbLeft, "180" gives mbLeft, "90" or "-90" give
    // mbRight.
    if (!kvParseInt32(orientation, angle))
        angle = 0;
    return angle == 0 || angle == 180 ? mbLeft : mbRight;
}
