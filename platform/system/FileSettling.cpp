#include "FileSettling.h"

#include <ctime>

namespace kvsys::detail {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t Milliseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

std::string WritingProblem(const struct stat& info) {
    if (!SameTime(info.st_mtim, info.st_ctim))
        return {};  // changed after its last write: the writer is done
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t since = Milliseconds(now) - Milliseconds(info.st_mtim);
    if (since >= cSettleMilliseconds)
        return {};
    // A write dated ahead of this clock (a file server's clock) is as fresh as one just made.
    return since >= 0 ? "is being written: its last write was " + std::to_string(since) + " ms ago"
                      : "is being written: its last write is dated " + std::to_string(-since) +
                            " ms ahead of this machine's clock";
}

bool SameContent(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

}  // namespace kvsys::detail
