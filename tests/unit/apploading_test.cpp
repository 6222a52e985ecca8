// Making live pages from application libraries: the choice among hot-update copies, the three
// roads that load an application (page, init, recreate) with their load parameters, property
// bag, hooks, answers and log, the cleanup of failed loads, and the debug dump.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "unit/FakeConnection.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "forms/VCL.h"
#include "http/HttpConnection.h"
#include "json/JsonValue.h"
#include "requests/kvHostHooks.h"
#include "requests/kvPageLoad.h"
#include "requests/kvPageStart.h"
#include "requests/kvProcessData.h"
#include "system/DateTime.h"
#include "system/DynLib.h"

namespace fs = std::filesystem;
using kvjson::Value;
using Lines = std::vector<std::string>;

namespace {

// Failed() searches the log for exactly this line to tell that a request threw; the nil-form test
// also expects it as the last line of the load log.
const std::string cExcept = " -> Except when kvProcessData";
// SetUp installs this as gsErrorHtml, so an answer equal to it means the server sent its error
// page rather than an application's page.
const std::string cErrorPage = "<html>no such application</html>";
constexpr time_t cT0 = 1700000000;  // even: T0 and T0 + 1 share one two-second step
// The fake clock always returns this value, and gdStartTime is derived from it, so the seconds
// since start stay fixed at cSecondsSinceStart.
constexpr kvsys::TDateTime cNow = 45000.5;
constexpr int cSecondsSinceStart = 100;
// Handed to the server as gpGetHtmlHeight; every road must copy it into the property bag as
// "gethtmlheight", written as decimal text.
constexpr uintptr_t cHtmlHeightAddress = 123456789;
// Installed as giFormsParentWindow; the page road test expects each new live page's ParentWindow
// to equal it.
constexpr int cFormsParent = 77;

// The numbered log lines of a load that succeeds, in order. EachRoadLogsItsSteps puts " -> Start
// Load Apps dll" before them and each road's own tail after them. Step 10 is absent because it is
// written only in debug mode, between steps 9 and 11.
const std::string cLoadSteps[] = {
    "0 Assigned fLoad.",     "0 fLoad Success.",      "1 kvCombineJson Success.",
    "2 kvSetProp Success.",  "3 kvSetProp Success.",  "4 Hide Form Success.",
    "5 kvSetProp Success.",  "6 oForm.Showed .",      "7 Before kvFormToHtml.",
    "8 After kvFormToHtml.", "9 After StringReplace."};

// A temporary program folder whose apps/ the test fills with fixture libraries. Every form
// the test leaves is freed with its library's load, as the expiry scan frees live pages.
class AppLoading : public ::testing::Test {
protected:
    // Gives every test fresh globals and its own folder, and routes the log, the debug switch, the
    // pool, the operator reports and the clock into this fixture's members.
    void SetUp() override {
        kvResetVars();
        FOldDir = fs::current_path();
        // The folder name joins the process id and the test name, so tests run in parallel
        // processes never share a program folder.
        FDir = fs::temp_directory_path() /
               ("korvo-apploading-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes whatever an earlier run with the same process id and test name left behind, so
        // the case tables start from an empty apps/.
        fs::remove_all(FDir);
        fs::create_directories(FDir / "apps");
        gsMainDir = FDir.string() + "/";
        gsErrorHtml = cErrorPage;
        // Expected back as "shuntflag":7 in kvLoad's parameters and as the text "7" in the
        // property bag.
        giShuntFlag = 7;
        kvsys::SetClock([] { return cNow; });
        // The clock counts in days, so 100 seconds is 100/86400 of a day. The page road test then
        // expects SnapBuffer to be 100 + 600 = 700.
        gdStartTime = cNow - cSecondsSinceStart / 86400.0;
        gfLogSink = [this](const std::string& line) { FLog.push_back(line); };
        gfDebugOn = [this] { return FDebug; };
        // Records each pool index drawn and returns 1000 + k as the handle. For example, index 3
        // gives 1003, which the fixture library reports back as the second field of its kvCalls
        // line.
        gfPooledConnection = [this](int k) {
            FConnections.push_back(k);
            return reinterpret_cast<void*>(static_cast<uintptr_t>(1000 + k));
        };
        gpGetHtmlHeight = cHtmlHeightAddress;
        giFormsParentWindow = cFormsParent;
        gfReportToOperator = [this](const std::string& text) { FReports.push_back(text); };
        // Only forms created after this point count as this test's. NewForms and TearDown work
        // from this number, so forms left by other code are never freed here.
        FFormsBefore = Screen->FormCount();
    }
    void TearDown() override {
        // Frees from the highest index down, so the index being read stays valid while the count
        // shrinks.
        while (Screen->FormCount() > FFormsBefore)
            FreePage(Screen->Forms(Screen->FormCount() - 1));
        gfLogSink = nullptr;
        gfDebugOn = nullptr;
        gfPooledConnection = nullptr;
        gfReportToOperator = nullptr;
        gpGetHtmlHeight = 0;
        giFormsParentWindow = 0;
        kvsys::SetClock(nullptr);
        // The working folder is restored before FDir is removed, because the debug dump tests
        // change it.
        fs::current_path(FOldDir);
        fs::remove_all(FDir);
        kvResetVars();
    }

    // --- the program folder ---------------------------------------------------------------
    // A library as an installer leaves it once it is done: written at `mtime`, which lies
    // before its change time.
    void Install(const std::string& fixture, const std::string& relative, time_t mtime = cT0) {
        // Creates the parent folders so a relative path outside apps/, such as a nested one, can
        // be installed.
        fs::create_directories((FDir / relative).parent_path());
        // Fixtures are read from <KORVO_FIXTURE_DIR>/apploading/<name>.dll. overwrite_existing
        // lets the case loops install over a file left by an earlier case.
        fs::copy_file(fs::path(KORVO_FIXTURE_DIR) / "apploading" / (fixture + ".dll"),
                      FDir / relative, fs::copy_options::overwrite_existing);
        // The copy carries the current time, so the modification time is set back to `mtime`
        // afterwards. The change time stays at the present, which is what makes the file look
        // finished.
        SetTime(relative, mtime);
    }
    // A fixture's bytes written over `relative` just now, by a writer that may go on.
    void WriteNow(const std::string& fixture, const std::string& relative) {
        // Unlike Install, this leaves the modification time at the present. The write-in-progress
        // test relies on that to make the loader see a file whose writer may still be busy.
        std::ifstream in(fs::path(KORVO_FIXTURE_DIR) / "apploading" / (fixture + ".dll"),
                         std::ios::binary);
        // trunc drops the old bytes, so a shorter fixture never leaves the tail of a longer one
        // behind.
        std::ofstream(FDir / relative, std::ios::binary | std::ios::trunc) << in.rdbuf();
    }
    void SetTime(const std::string& relative, time_t mtime) {
        // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time
        // to `mtime` with zero nanoseconds.
        const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
        // On failure, ASSERT_EQ returns only from this helper. The calling test goes on, but it is
        // already marked as failed.
        ASSERT_EQ(::utimensat(AT_FDCWD, (FDir / relative).c_str(), times, 0), 0) << relative;
    }
    time_t TimeOf(const std::string& relative) const {
        struct stat info {};
        // A missing file reads as 0. The case table therefore uses 0 as its "do not check" value
        // rather than as a real time.
        return ::stat((FDir / relative).c_str(), &info) == 0 ? info.st_mtime : 0;
    }
    std::set<std::string> AppFiles() const {
        std::set<std::string> names;
        // Collects bare file names, so the expected sets are written without the folder.
        for (const auto& entry : fs::directory_iterator(FDir / "apps"))
            names.insert(entry.path().filename().string());
        return names;
    }
    void ClearApps() {
        fs::remove_all(FDir / "apps");
        fs::create_directories(FDir / "apps");
    }

    // --- requests ---------------------------------------------------------------------------
    std::string Answer(const std::string& text) {
        // Clears the log and the connections first, so every check after the call sees only this
        // request. resp starts as "stale", so an answer that never gets written shows up as
        // "stale" and not as the empty string the failure tests expect.
        FLog.clear();
        FConnections.clear();
        std::string resp = "stale";
        GetResponse(FClient, text, resp);
        return resp;
    }
    bool Failed() const { return std::find(FLog.begin(), FLog.end(), cExcept) != FLog.end(); }
    // The log from the line " -> Start Load Apps dll" on.
    Lines LoadLog() const {
        // When the start line is missing, find returns the end and the result is empty.
        const auto start = std::find(FLog.begin(), FLog.end(), " -> Start Load Apps dll");
        return Lines(start, FLog.end());
    }
    // The "o" of a JSON answer of that kind.
    static std::string Wrapped(const std::string& answer, const std::string& kind) {
        // Text that is not JSON, or has no "m" of the wanted kind, yields a marker holding the raw
        // answer. The marker can never equal an expected page, and it prints the answer on
        // failure.
        const std::optional<Value> doc = Value::parse(answer);
        if (!doc || (*doc)["m"].isNull() || (*doc)["m"].toText() != kind)
            return "<not a " + kind + " answer: " + answer + ">";
        return (*doc)["o"].toText();
    }

    // --- live pages -------------------------------------------------------------------------
    int NewForms() const { return Screen->FormCount() - FFormsBefore; }
    TCustomForm* LastPage() const {
        // Takes the highest form index as the newest page; nullptr when this test has made none.
        return NewForms() > 0 ? Screen->Forms(Screen->FormCount() - 1) : nullptr;
    }
    static kvsys::ModuleHandle LibraryOf(TCustomForm* form) {
        // HelpContext holds the handle of the library that made the page. The expiry scan and
        // FreePage both release the load through it.
        return static_cast<kvsys::ModuleHandle>(form->HelpContext);
    }
    static void FreePage(TCustomForm* form) {
        const kvsys::ModuleHandle library = LibraryOf(form);
        // The form is deleted first, while its library is still loaded, and only then is the load
        // released.
        delete form;
        kvsys::FreeLibrary(library);
    }
    static std::string Export(kvsys::ModuleHandle library, const char* name) {
        using PText = const char* (*)();
        // Looks up a fixture export that returns C text. A missing export gives "<no name>", so
        // assertions show which export was absent instead of crashing.
        const auto f = reinterpret_cast<PText>(kvsys::GetProcAddress(library, name));
        return f == nullptr ? "<no " + std::string(name) + ">" : f();
    }
    // kvLoad calls recorded by the fixture: "<params>|<connection>|<app>|<screen>" each.
    struct TCall {
        std::string params, rest;
    };
    // Splits each kvCalls line from the right, because the JSON parameters may themselves hold
    // '|'. Example: {"a":"x|y"}|1003|ok|ok. Three rfind calls step back to the bar before 1003,
    // giving params {"a":"x|y"} and rest 1003|ok|ok.
    static std::vector<TCall> Calls(TCustomForm* form) {
        std::vector<TCall> calls;
        for (const std::string& line : Split(Export(LibraryOf(form), "kvCalls"))) {
            // Starts at the line's length, so the first search begins at its last character.
            size_t at = line.size();
            for (int field = 0; field < 3 && at != std::string::npos; ++field)
                at = line.rfind('|', at - 1);
            calls.push_back({line.substr(0, at), line.substr(at + 1)});
        }
        return calls;
    }
    static Lines Split(const std::string& text) {
        Lines lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The form's Hint holds the property bag as JSON. Text that does not parse gives an empty
    // Value, so member checks fail instead of throwing.
    static Value Bag(TCustomForm* form) { return Value::parse(form->Hint()).value_or(Value()); }
    static Lines MemberNames(const Value& object) {
        Lines names;
        for (const auto& member : object.members())
            names.push_back(member.first);
        return names;
    }
    bool Loaded(const std::string& relative) const {
        // Asks by full path whether the library file is still mapped. Tests use it to prove that a
        // failed load released its library.
        return kvsys::IsFileLoaded((FDir / relative).string());
    }

    // A page message holding the metrics a browser sends, with `extra` members first.
    static std::string InitMessage(const std::string& app, const std::string& extra = "") {
        // `extra` goes right after "m". "params" is escaped twice, and the other members are
        // metrics. devicepixelratio 1.5 is what makes truewidth 1920 × 1.5 = 2880 and trueheight
        // 1080 × 1.5 = 1620 in the init test.
        return R"({"m":"init",)" + extra + R"("url":")" + app +
               R"(.kv","params":"x%253D1+y","os":3,"ua":"UA","fullurl":"http://h/)" + app +
               R"(.kv","screenwidth":1920,"screenheight":1080,"innerwidth":1900,)"
               R"("innerheight":1000,"clientwidth":1880,"clientheight":990,"availwidth":1920,)"
               R"("availheight":1040,"bodywidth":1870,"bodyheight":980,"orientation":"0",)"
               R"("devicepixelratio":1.5})";
    }
    static std::string Without(std::string text, const std::string& part) {
        const size_t at = text.find(part);
        // Removes only the first occurrence; text without `part` comes back unchanged.
        return at == std::string::npos ? text : text.erase(at, part.size());
    }
    static std::string RecreateMessage(const std::string& fullurl, const std::string& extra = "") {
        // A mouse-up on element -1 that carries only the page's fullurl, with `extra` members
        // placed before it. This is the message the recreate road answers.
        return R"({"m":"onmouseup","i":-1,)" + extra + R"("fullurl":")" + fullurl + R"("})";
    }

