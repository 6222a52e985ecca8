/*
 * Runs the direct calls of a POST whose path ends in ".dll" or ".wx". kvStartDirectCall first
 * checks that the library exists. On an empty body it calls at once; otherwise it stores the call
 * in the connection's FDirectCall and accepts the body. Once the body has arrived,
 * kvFinishDirectCall takes the stored call out, wraps the received body as blocks read on demand
 * and runs Call, which finds the library again and picks the ".dll" or ".wx" path. An exception
 * during that call is logged and answered 404.
 */
#include "DirectCalls.h"

#include <exception>
#include <utility>

#include "HttpEvents.h"
#include "engine/kvEscape.h"
#include "engine/kvLog.h"
#include "kvHttpConnection.h"
#include "requests/kvDirect.h"
#include "requests/kvDirectText.h"
#include "requests/kvPathRules.h"
#include "text/TextBlocks.h"
#include "text/Utf.h"

namespace {

// A ".wx" path finds its library under the same name with the extension ".dll", and a ".dll" path
// finds it directly; an empty result is treated as "no library".
std::string LibraryOf(const TDirectCall& call) {
    return kvFindAppLibrary(call.Kind == TDirectKind::Wx ? kvChangeExt(call.Path, ".dll")
                                                         : call.Path);
}

// The answer of the ".dll" kind, and "no library" of both kinds.
void SendResp(TKVHttpConnection& client, THttpGetFlag& flags, const std::string& text) {
    client.AnswerString(flags, "", "", "", kvUrlEncode(text));
    // The log line is built only while debug output is on: the head of the text, plus a note of
    // the full size when the head was cut.
    if (kvDebugOn()) {
        const std::string_view head = kvLogHead(text);
        AddMsg(" SendResp = " + kvUrlDecode(kvUrlEncode(std::string(head))) +
               (head.size() < text.size() ? kvLogOmission(text.size()) : ""));
    }
}

// The beginning of the body's text, for the log.
std::string LoggedBodyText(TKVHttpConnection& client, kvtext::TextBlocks& body) {
    body.Rewind();
    const std::string_view first = body.Next();
    const std::string_view head = kvLogHead(first);
    // More follows when the first block was cut for the log or a second block is not empty; the
    // note then gives the size of the whole body.
    const bool more = head.size() < first.size() || !body.Next().empty();
    return kvtext::SanitizeUtf8(head) + (more ? kvLogOmission(client.FPostedBody.Size()) : "");
}

void CallDll(TKVHttpConnection& client, THttpGetFlag& flags, const TDirectCall& call,
             const std::string& file, kvtext::TextBlocks& body) {
    const std::string answer = kvCallDirect(file, kvDllCallText(body));
    SendResp(client, flags, answer);
    AddMsg(" DllPath = " + call.Path);
    AddMsg(" Params = " + client.FParams);
}

void CallWx(TKVHttpConnection& client, THttpGetFlag& flags, const TDirectCall& call,
            const std::string& file, kvtext::TextBlocks& body) {
    if (kvLogOn())
        AddMsg(" wechat post data = " + LoggedBodyText(client, body));
    std::string answer = kvCallDirect(file, kvWxCallText(client.FPath, client.FParams, body));
    // The log copy is taken before the answer is moved into the connection, because the move
    // leaves `answer` unusable for logging.
    const std::string loggedAnswer = kvLogText(answer);
    client.AnswerStringEx(flags, "", "", "", std::move(answer), 65001);
    AddMsg(" wxPath = " + call.Path);
    AddMsg(" wxResp = " + loggedAnswer);
}

void Call(TKVHttpConnection& client, THttpGetFlag& flags, const TDirectCall& call,
          kvtext::TextBlocks& body) {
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
        // An empty reader stands in for the absent body, so the library is called now with no body
        // text.
        kvtext::TextBlocks noBody(kvtext::ViewReader({}));
        Call(client, flags, call, noBody);
    } else {
        // Remembered before the body is accepted, so that an accepted body always finds it.
        client.FDirectCall = std::move(call);
        kvAcceptPostBody(client, flags);
    }
}

void kvFinishDirectCall(TKVHttpConnection& client) {
    // std::exchange also resets the stored call, so a later request on the same connection starts
    // without it.
    const TDirectCall call = std::exchange(client.FDirectCall, {});
    std::string block;  // a body in a file is read into it, a block at a time
    // Each block is read from the stored body at the offset asked for, into the shared buffer
    // `block`, which lives as long as `body`.
    kvtext::TextBlocks body([&client, &block](uint64_t offset, size_t size) {
        return client.FPostedBody.Read(static_cast<int64_t>(offset), size, block);
    });
    THttpGetFlag flags = hgAcceptData;
    try {
        Call(client, flags, call, body);
    } catch (const std::exception& e) {
        AnswerFailedCall(client, call, e.what());
    } catch (...) {
        AnswerFailedCall(client, call, "unknown exception");
    }
}
