#include "http/HttpServerConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "http/ByteText.h"
#include "http/DocumentStore.h"
#include "http/HttpAnswerHead.h"
#include "http/HttpServer.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kAllowedMethods = "Allow: GET, HEAD, POST, OPTIONS\r\n";
constexpr size_t kInputSlack = 64 * 1024;
constexpr int64_t kWholeFileBytes = 256 * 1024;  // larger files are sent in pieces
constexpr int64_t kFileChunkBytes = 64 * 1024;
constexpr int64_t kLingerMs = 1000;  // how long a closing connection waits for the peer's close
// Unsent answer bytes above which no further pipelined request is taken: a client that sends
// requests without reading the answers holds no more than this (plus the kernel's buffers).
constexpr qint64 kOutputBound = 256 * 1024;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string DottedAddress(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (!isIPv4) {
        return address.toString().toStdString();
    }
    return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
           std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The origin form of an absolute-form target ("http://host/a?b" -> "/a?b").
std::string_view OriginForm(std::string_view target) {
    const size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || target.substr(0, 1) == "/") {
        return target;
    }
    const size_t path = target.find_first_of("/?", scheme + 3);
    return path == std::string_view::npos ? std::string_view("/") : target.substr(path);
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Beast's parser reads one request head at a time; a fresh one is made for every request.
struct THttpServerConnection::THeadParser {
    std::optional<bhttp::request_parser<bhttp::empty_body>> Parser;

    bhttp::request_parser<bhttp::empty_body>& Get(uint32_t headerLimit) {
        if (!Parser) {
            Parser.emplace();
            Parser->eager(false);
            Parser->header_limit(headerLimit);
            Parser->body_limit(boost::none);
        }
        return *Parser;
    }
    bool Started() const { return Parser && Parser->got_some(); }
};

THttpServerConnection::THttpServerConnection() : FHead(std::make_unique<THeadParser>()) {}

THttpServerConnection::~THttpServerConnection() {
    CloseFile();
    if (FSocket) {
        QObject::disconnect(FSocket, nullptr, this, nullptr);
        FSocket->abort();
        delete FSocket;
    }
}

// ---- socket and life cycle -------------------------------------------------------------

void THttpServerConnection::Attach(THttpServer& server, QTcpSocket* socket) {
    FServer = &server;
    FSocket = socket;
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(server.MaxHeaderBytes + server.SmallBodyBytes + kInputSlack);
    FPeerAddr = DottedAddress(socket->peerAddress());
    Touch();
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        Touch();
        ProcessInput();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        Touch();
        AfterOutput();
        ResumeWhenOutputDrained();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { MarkClosed(); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (FSocket->state() == QAbstractSocket::UnconnectedState) {
            MarkClosed();
        } else if (e != QAbstractSocket::RemoteHostClosedError) {
            Abort();
        }
    });
    ProcessInput();
}

void THttpServerConnection::Abort() {
    if (FClosed) {
        return;
    }
    MarkClosed();
    FSocket->abort();
}

// Frees the connection (later: it may be inside its own call chain); no event follows.
void THttpServerConnection::MarkClosed() {
    if (FClosed) {
        return;
    }
    FClosed = true;
    CloseFile();
    QObject::disconnect(FSocket, nullptr, this, nullptr);
    FServer->ClientClosed(*this);
}

void THttpServerConnection::Touch() {
    FLastActivityMs = NowMs();
}

bool THttpServerConnection::IdleExpired(int64_t nowMs) const {
    return nowMs - FLastActivityMs > IdleLimitMs() || HeadOverdue(nowMs);
}

// A head that trickles in, a line now and then, never lets the idle limit expire; it must
// arrive whole within its own limit from its first byte.
bool THttpServerConnection::HeadOverdue(int64_t nowMs) const {
    return FState == TState::Head && !FRequestOpen && !FClosing && FHead->Started() &&
           nowMs - FHeadStartMs > int64_t{FServer->RequestHeadTimeSec} * 1000;
}

int64_t THttpServerConnection::IdleLimitMs() const {
    const int64_t idle = int64_t{FServer->KeepAliveTimeSec} * 1000;
    const int64_t xfer = int64_t{FServer->KeepAliveTimeXferSec} * 1000;
    if (FLingering) {
        return std::min(kLingerMs, idle);
    }
    if (FFileFd >= 0 || FSocket->bytesToWrite() > 0) {
        return xfer;
    }
    if (FState == TState::Preload || FState == TState::Body || FState == TState::Drain) {
        return xfer;
    }
    return idle;
}

// ---- reading ---------------------------------------------------------------------------

