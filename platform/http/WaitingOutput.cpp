/*
 * Queues the answer bytes that a connection's socket has not taken and writes them with one send
 * or sendmsg call over up to 16 pieces. Small own texts join into pieces of up to 16 KiB, while
 * large and shared texts keep pieces of their own. FFirst marks the first piece not fully sent.
 * Every change to the waiting count goes through Count, which keeps FBytes and the shared total in
 * step.
 */
#include "http/WaitingOutput.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "http/SocketErrors.h"

namespace {

// Own bytes below this join one piece; larger texts keep pieces of their own.
constexpr size_t kJoinedBytes = 16 * 1024;
// At most this many pieces go into one call; the rest wait for the next round of the loop.
constexpr int kPiecesPerWrite = 16;
constexpr size_t kKeptPieceSlots = 8;  // a longer list of pieces is freed once all are sent

// One write of `parts`, repeated when a signal interrupts it. A single part takes send, which
// costs the kernel less than sendmsg.
ssize_t SendParts(int fd, iovec* parts, size_t count) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE, and
    // MSG_DONTWAIT keeps the call from blocking.
    constexpr int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    ssize_t n = 0;
    if (count == 1) {
        do {
            n = ::send(fd, parts[0].iov_base, parts[0].iov_len, flags);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    do {
        n = ::sendmsg(fd, &message, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

iovec Part(std::string_view bytes) {
    return {const_cast<char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view TWaitingOutput::TPiece::Rest() const {
    const std::string& bytes = Shared ? *Shared : Own;
    return std::string_view(bytes).substr(Sent);
}

TWaitingOutput::~TWaitingOutput() {
    Clear();
}

void TWaitingOutput::CountInto(size_t* total) {
    // The waiting bytes move from the old total to the new one, so each total counts them exactly
    // once.
    if (FTotal != nullptr) {
        *FTotal -= FBytes;
    }
    FTotal = total;
    if (FTotal != nullptr) {
        *FTotal += FBytes;
    }
}

size_t TWaitingOutput::HeldBytes() const {
    // A string whose capacity fits within the small-string room holds no heap memory, so only
    // larger capacities are counted.
    const size_t inlineCapacity = std::string().capacity();
    size_t held = FPieces.capacity() * sizeof(TPiece);
    for (const TPiece& piece : FPieces) {
        held += piece.Own.capacity() > inlineCapacity ? piece.Own.capacity() : 0;
    }
    return held;
}

void TWaitingOutput::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    // Joins onto the last piece only while it stays within 16 KiB: 10,000 waiting bytes plus 6,384
    // join, but plus 6,385 they start a new piece.
    if (!FPieces.empty() && FPieces.back().Joinable &&
        FPieces.back().Own.size() + bytes.size() <= kJoinedBytes) {
        FPieces.back().Own.append(bytes);
    } else {
        FPieces.push_back({std::string(bytes), nullptr, 0, bytes.size() < kJoinedBytes});
    }
    Count(static_cast<ptrdiff_t>(bytes.size()));
}

void TWaitingOutput::Append(std::string&& bytes) {
    if (bytes.size() < kJoinedBytes) {
        Append(std::string_view(bytes));
        return;
    }
    const size_t size = bytes.size();
    FPieces.push_back({std::move(bytes), nullptr, 0, false});
    Count(static_cast<ptrdiff_t>(size));
}

void TWaitingOutput::Append(TShared bytes) {
    if (!bytes || bytes->empty()) {
        return;
    }
    const size_t size = bytes->size();
    FPieces.push_back({{}, std::move(bytes), 0, false});
    Count(static_cast<ptrdiff_t>(size));
}

TWaitingOutput::TWrite TWaitingOutput::WriteOrKeep(int fd, std::string_view head, std::string&& own,
                                                   TShared shared) {
    if (!Empty()) {
        Append(head);
        Append(std::move(own));
        Append(std::move(shared));
        return TWrite::Blocked;
    }
    const std::string_view body = shared ? std::string_view(*shared) : std::string_view(own);
    iovec parts[] = {Part(head), Part(body)};
    const ssize_t n = SendParts(fd, parts, body.empty() ? 1 : 2);
    if (n < 0 && !kvhttp::WouldBlock()) {
        return TWrite::Failed;
    }
    // Worked case: with a 100-byte head and a 1000-byte own body, a socket that takes 300 bytes
    // leaves no head, 200 body bytes are erased and 800 are kept. On would-block, n is negative
    // and everything is kept.
    size_t sent = n < 0 ? 0 : static_cast<size_t>(n);
    const size_t headSent = std::min(sent, head.size());
    Append(head.substr(headSent));
    sent -= headSent;
    if (shared && sent < shared->size()) {
        const size_t rest = shared->size() - sent;
        // The shared text is kept whole, with Sent marking the bytes already out, so it is not
        // copied.
        FPieces.push_back({{}, std::move(shared), sent, false});
        Count(static_cast<ptrdiff_t>(rest));
    } else if (!shared && sent < own.size()) {
        own.erase(0, sent);
        Append(std::move(own));
    }
    return Empty() ? TWrite::Done : TWrite::Blocked;
}

TWaitingOutput::TWrite TWaitingOutput::WriteTo(int fd) {
    while (!Empty()) {
        iovec parts[kPiecesPerWrite];
        size_t count = 0;
        for (size_t i = FFirst; i < FPieces.size() && count < kPiecesPerWrite; ++i) {
            parts[count++] = Part(FPieces[i].Rest());
        }
        const ssize_t n = SendParts(fd, parts, count);
        if (n < 0 && kvhttp::WouldBlock()) {
            return TWrite::Blocked;
        }
        if (n < 0) {
            // Clear frees memory and may change errno, so the write's errno is restored for the
            // caller.
            const int error = errno;
            Clear();
            errno = error;
            return TWrite::Failed;
        }
        Consume(static_cast<size_t>(n));
    }
    return TWrite::Done;
}

void TWaitingOutput::Clear() {
    Count(-static_cast<ptrdiff_t>(FBytes));
    std::vector<TPiece>().swap(FPieces);
    FFirst = 0;
}

void TWaitingOutput::Count(ptrdiff_t delta) {
    // A negative delta wraps around in size_t, and adding the wrapped value subtracts: 100 plus
    // -30 gives 70.
    FBytes += static_cast<size_t>(delta);
    if (FTotal != nullptr) {
        *FTotal += static_cast<size_t>(delta);
    }
}

// Counts `sent` bytes off the first pieces; a piece sent whole gives its memory back at once.
void TWaitingOutput::Consume(size_t sent) {
    // Worked case: with pieces holding 10 and 20 bytes and 15 bytes sent, the first piece is
    // released and FFirst moves on, and the second piece's Sent grows by 5.
    Count(-static_cast<ptrdiff_t>(sent));
    while (sent > 0) {
        TPiece& piece = FPieces[FFirst];
        const size_t taken = std::min(sent, piece.Rest().size());
        piece.Sent += taken;
        sent -= taken;
        if (piece.Rest().empty()) {
            std::string().swap(piece.Own);
            piece.Shared.reset();
            ++FFirst;
        }
    }
    DropSentPieces();
}

void TWaitingOutput::DropSentPieces() {
    if (FFirst < FPieces.size()) {
        // Sent slots are erased only when there are more than 8 and they make up at least half the
        // list: 9 of 18 are erased, but 9 of 20 are not.
        if (FFirst > kKeptPieceSlots && FFirst * 2 >= FPieces.size()) {
            FPieces.erase(FPieces.begin(), FPieces.begin() + static_cast<ptrdiff_t>(FFirst));
            FFirst = 0;
        }
        return;
    }
    FFirst = 0;
    // With everything sent, a small list keeps its slots for reuse, while a larger one is freed.
    if (FPieces.capacity() > kKeptPieceSlots) {
        std::vector<TPiece>().swap(FPieces);
    } else {
        FPieces.clear();
    }
}
