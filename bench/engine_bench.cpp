// The page engine's hot paths on every event: unescaping the posted message, parsing it, and
// writing the property bag.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/kvEscape.h"
#include "engine/kvPropBag.h"
#include "forms/VCL.h"
#include "json/JsonValue.h"

namespace {

constexpr size_t kMessageSize = 1024;

// An event message as the dispatcher sees it after the first unescape: its value is still
// escaped once, as the page's kvevent sends it.
std::string EventMessage(const std::string& value) {
    return R"({"m":"event","i":1234567890,"c":"form2__memo1","t":"onchange","v":")" +
           kvEscape(value) + "\"}";
}

// Mixed text (letters, punctuation, Latin-1 and CJK characters) padded with letters, which
// escaping leaves alone, until `size(value)` reaches kMessageSize bytes.
template <typename Size>
std::string ValueOfMessageSize(Size size) {
    const std::string piece = "Grüße, 中文 & <b>bold</b> 100% ";
    std::string value;
    while (size(value + piece) <= kMessageSize)
        value += piece;
    value.append(kMessageSize - size(value), 'x');
    return value;
}

// The message escaped as a whole, as posted to "/korvo/post": 1 KB.
std::string EscapedEventMessage() {
    const auto escapedSize = [](const std::string& v) { return kvEscape(EventMessage(v)).size(); };
    return kvEscape(EventMessage(ValueOfMessageSize(escapedSize)));
}

// The unescaped message: 1 KB of JSON.
std::string PlainEventMessage() {
    const auto plainSize = [](const std::string& v) { return EventMessage(v).size(); };
    return EventMessage(ValueOfMessageSize(plainSize));
}

void BM_UnescapeEventMessage(benchmark::State& state) {
    const std::string message = EscapedEventMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(kvUnescape(message));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.counters["bytes"] = static_cast<double>(message.size());
}
BENCHMARK(BM_UnescapeEventMessage);

void BM_ParseEventMessage(benchmark::State& state) {
    const std::string message = PlainEventMessage();
    if (!kvjson::Value::parse(message))
        state.SkipWithError("the message is no JSON");
    for (auto _ : state)
        benchmark::DoNotOptimize(kvjson::Value::parse(message));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.counters["bytes"] = static_cast<double>(message.size());
}
BENCHMARK(BM_ParseEventMessage);

// A live page's bag after load and a few events: 30 members.
std::string PropertyBag() {
    kvjson::Value bag = kvjson::Value::Object();
    const char* names[] = {"m",
                           "params",
                           "kvclass",
                           "shuntflag",
                           "url",
                           "ua",
                           "os",
                           "ip",
                           "DllHandle",
                           "gethtmlheight",
                           "canvasid",
                           "fullurl",
                           "screenwidth",
                           "screenheight",
                           "innerwidth",
                           "innerheight",
                           "clientwidth",
                           "clientheight",
                           "availwidth",
                           "availheight",
                           "bodywidth",
                           "bodyheight",
                           "orientation",
                           "devicepixelratio",
                           "truewidth",
                           "trueheight",
                           "__eventcomponent",
                           "interactionmethod",
                           "interactionvalue",
                           "__javascript"};
    for (const char* name : names)
        bag.add(name, "1920");
    bag.set("ua", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)");
    bag.set("fullurl", "http://127.0.0.1:8081/default.kv?user=admin&lang=en");
    return bag.dump();
}

void BM_SetPropOnBagOf30(benchmark::State& state) {
    TButton control(nullptr);
    control.SetHintDirect(PropertyBag());
    for (auto _ : state)
        kvSetProp(&control, "interactionvalue", "button1 clicked");
    state.counters["bag_bytes"] = static_cast<double>(control.Hint().size());
}
BENCHMARK(BM_SetPropOnBagOf30);

}  // namespace

BENCHMARK_MAIN();
