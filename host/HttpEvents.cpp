// The document events: GET and the head of a POST, which starts a direct call into an
// application library or accepts a body.
#include "HttpEvents.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "DirectCalls.h"
#include "ServedFiles.h"
#include "UploadedFiles.h"
#include "engine/kvEscape.h"
#include "engine/kvLog.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "http/HttpServer.h"
#include "kvHttpConnection.h"
#include "requests/kvPathRules.h"
#include "requests/kvProcessData.h"
#include "system/Files.h"

void kvAcceptPostBody(TKVHttpConnection& client, THttpGetFlag& flags) {
    const int64_t limit = static_cast<int64_t>(giMaxUploadSize) << 20;
    const int64_t length = client.FRequestContentLength;
    if (length > limit) {
        flags = hg403;
    } else if (length > 0) {
        if (!client.FPostedBody.Start(length, kvDocumentFolder(client))) {
            const int error = errno;
            kvAnswerWriteFailure(client, "cannot store a body", error);
            return;
        }
        flags = hgAcceptData;
        client.SetLineMode(false);
    }
}

namespace {

// A line for the operator: the log, and the standard error of an unattended server.
void ReportToOperator(const std::string& logLine, const std::string& text) {
    AddMsg(logLine);
    std::fprintf(stderr, "korvo-server: %s\n", text.c_str());
}

}  // namespace

void kvReportFailure(const std::string& message) {
    ReportToOperator(" -> Exception: " + message, message);
}

void kvReportProblem(const std::string& text) {
    ReportToOperator(" -> " + text, text);
}

std::string kvDecodeRequestPath(const std::string& rawPath) {
    std::string path = kvUnescape(kvDecodeJsonChars(rawPath));
    if (!path.empty())
        path.erase(0, 1);
    return path;
}

int StartServer(int port) {
    // The close handler frees the server and empties goHttpServer; the next start makes anew.
    if (goHttpServer == nullptr) {
        auto* server = new THttpServer();
        goHttpServer = server;
        server->DocDir = gsMainDir;
        server->DefaultDoc = "index.html";
        server->OnGetDocument = HttpServerGetDocument;
        server->OnPostDocument = HttpServerPostDocument;
        server->OnPostedData = HttpServerPostedData;
        server->Addr = "0.0.0.0";
        server->KeepAliveTimeSec = 10;
        server->KeepAliveTimeXferSec = 300;
        server->ClientClass = [] { return std::make_unique<TKVHttpConnection>(); };
        server->DocumentHeader = kvServedFileHeader;
        // The rules judge the name asked for and the very file that is sent, where it really
        // is; a refused file and a missing one get the same answer, so that no answer tells
        // which exist.
        server->MayServeDocument = kvMayServeDocument;
        server->NotFoundPage = cNotServedAnswer;
        // A failure inside an event closes that connection without an answer; it is logged.
        server->OnEventException = [](THttpServer&, THttpServerConnection&, const std::string& m) {
            kvReportFailure(m);
        };
        server->OnWarning = [](THttpServer&, const std::string& m) { kvReportProblem(m); };
    }
    auto* httpServer = static_cast<THttpServer*>(goHttpServer);
    httpServer->Port = std::to_string(port);
    httpServer->TemplateDir = gsMainDir;
    kvLocateUploadFolder(httpServer->DocDir);
    try {
        httpServer->Start();
        return 0;
    } catch (const std::exception& e) {
        AddMsg(std::string(" -> Start failed: ") + e.what());
        return -1;
    }
}

namespace {

// True when the path went to GetResponse.
bool AnswerGet(THttpServerConnection& client, THttpGetFlag& flags) {
    try {
        AddMsg(" -");
        AddMsg(" -> Enter OnGetDocument");
        if (flags == hg401) {
            AddMsg(" -> Exit with hg401");
            return false;
        }
        AddMsg(" -> Get ClientCnx");
        const std::string path = kvDecodeRequestPath(client.FPath);
        if (kvIsJson(path))
            return false;
        if (kvLeavesProgramFolder(path)) {
            flags = hg403;
            return false;
        }
        std::string answer;
        GetResponse(client, path, answer);
        // The dispatcher's own judgement decides: judging the path again could meet another
        // file, and send the refusal's text as a page.
        if (client.AnswerKind() == TAnswerKind::NotServed) {
            flags = hg404;
        } else if (!answer.empty()) {
            // The error page of an application that exists but cannot be loaded now tells
            // monitors and caches so; a missing application stays a plain 404.
            const char* status =
                client.AnswerKind() == TAnswerKind::Unavailable ? "503 Service Unavailable" : "";
            client.AnswerStringEx(flags, status, "", "", std::move(answer), 65001);
            AddMsg(" Resp = HTML");
        }
        return true;
    } catch (...) {
        // The platform acts on the flag as it stands.
        return false;
    }
}

}  // namespace

void HttpServerGetDocument(THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
    // Every road makes the program folder the current folder; GetResponse does so as it starts.
    if (!AnswerGet(client, flags))
        kvsys::SetCurrentDir(gsMainDir);
}

void HttpServerPostDocument(THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
    AddMsg(" -");
    AddMsg(" -> HttpServerPostDocument ");
    if (flags == hg401)
        return;
    auto& kvClient = static_cast<TKVHttpConnection&>(client);
    kvClient.FPostedBody.Clear();
    kvClient.FDirectCall = {};
    try {
        const std::string path = kvDecodeRequestPath(client.FPath);
        if (kvDebugOn()) {
            AddMsg(" -> " + path);
            AddMsg(" -> Para = " + client.FParams);
        }
        if (kvIsJson(path)) {
            AddMsg(" -> Post Korvo Application ");
            std::string answer;
            GetResponse(client, path, answer);
            if (!answer.empty()) {
                client.AnswerStringEx(flags, "", "", "", answer, 65001);
                if (kvDebugOn())
                    AddMsg(" Resp2 = " + answer);
            }
            return;
        }
        if (kvLeavesProgramFolder(path)) {
            flags = hg403;
            return;
        }
        const std::string ext = kvLowerAscii(kvExtractExt(kvLowerAscii(path)));
        if (ext == ".dll") {
            kvStartDirectCall(kvClient, flags, TDirectKind::Dll, path);
        } else if (ext == ".wx") {
            kvStartDirectCall(kvClient, flags, TDirectKind::Wx, path);
        } else {
            kvAcceptPostBody(kvClient, flags);
        }
    } catch (...) {
        // No answer is made by the event; the platform acts on the flag as it stands.
    }
}
