// Plug-ins that throw, through the dispatcher: an application that fails in kvLoad, in its show
// handler, its hooks, a click handler or its destruction code, and a control library that
// fails in each of its eight entry points. Every failure ends its own request with the answer
// that the request's road promises, and the page, the library table and the next request go on.
#include <gtest/gtest.h>

#include <unistd.h>
#include "unit/FakeConnection.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "engine/kvVclTable.h"
#include "forms/VCL.h"
#include "http/HttpConnection.h"
#include "requests/kvHostHooks.h"
#include "requests/kvProcessData.h"
#include "system/DateTime.h"
#include "system/DynLib.h"
#include "unit/InstalledLibrary.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

const std::string cExcept = " -> Except when kvProcessData";
const std::string cErrorPage = "<html>no such application</html>";
const std::string cOk = R"({"m":"ok"})";
constexpr kvsys::TDateTime cNow = 45000.5;

// The control-library entries in the order a control's rendering calls them.
const char* const cRenderEntries[] = {"extra", "head", "tail", "data", "mounted", "methods"};

// The metrics a page sends with "init", "onmouseup" and a screen event; `params` is the query.
std::string Metrics() {
    return R"("os":3,"ua":"UA","fullurl":"http://h/faultapp","screenwidth":1920,)"
           R"("screenheight":1080,"innerwidth":1900,"innerheight":1000,"clientwidth":1880,)"
           R"("clientheight":990,"availwidth":1920,"availheight":1040,"bodywidth":1870,)"
           R"("bodyheight":980,"orientation":"0","devicepixelratio":1,"width":1920,"height":1080)";
}
std::string InitMessage(const std::string& params) {
    return R"({"m":"init","url":"faultapp.kv","params":")" + params + R"(",)" + Metrics() + "}";
}
std::string RecreateMessage() {
    return R"({"m":"onmouseup","i":-1,)" + Metrics() + "}";
}

// A program folder with apps/faultapp.dll, and faultvcl.dll entered in the control-library
// table as the library of the form, the panel and the button.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        kvResetVars();
        FDir = fs::temp_directory_path() /
               ("korvo-faults-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir / "apps");
        fs::create_directories(FDir / "vcls");
        const fs::path fixtures = KORVO_FIXTURE_DIR;
        InstallLibraryFile(fixtures / "faultapp.dll", FDir / "apps" / "faultapp.dll");
        gsMainDir = FDir.string() + "/";
        gsErrorHtml = cErrorPage;
        goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
        for (const char* name : {"kvtform.dll", "kvtpanel.dll", "kvtbutton.dll"}) {
            InstallLibraryFile(fixtures / "faultvcl.dll", FDir / "vcls" / name);
            gaVclDlls.push_back(kvLoadVclDll(gsMainDir + "vcls/", name));
            ASSERT_GT(gaVclDlls.back().Inst, 0) << kvsys::LastLoadError();
            (*goVclDllIndex)[name] = static_cast<int>(gaVclDlls.size()) - 1;
        }
        kvsys::SetClock([] { return cNow; });
        gdStartTime = cNow - 100 / 86400.0;
        gfLogSink = [this](const std::string& line) { FLog.push_back(line); };
        gfPooledConnection = [](int k) { return reinterpret_cast<void*>(uintptr_t(1000 + k)); };
        FFormsBefore = Screen->FormCount();
    }
    void TearDown() override {
        FreePages();
        for (const TKVVclDLL& dll : gaVclDlls)
            kvsys::FreeLibrary(static_cast<kvsys::ModuleHandle>(dll.Inst));
        gfLogSink = nullptr;
        gfPooledConnection = nullptr;
        kvsys::SetClock(nullptr);
        fs::remove_all(FDir);
        kvResetVars();
    }

    // One request; `params` is the query string of the request that carries it.
    std::string Send(const std::string& text, const std::string& params = "") {
        FLog.clear();
        FClient.FParams = params;
        std::string resp = "stale";
        GetResponse(FClient, text, resp);
        return resp;
    }
    // A message to the newest page: "$H" stands for its handle.
    std::string SendToPage(std::string text) {
        const std::string handle = std::to_string(LastPage()->Handle());
        for (size_t at; (at = text.find("$H")) != std::string::npos;)
            text.replace(at, 2, handle);
        return Send(text);
    }
    bool Failed() const { return std::find(FLog.begin(), FLog.end(), cExcept) != FLog.end(); }

    int NewForms() const { return Screen->FormCount() - FFormsBefore; }
    TCustomForm* LastPage() const {
        return NewForms() > 0 ? Screen->Forms(Screen->FormCount() - 1) : nullptr;
    }
    static kvsys::ModuleHandle LibraryOf(const TCustomForm* form) {
        return static_cast<kvsys::ModuleHandle>(form->HelpContext);
    }
    bool AppLoaded() const {
        return kvsys::IsFileLoaded((FDir / "apps" / "faultapp.dll").string());
    }
    // Frees the pages as the expiry scan does; a page that cannot be freed keeps its library.
    void FreePages() {
        while (NewForms() > 0) {
            TCustomForm* form = LastPage();
            const kvsys::ModuleHandle library = LibraryOf(form);
            try {
                delete form;
            } catch (...) {
                continue;
            }
            if (library != 0)
                kvsys::FreeLibrary(library);
        }
        // A page whose freeing failed left its library loaded on purpose.
        if (AppLoaded()) {
            const kvsys::ModuleHandle app =
                kvsys::LoadLibrary((FDir / "apps" / "faultapp.dll").string());
            while (kvsys::LoadCount(app) > 0)
                kvsys::FreeLibrary(app);
        }
    }
    // A page of the application that is live and holds its library once.
    void ExpectLivePage(const std::string& what) {
        ASSERT_EQ(NewForms(), 1) << what;
        EXPECT_TRUE(LastPage()->ScreenSnap) << what;
        EXPECT_GT(LibraryOf(LastPage()), 32u) << what;
        EXPECT_EQ(kvsys::LoadCount(LibraryOf(LastPage())), 1) << what;
    }
    // A working page load, as the request after a failure must still get.
    void ExpectPageServed(const std::string& what) {
        const std::string page = Send("faultapp.kv");
        EXPECT_NE(page.find("head:button1"), std::string::npos) << what << ": " << page;
        EXPECT_FALSE(Failed()) << what;
    }

    fs::path FDir;
    TFakeConnection FClient;
    Lines FLog;
    int FFormsBefore = 0;
};

