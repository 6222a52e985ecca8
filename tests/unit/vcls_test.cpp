// The control libraries of the program folder, loaded as the server loads them: every entry
// answers a JSON array of strings, update statements follow the properties, page code names
// the right members and events, and kvGetEvent applies what the browser sent and runs the
// application's handlers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "forms/KorvoControlLibrary.h"
#include "json/JsonValue.h"

namespace {

// Two separate subclasses, so the page form and the embedded form are of different classes. They
// add only TForm's constructors.
class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};
class TForm2 : public TForm {
    KV_CLASS(TForm2, TForm)
    using TForm::TForm;
};

using Lines = std::vector<std::string>;

// One loaded library with its eight entry points.
class Library {
public:
    // Loads the library from the server's vcls folder. RTLD_NOW resolves every symbol at load, so
    // a library with an unresolved reference fails here rather than on its first call. Failure
    // throws with the dlerror text.
    explicit Library(const std::string& fileName) {
        const std::string path = std::string(KORVO_SERVER_DIR) + "/vcls/" + fileName;
        FHandle = ::dlopen(path.c_str(), RTLD_NOW);
        if (FHandle == nullptr)
            throw std::runtime_error(::dlerror());
    }
    // Unloading happens only when the map in Lib is destroyed at process exit, because every
    // Library lives there.
    ~Library() { ::dlclose(FHandle); }

    // Looks up an export and casts it to the given function pointer type. The caller must name the
    // right type: the answer entries are called as PkvGetHead, and kvGetEvent as PkvGetEvent with
    // an extra message. A missing export throws.
    template <class Entry>
    Entry Resolve(const char* name) const {
        void* address = ::dlsym(FHandle, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("no export ") + name);
        return reinterpret_cast<Entry>(address);
    }

    // Calls an entry and reads its answer, which must be a JSON array of strings.
    Lines Call(const char* entry, TComponent* c) const {
        // Preset to text that is not JSON. An entry that never writes its result then fails
        // ReadLines instead of passing with whatever the string held.
        std::string result = "not set";
        Resolve<PkvGetHead>(entry)(result, c);
        return ReadLines(result, entry);
    }
    Lines Head(TComponent* c) const { return Call("kvGetHead", c); }
    Lines Data(TComponent* c) const { return Call("kvGetData", c); }
    Lines Action(TComponent* c) const { return Call("kvGetAction", c); }

    // The answer is discarded, so tests judge an event only by its effect on components and
    // handlers. Exceptions from the library reach the caller, which some tests expect.
    void Event(TComponent* c, const std::string& message) const {
        std::string result;
        Resolve<PkvGetEvent>("kvGetEvent")(result, c, message);
    }

    // Parses the answer and requires an array whose every item is a string. Otherwise it throws
    // runtime_error naming the entry and quoting the whole answer. It is static so a test can
    // check a kvGetEvent answer it obtained directly.
    static Lines ReadLines(const std::string& answer, const std::string& what) {
        const std::optional<kvjson::Value> value = kvjson::Value::parse(answer);
        if (!value || !value->isArray())
            throw std::runtime_error(what + " answered no JSON array: " + answer);
        Lines lines;
        for (const kvjson::Value& item : value->items()) {
            if (!item.isString())
                throw std::runtime_error(what + " answered a non-string item: " + answer);
            lines.push_back(item.str());
        }
        return lines;
    }

private:
    void* FHandle;
};

// Libraries stay loaded for the whole run, as in the server.
const Library& Lib(const std::string& fileName) {
    // Each file is opened on its first request and kept until exit. The returned reference stays
    // valid because the map holds the Library through unique_ptr and never removes it.
    static std::map<std::string, std::unique_ptr<Library>> loaded;
    auto& slot = loaded[fileName];
    if (!slot)
        slot = std::make_unique<Library>(fileName);
    return *slot;
}

// Each line is followed by a newline, so a search through a whole answer sees its lines in order.
std::string Joined(const Lines& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// Gives the owner to the constructor and sets Name. It sets the parent only for TControl types and
// ignores the parent for timers and menus. The void cast keeps parent counted as used when the
// constexpr branch is dropped.
template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char* name) {
    auto* c = new T(owner);
    c->Name = name;
    if constexpr (std::is_base_of_v<TControl, T>) {
        if (parent != nullptr)
            c->SetParent(parent);
    }
    (void)parent;
    return c;
}

// Adds a named, captioned item under parent. A caption of "-" makes a separator, which the menu
// library leaves out of its markup.
TMenuItem* MenuItem(TComponent* owner, TMenuItem* parent, const char* name, const char* caption) {
    auto* item = new TMenuItem(owner);
    item->Name = name;
    item->Caption = caption;
    parent->Add(item);
    return item;
}

