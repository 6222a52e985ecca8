// The sample applications as the server loads them from the program folder: the tour page
// "default" and the database page "guestbook", driven through their controls' handlers as the
// control libraries drive them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/KorvoApplication.h"
#include "system/DynLib.h"
#include "unit/ShownCaption.h"

namespace {

// Passed unchanged as the first argument of every kvLoad call that Load makes, so all pages of one
// fixture start from the same init bag.
const std::string cParams = R"({"m":"init","params":"","kvclass":"app","shuntflag":-1})";

// One expected component: ExpectControls looks it up by Name, then compares its class name and the
// Name of its parent with these fields.
struct TControlSpec {
    const char* Name;
    const char* ClassName;
    const char* Parent;  // the Name of the control it sits in; "" for none
};

// Loads apps/<name>.dll of the program folder and makes pages with its kvLoad. Pages are freed
// before the library, whose code they run.
class AppPage : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so each page Load recorded is freed. A test that deletes
    // a page itself clears FForms first, so the page is not deleted twice.
    void TearDown() override {
        for (TForm* form : FForms)
            delete form;
        if (FLibrary != 0)
            kvsys::FreeLibrary(FLibrary);
    }

    // The library is loaded by the first call only; later calls in the same test reuse it and make
    // one more page each. A null page is returned, and left out of FForms, when kvLoad is missing.
    TForm* Load(const char* app, void* connection) {
        if (FLibrary == 0) {
            FLibrary = kvsys::LoadLibrary(std::string(KORVO_SERVER_DIR) + "/apps/" + app + ".dll");
            if (FLibrary == 0)
                ADD_FAILURE() << kvsys::LastLoadError();
        }
        // Looked up on every call. A missing export is reported with the app name instead of
        // crashing on a null function pointer.
        auto load = reinterpret_cast<PkvLoad>(kvsys::GetProcAddress(FLibrary, "kvLoad"));
        if (load == nullptr) {
            ADD_FAILURE() << "no kvLoad in " << app;
            return nullptr;
        }
        // The connection is handed over as a bare pointer and may be null, as in the default app
        // and in the guestbook test without a database.
        TForm* form = load(cParams, connection, Application, Screen);
        if (form != nullptr)
            FForms.push_back(form);
        return form;
    }

    // Throws rather than returning null, so a missing name fails the test with its name in the
    // message. The reference dynamic_cast throws std::bad_cast when the component has another
    // type; googletest reports both throws as test failures.
    template <class T>
    static T& Find(TComponent* owner, const char* name) {
        TComponent* c = owner->FindComponent(name);
        if (c == nullptr)
            throw std::runtime_error(std::string("no component ") + name);
        return dynamic_cast<T&>(*c);
    }

    // SCOPED_TRACE tags each failure with the spec's name. The ASSERT returns from this helper
    // only, so a missing component stops the checks for the specs after it in the list.
    static void ExpectControls(TComponent* owner, const std::vector<TControlSpec>& specs) {
        for (const TControlSpec& spec : specs) {
            SCOPED_TRACE(spec.Name);
            TComponent* c = owner->FindComponent(spec.Name);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->Name, spec.Name);
            EXPECT_EQ(c->ClassName(), spec.ClassName);
            auto* control = dynamic_cast<TControl*>(c);
            // A component that is not a TControl, or has no parent, compares as "". This is how
            // TimerClock's empty Parent is met.
            const std::string parent = control && control->Parent() ? control->Parent()->Name : "";
            EXPECT_EQ(parent, spec.Parent);
        }
    }

    // Linear search of the screen's form list by pointer identity.
    static bool OnScreen(TForm* form) {
        for (int i = 0; i < Screen->FormCount(); ++i) {
            if (Screen->Forms(i) == form)
                return true;
        }
        return false;
    }

    // Zero means not loaded yet; Load tests it to load the library only once.
    kvsys::ModuleHandle FLibrary = 0;
    std::vector<TForm*> FForms;
};

