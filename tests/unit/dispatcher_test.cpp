// The dispatcher: restart, refusal of files, folder index, long keys, the refresh answer,
// dispatch of messages, plain paths, direct calls into application libraries and malformed
// request texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "forms/VCL.h"
#include "http/HttpConnection.h"
#include "requests/kvHostHooks.h"
#include "requests/kvProcessData.h"
#include "system/DynLib.h"
#include "system/Process.h"
#include "unit/InstalledLibrary.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

namespace {

// A client connection whose buffered text and arrived body bytes the test sets; it records
// what the dispatcher does with it.
class TFakeConnection : public THttpConnection {
public:
    std::string FParams, FCookies, FBuffered, FArrived;
    int64_t FLength = 0;
    Lines FCalls;

    const std::string& Params() const override { return FParams; }
    const std::string& RequestCookies() const override { return FCookies; }
    int64_t RequestContentLength() const override { return FLength; }
    std::string GetPeerAddr() const override { return "127.0.0.1"; }
    std::string ReceiveStr() override {
        FCalls.push_back("ReceiveStr");
        return std::exchange(FBuffered, {});
    }
    void SetLineMode(bool on) override { FCalls.push_back(on ? "line mode" : "raw mode"); }
    int Receive(void* buffer, size_t size) override {
        FCalls.push_back("Receive " + std::to_string(size));
        const size_t n = std::min(size, FArrived.size());
        std::memcpy(buffer, FArrived.data(), n);
        FArrived.erase(0, n);
        return static_cast<int>(n);
    }
};

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
public:
    using TForm::TForm;
};

const std::string cRestart = "   ---   restarting   ---";
const std::string cRefresh = R"(<meta http-equiv="refresh" content="1;url=/">)";
const std::string cReload = R"({"m":"update","o":"location.reload();"})";
const std::string cEnter = " -> Enter GetResponse Function";
const std::string cExcept = " -> Except when kvProcessData";

// A temporary program folder with the fixture libraries in apps/, made the server's folder.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        kvResetVars();
        FOldDir = fs::current_path();
        FDir = fs::temp_directory_path() /
               ("korvo-dispatcher-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir / "apps");
        gsMainDir = FDir.string() + "/";
        gfLogSink = [this](const std::string& line) { FLog.push_back(line); };
        kvsys::SetProgramStarter([this](const std::string& program, const auto&) {
            FStarted.push_back(program + " in " + fs::current_path().string());
            return true;
        });
        InstallLibrary("calc", "apps/calc.dll");
        InstallLibrary("noexport", "apps/noexport.dll");
        File("apps/broken.dll", "not a library");
    }
    void TearDown() override {
        gfLogSink = nullptr;
        gfAfterAnswer = nullptr;
        kvsys::SetProgramStarter(nullptr);
        fs::current_path(FOldDir);
        fs::remove_all(FDir);
        kvResetVars();
    }

    std::string Answer(const std::string& text) {
        FLog.clear();
        std::string resp = "stale";
        GetResponse(FClient, text, resp);
        return resp;
    }
    // The log after the entry line and the line of the path.
    Lines LogAfterPath() const {
        return FLog.size() < 2 ? Lines{} : Lines(FLog.begin() + 2, FLog.end());
    }
    // The log after the message was parsed.
    Lines LogAfterParse() const {
        return FLog.size() < 4 ? Lines{} : Lines(FLog.begin() + 4, FLog.end());
    }
    bool Failed() const { return std::find(FLog.begin(), FLog.end(), cExcept) != FLog.end(); }

    void File(const std::string& relative, const std::string& content = "x") {
        fs::create_directories((FDir / relative).parent_path());
        std::ofstream(FDir / relative, std::ios::binary) << content;
    }
    void InstallLibrary(const std::string& fixture, const std::string& relative) {
        fs::create_directories((FDir / relative).parent_path());
        InstallLibraryFile(fs::path(KORVO_FIXTURE_DIR) / (fixture + ".dll"), FDir / relative);
    }

    fs::path FDir, FOldDir;
    TFakeConnection FClient;
    Lines FLog, FStarted;
};

