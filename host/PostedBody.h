// The body of the request that a connection receives: held in memory while it is small, and
// beyond that written as it arrives to a file without a name, which goes with the connection
// (or with the process, however it ends) and so never stays behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TPostedBody {
public:
    // A larger body goes to a file: the memory that bodies in progress hold stays bounded
    // whatever clients announce or send.
    static constexpr int64_t cMemoryBytes = 64 * 1024;
    // Memory of a small body kept for the connection's next one.
    static constexpr size_t cKeptBytes = 1024;

    TPostedBody() = default;
    ~TPostedBody();
    TPostedBody(const TPostedBody&) = delete;
    TPostedBody& operator=(const TPostedBody&) = delete;

    // Drops any former body and prepares for one of `announced` bytes; one beyond
    // cMemoryBytes is written to a file made in `folder` (in the system's temporary folder
    // when `folder` cannot be written to). False when no file can be made, with errno saying
    // why.
    bool Start(int64_t announced, const std::string& folder);
    void Clear();
    bool Started() const { return FStarted; }
    bool InFile() const { return FFd >= 0; }
    int64_t Size() const { return FSize; }

    // False when the bytes cannot be written, with errno saying why.
    bool Append(std::string_view bytes);

    // The body received so far. A body in a file is mapped read-only, so its pages are the
    // file's and not the process's own memory; the view is valid until the next Append or Clear.
    // Throws std::system_error when the file cannot be mapped.
    std::string_view Bytes();
    // Up to `size` bytes of the body from `offset` on, fewer only where the body ends: a view
    // of the body in memory, or of `buffer`, which a body in a file is read into. A large body
    // read so a block at a time costs the process no more than the block. Throws
    // std::system_error when the file cannot be read.
    std::string_view Read(int64_t offset, size_t size, std::string& buffer);
    // The file that holds the body; -1 while it is held in memory.
    int File() const { return FFd; }

private:
    void Unmap();

    std::string FMemory;
    int FFd = -1;
    int64_t FSize = 0;
    bool FStarted = false;
    void* FMap = nullptr;
    size_t FMapSize = 0;
};
