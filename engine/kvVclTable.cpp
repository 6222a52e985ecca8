#include "kvVclTable.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <unordered_map>

#include "json/JsonValue.h"
#include "kvVars.h"
#include "system/DynLib.h"

namespace {

// What names a class's library, remembered per class: the renderer asks for every component
// on every event. A class's information lives in the library that declares it and may be
// unloaded and another class placed at its address, so an entry holds the chain of classes
// it was made from and is used only while the chain is still the same.
struct TKVClassLibraryName {
    struct TLevel {
        const TClassInfo* Info;
        std::string Name;
        size_t Published;
    };
    std::vector<TLevel> Chain;
    std::string Plain;  // kv<class>.dll
    bool IsForm = false;
    bool HasHelpKeyword = false;

    bool Describes(const TClassInfo* info) const {
        size_t i = 0;
        for (; info != nullptr; info = info->Parent, ++i) {
            if (i == Chain.size() || Chain[i].Info != info || Chain[i].Name != info->Name ||
                Chain[i].Published != info->Published.size())
                return false;
        }
        return i == Chain.size();
    }
};

TKVClassLibraryName DescribeClass(const TClassInfo& info) {
    TKVClassLibraryName entry;
    for (const TClassInfo* k = &info; k != nullptr; k = k->Parent)
        entry.Chain.push_back({k, k->Name, k->Published.size()});
    entry.Plain = LowerCase("kv" + std::string(info.Name) + ".dll");
    entry.IsForm = info.PublishesProperty("FormStyle");
    entry.HasHelpKeyword = info.PublishesProperty("HelpKeyword");
    return entry;
}

const TKVClassLibraryName& ClassLibraryName(const TClassInfo& info) {
    static std::unordered_map<const TClassInfo*, TKVClassLibraryName> names;
    TKVClassLibraryName& entry = names[&info];
    if (!entry.Describes(&info))
        entry = DescribeClass(info);
    return entry;
}

}  // namespace

std::string kvGetDllName(TComponent* c) {
    const TKVClassLibraryName& names = ClassLibraryName(c->ClassInfo());
    if (names.IsForm)
        return "kvtform.dll";
    if (names.HasHelpKeyword) {
        try {
            // The style variant belongs to the instance.
            auto* control = dynamic_cast<TControl*>(c);
            if (control != nullptr && !control->HelpKeyword.empty())
                return LowerCase("kv" + c->ClassName() + "__" + control->HelpKeyword + ".dll");
        } catch (...) {
            // A failing property read names the plain library.
        }
    }
    return names.Plain;
}

const TKVVclDLL* TKVLibraryFinder::Find(TComponent* c, const TControl* control) {
    const TClassInfo* info = &c->ClassInfo();
    const TEntry* entry = nullptr;
    for (size_t i = 0; i < FCount && entry == nullptr; ++i) {
        if (FEntries[i].Info == info)
            entry = &FEntries[i];
    }
    if (entry == nullptr) {
        const TKVClassLibraryName& names = ClassLibraryName(*info);
        const TEntry made{info, kvFindVclDll(names.IsForm ? "kvtform.dll" : names.Plain),
                          !names.IsForm && names.HasHelpKeyword};
        if (FCount == kClasses)
            return kvFindVclDll(kvGetDllName(c));
        FEntries[FCount] = made;
        entry = &FEntries[FCount++];
    }
    if (entry->Variants && control != nullptr && !control->HelpKeyword.empty())
        return kvFindVclDll(kvGetDllName(c));
    return entry->Plain;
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

// Where read lines go: a statement list, or a vector of texts whose strings are reused.
class TLineVector {
public:
    explicit TLineVector(std::vector<std::string>& lines) : FLines(lines) {}
    ~TLineVector() { FLines.resize(FCount); }
    size_t size() const { return FCount; }
    void Add(std::string_view line) {
        if (FCount < FLines.size())
            FLines[FCount].assign(line);
        else
            FLines.emplace_back(line);
        ++FCount;
    }
    void Truncate(size_t count) { FCount = std::min(FCount, count); }

private:
    std::vector<std::string>& FLines;
    size_t FCount = 0;
};

// Adds the items of an array of texts straight from the tokenizer; gives up (false) on
// anything else, which the general reading then handles.
template <class Sink>
struct TextArrayHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TextArrayHandler<Sink>> {
    Sink& lines;
    int depth = 0;
    explicit TextArrayHandler(Sink& out) : lines(out) {}
    bool StartArray() { return ++depth == 1; }
    bool EndArray(rapidjson::SizeType) { return --depth == 0; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        lines.Add(std::string_view(text, length));
        return true;
    }
    bool Default() { return false; }
};

template <class Sink>
bool ReadTextArray(const std::string& answer, Sink& lines) {
    size_t start = 0;
    while (start < answer.size() && static_cast<unsigned char>(answer[start]) < '!')
        ++start;
    if (start == answer.size() || answer[start] != '[')
        return false;
    const size_t before = lines.size();
    TextArrayHandler<Sink> handler(lines);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(answer.data() + start, answer.size() - start);
    const auto result = reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    if (!result.IsError())
        return true;
    lines.Truncate(before);
    return false;
}

// Reads the answers that control libraries write: an array of texts without blanks between
// the items, whose only escapes are \", \\ and \/. False, with nothing added, on anything
// else, which the tokenizer then reads.
template <class Sink>
bool ReadPlainTextArray(std::string_view answer, Sink& lines) {
    size_t at = 0;
    while (at < answer.size() && static_cast<unsigned char>(answer[at]) < '!')
        ++at;
    if (answer.substr(at, 2) == "[]")
        return true;
    if (at == answer.size() || answer[at++] != '[')
        return false;
    const size_t before = lines.size();
    std::string item;
    while (at < answer.size() && answer[at++] == '"') {
        item.clear();
        size_t run = at;
        for (; at < answer.size(); ++at) {
            const auto c = static_cast<unsigned char>(answer[at]);
            if (c == '"' || c == '\\' || c < 0x20) {
                item.append(answer, run, at - run);
                if (c != '\\' || at + 1 == answer.size())
                    break;
                const char escaped = answer[++at];
                if (escaped != '"' && escaped != '\\' && escaped != '/')
                    break;
                item += escaped;
                run = at + 1;
            }
        }
        if (at == answer.size() || answer[at++] != '"')
            break;
        lines.Add(item);
        if (at < answer.size() && answer[at] == ']')
            return true;  // what follows the array is not read, as by the tokenizer
        if (at == answer.size() || answer[at++] != ',')
            break;
    }
    lines.Truncate(before);
    return false;
}

template <class Sink>
void ReadLines(const std::string& answer, Sink& lines) {
    // Libraries answer arrays of texts: read those without building a document.
    if (ReadPlainTextArray(answer, lines) || ReadTextArray(answer, lines))
        return;
    auto doc = kvjson::Value::parse(answer);
    if (!doc || !doc->isArray())
        return;
    for (const kvjson::Value& item : doc->items()) {
        // Anything but a text is taken as its JSON text.
        if (item.isString())
            lines.Add(item.str());
        else
            lines.Add(item.isNull() ? std::string() : item.toText());
    }
}

}  // namespace

std::vector<std::string> kvReadLines(const std::string& answer) {
    std::vector<std::string> lines;
    kvReadLines(answer, lines);
    return lines;
}

void kvReadLines(const std::string& answer, std::vector<std::string>& lines) {
    TLineVector sink(lines);
    ReadLines(answer, sink);
}

void kvAppendLines(const std::string& answer, TKVStatementList& lines) {
    ReadLines(answer, lines);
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
