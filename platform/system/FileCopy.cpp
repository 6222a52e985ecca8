/*
 * Copies file bytes in 64 KiB chunks until end of file. CopySteadyFile rewinds the source, copies
 * all of it, then compares a fresh fstat with the caller's earlier status through SameContent, so
 * a writer's change during the copy shows up as Changed.
 */
#include "FileCopy.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "FileSave.h"
#include "FileSettling.h"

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

TSteadyCopy CopySteadyFile(int sourceFd, const struct stat& before, int targetFd) {
    // Rewinding makes the copy whole whatever the caller read earlier; an lseek result other than
    // 0 counts as a failure.
    if (::lseek(sourceFd, 0, SEEK_SET) != 0 || !CopyFileBytes(sourceFd, targetFd))
        return TSteadyCopy::Failed;
    struct stat after {};
    if (::fstat(sourceFd, &after) != 0)
        return TSteadyCopy::Failed;
    return SameContent(before, after) ? TSteadyCopy::Copied : TSteadyCopy::Changed;
}

}  // namespace kvsys::detail
