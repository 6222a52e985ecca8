#include "kvControlTree.h"

#include "kvPageScript.h"
#include "kvVclTable.h"

namespace {

// Class names that start with "tform" are rendered by the form library, whatever they are.
std::string ControlLibraryKey(TControl* control) {
    const std::string lower = LowerCase(control->ClassName());
    if (lower.compare(0, 5, "tform") == 0)
        return "kvtform.dll";
    return kvGetDllName(control);
}

void AddExtras(const TKVVclDLL& library, TControl* control, TKVExtrasList& extras) {
    if (library.GetExtra == nullptr)
        return;
    for (const std::string& line : kvCallEntry(library.GetExtra, control)) {
        extras.AddOnce("    " + line);
    }
}

// An embedded form's timer becomes an interval of the page that posts to the embedded form.
void RenderEmbeddedTimer(TTimer& timer, TKVTextList& mounted) {
    const bool runs = kvTimerRunsInPage(timer);
    if (runs) {
        auto* owner = dynamic_cast<TWinControl*>(timer.Owner());
        kvAddEmbeddedFormTimer(mounted, timer, owner != nullptr ? owner->Handle() : 0);
    }
    kvMarkTimer(timer, runs);
}

void RenderChildren(TWinControl& parent, TKVPageLists& lists) {
    const int count = parent.ControlCount();
    for (int i = 0; i < count; ++i)
        kvControlToHtml(parent.Controls(i), lists);
}

void RenderEmbeddedComponents(TWinControl& form, TKVPageLists& lists) {
    const int count = form.ComponentCount();
    for (int i = 0; i < count; ++i) {
        TComponent* component = form.Components(i);
        const std::string className = component->ClassName();
        if (className == "TMainMenu") {
            kvComponentToHtml(component, lists);
        } else if (className == "TTimer") {
            if (auto* timer = dynamic_cast<TTimer*>(component)) {
                RenderEmbeddedTimer(*timer, lists.Mounted);
            }
        }
    }
}

// What a windowed control holds. A failure ends the walk where it happened; the lines
// already appended stay and the control's own tail, data, mounted and methods lines follow.
void RenderContents(TControl* control, TKVPageLists& lists) {
    try {
        if (!kvIsWinControl(control))
            return;
        auto* windowed = dynamic_cast<TWinControl*>(control);
        if (windowed == nullptr)
            return;
        RenderChildren(*windowed, lists);
        // Only forms publish WindowMenu: this is a form shown inside the page.
        if (kvHasProp(control, "WindowMenu"))
            RenderEmbeddedComponents(*windowed, lists);
    } catch (...) {
        // Swallowed by design: one broken child must not take its siblings' page down.
    }
}

}  // namespace

void kvAddLines8(const std::vector<std::string>& lines, TKVTextList& list) {
    for (const std::string& line : lines)
        list.Add(line);
}

void kvAddLines16(const std::vector<std::string>& lines, TKVTextList& list) {
    for (const std::string& line : lines)
        list.Add(line);
}

void kvControlToHtml(TControl* control, TKVPageLists& lists) {
    const TKVVclDLL* library = kvFindVclDll(ControlLibraryKey(control));
    if (library == nullptr)
        return;
    AddExtras(*library, control, lists.Extras);
    kvAddLines8(kvCallEntry(library->GetHead, control), lists.Body);
    RenderContents(control, lists);
    if (library->GetTail != nullptr)
        kvAddLines8(kvCallEntry(library->GetTail, control), lists.Body);
    kvAddLines16(kvCallEntry(library->GetData, control), lists.Data);
    if (library->GetMount != nullptr) {
        kvAddLines16(kvCallEntry(library->GetMount, control), lists.Mounted);
    }
    if (library->GetMethods != nullptr) {
        kvAddLines16(kvCallEntry(library->GetMethods, control), lists.Methods);
    }
}

void kvComponentToHtml(TComponent* component, TKVPageLists& lists) {
    const TKVVclDLL* library = kvFindVclDll(kvGetDllName(component));
    if (library == nullptr)
        return;
    kvAddLines8(kvCallEntry(library->GetHead, component), lists.Body);
    kvAddLines8(kvCallEntry(library->GetTail, component), lists.Body);
    kvAddLines16(kvCallEntry(library->GetData, component), lists.Data);
}