// A page form holding one control of every library, a main menu, a timer and an embedded
// form (Form2, inside Panel1) with a button of its own.
class VclLibraries : public ::testing::Test {
protected:
    // Creation order matters: panel exists before label and sub are placed in it, and sub exists
    // before its own button. The button's geometry and caption are the values that the Action test
    // expects.
    VclLibraries() {
        form = Make<TForm1>(Application, nullptr, "Form1");
        panel = Make<TPanel>(form, form, "Panel1");
        label = Make<TLabel>(form, panel, "Label1");
        button = Make<TButton>(form, form, "Button1");
        flat = Make<TButton>(form, form, "FlatButton1");
        // This button is the one rendered with kvtbutton__flat.dll, whose markup is expected to
        // contain border-style:none.
        flat->HelpKeyword = "Flat";
        edit = Make<TEdit>(form, form, "Edit1");
        memo = Make<TMemo>(form, form, "Memo1");
        check = Make<TCheckBox>(form, form, "CheckBox1");
        timer = Make<TTimer>(form, nullptr, "Timer1");
        menu = Make<TMainMenu>(form, nullptr, "MainMenu1");
        file = MenuItem(form, menu->Items(), "File1", "&File");
        open = MenuItem(form, file, "Open1", "&Open");
        MenuItem(form, file, "N1", "-");
        exitItem = MenuItem(form, file, "Exit1", "E&xit");
        // An item with an empty name. Its statements appear under the menu's name as
        // mainmenu1__item1.
        unnamed = MenuItem(form, menu->Items(), "", "Help");
        sub = Make<TForm2>(form, panel, "Form2");
        // Shown so the embedded form starts visible, and hiding it later changes its vis
        // statement.
        sub->Show();
        // Same Name as the page form's button, but owned by sub, so its members carry the form2__
        // prefix.
        subButton = Make<TButton>(sub, sub, "Button1");

        button->Left = 10;
        button->Top = 20;
        button->Width = 75;
        button->Height = 25;
        button->Caption = "&OK";
    }
    // Only the page form is deleted here, and the other members are not freed one by one.
    ~VclLibraries() override { delete form; }

    TForm1* form;
    TPanel* panel;
    TLabel* label;
    TButton* button;
    TButton* flat;
    TEdit* edit;
    TMemo* memo;
    TCheckBox* check;
    TTimer* timer;
    TMainMenu* menu;
    TMenuItem* file;
    TMenuItem* open;
    TMenuItem* exitItem;
    TMenuItem* unnamed;
    TForm2* sub;
    TButton* subButton;

    // Every caption and text that the libraries write as a string.
    void SetEveryText(const std::string& text) {
        for (TControl* control : std::initializer_list<TControl*>{panel, label, button, check})
            control->Caption = text;
        edit->Text = text;
        memo->Text = text;
        open->Caption = text;
    }

    // Every library with a component it renders.
    std::vector<std::pair<std::string, TComponent*>> Rendered() {
        // The page form and the embedded form both use kvtform.dll, and the button library serves
        // both Button1s. This checks the page form, which renders nothing, next to a form that
        // does render.
        return {{"kvtform.dll", sub},    {"kvtform.dll", form},     {"kvtpanel.dll", panel},
                {"kvtlabel.dll", label}, {"kvtbutton.dll", button}, {"kvtbutton__flat.dll", flat},
                {"kvtedit.dll", edit},   {"kvtmemo.dll", memo},     {"kvtcheckbox.dll", check},
                {"kvttimer.dll", timer}, {"kvtmainmenu.dll", menu}, {"kvtbutton.dll", subButton}};
    }
};

// The seven answer entries must each parse through ReadLines. kvGetEvent is resolved directly
// because Event discards its answer, and it is fed a minimal message.
TEST_F(VclLibraries, EveryEntryAnswersAJsonArrayOfStrings) {
    const char* entries[] = {"kvGetExtra",   "kvGetHead",   "kvGetTail",   "kvGetData",
                             "kvGetMounted", "kvGetAction", "kvGetMethods"};
    for (const auto& [name, component] : Rendered()) {
        SCOPED_TRACE(name + " " + component->Name);
        for (const char* entry : entries)
            EXPECT_NO_THROW(Lib(name).Call(entry, component)) << entry;
        std::string result = "not set";
        Lib(name).Resolve<PkvGetEvent>("kvGetEvent")(result, component, R"({"m":"event","v":"x"})");
        EXPECT_NO_THROW(Library::ReadLines(result, "kvGetEvent"));
    }
}

