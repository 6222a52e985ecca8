#include "QtTimerScheduler.h"

#include <cstdio>
#include <exception>
#include <string>

#include "engine/kvLog.h"

namespace {

// A failure must not travel into the event loop, which would end the program: it is reported
// as the server reports a failed request event, and the timer goes on.
void FireReported(TTimer* timer) {
    const std::string name = timer->Name;  // the handler may free its own timer
    std::string failure;
    try {
        timer->Fire();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    AddMsg(" -> Exception in timer " + name + ": " + failure);
    std::fprintf(stderr, "korvo-server: timer %s: %s\n", name.c_str(), failure.c_str());
}

}  // namespace

void TQtTimerScheduler::TimerChanged(TTimer* timer) {
    QTimer*& q = FTimers[timer];
    if (q == nullptr) {
        q = new QTimer(this);
        connect(q, &QTimer::timeout, this, [timer] { FireReported(timer); });
    }
    if (timer->Enabled() && timer->Interval() > 0 && timer->OnTimer()) {
        q->start(timer->Interval());
    } else {
        q->stop();
    }
}

void TQtTimerScheduler::TimerDestroyed(TTimer* timer) {
    auto it = FTimers.find(timer);
    if (it == FTimers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    FTimers.erase(it);
}
