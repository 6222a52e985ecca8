/*
 * Tests kvjson::Value, which holds a parsed JSON document. parse accepts only an object, an array
 * or the word null at the top and ignores any text after the first complete value, while parseAny
 * reads one value of any kind and refuses trailing text. Object members are matched by name with
 * ASCII case folded, and duplicate names are kept in order. A Rule fixed at parse or construction
 * decides whether a missing member throws JsonError or reads as null, and values added to a
 * document take on its rule. Conversions throw JsonError on the wrong kind, and dump, dumpIndented
 * and quote all give text that parses back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "json/JsonValue.h"

using kvjson::JsonError;
using kvjson::Kind;
using kvjson::Rule;
using kvjson::Value;

namespace {

// The compact text of what parse() gives, or "-" when the text is no document.
std::string ParsedText(std::string_view text, Rule rule = Rule::Lenient) {
    // dump gives compact text, so every case compares against its canonical spelling.
    const std::optional<Value> doc = Value::parse(text, rule);
    return doc ? doc->dump() : "-";
}

// Throws std::runtime_error, so a test that needs a document stops with the text that failed; the
// value is moved out of the optional.
Value Parsed(std::string_view text, Rule rule = Rule::Lenient) {
    std::optional<Value> doc = Value::parse(text, rule);
    if (!doc)
        throw std::runtime_error("no document: " + std::string(text));
    return std::move(*doc);
}

// Returns the message of a JsonError; any other exception passes on to the test.
std::string ThrownMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const JsonError& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

// --- parsing --------------------------------------------------------------------------------

TEST(JsonParse, AcceptsOnlyObjectsArraysAndTheWordNull) {
    // Leading control bytes and whitespace are skipped, "null" in any case gives an empty object,
    // text after the first complete value is ignored, and bare scalars are refused.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"m":"init"})", R"({"m":"init"})"},
        {"  "
         R"({"m":"init"} trailing words)",
         R"({"m":"init"})"},
        {"\x01\x1f\t\r\n [1, 2]", "[1,2]"},
        {R"({"a":1}})garbage{)", R"({"a":1})"},
        {"[1]]]", "[1]"},
        {"null", "{}"},
        {"NULL", "{}"},
        {" nUlL", "{}"},
        {"{ }", "{}"},
        {"[]", "[]"},
        {"", "-"},
        {" \t\r\n", "-"},
        {"123", "-"},
        {R"("text")", "-"},
        {"true", "-"},
        {"false", "-"},
        {"nul", "-"},
        {"Click me", "-"},
        {R"({"a":1)", "-"},
        {R"({"a":})", "-"},
        {"{'a':1}", "-"},
        {R"({"a":1,})", "-"},
        {"[01]", "-"},
        {"{\"a\":\"tab\there\"}", "-"},  // control characters must be escaped
        {"\xEF\xBB\xBF{}", "-"},         // a byte-order mark is the caller's to remove
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParsedText(text), expected) << text;
}

TEST(JsonParse, NullGivesAnEmptyObjectOfTheRequestedRule) {
    for (Rule rule : {Rule::Lenient, Rule::Strict}) {
        // Even a null document is an object that carries the rule it was asked for.
        const Value doc = Parsed("Null", rule);
        EXPECT_TRUE(doc.isObject());
        EXPECT_EQ(doc.size(), 0u);
        EXPECT_EQ(doc.rule(), rule);
    }
}

// Here lowercase null is a null value rather than an empty object; "NULL" is refused, as is any
// text after the value.
TEST(JsonParse, ParseAnyTakesSingleValuesAndRefusesTrailingText) {
    const std::pair<std::string, std::optional<Value>> cases[] = {
        {"123", Value(123)},   {R"( "abc" )", Value("abc")}, {"true", Value(true)},
        {"null", Value()},     {"-2.5", Value(-2.5)},        {R"({"a":1} x)", std::nullopt},
        {"1 2", std::nullopt}, {"", std::nullopt},           {"NULL", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Value::parseAny(text), expected) << text;
}

// A whole number that fits int64 stays Int; one past either end becomes Double, so
// -9223372036854775809 prints as -9223372036854775808, the nearest double. Any decimal point or
// exponent makes a Double, underflow reads as 0, and 1e400 is refused.
TEST(JsonParse, WholeNumbersThatFit64BitsStayIntegers) {
    struct Case {
        std::string text;
        Kind kind;
        std::string dump;
    };
    const Case cases[] = {
        {"9223372036854775807", Kind::Int, "9223372036854775807"},
        {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
        {"9223372036854775808", Kind::Double, "9223372036854775808"},
        {"-9223372036854775809", Kind::Double, "-9223372036854775808"},
        {"18446744073709551616", Kind::Double, "18446744073709551616"},
        {"-0", Kind::Int, "0"},
        {"1.0", Kind::Double, "1"},
        {"1e2", Kind::Double, "100"},
        {"0.1", Kind::Double, "0.1"},
        {"1.7976931348623157e308", Kind::Double, "1.7976931348623157e+308"},
        {"5e-324", Kind::Double, "5e-324"},
        {"1e-400", Kind::Double, "0"},
        {"-0.0", Kind::Double, "0"},
        {"0.30000000000000004", Kind::Double, "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        const Value doc = Parsed("[" + c.text + "]");
        EXPECT_EQ(doc[0].kind(), c.kind) << c.text;
        EXPECT_EQ(doc[0].dump(), c.dump) << c.text;
    }
    EXPECT_EQ(ParsedText("[1e400]"), "-");
}

TEST(JsonParse, UnicodeEscapesAndLoneSurrogates) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(\u00e9)", "\xC3\xA9"},
        {R"(\u4E2D)", "\xE4\xB8\xAD"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\ud800)", "\xEF\xBF\xBD"},
        {R"(\udc00x)", "\xEF\xBF\xBDx"},
        {R"(\ud800\u0041)",
         "\xEF\xBF\xBD"
         "A"},
        {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then plain letters
        {R"(\u0000)", std::string(1, '\0')},
        {R"(\"\/\b\f\n\r\t)", "\"/\b\f\n\r\t"},
    };
    for (const auto& [escaped, expected] : cases) {
        const Value doc = Parsed(R"({"s":")" + escaped + R"("})");
        EXPECT_EQ(doc["s"].str(), expected) << escaped;
    }
    EXPECT_EQ(ParsedText(R"(["\u12"])"), "-");
    EXPECT_EQ(ParsedText(R"(["\x"])"), "-");
}

// Depth exactly kMaxDepth is accepted and one more is refused; 100000 unclosed brackets or object
// openers are refused without running out of stack.
TEST(JsonParse, NestingIsBoundedAndNeverExhaustsTheStack) {
    const size_t limit = Value::kMaxDepth;
    const auto nested = [](size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_NE(ParsedText(nested(limit)), "-");
    EXPECT_EQ(ParsedText(nested(limit + 1)), "-");
    EXPECT_EQ(ParsedText(std::string(100000, '[')), "-");
    EXPECT_EQ(ParsedText(nested(100000)), "-");
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += R"({"a":)";
    EXPECT_EQ(ParsedText(objects), "-");
}

// Builds a chain 200000 arrays deep by moving each level into a new outer array; reassigning doc
// destroys the whole chain at once.
TEST(JsonParse, DeepDocumentsBuiltInCodeAreDestroyedWithoutRecursion) {
    Value doc;
    for (int i = 0; i < 200000; ++i) {
        Value outer = Value::Array();
        outer.push(std::move(doc));
        doc = std::move(outer);
    }
    doc = Value();  // would overflow the stack if destruction recursed
    EXPECT_TRUE(doc.isNull());
}

// Every prefix of a document is incomplete, and damaging any byte must neither crash nor
// give a document whose output fails to read back.
TEST(JsonParse, SplitAndDamagedInputsAreRefusedOrReadConsistently) {
    const std::string text =
        R"({"m":"event","params":{"n":-12.5e1,"list":[true,false,null,"a\u00e9\ud83d\ude00"]},)"
        R"("Name":"x\"y\\z","e":[],"o":{}})";
    ASSERT_NE(ParsedText(text), "-");
    // The document ends with its closing brace, so every shorter prefix is unfinished and must be
    // refused.
    for (size_t length = 0; length < text.size(); ++length) {
        EXPECT_EQ(ParsedText(text.substr(0, length)), "-") << "prefix " << length;
    }
    // Each of these 11 bytes replaces every position in turn; any result still accepted must dump
    // to text that parses and dumps identically.
    const char damage[] = {'\0', '{', '[', '"', '\\', ',', ':', 'u', '\x1f', '\x80', '\xFF'};
    for (size_t pos = 0; pos < text.size(); ++pos) {
        for (const char bad : damage) {
            std::string broken = text;
            broken[pos] = bad;
            const std::optional<Value> doc = Value::parse(broken);
            if (!doc)
                continue;
            const std::optional<Value> again = Value::parse(doc->dump());
            ASSERT_TRUE(again) << "unreadable output for damage at " << pos;
            EXPECT_EQ(again->dump(), doc->dump());
        }
    }
}

// --- objects --------------------------------------------------------------------------------

TEST(JsonObject, NamesMatchWithoutRegardToCaseAndDuplicatesAreKept) {
    // Lookup returns the first member whose name matches with case folded, and add always appends,
    // even when the name exists.
    Value doc = Parsed(R"({"Params":1,"params":2,"PARAMS":3})");
    EXPECT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc["pArAmS"].toInt(), 1);
    doc.add("params", 4);
    EXPECT_EQ(doc.dump(), R"({"Params":1,"params":2,"PARAMS":3,"params":4})");
    EXPECT_EQ(doc["PARAMS"].toInt(), 1);
    EXPECT_FALSE(doc.has("param"));
    EXPECT_FALSE(doc.has("Params "));
    // Only ASCII letters fold: other bytes must match exactly.
    doc.add("\xC3\xA9t\xC3\xA9", 5);
    EXPECT_TRUE(doc.has("\xC3\xA9T\xC3\xA9"));
    EXPECT_FALSE(doc.has("\xC3\x89T\xC3\x89"));
}

// Each of the 40 members is found under its upper-case name, and find returns nullptr for a name
// that is absent.
TEST(JsonObject, LookupInABagOfManyMembersFindsEachOne) {
    Value bag = Value::Object();
    for (int i = 0; i < 40; ++i)
        bag.add("member" + std::to_string(i), i);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(bag["MEMBER" + std::to_string(i)].toInt(), i);
    EXPECT_EQ(bag.find("member40"), nullptr);
}

// set replaces the first matching member in place and keeps its spelling "OS"; an unknown name is
// appended. remove takes the first match only.
TEST(JsonObject, SetReplacesInPlaceAndRemoveTakesTheFirst) {
    Value doc = Parsed(R"({"OS":"a","ip":"b","os":"c"})");
    doc.set("os", "d");
    EXPECT_EQ(doc.dump(), R"({"OS":"d","ip":"b","os":"c"})");
    doc.set("new", 1);
    EXPECT_EQ(doc.dump(), R"({"OS":"d","ip":"b","os":"c","new":1})");
    EXPECT_TRUE(doc.remove("Os"));
    EXPECT_EQ(doc["os"].str(), "c");  // the second member of that name now comes first
    EXPECT_TRUE(doc.remove("os"));
    EXPECT_FALSE(doc.remove("os"));
    EXPECT_EQ(doc.dump(), R"({"ip":"b","new":1})");
    EXPECT_EQ(doc["NEW"].toInt(), 1);
}

// A null value becomes an object on add and an array on push; any other wrong kind throws. remove
// on a non-object returns false, an index out of range throws, and a string has size 0.
TEST(JsonObject, MemberAndItemWritesRefuseTheWrongKind) {
    Value empty;
    empty.add("a", 1);
    EXPECT_TRUE(empty.isObject());
    Value list;
    list.push(1);
    EXPECT_TRUE(list.isArray());
    EXPECT_THROW(list.add("a", 1), JsonError);
    EXPECT_THROW(Value("text").push(1), JsonError);
    EXPECT_THROW(Value(1).set("a", 1), JsonError);
    EXPECT_FALSE(Value(1).remove("a"));
    EXPECT_THROW(list[1], JsonError);
    EXPECT_THROW(empty[0], JsonError);
    EXPECT_EQ(Value("text").size(), 0u);
}

// A strict document throws "[name] property not found" at any depth, and indexing into a string or
// null throws as well. The lenient copy gives null through any chain of missing or non-object
// steps.
TEST(JsonObject, StrictDocumentsRefuseAbsentMembersAtEveryLevel) {
    const std::string text = R"({"db":{"name":"x","list":[{"a":null}]},"port":8080})";
    const Value strict = Parsed(text, Rule::Strict);
    EXPECT_EQ(ThrownMessage([&] { (void)strict["Missing"]; }), "[Missing] property not found");
    EXPECT_EQ(ThrownMessage([&] { (void)strict["db"]["x"]; }), "[x] property not found");
    EXPECT_EQ(ThrownMessage([&] { (void)strict["db"]["list"][0]["b"]; }), "[b] property not found");
    EXPECT_THROW((void)strict["db"]["name"]["x"], JsonError);  // a string has no members
    EXPECT_THROW((void)strict["db"]["list"][0]["a"]["x"], JsonError);
    EXPECT_EQ(strict["PORT"].toInt(), 8080);

    const Value lenient = Parsed(text);
    EXPECT_TRUE(lenient["Missing"].isNull());
    EXPECT_TRUE(lenient["db"]["x"]["y"].isNull());
    EXPECT_TRUE(lenient["db"]["name"]["x"].isNull());
}

// Adding inner copies it into the strict document, and the copy becomes strict down to its nested
// list; pushing strict into a lenient array makes that copy lenient.
TEST(JsonObject, ValuesAddedToADocumentTakeItsRule) {
    Value strict = Value::Object(Rule::Strict);
    Value inner = Value::Object();
    inner.add("list", Value::Array());
    strict.add("inner", inner);
    EXPECT_THROW((void)strict["inner"]["x"], JsonError);
    EXPECT_EQ(strict["inner"]["list"].rule(), Rule::Strict);
    Value lenient = Value::Array();
    lenient.push(strict);
    EXPECT_TRUE(lenient[0]["x"].isNull());
    EXPECT_EQ(strict["inner"].rule(), Rule::Strict);  // the original is untouched
}

// Copies share nothing with their source, a moved-from Value is null, and assigning a member of a
// document to that document works.
TEST(JsonObject, CopiesAreDeepAndMovesLeaveNull) {
    Value doc = Parsed(R"({"a":{"b":[1,2]},"c":"x"})");
    Value copy = doc;
    copy.find("a")->set("b", "changed");
    EXPECT_EQ(doc.dump(), R"({"a":{"b":[1,2]},"c":"x"})");
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.isNull());  // NOLINT(bugprone-use-after-move): the contract
    EXPECT_EQ(moved.dump(), R"({"a":{"b":"changed"},"c":"x"})");

    Value parent = doc;
    parent = parent["a"];  // a copy of a member replaces the document that holds it
    EXPECT_EQ(parent.dump(), R"({"b":[1,2]})");
    parent = std::move(*parent.find("b"));
    EXPECT_EQ(parent.dump(), "[1,2]");
}

// --- conversions ----------------------------------------------------------------------------

TEST(JsonConvert, ToTextGivesTheValueAsText) {
    // toText prints at most 15 significant digits. 1e15 needs 16, so it switches to "1E15"; 0.0001
    // stays plain while 0.00001 becomes "1E-5", and objects give their compact dump.
    const std::pair<Value, std::string> cases[] = {
        {Value("abc"), "abc"},
        {Value(""), ""},
        {Value(123), "123"},
        {Value(int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Parsed(R"( { "a" : [ 1 , "b" ] } )"), R"({"a":[1,"b"]})"},
        // Fractions as people write them: at most 15 significant digits.
        {Value(2.5), "2.5"},
        {Value(-2.5), "-2.5"},
        {Value(1366 * 1.1), "1502.6"},
        {Value(0.1 + 0.2), "0.3"},
        {Value(2880.0), "2880"},
        {Value(123456789.123456789), "123456789.123457"},
        {Value(999999999999999.0), "999999999999999"},
        {Value(1e15), "1E15"},
        {Value(-1e21), "-1E21"},
        {Value(0.0001), "0.0001"},
        {Value(0.00001), "1E-5"},
        {Value(1.5e-7), "1.5E-7"},
        {Value(-0.0), "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value.toText(), text) << value.dump();
    // A document keeps every digit that reads back as the same number.
    EXPECT_EQ(Value(1366 * 1.1).dump(), "1502.6000000000001");
    // dump keeps as many digits as reading back needs, unlike toText; a null cannot become text.
    EXPECT_EQ(ThrownMessage([] { (void)Value().toText(); }), "cannot convert null to text");
}

TEST(JsonConvert, ToIntRoundsHalfToEvenAndReadsTexts) {
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0. Texts may carry
    // spaces, a sign and leading zeros. 1e19, NaN, text with a fraction or too many digits, and
    // non-numbers all throw.
    const std::pair<Value, int64_t> cases[] = {
        {Value(42), 42},
        {Value(2.5), 2},
        {Value(3.5), 4},
        {Value(-2.5), -2},
        {Value(-3.5), -4},
        {Value(2.4999), 2},
        {Value(2.51), 3},
        {Value(-0.5), 0},
        {Value("123"), 123},
        {Value(" -7\t"), -7},
        {Value("+5"), 5},
        {Value("007"), 7},
        {Value(9.2233720368547748e18), 9223372036854774784},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value.toInt(), expected) << value.dump();
    const Value failing[] = {Value(),
                             Value(true),
                             Value("12a"),
                             Value(""),
                             Value("+-5"),
                             Value("- 5"),
                             Value("1.5"),
                             Value(1e19),
                             Value(-1e19),
                             Value(NAN),
                             Value::Object(),
                             Value::Array(),
                             Value("99999999999999999999")};
    for (const Value& value : failing)
        EXPECT_THROW((void)value.toInt(), JsonError) << value.dump();
}

TEST(JsonConvert, OtherConversionsAndAccessors) {
    EXPECT_EQ(Value(3).toDouble(), 3.0);
    EXPECT_EQ(Value(" 2.5 ").toDouble(), 2.5);
    EXPECT_THROW((void)Value().toDouble(), JsonError);
    EXPECT_THROW((void)Value("x").toDouble(), JsonError);
    // toBool reads "TRUE" regardless of case and treats the number 0 as false.
    EXPECT_TRUE(Value("TRUE").toBool());
    EXPECT_FALSE(Value(0).toBool());
    EXPECT_THROW((void)Value("yes").toBool(), JsonError);
    EXPECT_THROW((void)Value().toBool(), JsonError);
    EXPECT_THROW((void)Value(1).str(), JsonError);
    // Equality compares numbers by value, so Int 1 equals Double 1.0, and it ignores the rule;
    // member names must match exactly, case included.
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value("1"));
    EXPECT_EQ(Parsed(R"({"a":[1,{}]})"), Parsed(R"({"a":[1.0,{}]})", Rule::Strict));
    EXPECT_NE(Parsed(R"({"a":1})"), Parsed(R"({"A":1})"));
}

// --- output ---------------------------------------------------------------------------------

TEST(JsonWrite, StringsAreEscapedAndAlwaysValidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"G\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"G\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"cut\xC3", "\"cut\xEF\xBF\xBD\""},
        {"cut\xF0\x9F\x98", "\"cut\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong form of "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(kvjson::quote(text), quoted);
        Value doc = Value::Array();
        doc.push(text);
        EXPECT_EQ(doc.dump(), "[" + quoted + "]");
        EXPECT_TRUE(Value::parse(doc.dump())) << quoted;
    }
}

// The compact dump reproduces these texts exactly, including 9007199254740993, which a double
// cannot hold, and duplicate names in their order. Infinity and NaN are written as null.
TEST(JsonWrite, CompactOutputRoundTrips) {
    const std::string texts[] = {
        R"({"m":"init","n":-1.5,"i":9007199254740993,"b":[true,false,null],"o":{"":""}})",
        R"([[],{},[[{"a":[0.001]}]]])",
        R"({"dup":1,"DUP":2,"dup":3})",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(ParsedText(text), text);
    Value odd = Value::Array();
    odd.push(INFINITY);
    odd.push(NAN);
    EXPECT_EQ(odd.dump(), "[null,null]");
}

TEST(JsonWrite, IndentedOutputPutsOneMemberPerLine) {
    const Value doc = Parsed(R"({"port":8081,"db":{"name":"x","list":[1,[]]},"empty":{}})");
    // Indentation is two spaces per level, a name is followed by ": ", and empty containers stay
    // on one line; the indented text parses back equal, and a scalar dumps as itself.
    EXPECT_EQ(doc.dumpIndented(),
              "{\n"
              "  \"port\": 8081,\n"
              "  \"db\": {\n"
              "    \"name\": \"x\",\n"
              "    \"list\": [\n"
              "      1,\n"
              "      []\n"
              "    ]\n"
              "  },\n"
              "  \"empty\": {}\n"
              "}");
    EXPECT_EQ(Parsed(doc.dumpIndented()), doc);
    EXPECT_EQ(Value::Object().dumpIndented(), "{}");
    EXPECT_EQ(Value("a").dumpIndented(), R"("a")");
}