    fs::path FDir, FOldDir;
    // The fake client whose query string, cookies and answer kind the tests set and read.
    TFakeConnection FClient;
    Lines FLog;
    Lines FReports;  // what the operator was told
    // Pool indices drawn during the last Answer, in order; Answer clears the list.
    std::vector<int> FConnections;
    // Read by the gfDebugOn hook at every request; true turns on the page dump.
    bool FDebug = false;
    int FFormsBefore = 0;
};

// --- choosing the file ------------------------------------------------------------------

TEST_F(AppLoading, TakesTheNewestHotCopyAndDeletesTheOthers) {
    // One file to install: which fixture, under which name in apps/, and with which modification
    // time.
    struct Copy {
        std::string fixture, file;
        time_t time;
    };
    struct Case {
        const char* what;
        std::vector<Copy> files;
        // Also the fixture's build label, "v1" or "v2", which tells which file was loaded.
        std::string caption;  // of the new page; empty: the error page
        std::set<std::string> remaining;
        // 0 skips the check. The case-insensitive case needs this, because there the base file is
        // named App.DLL, and looking up apps/app.dll would not find it on a case-sensitive file
        // system.
        time_t baseTime;  // of apps/app.dll afterwards
    };
    // Worked tie: T0 is even, so T0 + 100 and T0 + 101 fall in one two-second step. app__4 and
    // app__2 therefore count as equally new, and the lower number, app__2 (v2), wins. Likewise
    // app__2 at T0 + 1 counts as the base file's own time and is deleted.
    const Case cases[] = {
        {"base only", {{"appv1", "app.dll", cT0}}, "v1", {"app.dll"}, cT0},
        {"copies older or of the base file's time are deleted unused",
         {{"appv1", "app.dll", cT0},
          {"appv2", "app__1.dll", cT0 - 100},
          {"appv2", "app__2.dll", cT0 + 1},
          {"appv2", "app__10.dll", cT0}},
         "v1",
         {"app.dll"},
         cT0},
        {"a newer copy replaces the base file, keeping its time",
         {{"appv1", "app.dll", cT0},
          {"appv1", "app__1.dll", cT0 - 100},
          {"appv2", "app__3.dll", cT0 + 100}},
         "v2",
         {"app.dll"},
         cT0 + 100},
        {"the newest copy wins",
         {{"appv1", "app.dll", cT0},
          {"appv1", "app__2.dll", cT0 + 100},
          {"appv2", "app__5.dll", cT0 + 300}},
         "v2",
         {"app.dll"},
         cT0 + 300},
        {"of two copies in one two-second step the lower number wins",
         {{"appv1", "app.dll", cT0},
          {"appv1", "app__4.dll", cT0 + 100},
          {"appv2", "app__2.dll", cT0 + 101}},
         "v2",
         {"app.dll"},
         cT0 + 101},
        {"names are found without regard to case",
         {{"appv1", "App.DLL", cT0}, {"appv2", "APP__7.dll", cT0 + 100}},
         "v2",
         {"App.DLL"},
         0},
        {"copies without a base file stay and nothing loads",
         {{"appv2", "app__1.dll", cT0}, {"appv2", "app__2.dll", cT0 + 100}},
         "",
         {"app__1.dll", "app__2.dll"},
         0},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty apps/, so copies from one case never take part in the
        // next.
        ClearApps();
        for (const auto& f : c.files)
            Install(f.fixture, "apps/" + f.file, f.time);
        const std::string answer = Answer("app.kv");
        if (c.caption.empty()) {
            EXPECT_EQ(answer, cErrorPage) << c.what;
            EXPECT_EQ(NewForms(), 0) << c.what;
        } else {
            ASSERT_EQ(NewForms(), 1) << c.what;
            EXPECT_EQ(LastPage()->Caption, c.caption) << c.what;
            // The page is freed at once, so no build stays loaded and the next case may replace
            // the base file.
            FreePage(LastPage());
        }
        EXPECT_EQ(AppFiles(), c.remaining) << c.what;
        if (c.baseTime != 0) {
            EXPECT_EQ(TimeOf("apps/app.dll"), c.baseTime) << c.what;
        }
    }
}

// An application replaced while a page of its old build is open: new pages get the new
// build, the open page keeps running the code it was made with, and the copy takes the base
// file's place once the old build is no longer in use.
TEST_F(AppLoading, ReplacedApplicationServesNewPagesWhileOldPagesKeepTheirCode) {
    Install("appv1", "apps/app.dll", cT0);
    ASSERT_EQ(Answer("app.kv").find(cErrorPage), std::string::npos);
    TCustomForm* oldPage = LastPage();
    ASSERT_EQ(oldPage->Caption, "v1");

    // A newer copy holding v2, and an older one holding v1 that must be deleted unused.
    Install("appv2", "apps/app__1.dll", cT0 + 100);
    Install("appv1", "apps/app__5.dll", cT0 - 100);
    Answer("app.kv");
    TCustomForm* newPage = LastPage();
    ASSERT_NE(newPage, oldPage);
    EXPECT_EQ(newPage->Caption, "v2");
    // The base file is in use: the copy serves from its own file and stays; the rest go.
    EXPECT_EQ(AppFiles(), (std::set<std::string>{"app.dll", "app__1.dll"}));
    EXPECT_EQ(TimeOf("apps/app.dll"), cT0);
    // v2 runs from app__1.dll itself, because app.dll is still loaded by oldPage.
    EXPECT_TRUE(Loaded("apps/app__1.dll"));

    // The copy wins again; one load is counted per live page.
    Answer("app.kv");
    TCustomForm* thirdPage = LastPage();
    EXPECT_EQ(thirdPage->Caption, "v2");
    EXPECT_EQ(LibraryOf(thirdPage), LibraryOf(newPage));
    // newPage and thirdPage share the copy's library, so its count is 2, while oldPage's base
    // build stays at 1.
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(newPage)), 2);
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(oldPage)), 1);

    // Each page answers its handler with its own build's code.
    oldPage->OnClick(oldPage);
    newPage->OnClick(newPage);
    EXPECT_EQ(oldPage->Caption, "v1 clicked");
    EXPECT_EQ(newPage->Caption, "v2 clicked");

    // Once the old build is free, the next load copies the new one over the base file.
    FreePage(oldPage);
    Answer("app.kv");
    TCustomForm* fourthPage = LastPage();
    EXPECT_EQ(fourthPage->Caption, "v2");
    // With the base build freed, the copy is put in its place along with its time, T0 + 100.
    EXPECT_EQ(TimeOf("apps/app.dll"), cT0 + 100);
    EXPECT_EQ(AppFiles(), (std::set<std::string>{"app.dll", "app__1.dll"}));  // still in use
    // fourthPage is loaded from the replaced base file as a new load, separate from the copy the
    // other two pages hold.
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(fourthPage)), 1);

    // When the copy is free too, it is no longer later than the base file and goes.
    FreePage(newPage);
    FreePage(thirdPage);
    Answer("app.kv");
    EXPECT_EQ(LastPage()->Caption, "v2");
    EXPECT_EQ(AppFiles(), (std::set<std::string>{"app.dll"}));
    EXPECT_EQ(LibraryOf(LastPage()), LibraryOf(fourthPage));
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(fourthPage)), 2);
    fourthPage->OnClick(fourthPage);
    EXPECT_EQ(fourthPage->Caption, "v2 clicked");
}