// ------------------------------------------------------------------------------------------
// default

class DefaultApp : public AppPage {
protected:
    // The tour page is made without a database connection.
    void SetUp() override {
        FForm = Load("default", nullptr);
        ASSERT_NE(FForm, nullptr);
    }

    TLabel& Label(const char* name) { return Find<TLabel>(FForm, name); }
    // The label's text as a page shows it.
    std::string Shown(const char* name) { return ShownCaption(Label(name).Caption); }

    TForm* FForm = nullptr;
};

// Checks how kvLoad leaves a fresh page before the server takes it over: class, owner, screen
// listing, not yet visible, and which event hooks are set.
TEST_F(DefaultApp, FormIsAPageFormOwnedByTheApplicationAndListedOnScreen) {
    EXPECT_EQ(FForm->ClassName(), "TForm1");
    EXPECT_EQ(FForm->Owner(), Application);
    EXPECT_TRUE(OnScreen(FForm));
    EXPECT_FALSE(FForm->Visible);  // the server shows it once it is a live page
    // The resize hook makes the page report its screen; no other hook is taken.
    EXPECT_TRUE(FForm->OnMouseUp);
    EXPECT_FALSE(FForm->OnMouseDown);
    EXPECT_FALSE(FForm->OnStartDock);
    EXPECT_FALSE(FForm->OnHelp);
}

TEST_F(DefaultApp, HasTheTourControls) {
    ExpectControls(FForm, {{"LabelIntro", "TLabel", "Form1"},
                           {"ButtonCount", "TButton", "Form1"},
                           {"LabelCount", "TLabel", "Form1"},
                           {"EditEcho", "TEdit", "Form1"},
                           {"LabelEcho", "TLabel", "Form1"},
                           {"CheckBoxClock", "TCheckBox", "Form1"},
                           {"LabelClock", "TLabel", "Form1"},
                           {"TimerClock", "TTimer", ""},
                           {"LabelScreen", "TLabel", "Form1"},
                           {"LabelParams", "TLabel", "Form1"},
                           {"PanelChild", "TPanel", "Form1"},
                           {"Form2", "TForm2", "PanelChild"}});
    // Form2 sits inside PanelChild but is found through the page, because FindComponent searches
    // what the page owns.
    auto& child = Find<TForm>(FForm, "Form2");
    ExpectControls(&child,
                   {{"LabelChild", "TLabel", "Form2"}, {"ButtonReset", "TButton", "Form2"}});
    // The child form is shown (the form library draws it only then), listed on the screen and
    // freed with the page, which owns it.
    EXPECT_TRUE(child.Visible);
    EXPECT_TRUE(OnScreen(&child));
    // Deleting the page also frees the child form, so the screen's list shrinks by two. FForms is
    // cleared so TearDown does not delete the page again.
    const int forms = Screen->FormCount();
    delete FForm;
    FForms.clear();
    EXPECT_EQ(Screen->FormCount(), forms - 2);
}

// The label uses the singular "time" only at a count of 1. The child form's button resets a label
// that belongs to the parent page.
TEST_F(DefaultApp, CounterButtonCountsAndTheChildFormResetsIt) {
    EXPECT_EQ(Label("LabelCount").Caption, "Clicked 0 times");
    auto& button = Find<TButton>(FForm, "ButtonCount");
    button.OnClick(&button);
    EXPECT_EQ(Label("LabelCount").Caption, "Clicked 1 time");
    button.OnClick(&button);
    EXPECT_EQ(Label("LabelCount").Caption, "Clicked 2 times");

    auto& reset = Find<TButton>(&Find<TForm>(FForm, "Form2"), "ButtonReset");
    // Checked first, so a missing handler fails here rather than inside the call.
    ASSERT_TRUE(reset.OnClick);
    reset.OnClick(&reset);
    EXPECT_EQ(Label("LabelCount").Caption, "Clicked 0 times");
}

