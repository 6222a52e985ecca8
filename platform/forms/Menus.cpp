/*
 * Keeps menu items in a tree in which each item lists its sub-items and knows its parent, and
 * builds a main menu around one root item.
 */
#include "Menus.h"

#include <algorithm>

const TClassInfo& TMenuItem::StaticClassInfo() {
    static const TClassInfo info("TMenuItem", &TComponent::StaticClassInfo(),
                                 {"Caption", "Checked", "Enabled", "Visible", "OnClick"});
    return info;
}

TMenuItem::~TMenuItem() {
    // Sub-items go with their item, whoever owns them.
    while (!FItems.empty())
        delete FItems.back();
    // Each deleted sub-item removes itself from FItems in its own destructor, which is what
    // empties the loop above; after that, the item leaves its own parent.
    if (FParent != nullptr)
        FParent->Remove(this);
}

void TMenuItem::Add(TMenuItem* item) {
    if (item->FParent != nullptr)
        item->FParent->Remove(item);
    item->FParent = this;
    FItems.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
    item->FParent = nullptr;
}

const TClassInfo& TMainMenu::StaticClassInfo() {
    static const TClassInfo info("TMainMenu", &TComponent::StaticClassInfo(),
                                 {"Items", "AutoMerge", "OwnerDraw"});
    return info;
}

TMainMenu::TMainMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(this)) {}
