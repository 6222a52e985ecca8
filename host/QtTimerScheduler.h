// Makes the class library's timers fire on the host's event loop.
#pragma once

#include <QObject>
#include <QTimer>
#include <unordered_map>

#include "forms/ExtCtrls.h"

class TQtTimerScheduler : public QObject, public TTimerScheduler {
    Q_OBJECT
public:
    void TimerChanged(TTimer* timer) override;
    void TimerDestroyed(TTimer* timer) override;

private:
    std::unordered_map<TTimer*, QTimer*> FTimers;
};