// A page that is mounted afresh carries its markup in a JavaScript template literal.
TEST_F(VclLibraries, MarkupIsSafeInsideATemplateLiteral) {
    // A backtick, backslash or "${" could end or interpolate a template literal, so none may
    // appear raw in any markup.
    button->Caption = "`${x}` \\ \"q\"";
    edit->Text = "`${x}`";
    for (const auto& [name, component] : Rendered()) {
        const std::string markup = Joined(Lib(name).Head(component)) +
                                   Joined(Lib(name).Call("kvGetTail", component)) +
                                   Joined(Lib(name).Call("kvGetExtra", component));
        EXPECT_EQ(markup.find_first_of("`\\"), std::string::npos) << name << ": " << markup;
        EXPECT_EQ(markup.find("${"), std::string::npos) << name;
    }
}

// One statement per property in a fixed order: position, size, caption, visibility, enabled,
// colour and font size. "&OK" is written as "OK" without its accelerator ampersand. The timer and
// the page form give no statements at all.
TEST_F(VclLibraries, ActionGivesOneStatementPerProperty) {
    EXPECT_EQ(
        Lib("kvtbutton.dll").Action(button),
        (Lines{"this.button1__lef=\"10px\";", "this.button1__top=\"20px\";",
               "this.button1__wid=\"75px\";", "this.button1__hei=\"25px\";",
               "this.button1__cap=\"OK\";", "this.button1__vis=true;", "this.button1__ena=true;",
               "this.button1__col=\"#F0F0F0\";", "this.button1__fsz=\"8pt\";"}));
    EXPECT_EQ(Lib("kvttimer.dll").Action(timer), Lines{});
    EXPECT_EQ(Lib("kvtform.dll").Action(form), Lines{}) << "the page form adds nothing";
}

// A property change changes exactly its own statement, in place.
TEST_F(VclLibraries, StatementsFollowPropertyChanges) {
    struct Case {
        const char* library;
        TComponent* component;
        std::function<void()> change;
        Lines changed;
    };
    // Rows run in order on the shared fixture, so each starts from the previous row's changes. The
    // form's font size row shows that a change on the form reaches the button's fsz statement. "a
    // && b" shows a doubled ampersand written as one.
    const Case cases[] = {
        {"kvtbutton.dll",
         button,
         [&] { button->Caption = "Cancel"; },
         {"this.button1__cap=\"Cancel\";"}},
        {"kvtbutton.dll", button, [&] { button->Left = -3; }, {"this.button1__lef=\"-3px\";"}},
        {"kvtbutton.dll", button, [&] { button->Visible = false; }, {"this.button1__vis=false;"}},
        {"kvtbutton.dll", button, [&] { form->Font.Size = 12; }, {"this.button1__fsz=\"12pt\";"}},
        {"kvtbutton__flat.dll",
         flat,
         [&] { flat->Enabled = false; },
         {"this.flatbutton1__ena=false;"}},
        {"kvtpanel.dll", panel, [&] { panel->Color = clBlue; }, {"this.panel1__col=\"#0000FF\";"}},
        {"kvtpanel.dll", panel, [&] { panel->Height = 99; }, {"this.panel1__hei=\"99px\";"}},
        {"kvtlabel.dll",
         label,
         [&] { label->Caption = "a && b"; },
         {"this.label1__cap=\"a & b\";"}},
        {"kvtlabel.dll",
         label,
         [&] {
             // Both changes are made, and the new colour must still appear only in the col
             // statement.
             label->Color = clRed;
             label->Transparent = false;
         },
         {"this.label1__col=\"#FF0000\";"}},
        {"kvtedit.dll", edit, [&] { edit->Text = "typed"; }, {"this.edit1__txt=\"typed\";"}},
        {"kvtedit.dll", edit, [&] { edit->Width = 120; }, {"this.edit1__wid=\"120px\";"}},
        {"kvtmemo.dll", memo, [&] { memo->Text = "a\nb"; }, {"this.memo1__txt=\"a\\nb\";"}},
        {"kvtcheckbox.dll", check, [&] { check->Checked = true; }, {"this.checkbox1__chk=true;"}},
        {"kvtcheckbox.dll",
         check,
         [&] { check->Caption = "Agree"; },
         {"this.checkbox1__cap=\"Agree\";"}},
        {"kvtform.dll", sub, [&] { sub->Left = 5; }, {"this.form2__lef=\"5px\";"}},
        {"kvtform.dll", sub, [&] { sub->Hide(); }, {"this.form2__vis=false;"}},
        {"kvtbutton.dll",
         subButton,
         [&] { subButton->Caption = "Sub"; },
         {"this.form2__button1__cap=\"Sub\";"}},
        {"kvtmainmenu.dll",
         menu,
         [&] { open->Caption = "Open..."; },
         {"this.open1__cap=\"Open...\";"}},
        {"kvtmainmenu.dll", menu, [&] { exitItem->Enabled = false; }, {"this.exit1__ena=false;"}},
        {"kvtmainmenu.dll",
         menu,
         [&] { unnamed->Visible = false; },
         {"this.mainmenu1__item1__vis=false;"}},
    };
    // Renders, changes, renders again, then collects statements that differ by position. This
    // finds exactly which statements a change touched.
    for (const Case& c : cases) {
        const Lines before = Lib(c.library).Action(c.component);
        c.change();
        const Lines after = Lib(c.library).Action(c.component);
        // Different counts would make a positional comparison meaningless, so the row stops here.
        // The message names the expected statement.
        ASSERT_EQ(before.size(), after.size()) << c.changed[0];
        Lines changed;
        for (size_t i = 0; i < after.size(); ++i)
            if (before[i] != after[i])
                changed.push_back(after[i]);
        EXPECT_EQ(changed, c.changed);
    }
}