TEST_F(Dispatcher, RestartStartsTheRestartProgramInTheProgramFolder) {
    fs::current_path("/");
    EXPECT_EQ(Answer("__restart"), cRestart);
    EXPECT_EQ(cRestart.size(), 25u);
    EXPECT_EQ(FStarted, Lines{"kvsaux.exe in " + FDir.string()});
    EXPECT_EQ(FLog, (Lines{cEnter, " -> Exit with restart"}));

    // The text is unescaped exactly once before the comparison, which regards case.
    EXPECT_EQ(Answer("%5F%5Frestart"), cRestart);
    FStarted.clear();
    for (const std::string text : {"__Restart", "%255F%255Frestart", "__restart/", "/__restart"}) {
        EXPECT_EQ(Answer(text), "") << text;
        EXPECT_TRUE(FStarted.empty()) << text;
    }
}

// The restart program ends the server as it starts, so the host runs it only once the answer
// is written: never while the answer is being made, and still in the program folder.
TEST_F(Dispatcher, RestartProgramStartsOnlyOnceTheAnswerIsWritten) {
    std::vector<std::function<void()>> afterAnswer;
    gfAfterAnswer = [&afterAnswer](std::function<void()> run) {
        afterAnswer.push_back(std::move(run));
    };
    EXPECT_EQ(Answer("__restart"), cRestart);
    EXPECT_TRUE(FStarted.empty());
    ASSERT_EQ(afterAnswer.size(), 1u);
    fs::current_path("/");  // an application may change the folder meanwhile
    afterAnswer[0]();
    EXPECT_EQ(FStarted, Lines{"kvsaux.exe in " + FDir.string()});
}