// --- the application ----------------------------------------------------------------------

TEST_F(Faults, ApplicationFailingWhileItsPageIsMadeEndsTheRequestOnEveryRoad) {
    struct Case {
        const char* what;
        std::string text, params;  // the request text and its query string
        bool live;                 // the page was marked live before the failure
    };
    const Case cases[] = {
        {"kvLoad, page road", "faultapp.kv", "throw=load", false},
        {"kvLoad, init road", InitMessage("throw=load"), "", false},
        {"kvLoad, recreate road", RecreateMessage(), "throw=load", false},
        {"show handler, page road", "faultapp.kv", "throw=show", true},
        {"show handler, init road", InitMessage("throw=show"), "", true},
        {"resize hook, init road", InitMessage("throw=resize"), "", true},
        {"resize hook, recreate road", RecreateMessage(), "throw=resize", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.text, c.params), "") << c.what;
        EXPECT_TRUE(Failed()) << c.what;
        if (c.live) {
            // The expiry scan frees it with its library.
            ExpectLivePage(c.what);
        } else {
            EXPECT_EQ(NewForms(), 0) << c.what;
            EXPECT_FALSE(AppLoaded()) << c.what;
        }
        FreePages();
        ExpectPageServed(c.what);
        FreePages();
    }
    // The page road never calls the resize hook: the page posts its size once mounted.
    EXPECT_NE(Send("faultapp.kv", "throw=resize").find("head:button1"), std::string::npos);
}

TEST_F(Faults, HookOrHandlerThatThrowsEndsItsRequestAndThePageGoesOn) {
    struct Case {
        std::string place, message;
    };
    const Case cases[] = {
        {"resize", R"({"m":"onmouseup","i":$H,)" + Metrics() + "}"},
        {"resize", R"({"m":"event","i":$H,"c":"_screen",)" + Metrics() + "}"},
        {"mounted", R"({"m":"mounted","i":$H})"},
        {"interaction", R"({"m":"interaction","i":$H,"t":"ask","v":"typed"})"},
        {"scroll", R"({"m":"event","i":$H,"c":"_scroll","v":"12"})"},
        {"click", R"({"m":"event","i":$H,"c":"Button1"})"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Send("faultapp.kv", "throw=" + c.place), "") << c.place;
        EXPECT_EQ(SendToPage(c.message), "") << c.place << ": " << c.message;
        EXPECT_TRUE(Failed()) << c.message;
        ExpectLivePage(c.message);

        EXPECT_EQ(SendToPage(R"({"m":"heart","i":$H})"), cOk) << c.message;
        const bool click = c.place == "click";
        const std::string next = SendToPage(click ? R"({"m":"event","i":$H,"c":"_scroll","v":"1"})"
                                                  : R"({"m":"event","i":$H,"c":"Button1"})");
        EXPECT_NE(next.find(click ? "scrolled" : "clicked"), std::string::npos) << next;
        FreePages();
    }
}