// --- names ---------------------------------------------------------------------------------

// A new build dropped as a copy while it is still being written: the page fails, the base
// file keeps the working build, and the next page gets that.
TEST_F(AppLoading, HotCopyCutShortNeverTakesTheBaseFilesPlace) {
    Install("appv1", "apps/app.dll", cT0);
    // Installed at the default time first, then cut to 4096 bytes. It is then stamped T0 + 100, so
    // it looks finished and newer than the base.
    Install("appv2", "apps/app__1.dll");
    fs::resize_file(FDir / "apps/app__1.dll", 4096);
    SetTime("apps/app__1.dll", cT0 + 100);
    EXPECT_EQ(Answer("app.kv"), cErrorPage);
    EXPECT_EQ(NewForms(), 0);
    // The base file keeps its time, so the cut copy never replaced it.
    EXPECT_EQ(TimeOf("apps/app.dll"), cT0);

    // The next request loads v1 from the base file.
    Answer("app.kv");
    ASSERT_EQ(NewForms(), 1);
    EXPECT_EQ(LastPage()->Caption, "v1");
}

TEST_F(AppLoading, AppNameDropsTheLastThreeCharacters) {
    struct Case {
        std::string text, name;
    };
    // Characters, not bytes, are dropped. "a日本語" loses its three CJK characters and keeps "a",
    // though they take nine bytes in UTF-8. Text of three characters or fewer, such as "kv" or "",
    // yields "".
    const Case cases[] = {
        {"App.KV", "App"},   {"app.kv", "app"}, {"a.kvx/b.js", "a.kvx/b"},
        {".kv", ""},         {"kv", ""},        {"", ""},
        {"日本.kv", "日本"}, {"a日本語", "a"},  {"x/é.kv", "x/é"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvAppNameFromUrl(c.text), c.name) << c.text;
}

TEST_F(AppLoading, EachRoadFindsTheApplicationByItsName) {
    Install("appv1", "apps/app.dll");
    // A library outside apps/ that the ".." cases could reach if such paths were looked up.
    Install("appv1", "outside.dll");
    struct Case {
        std::string text;
        const char* kind;  // the answer's wrapping; nullptr: the bare page
        std::string name;  // "kvclass" handed to kvLoad; empty: the error page
    };
    // The recreate rows pin which fullurl shapes name an application. The last path segment
    // counts, with or without ".kv", but a query string only after ".kv". A trailing slash names
    // none.
    const Case cases[] = {
        {"App.KV", nullptr, "App"},
        {"app", nullptr, "app"},  // a bare application name becomes its page
        {RecreateMessage("http://h/dir/app"), "recreate", "app"},
        {RecreateMessage("http://h/app.kv"), "recreate", "app"},
        {RecreateMessage("http://h/app.kv?x=1"), "recreate", "app"},
        {RecreateMessage("app.KV"), "recreate", "app"},
        {RecreateMessage("http://h/app?x=1"), "recreate", ""},
        {RecreateMessage("http://h/app/"), "recreate", ""},
        {R"({"m":"init","url":"APP.kv","params":"","os":1,)"
         R"("screenwidth":1,"screenheight":1,"innerwidth":1,"innerheight":1,"clientwidth":1,)"
         R"("clientheight":1,"availwidth":1,"availheight":1,"bodywidth":1,"bodyheight":1,)"
         R"("orientation":"0","devicepixelratio":1})",
         "html", "APP"},
    };
    for (const auto& c : cases) {
        const std::string answer = Answer(c.text);
        const std::string page = c.kind == nullptr ? answer : Wrapped(answer, c.kind);
        if (c.name.empty()) {
            EXPECT_EQ(page, cErrorPage) << c.text;
            EXPECT_EQ(NewForms(), 0) << c.text;
            continue;
        }
        ASSERT_EQ(NewForms(), 1) << c.text;
        EXPECT_NE(page.find("<html"), std::string::npos) << c.text;
        // The name reaches the application as "kvclass" in the first kvLoad call's parameters.
        const Value joPara = Value::parse(Calls(LastPage()).at(0).params).value_or(Value());
        EXPECT_EQ(joPara["kvclass"], Value(c.name)) << c.text;
        FreePage(LastPage());
    }
    // A path with a ".." segment is looked up nowhere: neither a page nor the error page.
    for (const std::string text : {"../outside.kv", "sub/../app.kv"}) {
        // The empty answer tells these apart from the error page: the request gets no page at all.
        EXPECT_EQ(Answer(text), "") << text;
        EXPECT_EQ(NewForms(), 0) << text;
    }
}

// --- what each road writes ---------------------------------------------------------------

TEST_F(AppLoading, PageRoadHandsTheQueryStringToKvLoadAndStartsTheLivePage) {
    Install("appv1", "apps/app.dll");
    // The raw query string. kvLoad receives it untouched, while the bag gets it unescaped as
    // q=A+1.
    FClient.FParams = "q=%41+1";
    FClient.FCookies = "a=1; b=2";
    const std::string answer = Answer("app.kv");
    ASSERT_EQ(NewForms(), 1);
    TCustomForm* form = LastPage();
    const kvsys::ModuleHandle library = LibraryOf(form);

    // The page road draws exactly one pooled connection for its single kvLoad call.
    ASSERT_EQ(FConnections.size(), 1u);
    const std::vector<TCall> calls = Calls(form);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, R"({"m":"init","params":"q=%41+1","kvclass":"app","shuntflag":7})");
    // The connection field is the handle the pool hook returned, 1000 plus the drawn index.
    EXPECT_EQ(calls[0].rest, std::to_string(1000 + FConnections[0]) + "|ok|ok");

    const Value bag = Bag(form);
    // The order matters, since MemberNames keeps the order in which the bag's members were
    // written.
    EXPECT_EQ(MemberNames(bag), (Lines{"m", "kvclass", "DllHandle", "params", "shuntflag",
                                       "gethtmlheight", "_cookies"}));
    EXPECT_EQ(bag["m"].toText(), "init");
    EXPECT_EQ(bag["DllHandle"].toText(), std::to_string(library));
    EXPECT_EQ(bag["params"].toText(), "q=A+1");  // unescaped, "+" kept
    EXPECT_EQ(bag["shuntflag"], Value("7"));
    EXPECT_EQ(bag["gethtmlheight"].toText(), std::to_string(cHtmlHeightAddress));
    EXPECT_TRUE(bag["_cookies"].isObject());

    EXPECT_TRUE(form->ScreenSnap);
    EXPECT_TRUE(form->Visible);
    EXPECT_FALSE(form->AlphaBlend);
    EXPECT_EQ(form->ParentWindow, cFormsParent);
    // Seconds since start plus 600: 100 + 600 = 700.
    EXPECT_EQ(form->SnapBuffer, cSecondsSinceStart + 600);
    EXPECT_GT(library, 32u);
    EXPECT_EQ(kvsys::LoadCount(library), 1);
    // The placeholders are filled.
    EXPECT_EQ(answer.find("[!"), std::string::npos);
}

