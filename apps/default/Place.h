// Creates a control as a form designer would: owned by the form (which frees it), placed in
// `parent`, named and positioned.
#pragma once

#include "forms/KorvoApplication.h"

template <class T>
T* Place(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width,
         int height) {
    auto* control = new T(owner);
    control->Name = name;
    control->Left = left;
    control->Top = top;
    control->Width = width;
    control->Height = height;
    control->SetParent(parent);
    return control;
}
