// Rendering a live form into its page: the control tree through the control-library table,
// the page document around it and the page-side script pieces.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/kvUtils.h"
#include "engine/kvVars.h"

namespace {

// The type of the fixture's form; it keeps TForm's constructors, so the fixture builds it with
// Application as its owner, and it renders under the name Form1 that the region landmarks in
// ControlRegions rely on.
class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};
// Type of the forms embedded in Form1. Its class name starts with "TForm", so it is rendered
// through kvtform.dll, the library the embedded-form tests register.
class TForm2 : public TForm {
    KV_CLASS(TForm2, TForm)
    using TForm::TForm;
};
// A panel whose class name also starts with "TForm"; ClassesNamedLikeFormsUseTheFormLibrary
// expects it to render through kvtform.dll even when kvtformatpanel.dll is registered.
class TFormatPanel : public TPanel {
    KV_CLASS(TFormatPanel, TPanel)
    using TPanel::TPanel;
};

// --- in-process fake control libraries --------------------------------------------------------

// Every entry answers one line naming itself and the component ("head:Button1"); kvGetExtra
// answers no line. gAnswers overrides an answer by "entry:Name"; the answer "!throw" throws.
enum Entry { eExtra, eHead, eTail, eData, eMount, eMethods, eAction };
// Indexed by Entry, so the order must match the enum. These names prefix every fake line and
// gAnswers key; eMount uses "mounted", not "mount".
const char* const kEntryNames[] = {"extra", "head", "tail", "data", "mounted", "methods", "action"};
// Overrides shared by every Fake entry of every fake library, keyed like "head:Button1". SetUp,
// TearDown and the looping tests clear it, so an override lasts for one render case only.
std::map<std::string, std::string> gAnswers;

// One function per entry, made by instantiating the template with each Entry value. With no
// override, head for Button1 answers ["head:Button1"], a JSON list of one text that the page shows
// as the line head:Button1. The extra entry answers [] and so adds no line. An override answer of
// "!throw" throws a runtime_error carrying the key.
template <Entry E>
void Fake(std::string& result, TComponent* c) {
    const std::string key = std::string(kEntryNames[E]) + ":" + c->Name;
    auto it = gAnswers.find(key);
    if (it == gAnswers.end()) {
        result = E == eExtra ? "[]" : "[\"" + key + "\"]";
    } else if (it->second == "!throw") {
        throw std::runtime_error(key);
    } else {
        result = it->second;
    }
}

// An answer that a test requires never to appear, so a page that holds it shows the wrong library
// was asked.
void WrongLibrary(std::string& result, TComponent*) {
    result = R"(["wrong library"])";
}

// Builds a library whose seven entries are all Fake instantiations, so one registration answers
// for every control class that maps to this name. GetEvent is not assigned, and Inst is set to a
// nonzero value.
TKVVclDLL FakeLibrary(const std::string& name) {
    TKVVclDLL library;
    library.DllName = name;
    library.Inst = 1;
    library.GetExtra = Fake<eExtra>;
    library.GetHead = Fake<eHead>;
    library.GetTail = Fake<eTail>;
    library.GetData = Fake<eData>;
    library.GetMount = Fake<eMount>;
    library.GetMethods = Fake<eMethods>;
    library.GetAction = Fake<eAction>;
    return library;
}

// --- reading a page -------------------------------------------------------------------------

using Lines = std::vector<std::string>;

