// Body reception: message posts to the dispatcher, the form handler and uploads.
#include "HttpEvents.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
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
        THttpGetFlag flags = hgAcceptData;
        client.AnswerStringEx(flags, "", "", "", answer, 65001);
        if (kvDebugOn())
            AddMsg(" -> Resp = " + answer);
        AddMsg(" -");
    } else {
        ProcessPostedData_FileUpload(client);
    }
}

}  // namespace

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
    const int count = client.Receive(client.FPostedRawData.data() + client.FDataLen,
                                     static_cast<size_t>(remaining));
    if (count <= 0)
        return;
    client.FDataLen += count;
    if (kvDebugOn())
        AddMsg(" -> PostedRawData : " + BodyText(client));
    if (client.FDataLen > (static_cast<int64_t>(giMaxUploadSize) << 20)) {
        client.CloseDelayed();
        return;
    }
    client.FPostedRawData[static_cast<size_t>(client.FDataLen)] = '\0';
    if (client.FDataLen == client.FRequestContentLength)
        ProcessCompleteBody(client);
}
