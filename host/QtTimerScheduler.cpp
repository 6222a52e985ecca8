#include "QtTimerScheduler.h"

void TQtTimerScheduler::TimerChanged(TTimer* timer) {
    QTimer*& q = FTimers[timer];
    if (q == nullptr) {
        q = new QTimer(this);
        connect(q, &QTimer::timeout, this, [timer] { timer->Fire(); });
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