// Splits on CR LF only, so a lone CR stays inside its line: "\t<b>\r</b>" stays one line. A page
// that does not end in CR LF records a test failure, and its last piece is dropped. An empty page
// gives no lines and no failure.
Lines PageLines(const std::string& page) {
    Lines lines;
    size_t start = 0;
    // Each search starts two bytes past the previous separator, so "a\r\n\r\nb\r\n" gives "a", ""
    // and "b".
    for (size_t end; (end = page.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(page.substr(start, end - start));
    }
    // When the loop ends, start sits just after the last CR LF, so it equals the size only if
    // nothing follows that separator.
    EXPECT_EQ(start, page.size()) << "text after the last CR LF";
    return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    // rfind that starts at position 0 can match only at 0, so this tests the prefix without
    // searching the rest of the string.
    return s.rfind(prefix, 0) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    // The size check comes first, so the subtraction below cannot wrap around when the suffix is
    // longer than the string.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool Has(const Lines& lines, const std::string& line) {
    // Matches whole lines only; use Find for a prefix.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Index of the first line that starts with `prefix`, at or after `from`; -1 when none.
int Find(const Lines& lines, const std::string& prefix, int from = 0) {
    // A start at or past the end gives -1 without looking at any line.
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        if (StartsWith(lines[i], prefix))
            return i;
    }
    return -1;
}

// The lines strictly between the first line starting with `from` and the next one starting
// with `to`.
Lines Between(const Lines& lines, const std::string& from, const std::string& to) {
    // The end marker is searched only after the start line, so a line that starts with both
    // markers cannot end its own range.
    const int a = Find(lines, from);
    const int b = a < 0 ? -1 : Find(lines, to, a + 1);
    if (a < 0 || b < 0) {
        // Records a failure and returns no lines, so the EXPECT_EQ that uses the result fails too,
        // and an absent landmark cannot pass as an empty region.
        ADD_FAILURE() << "no lines between " << from << " and " << to;
        return {};
    }
    return Lines(lines.begin() + a + 1, lines.begin() + b);
}

// The fake libraries' lines, in page order.
Lines FakeLines(const Lines& lines) {
    // Keeps the order of the input. No entry name followed by a colon is a prefix of another, so
    // each line is picked at most once.
    Lines picked;
    for (const std::string& line : lines) {
        for (const char* entry : kEntryNames) {
            if (StartsWith(line, std::string(entry) + ":"))
                picked.push_back(line);
        }
    }
    return picked;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The next search starts one byte after the last match, so overlapping matches each count:
    // "aaa" holds "aa" twice.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Where a control's lines of each list land: the body lines after the app element's fixed
// children, the data lines between the size members and the fixed members, the mounted lines
// after the opening pieces, the methods after the first six methods.
struct Regions {
    // Each list holds only fake lines, in page order, as FakeLines picks them.
    Lines Body, Data, Mounted, Methods;
};
// The landmarks name Form1, so this fits only a form named Form1. The data region runs from the
// size member Form1__hei to the fixed member form1__top, which is always lower case in the
// expected pages. The methods region ends at the first "kvnotify(" line after the unload handler.
Regions ControlRegions(const Lines& lines) {
    return {
        FakeLines(Between(lines, "<input id=\"korvo__inp\"", "<el-dialog")),
        FakeLines(Between(lines, "Form1__hei:", "form1__top:")),
        FakeLines(Between(lines, "window.addEventListener('beforeunload'", "},/*[mounted_end]*/")),
        FakeLines(Between(lines, "beforeunloadHandler (e) {", "kvnotify("))};
}

// Engine globals, the library table and the fake answers are reset at both ends of each test, so
// what one test registers or sets does not reach the next.
class PageTest : public ::testing::Test {
protected:
    ~PageTest() noexcept override = default;
    void SetUp() override {
        kvResetVars();
        gAnswers.clear();
        // A fresh name index to match the library table. AddLibrary fills both, and the index maps
        // a DllName to its position in gaVclDlls.
        goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
        Form.Name = "Form1";
        // These values show up in the expected size members: Top 10 gives Form1__top:"10px", Width
        // 800 gives "800px", Height 600 gives "600px".
        Form.Top = 10;
        Form.Width = 800;
        Form.Height = 600;
        Form.Color = clWhite;
    }
    void TearDown() override {
        kvResetVars();
        gAnswers.clear();
    }

    void AddLibrary(const TKVVclDLL& library) {
        (*goVclDllIndex)[library.DllName] = static_cast<int>(gaVclDlls.size());
        gaVclDlls.push_back(library);
    }
    void AddFakes(std::initializer_list<const char*> names) {
        for (const char* name : names)
            AddLibrary(FakeLibrary(name));
    }

    // The owner is always the form, while the parent sets where the control stands in the tree.
    // The control tree tests nest controls through this parent.
    template <class T>
    T* Add(const std::string& name, TWinControl* parent) {
        auto* control = new T(&Form);
        control->Name = name;
        control->SetParent(parent);
        return control;
    }
    // DesignInfo is the server-side mark the timer tests check: a running timer ends a render
    // disabled with DesignInfo 1, and a disabled timer keeps its page script only while its mark
    // is 1.
    TTimer* AddTimer(TComponent* owner, const std::string& name, bool enabled, int designInfo,
                     int interval = 1000) {
        auto* timer = new TTimer(owner);
        timer->Name = name;
        timer->SetEnabled(enabled);
        timer->DesignInfo = designInfo;
        timer->SetInterval(interval);
        return timer;
    }

    std::string Render() {
        std::string page;
        // Writes the page into the string. The failure tests show that the string is left as it
        // was when rendering throws.
        kvFormToHtml(&Form, page);
        return page;
    }
    Lines RenderLines() { return PageLines(Render()); }

    // A member of the fixture, so every test starts with a new Form1 that SetUp names and sizes.
    TForm1 Form{Application};
};

// --- the control tree -------------------------------------------------------------------------

TEST_F(PageTest, ControlLinesNestInTheBodyAndFollowTheChildrenElsewhere) {
    // Each control class is looked up as "kvt" plus its lower-case name without the leading T, as
    // these registrations show: TPanel uses kvtpanel.dll.
    AddFakes({"kvtpanel.dll", "kvtlabel.dll", "kvtedit.dll", "kvtbutton.dll"});
    auto* panel = Add<TPanel>("Panel1", &Form);
    Add<TLabel>("Label1", panel);
    Add<TEdit>("Edit1", panel);
    Add<TButton>("Button1", &Form);

    const Regions r = ControlRegions(RenderLines());
    // The body nests: a control's head, then its children, then its tail.
    EXPECT_EQ(r.Body, (Lines{"head:Panel1", "head:Label1", "tail:Label1", "head:Edit1",
                             "tail:Edit1", "tail:Panel1", "head:Button1", "tail:Button1"}));
    // The data, mounted and methods lists put every child before its parent, in child order, with
    // the form's own controls last.
    EXPECT_EQ(r.Data, (Lines{"data:Label1", "data:Edit1", "data:Panel1", "data:Button1"}));
    EXPECT_EQ(r.Mounted,
              (Lines{"mounted:Label1", "mounted:Edit1", "mounted:Panel1", "mounted:Button1"}));
    EXPECT_EQ(r.Methods,
              (Lines{"methods:Label1", "methods:Edit1", "methods:Panel1", "methods:Button1"}));
}

TEST_F(PageTest, ExtrasStandOnceInTheStyleSectionIgnoringCase) {
    AddFakes({"kvtbutton.dll"});
    Add<TButton>("Button1", &Form);
    Add<TButton>("Button2", &Form);
    // Button2's link differs from Button1's only in letter case, so it is dropped, and the
    // spelling seen first is kept; its style is new and is added after Button1's two extras.
    gAnswers["extra:Button1"] = R"(["<LINK href=\"a.css\">", "<script src=\"b.js\"></script>"])";
    gAnswers["extra:Button2"] = R"(["<link HREF=\"A.CSS\">", "<style>.x{}</style>"])";

    const Lines lines = RenderLines();
    EXPECT_EQ(
        Between(lines, "<!--[style_start]-->", "<!--[style_end]-->"),
        (Lines{"<LINK href=\"a.css\">", "<script src=\"b.js\"></script>", "<style>.x{}</style>"}));
}

TEST_F(PageTest, WithoutExtrasTheStyleSectionIsEmpty) {
    const Lines lines = RenderLines();
    const int start = Find(lines, "<!--[style_start]-->");
    ASSERT_GE(start, 0);
    // With no extra lines, the style end marker follows the start at once, and the app section
    // opens right after it.
    EXPECT_EQ(lines[start + 1], "<!--[style_end]-->");
    EXPECT_EQ(lines[start + 2], "<!--[app_start]-->");
}

