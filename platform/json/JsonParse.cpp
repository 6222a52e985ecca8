// JSON input through RapidJSON's SAX reader, iterative so that nesting never grows the stack.
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <tuple>

#include "JsonContainer.h"
#include "JsonValue.h"
#include "text/Ascii.h"

namespace kvjson {

namespace {

// Numbers come as their text: the reader's own conversion misreads some long fractions.
constexpr unsigned kValueFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
constexpr unsigned kDocumentFlags = kValueFlags | rapidjson::kParseStopWhenDoneFlag;

// The code unit of the escape "\uXXXX" at `pos`, or -1.
int EscapedUnitAt(std::string_view text, size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t k = pos + 2; k < pos + 6; ++k) {
        const int digit = kvtext::HexDigitValue(text[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool IsHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Browsers send lone surrogates escaped (a text cut inside a pair); the reader refuses them,
// and one broken character must not cost the whole message. Each becomes "\uFFFD", which
// has the same length. Returns the text unchanged when it holds none.
std::string_view ReplaceLoneSurrogates(std::string_view text, std::string& copy) {
    size_t pos = 0;
    while (pos < text.size()) {
        const void* found = std::memchr(text.data() + pos, '\\', text.size() - pos);
        if (found == nullptr)
            break;
        pos = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        const int unit = EscapedUnitAt(text, pos);
        if (unit < 0) {
            pos += 2;  // another escape, "\\" included, or one the reader will refuse
            continue;
        }
        if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnitAt(text, pos + 6))) {
            pos += 12;
            continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            if (copy.empty())
                copy.assign(text);
            copy.replace(pos, 6, "\\uFFFD");
            text = copy;
        }
        pos += 6;
    }
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a number too far from 1 for a double is too small (rather than too large): the
// decimal exponent of its first significant digit is negative.
bool TooSmall(std::string_view number) {
    size_t pos = number.front() == '-' ? 1 : 0;
    while (pos < number.size() && number[pos] == '0')
        ++pos;
    int64_t magnitude = -1;
    for (; pos < number.size() && IsDigit(number[pos]); ++pos)
        ++magnitude;
    if (magnitude < 0 && pos < number.size() && number[pos] == '.') {
        for (++pos; pos < number.size() && number[pos] == '0'; ++pos)
            --magnitude;
    }
    const size_t e = number.find_first_of("eE");
    if (e == std::string_view::npos)
        return magnitude < 0;
    std::string_view exponent = number.substr(e + 1);
    if (exponent.front() == '+')
        exponent.remove_prefix(1);
    int64_t value = 0;
    const auto result = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return exponent.front() == '-';
    return magnitude + value < 0;
}

// Whole numbers that fit 64 bits stay whole; the rest become the nearest double, or zero when
// they are too small for one. Too large a number fails.
std::optional<Value> NumberValue(std::string_view number) {
    const char* first = number.data();
    const char* last = first + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
        int64_t whole = 0;
        if (std::from_chars(first, last, whole).ec == std::errc())
            return Value(whole);
    }
    double d = 0;
    const auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc())
        return Value(d);
    if (result.ec == std::errc::result_out_of_range && TooSmall(number)) {
        return Value(number.front() == '-' ? -0.0 : 0.0);
    }
    return std::nullopt;
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool StartsWithNull(std::string_view text) {
    constexpr std::string_view kNull = "null";
    if (text.size() < kNull.size())
        return false;
    for (size_t i = 0; i < kNull.size(); ++i) {
        if ((text[i] | 0x20) != kNull[i])
            return false;
    }
    return true;
}

}  // namespace

// Receives the reader's events and builds the document bottom-up. The members and items of
// the open containers wait, in order, on two shared lists; a container takes its own from
// their ends when it closes, in one allocation of the right size.
class Builder {
public:
    // Room for a small document's members and nesting from the start: most documents read
    // are messages of a few members, which would otherwise grow the lists step by step.
    explicit Builder(Rule rule) : FRule(rule) {
        FOpen.reserve(8);
        FMembers.reserve(16);
    }

    bool Null() {
        slot();
        return true;
    }
    bool Bool(bool b) {
        Value& v = slot();
        v.FKind = Kind::Bool;
        v.FBool = b;
        return true;
    }
    // Only RawNumber comes, as the reader is asked for numbers as text.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        std::optional<Value> number = NumberValue(std::string_view(s, length));
        if (!number) {
            FStop = "a number too large to read";
            return false;
        }
        Value& v = slot();
        v.copyScalar(*number);
        v.FRule = FRule;
        return true;
    }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        Value& v = slot();
        v.FKind = Kind::String;
        v.FString.assign(s, length);
        return true;
    }
    bool StartObject() { return open(Kind::Object); }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        FMembers.emplace_back(std::piecewise_construct, std::forward_as_tuple(s, length),
                              std::forward_as_tuple());
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        Value object = Value::Object(FRule);
        Value::Container& c = object.container();
        const size_t start = FOpen.back().start;
        c.members.reserve(FMembers.size() - start);
        c.hashes.reserve(FMembers.size() - start);
        for (size_t i = start; i < FMembers.size(); ++i) {
            c.append(std::move(FMembers[i].first), std::move(FMembers[i].second));
        }
        FMembers.resize(start);
        return close(std::move(object));
    }
    bool StartArray() { return open(Kind::Array); }
    bool EndArray(rapidjson::SizeType) {
        Value array = Value::Array(FRule);
        const auto start = static_cast<ptrdiff_t>(FOpen.back().start);
        array.container().items.assign(std::make_move_iterator(FItems.begin() + start),
                                       std::make_move_iterator(FItems.end()));
        FItems.resize(static_cast<size_t>(start));
        return close(std::move(array));
    }

    Value& root() { return FRoot; }
    // Why this builder stopped the reader; null while it has not.
    const char* stop() const { return FStop; }

