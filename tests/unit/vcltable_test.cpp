// Naming a component's control library, the class tests, and reading entry-point answers.
#include <gtest/gtest.h>

#include "engine/kvVars.h"
#include "engine/kvVclTable.h"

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
}

}  // namespace
