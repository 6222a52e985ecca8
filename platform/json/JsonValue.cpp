/*
 * Implements the value type: construction, deep copy and move, non-recursive destruction, object
 * and array editing, conversions and comparison. A value holds its scalars inline and keeps its
 * members or items in a Container that is allocated only on the first add or push. An empty object
 * or array therefore owns no container, and the readers here check FContainer before they use it.
 * Editing calls go through requireKind, which turns null into the wanted kind and throws on any
 * other kind. They then give the added value this value's rule through setRuleDeep.
 */
#include "JsonValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "JsonContainer.h"

namespace kvjson {

namespace {

// Lenient member look-ups return this by reference, so it must outlive every call; static storage
// gives it that lifetime.
const Value kNull{};  // braced: clang will not default-initialise a const with a union member
// members() and items() return these empty lists, by reference, for a value that is not an object
// or array or that has no container yet.
const std::vector<Value::Member> kNoMembers;
const std::vector<Value> kNoItems;

// Only A to Z change, by setting the 0x20 bit ('A' 0x41 becomes 'a' 0x61); every other byte, UTF-8
// bytes included, stays as it is.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

// Every byte up to and including the space counts, control characters too; the unsigned cast keeps
// bytes above 0x7F from reading as negative and so as blank.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

[[noreturn]] void Fail(const std::string& message) {
    throw JsonError(message);
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "a boolean";
        case Kind::Int:
        case Kind::Double:
            return "a number";
        case Kind::String:
            return "a string";
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
    }
    // Reached only by a Kind value outside the enumerators.
    return "a value";
}

[[noreturn]] void FailConversion(Kind kind, const char* target) {
    Fail(std::string("cannot convert ") + KindName(kind) + " to " + target);
}

// Rounds half to even, as the server's number conversions always have.
int64_t RoundToInt(double d) {
    // Examples: 2.5 floors to 2 with a fraction of 0.5 and stays 2 because 2 is even; 3.5 goes to
    // 4; -2.5 floors to -3, fmod gives -1, so it rounds up to -2.
    double rounded = std::floor(d);
    const double fraction = d - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0))
        rounded += 1;
    // 2^63 is exactly representable; every double below it converts without overflow.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        // NaN fails every comparison and infinities fall outside the range, so both throw here
        // too.
        Fail("number out of the range of a whole number");
    }
    return static_cast<int64_t>(rounded);
}

int64_t TextToInt(std::string_view text) {
    std::string_view digits = TrimBlanks(text);
    // std::from_chars accepts no plus sign, so one is stripped here. When no digit follows it
    // ("+", "+-5"), the text is emptied, so "+-5" cannot pass as -5. Example: " +42 " trims to
    // "+42", strips to "42" and gives 42.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9')
            digits = {};
    }
    int64_t result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    // The whole trimmed text must be consumed: "12abc" stops at 'a' and fails, and so does a
    // number beyond the int64 range. The message quotes the untrimmed text.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        Fail("\"" + std::string(text) + "\" is not a whole number");
    }
    return result;
}

double TextToDouble(std::string_view text) {
    const std::string_view number = TrimBlanks(text);
    double result = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
    // The whole trimmed text must read as one double in the general format of std::from_chars; any
    // character left over fails the same way.
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
        Fail("\"" + std::string(text) + "\" is not a number");
    }
    return result;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return SameName(a, b);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // The exact comparison comes first, so equal bytes skip the lowering. Texts of different
    // lengths never match.
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

// --- life cycle -----------------------------------------------------------------------------

Value Value::Object(Rule rule) {
    // No container is allocated here; container() makes one on the first add or push.
    Value v;
    v.FKind = Kind::Object;
    v.FRule = rule;
    return v;
}

Value Value::Array(Rule rule) {
    Value v;
    v.FKind = Kind::Array;
    v.FRule = rule;
    return v;
}

// The constructors and move assignment share this. It copies only the active union member, which
// it picks by the other value's kind.
void Value::copyScalar(const Value& other) {
    FKind = other.FKind;
    FRule = other.FRule;
    FBool = other.FBool;
    if (other.FKind == Kind::Double) {
        FDouble = other.FDouble;
    } else {
        FInt = other.FInt;
    }
}