private:
    struct Open {
        Kind kind;
        size_t start;  // where its members or items begin on the shared list
    };

    bool open(Kind kind) {
        if (FOpen.size() >= Value::kMaxDepth) {
            FStop = "nested deeper than 512 levels";
            return false;
        }
        FOpen.push_back({kind, kind == Kind::Object ? FMembers.size() : FItems.size()});
        return true;
    }

    bool close(Value done) {
        FOpen.pop_back();
        slot() = std::move(done);
        return true;
    }

    // The null value that the next value read fills: the member whose name came last, the
    // next item, or the document itself.
    Value& slot() {
        Value* v = &FRoot;
        if (!FOpen.empty()) {
            v = FOpen.back().kind == Kind::Object ? &FMembers.back().second
                                                  : &FItems.emplace_back();
        }
        v->FRule = FRule;
        return *v;
    }

    const Rule FRule;
    std::vector<Open> FOpen;
    std::vector<Value::Member> FMembers;
    std::vector<Value> FItems;
    Value FRoot;
    const char* FStop = nullptr;
};

namespace {

static_assert(Value::kMaxDepth == 512, "the reason for too deep a nesting names the bound");

const char* const kControlInText = "a line break or control character inside a text";

// What is wrong where the reader stopped, in the words of someone who edits the text.
const char* Reason(rapidjson::ParseErrorCode code) {
    switch (code) {
        case rapidjson::kParseErrorDocumentEmpty:
            return "expected a value";
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return "expected the end of the text";
        case rapidjson::kParseErrorValueInvalid:
            return "expected a value: text in double quotes, a number, true, false, null, "
                   "{ or [";
        case rapidjson::kParseErrorObjectMissName:
            return "expected a member name in double quotes";
        case rapidjson::kParseErrorObjectMissColon:
            return "expected a colon after the member name";
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            return "expected a comma or }";
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            return "expected a comma or ]";
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            return "expected four hexadecimal digits after \\u";
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return "a \\u escape that is half of a character";
        case rapidjson::kParseErrorStringEscapeInvalid:
            return "expected \\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t or \\u after a backslash";
        case rapidjson::kParseErrorStringMissQuotationMark:
            return "expected a closing double quote";
        case rapidjson::kParseErrorStringInvalidEncoding:
            return kControlInText;
        case rapidjson::kParseErrorNumberTooBig:
            return "a number too large to read";
        case rapidjson::kParseErrorNumberMissFraction:
            return "expected a digit after the decimal point";
        case rapidjson::kParseErrorNumberMissExponent:
            return "expected a digit in the exponent";
        default:
            return "not JSON";
    }
}

bool IsLetter(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// The error where the reader stopped, or where `stop` made it stop. A misspelt word ("flase")
// is shown from its start: the reader stops after the letters that matched.
ParseError Located(std::string_view text, const rapidjson::ParseResult& result, const char* stop) {
    size_t offset = std::min(result.Offset(), text.size());
    const char* reason = stop != nullptr ? stop : Reason(result.Code());
    if (result.Code() == rapidjson::kParseErrorValueInvalid) {
        while (offset > 0 && IsLetter(text[offset - 1]))
            --offset;
    }
    // The reader names a bare control character in a text a wrong escape.
    const bool control = offset < text.size() && static_cast<unsigned char>(text[offset]) < ' ';
    if (result.Code() == rapidjson::kParseErrorStringEscapeInvalid && control)
        reason = kControlInText;
    return ParseError::At(text, offset, reason);
}

// Reads `text` with `Flags`; on failure fills `error` when there is one.
template <unsigned Flags>
std::optional<Value> Read(std::string_view text, Rule rule, ParseError* error = nullptr) {
    std::string copy;
    text = ReplaceLoneSurrogates(text, copy);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    Builder builder(rule);
    const rapidjson::ParseResult result = reader.Parse<Flags>(stream, builder);
    if (!result.IsError())
        return std::move(builder.root());
    if (error != nullptr)
        *error = Located(text, result, builder.stop());
    return std::nullopt;
}

}  // namespace

std::optional<Value> Value::parse(std::string_view text, Rule rule) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    if (text.front() == '{' || text.front() == '[')
        return Read<kDocumentFlags>(text, rule);
    if (StartsWithNull(text))
        return Object(rule);
    return std::nullopt;
}

std::optional<Value> Value::parseAny(std::string_view text, Rule rule) {
    return Read<kValueFlags>(text, rule);
}

std::optional<Value> Value::parseWhole(std::string_view text, Rule rule, ParseError& error) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) {
        error = ParseError::At(text, first, "expected { or [");
        return std::nullopt;
    }
    return Read<kValueFlags>(text, rule, &error);
}

}  // namespace kvjson
