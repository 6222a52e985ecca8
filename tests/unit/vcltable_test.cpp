// Naming a component's control library, the class tests, and reading entry-point answers.
#include <gtest/gtest.h>

#include <optional>

#include "engine/kvVars.h"
#include "engine/kvVclTable.h"
#include "json/JsonValue.h"

namespace {

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};
class TFormatPanel : public TPanel {
    KV_CLASS(TFormatPanel, TPanel)
    using TPanel::TPanel;
};

TEST(VclTable, LibraryNames) {
    TForm1 form(Application);
    TButton plain(&form), flat(&form);
    flat.HelpKeyword = "Flat";
    TTimer timer(&form);
    TFormatPanel formatPanel(&form);
    EXPECT_EQ(kvGetDllName(&plain), "kvtbutton.dll");
    EXPECT_EQ(kvGetDllName(&flat), "kvtbutton__flat.dll");
    EXPECT_EQ(kvGetDllName(&timer), "kvttimer.dll");
    EXPECT_EQ(kvGetDllName(&formatPanel), "kvtformatpanel.dll");  // not a form: no FormStyle
    form.HelpKeyword = "embed";
    EXPECT_EQ(kvGetDllName(&form), "kvtform.dll");
}

// A component whose class information is whatever the test puts at one address.
class TSwappedClass : public TComponent {
public:
    explicit TSwappedClass(const std::optional<TClassInfo>& info)
        : TComponent(nullptr), FInfo(info) {}
    const TClassInfo& ClassInfo() const override { return *FInfo; }

private:
    const std::optional<TClassInfo>& FInfo;
};

// What names a class's library is remembered per class; a library may be unloaded and another
// class's information placed at the same address, which must not get the old answer.
TEST(VclTable, LibraryNamesFollowTheClassNowAtAnAddress) {
    std::optional<TClassInfo> info;
    info.emplace("TAlpha", &TComponent::StaticClassInfo());
    TSwappedClass component(info);
    EXPECT_EQ(kvGetDllName(&component), "kvtalpha.dll");
    EXPECT_EQ(kvGetDllName(&component), "kvtalpha.dll");
    info.emplace("TAlpha", &TForm::StaticClassInfo());  // the same name, now a form
    EXPECT_EQ(kvGetDllName(&component), "kvtform.dll");
    info.emplace("TBeta", &TComponent::StaticClassInfo());
    EXPECT_EQ(kvGetDllName(&component), "kvtbeta.dll");
    info.emplace("TBeta", &TComponent::StaticClassInfo(),
                 std::initializer_list<const char*>{"FormStyle"});
    EXPECT_EQ(kvGetDllName(&component), "kvtform.dll");
}

TEST(VclTable, WindowedControlsByClassNames) {
    TForm1 form(Application);
    TPanel panel(nullptr);
    TEdit edit(nullptr);
    TLabel label(nullptr);
    TShape shape(nullptr);
    TImage image(nullptr);
    EXPECT_TRUE(kvIsWinControl(&form));
    EXPECT_TRUE(kvIsWinControl(&panel));
    EXPECT_TRUE(kvIsWinControl(&edit));
    EXPECT_FALSE(kvIsWinControl(&label));
    EXPECT_FALSE(kvIsWinControl(&shape));
    EXPECT_FALSE(kvIsWinControl(&image));
}

TEST(VclTable, LookupNeedsLowerCaseKeys) {
    kvResetVars();
    gaVclDlls.push_back(TKVVclDLL{"kvtbutton.dll"});
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    (*goVclDllIndex)["kvtbutton.dll"] = 0;
    EXPECT_NE(kvFindVclDll("kvtbutton.dll"), nullptr);
    EXPECT_EQ(kvFindVclDll("kvTButton.dll"), nullptr);
    EXPECT_EQ(kvFindVclDll("kvtbutton__flat.dll"), nullptr);
    kvResetVars();
    EXPECT_EQ(kvFindVclDll("kvtbutton.dll"), nullptr);
}

TEST(VclTable, AnswersReadAsLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(kvReadLines(R"(["a","b"])"), (Lines{"a", "b"}));
    EXPECT_EQ(kvReadLines(""), Lines{});
    EXPECT_EQ(kvReadLines("<div>"), Lines{});
    EXPECT_EQ(kvReadLines(R"({"a":1})"), Lines{});
    EXPECT_EQ(kvReadLines(R"([1,null,"x"])"), (Lines{"1", "", "x"}));
    EXPECT_EQ(kvCallEntry(nullptr, nullptr), Lines{});

    // Reading into lines replaces them, reusing their storage.
    Lines lines = {"a long line that will be reused", "b", "c"};
    kvReadLines(R"(["x","y"])", lines);
    EXPECT_EQ(lines, (Lines{"x", "y"}));
    kvReadLines("not json", lines);
    EXPECT_EQ(lines, Lines{});
}

// Answers are read by the shortest way that can read them; every way gives what reading the
// answer as a document gives.
TEST(VclTable, AnswersReadAsTheirDocumentReads) {
    using Lines = std::vector<std::string>;
    const auto asDocument = [](const std::string& answer) {
        Lines lines;
        const std::optional<kvjson::Value> doc = kvjson::Value::parse(answer);
        if (doc && doc->isArray()) {
            for (const kvjson::Value& item : doc->items())
                lines.push_back(item.isString() ? item.str() : item.isNull() ? "" : item.toText());
        }
        return lines;
    };
    const std::string answers[] = {
        R"([])",
        R"( ["this.a__cap=\"x\";","b\\c","d\/e",""])",
        R"(["\u00e9\n","\t"])",
        "[\"\xC3\xA9 \xFF raw\"]",
        R"(["a", "b"])",
        R"(["a",1,true])",
        R"(["a"] and more)",
        R"(["a",])",
        R"(["a")",
        R"(["a\)",
        R"(["a\q"])",
        "[\"tab\tinside\"]",
        R"([ ])",
        R"([["a"]])",
        R"(["\uD800"])",
    };
    for (const std::string& answer : answers) {
        EXPECT_EQ(kvReadLines(answer), asDocument(answer)) << answer;
        TKVStatementList list{"kept;"};
        kvAppendLines(answer, list);
        Lines appended;
        for (size_t i = 1; i < list.size(); ++i)
            appended.emplace_back(list[i]);
        EXPECT_EQ(appended, asDocument(answer)) << answer;
    }
}

TEST(VclTable, AnswersAppendedToAStatementList) {
    using Lines = std::vector<std::string>;
    const auto items = [](const TKVStatementList& list) {
        Lines all;
        for (size_t i = 0; i < list.size(); ++i)
            all.emplace_back(list[i]);
        return all;
    };
    TKVStatementList list{"kept;"};
    kvAppendLines(R"( ["a\"b", "\u4e2d\n"])", list);
    EXPECT_EQ(items(list), (Lines{"kept;", "a\"b", "中\n"}));
    // A text array that turns out to hold something else is read by the general rule.
    kvAppendLines(R"(["c",{"x":1},null])", list);
    EXPECT_EQ(items(list), (Lines{"kept;", "a\"b", "中\n", "c", R"({"x":1})", ""}));
    // An answer that breaks off adds nothing, not even the items read before the break.
    for (const char* broken : {R"(["d","e")", R"(["d",)", "[\"d\", \"\\q\"]", "{}", ""})
        kvAppendLines(broken, list);
    EXPECT_EQ(list.size(), 6u);
}

}  // namespace