void THttpServerConnection::ProcessInput() {
    if (FProcessing || FClosed) {
        return;
    }
    FProcessing = true;
    do {
        PullInput();
    } while (!FClosed && Step());
    FProcessing = false;
    if (!FClosed) {
        CompactInput();
        AfterOutput();
        ResumeWhenOutputDrained();
    }
}

// Takes the next pipelined request again once the client has read enough of the answers.
void THttpServerConnection::ResumeWhenOutputDrained() {
    if (FOutputFull && !FClosed && FSocket->bytesToWrite() <= kOutputBound) {
        FOutputFull = false;
        Resume();
    }
}

bool THttpServerConnection::OutputFull() {
    FOutputFull = FSocket->bytesToWrite() > kOutputBound;
    return FOutputFull;
}

// Continues reading after an answer that was made outside the server's own call chain. Queued,
// so that the next request's event never runs inside the code that answered.
void THttpServerConnection::Resume() {
    if (FProcessing || FResumeQueued || FClosed) {
        return;
    }
    FResumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FResumeQueued = false;
            ProcessInput();
        },
        Qt::QueuedConnection);
}

bool THttpServerConnection::Step() {
    if (FClosing) {
        FInPos = FIn.size();
        return false;
    }
    switch (FState) {
        case TState::Head:
            return !FRequestOpen && !OutputFull() && ReadHead();
        case TState::Preload:
            if (BufferedBody() < static_cast<size_t>(FBodyLeft)) {
                return false;
            }
            Dispatch();
            return true;
        case TState::Event:
            return false;
        case TState::Body:
            return DeliverBody();
        case TState::Drain:
            return DrainBody();
    }
    return false;
}

void THttpServerConnection::PullInput() {
    const qint64 available = FSocket->bytesAvailable();
    if (available <= 0) {
        return;
    }
    if (FClosing) {
        FSocket->skip(available);
        return;
    }
    CompactInput();
    const size_t limit = FServer->MaxHeaderBytes + FServer->SmallBodyBytes + kInputSlack;
    const size_t held = FIn.size() - FInPos;
    if (held >= limit) {
        return;  // the rest waits in the socket until the current request moves on
    }
    const size_t want = std::min(static_cast<size_t>(available), limit - held);
    const size_t old = FIn.size();
    FIn.resize(old + want);
    const qint64 got = FSocket->read(FIn.data() + old, static_cast<qint64>(want));
    FIn.resize(old + static_cast<size_t>(std::max<qint64>(got, 0)));
    if (got > 0) {
        FBodyEventPending = true;
    }
}

void THttpServerConnection::CompactInput() {
    if (FInPos == FIn.size()) {
        FIn.clear();
        FInPos = 0;
    } else if (FInPos >= kInputSlack || FInPos > FIn.size() / 2) {
        FIn.erase(0, FInPos);
        FInPos = 0;
    }
}

size_t THttpServerConnection::BufferedBody() const {
    return std::min(FIn.size() - FInPos, static_cast<size_t>(FBodyLeft));
}

bool THttpServerConnection::ReadHead() {
    if (!FHead->Started()) {
        // Blank lines before a request line are tolerated (some clients end a body with one).
        while (FInPos < FIn.size() && (FIn[FInPos] == '\r' || FIn[FInPos] == '\n')) {
            ++FInPos;
        }
        if (FInPos == FIn.size()) {
            return false;
        }
        // The head is parsed once its end has arrived; bytes that cannot start a method (a
        // TLS greeting, binary noise) are refused at once instead.
        if (!IsTokenChar(FIn[FInPos])) {
            RefuseRequest("400 Bad Request");
            return false;
        }
        FHeadStartMs = FLastActivityMs;
    }
    auto& parser = FHead->Get(FServer->MaxHeaderBytes);
    beast::error_code ec;
    FInPos += parser.put(boost::asio::buffer(FIn.data() + FInPos, FIn.size() - FInPos), ec);
    if (ec == bhttp::error::need_more) {
        return false;
    }
    if (ec == bhttp::error::header_limit) {
        RefuseRequest("431 Request Header Fields Too Large");
        return false;
    }
    if (ec) {
        RefuseRequest("400 Bad Request");
        return false;
    }
    TakeHead();
    FHead->Parser.reset();
    StartRequest();
    return true;
}

