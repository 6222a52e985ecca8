// Answers of a connection: the head and body written in request order, files sent straight
// from disk, and the output that waits for the socket (which bounds pipelining).
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>

#include "http/ByteText.h"
#include "http/DocumentStore.h"
#include "http/HttpAnswerHead.h"
#include "http/HttpServer.h"
#include "http/HttpServerConnection.h"
#include "http/SocketErrors.h"

namespace {

constexpr size_t kJoinedBodyBytes = 4 * 1024;  // a larger body goes out from where it lies

}  // namespace

// Whether the connection stays open after the current answer. The rest of an unread body is
// dropped only when it is small; a client that waits for "100 Continue" may never send it.
bool THttpServerConnection::KeepAliveAfterAnswer() const {
    if (!FKeepAlive || FClosing) {
        return false;
    }
    if (FBodyLeft == 0) {
        return true;
    }
    if (FExpectContinue && !FContinueSent) {
        return false;
    }
    return FBodyLeft <= FServer->SmallBodyBytes;
}

void THttpServerConnection::AnswerString(THttpGetFlag& flags, const std::string& status,
                                         const std::string& contentType, const std::string& header,
                                         std::string body) {
    flags = hgWillSendMySelf;
    if (!FRequestOpen || FClosed || FClosing) {
        return;
    }
    WriteAnswer(status.empty() ? "200 OK" : status, contentType.empty() ? "text/html" : contentType,
                header, std::move(body));
}

void THttpServerConnection::AnswerStringEx(THttpGetFlag& flags, const std::string& status,
                                           const std::string& contentType,
                                           const std::string& header, std::string body,
                                           int /*codePage*/) {
    AnswerString(flags, status, contentType, header, std::move(body));
}

void THttpServerConnection::Answer403() {
    if (FRequestOpen && !FClosed && !FClosing) {
        AnswerStatus("403 Forbidden");
    }
}

void THttpServerConnection::Answer404() {
    if (FRequestOpen && !FClosed && !FClosing) {
        AnswerNotFound();
    }
}

void THttpServerConnection::WriteAnswer(std::string_view status, std::string_view contentType,
                                        std::string_view header, std::string body) {
    const bool keepAlive = KeepAliveAfterAnswer();
    FOut.clear();
    kvhttp::AppendAnswerHead(FOut, status, contentType, body.size(), ConnectionHeader(keepAlive),
                             header, FServer->DateText());
    if (FMethod == TMethod::Head) {
        body.clear();
    }
    // A small body joins the head, so that one buffer goes to the socket in the plainest call.
    if (body.size() <= kJoinedBodyBytes) {
        FOut += body;
        Send(FOut);
    } else {
        Send(FOut, std::move(body));
    }
    FinishAnswer(keepAlive);
}

kvhttp::TConnectionHeader THttpServerConnection::ConnectionHeader(bool keepAlive) const {
    return !keepAlive ? kvhttp::TConnectionHeader::Close
           : FHttp10  ? kvhttp::TConnectionHeader::KeepAlive
                      : kvhttp::TConnectionHeader::None;
}

void THttpServerConnection::AnswerStatus(std::string_view status, std::string_view header) {
    WriteAnswer(status, "text/html", header, kvhttp::StatusPage(status));
}

// Every 404 of the server looks the same, whether a file is missing or was refused.
void THttpServerConnection::AnswerNotFound() {
    constexpr std::string_view status = "404 Not Found";
    const std::string& page = FServer->NotFoundPage;
    WriteAnswer(status, "text/html", {}, page.empty() ? kvhttp::StatusPage(status) : page);
}

// A request that cannot be read on: answered, then the connection closes.
void THttpServerConnection::RefuseRequest(std::string_view status) {
    FMethod = TMethod::Get;
    FRequestOpen = true;
    FClosing = true;
    AnswerStatus(status);
}

void THttpServerConnection::SendDocument() {
    const TDocumentStore::TDocument document = FServer->OpenDocument(FPath);
    if (document.Result == TDocumentLookup::Forbidden) {
        AnswerStatus("403 Forbidden");
        return;
    }
    if (document.Result == TDocumentLookup::Unavailable) {
        // Descriptors come back as connections end: the file may open in a few seconds.
        AnswerStatus("503 Service Unavailable", "Retry-After: 5\r\n");
        return;
    }
    if (document.Result != TDocumentLookup::Found) {
        AnswerNotFound();
        return;
    }
    if (FServer->MayServeDocument &&
        !FServer->MayServeDocument(document.Asked, document.Root(), document.Name())) {
        if (document.Fd >= 0) {
            ::close(document.Fd);
        }
        AnswerNotFound();
        return;
    }
    const bool keepAlive = KeepAliveAfterAnswer();
    const std::string_view extraHeader =
        FServer->DocumentHeader ? FServer->DocumentHeader(document.File) : std::string_view();
    FOut.clear();
    kvhttp::AppendAnswerHead(FOut, "200 OK", document.ContentType, document.Size,
                             ConnectionHeader(keepAlive), extraHeader, FServer->DateText());
    // A file held in memory is shared with every answer that sends it, never copied.
    if (document.Content) {
        Send(FOut, {}, FMethod == TMethod::Head ? nullptr : document.Content);
        FinishAnswer(keepAlive);
        return;
    }
    Send(FOut);
    FFileFd = document.Fd;
    FFileLeft = FMethod == TMethod::Head ? 0 : static_cast<int64_t>(document.Size);
    FFileKeepAlive = keepAlive;
    PumpFile();
}