// Answers are remembered by what they are made of: a renamed component or owner, and two
// components with the same props, each get statements under their own names.
TEST_F(VclLibraries, StatementsFollowTheNamesTheyAreMadeOf) {
    struct Case {
        TComponent* component;
        std::function<void()> change;
        std::string prefix;
    };
    // Renames build on each other: Form2 becomes Form3, then the sub button and the page button
    // are both named Ok. The last row repeats with no change, so a remembered answer for one Ok
    // must not be given to the other.
    const Case cases[] = {
        {subButton, [] {}, "this.form2__button1__"},
        {subButton, [&] { sub->Name = "Form3"; }, "this.form3__button1__"},
        {subButton, [&] { subButton->Name = "Ok"; }, "this.form3__ok__"},
        {button, [&] { button->Name = "Ok"; }, "this.ok__"},
        {subButton, [] {}, "this.form3__ok__"},
    };
    for (const Case& c : cases) {
        // Renders once before the change so a remembered answer exists for the change to
        // invalidate.
        Lib("kvtbutton.dll").Action(c.component);
        c.change();
        for (const std::string& statement : Lib("kvtbutton.dll").Action(c.component))
            EXPECT_EQ(statement.rfind(c.prefix, 0), 0u) << statement;
    }
}

// The page starts with the values that the statements later set: data entry "m:v," for each
// statement "this.m=v;". The statements are written by a writer of their own, so the texts
// include those it leaves to the literal builder and one longer than its buffer.
TEST_F(VclLibraries, DataDeclaresEveryMemberThatActionSets) {
    // The texts cover accelerator ampersands, text that looks like a statement, a script closer,
    // quotes and backslash, multi-byte UTF-8, and a 3000-character text.
    const std::string texts[] = {
        "plain",         "&&a & b&",          "see this.x",          "</script>",
        "say \"hi\" \\", "\xC3\xA9t\xC3\xA9", std::string(3000, 'w')};
    for (const std::string& text : texts) {
        SetEveryText(text);
        for (const auto& [name, component] : Rendered()) {
            const Lines data = Lib(name).Data(component);
            for (const std::string& statement : Lib(name).Action(component)) {
                ASSERT_EQ(statement.rfind("this.", 0), 0u) << statement;
                const size_t eq = statement.find('=');
                // Turns a statement into its expected data entry. For
                // "this.button1__lef=\"10px\";", eq is 17, so the member is "button1__lef" and the
                // value, with '=' and ';' removed, is "\"10px\"". The entry is then
                // "button1__lef:\"10px\",".
                const std::string entry = statement.substr(5, eq - 5) + ":" +
                                          statement.substr(eq + 1, statement.size() - eq - 2) + ",";
                EXPECT_NE(std::find(data.begin(), data.end(), entry), data.end())
                    << name << ": " << entry.substr(0, 200) << " missing";
            }
        }
    }
}

