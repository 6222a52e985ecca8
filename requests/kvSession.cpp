#include "kvSession.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/kvFillByPlace.h"
#include "engine/kvVars.h"
#include "system/DateTime.h"

void kvRenewSession(TCustomForm* form) {
    const long double seconds =
        static_cast<long double>(kvsys::Now() - gdStartTime) * 24.0L * 3600.0L;
    // Round half to even, as the expiry scan compares against the same count.
    const long long rounded = std::llrint(seconds);
    // A lifetime that runs past what the count holds lasts as long as the count does; it must
    // not wrap round into the past, which would free the page at once.
    form->SnapBuffer = static_cast<int>(std::min<long long>(rounded + giExpire, INT_MAX));
}

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (text.find(from) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + to.size() * 4);
    size_t start = 0, at;
    while ((at = text.find(from, start)) != std::string::npos) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

}  // namespace

std::string kvFillPlaceholders(TCustomForm* form, std::string page, int shuntFlag) {
    // The caption is what a visitor may have typed; the title, the lines of control libraries
    // and the data of the page's controls hold the placeholder in markup, in Vue's template
    // and in the script's literals. A re-mount cuts its template and its script from this
    // page, each already right.
    if (page.find("[!caption!]") != std::string::npos)
        page = kvFillByPlace(page, "[!caption!]", form->Caption);
    ReplaceAll(page, "[!classname!]", form->ClassName());
    ReplaceAll(page, "[!handle!]", std::to_string(static_cast<unsigned>(form->Handle())));
    ReplaceAll(page, "[!shuntflag!]", std::to_string(shuntFlag));
    ReplaceAll(page, "[!resource!]", gsResources[giResource]);
    return page;
}
