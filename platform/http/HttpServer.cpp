#include "http/HttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "http/HttpAnswerHead.h"
#include "http/HttpServerConnection.h"

namespace {

constexpr int kListenBacklog = 256;

uint16_t ParsePort(const std::string& text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        throw std::runtime_error("Invalid port \"" + text + "\"");
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

THttpServer::THttpServer(QObject* owner)
    : QObject(owner), FListener(new QTcpServer(this)), FSweepTimer(new QTimer(this)) {
    connect(FListener, &QTcpServer::newConnection, this, [this] { AcceptClients(); });
    connect(FSweepTimer, &QTimer::timeout, this, [this] { SweepIdleClients(); });
}

THttpServer::~THttpServer() {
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
    if (FListener->isListening()) {
        FListener->close();
    }
    FListener->setListenBacklogSize(kListenBacklog);
    if (!FListener->listen(address, port)) {
        throw std::runtime_error("Cannot listen on " + Addr + ":" + Port + ": " +
                                 FListener->errorString().toStdString());
    }
    // Idle connections are found by one coarse sweep rather than a timer per connection.
    const int shortest = std::max(1, std::min(KeepAliveTimeSec, KeepAliveTimeXferSec));
    FSweepTimer->start(std::clamp(shortest * 1000 / 4, 100, 1000));
}

void THttpServer::Stop() {
    FListener->close();
    FSweepTimer->stop();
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

void THttpServer::AcceptClients() {
    while (QTcpSocket* socket = FListener->nextPendingConnection()) {
        std::unique_ptr<THttpServerConnection> made =
            ClientClass ? ClientClass() : std::make_unique<THttpServerConnection>();
        if (!made) {
            made = std::make_unique<THttpServerConnection>();
        }
        THttpServerConnection* client = made.release();
        client->setParent(this);
        FClients.push_back(client);
        client->Attach(*this, socket);
    }
}

void THttpServer::SweepIdleClients() {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const std::vector<THttpServerConnection*> clients = FClients;
    for (THttpServerConnection* client : clients) {
        if (client->IdleExpired(now)) {
            client->Abort();
        }
    }
}

void THttpServer::ClientClosed(THttpServerConnection& client) {
    const auto it = std::find(FClients.begin(), FClients.end(), &client);
    if (it != FClients.end()) {
        FClients.erase(it);
    }
    client.deleteLater();
}

const std::string& THttpServer::DateText() {
    const std::time_t now = std::time(nullptr);
    if (now != FDateTime) {
        FDateTime = now;
        FDateText = kvhttp::FormatHttpDate(now);
    }
    return FDateText;
}