// Answers are written in place rather than through the JSON writer: read back and written
// again they must be the same text, whatever the names and texts hold.
TEST_F(VclLibraries, AnswersAreWrittenAsTheJsonWriterWritesThem) {
    using namespace std::string_literals;
    // The texts cover control characters, an embedded NUL kept by the s suffix, valid and broken
    // UTF-8, and markup. So escaping, validation and replacement all reach the answers.
    const std::string texts[] = {
        "plain",
        "quote \" backslash \\ tab \t newline \n",
        "\x1B\x0B nul \0 bell \x07 delete \x7F"s,
        "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
        "broken \xC3 \xFF end \xE2\x82",
        "</script> this.x",
    };
    const char* entries[] = {"kvGetExtra",  "kvGetHead",    "kvGetTail",   "kvGetData",
                             "kvGetAction", "kvGetMounted", "kvGetMethods"};
    for (const std::string& text : texts) {
        SetEveryText(text);
        // The first seven bytes of each text also go into a name, so names carry the same odd
        // characters as texts.
        edit->Name = "Edit" + text.substr(0, 7);
        for (const auto& [name, component] : Rendered()) {
            for (const char* entry : entries) {
                std::string answer = "not set";
                Lib(name).Resolve<PkvGetHead>(entry)(answer, component);
                const std::optional<kvjson::Value> read = kvjson::Value::parse(answer);
                ASSERT_TRUE(read.has_value()) << name << " " << entry << ": " << answer;
                // Equality with dump means the answer uses exactly the JSON writer's escaping and
                // spacing, not just some valid JSON.
                EXPECT_EQ(answer, read->dump()) << name << " " << entry;
            }
        }
    }
}

TEST_F(VclLibraries, TextsAreJsonLiteralsThatSurviveThePage) {
    const std::string text = "Say \"hi\" \\ </script><!-- this.x 中";
    edit->Text = text;
    const Lines action = Lib("kvtedit.dll").Action(edit);
    const std::string prefix = "this.edit1__txt=";
    const auto statement = std::find_if(action.begin(), action.end(), [&](const std::string& s) {
        return s.rfind(prefix, 0) == 0;
    });
    ASSERT_NE(statement, action.end());
    // The value between '=' and the final ';'.
    const std::string literal =
        statement->substr(prefix.size(), statement->size() - prefix.size() - 1);
    // No raw '<' may appear, so the literal cannot close a script or open a comment. No "this."
    // may appear, so no statement can be seen inside text. The literal must still parse back to
    // exactly the original text.
    EXPECT_EQ(literal.find('<'), std::string::npos) << literal;
    EXPECT_EQ(literal.find("this."), std::string::npos) << literal;
    const std::optional<kvjson::Value> parsed = kvjson::Value::parseAny(literal);
    ASSERT_TRUE(parsed && parsed->isString()) << literal;
    EXPECT_EQ(parsed->str(), text);
}

TEST_F(VclLibraries, PageCodeNamesMembersAndPostsEventsToTheOwnerForm) {
    // Events from the embedded form's button carry that form's Handle. Those of the page form's
    // controls keep the [!handle!] text in that place.
    const std::string subHandle = std::to_string(sub->Handle());
    struct Case {
        const char* library;
        TComponent* component;
        std::string expected;
    };
    // Ids are lowercase and nested ones are prefixed with their owner's id. A menu item posts
    // under the menu's id, with its own name as an HTML-quoted string. The form library writes
    // "Form2__" in the name's own case.
    const Case cases[] = {
        {"kvtbutton.dll", button,
         "@click=\"kvevent($event,'button1','this.button1__cap','onclick',[!handle!])\""},
        {"kvtbutton.dll", button, "{{button1__cap}}"},
        {"kvtbutton.dll", button, "v-show=\"button1__vis\" :disabled=\"!button1__ena\""},
        {"kvtbutton.dll", button,
         "left:button1__lef,top:button1__top,width:button1__wid,height:button1__hei,"
         "backgroundColor:button1__col,fontSize:button1__fsz"},
        {"kvtbutton.dll", subButton,
         "kvevent($event,'form2__button1','this.form2__button1__cap','onclick'," + subHandle + ")"},
        {"kvtbutton__flat.dll", flat, "border-style:none"},
        {"kvtedit.dll", edit, "v-model=\"edit1__txt\""},
        {"kvtedit.dll", edit,
         "@change=\"kvevent($event,'edit1','this.edit1__txt','onchange',[!handle!])\""},
        {"kvtmemo.dll", memo, "type=\"textarea\""},
        {"kvtmemo.dll", memo, "kvevent($event,'memo1','this.memo1__txt','onchange',[!handle!])"},
        {"kvtcheckbox.dll", check, "v-model=\"checkbox1__chk\""},
        {"kvtcheckbox.dll", check,
         "kvevent($event,'checkbox1','this.checkbox1__chk','onclick',[!handle!])"},
        {"kvtmainmenu.dll", menu, "<el-submenu index=\"file1\""},
        {"kvtmainmenu.dll", menu,
         "<el-menu-item index=\"open1\" v-show=\"open1__vis\" :disabled=\"!open1__ena\" "
         "@click=\"kvevent($event,'mainmenu1','&quot;open1&quot;','onclick',[!handle!])\">{{open1__"
         "cap}}"},
        {"kvtmainmenu.dll", menu, "index=\"mainmenu1__item1\""},
        {"kvtform.dll", sub, "top:Form2__top,width:Form2__wid,height:Form2__hei"},
    };
    for (const Case& c : cases) {
        const std::string head = Joined(Lib(c.library).Head(c.component));
        EXPECT_NE(head.find(c.expected), std::string::npos) << c.expected << "\nnot in\n" << head;
    }
    // The separator N1 gets no caption binding.
    EXPECT_EQ(Joined(Lib("kvtmainmenu.dll").Head(menu)).find("{{n1__cap}}"), std::string::npos)
        << "separators are left out";
    // A panel without an OnClick handler gets no kvevent call in its markup, while a label with
    // one does.
    EXPECT_EQ(Joined(Lib("kvtpanel.dll").Head(panel)).find("kvevent"), std::string::npos)
        << "a panel without OnClick posts nothing";
    label->OnClick = [](TObject*) {};
    EXPECT_NE(Joined(Lib("kvtlabel.dll").Head(label)).find("kvevent($event,'label1'"),
              std::string::npos);
}

