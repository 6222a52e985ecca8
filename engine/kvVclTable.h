// The control-library table: one record per loaded control library, and the rules that name
// a component's library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forms/KorvoControlLibrary.h"
#include "kvStatementList.h"

struct TKVVclDLL {
    std::string DllName;  // lower-case file name, also the index key
    uintptr_t Inst = 0;   // 0 when loading failed
    PkvGetExtra GetExtra = nullptr;
    PkvGetEvent GetEvent = nullptr;
    PkvGetHead GetHead = nullptr;
    PkvGetTail GetTail = nullptr;
    PkvGetData GetData = nullptr;
    PkvGetMount GetMount = nullptr;
    PkvGetAction GetAction = nullptr;
    PkvGetMethods GetMethods = nullptr;
};
using TKVVclDLLArray = std::vector<TKVVclDLL>;

// "kv" + class name + ".dll" in lower case; "kvtform.dll" for anything with "FormStyle";
// "kv<class>__<HelpKeyword>.dll" for a style variant. No existence test. What the class
// decides is remembered per class; the variant is the instance's.
std::string kvGetDllName(TComponent* c);
// kvFindVclDll(kvGetDllName(c)) for one walk over many components: what a class decides is
// worked out once per walk. Keep it no longer than the walk: a class's information may be
// unloaded with its library and another class placed at its address.
class TKVLibraryFinder {
public:
    // `control` is c as a control, or nullptr when c is none.
    const TKVVclDLL* Find(TComponent* c, const TControl* control);

private:
    struct TEntry {
        const TClassInfo* Info;
        const TKVVclDLL* Plain;  // the record of the name without a style variant
        bool Variants;           // an instance may name a style variant
    };
    static constexpr size_t kClasses = 16;
    TEntry FEntries[kClasses];
    size_t FCount = 0;
};
// True when c's class or an ancestor publishes the property (ASCII case ignored).
bool kvHasProp(TComponent* c, std::string_view name);
// True for windowed controls, decided by the class names of c's ancestors.
bool kvIsWinControl(TControl* c);
// The record for a lower-case file name, or nullptr when the table has none.
const TKVVclDLL* kvFindVclDll(const std::string& key);
// Reads an entry point's answer as lines: a JSON array's items in order; anything that does
// not parse counts as no lines.
std::vector<std::string> kvReadLines(const std::string& answer);
// The same into `lines`, replacing what it held and reusing its texts' storage.
void kvReadLines(const std::string& answer, std::vector<std::string>& lines);
// The same appended to `lines`; an answer that does not parse appends nothing.
void kvAppendLines(const std::string& answer, TKVStatementList& lines);

// Loads one control library file into a record: its lower-case name, its handle (0 when it
// does not load) and the eight exports that it has.
TKVVclDLL kvLoadVclDll(const std::string& folder, const std::string& fileName);

// Calls an entry point that may be absent (absent: no lines).
std::vector<std::string> kvCallEntry(PkvGetHead entry, TComponent* c);
