// The property bag in a control's hint text, the JSON test, merging, cookies and the JSON file
// reader and writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/kvPropBag.h"
#include "forms/VCL.h"

namespace fs = std::filesystem;
using kvjson::Value;

namespace {

// Counts change handling, which the bag's writers must never run.
class TWatchedButton : public TButton {
    KV_CLASS(TWatchedButton, TButton)
    using TButton::TButton;
    int HintChanges = 0;

protected:
    // Each call is counted, and the bag tests check the count stays zero after writing.
    void HintChanged() override { ++HintChanges; }
};

// Each test gets one watched button, whose hint text holds the bag.
class PropBag : public ::testing::Test {
protected:
    ~PropBag() noexcept override = default;
    TWatchedButton Button{nullptr};

    void SetHint(const std::string& text) { Button.SetHintDirect(text); }
    // Bag reads the hint through kvGetHintJson, which gives an object even when the hint is a
    // plain tool-tip text.
    Value Bag() {
        Value doc;
        kvGetHintJson(&Button, doc);
        return doc;
    }
};

struct HintCase {
    std::string hint;
    std::string expected;
};

TEST_F(PropBag, SetPropWritesACompactBagAndMovesTheMemberToTheEnd) {
    // A hint that is no object text is replaced by a new bag. Member names compare without case,
    // so "NAME" is removed and the new member appended last. The output is compact, so the blanks
    // of the fifth case vanish. With two matching members only the first is removed:
    // {"name":"1","name":"2"} keeps "2".
    const HintCase cases[] = {
        {"Click me", R"({"name":"value"})"},  // a tool-tip text is lost
        {"", R"({"name":"value"})"},
        {"NULL", R"({"name":"value"})"},
        {"[1,2]", R"({"name":"value"})"},  // an array is no bag
        {R"( { "a" : "1" } )", R"({"a":"1","name":"value"})"},
        {R"({"NAME":"old","b":2})", R"({"b":2,"name":"value"})"},
        {R"({"name":"1","name":"2"})", R"({"name":"2","name":"value"})"},  // the first goes
    };
    for (const auto& c : cases) {
        SetHint(c.hint);
        EXPECT_EQ(kvSetProp(&Button, "name", "value"), 0);
        EXPECT_EQ(Button.Hint(), c.expected) << "hint: " << c.hint;
    }
    // Writing through kvSetProp never runs the button's change handling.
    EXPECT_EQ(Button.HintChanges, 0);
}

// Setting a member again, as every event does, gives what reading and writing the bag gives,
// also when the bag or the member was changed in between by anything else.
TEST_F(PropBag, SetPropAgainGivesWhatRewritingTheBagGives) {
    // This is the reference result: parse the hint, fall back to an empty object, remove the first
    // member matching the name, append the new one, and dump compactly.
    const auto rewritten = [](const std::string& hint, const std::string& name,
                              const std::string& value) {
        std::optional<Value> bag = Value::parse(hint);
        Value object = bag && bag->isObject() ? *bag : Value::Object();
        object.remove(name);
        object.add(name, Value(value));
        return object.dump();
    };
    // The edits between sets are: none, a new bag holding a number written as 1.50, two members
    // differing only in case, a trailing blank, another member set, the same member set under
    // another case, a changed value, and a tool-tip text.
    const std::function<void(TWatchedButton&)> between[] = {
        [](TWatchedButton&) {},
        [](TWatchedButton& b) { b.SetHintDirect(R"({"c":"button1","x":1.50})"); },
        [](TWatchedButton& b) { b.SetHintDirect(R"({"C":"old","c":"older"})"); },
        [](TWatchedButton& b) { b.SetHintDirect(b.Hint() + " "); },
        [](TWatchedButton& b) { kvSetProp(&b, "other", "1"); },
        [](TWatchedButton& b) { kvSetProp(&b, "C", "button1"); },
        [](TWatchedButton& b) { kvSetProp(&b, "c", "button2"); },
        [](TWatchedButton& b) { b.SetHintDirect("tool tip"); },
    };
    for (const auto& change : between) {
        SetHint(R"({"a":"\u00e9","b":[1,{"d":2e3}],"c":"button1"})");
        // Round 0 sets the member on the seeded bag, round 1 after the edit and round 2 once more
        // on the result. So both a set that follows an outside edit and a repeated set must match
        // the reference.
        for (int round = 0; round < 3; ++round) {
            if (round == 1)
                change(Button);
            const std::string expected = rewritten(Button.Hint(), "c", "button1");
            kvSetProp(&Button, "c", "button1");
            EXPECT_EQ(Button.Hint(), expected) << "round " << round;
        }
    }
    // A new button holding the same text must give the same result, so the result depends on the
    // hint text alone, not on which button held it before.
    TWatchedButton other{nullptr};
    other.SetHintDirect(Button.Hint());
    kvSetProp(&other, "c", "button1");
    EXPECT_EQ(other.Hint(), rewritten(Button.Hint(), "c", "button1"));
}

// Quotes, control characters, non-ASCII text and even a JSON text are all stored as strings. The
// last one is escaped, not parsed into an object.
TEST_F(PropBag, SetPropStoresEveryValueAsAStringThatReadsBackUnchanged) {
    const std::string values[] = {"123456", "", "say \"hi\"\n\ttab \\ slash", "Grüße 中文 😀",
                                  R"({"not":"parsed"})"};
    for (const auto& value : values) {
        kvSetProp(&Button, "v", value);
        EXPECT_TRUE(Bag()["v"].isString()) << value;
        // Reading with "V" finds "v", because names compare without case.
        EXPECT_EQ(kvGetProp(&Button, "V"), value);
    }
    kvSetProp(&Button, "DllHandle", "42");
    // "v" keeps its place from the earlier sets, and the new member is appended after it.
    EXPECT_EQ(Button.Hint(), R"({"v":"{\"not\":\"parsed\"}","DllHandle":"42"})");
}

TEST_F(PropBag, GetPropGivesTextOfAnyMemberAndEmptyWhenThereIsNone) {
    struct Case {
        std::string hint, name, expected;
    };
    // Members that are not strings come back as their compact JSON text, so "12", "true" and the
    // object without its blank. When "a" and "A" both exist, the first one matching wins.
    const Case cases[] = {
        {"", "a", ""},
        {"Click me", "a", ""},
        {R"({"a":"x"})", "b", ""},
        {R"({"a":"x"})", "A", "x"},
        {R"({"a":12})", "a", "12"},
        {R"({"a":true})", "a", "true"},
        {R"({"a":{"b":[1, 2]}})", "a", R"({"b":[1,2]})"},
        {R"({"a":"1","A":"2"})", "a", "1"},
    };
    for (const auto& c : cases) {
        SetHint(c.hint);
        EXPECT_EQ(kvGetProp(&Button, c.name), c.expected) << c.hint << " " << c.name;
        // Reading must leave the hint text byte for byte as it was.
        EXPECT_EQ(Button.Hint(), c.hint) << "reading wrote the bag back";
    }
}

TEST_F(PropBag, GetPropOfANullMemberFails) {
    SetHint(R"({"a":null})");
    // A null member throws, unlike a missing member, which gives an empty string.
    EXPECT_THROW(kvGetProp(&Button, "a"), kvjson::JsonError);
}

TEST_F(PropBag, HintJsonIsALenientObjectAlsoForAToolTip) {
    SetHint("Click me");
    Value doc = Value::Object();
    doc.add("stale", 1);
    // The document is replaced as a whole, so "stale" is gone, and a tool-tip hint gives an empty
    // object.
    kvGetHintJson(&Button, doc);
    EXPECT_TRUE(doc.isObject());
    EXPECT_EQ(doc.size(), 0u);
    // Lookups in this document give null for a missing member instead of throwing, and they ignore
    // case, as "HEIGHT" shows below.
    EXPECT_TRUE(doc["height"].isNull());  // lenient: no throw

    SetHint(R"({"height":"300","head":["<a>"]})");
    kvGetHintJson(&Button, doc);
    EXPECT_EQ(doc["HEIGHT"].str(), "300");
    EXPECT_EQ(doc["head"].size(), 1u);
    EXPECT_TRUE(doc["absent"].isNull());
}

TEST(IsJson, AcceptsObjectsArraysAndNullOnly) {
    // Leading blanks and control characters such as \x01 are skipped, and text after a complete
    // value is accepted. Only objects, arrays and null in any case pass; scalars, empty text and
    // cut-off objects fail.
    const std::pair<std::string, bool> cases[] = {
        {R"(  {"m":"init"} trailing)", true},
        {"NULL", true},
        {"null", true},
        {"[1]", true},
        {"\t\r\n\x01{}", true},
        {"123", false},
        {R"("text")", false},
        {"true", false},
        {"", false},
        {"   ", false},
        {"Click me", false},
        {R"({"a":)", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(kvIsJson(text), expected) << text;
}

TEST(CombineJson, SplicesTwoObjectTextsAndKeepsEitherSideAlone) {
    struct Case {
        std::string a, b, expected;
    };
    // When both sides are plain object texts, B's members are spliced after A's exactly as
    // written, without a new dump. An empty object on either side yields the other side unchanged.
    // A side that is no JSON yields the other side, and "x" + "y" gives A. For null, an array, or
    // two objects in one text, the result is built from parsed documents: only the first object of
    // A is kept, then B's members.
    const Case cases[] = {
        {"{}", R"({"a":1})", R"({"a":1})"},
        {R"({"a":1})", "{}", R"({"a":1})"},
        {"{}", "{ }", "{ }"},
        {R"({"a":1})", R"( {"b":2} )", R"({"a":1,"b":2})"},
        {"\n"
         R"({"a": 1} )",
         R"({"b":"x y"})", R"({"a": 1,"b":"x y"})"},       // texts as written
        {R"({"a":1})", R"({"A":2})", R"({"a":1,"A":2})"},  // no member is compared
        {"", R"({"a":1})", R"({"a":1})"},
        {"Click me", R"( {"a":1})", R"( {"a":1})"},  // B unchanged
        {R"({"a":1})", "x", R"({"a":1})"},
        {"x", "y", "x"},
        // Not plain object texts: merged through documents rather than spliced into garbage.
        {"null", R"({"a":1})", R"({"a":1})"},
        {R"({"a":1} {"b":2})", R"({"c":3})", R"({"a":1,"c":3})"},
        {"[1]", R"({"a":1})", R"({"a":1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvCombineJson(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST_F(PropBag, SetCookiesReadsTheHeaderIntoItsOwnMember) {
    // A name runs to the next '=' and a value to the next ';'. So "flag; a=b" gives the name
    // "flag; a", and "abc;def" gives an empty name with the value "abc". A trailing part without
    // '=' is dropped, duplicate names are both kept, and names lose surrounding blanks and control
    // characters while values keep theirs.
    const HintCase cases[] = {
        {"a=b; c=d", R"({"a":"b","c":"d"})"},
        {"a=b;", R"({"a":"b"})"},
        {"t=x=y", R"({"t":"x=y"})"},
        {"a=1; a=2", R"({"a":"1","a":"2"})"},
        {"", "{}"},
        {"flag; a=b", R"({"flag; a":""})"},  // the name runs to the next "="
        {"abc;def", R"({"":"abc"})"},
        {" sid = v 1 ;\t\x01x=2", R"({"sid":" v 1 ","x":"2"})"},  // names trimmed, values not
        {"a=1;b", R"({"a":"1"})"},
    };
    for (const auto& c : cases) {
        SetHint("Click me");
        // kvSetCookies returns 0 and puts the header into the "_cookies" member as an object.
        EXPECT_EQ(kvSetCookies(&Button, c.hint), 0);
        EXPECT_EQ(Bag()["_cookies"].dump(), c.expected) << "cookies: " << c.hint;
    }
    EXPECT_EQ(Button.HintChanges, 0);
}

TEST_F(PropBag, SetCookiesReplacesTheMemberWhereItStands) {
    // An existing member of any case is replaced where it stands and keeps its spelling
    // "_COOKIES".
    SetHint(R"({"_COOKIES":{"old":"1"},"ip":"x"})");
    kvSetCookies(&Button, "a=b");
    EXPECT_EQ(Button.Hint(), R"({"_COOKIES":{"a":"b"},"ip":"x"})");

    // Without such a member, "_cookies" is appended at the end, and an empty header still gives
    // {}.
    SetHint(R"({"ip":"x"})");
    kvSetCookies(&Button, "");
    EXPECT_EQ(Button.Hint(), R"({"ip":"x","_cookies":{}})");
}

class JsonFile : public ::testing::Test {
protected:
    fs::path Dir;

    void SetUp() override {
        // The process id in the folder name keeps parallel test processes apart. The folder is
        // emptied before use and removed afterwards.
        Dir = fs::temp_directory_path() / ("propbag_test_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Binary mode writes the bytes as given, so marks and UTF-16 bytes reach the file unchanged.
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = Dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(JsonFile, LoadLeavesTheDocumentAloneWhenThereIsNoFile) {
    Value doc = Value::Object();
    doc.add("restartdate", "2024-01-01");
    // -1 is returned for a missing file and for a folder, and the document keeps its old member.
    EXPECT_EQ(kvLoadJsonFile(doc, (Dir / "missing.json").string()), -1);
    EXPECT_EQ(kvLoadJsonFile(doc, Dir.string()), -1);  // a folder is no file
    EXPECT_EQ(doc.dump(), R"({"restartdate":"2024-01-01"})");
}

TEST_F(JsonFile, LoadGivesAnEmptyStrictDocumentForAFileThatIsNoJson) {
    // An existing file that is no JSON, including one with only the UTF-8 mark, gives 0 and an
    // empty strict object. In a strict object, a lookup of a missing member throws.
    for (const std::string bytes : {"", "not json", R"({"port":)", "\xEF\xBB\xBF"}) {
        Value doc = Value::Object();
        doc.add("restartdate", "x");
        EXPECT_EQ(kvLoadJsonFile(doc, Write("config.json", bytes)), 0);
        EXPECT_TRUE(doc.isObject());
        EXPECT_EQ(doc.rule(), kvjson::Rule::Strict);
        EXPECT_FALSE(doc.has("restartdate")) << "content: " << bytes;
        EXPECT_THROW(doc["port"], kvjson::JsonError);
    }
}

TEST_F(JsonFile, LoadReadsUtf8AndUtf16LittleEndianByTheirMarks) {
    std::string utf16 = "\xFF\xFE";
    // After the FF FE mark, each UTF-16 code unit is written low byte first, then high byte. The
    // emoji takes two units as a surrogate pair. All three files must read back as the same UTF-8
    // text.
    for (char16_t unit : std::u16string(u"{\"n\":\"G\u00FC\u4E2D\U0001F600\"}")) {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"{\"n\":\"G\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80\"}", "plain UTF-8"},
        {"\xEF\xBB\xBF{\"n\":\"G\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80\"}", "UTF-8 with mark"},
        {utf16, "UTF-16LE with mark"},
    };
    for (const auto& [bytes, what] : cases) {
        Value doc;
        ASSERT_EQ(kvLoadJsonFile(doc, Write("config.json", bytes)), 0) << what;
        EXPECT_EQ(doc["n"].str(), "G\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80") << what;
        EXPECT_EQ(doc.rule(), kvjson::Rule::Strict);
        EXPECT_THROW(doc["port"], kvjson::JsonError) << what;
    }
}

TEST_F(JsonFile, SaveWritesIndentedUtf8WithoutMarkWhateverTheCompactFlag) {
    Value doc = Value::Object();
    doc.add("port", 8081);
    doc.add("connectionstring", "DriverID=SQLite;Database=ü.db;");
    Value nested = Value::Object();
    nested.add("a", 1);
    doc.add("nested", nested);
    const std::string file = (Dir / "config.json").string();
    // The compact flag makes no difference: the file always equals dumpIndented, and it loads back
    // to the same document.
    for (bool compact : {true, false}) {
        kvSaveJsonFile(doc, file, compact);
        const std::string text = Read(file);
        EXPECT_EQ(text, doc.dumpIndented()) << "compact " << compact;
        EXPECT_NE(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.front(), '{');
        Value back;
        ASSERT_EQ(kvLoadJsonFile(back, file), 0);
        EXPECT_EQ(back.dump(), doc.dump());
    }
}

TEST_F(JsonFile, SaveReplacesTheWholeFileAndLeavesNothingElseBehind) {
    // The old content is longer than the new text, so any old bytes past the new length would show
    // if the file were not cut. Counting one entry in the folder shows no side file is left.
    const std::string file = Write("config.json", std::string(4096, ' ') + R"({"old":1})");
    Value doc = Value::Object();
    doc.add("port", 1);
    kvSaveJsonFile(doc, file, false);
    EXPECT_EQ(Read(file), doc.dumpIndented());
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(JsonFile, SaveIntoAFolderThatDoesNotExistIsNotReported) {
    const fs::path file = Dir / "no" / "config.json";
    // A missing parent folder raises nothing and creates no file.
    EXPECT_NO_THROW(kvSaveJsonFile(Value::Object(), file.string(), false));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