TEST_F(PageTest, AControlWithoutALibraryIsSkippedWithItsChildren) {
    AddFakes({"kvtbutton.dll", "kvtedit.dll"});
    // The panel has no library, so Button1 under it gives nothing, even though kvtbutton.dll is
    // registered.
    auto* panel = Add<TPanel>("Panel1", &Form);  // no kvtpanel.dll
    Add<TButton>("Button1", panel);
    auto* flat = Add<TButton>("Flat1", &Form);  // a variant whose library is missing
    // This keyword asks for a different library than plain buttons use, and that library is not
    // registered, so Flat1 gives no lines.
    flat->HelpKeyword = "Flat";
    Add<TEdit>("Edit1", &Form);
    (new TMainMenu(&Form))->Name = "MainMenu1";  // no kvtmainmenu.dll

    const Regions r = ControlRegions(RenderLines());
    EXPECT_EQ(r.Body, (Lines{"head:Edit1", "tail:Edit1"}));
    EXPECT_EQ(r.Data, (Lines{"data:Edit1"}));
}

TEST_F(PageTest, ClassesNamedLikeFormsUseTheFormLibrary) {
    AddFakes({"kvtform.dll"});
    TKVVclDLL own = FakeLibrary("kvtformatpanel.dll");
    // If the page were built from kvtformatpanel.dll, these three answers would appear in the
    // page; the form library's head line must appear instead.
    own.GetHead = own.GetTail = own.GetData = WrongLibrary;
    AddLibrary(own);
    Add<TFormatPanel>("FormatPanel1", &Form);

    const std::string page = Render();
    EXPECT_NE(page.find("\r\nhead:FormatPanel1\r\n"), std::string::npos);
    EXPECT_EQ(page.find("wrong library"), std::string::npos);
}

TEST_F(PageTest, MissingOptionalEntriesAreSkippedAndMissingRequiredOnesGiveNoLines) {
    TKVVclDLL sparse = FakeLibrary("kvtedit.dll");
    // Extra, tail, mounted and methods may be absent: Edit1 still gives its head and data.
    sparse.GetExtra = sparse.GetTail = sparse.GetMount = sparse.GetMethods = nullptr;
    TKVVclDLL empty = FakeLibrary("kvtbutton.dll");
    // Without head and data, Button1 still gives its tail, mounted and methods lines, as the
    // expectations below show.
    empty.GetHead = empty.GetData = nullptr;
    AddLibrary(sparse);
    AddLibrary(empty);
    Add<TEdit>("Edit1", &Form);
    Add<TButton>("Button1", &Form);

    const Regions r = ControlRegions(RenderLines());
    EXPECT_EQ(r.Body, (Lines{"head:Edit1", "tail:Button1"}));
    EXPECT_EQ(r.Data, (Lines{"data:Edit1"}));
    EXPECT_EQ(r.Mounted, (Lines{"mounted:Button1"}));
    EXPECT_EQ(r.Methods, (Lines{"methods:Button1"}));
}

TEST_F(PageTest, AnswersThatAreNotJsonGiveNoLinesAndLinesAreTrimmed) {
    AddFakes({"kvtbutton.dll"});
    Add<TButton>("Button1", &Form);
    // A head answer that is not JSON gives no lines. An empty tail answer gives none either, so
    // the app region holds nothing for Button1.
    gAnswers["head:Button1"] = "<div id=\"button1\">";
    gAnswers["tail:Button1"] = "";
    // Each text in the list is trimmed: " \t button1:0, \r\n" becomes "button1:0,", and the blank
    // "   " stays as an empty line.
    gAnswers["data:Button1"] = "[\" \\t button1:0, \\r\\n\", \"   \"]";

    const Lines lines = RenderLines();
    const Lines app = Between(lines, "<input id=\"korvo__inp\"", "<el-dialog");
    EXPECT_TRUE(app.empty());
    EXPECT_EQ(Between(lines, "Form1__hei:", "form1__top:"), (Lines{"button1:0,", ""}));
}

// A failure inside a control's children ends that walk only; a failure of a control's own
// library calls reaches the parent's walk, or the caller for a control of the form itself.
TEST_F(PageTest, FailuresAmongChildrenAreSwallowedByTheParent) {
    // failing names the fake key that throws. body and data are the lists expected afterwards in
    // the app element and the data section.
    struct Case {
        const char* failing;
        Lines body, data;
    };
    const Case cases[] = {
        {"head:Child2",
         {"head:Panel1", "head:Child1", "tail:Child1", "tail:Panel1", "head:Button1",
          "tail:Button1"},
         {"data:Child1", "data:Panel1", "data:Button1"}},
        {"data:Child2",  // after its head, its child and its tail
         {"head:Panel1", "head:Child1", "tail:Child1", "head:Child2", "head:Inner1", "tail:Inner1",
          "tail:Child2", "tail:Panel1", "head:Button1", "tail:Button1"},
         {"data:Child1", "data:Inner1", "data:Panel1", "data:Button1"}},
        {"head:Inner1",  // a grandchild: the failure stops at its own parent
         {"head:Panel1", "head:Child1", "tail:Child1", "head:Child2", "tail:Child2", "head:Child3",
          "tail:Child3", "tail:Panel1", "head:Button1", "tail:Button1"},
         {"data:Child1", "data:Child2", "data:Child3", "data:Panel1", "data:Button1"}},
    };
    AddFakes({"kvtpanel.dll", "kvtbutton.dll"});
    auto* panel = Add<TPanel>("Panel1", &Form);
    Add<TButton>("Child1", panel);
    auto* child2 = Add<TPanel>("Child2", panel);
    Add<TButton>("Inner1", child2);
    Add<TButton>("Child3", panel);
    Add<TButton>("Button1", &Form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        gAnswers.clear();
        gAnswers[c.failing] = "!throw";
        const Regions r = ControlRegions(RenderLines());
        EXPECT_EQ(r.Body, c.body);
        EXPECT_EQ(r.Data, c.data);
        // In every case the form's own walk finishes, so the last mounted line is the one for
        // Button1.
        EXPECT_EQ(r.Mounted.back(), "mounted:Button1");
    }
}

TEST_F(PageTest, AFailureOfAFormsOwnControlFailsThePageAndLeavesTheTextAlone) {
    AddFakes({"kvtbutton.dll", "kvtmainmenu.dll"});
    Add<TButton>("Button1", &Form);
    auto* menu = new TMainMenu(&Form);
    menu->Name = "MainMenu1";
    // These entries belong to controls held by the form itself, the main menu included, so their
    // failure reaches kvFormToHtml's caller.
    for (const char* failing :
         {"head:Button1", "tail:Button1", "methods:Button1", "extra:Button1", "tail:MainMenu1"}) {
        SCOPED_TRACE(failing);
        gAnswers.clear();
        gAnswers[failing] = "!throw";
        std::string page = "previous";
        EXPECT_THROW(kvFormToHtml(&Form, page), std::runtime_error);
        // The page string is written only when rendering succeeds.
        EXPECT_EQ(page, "previous");
    }
}

