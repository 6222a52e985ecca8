#include "kvUpdate.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kvVclTable.h"

namespace {

constexpr std::string_view kRealPrefix = "/*real*/ ";

bool IsSubFormClass(const TClassInfo& info) {
    const std::string_view name = info.Name;
    return name.size() >= 5 && SameText(name.substr(0, 5), "tform");
}

// What a walk needs to know of a component's class, worked out once per class: a cast across
// the libraries' classes compares type names. Kept no longer than the walk, as the libraries'
// records are.
class TKVClassFacts {
public:
    struct TFacts {
        const TClassInfo* Info;
        bool Control;  // its components are controls
        bool SubForm;  // a class named "TForm..."
    };

    const TFacts& Of(TComponent* component) {
        const TClassInfo* info = &component->ClassInfo();
        for (size_t i = 0; i < FCount; ++i) {
            if (FFacts[i].Info == info)
                return FFacts[i];
        }
        FSpare = {info, dynamic_cast<TControl*>(component) != nullptr, IsSubFormClass(*info)};
        if (FCount == kClasses)
            return FSpare;
        FFacts[FCount] = FSpare;
        return FFacts[FCount++];
    }

private:
    static constexpr size_t kClasses = 16;
    TFacts FFacts[kClasses];
    TFacts FSpare;
    size_t FCount = 0;
};

// A walk over a form's components: the list it builds, the answer text that every library
// call writes into (kept for the whole walk so that its storage is reused), and the libraries
// and facts of the classes met so far.
struct TKVStatementWriter {
    TKVStatementList List;
    std::string Answer;
    TKVLibraryFinder Libraries;
    TKVClassFacts Classes;
};

// Answers already read, by their text. Between two lists of a page almost every library
// answers what it answered the time before, and reading an answer costs more than comparing
// it. A set of slots is chosen by the component, but only the text decides: a component freed
// and another made at its address merely misses. Each set holds a few answers, the one used
// longest ago giving way, so that components whose addresses share a set do not push each
// other's answers out on every list. Long answers are rare and are not kept, which bounds what
// the slots hold.
class TKVAnswerMemo {
public:
    void AppendLines(const TComponent* component, const std::string& answer,
                     TKVStatementList& out) {
        if (answer.size() > kLongestKept) {
            kvAppendLines(answer, out);
            return;
        }
        TSlot* set = &FSlots[SetIndex(component) * kWays];
        TSlot* oldest = set;
        for (TSlot* slot = set; slot != set + kWays; ++slot) {
            if (slot->Valid && slot->Answer == answer) {
                slot->Used = ++FClock;
                out.Append(slot->Lines);
                return;
            }
            if (slot->Used < oldest->Used)
                oldest = slot;
        }
        oldest->Valid = false;
        oldest->Lines.clear();
        kvAppendLines(answer, oldest->Lines);
        oldest->Answer = answer;
        oldest->Valid = true;
        oldest->Used = ++FClock;
        out.Append(oldest->Lines);
    }

private:
    static constexpr size_t kWays = 4;
    static constexpr size_t kSets = 256;
    static constexpr size_t kLongestKept = 2048;
    struct TSlot {
        bool Valid = false;
        uint64_t Used = 0;
        std::string Answer;
        TKVStatementList Lines;
    };

    static size_t SetIndex(const TComponent* component) {
        const auto address = reinterpret_cast<uintptr_t>(component);
        return static_cast<size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> 56) % kSets;
    }

    uint64_t FClock = 0;
    std::vector<TSlot> FSlots = std::vector<TSlot>(kSets * kWays);
};

TKVAnswerMemo& AnswerMemo() {
    static TKVAnswerMemo memo;
    return memo;
}

void AddFormStatements(const TControl& form, TKVStatementList& out) {
    const std::string& name = form.Name;
    out.Add({"this.", name, "__top=\"", std::to_string(form.Top), "px\";"});
    out.Add({"this.", name, "__wid=\"", std::to_string(form.ClientWidth()), "px\";"});
    out.Add({"this.", name, "__hei=\"", std::to_string(form.ClientHeight()), "px\";"});
    // The caption is a string literal: any text the application shows there leaves the
    // statement, and the answer that carries it, intact.
    out.Add({"document.title =", kvjson::quoteForScript(form.Caption), ";"});
}

void AddActionLines(TComponent* component, const TControl* control, TKVStatementWriter& out) {
    const TKVVclDLL* library = out.Libraries.Find(component, control);
    // A library without the export has no statements rather than being called.
    if (library == nullptr || library->GetAction == nullptr)
        return;
    out.Answer.clear();
    library->GetAction(out.Answer, component);
    AnswerMemo().AppendLines(component, out.Answer, out.List);
}

// Reads and resets the component's one-shot mark; true when it was set (False).
bool ConsumeResendMark(TComponent* component, TControl* control) {
    if (control == nullptr || control->ParentCustomHint ||
        !kvHasProp(component, "ParentCustomHint"))
        return false;
    control->ParentCustomHint = true;
    return true;
}

void AddFormList(TControl& form, TKVStatementWriter& out);

void AddComponentStatements(TComponent* component, TKVStatementWriter& out) {
    const TKVClassFacts::TFacts facts = out.Classes.Of(component);
    auto* control = facts.Control ? static_cast<TControl*>(component) : nullptr;
    const size_t first = out.List.size();
    AddActionLines(component, control, out);
    // The blank makes the statements differ from the ones taken before, so they are sent.
    if (ConsumeResendMark(component, control))
        out.List.PrefixFrom(first, " ");
    if (control != nullptr && facts.SubForm)
        AddFormList(*control, out);
}

// A form whose mark is set adds nothing this once.
void AddFormList(TControl& form, TKVStatementWriter& out) {
    if (!form.ParentCustomHint) {
        form.ParentCustomHint = true;
        return;
    }
    AddFormStatements(form, out.List);
    const int count = form.ComponentCount();
    for (int i = 0; i < count; ++i)
        AddComponentStatements(form.Components(i), out);
}

}  // namespace

TKVStatementList kvFormToActionList(TCustomForm* form) {
    // Lists are taken in pairs of the same page: room for what the last one held saves
    // growing the new one step by step.
    static size_t lastCount = 0, lastBytes = 0;
    TKVStatementWriter out;
    out.List.reserve(lastCount, lastBytes);
    AddFormList(*form, out);
    lastCount = out.List.size();
    lastBytes = out.List.bytes();
    return std::move(out.List);
}

std::string kvFormToAction(TCustomForm* form) {
    return kvFormToActionList(form).ToJson();
}

std::string kvChangedStatements(const TKVStatementList& before, const TKVStatementList& after) {
    const size_t n = std::min(before.size(), after.size());
    std::string changed;
    if (after.Holds(kRealPrefix)) {
        for (size_t i = 0; i < n; ++i) {
            const std::string_view now = after[i];
            if (before[i] == now && !now.starts_with(kRealPrefix))
                continue;
            changed += now;
        }
        return changed;
    }
    // Without statements that are always sent, the equal runs are skipped as a whole.
    for (size_t i = after.FirstDifference(before, 0, n); i < n;
         i = after.FirstDifference(before, i + 1, n))
        changed += after[i];
    return changed;
}

kvjson::Value kvMakeUpdate(const TKVStatementList& before, const TKVStatementList& after) {
    kvjson::Value message = kvjson::Value::Object();
    message.add("m", "update");
    message.add("o", kvChangedStatements(before, after));
    return message;
}
