/*
 * Runs the listening side of the HTTP server on the Qt event loop. Start checks Addr and Port,
 * listens through QTcpServer, then takes clients itself with accept4 whenever a read notifier
 * fires. Each descriptor goes to a connection object that the server parents and tracks in
 * FClients. A connection that closes reports back through ClientClosed, which drops it from the
 * list, frees it later and re-enables accepting if a failed accept had paused it. A periodic sweep
 * aborts idle connections and refuses bodies that arrive too slowly.
 */
#include "http/HttpServer.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "http/HttpAnswerHead.h"
#include "http/HttpServerConnection.h"
#include "system/Process.h"

namespace {

constexpr int kListenBacklog = 256;
constexpr int kAcceptRetryMs = 200;  // accepting paused by a failure is tried again after this
constexpr int kAcceptBatch = 64;     // clients taken at one turn of the event loop

uint16_t ParsePort(const std::string& text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a leading run of digits, so the end check refuses "8080x"; "65536" parses
    // but fails the range check.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        throw std::runtime_error("Invalid port \"" + text + "\"");
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

THttpServer::THttpServer(QObject* owner)
    : QObject(owner),
      FListener(new QTcpServer(this)),
      FSweepTimer(new QTimer(this)),
      FAcceptRetryTimer(new QTimer(this)) {
    kvsys::IgnoreBrokenPipes();
    connect(FSweepTimer, &QTimer::timeout, this, [this] { SweepIdleClients(); });
    FAcceptRetryTimer->setSingleShot(true);
    connect(FAcceptRetryTimer, &QTimer::timeout, this, [this] { ResumeAccepting(); });
}

THttpServer::~THttpServer() {
    // The list is emptied before the deletes, so no connection is found in it while being
    // destroyed.
    const std::vector<THttpServerConnection*> clients = std::move(FClients);
    FClients.clear();
    for (THttpServerConnection* client : clients) {
        delete client;
    }
}

void THttpServer::Start() {
    const uint16_t port = ParsePort(Port);
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(Addr)) ||
        address.protocol() != QAbstractSocket::IPv4Protocol) {
        throw std::runtime_error("Invalid IPv4 address \"" + Addr + "\"");
    }
    CloseListener();
    FListener->setListenBacklogSize(kListenBacklog);
    if (!FListener->listen(address, port)) {
        throw std::runtime_error("Cannot listen on " + Addr + ":" + Port + ": " +
                                 FListener->errorString().toStdString());
    }
    // The server accepts by itself: Qt retries an accept that fails for want of a descriptor
    // at once, again and again, with no signal.
    FListener->pauseAccepting();
    FAcceptNotifier =
        new QSocketNotifier(FListener->socketDescriptor(), QSocketNotifier::Read, this);
    connect(FAcceptNotifier, &QSocketNotifier::activated, this, [this] { AcceptClients(); });
    // Idle connections are found by one coarse sweep rather than a timer per connection.
    const int shortest = std::max(1, std::min(KeepAliveTimeSec, KeepAliveTimeXferSec));
    // With the defaults 10 and 300, shortest is 10, and 10*1000/4 = 2500 is clamped to a 1000 ms
    // sweep; KeepAliveTimeSec 0 gives 1, so 250 ms.
    FSweepTimer->start(std::clamp(shortest * 1000 / 4, 100, 1000));
}

void THttpServer::Stop() {
    CloseListener();
    FSweepTimer->stop();
    // Iterates a copy: Abort reaches ClientClosed, which erases from FClients.
    const std::vector<THttpServerConnection*> clients = FClients;
    for (THttpServerConnection* client : clients) {
        client->Abort();
    }
}

bool THttpServer::IsListening() const {
    return FListener->isListening();
}

uint16_t THttpServer::ListenPort() const {
    return FListener->isListening() ? FListener->serverPort() : 0;
}

// The notifier may be inside its own signal (Stop called from an event): it goes later.
void THttpServer::CloseListener() {
    if (FAcceptNotifier != nullptr) {
        FAcceptNotifier->setEnabled(false);
        FAcceptNotifier->deleteLater();
        FAcceptNotifier = nullptr;
    }
    FAcceptRetryTimer->stop();
    FListener->close();
}