// --- embedded forms and timers ---------------------------------------------------------------

std::string EmbeddedInterval(int handle, const std::string& fullName, int interval) {
    // The expected start script for a timer of an embedded form: the variable is the lower-case
    // full name plus "__tmr", the post carries the embedded form's handle in place of the page's
    // [!handle!] mark, and its parts are joined by lone CRs, so PageLines sees one line.
    return fullName + "__tmr = window.setInterval(function() {\r" +
           "axios.post('/korvo/post','{\"m\":\"event\",\"i\":" + std::to_string(handle) +
           ",\"c\":\"" + fullName + "\"}',{headers:{shuntflag:[!shuntflag!]}})\r" +
           ".then(resp =>{me.procResp(resp.data);})\r}, " + std::to_string(interval) + ");";
}

std::string Guard(const std::string& var) {
    // Clears any interval still held under the same variable before a new one is set, so running
    // the script again cannot leave two intervals at once.
    return "if (typeof window." + var + " !== 'undefined' && window." + var +
           " !== null) {clearInterval(window." + var + "); window." + var + " = null;}";
}

TEST_F(PageTest, AnEmbeddedFormRendersItsMenusAndHandsItsTimersToThePage) {
    AddFakes({"kvtform.dll", "kvtbutton.dll", "kvtmainmenu.dll", "kvtlabel.dll"});
    auto* sub = new TForm2(&Form);
    sub->Name = "Form2";
    sub->SetParent(&Form);
    auto* button = new TButton(sub);
    button->Name = "Button2";
    button->SetParent(sub);
    auto* menu = new TMainMenu(sub);
    menu->Name = "MainMenu2";
    // Timer1 is running at render time, so its interval moves into the page; Timer2 is off and
    // gives nothing.
    TTimer* running = AddTimer(sub, "Timer1", true, 0, 1000);
    TTimer* idle = AddTimer(sub, "Timer2", false, 0);
    (new TLabel(sub))->Name = "Stray";  // owned, not held: adds nothing

    // The handle is read once and used for both renderings, so the expected post must carry the
    // same number both times.
    const int handle = sub->Handle();
    // The second rendering sees Timer1 already disabled with DesignInfo 1 and must give the same
    // page, so the mark alone keeps its script in the page.
    for (int rendering = 1; rendering <= 2; ++rendering) {
        SCOPED_TRACE(rendering);
        const Lines lines = RenderLines();
        const Regions r = ControlRegions(lines);
        EXPECT_EQ(r.Body, (Lines{"head:Form2", "head:Button2", "tail:Button2", "head:MainMenu2",
                                 "tail:MainMenu2", "tail:Form2"}));
        EXPECT_EQ(r.Data, (Lines{"data:Button2", "data:MainMenu2", "data:Form2"}));
        // The main menu gives head, tail and data lines but no methods line, in contrast to
        // Button2.
        EXPECT_EQ(r.Methods, (Lines{"methods:Button2", "methods:Form2"}));

        const Lines mounted =
            Between(lines, "window.addEventListener('beforeunload'", "let Form1hearttimer");
        const std::string interval = EmbeddedInterval(handle, "form2__timer1", 1000);
        // The embedded timer's guard and interval come after the embedded form's children's
        // mounted lines and before Form2's own.
        EXPECT_EQ(mounted, (Lines{"mounted:Button2", Guard("form2__timer1__tmr"), interval,
                                  "mounted:Form2"}));
        EXPECT_FALSE(running->Enabled());
        EXPECT_EQ(running->DesignInfo, 1);
        EXPECT_EQ(idle->DesignInfo, 0);
    }
}

TEST_F(PageTest, FormTimersRunInThePageAndStayMarkedOnTheServer) {
    TTimer* running = AddTimer(&Form, "Timer1", true, 0, 1000);
    TTimer* idle = AddTimer(&Form, "Timer2", false, 0);
    // Already off but marked 1, so it keeps its page script with its 250 ms interval.
    TTimer* taken = AddTimer(&Form, "TakenOver", false, 1, 250);
    // Any mark other than 0 or 1 is treated as stale: it is reset to 0 and gives no script.
    TTimer* stale = AddTimer(&Form, "Stale", false, 7);

    // A form's own timer posts the [!handle!] mark and its name as written, while the variable
    // name is lower case. Its lone CR breaks and indents differ from the embedded form's script.
    const std::string timer1 =
        "timer1__tmr = window.setInterval(function() {\r"
        "            "
        "axios.post('/korvo/post','{\"m\":\"event\",\"i\":[!handle!],\"c\":\"Timer1\"}',"
        "{headers:{shuntflag:[!shuntflag!]}})\r"
        "            .then(resp =>{me.procResp(resp.data);  })\r"
        "        }, 1000);";
    const std::string takenOver =
        "takenover__tmr = window.setInterval(function() {\r"
        "            axios.post('/korvo/post','{\"m\":\"event\",\"i\":[!handle!],"
        "\"c\":\"TakenOver\"}',{headers:{shuntflag:[!shuntflag!]}})\r"
        "            .then(resp =>{me.procResp(resp.data);  })\r"
        "        }, 250);";
    for (int rendering = 1; rendering <= 2; ++rendering) {
        SCOPED_TRACE(rendering);
        const Lines lines = RenderLines();
        EXPECT_EQ(Between(lines, "window.addEventListener('beforeunload'", "let Form1hearttimer"),
                  (Lines{Guard("timer1__tmr"), timer1, Guard("takenover__tmr"), takenOver}));
        EXPECT_FALSE(running->Enabled());
        EXPECT_EQ(running->DesignInfo, 1);
        EXPECT_EQ(idle->DesignInfo, 0);
        EXPECT_FALSE(taken->Enabled());
        EXPECT_EQ(taken->DesignInfo, 1);
        EXPECT_EQ(stale->DesignInfo, 0);
    }
}