TEST_F(AppLoading, InitRoadCopiesTheMessageIntoLoadParametersAndPropertyBag) {
    Install("appv1", "apps/app.dll");
    const std::string answer = Answer(InitMessage("app"));
    ASSERT_EQ(NewForms(), 1) << answer;
    TCustomForm* form = LastPage();
    EXPECT_NE(Wrapped(answer, "html").find("<html"), std::string::npos);

    // The whole text is unescaped once, so "params" arrives as x%3D1+y and is then
    // URL-decoded for kvLoad and unescaped for the property bag.
    EXPECT_EQ(Calls(form).at(0).params,
              R"({"m":"init","params":"x=1 y","kvclass":"app","ip":"10.0.0.7","os":3,)"
              R"("ua":"UA","url":"http://h/app.kv","screenwidth":1920,"screenheight":1080,)"
              R"("innerwidth":1900,"innerheight":1000,"clientwidth":1880,"clientheight":990,)"
              R"("orientation":"0","bodywidth":1870,"bodyheight":980,"devicepixelratio":1.5,)"
              R"("shuntflag":7})");

    const Value bag = Bag(form);
    EXPECT_EQ(MemberNames(bag), (Lines{"m",
                                       "kvclass",
                                       "ua",
                                       "url",
                                       "DllHandle",
                                       "os",
                                       "ip",
                                       "screenwidth",
                                       "screenheight",
                                       "innerwidth",
                                       "innerheight",
                                       "clientwidth",
                                       "clientheight",
                                       "availwidth",
                                       "availheight",
                                       "bodywidth",
                                       "bodyheight",
                                       "orientation",
                                       "devicepixelratio",
                                       "params",
                                       "shuntflag",
                                       "truewidth",
                                       "trueheight",
                                       "gethtmlheight",
                                       "_cookies"}));
    // The bag keeps message numbers as text, so 3 becomes "3" and 1.5 becomes "1.5".
    EXPECT_EQ(bag["os"], Value("3"));
    EXPECT_EQ(bag["ip"], Value("10.0.0.7"));
    EXPECT_EQ(bag["availheight"], Value("1040"));
    EXPECT_EQ(bag["devicepixelratio"], Value("1.5"));
    // The bag keeps "+", while kvLoad received a space in its place.
    EXPECT_EQ(bag["params"], Value("x=1+y"));
    EXPECT_EQ(bag["shuntflag"], Value("7"));
    // screenwidth times devicepixelratio: 1920 × 1.5 = 2880.
    EXPECT_EQ(bag["truewidth"], Value("2880"));
    EXPECT_EQ(bag["trueheight"], Value("1620"));
    EXPECT_EQ(bag["gethtmlheight"], Value(std::to_string(cHtmlHeightAddress)));
    // The form's HelpContext and the bag's DllHandle name the same library.
    EXPECT_EQ(form->HelpContext, std::stoi(bag["DllHandle"].toText()));
}

