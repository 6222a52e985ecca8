// kvtmainmenu.dll: a TMainMenu as a horizontal el-menu built from Items(): an item with
// sub-items is an el-submenu, any other an el-menu-item whose click posts an event of the
// main menu with the item's key as its value. Items captioned "-" (separators) are left out.
//
// An item's key is its full name, or for an item without a name the menu's full name,
// "__item" and its index path (mainmenu1__item0_2). Data members: <key>__cap, __vis, __ena.
#include <functional>

#include "VclLibrary.h"

namespace {

using namespace kvvcl;

struct TMenuEntry {
    TMenuItem* Item;
    std::string Key;
};

// Element's menu bar is 60 px high; a desktop menu bar is about 30. The server asks a main
// menu's library for head, tail and data only (no page-head lines), so the rule travels in
// the markup, as a style sheet link that is legal in the body.
constexpr const char* kCompactStyle =
    "<link rel=\"stylesheet\" href=\"data:text/css,"
    ".kvmainmenu.el-menu--horizontal>.el-menu-item,"
    ".kvmainmenu.el-menu--horizontal>.el-submenu%20.el-submenu__title"
    "{height:32px;line-height:32px}\">";

bool IsSeparator(const TMenuItem& item) {
    return item.Caption == "-";
}

std::string ItemKey(const TMenuItem& item, const std::string& menuName, const std::string& path) {
    return item.Name.empty() ? menuName + "__item" + path : FullName(&item);
}

// Calls `visit` for every item below `parent` that the menu shows, depth first.
void ForEachEntry(TMenuItem* parent, const std::string& menuName, const std::string& path,
                  const std::function<void(const TMenuEntry&, bool enter)>& visit) {
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* item = parent->Items(i);
        if (IsSeparator(*item))
            continue;
        const std::string itemPath =
            path.empty() ? std::to_string(i) : path + "_" + std::to_string(i);
        const TMenuEntry entry{item, ItemKey(*item, menuName, itemPath)};
        visit(entry, true);
        ForEachEntry(item, menuName, itemPath, visit);
        visit(entry, false);
    }
}

void ForEachEntry(TComponent* c, const std::function<void(const TMenuEntry&, bool enter)>& visit) {
    ForEachEntry(As<TMainMenu>(c).Items(), FullName(c), "", visit);
}

TProps ItemProps(const TMenuItem& item) {
    return {{"cap", TextLiteral(DisplayCaption(item.Caption))},
            {"vis", BoolLiteral(item.Visible)},
            {"ena", BoolLiteral(item.Enabled)}};
}

std::string ItemAttrs(const std::string& key) {
    return "index=\"" + key + "\" " + ShowAttr(key) + " " + DisabledAttr(key);
}

// An item counts as reachable when it and every item above it is enabled and visible.
bool ItemReachable(const TMenuItem* item) {
    for (; item != nullptr && item->Parent() != nullptr; item = item->Parent())
        if (!item->Enabled || !item->Visible)
            return false;
    return item != nullptr;
}

class TMainMenuRenderer : public TControlRenderer {
public:
    TLines Head(TComponent* c) const override {
        TLines lines = {kCompactStyle,
                        "<el-menu mode=\"horizontal\" class=\"kvmainmenu\" "
                        "style=\"position:absolute;left:0;top:0;right:0;z-index:10\">"};
        ForEachEntry(c, [&](const TMenuEntry& entry, bool enter) {
            const std::string caption = "{{" + Member(entry.Key, "cap") + "}}";
            if (entry.Item->Count() > 0) {
                lines.push_back(enter ? "<el-submenu " + ItemAttrs(entry.Key) +
                                            "><template slot=\"title\">" + caption + "</template>"
                                      : "</el-submenu>");
            } else if (enter) {
                const std::string click = EventCall(c, "&quot;" + entry.Key + "&quot;", "onclick");
                lines.push_back("<el-menu-item " + ItemAttrs(entry.Key) + " " +
                                HandlerAttr("@click", click) + ">" + caption + "</el-menu-item>");
            }
        });
        return lines;
    }
    TLines Tail(TComponent*) const override { return {"</el-menu>"}; }

    TLines Data(TComponent* c) const override { return ItemLines(c, DataLines); }
    void Action(std::string& answer, TComponent* c) const override {
        WriteJsonArray(answer, ItemLines(c, ActionLines));
    }

    // The value names the item that was clicked.
    void Event(TComponent* c, const TEventMessage& message) const override {
        if (!message.Value)
            return;
        TMenuItem* clicked = nullptr;
        ForEachEntry(c, [&](const TMenuEntry& entry, bool enter) {
            if (enter && clicked == nullptr && entry.Key == *message.Value)
                clicked = entry.Item;
        });
        if (clicked != nullptr && clicked->Count() == 0 && ItemReachable(clicked))
            Notify(clicked->OnClick, clicked);
    }

private:
    static TLines ItemLines(TComponent* c, TLines (*lines)(std::string_view, const TProps&)) {
        TLines all;
        ForEachEntry(c, [&](const TMenuEntry& entry, bool enter) {
            if (!enter)
                return;
            const TLines item = lines(entry.Key, ItemProps(*entry.Item));
            all.insert(all.end(), item.begin(), item.end());
        });
        return all;
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TMainMenuRenderer)
