// What the fuzz targets that serve on 127.0.0.1 share: the Qt event loop run until a state is
// reached, and the client end of one loopback connection. Run inside the isolated network
// namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"

namespace kvfuzz {

// Runs what the event loop has to do until it is quiet (bounded).
inline void Settle() {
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
inline bool BindNextSource(int fd) {
    static uint32_t next = 0;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (next++ & 0xFFFF));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
}

// The client side of one connection to 127.0.0.1:`port`; it keeps reading so that the server
// never blocks, and keeps the first `keep` bytes that it receives.
class TLoopbackClient {
public:
    TLoopbackClient(uint16_t port, size_t keep) : FKeep(keep) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        KV_FUZZ_CHECK(FFd >= 0 && BindNextSource(FFd));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        KV_FUZZ_CHECK(rc == 0 || errno == EINPROGRESS);
        KV_FUZZ_CHECK(WaitConnected());
    }
    ~TLoopbackClient() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TLoopbackClient(const TLoopbackClient&) = delete;
    TLoopbackClient& operator=(const TLoopbackClient&) = delete;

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
                if (FReceived.size() < FKeep)
                    FReceived.append(buffer, std::min<size_t>(FKeep - FReceived.size(), got));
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
    size_t FKeep;
    std::string FReceived;
};

}  // namespace kvfuzz
