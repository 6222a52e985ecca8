// In-process control libraries and form classes for tests of live pages: the libraries are
// plain functions registered in the control-library table.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/kvHelpers.h"
#include "engine/kvVars.h"
#include "forms/VCL.h"
#include "json/JsonValue.h"

namespace livefakes {

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
public:
    using TForm::TForm;
};
class TForm2 : public TForm {
    KV_CLASS(TForm2, TForm)
public:
    using TForm::TForm;
};
// A form class whose name does not begin with "TForm".
class TDialog1 : public TForm {
    KV_CLASS(TDialog1, TForm)
public:
    using TForm::TForm;
};

struct TEventCall {
    std::string Component;
    std::string Data;
};
inline std::vector<TEventCall> gEvents;
// Replaces a component's GetAction answer, by component name; "!throw" throws.
inline std::map<std::string, std::string> gActionAnswers;

// Three statements from the control's properties: caption, visibility, left.
inline void FakeGetAction(std::string& result, TComponent* c) {
    if (auto it = gActionAnswers.find(c->Name); it != gActionAnswers.end()) {
        if (it->second == "!throw")
            throw std::runtime_error("GetAction of " + c->Name);
        result = it->second;
        return;
    }
    auto* control = dynamic_cast<TControl*>(c);
    kvjson::Value lines = kvjson::Value::Array();
    const std::string name = "this." + kvGetFullName(c);
    if (control != nullptr) {
        lines.push(name + "__cap=\"" + control->Caption + "\";");
        lines.push(name + "__vis=" + (control->Visible ? "true" : "false") + ";");
        lines.push(name + "__lef=\"" + std::to_string(control->Left) + "px\";");
    }
    result = lines.dump();
}

// Records the message and runs the control's OnClick, as a library runs the handler.
inline void FakeGetEvent(std::string& result, TComponent* c, const std::string& data) {
    gEvents.push_back({c->Name, data});
    if (auto* control = dynamic_cast<TControl*>(c); control != nullptr && control->OnClick)
        control->OnClick(c);
    result = "not read";
}

inline void RegisterLibrary(const std::string& dllName, bool withEvent = true) {
    if (!goVclDllIndex)
        goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    TKVVclDLL library;
    library.DllName = dllName;
    library.Inst = 1;
    library.GetAction = FakeGetAction;
    library.GetEvent = withEvent ? FakeGetEvent : nullptr;
    (*goVclDllIndex)[dllName] = static_cast<int>(gaVclDlls.size());
    gaVclDlls.push_back(library);
}

inline void ResetFakes() {
    kvResetVars();
    gEvents.clear();
    gActionAnswers.clear();
}

template <class T>
T* AddControl(TComponent* owner, TWinControl* parent, const std::string& name,
              const std::string& caption = {}) {
    auto* control = new T(owner);
    control->Name = name;
    control->Caption = caption;
    control->SetParent(parent);
    return control;
}

}  // namespace livefakes
