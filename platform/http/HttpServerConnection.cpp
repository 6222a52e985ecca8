#include "http/HttpServerConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "http/ByteText.h"
#include "http/DocumentStore.h"
#include "http/HttpAnswerHead.h"
#include "http/HttpServer.h"
#include "http/RequestTarget.h"
#include "http/SocketErrors.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kAllowedMethods = "Allow: GET, HEAD, POST, OPTIONS\r\n";
constexpr size_t kInputSlack = 64 * 1024;
constexpr int64_t kLingerMs = 1000;  // how long a closing connection waits for the peer's close
// Unsent answer bytes above which no further pipelined request is taken: a client that sends
// requests without reading the answers holds no more than this and the answer being written
// (plus the kernel's buffers).
constexpr size_t kOutputBound = 64 * 1024;
// A buffer larger than this is given back when the connection has nothing left in it.
constexpr size_t kKeptBufferBytes = 16 * 1024;
// Answer bytes that the kernel takes beyond what is under way to the client. Without a limit
// it takes megabytes for a client that never reads, and the server makes answer after answer
// (each page a live page) before the connection's own bound is reached.
constexpr int kUnsentSocketBytes = 16 * 1024;
constexpr size_t kReadChunk = 32 * 1024;  // bytes taken from the socket by one read
constexpr int kDropReads = 16;            // reads of dropped input at one turn

