/*
 * SIGTERM and SIGINT reach the Qt event loop through a self-pipe: the handler writes one byte, and
 * a socket notifier on the read end runs `stop` there. The pipe and the handlers are set up
 * together by kvStopOnSignals.
 */
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>

namespace {

// The signal handler only writes a byte here: nothing else it could do is safe in a handler.
int gStopPipe[2] = {-1, -1};

extern "C" void kvOnStopSignal(int) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gStopPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void kvStopOnSignals(QObject* owner, std::function<void()> stop) {
    if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("korvo-server: a stop by signal will not clean up");
        return;
    }
    auto* notifier = new QSocketNotifier(gStopPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [notifier, stop = std::move(stop)] {
                         // The byte is never read from the pipe, so the notifier stays disabled;
                         // otherwise it would keep firing and run `stop` again.
                         notifier->setEnabled(false);
                         stop();
                     });
    struct sigaction action {};
    action.sa_handler = kvOnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
}
