/*
 * Google Benchmark timings of kvjson::Value on four tasks: parsing a padded event message, dumping
 * a 30-member bag, finding one key in it, and the parse, change and dump round trip that setting a
 * property performs. The messages are built once outside the timed loops, so only the JSON work is
 * measured. Byte counters report the real input size.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "json/JsonValue.h"

using kvjson::Value;

namespace {

// An event message as a browser page sends it, about 1 KB.
std::string EventMessage() {
    std::string text =
        R"({"m":"event","e":"onclick","c":"Form1.Panel2.Button17","v":"Gr\u00fc\u00dfe \"quoted\"",)"
        R"("url":"http://127.0.0.1:8081/app?name=demo&mode=edit","ua":"Mozilla/5.0 (X11; Linux )"
        R"(x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36","os":"2",)"
        R"("ip":"127.0.0.1","screenwidth":1920,"screenheight":1080,"innerwidth":1903,)"
        R"("innerheight":947,"clientwidth":1903,"clientheight":947,"availwidth":1920,)"
        R"("availheight":1040,"bodywidth":1903,"bodyheight":947,"orientation":"landscape",)"
        R"("devicepixelratio":1.25,"canvasid":"c1","fullurl":"http://127.0.0.1:8081/app",)"
        R"("data":{"x":120,"y":45.5,"button":0,"shift":false,"ctrl":false,"alt":false,)"
        R"("rows":[[1,"one",true],[2,"two",false],[3,"three",null]]},)"
        R"("cookies":{"session":"8f14e45fceea167a5a36dedd4bea2543","theme":"dark"}})";
    while (text.size() < 1024) {
        // Each insert goes before the closing brace and adds 29 bytes, so the text can end up to
        // 28 bytes past 1024; every insert repeats the key "pad".
        text.insert(text.size() - 1, R"(,"pad":"0123456789abcdefghij")");
    }
    return text;
}

Value PropertyBag() {
    Value bag = Value::Object();
    for (int i = 0; i < 30; ++i) {
        // Members 0, 3, ... 27 hold numbers (10 of them); the other 20 hold strings.
        bag.add("member" + std::to_string(i),
                i % 3 == 0 ? Value(i * 1000) : Value("value " + std::to_string(i)));
    }
    return bag;
}

void ParseEventMessage(benchmark::State& state) {
    const std::string text = EventMessage();
    for (auto _ : state) {
        std::optional<Value> doc = Value::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // Records the real size, since the padding overshoots 1024.
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ParseEventMessage);

void DumpPropertyBag(benchmark::State& state) {
    const Value bag = PropertyBag();
    for (auto _ : state) {
        std::string text = bag.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(DumpPropertyBag);

void FindInPropertyBag(benchmark::State& state) {
    const Value bag = PropertyBag();
    for (auto _ : state) {
        // The key differs in case from the stored "member29", so this times the lookup whichever
        // way find treats case.
        benchmark::DoNotOptimize(bag.find("MEMBER29"));
    }
}
BENCHMARK(FindInPropertyBag);

// Reading, changing and writing back a bag, as setting one property does.
void ParseSetDumpPropertyBag(benchmark::State& state) {
    const std::string hint = PropertyBag().dump();
    for (auto _ : state) {
        // Parsed anew each iteration, so every pass starts from the unchanged bag.
        std::optional<Value> bag = Value::parse(hint);
        bag->remove("member15");
        bag->add("member15", "changed");
        std::string text = bag->dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(ParseSetDumpPropertyBag);

}  // namespace

BENCHMARK_MAIN();
