// What a failed read or write on a non-blocking socket means.
#pragma once

#include <cerrno>

namespace kvhttp {

// A read or write that failed only for want of data or room, or by a signal.
inline bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace kvhttp
