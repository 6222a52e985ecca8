// Timers, panels, shapes and images.
#pragma once

#include "Controls.h"

class TTimer;

// Makes timers fire: the host installs one backed by its event loop. Without a scheduler
// timers never fire by themselves (tests call TTimer::Fire).
class KV_FORMS_API TTimerScheduler {
public:
    virtual ~TTimerScheduler() = default;
    // The timer's Enabled, Interval or OnTimer changed: (re)arm or disarm it.
    virtual void TimerChanged(TTimer* timer) = 0;
    virtual void TimerDestroyed(TTimer* timer) = 0;
};
KV_FORMS_API void SetTimerScheduler(TTimerScheduler* scheduler);
KV_FORMS_API TTimerScheduler* GetTimerScheduler();

class KV_FORMS_API TTimer : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    int Interval() const { return FInterval; }
    void SetInterval(int value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler);
    // Runs OnTimer once, as a tick would.
    void Fire();

private:
    void Changed();
    bool FEnabled = true;
    int FInterval = 1000;
    TNotifyEvent FOnTimer;
};

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class KV_FORMS_API TPanel : public TWinControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TPanel(TComponent* owner) : TWinControl(owner) {}
    TBevelCut BevelOuter = bvRaised;
    TBevelCut BevelInner = bvNone;
};

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

class KV_FORMS_API TShape : public TGraphicControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TShape(TComponent* owner) : TGraphicControl(owner) {}
    TShapeType Shape = stRectangle;
    TColor BrushColor = clWhite;
    TColor PenColor = clBlack;
};

class KV_FORMS_API TImage : public TGraphicControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TImage(TComponent* owner) : TGraphicControl(owner) {}
    std::string PictureUrl;  // address of the picture the page shows
    bool Stretch = false;
};