void THttpServerConnection::TakeHead() {
    const auto& parser = *FHead->Parser;
    const auto& message = parser.get();
    FRequestMethod.assign(message.method_string());
    const std::string_view target = OriginForm(message.target());
    const size_t query = target.find('?');
    FPath.assign(target.substr(0, query));
    FParams.assign(query == std::string_view::npos ? std::string_view() : target.substr(query + 1));
    FHttp10 = message.version() == 10;
    FVersion = "HTTP/" + std::to_string(message.version() / 10) + "." +
               std::to_string(message.version() % 10);
    size_t lines = 0;
    for (const auto& field : message) {
        if (lines == FRequestHeader.size()) {
            FRequestHeader.emplace_back();
        }
        std::string& line = FRequestHeader[lines++];
        line.assign(field.name_string());
        line += ": ";
        line += field.value();
    }
    FRequestHeader.resize(lines);
    FRequestContentType.assign(message[bhttp::field::content_type]);
    FRequestCookies.assign(message[bhttp::field::cookie]);
    FRequestHost.assign(message[bhttp::field::host]);
    const auto length = parser.content_length();
    FHasContentLength = length.has_value();
    FRequestContentLength = static_cast<int64_t>(std::min<uint64_t>(length.value_or(0), INT64_MAX));
    FChunked = parser.chunked();
    FKeepAlive = parser.keep_alive();
    FExpectContinue =
        message.version() >= 11 &&
        kvhttp::EqualsIgnoringAsciiCase(TrimBlanks(message[bhttp::field::expect]), "100-continue");
    switch (message.method()) {
        case bhttp::verb::get:
            FMethod = TMethod::Get;
            break;
        case bhttp::verb::head:
            FMethod = TMethod::Head;
            break;
        case bhttp::verb::post:
            FMethod = TMethod::Post;
            break;
        case bhttp::verb::options:
            FMethod = TMethod::Options;
            break;
        case bhttp::verb::put:
            FMethod = TMethod::Put;
            break;
        case bhttp::verb::patch:
            FMethod = TMethod::Patch;
            break;
        case bhttp::verb::unknown:
            FMethod = TMethod::Unknown;
            break;
        default:
            FMethod = TMethod::NotAllowed;
    }
}

void THttpServerConnection::StartRequest() {
    FRequestOpen = true;
    FLineMode = true;
    FContinueSent = false;
    FBodyLeft = FRequestContentLength;
    // Bodies must announce their length: a chunked body is refused rather than parsed.
    if (FChunked || (FMethod == TMethod::Post && !FHasContentLength)) {
        RefuseRequest("411 Length Required");
        return;
    }
    if (FExpectContinue || FBodyLeft > FServer->SmallBodyBytes) {
        Dispatch();
    } else {
        FState = TState::Preload;
    }
}

void THttpServerConnection::Dispatch() {
    FState = TState::Event;
    switch (FMethod) {
        case TMethod::Get:
        case TMethod::Head:  // the same answer as GET; WriteAnswer and SendDocument omit the body
            RunDocumentEvent(PathLeavesRoot(FPath) ? hg403 : hgSendDoc, false);
            break;
        case TMethod::Post:
            RunDocumentEvent(hg404, true);
            break;
        case TMethod::Options:
            AnswerStatus("200 OK", kAllowedMethods);
            break;
        case TMethod::Put:
        case TMethod::Patch:
            AnswerStatus("404 Not Found");
            break;
        case TMethod::NotAllowed:
            AnswerStatus("405 Method Not Allowed", kAllowedMethods);
            break;
        case TMethod::Unknown:
            AnswerStatus("501 Not Implemented");
            break;
    }
}

void THttpServerConnection::RunDocumentEvent(THttpGetFlag flags, bool post) {
    const THttpServer::TDocumentEvent& event =
        post ? FServer->OnPostDocument : FServer->OnGetDocument;
    if (event && !CallEvent([&] { event(*FServer, *this, flags); })) {
        return;
    }
    // An answer made inside the event has moved the request on already.
    if (!FClosed && !FClosing && FState == TState::Event && FRequestOpen) {
        ActOnFlag(flags);
    }
}

void THttpServerConnection::ActOnFlag(THttpGetFlag flags) {
    switch (flags) {
        case hgWillSendMySelf:
            return;  // the event answers later
        case hgSendDoc:
            SendDocument();
            return;
        case hg403:
            AnswerStatus("403 Forbidden");
            return;
        case hg401:
            AnswerStatus("401 Unauthorized");
            return;
        case hgAcceptData:
            if (FBodyLeft > 0) {
                AcceptBody();
                return;
            }
            break;
        case hg404:
        case hgSendStream:
        case hgSendDirList:
            break;
    }
    AnswerStatus("404 Not Found");
}

void THttpServerConnection::AcceptBody() {
    if (FExpectContinue) {
        Send("HTTP/1.1 100 Continue\r\n\r\n");
        FContinueSent = true;
    }
    FState = TState::Body;
    FBodyEventPending = true;
}