// Markup, quotes and the empty string are compared as ShownCaption renders the caption; the empty
// text leaves just "You typed: ".
TEST_F(DefaultApp, EditIsEchoedIntoTheLabel) {
    auto& edit = Find<TEdit>(FForm, "EditEcho");
    for (const char* text : {"hello", "<b>x</b> & \"y\"", ""}) {
        edit.Text = text;
        edit.OnChange(&edit);
        EXPECT_EQ(Shown("LabelEcho"), std::string("You typed: ") + text);
    }
}

// Fire runs one tick directly, without waiting the 1000 ms interval.
TEST_F(DefaultApp, TimerShowsTheTimeWhileTheCheckBoxIsTicked) {
    const std::regex clock("\\d\\d:\\d\\d:\\d\\d");
    auto& timer = Find<TTimer>(FForm, "TimerClock");
    auto& check = Find<TCheckBox>(FForm, "CheckBoxClock");
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_TRUE(check.Checked);

    // Seeded with a value the tick cannot produce, so a match below proves the tick rewrote the
    // caption.
    Label("LabelClock").Caption = "stale";
    timer.Fire();
    EXPECT_TRUE(std::regex_match(Label("LabelClock").Caption, clock))
        << Label("LabelClock").Caption;

    // Unticking shows "Clock paused" at once, and a later tick must leave it alone. Ticking again
    // shows the time straight away, without waiting for the timer.
    check.Checked = false;
    check.OnClick(&check);
    EXPECT_EQ(Label("LabelClock").Caption, "Clock paused");
    timer.Fire();
    EXPECT_EQ(Label("LabelClock").Caption, "Clock paused");

    check.Checked = true;
    check.OnClick(&check);
    EXPECT_TRUE(std::regex_match(Label("LabelClock").Caption, clock))
        << Label("LabelClock").Caption;
}

// SetHintDirect stands in for the server filling the bag. Show reads "params" from it into
// LabelParams.
TEST_F(DefaultApp, ShowsWhatTheServerToldIt) {
    // Shown with the property bag the server fills before showing a live page.
    FForm->SetHintDirect(R"({"m":"init","params":"name=Ann&x=1","DllHandle":"33"})");
    FForm->Show();
    EXPECT_EQ(Shown("LabelParams"), "Query string: name=Ann&x=1");
    // Calls the hook the page took for resizing; its last two arguments carry the screen width and
    // height shown in LabelScreen.
    FForm->OnMouseUp(FForm, mbLeft, 0, 1920, 1080);
    EXPECT_EQ(Label("LabelScreen").Caption, "Screen: 1920 x 1080");
}

// An empty bag, text that is not JSON, a null params and an empty params all give "(none)". Each
// case gets its own page from the already loaded library, and TearDown frees all of them.
TEST_F(DefaultApp, ShowsNoQueryStringWhenTheBagHasNone) {
    for (const char* bag : {"", "not json", R"({"params":null})", R"({"params":""})"}) {
        TForm* form = Load("default", nullptr);
        ASSERT_NE(form, nullptr);
        form->SetHintDirect(bag);
        form->Show();
        EXPECT_EQ(Find<TLabel>(form, "LabelParams").Caption, "Query string: (none)") << bag;
    }
}

// ------------------------------------------------------------------------------------------
// guestbook