TEST_F(PageTest, FormMenusRenderHeadTailAndDataAfterTheControls) {
    AddFakes({"kvtmainmenu.dll", "kvtbutton.dll"});
    (new TMainMenu(&Form))->Name = "MainMenu1";
    Add<TButton>("Button1", &Form);

    const Regions r = ControlRegions(RenderLines());
    // Menus held by the form come after the form's controls in body and data, and give no mounted
    // or methods line.
    EXPECT_EQ(r.Body, (Lines{"head:Button1", "tail:Button1", "head:MainMenu1", "tail:MainMenu1"}));
    EXPECT_EQ(r.Data, (Lines{"data:Button1", "data:MainMenu1"}));
    EXPECT_EQ(r.Mounted, (Lines{"mounted:Button1"}));
    EXPECT_EQ(r.Methods, (Lines{"methods:Button1"}));
}

// --- form members --------------------------------------------------------------------------

TEST_F(PageTest, OverlayIsShownOnlyWhileTheFirstAnswerIsAwaited) {
    // The overlay is shown only when OnMouseUp is set and DockSite is off; each of the other three
    // combinations hides it.
    struct Case {
        bool onMouseUp, dockSite, hidden;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true},
                         Case{false, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.onMouseUp << c.dockSite);
        // A default TMouseEvent holds no handler, so the form counts as having no OnMouseUp.
        Form.OnMouseUp = c.onMouseUp ? TMouseEvent([](auto...) {}) : TMouseEvent();
        Form.DockSite = c.dockSite;
        const Lines lines = RenderLines();
        const int overlay = Find(lines, "<div id=\"_loading\"");
        ASSERT_GE(overlay, 0);
        EXPECT_EQ(lines[overlay],
                  "<div id=\"_loading\" style=\"background-color:#fff;z-index:990;display: "
                  "flex;justify-content: "
                  "center;left:0;top:0;height:100%;width:100%;position:absolute;" +
                      std::string(c.hidden ? "display:none;" : "") + "\">");
    }
}

TEST_F(PageTest, ColoursAndTheAppElementFollowTransparentColor) {
    Form.Color = clBlue;
    Form.TransparentColorValue = clRed;
    Form.TransparentColor = false;
    Lines lines = RenderLines();
    // TransparentColor off: the body takes Color (clBlue, "#0000FF") and the overlay stays white.
    EXPECT_EQ(lines[Find(lines, "<body")], "<body style=\"top:0px;background-color:#0000FF\">");
    EXPECT_NE(lines[Find(lines, "<div id=\"_loading\"")].find("background-color:#fff;"),
              std::string::npos);
    // The app element then scrolls vertically, has a fixed top of 0 and binds only width and
    // height.
    EXPECT_EQ(lines[Find(lines, "<div id=\"app\"")],
              "<div id=\"app\" style=\"position:absolute;overflow-x:hidden;overflow-y:auto;left:0;"
              "top:0;right:0;bottom:0;margin: 0 auto;background-color:#0000FF\" "
              ":style=\"{width:Form1__wid,height:Form1__hei}\" >");

    // This rendering changes two settings, so the expectations below cover them together.
    Form.TransparentColor = true;
    Form.VertScrollBar.Visible = false;
    lines = RenderLines();
    // Both the body and the overlay now take TransparentColorValue (clRed, "#FF0000"), while the
    // app element keeps Color.
    EXPECT_EQ(lines[Find(lines, "<body")], "<body style=\"top:0px;background-color:#FF0000\">");
    EXPECT_NE(lines[Find(lines, "<div id=\"_loading\"")].find("background-color:#FF0000;"),
              std::string::npos);
    // The app element no longer scrolls and binds top to Form1__top as well.
    EXPECT_EQ(lines[Find(lines, "<div id=\"app\"")],
              "<div id=\"app\" style=\"position:absolute;overflow:hidden;left:0;right:0;bottom:0;"
              "margin: 0 auto;background-color:#0000FF\" "
              ":style=\"{top:Form1__top,width:Form1__wid,height:Form1__hei}\" >");
}

TEST_F(PageTest, SizeMembersTakeTheFormsGeometryAndTheBagsHeight) {
    // hint is the form's hint, read as a JSON bag. sizes are the three size members, named after
    // Form.Name, and form1Top is the fixed member after them.
    struct Case {
        const char* hint;
        const char* name;
        int top;
        Lines sizes;
        const char* form1Top;
    };
    const Case cases[] = {
        {"",
         "Form1",
         10,
         {"Form1__top:\"10px\",", "Form1__wid:\"800px\",", "Form1__hei:\"600px\","},
         "form1__top:\"10\","},
        {R"({"height":"1200"})",
         "Main",
         0,
         {"Main__top:\"0px\",", "Main__wid:\"800px\",", "Main__hei:\"1200px\","},
         "form1__top:\"0\","},
        {R"({"height":""})",
         "Main",
         -5,
         {"Main__top:\"-5px\",", "Main__wid:\"800px\",", "Main__hei:\"600px\","},
         "form1__top:\"-5\","},
        {R"({"height":"1\"</script>"})",
         "Main",
         0,
         {"Main__top:\"0px\",", "Main__wid:\"800px\",", R"(Main__hei:"1\"\u003C/script>px",)"},
         "form1__top:\"0\","},
        {"not a bag",
         "Form1",
         10,
         {"Form1__top:\"10px\",", "Form1__wid:\"800px\",", "Form1__hei:\"600px\","},
         "form1__top:\"10\","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        Form.SetHintDirect(c.hint);
        Form.Name = c.name;
        Form.Top = c.top;
        const Lines lines = RenderLines();
        // The three size members follow this line directly, and the fixed member form1__top comes
        // fourth; its value has no "px", unlike the size members.
        const int first = Find(lines, "image_preview_list:[],");
        ASSERT_GE(first, 0);
        EXPECT_EQ(Lines(lines.begin() + first + 1, lines.begin() + first + 4), c.sizes);
        EXPECT_EQ(lines[first + 4], c.form1Top);
    }
}

