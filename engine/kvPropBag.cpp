#include "kvPropBag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "kvVars.h"
#include "system/FileSave.h"
#include "text/Utf.h"

namespace {

using kvjson::Rule;
using kvjson::Value;

// Blanks and control characters, as the bag's text rules trim them.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The bag as an object. A hint that is no JSON is a tool-tip text; one that holds an array
// is not a bag either: both count as an empty bag, so writers never fail on them.
Value ReadBag(const TControl* control) {
    std::optional<Value> doc = Value::parse(control->Hint());
    if (doc && doc->isObject())
        return std::move(*doc);
    return Value::Object();
}

void WriteBag(TControl* control, const Value& bag) {
    control->SetHintDirect(bag.dump());
}

// --- merging two object texts ---------------------------------------------------------------

// True when the text is exactly one JSON object and nothing else.
bool IsObjectText(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.front() != '{')
        return false;
    std::optional<Value> doc = Value::parseAny(trimmed);
    return doc && doc->isObject();
}

// Splices the members of two object texts, keeping both texts as written.
std::string SpliceObjects(std::string_view a, std::string_view b) {
    std::string_view restA = a.substr(0, a.size() - 1);  // without "}"
    std::string_view restB = b.substr(1);                // without "{"
    const bool bothHaveMembers =
        !Trim(restA.substr(1)).empty() && !Trim(restB.substr(0, restB.size() - 1)).empty();
    std::string merged(restA);
    if (bothHaveMembers)
        merged += ',';
    merged += restB;
    return merged;
}

void AppendMembers(Value& target, const std::string& text) {
    std::optional<Value> doc = Value::parse(text);
    if (!doc || !doc->isObject())
        return;
    for (const auto& [name, value] : doc->members())
        target.add(name, value);
}

// Texts that are JSON but not a plain object text (the word null, an array, text after the
// object) cannot be spliced without breaking the result; their object members are merged
// through documents instead.
std::string MergeDocuments(const std::string& a, const std::string& b) {
    Value merged = Value::Object();
    AppendMembers(merged, a);
    AppendMembers(merged, b);
    return merged.dump();
}

// --- cookies --------------------------------------------------------------------------------

// The Cookie header's pieces, read the forgiving way browsers and old servers send them: the
// name runs to the first "=" of the whole rest, so a piece without "=" borrows the next name.
Value ParseCookies(std::string_view rest) {
    Value cookies = Value::Object();
    while (rest.find(';') != std::string_view::npos) {
        const size_t eq = rest.find('=');
        std::string name;
        if (eq != std::string_view::npos) {
            name = std::string(Trim(rest.substr(0, eq)));
            rest.remove_prefix(eq + 1);
        }
        std::string value;
        const size_t semi = rest.find(';');
        if (semi != std::string_view::npos) {
            value = std::string(rest.substr(0, semi));
            rest.remove_prefix(semi + 1);
        }
        cookies.add(std::move(name), Value(std::move(value)));
    }
    const size_t eq = rest.find('=');
    if (eq != std::string_view::npos)
        cookies.add(std::string(Trim(rest.substr(0, eq))), Value(rest.substr(eq + 1)));
    return cookies;
}

// --- files ----------------------------------------------------------------------------------

std::optional<std::string> ReadFileBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// `is not JSON: line 3, column 1: expected a comma or }, found "// the port"`.
std::string NotJsonText(const kvjson::ParseError& error) {
    std::string text = "is not JSON: line " + std::to_string(error.line) + ", column " +
                       std::to_string(error.column) + ": " + error.reason + ", found ";
    return text + (error.found.empty() ? "the end of the file" : kvjson::quote(error.found));
}

// A UTF-8 or UTF-16LE byte-order mark decides the encoding; without one the text is UTF-8.
std::string DecodeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return kvtext::SanitizeUtf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) {
        bytes.remove_prefix(2);
        std::u16string units(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                             static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        return kvtext::Utf16ToUtf8(units);
    }
    return kvtext::SanitizeUtf8(bytes);
}

// Writes `data` beside `target` and renames it over the target, so that readers and a crash
// see the old file or the new one, never a part. A link is followed, so the file it names is
// replaced rather than the link itself.
bool ReplaceFile(const std::string& target, std::string_view data) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(target, ec);
    if (ec)
        path = target;
    const std::string temp = path.string() + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    bool ok = kvsys::WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool kvIsJson(const std::string& s) {
    return Value::parse(s).has_value();
}