// Sends the file being answered from disk to the socket once the bytes before it are out, as
// far as the socket takes it; the answer is complete with its last byte.
void THttpServerConnection::PumpFile() {
    while (FFileFd >= 0 && FFileLeft > 0 && !FBroken && PendingBytes() == 0) {
        // No flag keeps sendfile from raising SIGPIPE: the server ignores that signal (see
        // THttpServer), so a peer that has gone, even part way through the call, is EPIPE.
        const ssize_t sent = ::sendfile(FFd, FFileFd, nullptr, static_cast<size_t>(FFileLeft));
        if (sent < 0 && kvhttp::WouldBlock()) {
            break;
        }
        if (sent < 0) {
            FBroken = true;  // aborted at the next turn, as for any failed write
            return;
        }
        if (sent == 0) {
            Abort();  // the file shrank: the announced length cannot be kept
            return;
        }
        FFileLeft -= sent;
    }
    if (FFileFd >= 0 && FFileLeft == 0) {
        CloseFile();
        FinishAnswer(FFileKeepAlive);
    }
    WatchOutput();
}

void THttpServerConnection::CloseFile() {
    if (FFileFd >= 0) {
        ::close(FFileFd);
        FFileFd = -1;
    }
}

void THttpServerConnection::FinishAnswer(bool keepAlive) {
    if (FFileFd >= 0) {
        return;  // complete when the file is sent
    }
    FRequestOpen = false;
    if (FState != TState::Head && FState != TState::Drain) {
        FState = FBodyLeft > 0 ? TState::Drain : TState::Head;
    }
    if (!keepAlive) {
        FClosing = true;
    }
    if (!FProcessing) {
        AfterOutput();
        Resume();
    }
}

// Queues an answer's bytes behind those that wait; while nothing waited, they go to the socket
// at once. A failed write drops all output: the connection is aborted at the next turn (never
// inside the code that answers).
void THttpServerConnection::Send(std::string_view head, std::string&& body,
                                 TWaitingOutput::TShared sharedBody) {
    if (FFd < 0 || FBroken) {
        return;
    }
    if (FOutput.WriteOrKeep(FFd, head, std::move(body), std::move(sharedBody)) ==
        TWaitingOutput::TWrite::Failed) {
        FBroken = true;
    }
    WatchOutput();
}

// Sends what waits, as far as the socket takes it.
void THttpServerConnection::Flush() {
    if (FFd >= 0 && !FBroken && FOutput.WriteTo(FFd) == TWaitingOutput::TWrite::Failed) {
        FBroken = true;
    }
    WatchOutput();
}

// The socket is watched for room while output or a file waits for it.
void THttpServerConnection::WatchOutput() {
    if (FFd >= 0) {
        FWriteNotifier->setEnabled(!FBroken && (PendingBytes() > 0 || FFileFd >= 0));
    }
}

// Pushes pending output to the socket and carries on a file or a close that waits for it.
void THttpServerConnection::AfterOutput() {
    if (FClosed) {
        return;
    }
    if (PendingBytes() > 0) {
        Flush();
    }
    if (FFileFd >= 0) {
        PumpFile();
    }
    if (FClosed) {
        return;
    }
    if (FBroken) {
        Abort();
        return;
    }
    if (FClosing) {
        BeginClose();
    }
}

// Once everything is written, the sending side is shut and input is read and dropped until
// the peer closes (closing at once could reset the connection before the peer reads the
// answer, when it is still sending). A peer that has closed its side already is done with.
void THttpServerConnection::BeginClose() {
    if (FClosed || FFileFd >= 0 || PendingBytes() > 0) {
        return;
    }
    if (FInputEnded) {
        MarkClosed();
        return;
    }
    if (FLingering) {
        return;
    }
    FLingering = true;
    Touch();
    FIn.clear();
    FInPos = 0;
    ::shutdown(FFd, SHUT_WR);
    WatchInput();
}