TEST_F(AppLoading, InitRoadCopiesAbsentOptionalMembersAsNull) {
    Install("appv1", "apps/app.dll");
    Answer(
        Without(Without(InitMessage("app"), R"("ua":"UA",)"), R"("fullurl":"http://h/app.kv",)"));
    ASSERT_EQ(NewForms(), 1);
    const std::string call = Calls(LastPage()).at(0).params;
    // Absent members keep their place in the parameters and arrive as null, so "ua" and "url"
    // stand between "os" and "screenwidth".
    EXPECT_NE(call.find(R"("os":3,"ua":null,"url":null,"screenwidth")"), std::string::npos) << call;
}

TEST_F(AppLoading, RecreateRoadCarriesTheQueryStringOfThePostNotOfThePage) {
    Install("appv1", "apps/app.dll");
    // The post itself has no query string, so the "first=1" carried in fullurl must not reach
    // kvLoad.
    FClient.FParams = "";
    const std::string answer = Answer(RecreateMessage("http://h/app.kv?first=1"));
    ASSERT_EQ(NewForms(), 1);
    EXPECT_NE(Wrapped(answer, "recreate").find("<html"), std::string::npos);
    EXPECT_EQ(Calls(LastPage()).at(0).params,
              R"({"m":"init","params":"","kvclass":"app","shuntflag":7})");
    // Like the page road, recreate writes no browser metrics into the bag.
    EXPECT_EQ(MemberNames(Bag(LastPage())), (Lines{"m", "kvclass", "DllHandle", "params",
                                                   "shuntflag", "gethtmlheight", "_cookies"}));
}

// --- hooks -------------------------------------------------------------------------------

TEST_F(AppLoading, ResizeHookGetsTheMessageValuesOnInitAndRecreateButNotOnThePageRoad) {
    Install("resizehook", "apps/hook.dll");
    struct Case {
        std::string text;
        std::string call;  // form, button, shift, X, Y
        Lines bag;         // members of the bag the hook saw, read as "name=value"
    };
    // X and Y are screenwidth and screenheight. With "os":3 the shift is 8 on both roads, and
    // orientation "90" gives button 1.
    const Case cases[] = {
        {RecreateMessage("http://h/hook", R"("os":3,"orientation":"90","screenwidth":1024,)"
                                          R"("screenheight":768,"clientwidth":1000,)"
                                          R"("clientheight":700,)"),
         "form,1,8,1024,768",
         {"orientation=90", "screenwidth=1024", "screenheight=768", "clientwidth=1000",
          "clientheight=700"}},
        // Without "os" the recreate road takes 1 (ssAlt); "undefined" is no number: mbLeft.
        {RecreateMessage("http://h/hook", R"("orientation":"undefined","screenwidth":390,)"
                                          R"("screenheight":844,"clientwidth":390,)"
                                          R"("clientheight":700,)"),
         "form,0,2,390,844",
         {"orientation=undefined", "screenwidth=390"}},
        {InitMessage("hook"), "form,0,8,1920,1080", {"orientation=0", "os=3"}},
    };
    for (const auto& c : cases) {
        Answer(c.text);
        ASSERT_EQ(NewForms(), 1) << c.text;
        // The fixture records one line per hook call: the arguments, then '|', then the bag as
        // JSON.
        const Lines hooks = Split(Export(LibraryOf(LastPage()), "kvHooks"));
        ASSERT_EQ(hooks.size(), 1u) << c.text;
        const std::string& line = hooks[0];
        EXPECT_EQ(line.substr(0, line.find('|')), c.call) << c.text;
        const Value seen = Value::parse(line.substr(line.find('|') + 1)).value_or(Value());
        for (const std::string& entry : c.bag) {
            const std::string name = entry.substr(0, entry.find('='));
            // Bag values are compared as text, so the message's numbers must appear as strings.
            EXPECT_EQ(seen[name], Value(entry.substr(entry.find('=') + 1))) << c.text;
        }
        FreePage(LastPage());
    }

    // The page road never calls the hook, so the fixture's record stays empty.
    Answer("hook.kv");
    ASSERT_EQ(NewForms(), 1);
    EXPECT_EQ(Export(LibraryOf(LastPage()), "kvHooks"), "");
}

TEST_F(AppLoading, DockSiteIsKeptAcrossShowOnlyOnThePageRoad) {
    Install("showhandler", "apps/show.dll");
    struct Case {
        std::string text;
        bool dockSite;
    };
    // The handler sets DockSite during Show. Only the page road loses that value afterwards.
    const Case cases[] = {
        {"show.kv", false},
        {InitMessage("show"), true},
        {RecreateMessage("http://h/show.kv"), true},
    };
    for (const auto& c : cases) {
        Answer(c.text);
        ASSERT_EQ(NewForms(), 1) << c.text;
        EXPECT_EQ(LastPage()->DockSite, c.dockSite) << c.text;
        EXPECT_TRUE(LastPage()->AlphaBlend) << c.text;  // set after the server's False
        FreePage(LastPage());
    }
}

TEST_F(AppLoading, OrientationButton) {
    struct Case {
        std::string text;
        TMouseButton button;
    };
    // Text that does not parse as a whole number falls to mbLeft, including a trailing blank or a
    // decimal point. A leading blank is accepted. The rows pin that -180 gives mbRight while 180
    // stays mbLeft.
    const Case cases[] = {
        {"0", mbLeft},          {"180", mbLeft},   {"undefined", mbLeft}, {"", mbLeft},
        {"90", mbRight},        {"-90", mbRight},  {" 90", mbRight},      {"+180", mbLeft},
        {"90 ", mbLeft},        {"180.0", mbLeft}, {"-180", mbRight},     {"270", mbRight},
        {"4294967386", mbLeft},  // beyond 32 bits: no number, not 90 wrapped around
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvOrientationButton(c.text), c.button) << c.text;
}

// --- failures -------------------------------------------------------------------------------

// A new build written over the base file in place, or dropped as a hot-update copy, while its
// writer may still be at work: new pages get the error page, marked unavailable, and the
// operator hears why; the open page goes on; a copy being written neither takes the base file's
// place nor is deleted. Once the writer is done (it sets the file's times) the new build loads.
TEST_F(AppLoading, LibraryBeingWrittenGetsTheErrorPageUntilItsWriterIsDone) {
    // First the base file is overwritten in place, then a hot-update copy is dropped beside it.
    for (const std::string written : {"apps/app.dll", "apps/app__1.dll"}) {
        ClearApps();
        Install("appv1", "apps/app.dll");
        Answer("app.kv");
        ASSERT_EQ(NewForms(), 1) << written;
        TCustomForm* open = LastPage();

        // The write leaves the modification time at the present, which the loader reads as a
        // writer possibly still at work.
        WriteNow("appv2", written);
        FReports.clear();
        EXPECT_EQ(Answer("app.kv"), cErrorPage) << written;
        EXPECT_EQ(FClient.AnswerKind(), TAnswerKind::Unavailable) << written;
        ASSERT_EQ(FReports.size(), 1u) << written;
        // Only the start of the report is fixed; the time of the last write that follows is not
        // checked.
        const std::string reason = "cannot load the application app: " + (FDir / written).string() +
                                   " is being written: its last write was ";
        // rfind(x, 0) == 0 checks that the report starts with the expected reason.
        EXPECT_EQ(FReports[0].rfind(reason, 0), 0u) << FReports[0];
        EXPECT_EQ(NewForms(), 1) << written;
        EXPECT_EQ(AppFiles().count(fs::path(written).filename().string()), 1u) << written;
        if (written != "apps/app.dll") {
            EXPECT_EQ(TimeOf("apps/app.dll"), cT0);
        }
        open->OnClick(open);
        EXPECT_EQ(open->Caption, "v1 clicked") << written;

        // A time a minute back on the real clock marks the writer as done, so the next request
        // loads v2.
        SetTime(written, time(nullptr) - 60);
        Answer("app.kv");
        // On failure the message also shows the loader's last error.
        ASSERT_EQ(NewForms(), 2) << written << ": " << kvsys::LastLoadError();
        EXPECT_EQ(LastPage()->Caption, "v2") << written;
        EXPECT_EQ(FClient.AnswerKind(), TAnswerKind::Page) << written;
        // Both pages are freed, so the next pass starts with no build in use.
        while (NewForms() > 0)
            FreePage(LastPage());
    }
}

// A library that exists but makes no page is unavailable, on every road, and the operator is
// told which library and why; a missing one is not.
TEST_F(AppLoading, LibraryThatCannotBeLoadedIsUnavailableAndTheOperatorHearsWhy) {
    Install("noload", "apps/noload.dll");
    Install("appv1", "apps/app.dll");
    // A file with the library's name but plain text in it, timed like an installed file so it is
    // not taken as still being written.
    std::ofstream(FDir / "apps" / "broken.dll") << "not a library";
    SetTime("apps/broken.dll", cT0);
    const std::string apps = (FDir / "apps").string() + "/";
    struct Case {
        std::string text;
        TAnswerKind kind;
        std::string report;  // how the operator's line starts; empty: no line
    };
    // A missing library answers as an ordinary page, the error page, and the operator is not told.
    const Case cases[] = {
        {"missing.kv", TAnswerKind::Page, ""},
        {InitMessage("missing"), TAnswerKind::Page, ""},
        {"app.kv", TAnswerKind::Page, ""},
        {"broken.kv", TAnswerKind::Unavailable,
         "cannot load the application broken: " + apps + "broken.dll is not a library: "},
        {InitMessage("broken"), TAnswerKind::Unavailable,
         "cannot load the application broken: " + apps + "broken.dll is not a library: "},
        {"noload.kv", TAnswerKind::Unavailable,
         "cannot load the application noload: " + apps + "noload.dll has no export kvLoad"},
        {RecreateMessage("http://h/noload.kv"), TAnswerKind::Unavailable,
         "cannot load the application noload: " + apps + "noload.dll has no export kvLoad"},
    };
    for (const auto& c : cases) {
        FReports.clear();
        Answer(c.text);
        EXPECT_EQ(FClient.AnswerKind(), c.kind) << c.text;
        if (c.report.empty()) {
            EXPECT_EQ(FReports, Lines{}) << c.text;
        } else {
            ASSERT_EQ(FReports.size(), 1u) << c.text;
            EXPECT_EQ(FReports[0].rfind(c.report, 0), 0u) << FReports[0];
        }
    }
}

TEST_F(AppLoading, MissingLibraryOrExportAnswersTheErrorPageInTheRoadsWrapping) {
    Install("noload", "apps/noload.dll");
    fs::create_directories(FDir / "apps");
    std::ofstream(FDir / "apps" / "broken.dll") << "not a library";
    struct Case {
        std::string text;
        const char* kind;
        Lines log;  // from " -> Start Load Apps dll" on
    };
    // The init road logs one step more than page and recreate: a line before SendResp.
    const Lines pageLog = {" -> Start Load Apps dll", "11 Before joPara.", "12 After SendResp."};
    const Lines initLog = {" -> Start Load Apps dll", "11 Before joPara.", "12 Before SendResp.",
                           "13 After SendResp."};
    const Case cases[] = {
        {"missing.kv", nullptr, pageLog},
        {"noload.kv", nullptr, pageLog},
        {"broken.kv", nullptr, pageLog},
        {InitMessage("missing"), "html", initLog},
        {InitMessage("noload"), "html", initLog},
        {RecreateMessage("http://h/missing.kv"), "recreate", pageLog},
        {RecreateMessage("http://h/noload.kv"), "recreate", pageLog},
    };
    for (const auto& c : cases) {
        const std::string answer = Answer(c.text);
        EXPECT_EQ(c.kind == nullptr ? answer : Wrapped(answer, c.kind), cErrorPage) << c.text;
        EXPECT_EQ(LoadLog(), c.log) << c.text;
        EXPECT_EQ(NewForms(), 0) << c.text;
        // No failing case leaves the library without kvLoad loaded.
        EXPECT_FALSE(Loaded("apps/noload.dll")) << c.text;
    }
}

TEST_F(AppLoading, PageAndRecreateRoadsCallKvLoadOnceMoreWhenNoFormAppeared) {
    // The fixture makes no form on its first kvLoad call, so the page and recreate roads call it
    // again.
    Install("lateform", "apps/late.dll");
    for (const std::string& text : {std::string("late.kv"), RecreateMessage("http://h/late")}) {
        const std::string answer = Answer(text);
        ASSERT_EQ(NewForms(), 1) << text;
        const Lines log = LoadLog();
        ASSERT_GE(log.size(), 4u) << text;
        // After Start, Assigned and Success, the fourth line records the second call.
        EXPECT_EQ(log[3], "0 fLoad 2 times.") << text;
        const std::vector<TCall> calls = Calls(LastPage());
        ASSERT_EQ(calls.size(), 2u) << text;
        EXPECT_EQ(calls[0].params, calls[1].params) << text;
        // Each kvLoad call draws its own pooled connection.
        EXPECT_EQ(FConnections.size(), 2u) << text;
        FreePage(LastPage());  // unloads the library, so the next load starts afresh
    }

    // The init road never calls twice: its nil form fails the request, and nothing stays.
    EXPECT_EQ(Answer(InitMessage("late")), "");
    EXPECT_TRUE(Failed());
    EXPECT_EQ(std::count(FLog.begin(), FLog.end(), "0 fLoad 2 times."), 0);
    EXPECT_EQ(NewForms(), 0);
    EXPECT_FALSE(Loaded("apps/late.dll"));
}

TEST_F(AppLoading, NilFormFailsTheRequestAndReleasesTheLibrary) {
    Install("nullform", "apps/nothing.dll");
    // Both calls yield no form, so after the second call the request fails.
    EXPECT_EQ(Answer("nothing.kv"), "");
    EXPECT_EQ(LoadLog(), (Lines{" -> Start Load Apps dll", "0 Assigned fLoad.", "0 fLoad Success.",
                                "0 fLoad 2 times.", cExcept}));
    EXPECT_FALSE(Loaded("apps/nothing.dll"));
}

TEST_F(AppLoading, FailureBeforeThePageIsLiveFreesTheFormAndTheLibrary) {
    Install("appv1", "apps/app.dll");
    // The init road needs "availwidth" for the property bag, after kvLoad made the form.
    EXPECT_EQ(Answer(Without(InitMessage("app"), R"("availwidth":1920,)")), "");
    EXPECT_TRUE(Failed());
    // Step 2 succeeded, so the failure came after the form existed.
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), "2 kvSetProp Success."), FLog.end());
    EXPECT_EQ(NewForms(), 0);
    EXPECT_FALSE(Loaded("apps/app.dll"));

    // A pooled connection that cannot be opened fails before kvLoad is called.
    gfPooledConnection = [](int) -> void* { throw std::runtime_error("cannot open"); };
    EXPECT_EQ(Answer("app.kv"), "");
    EXPECT_TRUE(Failed());
    EXPECT_EQ(NewForms(), 0);
    EXPECT_FALSE(Loaded("apps/app.dll"));
}

