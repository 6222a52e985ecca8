/*
 * Drives the server under test from the same thread through a non-blocking loopback socket,
 * pumping Qt events whenever it waits. Received bytes collect in FPending through Fill. ReadAnswer
 * cuts one HTTP answer at a time from the front of FPending, WaitClosed discards what it reads,
 * and ReadAtLeast only accumulates. Reset and Close set FFd to -1, so the destructor closes the
 * socket only when neither ran.
 */
#include "support/RawClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <cerrno>
#include <stdexcept>
#include <thread>

// The do-while makes even PumpEvents(0) run one round. Deferred deletions are sent explicitly so
// that objects released with deleteLater are destroyed during the pump. The short sleep keeps the
// loop from spinning.
void PumpEvents(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < end);
}

// Starts after the first CRLF, which skips the status line, and walks one header line at a time. A
// line matches only when its colon sits exactly at name.size() and the bytes before it agree
// ignoring ASCII case. Leading spaces of the value are skipped. Example: "Content-Length: 12"
// against "content-length" has its colon at 14, equal to the name's length, and yields "12". The
// last line, when it has no CRLF, runs to the end of Head, and npos then ends the loop.
std::string TAnswer::Header(std::string_view name) const {
    size_t pos = Head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < Head.size()) {
        const size_t start = pos + 2;
        const size_t end = Head.find("\r\n", start);
        const std::string line = Head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < colon; ++i) {
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            }
            if (same) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') {
                    ++v;
                }
                return line.substr(v);
            }
        }
        pos = end;
    }
    return {};
}

// The receive buffer is set before connect, so the connection is made with it. The connect itself
// blocks; the socket becomes non-blocking only afterwards. Failure of either socket or connect
// throws.
TRawClient::TRawClient(uint16_t port, int receiveBufferBytes) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd >= 0 && receiveBufferBytes > 0) {
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the test server");
    }
    ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
}

TRawClient::~TRawClient() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

// MSG_NOSIGNAL turns a write to a gone peer into an error return instead of a SIGPIPE. On a full
// socket it pumps for 1 ms so the server can read. A return of 0 or any other error ends with
// false. The final PumpEvents(0) gives the server one round to see the last bytes.
bool TRawClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            PumpEvents(1);
        } else {
            return false;
        }
    }
    PumpEvents(0);
    return true;
}

// Reads until recv would block, which is the only case that returns true. End of stream (0) or
// another error such as a reset returns false, but bytes read before that stay in FPending.
bool TRawClient::Fill() {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n > 0) {
            FPending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Once Fill has reported the peer closed, open stays false and Fill is not called again. An
// incomplete answer then ends the wait with answer empty. Bytes after a complete answer stay in
// FPending for the next call.
std::optional<TAnswer> TRawClient::ReadAnswer(bool headOnly, int timeoutMs) {
    std::optional<TAnswer> answer;
    bool open = true;
    PumpUntil(
        [&] {
            open = open && Fill();
            const size_t headEnd = FPending.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                return !open;
            }
            TAnswer candidate;
            // Head keeps the CRLF of its last header line so that Header finds that line's end.
            // The status is read after the 9 characters of "HTTP/1.1 ". Example: "HTTP/1.1 200
            // OK\r\nContent-Length: 2\r\n\r\nhi" has headEnd 34, so Head is 36 bytes and the body
            // is 2 bytes starting at 38. The answer is complete once 40 bytes are pending.
            candidate.Head = FPending.substr(0, headEnd + 2);
            candidate.Status = std::atoi(candidate.Head.c_str() + 9);
            const std::string length = candidate.Header("Content-Length");
            // Without Content-Length, or when headOnly is set, the body counts as empty.
            const size_t bodyLength = headOnly || length.empty() ? 0 : std::stoul(length);
            if (FPending.size() < headEnd + 4 + bodyLength) {
                return !open;
            }
            candidate.Body = FPending.substr(headEnd + 4, bodyLength);
            FPending.erase(0, headEnd + 4 + bodyLength);
            answer = std::move(candidate);
            return true;
        },
        timeoutMs);
    return answer;
}

// Everything received while waiting is discarded, along with anything pending from before.
bool TRawClient::WaitClosed(int timeoutMs) {
    return PumpUntil(
        [&] {
            const bool open = Fill();
            FPending.clear();
            return !open;
        },
        timeoutMs);
}

// The returned size includes bytes left in FPending by earlier calls.
size_t TRawClient::ReadAtLeast(size_t count, int timeoutMs) {
    bool open = true;
    PumpUntil(
        [&] {
            open = open && Fill();
            return !open || FPending.size() >= count;
        },
        timeoutMs);
    return FPending.size();
}

// FIONREAD counts bytes in the kernel that have not been read yet. Nothing is read, so FPending is
// unchanged.
bool TRawClient::WaitForUnread(int timeoutMs) {
    return PumpUntil(
        [&] {
            int unread = 0;
            return ::ioctl(FFd, FIONREAD, &unread) == 0 && unread > 0;
        },
        timeoutMs);
}

// Linger turned on with a zero time makes close reset the connection and drop unsent data, instead
// of ending it normally.
void TRawClient::Reset() {
    linger option{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(FFd);
    FFd = -1;
}

// Sends the end of the stream while the receiving side stays open.
void TRawClient::EndSending() {
    ::shutdown(FFd, SHUT_WR);
}

void TRawClient::Close() {
    ::close(FFd);
    // Marks the socket closed so the destructor does not close the number again.
    FFd = -1;
}
