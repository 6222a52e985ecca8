// One "event" message through the dispatcher for a live page of 20 controls (10 labels, 10
// buttons) whose in-process control libraries answer three update statements each; the click
// changes one label. Measured with 0, 10 and 10,000 other live forms open, since the page is
// found by its handle among all of them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/kvHelpers.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "http/HttpConnection.h"
#include "json/JsonValue.h"
#include "requests/kvProcessData.h"

namespace {

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};

class TNoConnection : public THttpConnection {
public:
    const std::string& Params() const override { return FEmpty; }
    const std::string& RequestCookies() const override { return FEmpty; }
    int64_t RequestContentLength() const override { return 0; }
    std::string GetPeerAddr() const override { return "127.0.0.1"; }
    std::string ReceiveStr() override { return {}; }
    void SetLineMode(bool) override {}
    int Receive(void*, size_t) override { return 0; }

private:
    std::string FEmpty;
};

void Action(std::string& result, TComponent* c) {
    auto* control = static_cast<TControl*>(c);
    const std::string name = "this." + kvGetFullName(c);
    kvjson::Value lines = kvjson::Value::Array();
    lines.push(name + "__cap=\"" + control->Caption + "\";");
    lines.push(name + "__vis=" + (control->Visible ? "true" : "false") + ";");
    lines.push(name + "__lef=\"" + std::to_string(control->Left) + "px\";");
    result = lines.dump();
}

void Event(std::string& /*result*/, TComponent* c, const std::string& /*data*/) {
    auto* control = static_cast<TControl*>(c);
    if (control->OnClick)
        control->OnClick(c);
}

void InstallLibraries() {
    kvResetVars();
    gfLogSink = nullptr;
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    for (const char* name : {"kvtform.dll", "kvtlabel.dll", "kvtbutton.dll"}) {
        TKVVclDLL library;
        library.DllName = name;
        library.Inst = 1;
        library.GetAction = Action;
        library.GetEvent = Event;
        (*goVclDllIndex)[name] = static_cast<int>(gaVclDlls.size());
        gaVclDlls.push_back(library);
    }
}

std::unique_ptr<TForm1> MakePage() {
    auto form = std::make_unique<TForm1>(nullptr);
    form->Name = "Form1";
    form->Caption = "Events";
    form->Width = 800;
    form->Height = 600;
    form->ScreenSnap = true;
    std::vector<TLabel*> labels;
    for (int i = 1; i <= 10; ++i) {
        auto* label = new TLabel(form.get());
        label->Name = "Label" + std::to_string(i);
        label->Caption = "label " + std::to_string(i);
        label->SetParent(form.get());
        labels.push_back(label);
    }
    for (int i = 1; i <= 10; ++i) {
        auto* button = new TButton(form.get());
        button->Name = "Button" + std::to_string(i);
        button->Caption = "button " + std::to_string(i);
        button->SetParent(form.get());
    }
    auto* button1 = static_cast<TButton*>(form->FindComponent("Button1"));
    TLabel* label1 = labels[0];
    button1->OnClick = [label1, n = 0](TObject*) mutable {
        label1->Caption = "clicked " + std::to_string(++n);
    };
    return form;
}

void BM_ComponentEvent(benchmark::State& state) {
    InstallLibraries();
    std::vector<std::unique_ptr<TForm1>> others;
    for (int64_t i = 0; i < state.range(0); ++i) {
        others.push_back(std::make_unique<TForm1>(nullptr));
        others.back()->ScreenSnap = true;
        others.back()->Handle();
    }
    std::unique_ptr<TForm1> page = MakePage();
    const std::string message = R"({"m":"event","i":)" + std::to_string(page->Handle()) +
                                R"(,"c":"Button1","v":"x","e":"onclick"})";
    TNoConnection client;
    std::string resp;
    for (auto _ : state) {
        GetResponse(client, message, resp);
        benchmark::DoNotOptimize(resp);
    }
    if (resp.find("clicked") == std::string::npos)
        state.SkipWithError(("unexpected answer: " + resp).c_str());
    state.counters["other_forms"] = static_cast<double>(state.range(0));
    state.counters["answer_bytes"] = static_cast<double>(resp.size());
    page.reset();
    others.clear();
    kvResetVars();
}
BENCHMARK(BM_ComponentEvent)->Arg(0)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
