/*
 * Turns one request text into an answer. GetResponse moves to the program folder, clears the
 * answer and marks it as a page. ProcessRequestText then unescapes the text and checks, in order:
 * the restart path, a path that leaves the program folder, a file that may not be served, the bare
 * index case and the refresh path. Text that parses as JSON is then dispatched by its "m" kind.
 * Any other text is routed by extension to an app page, a direct-call library or the SEO page. A
 * branch that answers nothing leaves AResp empty, and any exception only gets logged.
 */
#include "kvProcessData.h"

#include "engine/kvEscape.h"
#include "engine/kvLog.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "json/JsonValue.h"
#include "kvDirect.h"
#include "kvHostHooks.h"
#include "kvLiveEvents.h"
#include "kvPageLoad.h"
#include "kvPathRules.h"
#include "kvRestart.h"
#include "system/Files.h"

namespace {

// Answer to "__restart"; the restart itself may already be queued to run after this answer goes
// out.
const std::string cRestartAnswer = "   ---   restarting   ---";
// Answer to any path containing "iblog_show"; the browser goes to "/" after one second.
const std::string cRefreshAnswer = R"(<meta http-equiv="refresh" content="1;url=/">)";
const std::string cReloadAnswer = R"(this.Label1__cap="Korvoreload";)";
const std::string cNoLibrary = "no library";

// Nothing is answered, so AResp stays as GetResponse cleared it.
void ProcessBeforeUnload(std::string& /*AResp*/) {
    AddMsg(" -> Enter onbeforeunload");  // the live page ends by expiry
}

void ProcessReload(std::string& AResp) {
    AddMsg(" -> Enter reload");
    AResp = cReloadAnswer;
}

// Kinds are compared case-sensitively; an "m" that is no text matches none.
void DispatchMessage(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp) {
    const kvjson::Value& kind = joMsg["m"];
    if (!kind.isString())
        return;
    // Any other kind falls through every branch and leaves AResp empty.
    const std::string& m = kind.str();
    if (m == "direct")
        ProcessDirect(joMsg, AResp);
    else if (m == "onbeforeunload")
        ProcessBeforeUnload(AResp);
    else if (m == "reload")
        ProcessReload(AResp);
    else if (m == "init")
        ProcessInit(AClient, joMsg, AResp);
    else if (m == "heart")
        ProcessHeart(joMsg, AResp);
    else if (m == "mounted")
        ProcessMounted(joMsg, AResp);
    else if (m == "event")
        ProcessEvent(joMsg, AResp);
    else if (m == "interaction")
        ProcessInteraction(joMsg, AResp);
    else if (m == "onmouseup")
        ProcessOnMouseUp(AClient, joMsg, AResp);
}

void ProcessJsonMessage(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp) {
    AddMsg(" -> is JSON");
    AddMsg(" -> Get Json");
    DispatchMessage(AClient, joMsg, AResp);
}

// A bare application name becomes its page when apps/<name>.dll exists.
void ProcessAppName(std::string& APath) {
    // Example: "shop" is looked up as "shop.dll". When it is found, the path becomes "shop.kv" and
    // ProcessPageTest renders it. Otherwise "shop" has no ".kv", so nothing is answered.
    if (!kvFindAppLibrary(APath + ".dll").empty()) {
        AddMsg("-> get app");
        APath += ".kv";
    } else {
        AddMsg("-> get app but not exists");
    }
}

void ProcessDllPath(THttpConnection& AClient, const std::string& APath, std::string& AResp) {
    // APath keeps its ".dll"; the library receives the connection's parameters as they are.
    const std::string library = kvFindAppLibrary(APath);
    if (library.empty()) {
        AResp = cNoLibrary;
        return;
    }
    AddMsg("-> get direct api dll");
    AResp = kvCallDirect(library, AClient.Params());
}

// The body is only logged; the library gets the query string.
void ProcessWxPath(THttpConnection& AClient, const std::string& APath, std::string& AResp) {
    // The lookup swaps the extension, so "pay.wx" is looked up as "pay.dll".
    const std::string library = kvFindAppLibrary(kvChangeExt(APath, ".dll"));
    if (library.empty()) {
        AResp = cNoLibrary;
        return;
    }
    AddMsg("-> get direct api dll,postdata = " + kvReceiveDirectBody(AClient));
    // The query string goes in wrapped as the JSON text {"data": ...}.
    kvjson::Value joData = kvjson::Value::Object();
    joData.add("data", AClient.Params());
    AResp = kvCallDirect(library, joData.dump());
}

void ProcessPageTest(THttpConnection& AClient, const std::string& APath, std::string& AResp) {
    // This is a substring test on the lower-cased path, so "A.KV" and "a.kv/b" both pass.
    if (kvLowerAscii(APath).find(".kv") != std::string::npos) {
        AddMsg(" -> Enter Create SEO HTML");
        ProcessSeoPage(AClient, APath, AResp);
    } else {
        AddMsg(" -> Exist without response");
    }
}

// APath is taken by value so that ProcessAppName can append ".kv" without touching the caller's
// string.
void ProcessPlainPath(THttpConnection& AClient, std::string APath, std::string& AResp) {
    const std::string ext = kvLowerAscii(kvExtractExt(APath));
    // The exact lower-case name is answered with nothing, because ProcessPageTest finds no ".kv"
    // in it.
    if (APath == "favicon.ico") {
        AddMsg(" -> get favicon.ico");
    } else if (ext.empty()) {
        ProcessAppName(APath);
    } else if (ext == ".dll") {
        ProcessDllPath(AClient, APath, AResp);
        return;
    } else if (ext == ".wx") {
        ProcessWxPath(AClient, APath, AResp);
        return;
    }
    ProcessPageTest(AClient, APath, AResp);
}

// The restart program ends this process as it starts: the answer goes out first.
void RestartAfterAnswer() {
    std::function<void()> restart = [] {
        kvsys::SetCurrentDir(gsMainDir);
        kvStartRestartProgram();
    };
    // Without a hook, the restart program starts at once, before "__restart" is answered.
    if (gfAfterAnswer)
        gfAfterAnswer(std::move(restart));
    else
        restart();
}

void ProcessRequestText(THttpConnection& AClient, const std::string& AText, std::string& AResp) {
    AddMsg(" -> Enter GetResponse Function");
    std::string path = kvUnescape(AText);
    if (path == "__restart") {
        RestartAfterAnswer();
        AResp = cRestartAnswer;
        AddMsg(" -> Exit with restart");
        return;
    }
    // Both the raw and the unescaped text are passed on; the answer stays empty.
    if (kvLeavesProgramFolder(AText, path)) {
        AddMsg(" -> Exit: the path leaves the program folder");
        return;
    }
    // The kind becomes NotServed and the answer is "404".
    if (kvCheckStaticPath(path)) {
        AClient.SetAnswerKind(TAnswerKind::NotServed);
        AResp = cNotServedAnswer;
        return;
    }
    // An empty path reaches default.kv only when the folder has no index.html; otherwise the empty
    // answer stands.
    if (path.empty() && kvFileExists(gsMainDir + "index.html"))
        return;
    // The escaping and concatenation are skipped entirely when logging is off.
    if (kvLogOn())
        AddMsg(" -> " + path + ", Params : " + kvEscape(AClient.Params()));
    // This runs before the remaining tests, so the iblog_show test, the JSON parse and the path
    // routing all see its result.
    kvShortenKeys(path);
    if (path.find("iblog_show") != std::string::npos) {
        AResp = cRefreshAnswer;
        return;
    }
    if (path.empty())
        path = "default.kv";
    // A text that reads as JSON is a message; it is read once, for the test and the handler.
    if (const std::optional<kvjson::Value> joMsg =
            kvjson::Value::parse(path, kvjson::Rule::Lenient))
        ProcessJsonMessage(AClient, *joMsg, AResp);
    else
        ProcessPlainPath(AClient, path, AResp);
}

}  // namespace

// Defined outside the unnamed namespace to match the header's extern declaration.
const std::string cNotServedAnswer = "404";

void GetResponse(THttpConnection& AClient, const std::string& AText, std::string& AResp) {
    // Asking where the process stands costs less than changing the folder, which looks its
    // path up again.
    if (!kvsys::IsCurrentDir(gsMainDir))
        kvsys::SetCurrentDir(gsMainDir);
    // Clearing first means every early return leaves an empty answer; the kind is reset so a
    // previous request's kind never carries over.
    AResp.clear();
    AClient.SetAnswerKind(TAnswerKind::Page);
    try {
        ProcessRequestText(AClient, AText, AResp);
    } catch (...) {
        AddMsg(" -> Except when kvProcessData");
    }
}
