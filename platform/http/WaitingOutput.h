// The answer bytes of one connection that its socket has not taken yet, in order. A piece is
// either bytes of the connection's own or bytes shared with other connections (a file held in
// memory), which go out from where they lie, never copied per connection. The count of waiting
// bytes is added to a total shared by all connections, so that a server can bound it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TWaitingOutput {
public:
    using TShared = std::shared_ptr<const std::string>;
    enum class TWrite { Done, Blocked, Failed };

    TWaitingOutput() = default;
    ~TWaitingOutput();
    TWaitingOutput(const TWaitingOutput&) = delete;
    TWaitingOutput& operator=(const TWaitingOutput&) = delete;

    // From now on the waiting bytes are counted into `total` too (null: nowhere).
    void CountInto(size_t* total);

    size_t Bytes() const { return FBytes; }
    // The memory of its own that it holds, unused room included (shared bytes not counted).
    size_t HeldBytes() const;
    bool Empty() const { return FBytes == 0; }

    void Append(std::string_view bytes);  // copied
    void Append(std::string&& bytes);     // taken over; a small text is copied instead
    void Append(TShared bytes);           // shared
    // Writes to the non-blocking socket `fd` as much as it takes. Failed: the socket cannot be
    // written any more (errno tells why); what waits is then dropped.
    TWrite WriteTo(int fd);
    // An answer's head and body: while nothing waits, straight to `fd` in one call, and only
    // what the socket does not take is kept; otherwise kept behind what waits.
    TWrite WriteOrKeep(int fd, std::string_view head, std::string&& own, TShared shared);
    // Drops what waits and gives its memory back.
    void Clear();

private:
    struct TPiece {
        std::string Own;
        TShared Shared;
        size_t Sent = 0;
        bool Joinable = false;  // small own bytes: later small bytes join it

        std::string_view Rest() const;
    };

    void Count(ptrdiff_t delta);
    void Consume(size_t sent);
    void DropSentPieces();

    std::vector<TPiece> FPieces;
    size_t FFirst = 0;  // the pieces before it are sent
    size_t FBytes = 0;
    size_t* FTotal = nullptr;
};
