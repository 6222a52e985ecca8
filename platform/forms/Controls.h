// Visual controls: TControl (containment through Parent), TWinControl (child controls and a
// window handle), TGraphicControl.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftStateItem : uint16_t {
    ssShift = 1 << 0,
    ssAlt = 1 << 1,
    ssCtrl = 1 << 2,
    ssLeft = 1 << 3,
    ssRight = 1 << 4,
    ssMiddle = 1 << 5,
    ssDouble = 1 << 6,
};
// A set of TShiftStateItem flags.
using TShiftState = uint16_t;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum THelpType { htKeyword, htContext };

class TWinControl;
class TDragDockObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TStartDockEvent = std::function<void(TObject* Sender, TDragDockObject*& DragObject)>;
using TEndDockEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
using THelpEvent = std::function<bool(uint16_t Command, intptr_t Data, bool& CallHelp)>;

class KV_FORMS_API TControl : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    explicit TControl(TComponent* owner);
    ~TControl() override;

    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Visible = true;
    bool Enabled = true;
    std::string Caption;
    TColor Color = clBtnFace;
    TFont Font;
    TAlign Align = alNone;
    bool ParentFont = true;
    // One-shot mark read by the update statement list; True by default.
    bool ParentCustomHint = true;
    THelpType HelpType = htContext;
    std::string HelpKeyword;
    int HelpContext = 0;

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TStartDockEvent OnStartDock;
    TEndDockEvent OnEndDock;

    virtual int ClientWidth() const { return Width; }
    virtual int ClientHeight() const { return Height; }
    void SetClientWidth(int value) { Width = value; }
    void SetClientHeight(int value) { Height = value; }

    TWinControl* Parent() const { return FParent; }
    // Moves the control into `parent`'s child list (nullptr: takes it out of any).
    void SetParent(TWinControl* parent);

    const std::string& Hint() const { return FHint; }
    // Sets the hint text with change handling (HintChanged runs).
    void SetHint(const std::string& value);
    // Stores the hint text as it is, without any change handling: the property bag's writer.
    void SetHintDirect(std::string value) { FHint = std::move(value); }

protected:
    virtual void HintChanged() {}

private:
    TWinControl* FParent = nullptr;
    std::string FHint;
};

class KV_FORMS_API TWinControl : public TControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    explicit TWinControl(TComponent* owner);
    // Frees every child control, then (as a component) what it owns.
    ~TWinControl() override;

    bool DockSite = false;
    bool TabStop = true;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(index); }

    // The window handle, created on first use: a positive 31-bit number, drawn at random and
    // never given out twice in a run.
    int Handle();
    bool HandleAllocated() const { return FHandle != 0; }

protected:
    virtual void HandleCreated() {}

private:
    friend class TControl;
    std::vector<TControl*> FControls;
    int FHandle = 0;
};

class KV_FORMS_API TGraphicControl : public TControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TGraphicControl(TComponent* owner) : TControl(owner) {}
};

// Draws window handles: unique positive 31-bit numbers in a random order.
KV_FORMS_API int kvNewWindowHandle();
