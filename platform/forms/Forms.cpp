/*
 * Ties forms to the global Screen: a form's constructor lists it, its destructor unlists it, and
 * the first request for its window handle enters the handle in the screen's index.
 * FindFormByHandle uses that index to map a handle back to its form. Screen keeps forms in a
 * vector in creation order and handles in a hash map.
 */
#include "Forms.h"

#include <algorithm>

// Created at static initialisation and not freed here; each TCustomForm constructor and destructor
// dereferences it.
TScreen* Screen = new TScreen(nullptr);
TApplication* Application = new TApplication(nullptr);

const TClassInfo& TCustomForm::StaticClassInfo() {
    static const TClassInfo info("TCustomForm", &TWinControl::StaticClassInfo());
    return info;
}

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    // Forms start hidden, so the first Show call finds Visible false and runs OnShow.
    Visible = false;
    ParentFont = false;
    Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
    // Runs before ~TWinControl frees the children, so the form is already off the screen's list
    // and index while its child controls are being deleted.
    Screen->RemoveForm(this);
}

void TCustomForm::Show() {
    if (Visible)
        return;
    Visible = true;
    if (OnShow)
        OnShow(this);
}

// Called from inside Handle() after FHandle is stored, so this nested Handle() call returns that
// value without creating a second handle.
void TCustomForm::HandleCreated() {
    Screen->IndexHandle(this, Handle());
}

const TClassInfo& TForm::StaticClassInfo() {
    static const TClassInfo info("TForm", &TCustomForm::StaticClassInfo(),
                                 {"Action",
                                  "ActiveControl",
                                  "Align",
                                  "AlphaBlend",
                                  "AlphaBlendValue",
                                  "AutoScroll",
                                  "AutoSize",
                                  "BorderIcons",
                                  "BorderStyle",
                                  "BorderWidth",
                                  "Caption",
                                  "ClientHeight",
                                  "ClientWidth",
                                  "Color",
                                  "TransparentColor",
                                  "TransparentColorValue",
                                  "Constraints",
                                  "DockSite",
                                  "DragKind",
                                  "DragMode",
                                  "Enabled",
                                  "ParentFont",
                                  "Font",
                                  "FormStyle",
                                  "HelpFile",
                                  "HorzScrollBar",
                                  "Icon",
                                  "KeyPreview",
                                  "Menu",
                                  "ParentBiDiMode",
                                  "PixelsPerInch",
                                  "PopupMenu",
                                  "Position",
                                  "PrintScale",
                                  "Scaled",
                                  "ScreenSnap",
                                  "ShowHint",
                                  "SnapBuffer",
                                  "VertScrollBar",
                                  "Visible",
                                  "WindowState",
                                  "WindowMenu",
                                  "OnHelp",
                                  "OnMouseDown",
                                  "OnMouseUp",
                                  "OnShow",
                                  "OnStartDock",
                                  "OnClick"});
    return info;
}

const TClassInfo& TScreen::StaticClassInfo() {
    static const TClassInfo info("TScreen", &TComponent::StaticClassInfo());
    return info;
}

// Uses find, not operator[], so an unknown handle adds no entry; a form whose handle was never
// requested is not found.
TCustomForm* TScreen::FindFormByHandle(int handle) const {
    auto it = FByHandle.find(handle);
    return it == FByHandle.end() ? nullptr : it->second;
}

void TScreen::AddForm(TCustomForm* form) {
    FForms.push_back(form);
}

void TScreen::RemoveForm(TCustomForm* form) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
    // Only forms that got a handle were indexed; checking HandleAllocated first keeps Handle()
    // from creating a handle during destruction.
    if (form->HandleAllocated())
        FByHandle.erase(form->Handle());
}

void TScreen::IndexHandle(TCustomForm* form, int handle) {
    // Assignment replaces any form already stored under the same handle.
    FByHandle[handle] = form;
}

const TClassInfo& TApplication::StaticClassInfo() {
    static const TClassInfo info("TApplication", &TComponent::StaticClassInfo());
    return info;
}
