#include "FileCopy.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "FileSave.h"

namespace kvsys::detail {

bool CopyFileBytes(int sourceFd, int targetFd) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(targetFd, std::string_view(buffer, static_cast<size_t>(got))))
            return false;
    }
}

}  // namespace kvsys::detail
