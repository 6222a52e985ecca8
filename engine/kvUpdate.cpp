#include "kvUpdate.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "kvVclTable.h"

namespace {

constexpr std::string_view kRealPrefix = "/*real*/ ";

class TKVStatementWriter {
public:
    void Add(std::string statement) { FList.push(std::move(statement)); }
    kvjson::Value Finish() { return std::move(FList); }

private:
    kvjson::Value FList = kvjson::Value::Array();
};

void AddFormStatements(const TControl& form, TKVStatementWriter& out) {
    const std::string& name = form.Name;
    out.Add("this." + name + "__top=\"" + std::to_string(form.Top) + "px\";");
    out.Add("this." + name + "__wid=\"" + std::to_string(form.ClientWidth()) + "px\";");
    out.Add("this." + name + "__hei=\"" + std::to_string(form.ClientHeight()) + "px\";");
    out.Add("document.title =\"" + form.Caption + "\";");
}

std::vector<std::string> ActionLines(TComponent* component) {
    const TKVVclDLL* library = kvFindVclDll(kvGetDllName(component));
    // A library without the export has no statements rather than being called.
    return library == nullptr ? std::vector<std::string>{}
                              : kvCallEntry(library->GetAction, component);
}

// Reads and resets the component's one-shot mark; true when it was set (False).
bool ConsumeResendMark(TComponent* component) {
    auto* control = dynamic_cast<TControl*>(component);
    if (control == nullptr || control->ParentCustomHint ||
        !kvHasProp(component, "ParentCustomHint"))
        return false;
    control->ParentCustomHint = true;
    return true;
}

bool IsSubForm(const TComponent* component) {
    return LowerCase(component->ClassName()).starts_with("tform");
}

void AddFormList(TControl& form, TKVStatementWriter& out);

void AddComponentStatements(TComponent* component, TKVStatementWriter& out) {
    std::vector<std::string> lines = ActionLines(component);
    if (ConsumeResendMark(component)) {
        // The blank makes the statement differ from the one taken before, so it is sent.
        for (const std::string& line : lines)
            out.Add(" " + line);
    } else {
        for (std::string& line : lines)
            out.Add(std::move(line));
    }
    if (IsSubForm(component)) {
        if (auto* subForm = dynamic_cast<TControl*>(component))
            AddFormList(*subForm, out);
    }
}

// A form whose mark is set adds nothing this once.
void AddFormList(TControl& form, TKVStatementWriter& out) {
    if (!form.ParentCustomHint) {
        form.ParentCustomHint = true;
        return;
    }
    AddFormStatements(form, out);
    const int count = form.ComponentCount();
    for (int i = 0; i < count; ++i)
        AddComponentStatements(form.Components(i), out);
}

// Statements are texts; anything else is compared as its JSON text.
std::string_view StatementText(const kvjson::Value& item, std::string& scratch) {
    if (item.isString())
        return item.str();
    scratch = item.toText();
    return scratch;
}

}  // namespace

kvjson::Value kvFormToActionList(TCustomForm* form) {
    TKVStatementWriter out;
    AddFormList(*form, out);
    return out.Finish();
}

std::string kvFormToAction(TCustomForm* form) {
    return kvFormToActionList(form).dump();
}

kvjson::Value kvMakeUpdate(const kvjson::Value& before, const kvjson::Value& after) {
    kvjson::Value message = kvjson::Value::Object();
    message.add("m", "update");
    const size_t n = std::min(before.size(), after.size());
    std::string changed;
    for (size_t i = 0; i < n; ++i) {
        std::string scratchBefore, scratchAfter;
        const std::string_view was = StatementText(before[i], scratchBefore);
        const std::string_view now = StatementText(after[i], scratchAfter);
        if (was == now && !now.starts_with(kRealPrefix))
            continue;
        changed += now;
    }
    message.add("o", std::move(changed));
    return message;
}
