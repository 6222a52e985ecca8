#include "kvVclTable.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "json/JsonValue.h"
#include "kvVars.h"
#include "system/DynLib.h"

std::string kvGetDllName(TComponent* c) {
    const std::string className = c->ClassName();
    std::string name = LowerCase("kv" + className + ".dll");
    try {
        if (kvHasProp(c, "FormStyle"))
            return "kvtform.dll";
        auto* control = dynamic_cast<TControl*>(c);
        if (control != nullptr && kvHasProp(c, "HelpKeyword") && !control->HelpKeyword.empty()) {
            return LowerCase("kv" + className + "__" + control->HelpKeyword + ".dll");
        }
    } catch (...) {
        // A failing property read names the plain library.
    }
    return name;
}

bool kvHasProp(TComponent* c, std::string_view name) {
    return c->ClassInfo().PublishesProperty(name);
}

bool kvIsWinControl(TControl* c) {
    for (const TClassInfo* k = c->ClassParent(); k != nullptr; k = k->Parent) {
        const std::string_view n = k->Name;
        if (n == "TWinControl")
            return true;
        if (n == "TControl" || n == "TGraphicControl")
            return false;
    }
    return false;
}

const TKVVclDLL* kvFindVclDll(const std::string& key) {
    if (!goVclDllIndex)
        return nullptr;
    auto it = goVclDllIndex->find(key);
    if (it == goVclDllIndex->end())
        return nullptr;
    return &gaVclDlls.at(static_cast<size_t>(it->second));
}

namespace {

// Collects the items of an array of texts straight from the tokenizer; gives up (false) on
// anything else, which the general reading then handles.
struct TextArrayHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TextArrayHandler> {
    std::vector<std::string>& lines;
    int depth = 0;
    explicit TextArrayHandler(std::vector<std::string>& out) : lines(out) {}
    bool StartArray() { return ++depth == 1; }
    bool EndArray(rapidjson::SizeType) { return --depth == 0; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        lines.emplace_back(text, length);
        return true;
    }
    bool Default() { return false; }
};

bool ReadTextArray(const std::string& answer, std::vector<std::string>& lines) {
    size_t start = 0;
    while (start < answer.size() && static_cast<unsigned char>(answer[start]) < '!')
        ++start;
    if (start == answer.size() || answer[start] != '[')
        return false;
    TextArrayHandler handler(lines);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(answer.data() + start, answer.size() - start);
    const auto result = reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    if (!result.IsError())
        return true;
    lines.clear();
    return false;
}

}  // namespace

std::vector<std::string> kvReadLines(const std::string& answer) {
    std::vector<std::string> lines;
    // Libraries answer arrays of texts: read those without building a document.
    if (ReadTextArray(answer, lines))
        return lines;
    auto doc = kvjson::Value::parse(answer);
    if (!doc || !doc->isArray())
        return lines;
    lines.reserve(doc->size());
    for (const kvjson::Value& item : doc->items()) {
        // Anything but a text is taken as its JSON text.
        lines.push_back(item.isNull() ? std::string() : item.toText());
    }
    return lines;
}

std::vector<std::string> kvCallEntry(PkvGetHead entry, TComponent* c) {
    if (entry == nullptr)
        return {};
    std::string answer;
    entry(answer, c);
    return kvReadLines(answer);
}

namespace {

template <typename Entry>
Entry Export(kvsys::ModuleHandle inst, const char* name) {
    return inst == 0 ? nullptr : reinterpret_cast<Entry>(kvsys::GetProcAddress(inst, name));
}

}  // namespace

TKVVclDLL kvLoadVclDll(const std::string& folder, const std::string& fileName) {
    TKVVclDLL dll;
    dll.DllName = LowerCase(fileName);
    const kvsys::ModuleHandle inst = kvsys::LoadLibrary(folder + fileName);
    dll.Inst = inst;
    dll.GetExtra = Export<PkvGetExtra>(inst, "kvGetExtra");
    dll.GetEvent = Export<PkvGetEvent>(inst, "kvGetEvent");
    dll.GetHead = Export<PkvGetHead>(inst, "kvGetHead");
    dll.GetTail = Export<PkvGetTail>(inst, "kvGetTail");
    dll.GetData = Export<PkvGetData>(inst, "kvGetData");
    dll.GetMount = Export<PkvGetMount>(inst, "kvGetMounted");
    dll.GetAction = Export<PkvGetAction>(inst, "kvGetAction");
    dll.GetMethods = Export<PkvGetMethods>(inst, "kvGetMethods");
    return dll;
}
