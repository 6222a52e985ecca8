#include "PostedBody.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "system/FileSave.h"

TPostedBody::~TPostedBody() {
    Clear();
}

bool TPostedBody::Start(int64_t announced, const std::string& folder) {
    Clear();
    if (announced > cMemoryBytes) {
        FFd = kvsys::OpenUnnamedFile(folder);
        // A folder that cannot be written to still gets the body, and the answer that an
        // upload into it gets.
        if (FFd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            std::error_code ec;
            const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
            if (!ec)
                FFd = kvsys::OpenUnnamedFile(temporary.native());
        }
        if (FFd < 0)
            return false;
    }
    FStarted = true;
    return true;
}

void TPostedBody::Clear() {
    Unmap();
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    // A large body's memory goes back at once rather than staying with a kept-alive
    // connection; the few bytes of a message post are kept for the next one.
    if (FMemory.capacity() > cKeptBytes)
        std::string().swap(FMemory);
    else
        FMemory.clear();
    FSize = 0;
    FStarted = false;
}

bool TPostedBody::Append(std::string_view bytes) {
    if (FFd < 0) {
        FMemory.append(bytes);
    } else {
        Unmap();
        if (!kvsys::WriteAll(FFd, bytes))
            return false;
    }
    FSize += static_cast<int64_t>(bytes.size());
    return true;
}

std::string_view TPostedBody::Bytes() {
    if (FFd < 0)
        return FMemory;
    if (FMap == nullptr && FSize > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(FSize), PROT_READ, MAP_SHARED, FFd, 0);
        if (map == MAP_FAILED)
            throw std::system_error(errno, std::generic_category(), "cannot map the body");
        FMap = map;
        FMapSize = static_cast<size_t>(FSize);
    }
    return {static_cast<const char*>(FMap), FMapSize};
}

std::string_view TPostedBody::Read(int64_t offset, size_t size, std::string& buffer) {
    const auto from = static_cast<size_t>(std::clamp<int64_t>(offset, 0, FSize));
    const size_t wanted = std::min(size, static_cast<size_t>(FSize) - from);
    if (FFd < 0)
        return std::string_view(FMemory).substr(from, wanted);
    buffer.resize(wanted);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n =
            ::pread(FFd, buffer.data() + got, wanted - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "cannot read the body");
        if (n == 0)
            break;  // the file is shorter than the body it was given
        got += static_cast<size_t>(n);
    }
    return std::string_view(buffer).substr(0, got);
}

void TPostedBody::Unmap() {
    if (FMap != nullptr)
        ::munmap(FMap, FMapSize);
    FMap = nullptr;
    FMapSize = 0;
}
