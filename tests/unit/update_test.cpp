// The update statement list of a live form and the difference of two lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/kvUtils.h"
#include "live_fakes.h"

namespace {

using namespace livefakes;
using kvjson::Value;
using Lines = std::vector<std::string>;

// ToLines fails the test unless the text is a JSON array, then gives each item's string.
Lines ToLines(const std::string& text) {
    std::optional<Value> list = Value::parse(text);
    EXPECT_TRUE(list && list->isArray()) << text;
    Lines lines;
    if (list)
        for (const Value& item : list->items())
            lines.push_back(item.str());
    return lines;
}

TKVStatementList ToList(const Lines& lines) {
    TKVStatementList list;
    for (const std::string& line : lines)
        list.Add(line);
    return list;
}

class UpdateList : public ::testing::Test {
protected:
    // The fakes are reset before and after each test, so registered libraries and answers do not
    // carry over. Only the form and label libraries are registered.
    void SetUp() override {
        ResetFakes();
        RegisterLibrary("kvtform.dll");
        RegisterLibrary("kvtlabel.dll");
        Form = std::make_unique<TForm1>(nullptr);
        Form->Name = "Form1";
        Form->Top = 10;
        Form->Width = 800;
        Form->Height = 600;
        Form->Caption = "Hello";
    }
    void TearDown() override {
        Form.reset();
        ResetFakes();
    }
    Lines List() { return ToLines(kvFormToAction(Form.get())); }

