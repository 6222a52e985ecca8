// Answers of a connection: the head and body written in request order, files streamed in
// pieces, and the output that waits for the socket (which bounds pipelining).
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

constexpr int64_t kWholeFileBytes = 256 * 1024;  // larger files are sent in pieces
constexpr int64_t kFileChunkBytes = 64 * 1024;
constexpr size_t kKeptOutputCapacity = 256 * 1024;  // a larger drained output buffer is freed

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
                                         const std::string& body) {
    flags = hgWillSendMySelf;
    if (!FRequestOpen || FClosed || FClosing) {
        return;
    }
    WriteAnswer(status.empty() ? "200 OK" : status, contentType.empty() ? "text/html" : contentType,
                header, body);
}

void THttpServerConnection::AnswerStringEx(THttpGetFlag& flags, const std::string& status,
                                           const std::string& contentType,
                                           const std::string& header, const std::string& body,
                                           int /*codePage*/) {
    AnswerString(flags, status, contentType, header, body);
}

void THttpServerConnection::Answer403() {
    if (FRequestOpen && !FClosed && !FClosing) {
        AnswerStatus("403 Forbidden");
    }
}

void THttpServerConnection::Answer404() {
    if (FRequestOpen && !FClosed && !FClosing) {
        AnswerStatus("404 Not Found");
    }
}

void THttpServerConnection::WriteAnswer(std::string_view status, std::string_view contentType,
                                        std::string_view header, std::string_view body) {
    const bool keepAlive = KeepAliveAfterAnswer();
    FOut.clear();
    kvhttp::AppendAnswerHead(FOut, status, contentType, body.size(), ConnectionHeader(keepAlive),
                             header, FServer->DateText());
    // A large body goes to the socket on its own, so that FOut (kept for the connection's
    // life) never grows to the largest answer ever sent.
    const bool withBody = FMethod != TMethod::Head;
    const bool bodyApart = static_cast<int64_t>(body.size()) > kWholeFileBytes;
    if (withBody && !bodyApart) {
        FOut += body;
    }
    Send(FOut);
    if (withBody && bodyApart) {
        Send(body);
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
        AnswerStatus("404 Not Found");
        return;
    }
    const bool keepAlive = KeepAliveAfterAnswer();
    const std::string_view extraHeader =
        FServer->DocumentHeader ? FServer->DocumentHeader(document.File) : std::string_view();
    FOut.clear();
    kvhttp::AppendAnswerHead(FOut, "200 OK", document.ContentType, document.Size,
                             ConnectionHeader(keepAlive), extraHeader, FServer->DateText());
    if (document.Content) {
        if (FMethod != TMethod::Head) {
            FOut += *document.Content;
        }
        Send(FOut);
        FinishAnswer(keepAlive);
        return;
    }
    Send(FOut);
    FFileFd = document.Fd;
    FFileLeft = FMethod == TMethod::Head ? 0 : static_cast<int64_t>(document.Size);
    FFileKeepAlive = keepAlive;
    PumpFile();
}

// Writes the file being sent while the socket's output stays short; the answer is complete
// with its last byte.
void THttpServerConnection::PumpFile() {
    while (FFileFd >= 0 && FFileLeft > 0 && !FBroken &&
           PendingBytes() < static_cast<size_t>(2 * kFileChunkBytes)) {
        const auto want = static_cast<size_t>(
            std::min(FFileLeft, FFileLeft <= kWholeFileBytes ? kWholeFileBytes : kFileChunkBytes));
        FOut.resize(want);
        const ssize_t got = ::read(FFileFd, FOut.data(), want);
        if (got <= 0) {
            Abort();  // the file shrank: the announced length cannot be kept
            return;
        }
        Send(std::string_view(FOut.data(), static_cast<size_t>(got)));
        FFileLeft -= got;
    }
    if (FFileFd >= 0 && FFileLeft == 0) {
        CloseFile();
        FinishAnswer(FFileKeepAlive);
    }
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

// Writes straight to the socket while nothing waits unsent; what the socket does not take
// waits in FPending for the write notifier. A failed write drops all output: the connection
// is aborted at the next turn (never inside the code that answers).
void THttpServerConnection::Send(std::string_view data) {
    if (FFd < 0 || FBroken || data.empty()) {
        return;
    }
    if (PendingBytes() == 0) {
        FPending.clear();
        FPendingPos = 0;
        while (!data.empty()) {
            const ssize_t n = ::send(FFd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (!kvhttp::WouldBlock()) {
                    FBroken = true;
                    return;
                }
                break;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        if (data.empty()) {
            return;
        }
    } else if (FPendingPos >= FPending.size() / 2) {
        FPending.erase(0, FPendingPos);
        FPendingPos = 0;
    }
    FPending.append(data);
    FWriteNotifier->setEnabled(true);
}

// Sends what waits, as far as the socket takes it.
void THttpServerConnection::Flush() {
    while (FFd >= 0 && !FBroken && PendingBytes() > 0) {
        const ssize_t n =
            ::send(FFd, FPending.data() + FPendingPos, PendingBytes(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!kvhttp::WouldBlock()) {
                FBroken = true;
            }
            break;
        }
        FPendingPos += static_cast<size_t>(n);
    }
    if (FFd >= 0 && (FBroken || PendingBytes() == 0)) {
        FWriteNotifier->setEnabled(false);
        FPendingPos = 0;
        if (FPending.capacity() > kKeptOutputCapacity) {
            std::string().swap(FPending);
        } else {
            FPending.clear();
        }
    }
}

// Pushes pending output to the socket and carries on a file or a close that waits for it.
void THttpServerConnection::AfterOutput() {
    while (!FClosed) {
        if (FFileFd >= 0) {
            PumpFile();
            if (FClosed) {
                return;
            }
        }
        Flush();
        if (FBroken) {
            Abort();
            return;
        }
        if (FFileFd < 0 || PendingBytes() > 0) {
            break;
        }
    }
    if (!FClosed && FClosing) {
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
