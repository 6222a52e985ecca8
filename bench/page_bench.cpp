// Rendering a form of 20 controls (8 labels, 6 buttons, 6 edit boxes) into its page through
// in-process control libraries that answer about three short lines per entry.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/kvUtils.h"
#include "engine/kvVars.h"

namespace {

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};

void Head(std::string& result, TComponent* c) {
    result = "[\"<el-button id=\\\"" + c->Name + "\\\"\",\":style=\\\"{left:" + c->Name +
             "__lef,top:" + c->Name + "__top}\\\"\",\"@click=\\\"kvevent($event,'" + c->Name +
             "','',onclick,[!handle!])\\\">\"]";
}
void Tail(std::string& result, TComponent* c) {
    result = "[\"{{" + c->Name + "__cap}}\",\"</el-button>\",\"<!-- " + c->Name + " -->\"]";
}
void Data(std::string& result, TComponent* c) {
    result = "[\"" + c->Name + "__lef:\\\"10px\\\",\",\"" + c->Name + "__top:\\\"20px\\\",\",\"" +
             c->Name + "__cap:\\\"caption\\\",\"]";
}
void Mounted(std::string& result, TComponent* c) {
    result = "[\"/* " + c->Name + " mounted */\",\"this." + c->Name + "__cap='ready';\"]";
}
void Methods(std::string& result, TComponent* c) {
    result = "[\"" + c->Name + "__click() {\",\"this.kvexecute('');\",\"},\"]";
}
// The same line for every control; the tree walker adds extras with AddOnce, so a page carries it
// once.
void Extra(std::string& result, TComponent*) {
    result = R"(["<style>.kv-control{position:absolute;}</style>"])";
}

// Clears engine state, then registers three in-process libraries. A nonzero Inst passes the same
// test that events_bench uses to spot a failed load.
void InstallLibraries() {
    kvResetVars();
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    for (const char* name : {"kvtlabel.dll", "kvtbutton.dll", "kvtedit.dll"}) {
        TKVVclDLL library;
        library.DllName = name;
        library.Inst = 1;
        library.GetExtra = Extra;
        library.GetHead = Head;
        library.GetTail = Tail;
        library.GetData = Data;
        library.GetMount = Mounted;
        library.GetMethods = Methods;
        (*goVclDllIndex)[name] = static_cast<int>(gaVclDlls.size());
        gaVclDlls.push_back(library);
    }
}

template <class T>
void AddControls(TForm1& form, const char* prefix, int count) {
    for (int i = 1; i <= count; ++i) {
        auto* control = new T(&form);
        control->Name = prefix + std::to_string(i);
        control->SetParent(&form);
    }
}

void BM_FormToHtml20Controls(benchmark::State& state) {
    InstallLibraries();
    TForm1 form(Application);
    form.Name = "Form1";
    form.Width = 800;
    form.Height = 600;
    // An empty handler, so the form renders with OnMouseUp assigned, as a page with a resize hook
    // does.
    form.OnMouseUp = [](TObject*, TMouseButton, TShiftState, int, int) {};
    AddControls<TLabel>(form, "Label", 8);
    AddControls<TButton>(form, "Button", 6);
    AddControls<TEdit>(form, "Edit", 6);

    std::string page;
    for (auto _ : state) {
        // The same string is rewritten each pass, so its final size is one page's size.
        kvFormToHtml(&form, page);
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["page_bytes"] = static_cast<double>(page.size());
    // kIsRate divides the iteration count by the elapsed time, giving pages per second.
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Clears the library table that InstallLibraries filled.
    kvResetVars();
}
BENCHMARK(BM_FormToHtml20Controls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