    std::unique_ptr<TForm1> Form;
};

// The form statements come first: Top, Width and Height as pixel strings under the form's name,
// then the caption as document.title.
const Lines kForm1Statements = {
    R"(this.Form1__top="10px";)",
    R"(this.Form1__wid="800px";)",
    R"(this.Form1__hei="600px";)",
    R"(document.title ="Hello";)",
};

TEST_F(UpdateList, BeginsWithTheFormStatementsThenEachComponentInOwnershipOrder) {
    EXPECT_EQ(List(), kForm1Statements);

    AddControl<TLabel>(Form.get(), Form.get(), "Label1", "a");
    // The timer and the button have no registered library, so only the labels answer, in creation
    // order, each with caption, visibility and left statements.
    new TTimer(Form.get());                                  // no library: no statements
    AddControl<TButton>(Form.get(), Form.get(), "Button1");  // no kvtbutton.dll
    AddControl<TLabel>(Form.get(), Form.get(), "Label2", "b")->Left = 7;
    Lines expected = kForm1Statements;
    expected.insert(expected.end(), {R"(this.label1__cap="a";)", "this.label1__vis=true;",
                                     R"(this.label1__lef="0px";)", R"(this.label2__cap="b";)",
                                     "this.label2__vis=true;", R"(this.label2__lef="7px";)"});
    EXPECT_EQ(List(), expected);
}

TEST_F(UpdateList, FormValuesAreWrittenAsTheyAreAndTheCaptionAsAStringLiteral) {
    Form->Name = "MainForm";
    Form->Top = -4;
    Form->Caption = R"(say "hi")";
    // The form name is used as typed (MainForm, not lowercased), a negative Top is kept, and the
    // caption's quotes are escaped.
    EXPECT_EQ(List(),
              (Lines{R"(this.MainForm__top="-4px";)", R"(this.MainForm__wid="800px";)",
                     R"(this.MainForm__hei="600px";)", R"(document.title ="say \"hi\"";)"}));
}

TEST_F(UpdateList, LibraryAnswersThatAreNoListAddNothing) {
    AddControl<TLabel>(Form.get(), Form.get(), "Label1");
    AddControl<TLabel>(Form.get(), Form.get(), "Label2");
    AddControl<TLabel>(Form.get(), Form.get(), "Label3");
    // An answer that is no JSON or is an object adds nothing. Each item of an array is added, and
    // the number 5 is added as its text "5".
    gActionAnswers["Label1"] = "not json";
    gActionAnswers["Label2"] = R"({"a":"b"})";
    gActionAnswers["Label3"] = R"(["x;",5])";
    Lines expected = kForm1Statements;
    expected.insert(expected.end(), {"x;", "5"});
    EXPECT_EQ(List(), expected);
}

TEST_F(UpdateList, ALibraryWithoutTheExportIsNotCalled) {
    // Clearing the label library's GetAction entry means the label is skipped.
    gaVclDlls[(*goVclDllIndex)["kvtlabel.dll"]].GetAction = nullptr;
    AddControl<TLabel>(Form.get(), Form.get(), "Label1");
    EXPECT_EQ(List(), kForm1Statements);
}

TEST_F(UpdateList, ALibraryFailurePropagates) {
    AddControl<TLabel>(Form.get(), Form.get(), "Label1");
    gActionAnswers["Label1"] = "!throw";
    // An exception from a library call is not caught by kvFormToAction.
    EXPECT_THROW(kvFormToAction(Form.get()), std::runtime_error);
}

TEST_F(UpdateList, AMarkedComponentIsSentOnceMoreWithALeadingBlank) {
    TLabel* label = AddControl<TLabel>(Form.get(), Form.get(), "Label1", "a");
    TButton* button = AddControl<TButton>(Form.get(), Form.get(), "Button1");  // no library
    // ParentCustomHint false marks a component. Its statements are sent once with a leading blank,
    // and the mark is set back to true, even for the button that sends nothing.
    label->ParentCustomHint = false;
    button->ParentCustomHint = false;
    Lines expected = kForm1Statements;
    expected.insert(expected.end(), {R"( this.label1__cap="a";)", " this.label1__vis=true;",
                                     R"( this.label1__lef="0px";)"});
    EXPECT_EQ(List(), expected);
    EXPECT_TRUE(label->ParentCustomHint);
    EXPECT_TRUE(button->ParentCustomHint);  // reset although it has nothing to send

    expected = kForm1Statements;
    expected.insert(expected.end(), {R"(this.label1__cap="a";)", "this.label1__vis=true;",
                                     R"(this.label1__lef="0px";)"});
    EXPECT_EQ(List(), expected);
}

TEST_F(UpdateList, AMarkedFormGivesAnEmptyListOnce) {
    AddControl<TLabel>(Form.get(), Form.get(), "Label1")->ParentCustomHint = false;
    Form->ParentCustomHint = false;
    // A marked form gives an empty list and has its own mark reset, but the label's mark is left
    // alone.
    EXPECT_EQ(kvFormToAction(Form.get()), "[]");
    EXPECT_TRUE(Form->ParentCustomHint);
    // The component's mark was not looked at, so it is consumed by the next call.
    EXPECT_EQ(List().at(4), R"( this.label1__cap="";)");
}

TEST_F(UpdateList, ASubFormsListFollowsItsOwnStatements) {
    AddControl<TLabel>(Form.get(), Form.get(), "Label1", "a");
    auto* sub = AddControl<TForm2>(Form.get(), Form.get(), "Form2", "Sub");
    sub->Top = 3;
    sub->Width = 40;
    sub->Height = 50;
    sub->ParentCustomHint = false;  // the sub-form's own list is complete all the same
    TLabel* inner = AddControl<TLabel>(sub, sub, "Label9", "in");
    inner->ParentCustomHint = false;
    AddControl<TLabel>(Form.get(), Form.get(), "Label2", "b");

    // For the sub-form, the form library's statements come first, marked because the sub-form is
    // marked. Then comes its full list: its form statements plus the inner label, whose names get
    // the form2__ prefix. Then Label2 follows, and both marks end reset.
    Lines expected = kForm1Statements;
    expected.insert(
        expected.end(),
        {R"(this.label1__cap="a";)", "this.label1__vis=true;", R"(this.label1__lef="0px";)",
         // the sub-form's statements from kvtform.dll, marked
         R"( this.form2__cap="Sub";)", " this.form2__vis=false;", R"( this.form2__lef="0px";)",
         // its whole list
         R"(this.Form2__top="3px";)", R"(this.Form2__wid="40px";)", R"(this.Form2__hei="50px";)",
         R"(document.title ="Sub";)", R"( this.form2__label9__cap="in";)",
         " this.form2__label9__vis=true;", R"( this.form2__label9__lef="0px";)",
         // then the next component of the form
         R"(this.label2__cap="b";)", "this.label2__vis=true;", R"(this.label2__lef="0px";)"});
    EXPECT_EQ(List(), expected);
    EXPECT_TRUE(sub->ParentCustomHint);
    EXPECT_TRUE(inner->ParentCustomHint);
}

TEST(MakeUpdate, SendsChangedAndRealStatementsAtEqualPositions) {
    struct Case {
        Lines before, after;
        std::string o;
    };
    const Case cases[] = {
        {{}, {}, ""},
        {{"a;", "b;"}, {"a;", "b;"}, ""},
        {{"a;", "b;", "c;"}, {"a;", "x;", "c;", "d;"}, "x;"},  // d; lies past the shorter list
        {{"a;", "b;"}, {"a;"}, ""},
        {{"a;", "b;"}, {"A;", "c;"}, "A;c;"},  // exact comparison, joined without separator
        {{"/*real*/ a;", "b;"}, {"/*real*/ a;", "b;"}, "/*real*/ a;"},
        {{"/*real*/a;"}, {"/*real*/a;"}, ""},  // without the blank: only when changed
        {{"/*real*/a;"}, {"/*real*/b;"}, "/*real*/b;"},
        {{"x;"}, {" x;"}, " x;"},
        // one statement more in the middle: every later one is compared with its old neighbour
        {{"a;", "c;", "d;"}, {"a;", "b;", "c;", "d;"}, "b;c;"},
    };
    for (const Case& c : cases) {
        const Value message = kvMakeUpdate(ToList(c.before), ToList(c.after));
        Value expected = Value::Object();
        expected.add("m", "update");
        expected.add("o", c.o);
        EXPECT_EQ(message.dump(), expected.dump()) << c.o;
    }
    EXPECT_EQ(kvMakeUpdate({}, {}).dump(), R"({"m":"update","o":""})");
}

// Long lists are compared run by run: each change to a page of statements is found wherever it
// falls, also where it shifts every later statement or lies on a block's edge.
TEST(MakeUpdate, FindsEveryChangeInLongLists) {
    // 200 statements with i % 13 x's give varying lengths, so a change may or may not move later
    // bytes.
    Lines page;
    for (int i = 0; i < 200; ++i)
        page.push_back("this.c" + std::to_string(i) + "__cap=\"" + std::string(i % 13, 'x') +
                       "\";");
    const auto changed = [&](auto change) {
        Lines after = page;
        change(after);
        return after;
    };
    const Lines cases[] = {
        page,
        changed([](Lines& l) { l[0][5] = 'C'; }),
        changed([](Lines& l) { l[199].back() = ','; }),
        changed([](Lines& l) { l[57][6] = '9'; }),     // same length
        changed([](Lines& l) { l[57] += ' '; }),       // every later one moves
        changed([](Lines& l) { l[120].pop_back(); }),  // and the other way
        changed([](Lines& l) { l.insert(l.begin() + 30, "this.n=1;"); }),
        changed([](Lines& l) { l.erase(l.begin() + 30); }),
        changed([](Lines& l) { l[3] = "/*real*/ " + l[3]; }),
        changed([](Lines& l) { l[10][0] = 't', l[11] = l[12], l[150] = ""; }),
        changed([](Lines& l) { l.resize(100); }),
    };
    for (const Lines& after : cases) {
        // Each case is compared in both directions, so shortening and lengthening are both
        // covered.
        for (const auto& [before, now] : {std::pair{page, after}, std::pair{after, page}}) {
            std::string expected;
            // The expected text follows the same rule as the kvMakeUpdate cases, and
            // kvChangedStatements must produce it.
            for (size_t i = 0; i < std::min(before.size(), now.size()); ++i) {
                if (before[i] != now[i] || now[i].starts_with("/*real*/ "))
                    expected += now[i];
            }
            EXPECT_EQ(kvChangedStatements(ToList(before), ToList(now)), expected);
        }
    }
}

// Answers read once are remembered by their text: a component made where a freed one was, or
// two components answering in turn, still get their own statements.
TEST_F(UpdateList, EveryListHoldsWhatTheLibrariesAnswerNow) {
    // Each round creates a label and deletes it again. Every round's new caption must appear, so
    // no earlier label's answer is reused.
    for (int round = 0; round < 3; ++round) {
        TLabel* label = AddControl<TLabel>(Form.get(), Form.get(), "Label1", std::to_string(round));
        Lines expected = kForm1Statements;
        expected.insert(expected.end(), {"this.label1__cap=\"" + std::to_string(round) + "\";",
                                         "this.label1__vis=true;", R"(this.label1__lef="0px";)"});
        EXPECT_EQ(List(), expected);
        delete label;
    }
    AddControl<TLabel>(Form.get(), Form.get(), "Label1");
    gActionAnswers["Label1"] = R"(["a;"])";
    EXPECT_EQ(List().back(), "a;");
    // Switching the answer between a list, no JSON and a list again shows each call reflects the
    // current answer only.
    gActionAnswers["Label1"] = "not json";
    EXPECT_EQ(List(), kForm1Statements);
    gActionAnswers["Label1"] = R"(["a;"])";
    EXPECT_EQ(List().back(), "a;");
}

// The library is named per component: a style variant belongs to the instance, not to its
// class, whichever instance of the class comes first.
TEST_F(UpdateList, EachComponentNamesItsOwnStyleVariant) {
    // A button with HelpKeyword "Flat" asks for a variant library that is not loaded, so it gives
    // nothing, while the plain one answers. Swapping the keyword each round shows the choice is
    // made per instance.
    RegisterLibrary("kvtbutton.dll");  // kvtbutton__flat.dll is not loaded
    auto* first = AddControl<TButton>(Form.get(), Form.get(), "Button1", "first");
    auto* second = AddControl<TButton>(Form.get(), Form.get(), "Button2", "second");
    const auto statementsOf = [](const std::string& name, const std::string& caption) {
        return Lines{"this." + name + "__cap=\"" + caption + "\";", "this." + name + "__vis=true;",
                     "this." + name + "__lef=\"0px\";"};
    };
    for (const bool firstIsFlat : {true, false, true}) {
        first->HelpKeyword = firstIsFlat ? "Flat" : "";
        second->HelpKeyword = firstIsFlat ? "" : "Flat";
        Lines expected = kForm1Statements;
        const Lines shown =
            firstIsFlat ? statementsOf("button2", "second") : statementsOf("button1", "first");
        expected.insert(expected.end(), shown.begin(), shown.end());
        EXPECT_EQ(List(), expected) << firstIsFlat;
    }
}

TEST_F(UpdateList, ListsBeforeAndAfterAnEventGiveTheChangedStatement) {
    TLabel* label = AddControl<TLabel>(Form.get(), Form.get(), "Label1", "old");
    AddControl<TLabel>(Form.get(), Form.get(), "Label2", "same");
    // kvFormToActionList gives the statement list directly. Between the two lists only Label1's
    // caption changed, so that statement alone is sent.
    const TKVStatementList before = kvFormToActionList(Form.get());
    label->Caption = "new";
    const TKVStatementList after = kvFormToActionList(Form.get());
    EXPECT_EQ(kvMakeUpdate(before, after)["o"].str(), R"(this.label1__cap="new";)");
}

}  // namespace
