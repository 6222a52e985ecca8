// Body reception: direct calls, message posts to the dispatcher, the form handler and uploads.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "DirectCalls.h"
#include "HttpEvents.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "http/HttpAnswerHead.h"
#include "http/HttpServer.h"
#include "kvHttpConnection.h"
#include "requests/kvProcessData.h"
#include "text/Utf.h"

namespace {

// Folds only ASCII A to Z to lower case, so every other byte must match exactly; different lengths
// never match.
bool SamePath(const std::string& a, const char* b) {
    const std::string_view other(b);
    if (a.size() != other.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(other[i]))
            return false;
    }
    return true;
}

std::string BodyText(TKVHttpConnection& client) {
    return kvtext::BytesToText(client.FPostedBody.Bytes());
}

// A direct call is handled before the path is looked at, and only POST bodies are handled at all.
// The form handler reads the body as text from FPostedDataBuffer, which is emptied afterwards. A
// /korvo/post answer goes back under code page 65001.
void ProcessCompleteBody(TKVHttpConnection& client) {
    client.PostedDataReceived();
    if (client.FRequestMethod != "POST")
        return;
    if (client.FDirectCall.Kind != TDirectKind::None) {
        kvFinishDirectCall(client);
        return;
    }
    if (SamePath(client.FPath, "/cgi-bin/FormHandler")) {
        client.FPostedDataBuffer = BodyText(client);
        ProcessPostedData_FormHandler(client);
        client.FPostedDataBuffer.clear();
    } else if (SamePath(client.FPath, "/korvo/post")) {
        std::string answer;
        GetResponse(client, BodyText(client), answer);
        if (kvDebugOn())
            AddMsg(" -> Resp = " + answer);
        THttpGetFlag flags = hgAcceptData;
        client.AnswerStringEx(flags, "", "", "", std::move(answer), 65001);
        AddMsg(" -");
    } else {
        ProcessPostedData_FileUpload(client);
    }
}

// Takes the body bytes that have arrived, a block at a time. Returns the count received, or
// -1 when they could not be kept (errno says why).
int64_t ReceiveArrived(TKVHttpConnection& client, int64_t remaining) {
    constexpr int64_t cBlock = 16 * 1024;
    char block[cBlock];
    int64_t total = 0;
    while (remaining > 0) {
        const auto want = static_cast<size_t>(std::min(remaining, cBlock));
        // A negative Receive result counts as zero bytes, which also ends the loop below because
        // zero is less than what was wanted.
        const int got = std::max(client.Receive(block, want), 0);
        if (!client.FPostedBody.Append(std::string_view(block, static_cast<size_t>(got))))
            return -1;
        remaining -= got;
        total += got;
        // With 40000 bytes remaining and only 10000 arrived, the first block asks for 16384, gets
        // 10000 and stops, giving 10000.
        if (static_cast<size_t>(got) < want)
            break;  // nothing more has arrived
    }
    return total;
}

}  // namespace

void kvAnswerWriteFailure(TKVHttpConnection& client, const std::string& what, int error) {
    kvReportFailure(what + ": " + std::strerror(error));
    // A full disk or exhausted quota answers 507; any other error answers 500.
    const char* const status = error == ENOSPC || error == EDQUOT ? "507 Insufficient Storage"
                                                                  : "500 Internal Server Error";
    THttpGetFlag flags = hgAcceptData;
    client.AnswerString(flags, status, "", "", kvhttp::StatusPage(status));
}

void HttpServerPostedData(THttpServer&, THttpServerConnection& connection, int) {
    auto& client = static_cast<TKVHttpConnection&>(connection);
    TPostedBody& body = client.FPostedBody;
    AddMsg(" -");
    AddMsg(" -> HttpServerPostedData");
    const int64_t remaining = client.FRequestContentLength - body.Size();
    // Bytes beyond the announced length, or for a body never started, are read into scratch and
    // dropped so they do not stay pending.
    if (remaining <= 0 || !body.Started()) {
        char scratch[255];
        client.Receive(scratch, sizeof scratch);
        return;
    }
    const int64_t received = ReceiveArrived(client, remaining);
    if (received < 0) {
        // errno is saved first because Clear closes the file and may change it.
        const int error = errno;
        body.Clear();
        kvAnswerWriteFailure(client, "cannot store a body", error);
        return;
    }
    if (received == 0)
        return;
    if (kvDebugOn() && !body.InFile())
        AddMsg(" -> PostedRawData : " + BodyText(client));
    // giMaxUploadSize counts megabytes: 100 allows 104857600 bytes. A larger body closes the
    // connection without an answer.
    if (body.Size() > (static_cast<int64_t>(giMaxUploadSize) << 20)) {
        client.CloseDelayed();
        return;
    }
    // Clearing after processing lets a kept-alive connection start its next body empty and gives
    // back a large body's memory or file.
    if (body.Size() == client.FRequestContentLength) {
        ProcessCompleteBody(client);
        body.Clear();
    }
}