TEST_F(AppLoading, FailureOfALivePageLeavesItForTheExpiryScanWithItsLibrary) {
    Install("throwinshow", "apps/throw.dll");
    // The fixture throws while the page is shown, after the page is already marked live through
    // ScreenSnap.
    EXPECT_EQ(Answer("throw.kv"), "");
    EXPECT_TRUE(Failed());
    ASSERT_EQ(NewForms(), 1);
    TCustomForm* form = LastPage();
    EXPECT_TRUE(form->ScreenSnap);
    // The scan releases the load through HelpContext, so it must name the library.
    EXPECT_GT(LibraryOf(form), 32u);
    // The load stays counted once, for the scan to release; TearDown frees it here.
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(form)), 1);
    EXPECT_TRUE(Loaded("apps/throw.dll"));

    // A resize hook that needs a member the message lacks fails after the mark as well.
    Install("resizehook", "apps/hook.dll");
    // The hook needs screen members that this message lacks, so it throws after the page was
    // marked.
    EXPECT_EQ(Answer(RecreateMessage("http://h/hook", R"("orientation":"0",)")), "");
    EXPECT_TRUE(Failed());
    ASSERT_EQ(NewForms(), 2);
    EXPECT_TRUE(LastPage()->ScreenSnap);
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(LastPage())), 1);
}