// A guestbook page on an in-memory database that stands for the server's lent connection.
class GuestbookApp : public AppPage {
protected:
    // Each test gets a fresh, empty in-memory database. It is handed to kvLoad as the connection.
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK); }

    // Pages are freed first, so nothing of theirs still uses the connection when sqlite3_close
    // runs.
    void TearDown() override {
        AppPage::TearDown();
        sqlite3_close(FDb);
    }

    // Returns -1 when the prepare fails, for example when the table does not exist. This keeps a
    // missing table apart from an empty one (0).
    int Rows() {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(FDb, "SELECT count(*) FROM guestbook", -1, &stmt, nullptr) !=
            SQLITE_OK)
            return -1;
        // count(*) always yields exactly one row, so the step result is not checked.
        sqlite3_step(stmt);
        const int rows = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return rows;
    }

    // Signs as the browser does: sets both edits (their OnChange is not assigned) and clicks.
    static void Sign(TForm* form, const std::string& name, const std::string& message) {
        Find<TEdit>(form, "EditName").Text = name;
        Find<TEdit>(form, "EditMessage").Text = message;
        auto& button = Find<TButton>(form, "ButtonSign");
        button.OnClick(&button);
    }

    static std::string Status(TForm* form) { return Find<TLabel>(form, "LabelStatus").Caption; }
    static std::string Entries(TForm* form) { return Find<TMemo>(form, "MemoEntries").Text; }

    sqlite3* FDb = nullptr;
};

// Rows() being 0 rather than -1 shows the page created the guestbook table while it loaded.
TEST_F(GuestbookApp, CreatesItsTableOnTheLentConnection) {
    TForm* form = Load("guestbook", FDb);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ClassName(), "TForm1");
    EXPECT_EQ(form->Owner(), Application);
    EXPECT_TRUE(OnScreen(form));
    ExpectControls(form, {{"LabelName", "TLabel", "Form1"},
                          {"EditName", "TEdit", "Form1"},
                          {"LabelMessage", "TLabel", "Form1"},
                          {"EditMessage", "TEdit", "Form1"},
                          {"ButtonSign", "TButton", "Form1"},
                          {"LabelStatus", "TLabel", "Form1"},
                          {"MemoEntries", "TMemo", "Form1"}});
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Entries(form), "");
    EXPECT_EQ(Status(form), "Sign the guestbook with your name and a message.");
    EXPECT_TRUE(Find<TButton>(form, "ButtonSign").Enabled);
    EXPECT_TRUE(Find<TMemo>(form, "MemoEntries").ReadOnly);
    // The connection is shared with other pages: nothing is left open on it.
    EXPECT_EQ(sqlite3_next_stmt(FDb, nullptr), nullptr);
}