TEST_F(PageTest, HeadItemsFollowTheIncludesInOrder) {
    // Each text in the hint's "head" list is trimmed and placed in order between the last include
    // and the style section.
    Form.SetHintDirect(R"({"head":["  <meta name=\"a\">  ", "<script>var b;</script>"]})");
    const Lines lines = RenderLines();
    EXPECT_EQ(Between(lines, "<script src=\"[!resource!]/vue.js\"", "<!--[style_start]-->"),
              (Lines{"<meta name=\"a\">", "<script>var b;</script>"}));
}

TEST_F(PageTest, AHeadThatIsNotAListOfTextsFailsThePage) {
    // A text instead of a list, an object, and a list holding a number all make the render throw
    // and leave the page untouched.
    for (const char* hint : {R"({"head":"<meta>"})", R"({"head":{"a":"b"}})", R"({"head":[1]})"}) {
        SCOPED_TRACE(hint);
        Form.SetHintDirect(hint);
        std::string page = "previous";
        EXPECT_THROW(kvFormToHtml(&Form, page), std::exception);
        EXPECT_EQ(page, "previous");
    }
}

// --- the script pieces the form's hooks choose ------------------------------------------------

const std::string kMountedPost =
    "axios.post('/korvo/post','{\"m\":\"mounted\",\"i\":[!handle!]}',"
    "{headers:{shuntflag:[!shuntflag!]}}).then(resp =>{me.procResp(resp.data)});";

TEST_F(PageTest, HooksChooseTheMountedPieces) {
    const auto handler = [](auto...) {};
    struct Case {
        // up and down set OnMouseUp and OnMouseDown, help sets OnHelp, and alpha sets AlphaBlend.
        bool up, down, help, alpha;
    };
    for (const Case c : {Case{false, false, false, false}, Case{false, true, false, true},
                         Case{true, false, true, false}, Case{true, true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.up << c.down << c.help << c.alpha);
        Form.OnMouseUp = c.up ? TMouseEvent(handler) : TMouseEvent();
        Form.OnMouseDown = c.down ? TMouseEvent(handler) : TMouseEvent();
        Form.OnHelp =
            c.help ? THelpEvent([](uint16_t, intptr_t, bool&) { return true; }) : THelpEvent();
        Form.AlphaBlend = c.alpha;
        const std::string page = Render();
        const Lines lines = PageLines(page);
        const Lines mounted =
            Between(lines, "/*[mounted_start]*/mounted() {", "},/*[mounted_end]*/");
        ASSERT_FALSE(mounted.empty());

        EXPECT_EQ(mounted.front(), "let me=this;");
        // With OnMouseUp, the page posts "onmouseup" exactly once and adds a resize listener at
        // mount.
        EXPECT_EQ(Count(page, "\"m\":\"onmouseup\""), c.up ? 1u : 0u);
        EXPECT_EQ(Has(mounted, "window.addEventListener(") && Has(mounted, "\"resize\" ,"), c.up);
        // OnHelp adds a scroll listener, and AlphaBlend removes the heartbeat interval.
        EXPECT_EQ(Has(mounted, "window.addEventListener('scroll', function() {"), c.help);
        EXPECT_EQ(Has(mounted, "let Form1hearttimer = window.setInterval(function() {"), !c.alpha);
        // The "mounted" message goes once: at the end, or after the first "onmouseup" answer.
        EXPECT_EQ(Count(page, "\"m\":\"mounted\""), c.down ? 1u : 0u);
        // The mounted post ends the mounted section only when there is no OnMouseUp; otherwise it
        // sits inside the onmouseup answer.
        EXPECT_EQ(mounted.back() == kMountedPost, c.down && !c.up);
        if (c.up && c.down) {
            const std::string& piece =
                mounted[Find(mounted, "axios.post('/korvo/post','{\"m\":\"onmouseup\"")];
            // Inside that answer, the overlay is hidden before the mounted post is sent.
            EXPECT_LT(piece.find("style.display = \"none\""), piece.find("\"m\":\"mounted\""));
        }
    }
}

TEST_F(PageTest, HelpFileRunsAtMountAfterTheListener) {
    // HelpFile is script that runs at mount: trimmed, it goes on the line after the unload
    // listener.
    Form.HelpFile = "  this.kvalert('queued');\r\n";
    const Lines lines = RenderLines();
    const int listener =
        Find(lines, "window.addEventListener('beforeunload', this.beforeunloadHandler);");
    ASSERT_GE(listener, 0);
    EXPECT_EQ(lines[listener + 1], "this.kvalert('queued');");
    // Rendering does not change the property: the untrimmed text is still there.
    EXPECT_EQ(Form.HelpFile, "  this.kvalert('queued');\r\n");
}

TEST_F(PageTest, HeartbeatShowsTheConfiguredDisconnectText) {
    struct Case {
        const char* config;
        const char* shown;
    };
    // No config, a config without "disconnect", or one parsed with the strict rule all give the
    // default text.
    for (const Case c :
         {Case{nullptr, "Network is disconnected!"},
          Case{R"({"port":8081})", "Network is disconnected!"},
          Case{"strict", "Network is disconnected!"},
          Case{R"({"disconnect":"Offline"})", "Offline"},
          Case{R"({"disconnect":"Say \"bye\"\\ </script>"})", R"(Say \"bye\"\\ \u003C/script>)"}}) {
        SCOPED_TRACE(c.shown);
        if (c.config == nullptr) {
            gjoConfig = kvjson::Value();
        } else if (std::string(c.config) == "strict") {  // as loaded from config.json
            gjoConfig = *kvjson::Value::parse(R"({"port":8081})", kvjson::Rule::Strict);
        } else {
            gjoConfig = *kvjson::Value::parse(c.config);
        }
        const Lines lines = RenderLines();
        const int first = Find(lines, "let Form1hearttimer");
        ASSERT_GE(first, 0);
        // The heartbeat posts every 300000 ms; on a failed post it shows the text and stops its
        // own interval.
        EXPECT_EQ(Lines(lines.begin() + first, lines.begin() + first + 5),
                  (Lines{"let Form1hearttimer = window.setInterval(function() {",
                         "axios.post('/korvo/post','{\"m\":\"heart\",\"i\":[!handle!]}',"
                         "{headers:{shuntflag:[!shuntflag!]}})",
                         ".then(resp =>{me.procResp(resp.data)})",
                         ".catch((error) =>{me.kvnotify(\"Info\",\"" + std::string(c.shown) +
                             "\");clearInterval(Form1hearttimer);});",
                         "}, 300000);"}));
    }
}

