#include "DirectCalls.h"

#include <exception>
#include <utility>

#include "HttpEvents.h"
#include "engine/kvEscape.h"
#include "engine/kvLog.h"
#include "json/JsonValue.h"
#include "kvHttpConnection.h"
#include "requests/kvDirect.h"
#include "requests/kvPathRules.h"
#include "text/Utf.h"

namespace {

std::string LibraryOf(const TDirectCall& call) {
    return kvFindAppLibrary(call.Kind == TDirectKind::Wx ? kvChangeExt(call.Path, ".dll")
                                                         : call.Path);
}

// The answer of the ".dll" kind, and "no library" of both kinds.
void SendResp(TKVHttpConnection& client, THttpGetFlag& flags, const std::string& text) {
    const std::string body = kvUrlEncode(text);
    client.AnswerString(flags, "", "", "", body);
    if (kvDebugOn())
        AddMsg(" SendResp = " + kvUrlDecode(body));
}

void CallDll(TKVHttpConnection& client, THttpGetFlag& flags, const TDirectCall& call,
             const std::string& file, const std::string& body) {
    SendResp(client, flags, kvCallDirect(file, body));
    AddMsg(" DllPath = " + call.Path);
    AddMsg(" Params = " + client.FParams);
}

void CallWx(TKVHttpConnection& client, THttpGetFlag& flags, const TDirectCall& call,
            const std::string& file, const std::string& body) {
    if (kvLogOn())
        AddMsg(" wechat post data = " + body);
    kvjson::Value request = kvjson::Value::Object();
    request.add("path", client.FPath);
    request.add("params", client.FParams);
    request.add("data", kvEscape(body));
    const std::string answer = kvCallDirect(file, request.dump());
    client.AnswerStringEx(flags, "", "", "", answer, 65001);
    AddMsg(" wxPath = " + call.Path);
    AddMsg(" wxResp = " + answer);
}

void Call(TKVHttpConnection& client, THttpGetFlag& flags, const TDirectCall& call,
          const std::string& body) {
    const std::string file = LibraryOf(call);
    if (file.empty())
        SendResp(client, flags, "no library");
    else if (call.Kind == TDirectKind::Wx)
        CallWx(client, flags, call, file, body);
    else
        CallDll(client, flags, call, file, body);
}

// As at the head: a library that fails makes no answer of its own, and the request gets 404.
void AnswerFailedCall(TKVHttpConnection& client, const TDirectCall& call, const char* failure) {
    AddMsg(" -> Except when calling " + call.Path + ": " + failure);
    client.Answer404();
}

}  // namespace

void kvStartDirectCall(TKVHttpConnection& client, THttpGetFlag& flags, TDirectKind kind,
                       const std::string& path) {
    if (kind == TDirectKind::Wx)
        AddMsg(" wechat Application in main");
    TDirectCall call{kind, path};
    if (LibraryOf(call).empty()) {
        SendResp(client, flags, "no library");
    } else if (client.FRequestContentLength <= 0) {
        Call(client, flags, call, "");
    } else {
        // Remembered before the body is accepted, so that an accepted body always finds it.
        client.FDirectCall = std::move(call);
        kvAcceptPostBody(client, flags);
    }
}

void kvFinishDirectCall(TKVHttpConnection& client) {
    const TDirectCall call = std::exchange(client.FDirectCall, {});
    const std::string body = kvUtf8ToWide(kvtext::BytesToText(client.FPostedBody.Bytes()));
    THttpGetFlag flags = hgAcceptData;
    try {
        Call(client, flags, call, body);
    } catch (const std::exception& e) {
        AnswerFailedCall(client, call, e.what());
    } catch (...) {
        AnswerFailedCall(client, call, "unknown exception");
    }
}