Value::Value(const Value& other) : FString(other.FString) {
    copyScalar(other);
    // The Container is copied into a new allocation, so the two values share no container; a value
    // without a container stays without one.
    if (other.FContainer)
        FContainer = ContainerPtr(new Container(*other.FContainer));
}

Value::Value(Value&& other) noexcept
    : FString(std::move(other.FString)), FContainer(std::move(other.FContainer)) {
    copyScalar(other);
    // Its string and container have already been taken, so setting the kind to null leaves the
    // moved-from value a valid null.
    other.FKind = Kind::Null;
}

Value& Value::operator=(const Value& other) {
    // The copy is built first and then moved in, so a copy that throws leaves this value as it
    // was.
    if (this != &other)
        *this = Value(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    // `other` may live inside this value: take it over before the old content goes.
    Value taken(std::move(other));
    // After the swaps, `taken` holds the old string and container and destroys them when it leaves
    // scope, when this value already owns the new content. The scalars, rule included, come from
    // `taken`, whose scalars the swaps did not touch.
    std::swap(FString, taken.FString);
    std::swap(FContainer, taken.FContainer);
    copyScalar(taken);
    return *this;
}

// Nested containers are detached onto a list and destroyed one by one, so that a deep
// document cannot exhaust the stack. A container of scalars alone goes directly.
Value::~Value() {
    if (!FContainer)
        return;
    // A child nests when it is a non-empty object or array; only then could ordinary destruction
    // recurse more than one level.
    const auto nests = [](const Value& v) { return v.size() > 0; };
    const Container& own = *FContainer;
    if (std::none_of(own.items.begin(), own.items.end(), nests) &&
        std::none_of(own.members.begin(), own.members.end(),
                     [&](const Member& m) { return nests(m.second); })) {
        return;
    }
    std::vector<ContainerPtr> pending;
    // Each popped container first hands its children's containers to the list and is then
    // destroyed at the end of the iteration. Its children then hold no container, so their
    // destructors return at once. Example: three nested arrays are freed in three separate steps
    // of this loop.
    pending.push_back(std::move(FContainer));
    while (!pending.empty()) {
        ContainerPtr container = std::move(pending.back());
        pending.pop_back();
        for (Value& item : container->items) {
            if (item.FContainer)
                pending.push_back(std::move(item.FContainer));
        }
        for (Member& member : container->members) {
            if (member.second.FContainer)
                pending.push_back(std::move(member.second.FContainer));
        }
    }
}

void Value::ContainerDeleter::operator()(Container* container) const noexcept {
    delete container;
}

// Allocates the container on first use; callers set the kind first through requireKind.
Value::Container& Value::container() {
    if (!FContainer)
        FContainer.reset(new Container());
    return *FContainer;
}

// Makes one call per nesting level and sets the rule on every nested value.
void Value::setRuleDeep(Rule rule) {
    FRule = rule;
    if (!FContainer)
        return;
    for (Value& item : FContainer->items)
        item.setRuleDeep(rule);
    for (Member& member : FContainer->members)
        member.second.setRuleDeep(rule);
}

void Value::requireKind(Kind kind, const char* what) {
    // Null takes on the requested kind, so add() on null makes an object and push() makes an
    // array. A string passed to add() throws "cannot add a member to a string".
    if (FKind == Kind::Null)
        FKind = kind;
    if (FKind != kind)
        Fail(std::string("cannot ") + what + " " + KindName(FKind));
}

// --- objects --------------------------------------------------------------------------------

const Value& Value::operator[](std::string_view name) const {
    const Value* member = find(name);
    if (member != nullptr)
        return *member;
    // The strict rule applies even when this value is no object, because find() returns null then
    // too.
    if (FRule == Rule::Strict)
        Fail("[" + std::string(name) + "] property not found");
    return kNull;
}

Value* Value::find(std::string_view name) {
    // Shares the const look-up; the cast only removes the constness that this non-const call
    // added.
    return const_cast<Value*>(static_cast<const Value*>(this)->find(name));
}

const Value* Value::find(std::string_view name) const {
    if (FKind != Kind::Object || !FContainer)
        return nullptr;
    const size_t index = FContainer->indexOf(name);
    return index == Container::npos ? nullptr : &FContainer->members[index].second;
}

Value& Value::add(std::string name, Value value) {
    requireKind(Kind::Object, "add a member to");
    // The rule walk visits the whole added value, so it runs only when the rules differ.
    if (value.FRule != FRule)
        value.setRuleDeep(FRule);
    Container& members = container();
    members.append(std::move(name), std::move(value));
    // The returned reference lasts only until the next append, which may reallocate the members
    // vector.
    return members.members.back().second;
}

Value& Value::set(std::string_view name, Value value) {
    Value* member = find(name);
    if (member == nullptr)
        return add(std::string(name), std::move(value));
    if (value.FRule != FRule)
        value.setRuleDeep(FRule);
    *member = std::move(value);
    return *member;
}

bool Value::remove(std::string_view name) {
    if (FKind != Kind::Object || !FContainer)
        return false;
    Container& c = *FContainer;
    const size_t index = c.indexOf(name);
    if (index == Container::npos)
        return false;
    // hashes is erased at the same index as members, which keeps the two vectors aligned for
    // indexOf.
    c.members.erase(c.members.begin() + static_cast<ptrdiff_t>(index));
    c.hashes.erase(c.hashes.begin() + static_cast<ptrdiff_t>(index));
    return true;
}

const std::vector<Value::Member>& Value::members() const {
    return (FKind == Kind::Object && FContainer) ? FContainer->members : kNoMembers;
}

// --- arrays ---------------------------------------------------------------------------------

const Value& Value::operator[](size_t index) const {
    const std::vector<Value>& all = items();
    if (index >= all.size()) {
        // A value that is not an array has no items, so any index fails, for example "index 0 out
        // of range (0 items)".
        Fail("index " + std::to_string(index) + " out of range (" + std::to_string(all.size()) +
             " items)");
    }
    return all[index];
}

Value& Value::push(Value value) {
    requireKind(Kind::Array, "add an item to");
    if (value.FRule != FRule)
        value.setRuleDeep(FRule);
    // emplace_back returns the new element; the reference lasts until the next push.
    return container().items.emplace_back(std::move(value));
}

const std::vector<Value>& Value::items() const {
    return (FKind == Kind::Array && FContainer) ? FContainer->items : kNoItems;
}

size_t Value::size() const {
    if (FKind == Kind::Object)
        return members().size();
    if (FKind == Kind::Array)
        return items().size();
    return 0;
}

// --- conversions ----------------------------------------------------------------------------

int64_t Value::toInt() const {
    switch (FKind) {
        case Kind::Int:
            return FInt;
        case Kind::Double:
            return RoundToInt(FDouble);
        case Kind::String:
            return TextToInt(FString);
        default:
            // FailConversion never returns, so nothing is needed after the switch.
            FailConversion(FKind, "a whole number");
    }
}

double Value::toDouble() const {
    switch (FKind) {
        case Kind::Int:
            return static_cast<double>(FInt);
        case Kind::Double:
            return FDouble;
        case Kind::String:
            return TextToDouble(FString);
        default:
            FailConversion(FKind, "a number");
    }
}

bool Value::toBool() const {
    switch (FKind) {
        case Kind::Bool:
            return FBool;
        case Kind::Int:
            return FInt != 0;
        case Kind::Double:
            return FDouble != 0;
        case Kind::String:
            // Any letter case matches: "TRUE" and "False" convert, while "yes" or "1" as text
            // throw.
            if (SameTextIgnoringCase(FString, "true"))
                return true;
            if (SameTextIgnoringCase(FString, "false"))
                return false;
            Fail("\"" + FString + "\" is not a boolean");
        default:
            FailConversion(FKind, "a boolean");
    }
}

const std::string& Value::str() const {
    if (FKind != Kind::String)
        FailConversion(FKind, "a string");
    return FString;
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        // Two Ints compare exactly; through double, 2^53 and 2^53+1 would compare equal.
        if (FKind == Kind::Int && other.FKind == Kind::Int)
            return FInt == other.FInt;
        // Mixed kinds compare through double, so Int 1 equals Double 1.0. A NaN equals nothing,
        // not even itself.
        return toDouble() == other.toDouble();
    }
    if (FKind != other.FKind)
        return false;
    switch (FKind) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return FBool == other.FBool;
        case Kind::String:
            return FString == other.FString;
        case Kind::Array:
            // Vector comparison applies this operator item by item and member by member, so order
            // counts and member names compare case-sensitively.
            return items() == other.items();
        case Kind::Object:
            return members() == other.members();
        default:
            return false;
    }
}

}  // namespace kvjson
