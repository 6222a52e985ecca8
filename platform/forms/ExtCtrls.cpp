/*
 * Keeps one process-wide timer scheduler and has every timer report to it. Each setter that
 * changes Enabled, Interval or OnTimer calls Changed, which passes the timer to the scheduler's
 * TimerChanged, and the destructor calls TimerDestroyed. With no scheduler installed, both calls
 * are skipped and a timer acts only through Fire. The file also defines the class information of
 * panels, shapes and images.
 */
#include "ExtCtrls.h"

namespace {
// Null until SetTimerScheduler runs; both timer calls check it before use.
TTimerScheduler* gScheduler = nullptr;
}

void SetTimerScheduler(TTimerScheduler* scheduler) {
    gScheduler = scheduler;
}
TTimerScheduler* GetTimerScheduler() {
    return gScheduler;
}

const TClassInfo& TTimer::StaticClassInfo() {
    static const TClassInfo info("TTimer", &TComponent::StaticClassInfo(),
                                 {"Enabled", "Interval", "OnTimer"});
    return info;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() {
    if (gScheduler != nullptr)
        gScheduler->TimerDestroyed(this);
}

void TTimer::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    FEnabled = value;
    Changed();
}

void TTimer::SetInterval(int value) {
    if (value == FInterval)
        return;
    FInterval = value;
    Changed();
}

// Always notifies, because std::function values cannot be compared for equality, so even setting
// the same handler again reaches the scheduler.
void TTimer::SetOnTimer(TNotifyEvent handler) {
    FOnTimer = std::move(handler);
    Changed();
}

void TTimer::Fire() {
    if (FOnTimer)
        FOnTimer(this);
}

void TTimer::Changed() {
    if (gScheduler != nullptr)
        gScheduler->TimerChanged(this);
}

#define KV_CONTROL_CLASS(Class, Parent, ...)                                             \
    const TClassInfo& Class::StaticClassInfo() {                                         \
        static const TClassInfo info(#Class, &Parent::StaticClassInfo(), {__VA_ARGS__}); \
        return info;                                                                     \
    }

KV_CONTROL_CLASS(TPanel, TWinControl, "Caption", "Color", "Font", "ParentFont", "Visible",
                 "Enabled", "BevelOuter", "BevelInner", "DockSite", "OnClick", "OnMouseDown",
                 "OnMouseUp", "OnStartDock")
KV_CONTROL_CLASS(TShape, TGraphicControl, "Brush", "Pen", "Shape", "Visible", "Enabled",
                 "OnMouseDown", "OnMouseUp")
KV_CONTROL_CLASS(TImage, TGraphicControl, "Picture", "Stretch", "Visible", "Enabled", "OnClick",
                 "OnMouseDown", "OnMouseUp")