void THttpServer::AcceptClients() {
    // The notifier check stops the batch when an event run by a new client's first input has
    // called Stop, which nulls the notifier.
    for (int i = 0; i < kAcceptBatch && FAcceptNotifier != nullptr; ++i) {
        const int fd = ::accept4(static_cast<int>(FListener->socketDescriptor()), nullptr, nullptr,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            AddClient(fd);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR && errno != ECONNABORTED) {
            PauseAccepting();  // no descriptor or memory left: retrying at once would spin
            return;
        }
    }
}

void THttpServer::AddClient(int fd) {
    std::unique_ptr<THttpServerConnection> made =
        ClientClass ? ClientClass() : std::make_unique<THttpServerConnection>();
    // A ClientClass that returns null falls back to a plain connection.
    if (!made) {
        made = std::make_unique<THttpServerConnection>();
    }
    THttpServerConnection* client = made.release();
    client->setParent(this);
    // The client is listed before Attach, because Attach processes input at once and may close,
    // and ClientClosed must find it.
    FClients.push_back(client);
    client->Attach(*this, fd);
}

// Until a connection closes (freeing its descriptor) or a short while has passed.
void THttpServer::PauseAccepting() {
    // Called only from AcceptClients, whose loop guarantees the notifier exists.
    FAcceptNotifier->setEnabled(false);
    FAcceptRetryTimer->start(kAcceptRetryMs);
}

void THttpServer::ResumeAccepting() {
    // Every closing connection calls this; it acts only when accepting was paused, and the pending
    // retry becomes pointless.
    if (FAcceptNotifier != nullptr && !FAcceptNotifier->isEnabled()) {
        FAcceptRetryTimer->stop();
        FAcceptNotifier->setEnabled(true);
    }
}

int64_t THttpServer::NowMs() const {
    using namespace std::chrono;
    return Clock ? Clock()
                 : duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void THttpServer::SweepIdleClients() {
    const int64_t now = NowMs();
    // Copied for the same reason as in Stop: Abort removes the client from FClients.
    const std::vector<THttpServerConnection*> clients = FClients;
    for (THttpServerConnection* client : clients) {
        if (client->IdleExpired(now)) {
            client->Abort();
        } else if (client->BodyTooSlow(now)) {
            // The slow-body check runs only for connections that are not idle-expired.
            client->RefuseSlowBody();
        }
    }
}

void THttpServer::ClientClosed(THttpServerConnection& client) {
    const auto it = std::find(FClients.begin(), FClients.end(), &client);
    if (it != FClients.end()) {
        FClients.erase(it);
    }
    // Deferred, since this is reached from inside the client's own call chain.
    client.deleteLater();
    ResumeAccepting();
}

// A file that cannot be opened for want of descriptors or memory is answered 503 while the
// shortage lasts; it is reported once, as it begins.
TDocumentStore::TDocument THttpServer::OpenDocument(const std::string& rawPath) {
    TDocumentStore::TDocument document = FDocuments.Open(DocDir, rawPath, DefaultDoc);
    // The flag limits the warning to one per shortage; only a found file clears it, and other
    // lookup results leave it as it is.
    if (document.Result == TDocumentLookup::Unavailable && !FFilesUnavailable) {
        FFilesUnavailable = true;
        Warn("HTTP server: cannot open the file for " + rawPath + ": " +
             std::strerror(document.Error) + "; answering 503 until files open again");
    } else if (document.Result == TDocumentLookup::Found) {
        FFilesUnavailable = false;
    }
    return document;
}

void THttpServer::Warn(const std::string& message) {
    if (!OnWarning) {
        qWarning("%s", message.c_str());
        return;
    }
    try {
        OnWarning(*this, message);
    } catch (...) {
        qWarning("HTTP server: exception in OnWarning");
    }
}

const std::string& THttpServer::DateText() {
    const std::time_t now = std::time(nullptr);
    // Formatting happens at most once per second of std::time; later calls in the same second
    // reuse the cached text.
    if (now != FDateTime) {
        FDateTime = now;
        FDateText = kvhttp::FormatHttpDate(now);
    }
    return FDateText;
}