TEST_F(AppLoading, ConnectionsAreDrawnFromTheWholePool) {
    Install("appv1", "apps/app.dll");
    std::set<int> drawn;
    // Sixty requests give every one of the five pool indices a chance to be drawn.
    for (int i = 0; i < 60; ++i) {
        Answer("app.kv");
        drawn.insert(FConnections.begin(), FConnections.end());
    }
    EXPECT_EQ(drawn, (std::set<int>{0, 1, 2, 3, 4}));
    // No page is freed in the loop, so all 60 loads of the one library stay counted.
    EXPECT_EQ(kvsys::LoadCount(LibraryOf(LastPage())), 60);
}

// --- log and debug dump ----------------------------------------------------------------------

TEST_F(AppLoading, EachRoadLogsItsSteps) {
    Install("appv1", "apps/app.dll");
    Lines steps(std::begin(cLoadSteps), std::end(cLoadSteps));
    steps.insert(steps.begin(), " -> Start Load Apps dll");

    Answer("app.kv");
    Lines expected = steps;
    expected.insert(expected.begin(), " -> Enter Create SEO HTML");
    expected.insert(expected.end(), {"11 Before joPara.", "12 After SendResp."});
    // The first two log lines of the page road are skipped; this test does not pin them.
    EXPECT_EQ(Lines(FLog.begin() + 2, FLog.end()), expected);

    Answer(InitMessage("app"));
    expected = steps;
    expected.insert(expected.begin(), " -> Enter Init");
    expected.insert(expected.end(),
                    {"11 Before joPara.", "12 Before SendResp.", "13 After SendResp."});
    // The init and recreate roads each write four lines before the ones checked here.
    EXPECT_EQ(Lines(FLog.begin() + 4, FLog.end()), expected);

    Answer(RecreateMessage("http://h/app.kv"));
    expected = steps;
    expected.insert(expected.begin(),
                    {" -> Enter onmouseup", " -> Form geted", " -> Enter Create SEO HTML"});
    expected.insert(expected.end(), {"11 Before joPara.", "12 After SendResp."});
    EXPECT_EQ(Lines(FLog.begin() + 4, FLog.end()), expected);
}

