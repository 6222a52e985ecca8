// Standard controls: label, button, edit box, memo, check box.
#pragma once

#include "Controls.h"

// Derives from TGraphicControl, so a label has no child list or window handle, unlike the
// TWinControl-based controls below.
class KV_FORMS_API TLabel : public TGraphicControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TLabel(TComponent* owner) : TGraphicControl(owner) {}
    bool WordWrap = false;
    bool Transparent = true;
};

class KV_FORMS_API TButton : public TWinControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TButton(TComponent* owner) : TWinControl(owner) {}
};

class KV_FORMS_API TEdit : public TWinControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    // Member defaults run before this body, so clWindow replaces the clBtnFace that TControl gives
    // Color.
    explicit TEdit(TComponent* owner) : TWinControl(owner) { Color = clWindow; }
    std::string Text;
    bool ReadOnly = false;
    int MaxLength = 0;
    char PasswordChar = 0;
    TNotifyEvent OnChange;
};

// Like TEdit, a memo starts with Color clWindow; WordWrap defaults to true here but to false on
// TLabel.
class KV_FORMS_API TMemo : public TWinControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TMemo(TComponent* owner) : TWinControl(owner) { Color = clWindow; }
    std::string Text;  // lines separated by "\n"
    bool ReadOnly = false;
    bool WordWrap = true;
    TNotifyEvent OnChange;
};

// A TWinControl, so it gets a window handle on its first Handle() call and can hold child
// controls; Checked starts false.
class KV_FORMS_API TCheckBox : public TWinControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TCheckBox(TComponent* owner) : TWinControl(owner) {}
    bool Checked = false;
};
