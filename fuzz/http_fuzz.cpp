// The HTTP layer fed raw bytes: a real THttpServer on 127.0.0.1 (run inside the isolated
// network namespace) receives the input over a TCP connection, in pieces, while the Qt event
// loop runs between them; then the client closes its sending side. Its head parser, request
// state machine, file sending and closing all run as they do for a client.
//
// The first two bytes choose the events' behaviour, the piece size and how the client ends;
// the rest is sent as is.
//   bits 0-1  GET:  keep the preset flag (serve a file) | answer in the event |
//                   answer later from the event loop | raise an exception
//   bits 2-3  POST: keep the preset flag (404) | accept and read the whole body, then answer |
//                   accept, answer after the first piece (the rest is dropped) |
//                   read what arrived inside the event and answer at once
//   bits 4-5  pieces of all, 1, 7 or 64 bytes
//   bit  6    the body is read in pieces of 1 byte, else 4096
//   bit  7    every answer is followed by CloseDelayed
// Second byte:
//   bit  0    the client reads nothing and ends with a reset once all is sent, rather than
//             reading every answer and closing its sending side
// Whatever the bytes, the connection ends once the client has gone, and the client receives
// only HTTP/1.1 answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "http/HttpServer.h"
#include "http/HttpServerConnection.h"

namespace fs = std::filesystem;

namespace {

struct TOptions {
    int Get = 0;
    int Post = 0;
    size_t Piece = 0;  // 0: all at once
    size_t ReadSize = 4096;
    bool CloseAfterAnswer = false;
    bool ClientResets = false;
};

TOptions gOptions;
int64_t gBodyRead = 0;  // of the current POST request
THttpServer* gServer = nullptr;
fs::path gDocDir;

void RemoveDocDir() {
    std::error_code ignored;
    fs::remove_all(gDocDir, ignored);
}

void WriteFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Served files: small ones, a folder with its default document, and one large enough to be
// sent in pieces.
void MakeDocDir() {
    std::string name = (fs::temp_directory_path() / "korvo-fuzz-http-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr)
        std::abort();
    gDocDir = name;
    std::atexit(RemoveDocDir);
    WriteFile(gDocDir / "index.html", "<html>index</html>");
    WriteFile(gDocDir / "a.txt", "a");
    WriteFile(gDocDir / "sub" / "index.html", "<html>sub</html>");
    WriteFile(gDocDir / "big.bin", std::string(300 * 1024, 'b'));
}

void Answer(THttpServerConnection& client, THttpGetFlag& flags, const std::string& body) {
    client.AnswerString(flags, "", "text/plain", "X-Fuzz: 1\r\n", body);
    if (gOptions.CloseAfterAnswer)
        client.CloseDelayed();
}

void OnGet(THttpServer& server, THttpServerConnection& client, THttpGetFlag& flags) {
    switch (gOptions.Get) {
        case 0:
            return;
        case 1:
            Answer(client, flags, client.FPath + "?" + client.FParams);
            return;
        case 2: {
            flags = hgWillSendMySelf;
            QPointer<THttpServerConnection> later(&client);
            QMetaObject::invokeMethod(
                &server,
                [later] {
                    if (later) {
                        THttpGetFlag ignored = hgWillSendMySelf;
                        Answer(*later, ignored, "later");
                    }
                },
                Qt::QueuedConnection);
            return;
        }
        default:
            throw std::runtime_error("event failed");
    }
}

void OnPost(THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
    gBodyRead = 0;
    switch (gOptions.Post) {
        case 0:
            return;
        case 1:
        case 2:
            flags = hgAcceptData;
            return;
        default: {
            client.SetLineMode(false);
            const std::string body = client.ReceiveStr();
            KV_FUZZ_CHECK(static_cast<int64_t>(body.size()) <= client.RequestContentLength());
            Answer(client, flags, "read " + std::to_string(body.size()));
        }
    }
}

void OnPostedData(THttpServer&, THttpServerConnection& client, int) {
    std::string buffer(gOptions.ReadSize, '\0');
    int got = 0;
    while ((got = client.Receive(buffer.data(), buffer.size())) > 0) {
        gBodyRead += got;
        KV_FUZZ_CHECK(gBodyRead <= client.RequestContentLength());
        if (gOptions.Post == 2)
            break;
    }
    if (gOptions.Post == 2 || gBodyRead == client.RequestContentLength()) {
        THttpGetFlag flags = hgWillSendMySelf;
        Answer(client, flags, "body " + std::to_string(gBodyRead));
        client.PostedDataReceived();
    }
}

void SetUpOnce() {
    static int argc = 1;
    static char name[] = "http_fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    MakeDocDir();
    gServer = new THttpServer;
    gServer->Addr = "127.0.0.1";
    gServer->Port = "0";
    gServer->DocDir = gDocDir.string();
    // Small limits, so that short inputs reach the refusals and the large-body paths.
    gServer->MaxHeaderBytes = 512;
    gServer->SmallBodyBytes = 64;
    gServer->OnGetDocument = OnGet;
    gServer->OnPostDocument = OnPost;
    gServer->OnPostedData = OnPostedData;
    gServer->OnEventException = [](THttpServer&, THttpServerConnection&, const std::string&) {};
    gServer->Start();
}

// Runs what the event loop has to do until it is quiet (bounded).
void Settle() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 64; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// On a busy machine the kernel may hand loopback packets over late: every wait for the other
// end lasts until what it waits for has happened or this much time has passed. It stays below
// the server's idle limit (10 s), so that a connection that only that limit would end is still
// a finding.
constexpr std::chrono::seconds kStateWait{5};

// Lets the server run (and `step` do the client's part) until `done` holds or kStateWait has
// passed; returns `done()`.
template <typename Done, typename Step>
bool SettleUntil(Done done, Step step) {
    const auto deadline = std::chrono::steady_clock::now() + kStateWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        Settle();
        step();
        if (!done())
            ::usleep(100);
    }
    return true;
}

template <typename Done>
bool SettleUntil(Done done) {
    return SettleUntil(done, [] {});
}

// Closed client connections wait in TIME_WAIT for a minute, holding their port: each
// connection comes from the next of 65536 loopback addresses (127.1.0.0/16), so that the
// ports of one address are never used up.
bool BindNextSource(int fd) {
    static uint32_t next = 0;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (next++ & 0xFFFF));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
}

