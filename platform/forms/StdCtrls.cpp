/*
 * Defines the class information of the standard controls: each class's name, its parent class's
 * information and the property names it publishes.
 */
#include "StdCtrls.h"

// The info is a function-local static, built on the first call and shared by later ones; the same
// macro is defined separately in ExtCtrls.cpp.
#define KV_CONTROL_CLASS(Class, Parent, ...)                                             \
    const TClassInfo& Class::StaticClassInfo() {                                         \
        static const TClassInfo info(#Class, &Parent::StaticClassInfo(), {__VA_ARGS__}); \
        return info;                                                                     \
    }

// TLabel's parent here is TGraphicControl, matching its declaration, while the other four hang
// under TWinControl.
KV_CONTROL_CLASS(TLabel, TGraphicControl, "Caption", "Color", "Font", "ParentFont", "Visible",
                 "Enabled", "WordWrap", "Transparent", "OnClick", "OnMouseDown", "OnMouseUp")
KV_CONTROL_CLASS(TButton, TWinControl, "Caption", "Font", "ParentFont", "Visible", "Enabled",
                 "TabStop", "OnClick", "OnMouseDown", "OnMouseUp", "OnStartDock")
KV_CONTROL_CLASS(TEdit, TWinControl, "Text", "Color", "Font", "ParentFont", "Visible", "Enabled",
                 "ReadOnly", "MaxLength", "PasswordChar", "TabStop", "OnChange", "OnClick")
KV_CONTROL_CLASS(TMemo, TWinControl, "Lines", "Color", "Font", "ParentFont", "Visible", "Enabled",
                 "ReadOnly", "WordWrap", "TabStop", "OnChange", "OnClick")
KV_CONTROL_CLASS(TCheckBox, TWinControl, "Caption", "Checked", "Color", "Font", "ParentFont",
                 "Visible", "Enabled", "TabStop", "OnClick")
