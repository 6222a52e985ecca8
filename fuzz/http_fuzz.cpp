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
#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzLoopback.h"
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

using kvfuzz::Settle;
using kvfuzz::SettleUntil;

// The first bytes of the answers only: they tell whether an answer was HTTP/1.1.
class TClient : public kvfuzz::TLoopbackClient {
public:
    TClient() : TLoopbackClient(gServer->ListenPort(), 9) {}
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
