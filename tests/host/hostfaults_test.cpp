// Faults the host meets outside a request: live pages whose destruction code throws (in the
// expiry pass and when the main window is destroyed), a database file that is locked or no
// database at start-up, and a "config.json" cut short.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvVars.h"
#include "engine/kvVclTable.h"
#include "forms/KorvoApplication.h"
#include "host/DatabaseWiring.h"
#include "host/Main.h"
#include "host/ManagerTimer.h"
#include "host/MessageBox.h"
#include "host/kvDM.h"
#include "system/DateTime.h"
#include "system/DynLib.h"

namespace fs = std::filesystem;

namespace {

int gArgc = 1;
char gArg0[] = "hostfaults_test";
char* gArgv[] = {gArg0, nullptr};

const std::string cFaultApp = std::string(KORVO_FIXTURE_DIR) + "/faultapp.dll";
const std::string cFaultVcl = std::string(KORVO_FIXTURE_DIR) + "/faultvcl.dll";

kvsys::TDateTime StartTime() {
    return kvsys::EncodeDateTime(2024, 3, 1, 12, 0, 0);
}

// A main window on a temporary program folder; message boxes are caught.
class HostFaults : public ::testing::Test {
protected:
    void SetUp() override {
        kvResetVars();
        SetMessageBoxAnswerer([this](const std::string& text) {
            messages.push_back(text);
            return QMessageBox::Ok;
        });
        dir = fs::temp_directory_path() /
              ("korvo-hostfaults-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        savedDir = fs::current_path();
        form = std::make_unique<TMainForm>();
        gsMainDir = dir.string() + "/";
        kvsys::SetClock([this] { return now; });
        gdStartTime = StartTime();
        ASSERT_EQ(Screen->FormCount(), 0);
    }
    void TearDown() override {
        form.reset();
        kvsys::SetClock(nullptr);
        SetMessageBoxAnswerer(nullptr);
        for (int k = 0; k <= 4; ++k)
            DM.FindConnection("FDConnection" + std::to_string(k))
                ->SetConnectionString("DriverID=MSAcc");
        fs::current_path(savedDir);
        fs::remove_all(dir);
        kvResetVars();
    }

    // A live page of faultapp.dll as the loading roads leave it: its own load of the library,
    // expiring at `snapBuffer`.
    TCustomForm* NewPage(const std::string& params, int snapBuffer = 0) {
        const kvsys::ModuleHandle library = kvsys::LoadLibrary(cFaultApp);
        EXPECT_NE(library, 0u) << kvsys::LastLoadError();
        auto kvLoad = reinterpret_cast<PkvLoad>(kvsys::GetProcAddress(library, "kvLoad"));
        TForm* page = kvLoad(params, nullptr, Application, Screen);
        page->ScreenSnap = true;
        page->SnapBuffer = snapBuffer;
        page->HelpContext = static_cast<int>(library);
        return page;
    }
    static int AppLoads() {
        const kvsys::ModuleHandle library = kvsys::LoadLibrary(cFaultApp);
        const int count = kvsys::LoadCount(library) - 1;
        kvsys::FreeLibrary(library);
        return count;
    }
    static void UnloadApp() {
        const kvsys::ModuleHandle library = kvsys::LoadLibrary(cFaultApp);
        while (kvsys::LoadCount(library) > 0)
            kvsys::FreeLibrary(library);
    }

    fs::path dir, savedDir;
    kvsys::TDateTime now = StartTime();
    std::unique_ptr<TMainForm> form;
    std::vector<std::string> messages;
};

// --- destruction code that throws -----------------------------------------------------------

TEST_F(HostFaults, ExpiryPassFreesThePagesAroundOneWhoseDestructionThrows) {
    NewPage("");
    NewPage("throw=destroy");
    NewPage("");
    NewPage("", /*snapBuffer=*/100);  // not expired yet
    ASSERT_EQ(AppLoads(), 4);

    now = StartTime() + 1 / 86400.0;
    ExpireSessions();
    EXPECT_EQ(Screen->FormCount(), 1);
    // The failing page left the list as it was freed, and kept its load of the library.
    EXPECT_EQ(AppLoads(), 2);
    delete Screen->Forms(0);
    UnloadApp();
}

TEST_F(HostFaults, DestroyingTheWindowFreesEveryPageAndControlLibraryDespiteAFailure) {
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    gaVclDlls.push_back(kvLoadVclDll(KORVO_FIXTURE_DIR "/", "faultvcl.dll"));
    (*goVclDllIndex)["faultvcl.dll"] = 0;
    ASSERT_TRUE(kvsys::IsFileLoaded(cFaultVcl));
    NewPage("");
    NewPage("throw=destroy");
    NewPage("");
    TCustomForm* other = new TForm(nullptr);  // a form that is no live page stays

    form.reset();
    EXPECT_EQ(Screen->FormCount(), 1);
    EXPECT_EQ(Screen->Forms(0), other);
    EXPECT_FALSE(kvsys::IsFileLoaded(cFaultVcl));
    delete other;
    UnloadApp();
}

TEST_F(HostFaults, ATimerHandlerThatThrowsIsReportedAndTheTimerGoesOn) {
    TCustomForm* page = NewPage("throw=timer");
    auto* button = dynamic_cast<TControl*>(page->FindComponent("Button1"));
    ASSERT_NE(button, nullptr);
    button->OnClick(button);  // switches the timer on
    const kvsys::ModuleHandle library = static_cast<kvsys::ModuleHandle>(page->HelpContext);
    auto ticks = reinterpret_cast<int (*)()>(kvsys::GetProcAddress(library, "kvTicks"));
    ASSERT_NE(ticks, nullptr);
    for (int i = 0; i < 3000 && ticks() < 3; ++i) {  // half a minute at most
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_GE(ticks(), 3) << "every tick failed, and the timer kept firing";
    delete page;
    UnloadApp();
}

// --- the database ----------------------------------------------------------------------------

TEST_F(HostFaults, ADatabaseThatIsLockedOrNoDatabaseGivesDbOffAndFailingPoolHandles) {
    kvWireDatabase(*form);
    const fs::path locked = dir / "locked.db";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(locked.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(v); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::ofstream(dir / "corrupt.db", std::ios::binary)
        << std::string(4096, '\x5a') << "no database here";

    for (const char* file : {"locked.db", "corrupt.db"}) {
        form->SpeedButton_DB->setText(QStringLiteral("DB On"));
        const std::string configured = "DriverID=SQLite;Database=" + (dir / file).string();
        gjoConfig = kvjson::Value::Object();  // as config.json names it at start-up
        gjoConfig.set("connectionstring", configured);
        form->OpenDatabase(configured);
        EXPECT_EQ(form->SpeedButton_DB->text().toStdString(), "DB Off") << file;
        // A page load asks for one of these and fails through the dispatcher.
        for (int k = 0; k <= 4; ++k)
            EXPECT_ANY_THROW(kvPooledConnectionHandle(k)) << file << " " << k;
    }
    EXPECT_TRUE(messages.empty()) << "a connection failure at start-up is no error";

    // The first connection keeps the string that failed; once the lock is gone it opens when
    // a page asks for it.
    form->OpenDatabase("DriverID=SQLite;Database=" + locked.string());
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_NE(kvPooledConnectionHandle(0), nullptr);
}

// --- config.json ------------------------------------------------------------------------------

// A config.json cut short at any byte is reported where it ends, and every default stays.
TEST_F(HostFaults, ConfigCutShortAtAnyByteKeepsEveryDefault) {
    const std::string config =
        R"({"port": 8090, "resource": 1, "third": "https://x/", "connectionstring": "",)"
        R"( "expire": 5, "upload_dir": "up", "nightrestart": 0})";
    for (size_t cut = 0; cut < config.size(); ++cut) {
        kvResetVars();
        gsMainDir = dir.string() + "/";
        giPort = 8081;
        messages.clear();
        std::ofstream(dir / "config.json", std::ios::binary | std::ios::trunc)
            << config.substr(0, cut);
        form->LoadSettings();
        ASSERT_EQ(messages.size(), 1u) << cut;
        const std::string where =
            "config.json is not JSON: line 1, column " + std::to_string(cut + 1) + ": ";
        EXPECT_NE(messages[0].find(where), std::string::npos) << cut << ": " << messages[0];
        EXPECT_NE(messages[0].find(", found the end of the file\n"), std::string::npos) << cut;
        EXPECT_EQ(giPort, 8081) << cut;
        EXPECT_EQ(giResource, 0) << cut;
        EXPECT_EQ(giExpire, 600) << cut;
        EXPECT_EQ(gsUploadDir, "upload/") << cut;
        EXPECT_FALSE(fs::exists(dir / "up")) << cut;
        EXPECT_EQ(gjoConfig["disconnect"].toText(), "Network is disconnected!") << cut;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(gArgc, gArgv);
    return RUN_ALL_TESTS();
}
