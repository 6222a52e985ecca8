// Menus: a main menu is a tree of menu items.
#pragma once

#include "Controls.h"

// A node of the menu tree; Add and Remove keep FParent and the parent's FItems in step, and
// destroying an item deletes its sub-items.
class KV_FORMS_API TMenuItem : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
    ~TMenuItem() override;

    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    TNotifyEvent OnClick;

    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int index) const { return FItems.at(index); }
    TMenuItem* Parent() const { return FParent; }
    // Takes the item from its current parent first, so adding moves the item rather than listing
    // it under two parents.
    void Add(TMenuItem* item);
    void Remove(TMenuItem* item);

private:
    TMenuItem* FParent = nullptr;
    std::vector<TMenuItem*> FItems;
};

class KV_FORMS_API TMainMenu : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TMainMenu(TComponent* owner);
    // The invisible root item whose children are the menu bar's items.
    TMenuItem* Items() const { return FItems; }

private:
    // The root item, created in the constructor with the menu as its component owner.
    TMenuItem* FItems;
};