// The restart program passes its environment on to the server it starts: what the server
// holds as the day of its last night restart goes with it, and nothing else, not even what
// this server was itself handed at its start.
TEST_F(Dispatcher, RestartHandsOnTheDayOfTheLastNightRestart) {
    ::setenv("KORVO_RESTART_DATE", "45000", 1);
    std::ofstream(FDir / "kvsaux.exe")
        << "#!/bin/sh\nprintf %s \"${KORVO_RESTART_DATE-none}\" > h.tmp\nmv h.tmp handed\n";
    fs::permissions(FDir / "kvsaux.exe", fs::perms::owner_all);
    kvsys::SetProgramStarter(nullptr);
    const std::pair<const char*, const char*> cases[] = {
        // "restartdate" in the settings document (JSON; empty: none), what is handed on
        {"45353", "45353"},
        {"", "none"},
        {R"("2024-03-02")", "none"},
    };
    for (const auto& [held, handed] : cases) {
        SCOPED_TRACE(held);
        fs::remove(FDir / "handed");
        gjoConfig = kvjson::Value::Object();
        if (*held != '\0')
            gjoConfig.add("restartdate", *kvjson::Value::parseAny(held));
        EXPECT_EQ(Answer("__restart"), cRestart);
        std::string text;
        for (int i = 0; i < 3000 && !std::getline(std::ifstream(FDir / "handed"), text); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(text, handed);
    }
    ::unsetenv("KORVO_RESTART_DATE");
}

// Each request starts in the folder that stands at the program's path now: also after the
// folder it started in was moved away or removed and another made in its place.
TEST_F(Dispatcher, EveryRequestStartsInTheFolderAtTheProgramsPath) {
    const fs::path old = FDir.string() + ".old";
    const std::function<void()> changes[] = {
        [] {},
        [] { fs::current_path("/"); },
        [&] {
            fs::rename(FDir, old);
            fs::create_directories(FDir);
        },
        [&] {
            fs::remove_all(FDir);
            fs::create_directories(FDir);
        },
    };
    for (const auto& change : changes) {
        Answer("page.kv");
        change();
        Answer("page.kv");
        EXPECT_TRUE(fs::equivalent(fs::current_path(), FDir)) << fs::current_path();
        fs::remove_all(old);
    }
}

TEST_F(Dispatcher, RefusesExistingFilesOutsideThePublicFolders) {
    for (const char* f :
         {"config.json", "notes/readme.TXT", "sub/page.HTM", "DIST/app.js", "dist/app.js",
          "dl/a.bin", "download/a.bin", "ZXing_files/a.bin", "image/a.bin", "media/a.bin",
          "upload/a.bin", "files/a.bin", "favicon.ico", "js.old/app", "a.zip", "b.rar", "c.txt"})
        File(f);
    struct Case {
        std::string path;
        bool refused;
    };
    const Case cases[] = {
        {"config.json", true},     {"%63onfig.json", true},  // unescaped before the test
        {"apps/calc.dll", true},                             // libraries are never downloaded
        {"DIST/app.js", true},                               // the prefix test regards case
        {"js.old/app", true},                                // its extension is ".old/app"
        {"files/a.bin", true},     {"notes/readme.TXT", false},
        {"sub/page.HTM", false},   {"a.zip", false},
        {"b.rar", false},          {"c.txt", false},
        {"dist/app.js", false},    {"dl/a.bin", false},
        {"download/a.bin", false}, {"ZXing_files/a.bin", false},
        {"image/a.bin", false},    {"media/a.bin", false},
        {"upload/a.bin", false},   {"favicon.ico", false},
        {"missing.json", false},  // names no existing file
        {"dist", false},          // a folder is no file
    };
    for (const auto& c : cases) {
        const std::string answer = Answer(c.path);
        if (c.refused) {
            EXPECT_EQ(answer, "404") << c.path;
            EXPECT_EQ(FLog, Lines{cEnter}) << c.path;
        } else {
            EXPECT_NE(answer, "404") << c.path;
        }
    }

    gsUploadDir = "files/";
    EXPECT_EQ(Answer("files/a.bin"), "");
    EXPECT_EQ(Answer("upload/a.bin"), "404");
}

// A name that the rules refuse is refused whatever file it leads to; "." and empty levels pad
// no name into another.
TEST_F(Dispatcher, JudgesTheNameAskedForWhateverItLeadsTo) {
    File("config.json");
    File("dl/a.bin");
    fs::create_symlink("dl/a.bin", FDir / "private.bin");
    fs::create_symlink("config.json", FDir / "settings");
    fs::create_symlink("loop", FDir / "loop");
    std::string dots;
    for (int i = 0; i < 2100; ++i)
        dots += "./";
    struct Case {
        std::string path;
        bool refused;
    };
    const Case cases[] = {
        {std::string(5000, '/') + "config.json", true},  // beyond the system's path limit
        {std::string(4100, '/') + "settings", true},
        {dots + "config.json", true},
        {"settings", true},
        {"loop/config.json", true},  // cannot be looked up: a file may be there
        {"private.bin", true},       // a link to a file of dl/: its name is refused
        {"./dl//./a.bin", false},
        {std::string(4100, '/') + "dl/a.bin", false},
        {"//dl/a.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Answer(c.path) == "404", c.refused) << c.path.size() << c.path.substr(0, 40);

    // Messages are no files, however long and whatever their values hold.
    std::string slashes;
    while (slashes.size() < 6000)
        slashes += "12/13/2026 and more text, ";
    for (const std::string& value : {slashes, std::string(300, 'v'), std::string(5000, '/')}) {
        const std::string message = R"({"m":"heart","i":1,"v":")" + value + R"("})";
        EXPECT_NE(Answer(message), "404") << value.size();
        EXPECT_FALSE(Failed());
    }
}

TEST_F(Dispatcher, PathsThatLeaveTheFolderAreLookedUpNowhere) {
    // The program folder one level down: the files beside it lie in the test's folder.
    fs::create_directories(FDir / "prog/apps");
    gsMainDir = (FDir / "prog").string() + "/";
    for (const char* f : {"beside.bin", "beside", "beside.wx", "prog/a/x"})
        File(f);
    InstallLibrary("calc", "beside.dll");
    // Texts as the dispatcher gets them: the host has decoded the request path once.
    const std::string spellings[] = {
        "../{}",          "%2e%2e/{}",       "..%2f{}", "a/../../{}",
        "a/%2E%2E/../{}", "%u002e%u002e/{}", "./../{}", "dist/../../{}",
    };
    for (const std::string& spelling : spellings) {
        for (const std::string target : {"beside.bin", "beside", "beside.dll", "beside.wx",
                                         "absent.bin", "absent", "absent.dll", "absent.wx"}) {
            const std::string text = spelling.substr(0, spelling.find("{}")) + target +
                                     spelling.substr(spelling.find("{}") + 2);
            FClient.FParams = "a=1";
            EXPECT_EQ(Answer(text), "") << text;
            EXPECT_EQ(FLog, (Lines{cEnter, " -> Exit: the path leaves the program folder"}))
                << text;
        }
    }
    // In a message ".." is typed text.
    InstallLibrary("calc", "prog/apps/calc.dll");
    EXPECT_EQ(Answer(R"({"m":"direct","n":"calc","data":"a/../b"})"), "calc:a/../b");
    EXPECT_EQ(Answer("%7B%22m%22%3A%22direct%22%2C%22n%22%3A%22calc%22%2C%22data%22%3A%22x%2F.."
                     "%2Fy%22%7D"),
              "calc:x/../y");
}

// The page road for an application it cannot load: the error page and its log lines.
const Lines cFailedLoad{" -> Start Load Apps dll", "11 Before joPara.", "12 After SendResp."};

Lines Join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Dispatcher, EmptyPathIsTheFolderIndexOrTheDefaultPage) {
    EXPECT_EQ(Answer(""), gsDefaultErrorHtml);
    EXPECT_EQ(FLog, Join({cEnter, " -> , Params : ", " -> Enter Create SEO HTML"}, cFailedLoad));
    File("index.html");
    EXPECT_EQ(Answer(""), "");
    EXPECT_EQ(FLog, Lines{cEnter});
}

TEST_F(Dispatcher, LogsThePathWithTheEscapedQueryString) {
    FClient.FParams = "a=1&b=x y";
    Answer("page%2Ekv");
    ASSERT_GE(FLog.size(), 2u);
    EXPECT_EQ(FLog[1], " -> page.kv, Params : a%3D1%26b%3Dx%20y");
}

TEST_F(Dispatcher, LongKeysAreShortenedOnlyWhenTheTextHoldsMode) {
    struct Case {
        std::string text, answer;
        bool failed;
    };
    const Case cases[] = {
        {R"({"mode":"event","cid":5,"component":"Button1","value":"x"})",
         R"({"m":"update","o":""})", false},
        {R"({"mode":"direct","n":"calc","data":"x"})", "calc:x", false},
        {R"({"mode":"heart","cid":"5","method":1,"class":2})", cReload, false},
        {R"({"cid":5,"m":"heart"})", "", true},       // no "mode": "cid" stays, so no "i"
        {R"({"mode" :"heart","cid":5})", "", false},  // a blank before the colon: no "m"
        {R"({"Mode":"heart","cid":5})", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Answer(c.text), c.answer) << c.text;
        EXPECT_EQ(Failed(), c.failed) << c.text;
    }
}

TEST_F(Dispatcher, AnyTextHoldingIblogShowGetsTheRefreshAnswer) {
    struct Case {
        std::string text, answer;
    };
    const Case cases[] = {
        {"iblog_show", cRefresh},
        {"x/iblog_show.kv", cRefresh},
        {R"({"m":"heart","i":5,"x":"iblog_show"})", cRefresh},
        {"%69blog_show", cRefresh},
        {"IBLOG_SHOW", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Answer(c.text), c.answer) << c.text;
}

TEST_F(Dispatcher, DispatchesOnTheKindCaseSensitively) {
    struct Case {
        std::string text, answer;
        Lines log;  // after the message was parsed
    };
    const Case cases[] = {
        {R"({"m":"reload","i":0.25})", R"(this.Label1__cap="Korvoreload";)", {" -> Enter reload"}},
        {R"({"m":"onbeforeunload","i":5})", "", {" -> Enter onbeforeunload"}},
        {R"({"m":"wechat","i":5,"v":"x","e":"y"})", "", {}},
        {R"({"m":"Event","i":5})", "", {}},
        {R"({"m":"Heart","i":5})", "", {}},
        {R"({"m":5,"i":5})", "", {}},
        {R"({"m":null,"i":5})", "", {}},
        {R"({"i":5})", "", {}},
        {R"([{"m":"heart","i":5}])", "", {}},
        {"null", "", {}},
        // A handle that names no live page.
        {R"({"m":"event","i":5,"c":"Button1"})",
         R"({"m":"update","o":""})",
         {" -> Enter event", " -> No event's Form ", " -> Response kvreload"}},
        {R"({"m":"heart","i":5})", cReload, {" -> No Form", " -> Response kvreload"}},
        {R"({"m":"mounted","i":5})",
         R"({"m":"no form"})",
         {" -> Enter mounted", " -> No event's Form "}},
        {R"({"m":"interaction","i":5,"t":"x","v":"y"})", "", {}},
        // Member names match without regard to case; "i" may be a text holding a number.
        {R"({"M":"heart","I":5})", cReload, {" -> No Form", " -> Response kvreload"}},
        {R"({"m":"heart","i":"5"})", cReload, {" -> No Form", " -> Response kvreload"}},
        {R"({"m":"heart","i":-1})", cReload, {" -> No Form", " -> Response kvreload"}},
        // An "i" that is absent or no handle fails the request.
        {R"({"m":"heart"})", "", {cExcept}},
        {R"({"m":"heart","i":null})", "", {cExcept}},
        {R"({"m":"heart","i":"five"})", "", {cExcept}},
        {R"({"m":"heart","i":4294967301})", "", {cExcept}},
        {R"({"m":"event","i":99999999999999999999999})", "", {" -> Enter event", cExcept}},
        {R"({"m":"mounted","i":1e300})", "", {" -> Enter mounted", cExcept}},
        {R"({"m":"interaction","i":[5]})", "", {cExcept}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Answer(c.text), c.answer) << c.text;
        ASSERT_GE(FLog.size(), 4u) << c.text;
        EXPECT_EQ(FLog[2], " -> is JSON") << c.text;
        EXPECT_EQ(FLog[3], " -> Get Json") << c.text;
        EXPECT_EQ(LogAfterParse(), c.log) << c.text;
    }
}

TEST_F(Dispatcher, OnMouseUpForAGoneFormTakesTheRebuildRoad) {
    Answer(R"({"m":"onmouseup","i":5,"fullurl":"http://h/calc.kv"})");
    EXPECT_EQ(
        LogAfterParse(),
        Join({" -> Enter onmouseup", " -> Form geted", " -> Enter Create SEO HTML"}, cFailedLoad));
    Answer(R"({"m":"onmouseup","fullurl":"http://h/calc.kv"})");
    EXPECT_EQ(LogAfterParse(), (Lines{" -> Enter onmouseup", cExcept}));
}

TEST_F(Dispatcher, HandleAsTextFindsTheLivePage) {
    TForm1 form(Application);
    form.ScreenSnap = true;
    const std::string handle = std::to_string(form.Handle());
    for (const std::string& i : {handle, "\"" + handle + "\""}) {
        const std::string text = R"({"m":"heart","i":)" + i + "}";
        EXPECT_NE(Answer(text), cReload) << text;
        EXPECT_FALSE(Failed()) << text;
    }
}

TEST_F(Dispatcher, DirectMessagesCallTheApplicationLibrary) {
    InstallLibrary("calc", "outside.dll");
    struct Case {
        std::string text, answer;
        bool failed;
    };
    const Case cases[] = {
        {R"({"m":"direct","n":"calc","data":"a=1"})", "calc:a=1", false},
        {R"({"m":"direct","n":"calc","data":{"x":[1,"y"]}})", R"(calc:{"x":[1,"y"]})", false},
        {R"({"m":"direct","n":"calc","data":5})", "calc:5", false},
        {R"({"m":"direct","n":"calc","data":true})", "calc:true", false},
        {R"({"m":"direct","n":"CALC","data":"a"})", "calc:a", false},  // found ignoring case
        {R"({"N":"calc","M":"direct","Data":"a"})", "calc:a", false},
        {R"({"m":"direct","n":"calc","data":"nothing"})", "", false},        // null result
        {R"({"m":"direct","n":"calc","data":"%2522"})", "calc:%22", false},  // unescaped once
        {"%7B%22m%22%3A%22direct%22%2C%22n%22%3A%22calc%22%2C%22data%22%3A%22q%22%7D", "calc:q",
         false},
        {R"({"m":"direct","n":"missing","data":"a"})", "no library", false},
        {R"({"m":"direct","n":"../outside","data":"a"})", "no library", false},
        {R"({"m":"direct","n":"calc"})", "", true},
        {R"({"m":"direct","n":"missing"})", "", true},  // "data" is needed first
        {R"({"m":"direct","data":"a"})", "", true},
        {R"({"m":"direct","n":"noexport","data":"a"})", "", true},
        {R"({"m":"direct","n":"broken","data":"a"})", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Answer(c.text), c.answer) << c.text;
        EXPECT_EQ(Failed(), c.failed) << c.text;
        EXPECT_EQ(FLog.back(), c.failed ? cExcept : " -> Get Json") << c.text;
    }
    // Each call loads and frees its library, also when the call fails.
    EXPECT_FALSE(kvsys::IsFileLoaded(gsMainDir + "apps/calc.dll"));
    EXPECT_FALSE(kvsys::IsFileLoaded(gsMainDir + "apps/noexport.dll"));
}

// A direct call into a library that exists but cannot serve it fails its request, and the
// operator is told which library and why; a missing library is an answer, not a failure.
TEST_F(Dispatcher, DirectCallIntoALibraryThatCannotServeTellsTheOperator) {
    Lines reports;
    gfReportToOperator = [&reports](const std::string& text) { reports.push_back(text); };
    const std::string broken = gsMainDir + "apps/broken.dll";
    const std::string noexport = gsMainDir + "apps/noexport.dll";
    struct Case {
        std::string text, params;
        std::string report;  // how the operator's line starts; empty: no line
    };
    const Case cases[] = {
        {"broken.dll", "a", "cannot load " + broken + ": " + broken + " is "},
        {"broken.wx", "a", "cannot load " + broken + ": " + broken + " is "},
        {R"({"m":"direct","n":"broken","data":"a"})", "", "cannot load " + broken + ": "},
        {"noexport.dll", "a", noexport + " has no export kvDirectInteraction"},
        {R"({"m":"direct","n":"noexport","data":"a"})", "",
         noexport + " has no export kvDirectInteraction"},
        {"calc.dll", "a", ""},
        {"missing.dll", "a", ""},
    };
    for (const auto& c : cases) {
        reports.clear();
        FClient.FParams = c.params;
        Answer(c.text);
        if (c.report.empty()) {
            EXPECT_EQ(reports, Lines{}) << c.text;
        } else {
            ASSERT_EQ(reports.size(), 1u) << c.text;
            EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
        }
    }
    gfReportToOperator = nullptr;
}

TEST_F(Dispatcher, DirectCallLeavesALibraryThatAPageKeepsLoaded) {
    const std::string file = gsMainDir + "apps/calc.dll";
    const kvsys::ModuleHandle kept = kvsys::LoadLibrary(file);
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(Answer(R"({"m":"direct","n":"calc","data":"a"})"), "calc:a");
    EXPECT_EQ(kvsys::LoadCount(kept), 1);
    kvsys::FreeLibrary(kept);
    EXPECT_FALSE(kvsys::IsFileLoaded(file));
}

TEST_F(Dispatcher, PlainPaths) {
    File("dl/tool.dll");
    File("dl/other.dll");
    File("dist/vue.js");
    InstallLibrary("calc", "apps/dl/tool.dll");
    InstallLibrary("calc", "outside.dll");
    struct Case {
        std::string path, params, answer;
        Lines log;  // after the line of the path
    };
    const Case cases[] = {
        {"calc.dll", "a=1", "calc:a=1", {"-> get direct api dll"}},
        {"Calc.DLL", "a=1", "calc:a=1", {"-> get direct api dll"}},
        {"calc.dll", "nothing", "", {"-> get direct api dll"}},
        {"missing.dll", "a=1", "no library", {}},
        {"noexport.dll", "a=1", "", {"-> get direct api dll", cExcept}},
        {"../outside.dll", "a=1", "", {}},  // leaves the folder: no lookup, no answer
        // Under dl/ but a direct call: the library is apps/dl/tool.dll, never the file.
        {"dl/tool.dll", "a=1", "calc:a=1", {"-> get direct api dll"}},
        {"dl/other.dll", "a=1", "no library", {}},
        {"calc.wx", "a=1", R"(calc:{"data":"a=1"})", {"-> get direct api dll,postdata = "}},
        {"CALC.WX", "a=\"1\"", R"(calc:{"data":"a=\"1\""})", {"-> get direct api dll,postdata = "}},
        {"missing.wx", "a=1", "no library", {}},
        {"calc", "", gsDefaultErrorHtml,
         Join({"-> get app", " -> Enter Create SEO HTML"}, cFailedLoad)},
        {"CALC", "", gsDefaultErrorHtml,
         Join({"-> get app", " -> Enter Create SEO HTML"}, cFailedLoad)},
        {"nothing", "", "", {"-> get app but not exists", " -> Exist without response"}},
        {"App.KV", "", gsDefaultErrorHtml, Join({" -> Enter Create SEO HTML"}, cFailedLoad)},
        {"a.kvx/b.js", "", gsDefaultErrorHtml, Join({" -> Enter Create SEO HTML"}, cFailedLoad)},
        {"dist/vue.js", "", "", {" -> Exist without response"}},
        {"js.old/app", "", "", {" -> Exist without response"}},
        {"favicon.ico", "", "", {" -> get favicon.ico", " -> Exist without response"}},
    };
    for (const auto& c : cases) {
        FClient.FParams = c.params;
        EXPECT_EQ(Answer(c.path), c.answer) << c.path;
        EXPECT_EQ(LogAfterPath(), c.log) << c.path;
    }
}

TEST_F(Dispatcher, WxPathReadsTheAnnouncedBodyOnlyToLogIt) {
    struct Case {
        int64_t length;
        std::string arrived, logged;
        Lines calls;
    };
    const Case cases[] = {
        {0, "ignored", "", {}},
        {-1, "ignored", "", {}},
        {5, "hello", "hello", {"ReceiveStr", "raw mode", "Receive 7"}},
        {3, "abcdefgh", "abcde", {"ReceiveStr", "raw mode", "Receive 5"}},
        {5, "ab\0cd"s, "ab", {"ReceiveStr", "raw mode", "Receive 7"}},
        {2, "\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD", {"ReceiveStr", "raw mode", "Receive 4"}},
        {INT64_MAX, "tiny", "tiny", {"ReceiveStr", "raw mode", "Receive 65536"}},
    };
    for (const auto& c : cases) {
        FClient.FParams = "q=1";
        FClient.FLength = c.length;
        FClient.FBuffered = "GET /calc.wx";
        FClient.FArrived = c.arrived;
        FClient.FCalls.clear();
        EXPECT_EQ(Answer("calc.wx"), R"(calc:{"data":"q=1"})") << c.length;
        EXPECT_EQ(LogAfterPath(), Lines{"-> get direct api dll,postdata = " + c.logged})
            << c.length;
        EXPECT_EQ(FClient.FCalls, c.calls) << c.length;
    }

    // A body larger than one block arrives whole.
    FClient.FLength = 200000;
    FClient.FArrived = std::string(200000, 'a');
    Answer("calc.wx");
    EXPECT_EQ(LogAfterPath(),
              Lines{"-> get direct api dll,postdata = " + std::string(200000, 'a')});
}

TEST_F(Dispatcher, MalformedTextsGetTheirAnswerWithoutCrashing) {
    const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
    std::string deepObject;
    for (int i = 0; i < 100000; ++i)
        deepObject += R"({"a":)";
    deepObject += "1" + std::string(100000, '}');
    struct Case {
        std::string text, answer;
        bool failed;
    };
    const Case cases[] = {
        // Bad escapes.
        {"%", gsDefaultErrorHtml, false},  // an empty path: the default page
        {"%u", "", false},
        {"%uZZZZ", "", false},
        {"%E9%", "", false},
        {"%uD800", "", false},
        {"%%%%u%u0", "", false},
        {R"({"m":"direct","n":"calc","data":"%uD800"})", "calc:\xEF\xBF\xBD", false},
        // Broken JSON takes the plain-path road.
        {R"({"m":"heart","i":5)", "", false},
        {R"({"m":"heart","i":5,"v":"%22"})", "", false},  // the unescape breaks it
        {R"({"m":"heart",,"i":5})", "", false},
        {R"({"m":"heart","i":5,"x":"a.kv")", gsDefaultErrorHtml, false},  // the page road
        {"{", "", false},
        {"[", "", false},
        {"]", "", false},
        // Numbers that are no handle.
        {R"({"m":"heart","i":99999999999999999999999})", "", true},
        {R"({"m":"heart","i":-99999999999999999999999})", "", true},
        {R"({"m":"heart","i":1e300})", "", true},
        {R"({"m":"heart","i":1e400})", "", false},  // beyond a double: no JSON
        {R"({"m":"heart","i":"1e400"})", "", true},
        {R"({"m":"heart","i":5.5})", cReload, false},
        // NUL bytes.
        {"{\"m\":\"heart\",\"i\":5}\0junk"s, cReload, false},
        {"__restart\0"s, "", false},
        {"\0"s, "", false},
        {"%00", "", false},
        {"calc%00.dll", "no library", false},
        {"{\"m\":\"direct\",\"n\":\"calc\",\"data\":\"a\0b\"}"s, "", false},
        {R"({"m":"direct","n":"calc","data":"a\u0000b"})", "calc:a", false},
        // Deep nesting.
        {deepArray, "", false},
        {deepObject, "", false},
        {std::string(100000, '['), "", false},
        {std::string(100000, '{'), "", false},
        // Invalid UTF-8.
        {"\xff\xfe\xfd", "", false},
        {"\xc0\xaf.kv", gsDefaultErrorHtml, false},
        {"{\"m\":\"heart\",\"i\":5,\"x\":\"\xff\xfe\"}", cReload, false},
        {"{\"m\":\"he\xffrt\",\"i\":5}", "", false},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 60);
        EXPECT_EQ(Answer(c.text), c.answer) << shown;
        EXPECT_EQ(Failed(), c.failed) << shown;
    }
}

}  // namespace
