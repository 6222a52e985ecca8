#include "http/WaitingOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

// A connected pair of local sockets; the writing end is non-blocking with a small send buffer,
// so that an answer of some hundred kilobytes is taken only in part.
class SocketPair {
public:
    SocketPair() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, FEnds), 0);
        const int small = 8 * 1024;
        ::setsockopt(FEnds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::fcntl(FEnds[0], F_SETFL, ::fcntl(FEnds[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(FEnds[1], F_SETFL, ::fcntl(FEnds[1], F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair() {
        ::close(FEnds[0]);
        CloseReader();
    }
    int Writer() const { return FEnds[0]; }
    void CloseReader() {
        if (FEnds[1] >= 0)
            ::close(FEnds[1]);
        FEnds[1] = -1;
    }
    // Reads what has arrived.
    std::string ReadArrived() {
        std::string got;
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(FEnds[1], chunk, sizeof chunk)) > 0)
            got.append(chunk, static_cast<size_t>(n));
        return got;
    }

private:
    int FEnds[2] = {-1, -1};
};

std::string Pattern(size_t size, char first) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(first + i % 23);
    return text;
}

// Writes what waits while the reader takes what arrived, until all is out; returns what arrived.
std::string DrainInto(TWaitingOutput& output, SocketPair& sockets, std::string arrived) {
    for (int turn = 0; turn < 100000 && !output.Empty(); ++turn) {
        EXPECT_NE(output.WriteTo(sockets.Writer()), TWaitingOutput::TWrite::Failed);
        arrived += sockets.ReadArrived();
    }
    return arrived + sockets.ReadArrived();
}

}  // namespace

// Straight to the socket while nothing waits; whatever it does not take (part of the head, of
// an own body or of a shared one) waits and follows in order, and the count of waiting bytes
// ends where it began.
TEST(WaitingOutput, WritesAnAnswerAtOnceAndKeepsOnlyWhatTheSocketDidNotTake) {
    struct TCase {
        const char* Name;
        size_t Head;
        size_t Body;
        bool Shared;
        size_t AlreadyWaiting;
    };
    const TCase cases[] = {
        {"small own", 120, 5, false, 0},
        {"large own", 200, 300 * 1024, false, 0},
        {"large shared", 200, 250 * 1024, true, 0},
        {"head larger than the socket takes", 200 * 1024, 100, false, 0},
        {"head alone", 300, 0, false, 0},
        {"behind waiting output", 150, 40 * 1024, true, 20 * 1024},
    };
    for (const TCase& c : cases) {
        SocketPair sockets;
        size_t total = 0;
        TWaitingOutput output;
        output.CountInto(&total);
        const std::string waiting = Pattern(c.AlreadyWaiting, 'w');
        output.Append(std::string_view(waiting));
        const std::string head = Pattern(c.Head, 'A');
        const std::string body = Pattern(c.Body, 'a');
        auto shared = std::make_shared<const std::string>(body);
        const auto written =
            output.WriteOrKeep(sockets.Writer(), head, c.Shared ? std::string() : std::string(body),
                               c.Shared ? shared : nullptr);
        EXPECT_NE(written, TWaitingOutput::TWrite::Failed) << c.Name;
        EXPECT_EQ(written == TWaitingOutput::TWrite::Done, output.Empty()) << c.Name;
        EXPECT_EQ(total, output.Bytes()) << c.Name;
        const std::string arrived = DrainInto(output, sockets, sockets.ReadArrived());
        EXPECT_TRUE(arrived == waiting + head + body) << c.Name << ": " << arrived.size();
        EXPECT_EQ(total, 0u) << c.Name;
        EXPECT_EQ(*shared, body) << c.Name;  // shared bytes are never written to
    }
}

TEST(WaitingOutput, AnAnswerToAGonePeerFailsAndKeepsNothing) {
    SocketPair sockets;
    sockets.CloseReader();
    size_t total = 0;
    TWaitingOutput output;
    output.CountInto(&total);
    const auto written = output.WriteOrKeep(sockets.Writer(), "HTTP/1.1 200 OK\r\n\r\n",
                                            std::string(1000, 'x'), nullptr);
    EXPECT_EQ(written, TWaitingOutput::TWrite::Failed);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(output.Empty());
    EXPECT_EQ(total, 0u);
}