TEST_F(VclLibraries, FormLibraryRendersOnlyEmbeddedForms) {
    // The page form gets empty answers from all four entries. An embedded form declares its
    // geometry and closes its markup with a single div.
    const Library& lib = Lib("kvtform.dll");
    for (const char* entry : {"kvGetHead", "kvGetTail", "kvGetData", "kvGetAction"})
        EXPECT_EQ(lib.Call(entry, form), Lines{}) << entry;
    sub->Top = 7;
    sub->Width = 300;
    sub->Height = 200;
    const Lines data = lib.Data(sub);
    for (const char* entry :
         {"Form2__top:\"7px\",", "Form2__wid:\"300px\",", "Form2__hei:\"200px\","})
        EXPECT_NE(std::find(data.begin(), data.end(), entry), data.end()) << entry;
    EXPECT_EQ(lib.Call("kvGetTail", sub), Lines{"</div>"});
}

TEST_F(VclLibraries, EventsApplyTheValueAndRunTheHandler) {
    std::vector<std::string> calls;
    // Makes a handler that logs "what:Name" for its sender. calls is captured by reference and the
    // literal's pointer by value, so handlers stay valid for the whole test.
    auto record = [&](const char* what) {
        return [&calls, what](TObject* sender) {
            calls.push_back(std::string(what) + ":" + static_cast<TComponent*>(sender)->Name);
        };
    };
    button->OnClick = record("click");
    panel->OnClick = record("click");
    label->OnClick = record("click");
    check->OnClick = record("click");
    edit->OnChange = record("change");
    memo->OnChange = record("change");
    open->OnClick = record("click");
    exitItem->OnClick = record("click");
    timer->SetOnTimer(record("timer"));
    timer->SetEnabled(false);  // the page runs it
    subButton->OnClick = record("click");

    struct Case {
        const char* library;
        TComponent* component;
        const char* message;
        std::vector<std::string> calls;
        std::function<void()> check = nullptr;
    };
    // Rows run in order on shared state. The second edit row sends the same value again and
    // expects no change handler. The "maybe" row leaves the box as the row before it left it. A
    // submenu and an unknown item run nothing.
    const Case cases[] = {
        {"kvtbutton.dll",
         button,
         R"({"m":"event","c":"button1","v":"OK","e":"onclick"})",
         {"click:Button1"}},
        {"kvtbutton.dll",
         subButton,
         R"({"m":"event","c":"form2__button1","e":"onclick"})",
         {"click:Button1"}},
        {"kvtpanel.dll", panel, R"({"m":"event","e":"onclick"})", {"click:Panel1"}},
        {"kvtlabel.dll", label, R"({"m":"event","e":"onclick"})", {"click:Label1"}},
        {"kvtedit.dll",
         edit,
         R"({"m":"event","v":"new%20text","e":"onchange"})",
         {"change:Edit1"},
         [&] { EXPECT_EQ(edit->Text, "new text"); }},
        {"kvtedit.dll",
         edit,
         R"({"m":"event","v":"new%20text","e":"onchange"})",
         {},
         [&] { EXPECT_EQ(edit->Text, "new text"); }},
        // "v" arrives escaped once and is unescaped once: %2522 is "%22", not a quote.
        {"kvtedit.dll",
         edit,
         R"({"m":"event","v":"%2522%u4E2D%25","e":"onchange"})",
         {"change:Edit1"},
         [&] { EXPECT_EQ(edit->Text, "%22中%"); }},
        {"kvtmemo.dll",
         memo,
         R"({"m":"event","v":"a%0Ab","e":"onchange"})",
         {"change:Memo1"},
         [&] { EXPECT_EQ(memo->Text, "a\nb"); }},
        {"kvtcheckbox.dll",
         check,
         R"({"m":"event","v":"true","e":"onclick"})",
         {"click:CheckBox1"},
         [&] { EXPECT_TRUE(check->Checked); }},
        {"kvtcheckbox.dll",
         check,
         R"({"m":"event","v":"false","e":"onclick"})",
         {"click:CheckBox1"},
         [&] { EXPECT_FALSE(check->Checked); }},
        {"kvtcheckbox.dll",
         check,
         R"({"m":"event","v":"maybe","e":"onclick"})",
         {},
         [&] { EXPECT_FALSE(check->Checked); }},
        {"kvttimer.dll", timer, R"({"m":"event","i":1,"c":"Timer1"})", {"timer:Timer1"}},
        {"kvtmainmenu.dll", menu, R"({"m":"event","v":"open1","e":"onclick"})", {"click:Open1"}},
        {"kvtmainmenu.dll", menu, R"({"m":"event","v":"file1","e":"onclick"})", {}},
        {"kvtmainmenu.dll", menu, R"({"m":"event","v":"nosuchitem","e":"onclick"})", {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        // Handlers log into calls. Checks on component state run after the call list is compared.
        Lib(c.library).Event(c.component, c.message);
        EXPECT_EQ(calls, c.calls) << c.library << " " << c.message;
        if (c.check)
            c.check();
    }
}

// "v" comes escaped once by the browser; the library undoes exactly that one escape, with the
// server's rules for malformed groups.
TEST_F(VclLibraries, ValuesAreUnescapedOnceAsTheServerUnescapes) {
    // Each pair is sent as "v" and compared with the resulting text. The malformed rows fix the
    // server's exact output, including dropped and replaced characters, so any change to the
    // unescaper shows here.
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b%2Ec", "a b.c"},
        {"%u4e2d", "中"},
        {"%uD83D%uDE00", "😀"},
        {"%uD83D", "\xEF\xBF\xBD"},
        {"%2541", "%41"},
        {"%zz", " "},
        {"%u12", "u12"},
        {"100%", "100"},
        {"%%41", " 1"},
        {"a+b", "a+b"},
        {"%4", ""},
        {"中%21", "中!"},
    };
    for (const auto& [sent, expected] : cases) {
        // Reset before each row, so a row that sets nothing would leave "before" visible.
        edit->Text = "before";
        Lib("kvtedit.dll")
            .Event(edit, std::string(R"({"m":"event","e":"onchange","v":")") + sent + "\"}");
        EXPECT_EQ(edit->Text, expected) << sent;
    }
}

// The server hands the libraries its own compact text of the message, but any JSON object is
// read as one: names in any case (the first one counts), values of every kind, blanks, escapes,
// nested objects and text after the object.
TEST_F(VclLibraries, MessagesAreReadWhateverTheirForm) {
    int clicks = 0;
    sub->OnClick = [&](TObject*) { ++clicks; };
    // Keys match in any case and the first one wins. Numbers are written in a normal form. A null
    // or missing "v" leaves the text alone, and a "v" inside a nested value is ignored. Only "v"
    // is unescaped, and text after the object is allowed.
    const std::pair<const char*, const char*> values[] = {
        {R"({"m":"event","e":"onchange","v":"abc"})", "abc"},
        {R"({"v":42})", "42"},
        {R"({"v":-7})", "-7"},
        {R"({"v":-0})", "0"},
        {R"({"v":1.50})", "1.5"},
        {R"({"v":true})", "true"},
        {R"({"v":null})", "before"},
        {R"({"e":"x"})", "before"},
        {R"({"V":"upper"})", "upper"},
        {R"({"v":"a","V":"b","v":"c"})", "a"},
        {R"({"v":"q\"\u0041\/"})", "q\"A/"},
        {R"({ "v" : "w" ,"e":1})", "w"},
        {R"(  {"v":"t"} and more)", "t"},
        {R"({"x":{"v":"no"},"y":["v"],"v":"yes"})", "yes"},
        {R"({"x":"%41","v":"%41"})", "A"},
    };
    for (const auto& [message, expected] : values) {
        edit->Text = "before";
        Lib("kvtedit.dll").Event(edit, message);
        EXPECT_EQ(edit->Text, expected) << message;
    }
    // A number too large for a whole one reads as the JSON reader gives its text.
    const std::string large = R"({"v":99999999999999999999})";
    Lib("kvtedit.dll").Event(edit, large);
    // The expected text comes from the JSON library's own conversion, not from a fixed literal.
    EXPECT_EQ(edit->Text, (*kvjson::Value::parse(large))["v"].toText());
    // The key "e" matches in any case but its value does not. Escapes are decoded before the value
    // is compared, and a null value runs nothing.
    const std::pair<const char*, int> events[] = {
        {R"({"e":"onclick"})", 1}, {R"({"E":"onclick","e":"x"})", 1},
        {R"({"e":"ONCLICK"})", 0}, {R"({"e":"on\u0063lick"})", 1},
        {R"({"e":null})", 0},
    };
    for (const auto& [message, expected] : events) {
        clicks = 0;
        Lib("kvtform.dll").Event(sub, message);
        EXPECT_EQ(clicks, expected) << message;
    }
    for (const char* broken : {R"({"v":012})", R"({"v":"a})", R"({"v" "a"})", R"({"v":"a",})",
                               R"([{"v":"a"}])", R"({"v":tru})", R"({"v":"a")"}) {
        // Each form that is not strict JSON must throw invalid_argument out of kvGetEvent: a
        // leading zero, an open string, a missing colon, a trailing comma, a top-level array, a
        // bad literal and an unclosed object.
        EXPECT_THROW(Lib("kvtedit.dll").Event(edit, broken), std::invalid_argument) << broken;
    }
}

