// One "event" message through the dispatcher for a live page of 20 controls (8 labels, 6
// buttons, 6 edits, as the load's bench application) rendered by the real control libraries
// of the build; the click changes one label. Measured with 0, 10 and 10,000 other live pages
// of the same form open, since the page is found by its handle among all of them and their
// objects fill the heap that every event allocates from.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvHelpers.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "engine/kvVclTable.h"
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

// The build's control libraries, loaded as the host's init timer loads them; false when the
// folder holds none (the libraries are not built).
bool InstallLibraries() {
    kvResetVars();
    gfLogSink = nullptr;
    const std::string folder = KORVO_SERVER_DIR "/vcls/";
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".dll")
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    for (const std::string& file : files) {
        TKVVclDLL library = kvLoadVclDll(folder, file);
        if (library.Inst == 0)
            return false;
        (*goVclDllIndex)[library.DllName] = static_cast<int>(gaVclDlls.size());
        gaVclDlls.push_back(std::move(library));
    }
    return !gaVclDlls.empty();
}

template <class T>
T* Place(TForm1& form, const std::string& name, int left, int top) {
    auto* control = new T(&form);
    control->Name = name;
    control->Left = left;
    control->Top = top;
    control->Width = 120;
    control->Height = 28;
    control->SetParent(&form);
    return control;
}

std::unique_ptr<TForm1> MakePage() {
    auto form = std::make_unique<TForm1>(nullptr);
    form->Name = "Form1";
    form->Caption = "Events";
    form->Width = 640;
    form->Height = 360;
    form->ScreenSnap = true;
    TLabel* label1 = nullptr;
    TButton* button1 = nullptr;
    for (int i = 1; i <= 8; ++i) {
        auto* label = Place<TLabel>(*form, "Label" + std::to_string(i), 16, 8 + 40 * (i - 1));
        label->Caption = "label " + std::to_string(i);
        label1 = label1 ? label1 : label;
    }
    for (int i = 1; i <= 6; ++i) {
        auto* button = Place<TButton>(*form, "Button" + std::to_string(i), 160, 8 + 40 * (i - 1));
        button->Caption = "button " + std::to_string(i);
        button1 = button1 ? button1 : button;
    }
    for (int i = 1; i <= 6; ++i)
        Place<TEdit>(*form, "Edit" + std::to_string(i), 300, 8 + 40 * (i - 1))->Text =
            "edit " + std::to_string(i);
    button1->OnClick = [label1, n = 0](TObject*) mutable {
        label1->Caption = "clicked " + std::to_string(++n);
    };
    form->Handle();
    return form;
}

void BM_ComponentEvent(benchmark::State& state) {
    if (!InstallLibraries()) {
        state.SkipWithError("no control libraries in " KORVO_SERVER_DIR "/vcls: build them");
        return;
    }
    std::vector<std::unique_ptr<TForm1>> others;
    for (int64_t i = 0; i < state.range(0); ++i)
        others.push_back(MakePage());
    std::unique_ptr<TForm1> page = MakePage();
    const std::string message = R"({"m":"event","i":)" + std::to_string(page->Handle()) +
                                R"(,"c":"Button1","v":"x","e":"onclick"})";
    TNoConnection client;
    std::string resp;
    for (auto _ : state) {
        GetResponse(client, message, resp);
        benchmark::DoNotOptimize(resp);
    }
    if (!resp.starts_with(R"({"m":"update","o":"this.label1__cap=\"clicked )"))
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