// The client side of one connection; it keeps reading so that the server never blocks.
class TClient {
public:
    TClient() {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        KV_FUZZ_CHECK(FFd >= 0 && BindNextSource(FFd));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(gServer->ListenPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        KV_FUZZ_CHECK(rc == 0 || errno == EINPROGRESS);
        KV_FUZZ_CHECK(WaitConnected());
    }
    ~TClient() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // False once the server no longer takes bytes.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<size_t>(sent));
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (!SettleUntil([this] { return Writable(); }, [this] { Drain(); }))
                return false;
        }
        return true;
    }
    void ShutDownSending() { ::shutdown(FFd, SHUT_WR); }
    void Reset() {
        const linger abort{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(FFd);
        FFd = -1;
    }
    // Reads what has arrived; true once the server has closed.
    bool Drain() {
        char buffer[16384];
        while (true) {
            const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
            if (got > 0) {
                if (FReceived.size() < 9)
                    FReceived.append(buffer, std::min<size_t>(9 - FReceived.size(), got));
                continue;
            }
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    const std::string& Received() const { return FReceived; }

private:
    bool Writable() const {
        pollfd entry{FFd, POLLOUT, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
    // Without blocking in connect: libFuzzer's timer signal would interrupt it.
    bool WaitConnected() {
        pollfd entry{FFd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&entry, 1, 5000);
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        return ready == 1 && ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
               error == 0;
    }

    int FFd = -1;
    std::string FReceived;  // the first bytes only
};

TOptions ReadOptions(uint8_t byte, uint8_t more) {
    constexpr size_t kPieces[] = {0, 1, 7, 64};
    TOptions options;
    options.Get = byte & 3;
    options.Post = (byte >> 2) & 3;
    options.Piece = kPieces[(byte >> 4) & 3];
    options.ReadSize = (byte & 0x40) ? 1 : 4096;
    options.CloseAfterAnswer = byte & 0x80;
    options.ClientResets = more & 1;
    return options;
}

// Sends the bytes in pieces and lets the server run after each; stops when it has closed.
void SendInPieces(TClient& client, std::string_view bytes) {
    bool open = true;
    while (open && !bytes.empty()) {
        const size_t n =
            gOptions.Piece == 0 ? bytes.size() : std::min(gOptions.Piece, bytes.size());
        open = client.Send(bytes.substr(0, n));
        bytes.remove_prefix(n);
        Settle();
        if (!gOptions.ClientResets)
            open = !client.Drain() && open;
    }
}

// Ends the client as chosen and waits for both ends to close.
void CloseAndWait(TClient& client) {
    if (gOptions.ClientResets) {
        client.Reset();
        SettleUntil([] { return gServer->ClientCount() == 0; });
        return;
    }
    client.ShutDownSending();
    bool closed = false;
    SettleUntil([&] { return closed && gServer->ClientCount() == 0; },
                [&] { closed = client.Drain() || closed; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    kvfuzz::TInput input(data, size);
    const uint8_t options = input.Byte();
    gOptions = ReadOptions(options, input.Byte());
    {
        TClient client;
        SettleUntil([] { return gServer->ClientCount() > 0; });
        KV_FUZZ_CHECK(gServer->ClientCount() == 1);
        SendInPieces(client, input.Rest());
        CloseAndWait(client);
        KV_FUZZ_CHECK(gServer->ClientCount() == 0);
        const std::string& first = client.Received();
        KV_FUZZ_CHECK(first.empty() || std::string_view("HTTP/1.1 ").starts_with(first) ||
                      first.starts_with("HTTP/1.1 "));
    }
    Settle();
    return 0;
}