TEST_F(Faults, FailedLoadWhoseFormCannotBeFreedKeepsTheLibraryAndTheServerGoesOn) {
    // The init road fails on the message's missing "availwidth" before the page is marked
    // live; freeing the half-made page then fails in the application's destruction code.
    std::string text = InitMessage("throw=destroy");
    text.erase(text.find(R"("availwidth":1920,)"), 18);
    EXPECT_EQ(Send(text), "");
    EXPECT_TRUE(Failed());
    EXPECT_EQ(NewForms(), 0) << "the form left the screen's list as it was freed";
    // Its code may still be needed, as for a page whose expiry fails.
    EXPECT_TRUE(AppLoaded());
    FreePages();
    ExpectPageServed("after the failed freeing");
}

TEST_F(Faults, DirectCallThatThrowsEndsTheRequestAndUnloadsTheLibrary) {
    EXPECT_EQ(Send("faultapp.dll", "a=1"), "direct:a=1");
    const std::string cases[] = {
        "faultapp.dll",
        "faultapp.wx",
        R"({"m":"direct","n":"faultapp","data":"throw=direct"})",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(Send(text, "throw=direct"), "") << text;
        EXPECT_TRUE(Failed()) << text;
        EXPECT_FALSE(AppLoaded()) << text;
        EXPECT_EQ(Send("faultapp.dll", "b=2"), "direct:b=2") << text;
    }
}

// --- the control library ------------------------------------------------------------------

TEST_F(Faults, ControlEntryThatThrowsForANestedControlLeavesTheRestOfThePage) {
    for (size_t failing = 0; failing < std::size(cRenderEntries); ++failing) {
        const std::string entry = cRenderEntries[failing];
        const std::string page = Send("faultapp.kv", "vcl=" + entry);
        EXPECT_FALSE(Failed()) << entry;
        // The button's entries up to the failing one answered; none after it was called.
        for (size_t k = 0; k < std::size(cRenderEntries); ++k) {
            const std::string line = std::string(cRenderEntries[k]) + ":button1";
            EXPECT_EQ(page.find(line) != std::string::npos, k < failing) << entry << ", " << line;
        }
        // The panel that holds it is rendered whole.
        for (const char* k : cRenderEntries) {
            const std::string line = std::string(k) + ":panel1";
            EXPECT_NE(page.find(line), std::string::npos) << entry << ", " << line;
        }
        ExpectLivePage(entry);
        const std::string click = SendToPage(R"({"m":"event","i":$H,"c":"Button1"})");
        EXPECT_NE(click.find("clicked"), std::string::npos) << entry << ": " << click;
        FreePages();
    }
}

TEST_F(Faults, ControlEntryThatThrowsForAControlOfTheFormFailsThePageLoad) {
    for (const char* entry : cRenderEntries) {
        EXPECT_EQ(Send("faultapp.kv", std::string("vclpanel=") + entry), "") << entry;
        EXPECT_TRUE(Failed()) << entry;
        ExpectLivePage(entry);
        FreePages();
        ExpectPageServed(entry);
        FreePages();
    }
}

TEST_F(Faults, ControlEntryThatThrowsOnAnEventEndsTheRequestAndThePageGoesOn) {
    struct Case {
        const char* params;
        std::string message;
    };
    const Case cases[] = {
        {"vcl=event", R"({"m":"event","i":$H,"c":"Button1"})"},
        {"vclform=event", R"({"m":"event","i":$H,"c":"Form1"})"},
        // Every answer compares statement lists, so the failing GetAction fails them all.
        {"vcl=action", R"({"m":"event","i":$H,"c":"Button1"})"},
        {"vcl=action", R"({"m":"event","i":$H,"c":"_scroll","v":"1"})"},
        {"vcl=action", R"({"m":"mounted","i":$H})"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Send("faultapp.kv", c.params), "") << c.params;
        EXPECT_EQ(SendToPage(c.message), "") << c.params << ": " << c.message;
        EXPECT_TRUE(Failed()) << c.message;
        ExpectLivePage(c.message);
        EXPECT_EQ(SendToPage(R"({"m":"heart","i":$H})"), cOk) << c.message;
        FreePages();
        ExpectPageServed(c.message);
        FreePages();
    }
}

}  // namespace