TEST_F(AppLoading, DebugModeDumpsThePageIntoTheProgramFolder) {
    Install("appv1", "apps/app.dll");
    const fs::path dump = FDir / "_kvtemp.html";
    Answer("app.kv");
    // Without debug mode there is no dump and no step 10 in the log.
    EXPECT_FALSE(fs::exists(dump));
    EXPECT_EQ(std::count(FLog.begin(), FLog.end(), "10 After SaveToFile."), 0);

    FDebug = true;
    // With the working folder moved to "/", a dump that still appears in FDir must have been
    // written to the program folder.
    fs::current_path("/");
    const std::string page = Answer("app.kv");
    ASSERT_TRUE(fs::exists(dump));
    std::ifstream in(dump, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    // Every kind of line break is made "\n" first, then "\r\n", to build the expected file.
    std::string lines = std::regex_replace(page, std::regex("\r\n|\r|\n"), "\n");
    lines = std::regex_replace(lines, std::regex("\n"), "\r\n");
    // The dump starts with the UTF-8 byte order mark.
    EXPECT_EQ(saved, "\xEF\xBB\xBF" + lines);
    const auto after9 = std::find(FLog.begin(), FLog.end(), "9 After StringReplace.");
    ASSERT_NE(after9, FLog.end());
    // Step 10 follows step 9 directly.
    EXPECT_EQ(*(after9 + 1), "10 After SaveToFile.");
}

TEST_F(AppLoading, DumpEndsEveryLineWithCrLf) {
    FDebug = true;
    fs::current_path(FDir);
    struct Case {
        std::string page, saved;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd\r\n"},
        {"x\n\ry\n\n", "x\r\n\r\ny\r\n\r\n"},
        {"日本\n", "日本\r\n"},
    };
    for (const auto& c : cases) {
        // A longer old dump is written first, so any tail left behind would show that the file was
        // not truncated.
        std::ofstream(FDir / "_kvtemp.html") << "an earlier, longer dump";
        kvDumpPage(c.page);
        std::ifstream in(FDir / "_kvtemp.html", std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(saved, "\xEF\xBB\xBF" + c.saved) << c.page;
    }
}

}  // namespace
