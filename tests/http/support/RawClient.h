// A plain TCP client for driving the server in the same thread: every wait pumps the Qt event
// loop, so the server under test keeps running while the client blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Runs the Qt event loop (deferred deletions included) for about `ms` milliseconds.
void PumpEvents(int ms);

// Pumps until `done()` is true or `timeoutMs` passed; returns `done()`.
template <typename Done>
bool PumpUntil(Done done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        PumpEvents(2);
    }
    return true;
}

struct TAnswer {
    int Status = 0;
    std::string Head;  // status line and header lines
    std::string Body;
    // The value of the first header line named `name` (ASCII case ignored); empty when none.
    std::string Header(std::string_view name) const;
};

class TRawClient {
public:
    // `receiveBufferBytes` above 0 sets the socket's receive buffer before it connects.
    explicit TRawClient(uint16_t port, int receiveBufferBytes = 0);
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    // Sends all bytes (pumping while the socket is full); false when the peer is gone.
    bool Send(std::string_view bytes);
    // Reads one answer; `headOnly` for the answer to HEAD. Empty when the connection closed or
    // nothing complete came within the time.
    std::optional<TAnswer> ReadAnswer(bool headOnly = false, int timeoutMs = 5000);
    // True when the peer closed the connection (end of stream or reset) within the time;
    // received bytes are dropped.
    bool WaitClosed(int timeoutMs = 5000);
    // Whatever arrived and was not read as an answer.
    const std::string& Pending() const { return FPending; }
    // Waits until at least `count` bytes have arrived (reading all that is there), the peer
    // closed or the time passed; the number that arrived.
    size_t ReadAtLeast(size_t count, int timeoutMs = 5000);
    // Pumps until bytes have arrived that were not read yet; false when none came in the time.
    bool WaitForUnread(int timeoutMs = 5000);
    // Closes with a reset, as a client that drops away does.
    void Reset();
    // Closes as a program ends its socket: with a reset when bytes that arrived are unread.
    void Close();
    // Shuts the sending side; answers can still be read.
    void EndSending();

private:
    // Reads what is there; false when the peer closed.
    bool Fill();

    int FFd = -1;
    std::string FPending;
};