TEST_F(PageTest, UploadsNameTheFormAndTheWechatMessageTheClient) {
    Form.Name = "Upload7";
    const std::string page = Render();
    // Both upload messages carry the form's name, each once.
    EXPECT_EQ(Count(page, "\"c\":\"Upload7\",\"e\":\"onstartdock\",\"v\":\"__start__\""), 1u);
    EXPECT_EQ(Count(page, "\"c\":\"Upload7\",\"e\":\"onenddock\",\"v\":\"__success__\""), 1u);
    // The message is sent with the client id, and this appears once in the page.
    EXPECT_EQ(Count(page, "jo.i=this.clientid;"), 1u);
}

// --- the page as a whole ---------------------------------------------------------------------

TEST_F(PageTest, PageFrameMarkersAndTrimming) {
    AddFakes({"kvtbutton.dll"});
    Add<TButton>("Button1", &Form);
    // Extra lines are trimmed at both ends before they enter the style section.
    gAnswers["extra:Button1"] = R"(["  <style>.b{}</style>  "])";
    // The blank item becomes an empty line; the other loses its tab and its final CR but keeps its
    // inner CR.
    gAnswers["head:Button1"] = R"(["        ", "\t<b>\r</b>\r"])";
    const std::string page = Render();

    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page.substr(page.size() - 9), "</html>\r\n");
    for (const std::string& line : PageLines(page)) {
        if (line.empty())
            continue;
        // Every nonempty line must start and end with a byte above space, so no item keeps blanks
        // at its ends.
        EXPECT_GT(static_cast<unsigned char>(line.front()), ' ') << line;
        EXPECT_GT(static_cast<unsigned char>(line.back()), ' ') << line;
    }
    for (const char* marker :
         {"<!--[style_start]-->", "<!--[style_end]-->", "<!--[app_start]-->", "<!--[app_end]-->",
          "/*[data_start]*/", "/*[data_end]*/", "/*[mounted_start]*/", "/*[mounted_end]*/",
          "/*[methods_start]*/", "/*[methods_end]*/"}) {
        // Each section marker appears once, so tools that split the page by markers find one
        // section each.
        EXPECT_EQ(Count(page, marker), 1u) << marker;
    }

    // Templates keep their inner lines' blanks; only the item's ends are trimmed.
    EXPECT_EQ(page.find(gsHtmlHead.substr(0, gsHtmlHead.size() - 1) + "\r\n<body style="), 0u);
    // The includes template enters with its first four characters and its last one cut off,
    // directly before the style section.
    EXPECT_NE(page.find("\r\n" + gsHtmlIncludes.substr(4, gsHtmlIncludes.size() - 5) +
                        "\r\n<!--[style_start]-->\r\n<style>.b{}</style>\r\n<!--[style_end]-->"),
              std::string::npos);
    // The template's lone CRs and runs of inner blanks reach the page as they are.
    EXPECT_NE(
        gsHtmlHead.find("\r\r<head>\r    <meta charset=\"utf-8\">\r    <meta  name=\"keywords\""),
        std::string::npos);

    auto section = [&](const std::string& start, const std::string& end) {
        // The text between the first start marker and the first end marker; both must be present.
        const size_t a = page.find(start) + start.size();
        return page.substr(a, page.find(end) - a);
    };
    const std::string app = section("<!--[app_start]-->", "<!--[app_end]-->");
    EXPECT_TRUE(StartsWith(app, "\r\n<div id=\"app\" ")) << app.substr(0, 40);
    EXPECT_TRUE(EndsWith(app, "</el-dialog>\r\n</div>"));
    // After the hidden input, the blank head item leaves an empty line, and the trimmed item
    // follows before Button1's tail.
    EXPECT_NE(app.find("></input>\r\n\r\n<b>\r</b>\r\ntail:Button1\r\n"), std::string::npos);
    const std::string data = section("/*[data_start]*/", "/*[data_end]*/");
    EXPECT_TRUE(StartsWith(data, "data: function () {\r\nreturn {\r\n"));
    EXPECT_TRUE(EndsWith(data, "\r\nshuntflag:[!shuntflag!]\r\n}\r\n},"));
    const std::string mounted = section("/*[mounted_start]*/", "/*[mounted_end]*/");
    EXPECT_TRUE(StartsWith(mounted, "mounted() {\r\nlet me=this;\r\n"));
    EXPECT_TRUE(EndsWith(mounted, "\r\n}, 300000);\r\n},"));
    const std::string methods = section("/*[methods_start]*/", "/*[methods_end]*/");
    EXPECT_TRUE(StartsWith(methods, "methods: {\r\nToWebsite (e,n) {\r\n"));
    EXPECT_TRUE(EndsWith(methods, "\r\n.then(resp =>{this.procResp(resp.data)});\r\n},\r\n},"));
}

// The page's script is one program: it must parse. Checked with Node where it is installed.
TEST_F(PageTest, ScriptParses) {
    // Skipped, not failed, when Node cannot be run, since this check needs it.
    if (std::system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "node not found";
    const auto handler = [](auto...) {};
    // Every optional piece is turned on, so the parse covers the mouse, help, HelpFile, timer and
    // embedded-form script.
    Form.OnMouseUp = handler;
    Form.OnMouseDown = handler;
    Form.OnHelp = [](uint16_t, intptr_t, bool&) { return true; };
    Form.HelpFile = "this.kvalert('x');";
    AddTimer(&Form, "Timer1", true, 0);
    AddFakes({"kvtform.dll"});
    auto* sub = new TForm2(&Form);
    sub->Name = "Form2";
    sub->SetParent(&Form);
    AddTimer(sub, "Timer1", true, 0);
    // Empty lists for Form2, so no fake lines enter the script.
    for (const char* entry : {"head", "tail", "data", "mounted", "methods"})
        gAnswers[std::string(entry) + ":Form2"] = "[]";
    // A quoted disconnect text checks that the escaping keeps the string literal whole.
    gjoConfig = *kvjson::Value::parse(R"({"disconnect":"A \"quoted\" text"})");

    const Lines lines = RenderLines();
    // The first script element after the document head holds the page's program.
    const int open = Find(lines, "<script>");
    const int close = Find(lines, "</script>", open + 1);
    ASSERT_GE(open, 0);
    ASSERT_GT(close, open);
    std::string script;
    for (int i = open + 1; i < close; ++i)
        script += lines[i] + "\r\n";
    // The [!...!] marks are replaced with numbers first, because [!shuntflag!] stands bare in code
    // and would not parse as written.
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"[!handle!]", "123"}, {"[!shuntflag!]", "0"}}) {
        for (size_t at; (at = script.find(placeholder)) != std::string::npos;)
            script.replace(at, placeholder.size(), value);
    }
    // The process id in the name keeps runs that share a temp directory apart.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("page_test_" + std::to_string(::getpid()) + ".js"))
                                 .string();
    // The unnamed stream is flushed and closed at the end of this statement, before Node reads the
    // file.
    std::ofstream(file) << script;
    const int rc = std::system(("node --check " + file).c_str());
    // The file is removed before the check, so a failure does not leave it behind.
    std::remove(file.c_str());
    EXPECT_EQ(rc, 0) << script;
}