// The peer's address in text ("127.0.0.1"); empty when the socket has no peer any more.
std::string PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        address.ss_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
    if (::inet_ntop(address.ss_family, raw, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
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

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The lines of a head that a connection reads by name; the first line of a name counts, as in
// a lookup by name. They are noted in the one pass that copies the head's lines, which costs
// less than a lookup each.
struct TNamedLines {
    std::optional<std::string_view> ContentType;
    std::optional<std::string_view> Cookie;
    std::optional<std::string_view> Host;
    std::optional<std::string_view> Expect;
};

void NoteNamedLine(TNamedLines& named, bhttp::field name, std::string_view value) {
    std::optional<std::string_view>* slot = nullptr;
    switch (name) {
        case bhttp::field::content_type:
            slot = &named.ContentType;
            break;
        case bhttp::field::cookie:
            slot = &named.Cookie;
            break;
        case bhttp::field::host:
            slot = &named.Host;
            break;
        case bhttp::field::expect:
            slot = &named.Expect;
            break;
        default:
            return;
    }
    if (!*slot) {
        *slot = value;
    }
}

// The codings of every Transfer-Encoding line of a head, read as one list.
THttpServerConnection::TTransferCoding TransferCodingOf(const bhttp::fields& fields) {
    using TCoding = THttpServerConnection::TTransferCoding;
    bool named = false;
    size_t codings = 0;
    std::string_view last;
    // One pass over the few lines of a head costs less than a lookup by name.
    for (const auto& line : fields) {
        if (line.name() != bhttp::field::transfer_encoding) {
            continue;
        }
        named = true;
        std::string_view list = line.value();
        while (true) {
            const size_t comma = list.find(',');
            const std::string_view coding = TrimBlanks(list.substr(0, comma));
            if (!coding.empty()) {
                ++codings;
                last = coding;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    if (!named) {
        return TCoding::None;
    }
    if (!kvhttp::EqualsIgnoringAsciiCase(last, "chunked")) {
        return TCoding::Unframed;
    }
    return codings == 1 ? TCoding::Chunked : TCoding::ChunkedOverOthers;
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
    CloseSocket();
}

// ---- socket and life cycle -------------------------------------------------------------

// Takes over the accepted descriptor. Reading waits on one notifier; writing on the other,
// which runs only while output waits that the socket did not take at once.
void THttpServerConnection::Attach(THttpServer& server, int fd) {
    FServer = &server;
    FFd = fd;
    FOutput.CountInto(&server.FWaitingOutputBytes);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentSocketBytes,
                 sizeof kUnsentSocketBytes);
    FPeerAddr = PeerAddress(fd);
    Touch();
    FReadNotifier = new QSocketNotifier(QSocketNotifier::Read, this);
    FReadNotifier->setSocket(fd);
    FWriteNotifier = new QSocketNotifier(QSocketNotifier::Write, this);
    FWriteNotifier->setSocket(fd);
    connect(FReadNotifier, &QSocketNotifier::activated, this, [this] {
        Touch();
        FSocketDrained = false;
        ProcessInput();
    });
    connect(FWriteNotifier, &QSocketNotifier::activated, this, [this] {
        Touch();
        AfterOutput();
        ResumeWhenOutputDrained();
        GiveBackBuffers();
    });
    ProcessInput();
}

void THttpServerConnection::Abort() {
    MarkClosed();
}

// Frees the connection (later: it may be inside its own call chain); no event follows.
void THttpServerConnection::MarkClosed() {
    if (FClosed) {
        return;
    }
    FClosed = true;
    CloseFile();
    CloseSocket();
    FServer->ClientClosed(*this);
}

// The notifiers stop before the descriptor goes, which may be reused at once by the next
// accepted client; they are deleted with the connection.
void THttpServerConnection::CloseSocket() {
    if (FFd < 0) {
        return;
    }
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    FReading = false;
    ::close(FFd);
    FFd = -1;
    FOutput.Clear();
    FOutput.CountInto(nullptr);
}

// Input is read while there is room for it, and until the peer's end while closing (to see
// that end); what waits beyond the room stays in the socket, so the peer is slowed down.
void THttpServerConnection::WatchInput() {
    if (FFd < 0) {
        return;
    }
    const size_t limit = FServer->MaxHeaderBytes + FServer->SmallBodyBytes + kInputSlack;
    const bool want = !FInputEnded && (FClosing || FIn.size() - FInPos < limit);
    if (want != FReading) {
        FReading = want;
        FReadNotifier->setEnabled(want);
    }
}

void THttpServerConnection::Touch() {
    FLastActivityMs = FServer->NowMs();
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

// Each byte of a body renews the idle limit, so a body sent a byte now and then would hold the
// connection for ever: it must keep up a minimum rate (see THttpServer::MinBodyBytesPerSec).
// The clock runs only while the server reads (a handler that holds the input back costs the
// client nothing; the grace starts anew when reading resumes) and never blames the client for
// bytes that wait in the socket unread. Arrivals are seen at each sweep.
bool THttpServerConnection::BodyTooSlow(int64_t nowMs) {
    const bool waiting =
        FReading && !FClosing && BodyBytesDue() > 0 &&
        (FState == TState::Preload || FState == TState::Body || FState == TState::Drain);
    if (!waiting || FServer->MinBodyBytesPerSec <= 0) {
        FBodyDeadlineMs = 0;
        return false;
    }
    if (FBodyDeadlineMs == 0) {
        StartBodyClock(nowMs, BodyBytesDue());
        return false;
    }
    const int64_t due = BodyBytesDue();
    if (due < FBodyDueAtCheck) {
        const int64_t bought = (FBodyDueAtCheck - due) * 1000 / FServer->MinBodyBytesPerSec;
        const int64_t cap = nowMs + int64_t{FServer->BodyRateCreditSec} * 1000;
        FBodyDeadlineMs = std::min(FBodyDeadlineMs + bought, cap);
    }
    FBodyDueAtCheck = due;
    return nowMs > FBodyDeadlineMs && !BytesWaitInSocket();
}

// `due`: the body bytes not arrived yet; those that arrive from now on buy time.
void THttpServerConnection::StartBodyClock(int64_t nowMs, int64_t due) {
    FBodyDeadlineMs = nowMs + int64_t{FServer->BodyRateGraceSec} * 1000;
    FBodyDueAtCheck = due;
}

// The request still waits for its answer, which says why the connection ends; a body dropped
// after its answer just ends it.
void THttpServerConnection::RefuseSlowBody() {
    if (FRequestOpen) {
        RefuseRequest("408 Request Timeout");
    } else {
        CloseDelayed();
    }
}

// Body bytes that have not arrived yet.
int64_t THttpServerConnection::BodyBytesDue() const {
    return FBodyLeft - static_cast<int64_t>(BufferedBody());
}

bool THttpServerConnection::BytesWaitInSocket() const {
    int waiting = 0;
    return ::ioctl(FFd, FIONREAD, &waiting) == 0 && waiting > 0;
}

int64_t THttpServerConnection::IdleLimitMs() const {
    const int64_t idle = int64_t{FServer->KeepAliveTimeSec} * 1000;
    const int64_t xfer = int64_t{FServer->KeepAliveTimeXferSec} * 1000;
    if (FLingering) {
        return std::min(kLingerMs, idle);
    }
    if (FFileFd >= 0 || PendingBytes() > 0) {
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
        if (FInputEnded) {
            CloseUnlessOwed();
        }
        CompactInput();
        AfterOutput();
        ResumeWhenOutputDrained();
        WatchInput();
        GiveBackBuffers();
    }
}

// The peer has shut its sending side: the answers to the requests it sent whole are still
// made and sent; then, or at once when none is owed, the connection closes. A request whose
// head or body stays incomplete gets no answer.
void THttpServerConnection::CloseUnlessOwed() {
    if (FClosing) {
        return;
    }
    const bool answerOwed =
        FRequestOpen && (FState == TState::Event || (FState == TState::Body && FBodyLeft == 0));
    const bool requestsWaiting = FState == TState::Head && FOutputFull && FInPos < FIn.size();
    if (!answerOwed && !requestsWaiting) {
        CloseDelayed();
    }
}

// Takes the next pipelined request again once the client has read enough of the answers.
void THttpServerConnection::ResumeWhenOutputDrained() {
    if (FOutputFull && !FClosed && !OutputFull()) {
        FOutputFull = false;
        Resume();
    }
}

// Whether the next pipelined request must wait for the client to read: its answers wait beyond
// the connection's bound, or some wait while those of all connections exceed the server's.
// A connection with nothing waiting is always served.
bool THttpServerConnection::OutputFull() const {
    const size_t waiting = PendingBytes();
    return waiting > kOutputBound ||
           (waiting > 0 && FServer->FWaitingOutputBytes > FServer->MaxWaitingOutputBytes);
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
            if (FRequestOpen) {
                return false;
            }
            FOutputFull = OutputFull();
            return !FOutputFull && ReadHead();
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

// Reads what the socket holds, up to the input's room; while closing, reads and drops it.
// A read that comes back short means the socket is empty until its notifier says otherwise,
// which spares a read that would find nothing after every request.
void THttpServerConnection::PullInput() {
    char chunk[kReadChunk];
    const size_t limit = FServer->MaxHeaderBytes + FServer->SmallBodyBytes + kInputSlack;
    for (int drops = 0; !FSocketDrained && FFd >= 0 && drops < kDropReads;) {
        size_t want = sizeof chunk;
        if (!FClosing) {
            CompactInput();
            const size_t held = FIn.size() - FInPos;
            if (held >= limit) {
                return;  // the rest waits in the socket until the current request moves on
            }
            want = std::min(want, limit - held);
        }
        const ssize_t got = ::recv(FFd, chunk, want, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!kvhttp::WouldBlock()) {
                Abort();  // reset or failed: nothing can be sent any more either
                return;
            }
            FSocketDrained = true;
            return;
        }
        if (got == 0) {
            FInputEnded = true;
            FSocketDrained = true;
            return;
        }
        FSocketDrained = static_cast<size_t>(got) < want;
        if (FClosing) {
            ++drops;
            continue;
        }
        FIn.append(chunk, static_cast<size_t>(got));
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

// A connection that has gone quiet keeps no buffer at the size of its largest request or answer.
void THttpServerConnection::GiveBackBuffers() {
    if (FInPos == FIn.size() && FIn.capacity() > kKeptBufferBytes) {
        std::string().swap(FIn);
        FInPos = 0;
    }
    if (FOut.capacity() > kKeptBufferBytes) {
        std::string().swap(FOut);
    }
}

size_t THttpServerConnection::BufferBytes() const {
    return FIn.capacity() + FOut.capacity() + FOutput.HeldBytes();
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
    const std::optional<kvhttp::TRequestTarget> target =
        kvhttp::ParseRequestTarget(message.target(), message.method() == bhttp::verb::options);
    FTargetRefused = !target;
    FPath.assign(target ? target->Path : std::string_view());
    FParams.assign(target ? target->Query : std::string_view());
    FHttp10 = message.version() == 10;
    FVersion = "HTTP/" + std::to_string(message.version() / 10) + "." +
               std::to_string(message.version() % 10);
    size_t lines = 0;
    TNamedLines named;
    for (const auto& field : message) {
        if (lines == FRequestHeader.size()) {
            FRequestHeader.emplace_back();
        }
        std::string& line = FRequestHeader[lines++];
        line.assign(field.name_string());
        line += ": ";
        line += field.value();
        NoteNamedLine(named, field.name(), field.value());
    }
    FRequestHeader.resize(lines);
    FRequestContentType.assign(named.ContentType.value_or(std::string_view()));
    FRequestCookies.assign(named.Cookie.value_or(std::string_view()));
    FRequestHost.assign(named.Host.value_or(std::string_view()));
    const auto length = parser.content_length();
    FHasContentLength = length.has_value();
    FRequestContentLength = static_cast<int64_t>(std::min<uint64_t>(length.value_or(0), INT64_MAX));
    FTransferCoding = TransferCodingOf(message);
    FKeepAlive = parser.keep_alive();
    FExpectContinue = message.version() >= 11 &&
                      kvhttp::EqualsIgnoringAsciiCase(
                          TrimBlanks(named.Expect.value_or(std::string_view())), "100-continue");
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
    // The body starts with its head: bytes that came along with it count as arrived.
    StartBodyClock(FServer->NowMs(), FBodyLeft);
    if (const std::string_view refusal = HeadRefusal(); !refusal.empty()) {
        RefuseRequest(refusal);
        return;
    }
    if (FExpectContinue || FBodyLeft > FServer->SmallBodyBytes) {
        Dispatch();
    } else {
        FState = TState::Preload;
    }
}

// A target in neither origin nor absolute form names no document and is refused. Bodies must
// announce their length: a chunked body is refused rather than parsed. Any other transfer coding
// leaves the end of the body unknown here, while a proxy in front may find it elsewhere: nothing
// after such a head may be read as a request.
std::string_view THttpServerConnection::HeadRefusal() const {
    if (FTargetRefused) {
        return "400 Bad Request";
    }
    switch (FTransferCoding) {
        case TTransferCoding::Unframed:
            return "400 Bad Request";
        case TTransferCoding::ChunkedOverOthers:
            return "501 Not Implemented";
        case TTransferCoding::Chunked:
            return "411 Length Required";
        case TTransferCoding::None:
            break;
    }
    return FMethod == TMethod::Post && !FHasContentLength ? "411 Length Required" : "";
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
            AnswerNotFound();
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
    AnswerNotFound();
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
    WatchInput();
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