bool THttpServerConnection::DeliverBody() {
    if (!FBodyEventPending || BufferedBody() == 0) {
        return false;
    }
    FBodyEventPending = false;
    const int64_t before = FBodyLeft;
    const THttpServer::TPostedDataEvent& event = FServer->OnPostedData;
    if (event && !CallEvent([&] { event(*FServer, *this, 0); })) {
        return false;
    }
    if (FClosed || FClosing) {
        return false;
    }
    if (FState != TState::Body) {
        return true;
    }
    // A handler that took only part of what is there is called again, as for new bytes.
    if (FBodyLeft < before && BufferedBody() > 0) {
        FBodyEventPending = true;
        return true;
    }
    return false;
}

bool THttpServerConnection::DrainBody() {
    const size_t n = BufferedBody();
    FInPos += n;
    FBodyLeft -= static_cast<int64_t>(n);
    if (FBodyLeft > 0) {
        return false;
    }
    FState = TState::Head;
    return true;
}

template <typename Call>
bool THttpServerConnection::CallEvent(Call call) {
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unknown exception");
    }
    return false;
}

// An event raised: the connection ends without an answer and the server reports it.
void THttpServerConnection::Fail(const std::string& message) {
    if (FClosed) {
        return;
    }
    FRequestOpen = false;
    FClosing = true;
    THttpServer& server = *FServer;
    if (server.OnEventException) {
        try {
            server.OnEventException(server, *this, message);
        } catch (...) {
            qWarning("HTTP server: exception in OnEventException");
        }
    } else {
        qWarning("HTTP server: event failed: %s", message.c_str());
    }
}

std::string THttpServerConnection::ReceiveStr() {
    if (FLineMode) {
        return {};
    }
    std::string text(BufferedBody(), '\0');
    Receive(text.data(), text.size());
    return text;
}

int THttpServerConnection::Receive(void* buffer, size_t size) {
    if (FClosed || (FState != TState::Event && FState != TState::Body)) {
        return 0;
    }
    const size_t n = std::min({size, BufferedBody(), static_cast<size_t>(INT_MAX)});
    if (n == 0) {
        return 0;
    }
    std::memcpy(buffer, FIn.data() + FInPos, n);
    FInPos += n;
    FBodyLeft -= static_cast<int64_t>(n);
    return static_cast<int>(n);
}

void THttpServerConnection::PostedDataReceived() {
    if (FState != TState::Body) {
        return;
    }
    FState = FBodyLeft > 0 ? TState::Drain : TState::Head;
    Resume();
}

void THttpServerConnection::CloseDelayed() {
    if (FClosed || FClosing) {
        return;
    }
    FClosing = true;
    FRequestOpen = false;
    if (!FProcessing) {
        AfterOutput();
    }
}

// ---- answering -------------------------------------------------------------------------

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
    const TDocumentStore::TDocument document =
        FServer->FDocuments.Open(FServer->DocDir, FPath, FServer->DefaultDoc);
    if (document.Result == TDocumentLookup::Forbidden) {
        AnswerStatus("403 Forbidden");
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
    while (FFileFd >= 0 && FFileLeft > 0 && FSocket->bytesToWrite() < 2 * kFileChunkBytes) {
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

// Writes straight to the socket while Qt holds nothing unsent, which spares Qt's write
// notifier its round through the event loop; what the socket does not take waits in Qt's
// buffer, and a failure is left to Qt to find and report.
void THttpServerConnection::Send(std::string_view data) {
    size_t sent = 0;
    const auto fd = static_cast<int>(FSocket->socketDescriptor());
    if (fd >= 0 && FSocket->bytesToWrite() == 0 &&
        FSocket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (sent < data.size()) {
        FSocket->write(data.data() + sent, static_cast<qint64>(data.size() - sent));
    }
}

// Pushes pending output to the socket and carries on a file or a close that waits for it.
// Qt does not report bytes written by a flush made inside its own bytesWritten signal, so
// the file goes on here for as long as the socket takes everything.
void THttpServerConnection::AfterOutput() {
    while (!FClosed) {
        if (FFileFd >= 0) {
            PumpFile();
            if (FClosed) {
                return;
            }
        }
        if (FSocket->bytesToWrite() > 0) {
            FSocket->flush();
        }
        if (FFileFd < 0 || FSocket->bytesToWrite() > 0) {
            break;
        }
    }
    if (!FClosed && FClosing) {
        BeginClose();
    }
}

// Once everything is written, the sending side is shut and input is read and dropped until
// the peer closes (closing at once could reset the connection before the peer reads the
// answer, when it is still sending).
void THttpServerConnection::BeginClose() {
    if (FLingering || FClosed || FFileFd >= 0 || FSocket->bytesToWrite() > 0) {
        return;
    }
    FLingering = true;
    Touch();
    FSocket->skip(FSocket->bytesAvailable());
    ::shutdown(static_cast<int>(FSocket->socketDescriptor()), SHUT_WR);
}