// --- real control libraries ------------------------------------------------------------------

class PageWithLibrariesTest : public PageTest {
protected:
    // Loads the built fixture libraries and registers their exported entries. An entry a library
    // does not export resolves to null and counts as absent, like a null entry in the fakes. A
    // library that fails to load aborts the test.
    void SetUp() override {
        PageTest::SetUp();
        for (const char* name : {"kvtbutton.dll", "kvtpanel.dll", "kvtform.dll", "kvtmainmenu.dll",
                                 "kvtedit.dll", "kvtmemo.dll", "kvtcheckbox.dll"}) {
            const std::string path = std::string(KORVO_FIXTURE_DIR) + "/page_vcls/" + name;
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(handle, nullptr) << ::dlerror();
            FHandles.push_back(handle);
            TKVVclDLL library;
            library.DllName = name;
            // The registered instance is the loaded library's handle.
            library.Inst = reinterpret_cast<uintptr_t>(handle);
            library.GetExtra = reinterpret_cast<PkvGetExtra>(::dlsym(handle, "kvGetExtra"));
            library.GetEvent = reinterpret_cast<PkvGetEvent>(::dlsym(handle, "kvGetEvent"));
            library.GetHead = reinterpret_cast<PkvGetHead>(::dlsym(handle, "kvGetHead"));
            library.GetTail = reinterpret_cast<PkvGetTail>(::dlsym(handle, "kvGetTail"));
            library.GetData = reinterpret_cast<PkvGetData>(::dlsym(handle, "kvGetData"));
            // The mounted entry is exported as kvGetMounted.
            library.GetMount = reinterpret_cast<PkvGetMount>(::dlsym(handle, "kvGetMounted"));
            library.GetAction = reinterpret_cast<PkvGetAction>(::dlsym(handle, "kvGetAction"));
            library.GetMethods = reinterpret_cast<PkvGetMethods>(::dlsym(handle, "kvGetMethods"));
            AddLibrary(library);
        }
    }
    void TearDown() override {
        // The engine is reset while the libraries are still loaded; they are unloaded after it.
        PageTest::TearDown();
        for (void* handle : FHandles)
            ::dlclose(handle);
    }
    std::vector<void*> FHandles;
};

TEST_F(PageWithLibrariesTest, RendersAFormThroughLoadedLibraries) {
    Add<TButton>("Button1", &Form);
    auto* panel = Add<TPanel>("Panel1", &Form);
    Add<TEdit>("Edit1", panel);  // no tail, mounted or methods
    // Memo1's extra still reaches the style section, but its head throws, so Button2 and the
    // panel's tail are lost.
    Add<TMemo>("Memo1", panel);  // throws in its head: the panel's walk ends
    Add<TButton>("Button2", panel);
    // The checkbox gives neither body nor data lines.
    Add<TCheckBox>("CheckBox1", &Form);  // answers HTML, not JSON: no lines
    auto* sub = new TForm2(&Form);
    sub->Name = "Form2";
    sub->SetParent(&Form);
    auto* button3 = new TButton(sub);
    button3->Name = "Button3";
    button3->SetParent(sub);
    (new TMainMenu(sub))->Name = "MainMenu1";
    AddTimer(sub, "Timer1", true, 0, 500);

    const Lines lines = RenderLines();
    EXPECT_EQ(Between(lines, "<!--[style_start]-->", "<!--[style_end]-->"),
              (Lines{"<link href=\"button.css\">", "<link href=\"panel.css\">",
                     "<link href=\"memo.css\">", "<link href=\"form.css\">"}));
    EXPECT_EQ(
        Between(lines, "<input id=\"korvo__inp\"", "<el-dialog"),
        (Lines{"<button id=\"button1\">", "</button>", "<panel id=\"panel1\">",
               "<edit id=\"edit1\">", "</panel>", "<form id=\"form2\">", "<button id=\"button3\">",
               "</button>", "<menu id=\"mainmenu1\">", "</menu>", "</form>"}));
    EXPECT_EQ(Between(lines, "Form1__hei:", "form1__top:"),
              (Lines{"button1__button:0,", "edit1__edit:0,", "panel1__panel:0,",
                     "button3__button:0,", "mainmenu1__menu:0,", "form2__form:0,"}));
    // Edit1 and the menu give no mounted line, and the embedded timer runs at 500 ms with Form2's
    // handle.
    EXPECT_EQ(Between(lines, "window.addEventListener('beforeunload'", "let Form1hearttimer"),
              (Lines{"/*mounted button1*/", "/*mounted panel1*/", "/*mounted button3*/",
                     Guard("form2__timer1__tmr"),
                     EmbeddedInterval(sub->Handle(), "form2__timer1", 500), "/*mounted form2*/"}));
    // The unload handler's own lines come first, then each method line in child-before-parent
    // order.
    EXPECT_EQ(Between(lines, "beforeunloadHandler (e) {", "kvnotify("),
              (Lines{"e = e || window.event", "if (e) {",
                     "axios.post('/korvo/post','{\"m\":\"onbeforeunload\",\"i\":[!handle!]}',"
                     "{headers:{shuntflag:[!shuntflag!]}})",
                     "}", "},", "button1__button() {},", "panel1__panel() {},",
                     "button3__button() {},", "form2__form() {},"}));
}

}  // namespace