// The page cannot click what it does not show or has disabled; such a message is stale or
// forged and runs nothing.
TEST_F(VclLibraries, EventsForUnreachableControlsChangeNothing) {
    // A disabled button, an invisible edit, and an open item whose parent menu is disabled. So a
    // disabled parent also blocks its children, and the edit's text stays empty.
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    open->OnClick = [&](TObject*) { ++clicks; };
    edit->OnChange = [&](TObject*) { ++clicks; };
    button->Enabled = false;
    edit->Visible = false;
    file->Enabled = false;
    Lib("kvtbutton.dll").Event(button, R"({"m":"event","e":"onclick"})");
    Lib("kvtedit.dll").Event(edit, R"({"m":"event","v":"x","e":"onchange"})");
    Lib("kvtmainmenu.dll").Event(menu, R"({"m":"event","v":"open1","e":"onclick"})");
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(edit->Text, "");
}

TEST_F(VclLibraries, FormEventsRunUploadAndClickHandlers) {
    std::vector<std::string> calls;
    // The expected log shows both dock events reaching the form with a null drag object or target
    // and coordinates 0,0.
    sub->OnStartDock = [&](TObject* sender, TDragDockObject*& drag) {
        calls.push_back("start:" + static_cast<TComponent*>(sender)->Name +
                        (drag == nullptr ? ":null" : ":set"));
    };
    sub->OnEndDock = [&](TObject* sender, TObject* target, int x, int y) {
        calls.push_back("end:" + static_cast<TComponent*>(sender)->Name +
                        (target == nullptr ? ":null:" : ":set:") + std::to_string(x) + "," +
                        std::to_string(y));
    };
    sub->OnClick = [&](TObject*) { calls.push_back("click"); };
    // A form whose HelpKeyword holds an answer mode gets its own events through the library
    // named after that mode.
    for (const char* library : {"kvtform.dll", "kvtform__embed.dll", "kvtform__normal.dll"}) {
        // The same three messages go through each form library, and each must give the same three
        // calls in the same order.
        calls.clear();
        const Library& lib = Lib(library);
        lib.Event(sub, R"({"m":"event","i":"5","c":"Form1","e":"onstartdock","v":"__start__"})");
        lib.Event(sub, R"({"m":"event","i":"5","c":"Form1","e":"onenddock","v":"__success__"})");
        lib.Event(sub, R"({"m":"event","c":"Form2","e":"onclick","v":""})");
        EXPECT_EQ(calls,
                  (std::vector<std::string>{"start:Form2:null", "end:Form2:null:0,0", "click"}))
            << library;
    }
}

TEST_F(VclLibraries, MessagesThatAreNoJsonObjectFail) {
    EXPECT_THROW(Lib("kvtbutton.dll").Event(button, "not json"), std::invalid_argument);
    // The button library must refuse a component of another class with invalid_argument, even when
    // the message itself is valid.
    EXPECT_THROW(Lib("kvtbutton.dll").Event(form, R"({"m":"event"})"), std::invalid_argument)
        << "a component of another class";
}

}  // namespace
