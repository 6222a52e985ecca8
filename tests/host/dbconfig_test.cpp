// The connection pool, the database dialog and the main window's database button.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/DbError.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "host/DBConfig.h"
#include "host/DatabaseWiring.h"
#include "host/Main.h"
#include "host/MessageBox.h"
#include "host/kvDM.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps references to the argument count and array it is given, so both live in
// static storage that outlasts the application object made in main.
int gArgc = 1;
char gArg0[] = "dbconfig_test";
char* gArgv[] = {gArg0, nullptr};

// The exact text OK shows after writing the settings file; expected message lists compare against
// it word for word.
const std::string cSaved = "Config Success and Saved!Please Restart KorvoServer";

// A connection string as a connection holds it.
std::string TFDParamsText(const std::string& s) {
    // Round-trips through TFDParams so an expected value has the form ConnectionString() returns
    // after SetConnectionString, not the raw typed text with its empty keys.
    return kvdb::TFDParams::Parse(s).Text();
}

// Pool members are found by name, "FDConnection0" to "FDConnection4"; FindConnection returns
// nullptr for any other name, so callers pass only 0 to 4.
kvdb::TFDConnection* Pool(int k) {
    return DM.FindConnection("FDConnection" + std::to_string(k));
}

// The pool as the program starts it, a fresh program folder, and the message boxes caught.
class Database : public ::testing::Test {
protected:
    void SetUp() override {
        kvResetVars();
        // DM is a global that outlives each test, so every member is put back to the bare
        // "DriverID=MSAcc" string that PoolState expectations assume.
        for (int k = 0; k <= 4; ++k)
            Pool(k)->SetConnectionString("DriverID=MSAcc");
        // The folder name holds the process id and test name, so concurrent runs and separate
        // tests get separate files; remove_all first clears anything a crashed run left.
        dir = fs::temp_directory_path() /
              ("korvo_dbconfig_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Kept because StartupStepShowsTheStateOnTheButton moves the working directory; TearDown
        // restores it before deleting the folder.
        savedDir = fs::current_path();
        gsMainDir = dir.string() + "/";
        // The document holds only "disconnect", so tests can tell whether the dialog kept, wrote
        // or replaced it.
        gjoConfig = kvjson::Value::Object();
        gjoConfig.set("disconnect", "Network is disconnected!");
        // Each message box text is recorded in order and answered Ok at once, so code that shows a
        // box returns without an operator.
        SetMessageBoxAnswerer([this](const std::string& text) {
            messages.push_back(text);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override {
        SetMessageBoxAnswerer(nullptr);
        // Members are closed before the folder is removed, so the SQLite files they opened inside
        // it are released first.
        for (int k = 0; k <= 4; ++k)
            Pool(k)->Close();
        fs::current_path(savedDir);
        fs::remove_all(dir);
    }
    // The form these tests write themselves, without the empty keys the dialog adds.
    std::string SQLite(const std::string& name) {
        return "DriverID=SQLite;Database=" + (dir / name).string();
    }
    // What the dialog makes of an SQLite file typed into it.
    std::string DialogSQLite(const std::string& name) {
        // For "ok.db" this gives
        // "DriverID=SQLite;Server=;Database=<dir>/ok.db;User_Name=;Password=;", the string
        // TypeSQLite's fields produce.
        return "DriverID=SQLite;Server=;Database=" + (dir / name).string() +
               ";User_Name=;Password=;";
    }
    // Fills the fields as an operator would and presses nothing; server, user and password are
    // cleared so they come out as empty keys.
    void TypeSQLite(TForm_DBConfig& form, const std::string& database) {
        form.ComboBox_DriverID->setCurrentText("SQLite");
        form.Edit_Server->clear();
        form.Edit_User_Name->clear();
        form.Edit_Password->clear();
        form.Edit_DataBase->setText(QString::fromStdString((dir / database).string()));
    }
    // Raw text, used to check the file's layout and that a file the dialog refused is unchanged
    // byte for byte.
    std::string ReadConfig() {
        std::ifstream in(dir / "config.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Connected state and string of each pool member, one line each.
    std::string PoolState() {
        // Each line looks like "0 open DriverID=SQLite;Database=...", so one string comparison
        // checks all five members at once.
        std::string state;
        for (int k = 0; k <= 4; ++k) {
            state += std::to_string(k) + (Pool(k)->Connected() ? " open " : " closed ") +
                     Pool(k)->ConnectionString() + "\n";
        }
        return state;
    }

    fs::path dir, savedDir;
    std::vector<std::string> messages;
};

// Names match without regard to case ("fdconnection4"), and only the five exact names count: no
// bare prefix, no leading zero, no sixth member.
TEST_F(Database, FindsPoolMembersByName) {
    EXPECT_EQ(DM.FindConnection("FDConnection0"), &DM.FDConnection0);
    EXPECT_EQ(DM.FindConnection("fdconnection4"), &DM.FDConnection4);
    for (const char* name : {"FDConnection5", "FDConnection", "FDConnection01", "Connection1"}) {
        EXPECT_EQ(DM.FindConnection(name), nullptr) << name;
    }
    EXPECT_EQ(DM.FDConnection3.Name(), "FDConnection3");
}

TEST_F(Database, StartupOpensAllFiveWithTheCharacterSet) {
    const std::string s = SQLite("pool.db");
    bool firstWasOpen = false, restWasOpen = true;
    // The callback records member 0's state and samples member 1 at that moment, proving the state
    // is reported before members 1 to 4 open.
    EXPECT_TRUE(DM.OpenAtStartup(s, [&](bool open) {
        firstWasOpen = open;
        restWasOpen = DM.FDConnection1.Connected();
    }));
    EXPECT_TRUE(firstWasOpen);
    EXPECT_FALSE(restWasOpen) << "the state is shown before the pool opens";
    for (int k = 0; k <= 4; ++k) {
        EXPECT_TRUE(Pool(k)->Connected()) << k;
        // Each member gets ";CharacterSet=gb2312" appended to the given string.
        EXPECT_EQ(Pool(k)->ConnectionString(), s + ";CharacterSet=gb2312") << k;
    }
    // Every member lends a handle to the same database.
    sqlite3* h0 = static_cast<sqlite3*>(kvPooledConnectionHandle(0));
    sqlite3* h4 = static_cast<sqlite3*>(kvPooledConnectionHandle(4));
    ASSERT_NE(h0, h4);
    ASSERT_EQ(sqlite3_exec(h0, "CREATE TABLE t(v)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h4, "SELECT * FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_THROW(kvPooledConnectionHandle(5), std::out_of_range);
}

TEST_F(Database, StartupWithoutAWorkingStringLeavesThePoolClosed) {
    const std::string initial = PoolState();
    int shown = 0;
    bool state = true;
    // An empty string still reports once, with false, and touches no member.
    EXPECT_FALSE(DM.OpenAtStartup("", [&](bool open) { ++shown, state = open; }));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(state);
    EXPECT_EQ(PoolState(), initial) << "an empty string tries nothing";

    EXPECT_FALSE(DM.OpenAtStartup("DriverID=MSSQL;Server=db;Port=1433",
                                  [&](bool open) { ++shown, state = open; }));
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(state);
    // A failing string is stored, with the suffix, on member 0 only; the attempt stops there and
    // members 1 to 4 keep their strings.
    EXPECT_EQ(PoolState(),
              "0 closed DriverID=MSSQL;Server=db;Port=1433;CharacterSet=gb2312\n"
              "1 closed DriverID=MSAcc\n2 closed DriverID=MSAcc\n"
              "3 closed DriverID=MSAcc\n4 closed DriverID=MSAcc\n");
}

TEST_F(Database, ConnectPoolStopsAtTheFirstFailure) {
    const std::string good = SQLite("good.db");
    DM.ConnectPool(good);
    EXPECT_THROW(DM.ConnectPool("DriverID=MSAcc;Database=x"), kvdb::DbError);
    // The expected state shows what the failed call changed: member 1 holds the failing string,
    // both 0 and 1 are closed, and 2 to 4 stay open on the earlier string.
    EXPECT_EQ(PoolState(),
              "0 closed DriverID=MSAcc\n"
              "1 closed DriverID=MSAcc;Database=x\n"
              "2 open " +
                  good + "\n3 open " + good + "\n4 open " + good + "\n");
}

TEST_F(Database, AskingForAClosedMembersHandleOpensIt) {
    DM.FDConnection2.SetConnectionString(SQLite("lazy.db"));
    // Asking for a closed member's handle opens it with the member's own string.
    EXPECT_NE(kvPooledConnectionHandle(2), nullptr);
    EXPECT_TRUE(DM.FDConnection2.Connected());
    // Nothing configured: the server runs without a database and lends no handle.
    EXPECT_EQ(kvPooledConnectionHandle(3), nullptr);
    gjoConfig = kvjson::Value::Object();
    gjoConfig.set("connectionstring", "DriverID=MSAcc");
    EXPECT_THROW(kvPooledConnectionHandle(3), kvdb::DbError);
    EXPECT_FALSE(DM.FDConnection3.Connected());
    gjoConfig = kvjson::Value();
}

TEST_F(Database, DialogShowsTheFiveFieldsOfTheFirstConnection) {
    struct Case {
        std::string connectionString;
        std::vector<std::string> fields;  // driver, server, user, password, database
    };
    // Keys are found without regard to case ("driverid", "SERVER"); keys outside the five fields,
    // such as Port and CharacterSet, are ignored, and absent keys give empty text.
    const Case cases[] = {
        {"DriverID=MSAcc", {"MSAcc", "", "", "", ""}},
        {"DriverID=MSSQL;Server=db.local;Port=1433;Database=Shop;User_Name=sa;Password=p w;"
         "CharacterSet=gb2312",
         {"MSSQL", "db.local", "sa", "p w", "Shop"}},
        {"driverid=pg;SERVER=Host;DATABASE=Mixed", {"pg", "Host", "", "", "Mixed"}},
        // The key is found as text, also at the end of a longer name.
        {"DriverID=X;MonitorServer=m;Server=s", {"X", "m", "", "", ""}},
    };
    // One form serves every case, so a field FormShow failed to overwrite would show up as a
    // leftover from the case before.
    TForm_DBConfig form;
    for (const Case& c : cases) {
        DM.FDConnection0.SetConnectionString(c.connectionString);
        form.FormShow();
        const std::vector<std::string> fields = {
            form.ComboBox_DriverID->currentText().toStdString(),
            form.Edit_Server->text().toStdString(), form.Edit_User_Name->text().toStdString(),
            form.Edit_Password->text().toStdString(), form.Edit_DataBase->text().toStdString()};
        EXPECT_EQ(fields, c.fields) << c.connectionString;
    }
}

TEST_F(Database, EveryShowingReplacesTheFields) {
    TForm_DBConfig form;
    // Before the first showing the form holds its built-in values: 18 drivers and "Master" as
    // database.
    EXPECT_EQ(form.windowTitle().toStdString(), "DataBase Config");
    EXPECT_EQ(form.ComboBox_DriverID->count(), 18);
    EXPECT_EQ(form.ComboBox_DriverID->itemText(6).toStdString(), "IBLite");
    EXPECT_EQ(form.Edit_DataBase->text().toStdString(), "Master");
    form.show();
    // Showing fills the fields from member 0's string, and does it again on each showing, as
    // "again.db" proves.
    EXPECT_EQ(form.ComboBox_DriverID->currentText().toStdString(), "MSAcc");
    EXPECT_EQ(form.Edit_DataBase->text().toStdString(), "");
    form.hide();
    DM.FDConnection0.SetConnectionString("DriverID=SQLite;Database=again.db");
    form.show();
    EXPECT_EQ(form.Edit_DataBase->text().toStdString(), "again.db");
    form.hide();
}

TEST_F(Database, TestReportsWhetherTheFirstConnectionOpened) {
    TForm_DBConfig form;
    TypeSQLite(form, "test.db");
    // Test puts the fields' string on member 0 and opens it, reporting "Success" or "False".
    form.Button_TestClick();
    EXPECT_TRUE(DM.FDConnection0.Connected());
    EXPECT_EQ(DM.FDConnection0.ConnectionString(), TFDParamsText(DialogSQLite("test.db")));

    // Only the driver changes, so the second test differs from the first by driver alone.
    form.ComboBox_DriverID->setCurrentText("MSSQL");
    form.Button_TestClick();
    EXPECT_EQ(messages, (std::vector<std::string>{"Success", "False"}));
    EXPECT_FALSE(DM.FDConnection0.Connected());
    // A failed test leaves its string on member 0, does not touch member 1 and writes no settings
    // file.
    EXPECT_EQ(DM.FDConnection0.Params().Values("DriverID"), "MSSQL");
    EXPECT_FALSE(DM.FDConnection1.Connected());
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(Database, AValueWithASemicolonBecomesTwoParameters) {
    TForm_DBConfig form;
    // The fields are joined with ';' as typed, so "split.db;Mode=ro" becomes a Database and a Mode
    // parameter, and SQLite creates split.db.
    TypeSQLite(form, "split.db;Mode=ro");
    form.Button_TestClick();
    EXPECT_EQ(messages, (std::vector<std::string>{"Success"}));
    EXPECT_EQ(DM.FDConnection0.Params().Values("Database"), (dir / "split.db").string());
    EXPECT_EQ(DM.FDConnection0.Params().Values("Mode"), "ro");
    EXPECT_TRUE(fs::exists(dir / "split.db"));
}

TEST_F(Database, OkWithoutASettingsFileWritesOneTheNextStartCanRead) {
    // Port, resource index and the URL at that index are written as "port", "resource" and
    // "third".
    giPort = 8090;
    giResource = 2;
    gsResources[2] = "https://cdn.example/";
    TForm_DBConfig form;
    TypeSQLite(form, "ok.db");
    form.Button_OKClick();
    EXPECT_EQ(messages, (std::vector<std::string>{cSaved}));

    const std::string s = DialogSQLite("ok.db");
    kvjson::Value saved;
    ASSERT_EQ(kvLoadJsonFile(saved, (dir / "config.json").string()), 0);
    EXPECT_EQ(saved["connectionstring"].toText(), s);
    EXPECT_EQ(saved["port"].toInt(), 8090);
    EXPECT_EQ(saved["resource"].toInt(), 2);
    EXPECT_EQ(saved["third"].toText(), "https://cdn.example/");
    EXPECT_TRUE(saved["nightrestart"].toBool());
    EXPECT_EQ(saved["disconnect"].toText(), "Network is disconnected!");
    // The file is written indented, one member per line.
    EXPECT_NE(ReadConfig().find("\n  \"port\": 8090"), std::string::npos) << ReadConfig();

    // After OK, member 0 holds the new string but is closed, while members 1 to 4 are open.
    EXPECT_FALSE(DM.FDConnection0.Connected());
    EXPECT_EQ(DM.FDConnection0.ConnectionString(), TFDParamsText(s));
    for (int k = 1; k <= 4; ++k)
        EXPECT_TRUE(Pool(k)->Connected()) << k;

    // The next start reads every required key and opens the pool from the saved string.
    TMainForm next;
    // Making the window sets the program folder, so it is pointed back at the test folder before
    // loading.
    gsMainDir = dir.string() + "/";
    next.LoadSettings();
    EXPECT_EQ(giPort, 8090);
    EXPECT_EQ(next.ConnectionString(), s);
}

TEST_F(Database, OkWithoutASettingsFileWritesTheNightRestartSwitchAsItShows) {
    TMainForm main;
    gsMainDir = dir.string() + "/";  // the window sets the program folder
    // Unticked, ticked, unticked: the saved value follows the switch each time instead of keeping
    // the first.
    for (const bool ticked : {false, true, false}) {
        SCOPED_TRACE(ticked);
        // Removing the file each round keeps OK on the path that writes a new file.
        fs::remove(dir / "config.json");
        main.CheckBox_Restart->setChecked(ticked);
        TForm_DBConfig form;
        TypeSQLite(form, "ok.db");
        form.Button_OKClick();
        kvjson::Value saved;
        ASSERT_EQ(kvLoadJsonFile(saved, (dir / "config.json").string()), 0);
        EXPECT_EQ(saved["nightrestart"].toBool(), ticked);
    }
}

TEST_F(Database, OkRewritesTheExistingFileAndKeepsItsMembers) {
    std::ofstream(dir / "config.json")
        << R"({"port":8082,"resource":0,"third":"t","connectionstring":"","nightrestart":false,)"
           R"("extra":[1]})";
    // Set only in memory, so its absence afterwards proves the document was reloaded from the
    // file, not merged.
    gjoConfig.set("restartdate", 45000);
    TForm_DBConfig form;
    TypeSQLite(form, "ok.db");
    form.Button_OKClick();
    EXPECT_EQ(messages, (std::vector<std::string>{cSaved}));

    kvjson::Value saved;
    ASSERT_EQ(kvLoadJsonFile(saved, (dir / "config.json").string()), 0);
    auto expected =
        kvjson::Value::parse(R"({"port":8082,"resource":0,"third":"t","connectionstring":")" +
                             DialogSQLite("ok.db") + R"(","nightrestart":false,"extra":[1]})");
    // Only "connectionstring" changes; the file's other members, including the unknown "extra",
    // keep their values and order.
    EXPECT_EQ(saved, *expected) << "the file's members, in place, and nothing added";
    EXPECT_FALSE(gjoConfig.has("restartdate")) << "the file replaced the document";
    EXPECT_EQ(gjoConfig["disconnect"].toText(), "Network is disconnected!");
}

// A settings file that holds no object of settings would lose every setting in it if the
// dialog wrote its document back: it stays as the operator wrote it, and the dialog says why.
TEST_F(Database, OkLeavesASettingsFileThatIsNotJsonAsItIs) {
    // One file is broken JSON (a trailing comma, reported by line and column); the other is valid
    // JSON but an array.
    const std::pair<std::string, std::string> cases[] = {
        {"{\n  \"port\": 8082,\n  \"nightrestart\": false,\n}\n",
         R"(config.json is not JSON: line 4, column 1: expected a member name in double )"
         R"(quotes, found "}")"},
        {R"([{"port": 8082}])", "config.json holds an array, not an object of settings { ... }"},
    };
    for (const auto& [text, fault] : cases) {
        SCOPED_TRACE(text);
        messages.clear();
        std::ofstream(dir / "config.json") << text;
        // Taken before OK, so it can be compared exactly afterwards.
        const std::string document = gjoConfig.dump();
        TForm_DBConfig form;
        TypeSQLite(form, "ok.db");
        form.Button_OKClick();
        EXPECT_EQ(messages,
                  std::vector<std::string>{fault + "; the connection string is not saved: "
                                                   "correct the file and press OK again"});
        EXPECT_EQ(ReadConfig(), text);
        EXPECT_EQ(gjoConfig.dump(), document);
        EXPECT_FALSE(DM.FDConnection0.Connected());
        EXPECT_FALSE(DM.FDConnection1.Connected()) << "the pool is not opened on a string "
                                                      "that the next start does not know";
    }
}

TEST_F(Database, OkThatCannotConnectSavesNothing) {
    TForm_DBConfig form;
    // The MSAcc driver cannot connect, so OK reports "False", writes no file and opens no member.
    form.FormShow();  // MSAcc
    form.Button_OKClick();
    EXPECT_EQ(messages, (std::vector<std::string>{"False"}));
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_FALSE(DM.FDConnection1.Connected());
}

TEST_F(Database, StartupStepShowsTheStateOnTheButton) {
    TMainForm form;
    kvWireDatabase(form);
    // With the working directory elsewhere, "relative.db" appearing in the test folder shows the
    // path is resolved against the program folder.
    fs::current_path(fs::temp_directory_path());
    gsMainDir = dir.string() + "/";
    form.OpenDatabase("DriverID=SQLite;Database=relative.db");
    EXPECT_EQ(form.SpeedButton_DB->text().toStdString(), "DB ON");
    EXPECT_TRUE(fs::exists(dir / "relative.db")) << "relative to the program folder";
    EXPECT_TRUE(DM.FDConnection4.Connected());

    // Failure and an empty string both show "DB Off", and neither shows a message box.
    form.OpenDatabase("DriverID=MSAcc");
    EXPECT_EQ(form.SpeedButton_DB->text().toStdString(), "DB Off");
    form.OpenDatabase("");
    EXPECT_EQ(form.SpeedButton_DB->text().toStdString(), "DB Off");
    EXPECT_TRUE(messages.empty());
}

TEST_F(Database, DatabaseButtonOpensThePoolWhenTheDialogCloses) {
    TMainForm form;
    kvWireDatabase(form);
    ASSERT_NE(Form_DBConfig, nullptr);

    // Cancel with no configured string: the pool is tried with "DriverID=MSAcc" alone.
    QTimer::singleShot(0, [] { Form_DBConfig->Button_Cancel->click(); });
    form.SpeedButton_DB->click();
    EXPECT_FALSE(Form_DBConfig->isVisible());
    EXPECT_EQ(
        messages,
        (std::vector<std::string>{"Driver MSAcc is not available: only SQLite is supported"}));

    // A successful test before Cancel leaves its string for the pool.
    messages.clear();
    // Cancel does not undo a successful test: its string stays on member 0, and the pool opens
    // with it once the dialog closes.
    QTimer::singleShot(0, [this] {
        TypeSQLite(*Form_DBConfig, "button.db");
        Form_DBConfig->Button_Test->click();
        Form_DBConfig->Button_Cancel->click();
    });
    form.SpeedButton_DB->click();
    EXPECT_EQ(messages, (std::vector<std::string>{"Success"}));
    for (int k = 0; k <= 4; ++k)
        EXPECT_TRUE(Pool(k)->Connected()) << k;
}

}  // namespace

int main(int argc, char** argv) {
    // Test discovery runs the program without the test environment; no window is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Qt gets the static argument copy, so Google Test's own flags do not reach it.
    QApplication app(gArgc, gArgv);
    return RUN_ALL_TESTS();
}