// The name is trimmed in the status and in the entry ("  Ann " becomes "Ann"), but the edit keeps
// what was typed. Only the message edit is cleared.
TEST_F(GuestbookApp, SignAddsAnEntryAndListsItNewestFirst) {
    TForm* form = Load("guestbook", FDb);
    ASSERT_NE(form, nullptr);
    Sign(form, "  Ann ", "Hello there");
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Status(form), "Thank you, Ann!");
    EXPECT_EQ(Find<TEdit>(form, "EditName").Text, "  Ann ");  // kept for the next message
    EXPECT_EQ(Find<TEdit>(form, "EditMessage").Text, "");
    EXPECT_TRUE(std::regex_match(
        Entries(form), std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d  Ann: Hello there")))
        << Entries(form);

    // Text goes to SQLite as bound values, never as SQL.
    const std::string tricky = "Bob'); DROP TABLE guestbook; --";
    // Apostrophes, SQL keywords, quotes and non-ASCII text must come back exactly as typed.
    Sign(form, tricky, "Grüße, \"quoted\"");
    EXPECT_EQ(Rows(), 2);
    const std::string entries = Entries(form);
    const size_t newest = entries.find(tricky + ": Grüße, \"quoted\"");
    const size_t older = entries.find("Ann: Hello there");
    ASSERT_NE(newest, std::string::npos) << entries;
    ASSERT_NE(older, std::string::npos) << entries;
    // The newest entry must appear before the older one in the memo.
    EXPECT_LT(newest, older);
    // Two entries are joined by one newline, with no trailing newline.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), '\n'), 1);
    EXPECT_EQ(sqlite3_next_stmt(FDb, nullptr), nullptr);
}

// A second page on the same connection lists rows the first page wrote, so entries are read from
// the database when a page loads.
TEST_F(GuestbookApp, ANewPageListsWhatEarlierPagesAdded) {
    TForm* first = Load("guestbook", FDb);
    ASSERT_NE(first, nullptr);
    Sign(first, "Ann", "first");
    TForm* second = Load("guestbook", FDb);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(Entries(second).find("Ann: first"), std::string::npos) << Entries(second);
    EXPECT_EQ(Rows(), 1);
}

// Whitespace-only fields count as empty. One past each limit (41 and 201) is refused. All cases
// run on one page and none of them may add a row.
TEST_F(GuestbookApp, RefusesIncompleteOrOverlongFields) {
    const std::string ask = "Please enter your name and a message.";
    const std::string tooLong = "Please keep the name to 40 and the message to 200 characters.";
    struct Case {
        std::string Name, Message, Status;
    } cases[] = {
        {"", "hello", ask},
        {"Ann", "", ask},
        {" \t", "hello", ask},
        {"Ann", "\r\n ", ask},
        {std::string(41, 'n'), "hello", tooLong},
        {"Ann", std::string(201, 'm'), tooLong},
    };
    TForm* form = Load("guestbook", FDb);
    ASSERT_NE(form, nullptr);
    for (const Case& c : cases) {
        Sign(form, c.Name, c.Message);
        EXPECT_EQ(Status(form), c.Status) << "[" << c.Name << "] [" << c.Message << "]";
    }
    EXPECT_EQ(Rows(), 0);

    // The limits count characters, not bytes.
    std::string name, message;
    // "é" is two bytes in UTF-8, so this 40-character name is 80 bytes and the 200-character
    // message is 400 bytes; both must still be accepted.
    for (int i = 0; i < 40; ++i)
        name += "é";
    for (int i = 0; i < 200; ++i)
        message += "ü";
    Sign(form, name, message);
    EXPECT_EQ(Status(form), "Thank you, " + name + "!");
    EXPECT_EQ(Rows(), 1);
}

// With a null connection the inputs are disabled. Sign calls OnClick directly, bypassing Enabled,
// yet still adds nothing and leaves the status unchanged.
TEST_F(GuestbookApp, WithoutAConnectionSaysSoAndTakesNoInput) {
    TForm* form = Load("guestbook", nullptr);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(OnScreen(form));
    EXPECT_NE(Status(form).find("No database"), std::string::npos) << Status(form);
    for (const char* name : {"EditName", "EditMessage", "ButtonSign"})
        EXPECT_FALSE(Find<TControl>(form, name).Enabled) << name;
    Sign(form, "Ann", "hello");
    EXPECT_NE(Status(form).find("No database"), std::string::npos) << Status(form);
    EXPECT_EQ(Entries(form), "");
}

// On a read-only connection, creating the table fails at load and inserting fails at sign. Both
// must show up in the label with the "Database error: " prefix, and no statement may be left open.
TEST_F(GuestbookApp, ShowsDatabaseErrorsInItsLabel) {
    const std::string file = ::testing::TempDir() + "korvo-apps-readonly.db";
    std::remove(file.c_str());
    // fopen with "w" creates a zero-length file, which SQLite opens as an empty database.
    std::fclose(std::fopen(file.c_str(), "w"));  // an empty file is an empty database
    sqlite3* readOnly = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &readOnly, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    TForm* form = Load("guestbook", readOnly);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Status(form).rfind("Database error: ", 0), 0u) << Status(form);
    Sign(form, "Ann", "hello");
    EXPECT_EQ(Status(form).rfind("Database error: ", 0), 0u) << Status(form);
    EXPECT_EQ(sqlite3_next_stmt(readOnly, nullptr), nullptr);
    // The page is freed before its connection is closed, and FForms is cleared so TearDown does
    // not free the page again.
    delete form;
    FForms.clear();
    sqlite3_close(readOnly);
    std::remove(file.c_str());
}

}  // namespace
