/*
 * Three request roads build load parameters for a new live page and hand them to kvLoadApp: a GET
 * page path (ProcessSeoPage), the "init" message (ProcessInit) and the rebuild of a page whose
 * form is gone (ProcessRecreate). Each takes the application name by dropping the last three
 * characters of a page name. Each then builds a JSON object starting with "m":"init". The init
 * road also decodes the form-encoded "params" and copies the browser's metrics as sent. The page
 * road answers the raw page text; the other two wrap it as {"m":kind,"o":page}.
 */
#include "kvPageLoad.h"

#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "kvLoadApp.h"
#include "kvPathRules.h"
#include "text/Utf.h"

using kvjson::Value;

namespace {

// Browser metrics copied as sent from the init message into the load parameters; "availwidth" and
// "availheight", which the property bag also records, are not among them.
const char* const cInitMessageMembers[] = {
    "screenwidth",  "screenheight", "innerwidth", "innerheight", "clientwidth",
    "clientheight", "orientation",  "bodywidth",  "bodyheight",  "devicepixelratio"};

// The platform's form decoding: "%" with two hexadecimal digits is that byte, "+" a blank,
// any other "%" stays; the bytes are read as UTF-8.
std::string kvFormUrlDecode(const std::string& text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two hexadecimal characters after it, and i + 2 < size makes sure text[i + 2]
        // exists; "%4" at the end or "%zz" stays as written. Example: "a%41+b" gives "aA b".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            // High digit times 16 plus low digit: "%C3" gives 12*16+3 = 195, a single byte;
            // multi-byte characters are only read as UTF-8 once the whole string is decoded.
            bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i] == '+' ? ' ' : text[i];
        }
    }
    return kvtext::SanitizeUtf8(bytes);
}

// The last path segment of a page address with its extension made ".kv": app, app.kv and
// app.kv?x=1 all give app.kv.
std::string kvPageNameOfUrl(std::string url) {
    // Only "/" ends a segment here; kvChangeExt then replaces whatever follows the last "."
    // (".kv?x=1", say) or appends ".kv".
    const size_t slash = url.rfind('/');
    if (slash != std::string::npos)
        url.erase(0, slash + 1);
    return kvChangeExt(url, ".kv");
}

// The page and recreate roads have no browser metrics: they carry the request's own query Params
// undecoded, with no ip, os or url.
Value kvPageRoadPara(THttpConnection& AClient, const std::string& name) {
    Value joPara = Value::Object();
    joPara.add("m", "init");
    joPara.add("params", AClient.Params());
    joPara.add("kvclass", name);
    joPara.add("shuntflag", giShuntFlag);
    return joPara;
}

// Values the load parameters copy "as sent" keep their JSON type; an absent one is null.
Value kvInitPara(THttpConnection& AClient, const Value& joMsg, const std::string& name) {
    Value joPara = Value::Object();
    joPara.add("m", "init");
    // Only this copy is decoded; kvStartSession separately unescapes the message's own "params"
    // for the property bag.
    joPara.add("params", kvFormUrlDecode(joMsg["params"].toText()));
    joPara.add("kvclass", name);
    joPara.add("ip", AClient.GetPeerAddr());
    joPara.add("os", joMsg["os"]);
    joPara.add("ua", joMsg["ua"]);
    joPara.add("url", joMsg["fullurl"]);
    for (const char* member : cInitMessageMembers)
        joPara.add(member, joMsg[member]);
    joPara.add("shuntflag", giShuntFlag);
    return joPara;
}

// The log lines bracket the library load, so a failure inside kvLoadApp shows which step it
// reached; exceptions pass through unchanged.
std::string kvLoadPage(const std::string& name, const Value& joPara, const TLoadRequest& request) {
    AddMsg(" -> Start Load Apps dll");
    std::string page = kvLoadApp(name, joPara, request);
    AddMsg("11 Before joPara.");
    return page;
}

Value kvAnswer(const char* kind, std::string page) {
    Value joAnswer = Value::Object();
    joAnswer.add("m", kind);
    joAnswer.add("o", std::move(page));
    return joAnswer;
}

}  // namespace

// Example: "é.kv" is five bytes; the three passes leave end at 4, then 3, then 2, so the result is
// "é", not a cut byte.
std::string kvAppNameFromUrl(const std::string& text) {
    // Characters, not bytes: step back over three UTF-8 lead bytes.
    size_t end = text.size();
    for (int dropped = 0; dropped < 3; ++dropped) {
        // Fewer than three characters left: the name is empty.
        if (end == 0)
            return {};
        do
            --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    }
    return text.substr(0, end);
}

// The page road passes an empty message object. Whatever kvLoadApp answers, the page or
// gsErrorHtml, becomes the response as is.
void ProcessSeoPage(THttpConnection& AClient, const std::string& APath, std::string& AResp) {
    const std::string name = kvAppNameFromUrl(APath);
    const Value joPara = kvPageRoadPara(AClient, name);
    const Value noMessage = Value::Object();
    AResp = kvLoadPage(name, joPara, {TLoadRoad::Page, AClient, noMessage});
    AddMsg("12 After SendResp.");
}

// The name comes from the message's "url", while its "fullurl" goes into the load parameters under
// "url".
void ProcessInit(THttpConnection& AClient, const Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter Init");
    const std::string name = kvAppNameFromUrl(joMsg["url"].toText());
    const Value joPara = kvInitPara(AClient, joMsg, name);
    const Value joAnswer =
        kvAnswer("html", kvLoadPage(name, joPara, {TLoadRoad::Init, AClient, joMsg}));
    AddMsg("12 Before SendResp.");
    AResp = joAnswer.dump();
    AddMsg("13 After SendResp.");
}

// The extension is forced to ".kv" before three characters are dropped, so any page extension
// yields the application name: "x/app.html" gives app.kv, then "app".
void ProcessRecreate(THttpConnection& AClient, const Value& joMsg, std::string& AResp) {
    const std::string pageName = kvPageNameOfUrl(joMsg["fullurl"].toText());
    AddMsg(" -> Enter Create SEO HTML");
    const std::string name = kvAppNameFromUrl(pageName);
    const Value joPara = kvPageRoadPara(AClient, name);
    AResp = kvAnswer("recreate", kvLoadPage(name, joPara, {TLoadRoad::Recreate, AClient, joMsg}))
                .dump();
    AddMsg("12 After SendResp.");
}
