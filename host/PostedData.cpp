// Body reception: message posts to the dispatcher, the form handler and uploads.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "HttpEvents.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "http/HttpAnswerHead.h"
#include "http/HttpServer.h"
#include "kvHttpConnection.h"
#include "requests/kvProcessData.h"
#include "text/Utf.h"

namespace {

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

std::string BodyText(const TKVHttpConnection& client) {
    return kvtext::BytesToText(
        std::string_view(client.FPostedRawData.data(), static_cast<size_t>(client.FDataLen)));
}

void ProcessCompleteBody(TKVHttpConnection& client) {
    client.PostedDataReceived();
    if (client.FRequestMethod != "POST")
        return;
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

// Appends the body bytes that have arrived, a block at a time: the buffer grows with what the
// client really sent, never with what it announced. A zero stays after the received bytes.
// Returns the count received.
int64_t ReceiveArrived(TKVHttpConnection& client, int64_t remaining) {
    constexpr int64_t cBlock = 16 * 1024;
    std::string& buffer = client.FPostedRawData;
    int64_t total = 0;
    while (remaining > 0) {
        const auto at = static_cast<size_t>(client.FDataLen);
        const auto block = static_cast<size_t>(std::min(remaining, cBlock));
        if (at + block + 1 > buffer.capacity()) {
            // Doubling, but never past the announced length: a complete body costs what it did.
            const auto whole = static_cast<size_t>(client.FRequestContentLength) + 1;
            buffer.reserve(std::min(whole, std::max(at + block + 1, 2 * buffer.capacity())));
        }
        buffer.resize(at + block + 1);
        const int got = std::max(client.Receive(buffer.data() + at, block), 0);
        buffer.resize(at + static_cast<size_t>(got) + 1);
        buffer.back() = '\0';
        client.FDataLen += got;
        remaining -= got;
        total += got;
        if (static_cast<size_t>(got) < block)
            break;  // nothing more has arrived
    }
    return total;
}

}  // namespace

void kvAnswerWriteFailure(TKVHttpConnection& client, const std::string& what, int error) {
    kvReportFailure(what + ": " + std::strerror(error));
    const char* const status = error == ENOSPC || error == EDQUOT ? "507 Insufficient Storage"
                                                                  : "500 Internal Server Error";
    THttpGetFlag flags = hgAcceptData;
    client.AnswerString(flags, status, "", "", kvhttp::StatusPage(status));
}

void HttpServerPostedData(THttpServer&, THttpServerConnection& connection, int) {
    auto& client = static_cast<TKVHttpConnection&>(connection);
    AddMsg(" -");
    AddMsg(" -> HttpServerPostedData");
    const int64_t remaining = client.FRequestContentLength - client.FDataLen;
    if (remaining <= 0 || client.FPostedRawData.empty()) {
        char scratch[255];
        client.Receive(scratch, sizeof scratch);
        return;
    }
    if (ReceiveArrived(client, remaining) == 0)
        return;
    if (kvDebugOn())
        AddMsg(" -> PostedRawData : " + BodyText(client));
    if (client.FDataLen > (static_cast<int64_t>(giMaxUploadSize) << 20)) {
        client.CloseDelayed();
        return;
    }
    if (client.FDataLen == client.FRequestContentLength) {
        ProcessCompleteBody(client);
        // A large body's memory goes back at once rather than staying with a kept-alive connection.
        std::string().swap(client.FPostedRawData);
        client.FDataLen = 0;
    }
}
