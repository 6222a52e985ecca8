// The JSON document: one value type for every configuration, message, answer, property bag
// and statement list of the server.
//
// Objects keep their member order and match member names without regard to ASCII case;
// adding a name that is present appends a second member, and look-ups find the first.
// A document is lenient (an absent member reads as null) or strict (reading an absent member
// throws JsonError "[name] property not found"); objects and arrays made or parsed inside a
// document take its rule. Turning null into text or a number throws JsonError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvjson {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where and why a text stops being JSON, as an editor shows it.
struct ParseError {
    size_t offset = 0;   // bytes from the start of the text
    size_t line = 0;     // from 1
    size_t column = 0;   // from 1, in characters
    std::string reason;  // what is wrong there: "expected a comma or }"
    // The text from there to the end of its line, shortened (the line break when it stands
    // there); empty at the end of the text.
    std::string found;

    // The error at `offset` (clamped to the text) of `text`.
    static ParseError At(std::string_view text, size_t offset, std::string reason);
};

enum class Kind : uint8_t { Null, Bool, Int, Double, String, Array, Object };
enum class Rule : uint8_t { Lenient, Strict };

class Value {
public:
    using Member = std::pair<std::string, Value>;

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : FKind(Kind::Bool), FBool(b) {}
    Value(int i) : FKind(Kind::Int), FInt(i) {}
    Value(int64_t i) : FKind(Kind::Int), FInt(i) {}
    Value(double d) : FKind(Kind::Double), FDouble(d) {}
    Value(std::string s) : FKind(Kind::String), FString(std::move(s)) {}
    Value(std::string_view s) : FKind(Kind::String), FString(s) {}
    Value(const char* s) : FKind(Kind::String), FString(s) {}

    static Value Object(Rule rule = Rule::Lenient);
    static Value Array(Rule rule = Rule::Lenient);

    // Copies are deep. A moved-from value is null. Destruction does not recurse by depth;
    // copying, comparing and writing recurse once per level.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Kind kind() const { return FKind; }
    Rule rule() const { return FRule; }
    bool isNull() const { return FKind == Kind::Null; }
    bool isObject() const { return FKind == Kind::Object; }
    bool isArray() const { return FKind == Kind::Array; }
    bool isString() const { return FKind == Kind::String; }
    bool isNumber() const { return FKind == Kind::Int || FKind == Kind::Double; }
    bool isBool() const { return FKind == Kind::Bool; }

    // --- objects -------------------------------------------------------------------------
    // The first member named `name`; absent: null (lenient) or JsonError (strict). On a value
    // that is no object the member is absent.
    const Value& operator[](std::string_view name) const;
    Value* find(std::string_view name);
    const Value* find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // Appends a member, also when one of that name exists. Makes a null value an object;
    // JsonError on any other value. An added value of the other rule takes this value's
    // rule, nested values included.
    Value& add(std::string name, Value value);
    // Replaces the first member of that name where it stands (the name keeps its old case),
    // or appends it; the value takes the rule as with add().
    Value& set(std::string_view name, Value value);
    // Removes the first member of that name; false when there is none.
    bool remove(std::string_view name);
    const std::vector<Member>& members() const;

    // --- arrays --------------------------------------------------------------------------
    // Item `index`; out of range: JsonError.
    const Value& operator[](size_t index) const;
    // Appends an item, which takes the rule as with add(). Makes a null value an array;
    // JsonError on any other value.
    Value& push(Value value);
    const std::vector<Value>& items() const;

    // Members of an object or items of an array; 0 for any other value.
    size_t size() const;

    // --- conversions ---------------------------------------------------------------------
    // Text: a string unchanged, a number in decimal (a fraction with at most 15 significant
    // digits, as people write it: 1502.6, 1E20, 1E-5), a boolean "true"/"false", an object or
    // array as compact JSON. Null throws.
    std::string toText() const;
    // Whole number: a number (a fraction rounds half to even) or a text that holds one.
    // Null, or anything else, throws.
    int64_t toInt() const;
    int32_t toInt32() const { return static_cast<int32_t>(toInt()); }
    // A number, or a text that holds one; anything else throws.
    double toDouble() const;
    // A boolean, a number (not zero is true) or the text "true"/"false" in any letter case;
    // anything else throws.
    bool toBool() const;
    // The string's own text, without conversion; JsonError when this is not a string.
    const std::string& str() const;

    // --- output and input ----------------------------------------------------------------
    // Compact JSON. Texts holding malformed UTF-8 are written with U+FFFD in their place, and
    // a number that is not finite as null, so that the output is always valid JSON.
    std::string dump() const;
    std::string dumpIndented() const;  // two blanks per level, one member or item per line

    // Parses UTF-8 text. Leading characters below "!" are skipped; the text must then hold
    // an object or an array, or the word null in any letter case (which gives an empty
    // object). Whatever follows the first complete value is not examined. Returns nothing
    // when the text is not such a document, or when it nests deeper than kMaxDepth. Whole
    // numbers that fit 64 bits are Int, other numbers Double; an escaped lone surrogate
    // reads as U+FFFD.
    static std::optional<Value> parse(std::string_view text, Rule rule = Rule::Lenient);
    // Parses any single JSON value (strings, numbers and literals included), for tests and
    // tools; the whole text must be consumed apart from trailing blanks.
    static std::optional<Value> parseAny(std::string_view text, Rule rule = Rule::Lenient);
    // Parses a text that must be exactly one JSON object or array, blanks around it allowed:
    // what a file of the server holds. Nothing else is accepted (no comment, no trailing
    // comma, no text after it); on failure `error` says where and why.
    static std::optional<Value> parseWhole(std::string_view text, Rule rule, ParseError& error);

    // Deep comparison; Int and Double compare by value, member names exactly, rules not.
    bool operator==(const Value& other) const;

    static constexpr size_t kMaxDepth = 512;  // nesting levels that parsing accepts

private:
    struct Container;
    // Out of line, so that the inline constructors need no complete Container.
    struct ContainerDeleter {
        void operator()(Container* container) const noexcept;
    };
    Kind FKind = Kind::Null;
    Rule FRule = Rule::Lenient;
    bool FBool = false;
    union {
        int64_t FInt = 0;
        double FDouble;
    };
    std::string FString;
    using ContainerPtr = std::unique_ptr<Container, ContainerDeleter>;
    ContainerPtr FContainer;  // members or items

    Container& container();
    void setRuleDeep(Rule rule);
    void copyScalar(const Value& other);
    void requireKind(Kind kind, const char* what);
    friend class Builder;
};

// Escapes a text as a JSON string literal, with its double quotes.
std::string quote(std::string_view text);
// The same literal, fit also for a page's script: every "<" escaped, so that "</script>" or
// "<!--" cannot end or break a script element, and the full stop of every "this." escaped,
// because a page rewrites "this." to "me." in the code of its first answer. It evaluates to
// the same text.
std::string quoteForScript(std::string_view text);

}  // namespace kvjson