namespace {

// Bags this server wrote last, each with the one member set last: setting that member again to
// the same text moves it to the end, where it stands already, and gives the same text. Pages
// set the same member on every event (the component an event is for, most often the same one).
// A slot is chosen by the control, but the bag's text decides: a bag changed since, or a
// control freed and another made at its address, merely misses.
class TKVLastSetMemo {
public:
    bool Unchanged(const TControl* control, const std::string& name, const std::string& value) {
        const TSlot& slot = FSlots[SlotIndex(control)];
        return slot.Valid && slot.Name == name && slot.Value == value &&
               slot.Bag == control->Hint();
    }

    // Remembers the bag written last; `bag` is what its text reads back as.
    void Keep(const TControl* control, const Value& bag, const std::string& name,
              const std::string& value) {
        TSlot& slot = FSlots[SlotIndex(control)];
        slot.Valid = false;
        // Only when no other member has the name in another case: setting it again would
        // remove that one instead.
        const auto& members = bag.members();
        size_t sameName = 0;
        for (const auto& member : members)
            sameName += SameText(member.first, name) ? 1 : 0;
        if (sameName != 1 || control->Hint().size() > kLongestKept)
            return;
        slot.Bag = control->Hint();
        slot.Name = name;
        slot.Value = value;
        slot.Valid = true;
    }

private:
    static constexpr size_t kSlots = 64;
    static constexpr size_t kLongestKept = 4096;
    struct TSlot {
        bool Valid = false;
        std::string Bag, Name, Value;
    };

    static size_t SlotIndex(const TControl* control) {
        const auto address = reinterpret_cast<uintptr_t>(control);
        return static_cast<size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> 58) % kSlots;
    }

    std::vector<TSlot> FSlots = std::vector<TSlot>(kSlots);
};

TKVLastSetMemo& LastSetMemo() {
    static TKVLastSetMemo memo;
    return memo;
}

}  // namespace

int kvSetProp(TControl* control, const std::string& name, const std::string& value) {
    if (LastSetMemo().Unchanged(control, name, value))
        return 0;
    Value bag = ReadBag(control);
    bag.remove(name);
    bag.add(name, Value(value));
    WriteBag(control, bag);
    LastSetMemo().Keep(control, bag, name, value);
    return 0;
}

std::string kvGetProp(TControl* control, const std::string& name) {
    const Value bag = ReadBag(control);
    const Value* member = bag.find(name);
    return member == nullptr ? std::string() : member->toText();
}

void kvGetHintJson(TControl* control, Value& doc) {
    doc = ReadBag(control);
}

std::string kvCombineJson(const std::string& a, const std::string& b) {
    const bool isA = kvIsJsonText(a);
    const bool isB = kvIsJsonText(b);
    if (!isA || !isB)
        return isB && !isA ? b : a;
    const std::string_view trimmedA = Trim(a);
    const std::string_view trimmedB = Trim(b);
    if (IsObjectText(trimmedA) && IsObjectText(trimmedB))
        return SpliceObjects(trimmedA, trimmedB);
    return MergeDocuments(a, b);
}

int kvSetCookies(TControl* control, const std::string& cookieText) {
    Value bag = ReadBag(control);
    bag.set("_cookies", ParseCookies(cookieText));
    WriteBag(control, bag);
    return 0;
}

int kvLoadJsonFile(Value& doc, const std::string& fileName, std::string* fault) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return -1;
    std::string why;
    std::optional<Value> loaded;
    errno = 0;
    if (std::optional<std::string> bytes = ReadFileBytes(fileName)) {
        kvjson::ParseError error;
        loaded = Value::parseWhole(DecodeText(*bytes), Rule::Strict, error);
        if (!loaded)
            why = NotJsonText(error);
    } else {
        why = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
    }
    doc = loaded ? std::move(*loaded) : Value::Object(Rule::Strict);
    if (fault != nullptr)
        *fault = why;
    return 0;
}

void kvSaveJsonFile(const Value& doc, const std::string& fileName, bool compact) {
    // The file is indented whatever `compact` says: people edit config.json by hand.
    (void)compact;
    ReplaceFile(fileName, doc.dumpIndented());
}
