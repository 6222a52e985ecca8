// Start-up configuration: config.json, and control libraries loaded from vcls/.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/kvVars.h"
#include "host/Main.h"
#include "host/MessageBox.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps references to argc and argv, so they live as globals that outlive it; gArgv
// ends with a null pointer.
int gArgc = 1;
char gArg0[] = "config_test";
char* gArgv[] = {gArg0, nullptr};

// Each test gets a new main form, the built-in settings, and an empty per-process temporary folder
// as the program folder. Message boxes are captured into messages instead of being shown.
class Config : public ::testing::Test {
protected:
    void SetUp() override {
        // Answering Ok lets LoadSettings go on past a report; recording the text lets tests count
        // and match reports.
        SetMessageBoxAnswerer([this](const std::string& text) {
            messages.push_back(text);
            return QMessageBox::Ok;
        });
        form = std::make_unique<TMainForm>();
        kvResetVars();
        // The process id in the name keeps simultaneous runs of this binary apart.
        folder = fs::temp_directory_path() / ("korvo-config-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The trailing slash is needed because names are appended directly, as in gsMainDir +
        // "vcls/".
        gsMainDir = folder.string() + "/";
        // This is the value the tests treat as the port's default, for example when there is no
        // config.json.
        giPort = 8081;
    }
    void TearDown() override {
        form.reset();
        SetMessageBoxAnswerer(nullptr);
        fs::remove_all(folder);
        kvResetVars();
    }
    // A new main window and the settings' built-in values, as at a new start.
    void Renew() {
        // Loop tests call this per case, so each case starts from defaults and counts only its own
        // messages.
        form = std::make_unique<TMainForm>();
        kvResetVars();
        gsMainDir = folder.string() + "/";
        giPort = 8081;
        messages.clear();
    }
    // The file is "{" + required + extra + "}", so a non-empty extra must start with a comma. The
    // temporary stream closes at the end of the statement, so the file is complete before Load.
    void WriteConfig(const std::string& extra, const std::string& required = kRequired) {
        std::ofstream(folder / "config.json") << "{" << required << extra << "}";
    }
    // Runs LoadSettings; the error text, or empty when it went through.
    std::string Load() {
        // LoadSettings reports bad settings through message boxes and still returns, so "" only
        // means nothing was thrown.
        try {
            form->LoadSettings();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // These five keys are the ones a broken file reports as missing.
    static constexpr const char* kRequired =
        R"("port":8085,"resource":0,"third":"https://x/dist","connectionstring":"cs","nightrestart":true)";
    std::unique_ptr<TMainForm> form;
    fs::path folder;
    std::vector<std::string> messages;
};

TEST_F(Config, WithoutAFileTheDefaultsStand) {
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(giPort, 8081);
    EXPECT_EQ(giResource, 0);
    EXPECT_EQ(giExpire, 600);
    EXPECT_EQ(giMaxUploadSize, 60);
    EXPECT_EQ(gsUploadDir, "upload/");
    EXPECT_TRUE(form->CheckBox_Restart->isChecked());
    EXPECT_EQ(form->ConnectionString(), "");
    EXPECT_EQ(gjoConfig.dump(), R"({"disconnect":"Network is disconnected!"})");
    EXPECT_TRUE(gjoConfig["other"].isNull());  // lenient without a file
}

TEST_F(Config, RequiredAndOptionalKeys) {
    WriteConfig(R"(,"max_upload_size":2,"expire":30,"errorhtml":"<p>gone</p>","disconnect":"off")");
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(giPort, 8085);
    EXPECT_EQ(form->SpinEdit_Port->value(), 8085);
    EXPECT_EQ(gsResources[2], "https://x/dist");
    EXPECT_EQ(form->ConnectionString(), "cs");
    EXPECT_EQ(giMaxUploadSize, 2);
    EXPECT_EQ(giExpire, 30);
    EXPECT_EQ(gsErrorHtml, "<p>gone</p>");
    EXPECT_EQ(gjoConfig["disconnect"].toText(), "off");
    EXPECT_THROW(gjoConfig["absent"], kvjson::JsonError);  // strict with a file
}

// One setting of config.json: a value that applies, how to see it applied, and how to see
// that the setting kept its default.
struct Setting {
    const char* key;
    // The value is JSON text placed after the key as it is, so string values carry their own
    // quotes.
    const char* value;
    std::function<bool(TMainForm&)> applied;
    std::function<bool(TMainForm&)> isDefault;
};

// The checks read globals or the form when called, so the same list serves to build a config and
// to inspect the result.
std::vector<Setting> Settings() {
    // This reads gjoConfig anew on each call; the lambdas below copy it.
    auto disconnect = [] { return gjoConfig["disconnect"].toText(); };
    return {
        {"port", "8085", [](TMainForm&) { return giPort == 8085; },
         [](TMainForm&) { return giPort == 8081; }},
        {"resource", "1", [](TMainForm&) { return giResource == 1; },
         [](TMainForm&) { return giResource == 0; }},
        {"third", R"("https://x/dist")",
         [](TMainForm&) { return gsResources[2] == "https://x/dist"; },
         [](TMainForm&) { return gsResources[2] == gsResources[1]; }},
        {"connectionstring", R"("cs")", [](TMainForm& f) { return f.ConnectionString() == "cs"; },
         [](TMainForm& f) { return f.ConnectionString().empty(); }},
        {"max_upload_size", "2", [](TMainForm&) { return giMaxUploadSize == 2; },
         [](TMainForm&) { return giMaxUploadSize == 60; }},
        {"expire", "30", [](TMainForm&) { return giExpire == 30; },
         [](TMainForm&) { return giExpire == 600; }},
        {"upload_dir", R"("files")", [](TMainForm&) { return gsUploadDir == "files/"; },
         [](TMainForm&) { return gsUploadDir == "upload/"; }},
        {"errorhtml", R"("<p>gone</p>")", [](TMainForm&) { return gsErrorHtml == "<p>gone</p>"; },
         [](TMainForm&) { return gsErrorHtml == gsDefaultErrorHtml; }},
        {"disconnect", R"("off")", [=](TMainForm&) { return disconnect() == "off"; },
         [=](TMainForm&) { return disconnect() == "Network is disconnected!"; }},
        {"nightrestart", "false", [](TMainForm& f) { return !f.CheckBox_Restart->isChecked(); },
         [](TMainForm& f) { return f.CheckBox_Restart->isChecked(); }},
    };
}

// A setting that cannot be applied is reported by name and keeps its default; every other
// setting, before and after it, still applies.
TEST_F(Config, ASettingThatCannotBeAppliedKeepsItsDefaultAndTheOthersApply) {
    // A regular file at a/file makes "a/file/b" impossible to create, which produces the "a/file
    // is a file" report.
    fs::create_directories(folder / "a");
    std::ofstream(folder / "a" / "file") << "in the way";
    struct Bad {
        const char* key;
        const char* value;  // nullptr: the key is missing
        const char* message;
    };
    // Messages are matched as substrings; an entry ending in ": " fixes only the prefix and leaves
    // the converter's own wording open.
    const Bad cases[] = {
        {"port", nullptr, "[port] property not found"},
        {"port", R"("eighty")", "port: "},
        {"resource", nullptr, "[resource] property not found"},
        {"resource", "null", "resource: cannot convert null"},
        {"third", nullptr, "[third] property not found"},
        {"third", "null", "third: cannot convert null"},
        {"connectionstring", nullptr, "[connectionstring] property not found"},
        {"max_upload_size", R"("big")", "max_upload_size: "},
        {"expire", "null", "expire: cannot convert null"},
        {"upload_dir", R"("apps")", R"(upload_dir: "apps" refused: )"},
        {"upload_dir", R"("a/file/b")", R"(upload_dir: "a/file/b" refused: a/file is a file)"},
        {"upload_dir", "null", "upload_dir: cannot convert null"},
        {"errorhtml", "null", "errorhtml: cannot convert null"},
        {"disconnect", "null", "disconnect: cannot convert null"},
        {"nightrestart", nullptr, "[nightrestart] property not found"},
        {"nightrestart", R"("maybe")", "nightrestart: "},
    };
    // Each case writes every setting's good value, except that the bad key gets the bad value, or
    // is left out when value is nullptr.
    for (const Bad& bad : cases) {
        const std::string label = std::string(bad.key) + "=" + (bad.value ? bad.value : "missing");
        Renew();
        std::string config;
        for (const Setting& setting : Settings()) {
            const bool failing = setting.key == std::string(bad.key);
            if (failing && bad.value == nullptr)
                continue;
            // A comma goes only between entries. For {"port", nullptr}, port is skipped and the
            // text begins "resource":1 with no leading comma.
            config += std::string(config.empty() ? "" : ",") + "\"" + setting.key +
                      "\":" + (failing ? bad.value : setting.value);
        }
        // The built text is passed as required, so kRequired is not added.
        WriteConfig("", config);
        EXPECT_EQ(Load(), "") << label;
        // Exactly one report means the bad setting is named and nothing else is.
        ASSERT_EQ(messages.size(), 1u) << label;
        EXPECT_NE(messages[0].find(bad.message), std::string::npos) << label << ": " << messages[0];
        for (const Setting& setting : Settings()) {
            const bool failing = setting.key == std::string(bad.key);
            EXPECT_TRUE(failing ? setting.isDefault(*form) : setting.applied(*form))
                << label << ": " << setting.key;
        }
    }
}

// Not JSON, a JSON array and a cut-off object are all treated as a file holding no object.
TEST_F(Config, AFileThatIsNoObjectReportsEveryRequiredKey) {
    for (const char* text : {"not json at all", "[1,2]", R"({"port":)"}) {
        Renew();
        std::ofstream(folder / "config.json") << text;
        EXPECT_EQ(Load(), "") << text;
        ASSERT_EQ(messages.size(), 1u) << text;
        // The single report names all five required keys.
        for (const char* key : {"port", "resource", "third", "connectionstring", "nightrestart"})
            EXPECT_NE(messages[0].find(std::string("[") + key + "] property not found"),
                      std::string::npos)
                << text << ": " << messages[0];
        // Every setting stays at its default, the optional ones included.
        for (const Setting& setting : Settings())
            EXPECT_TRUE(setting.isDefault(*form)) << text << ": " << setting.key;
    }
}

TEST_F(Config, ResourceChoice) {
    // Any value other than 0 or 1, such as 7 or -1, selects 2.
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"7", 2}, {"-1", 2}};
    for (const auto& [value, expected] : cases) {
        // State is reset before each case so a case cannot pass on the previous one's result.
        giResource = 0;
        form->RadioButton_Local->setChecked(true);
        WriteConfig("", std::string(R"("port":1,"resource":)") + value +
                            R"(,"third":"t","connectionstring":"","nightrestart":1)");
        EXPECT_EQ(Load(), "") << value;
        EXPECT_EQ(giResource, expected) << value;
    }
}

TEST_F(Config, NightRestartSwitch) {
    // Both JSON booleans and the numbers 1 and 0 are accepted.
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"1", true}, {"false", false}, {"0", false}};
    for (const auto& [value, ticked] : cases) {
        WriteConfig("", std::string(R"("port":1,"resource":0,"third":"t","connectionstring":"",)") +
                            R"("nightrestart":)" + value);
        EXPECT_EQ(Load(), "") << value;
        EXPECT_EQ(form->CheckBox_Restart->isChecked(), ticked) << value;
    }
}

TEST_F(Config, UploadFolder) {
    // Surrounding spaces are trimmed, a trailing slash is added and the folder is created.
    WriteConfig(R"(,"upload_dir":"  files  ")");
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(gsUploadDir, "files/");
    EXPECT_TRUE(fs::is_directory(folder / "files"));

    // An empty value falls back to upload/.
    WriteConfig(R"(,"upload_dir":"")");
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(gsUploadDir, "upload/");

    // every missing level is made
    WriteConfig(R"(,"upload_dir":"a\\b/c")");
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(gsUploadDir, "a/b/c/");
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
    EXPECT_TRUE(messages.empty());
}

// Everything in the upload folder is served: a folder that is not a plain subfolder of the
// program folder is refused with a message, and uploads go to upload/.
TEST_F(Config, UploadFolderThatIsNotAPlainSubfolderIsRefused) {
    fs::create_directories(folder / "data");
    // With this connection string, "DATA" is refused in the list below, while "data//up" passes in
    // the next loop.
    const std::string database = R"("port":1,"resource":0,"third":"t","nightrestart":1,)"
                                 R"("connectionstring":"DriverID=SQLite;Database=.\\data\\k.db")";
    // Ordinary C++ literals double each backslash, so "Vcls\\\\x" reaches JSON as Vcls\\x and is
    // read as Vcls\x.
    const std::pair<const char*, std::string> refused[] = {
        {"./", kRequired},          {".", kRequired},         {" / ", kRequired},
        {"apps", kRequired},        {"Vcls\\\\x", kRequired}, {"dist", kRequired},
        {"../out", kRequired},      {"/tmp/out", kRequired},  {".hidden", kRequired},
        {"config.json", kRequired}, {"a/../..", kRequired},   {"C:\\\\up", kRequired},
        {"DATA", database},
    };
    for (const auto& [value, required] : refused) {
        messages.clear();
        WriteConfig(std::string(R"(,"upload_dir":")") + value + "\"", required);
        EXPECT_EQ(Load(), "") << value;
        EXPECT_EQ(gsUploadDir, "upload/") << value;
        ASSERT_EQ(messages.size(), 1u) << value;
        EXPECT_NE(messages[0].find("upload_dir"), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("refused"), std::string::npos) << messages[0];
    }
    // A refused folder is never created.
    EXPECT_FALSE(fs::exists(folder / ".hidden"));

    // A leading "./" is dropped, backslashes become slashes, a doubled slash collapses and a
    // trailing slash is added.
    const std::pair<const char*, const char*> plain[] = {
        {"./files/", "files/"}, {".\\\\files", "files/"}, {"data//up", "data/up/"}};
    for (const auto& [value, used] : plain) {
        messages.clear();
        WriteConfig(std::string(R"(,"upload_dir":")") + value + "\"", database);
        EXPECT_EQ(Load(), "") << value;
        EXPECT_EQ(gsUploadDir, used) << value;
        EXPECT_TRUE(messages.empty()) << value;
    }
}

class VclLoading : public Config {};

TEST_F(VclLoading, LibrariesAreEnteredUnderLowerCaseNames) {
    fs::create_directories(folder / "vcls");
    // The library is copied under a mixed-case name and must be entered as "kvtbutton.dll".
    fs::copy_file(fs::path(KORVO_FIXTURE_DIR) / "page_vcls" / "kvtbutton.dll",
                  folder / "vcls" / "KvTButton.DLL");
    std::ofstream(folder / "vcls" / "broken.dll") << "not a library";
    std::ofstream(folder / "vcls" / ".hidden.dll") << "not listed";
    std::ofstream(folder / "vcls" / "notes.txt") << "not a library";

    // Only .dll names are listed, in any case; names starting with a dot are skipped, and the list
    // is sorted ignoring case, so "broken.dll" comes first.
    const std::vector<std::string> files = kvListDlls(gsMainDir + "vcls/");
    EXPECT_EQ(files, (std::vector<std::string>{"broken.dll", "KvTButton.DLL"}));
    // A library that fails to load still takes its slot, with Inst 0 and no GetHead, and raises no
    // message; the index maps the lower-case name to its slot.
    form->LoadControlLibraries(files);
    ASSERT_EQ(gaVclDlls.size(), 2u);
    EXPECT_EQ(gaVclDlls[0].DllName, "broken.dll");
    EXPECT_EQ(gaVclDlls[0].Inst, 0u);
    EXPECT_EQ(gaVclDlls[0].GetHead, nullptr);
    EXPECT_EQ(gaVclDlls[1].DllName, "kvtbutton.dll");
    EXPECT_NE(gaVclDlls[1].Inst, 0u);
    EXPECT_NE(gaVclDlls[1].GetHead, nullptr);
    EXPECT_EQ(goVclDllIndex->at("kvtbutton.dll"), 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(VclLoading, AnEmptyFolderIsReportedAndLeavesAnEmptyTable) {
    // An empty list raises one report and leaves an empty table and an empty, non-null index.
    form->LoadControlLibraries({});
    EXPECT_EQ(messages, (std::vector<std::string>{"No Korvo support vcls found! Please compile "
                                                  "all .dpr in Source\\kvVcls directory!"}));
    EXPECT_TRUE(gaVclDlls.empty());
    ASSERT_NE(goVclDllIndex, nullptr);
    EXPECT_TRUE(goVclDllIndex->empty());
}

TEST_F(VclLoading, ApplicationListSkipsHotUpdateCopies) {
    // "alpha__1.dll" is left out; the others are shown without ".dll" and keep their case.
    form->FileListBox_Apps = {"alpha.dll", "Beta.dll", "alpha__1.dll"};
    form->FillApplicationList();
    ASSERT_EQ(form->ListView_Apps->count(), 2);
    EXPECT_EQ(form->ListView_Apps->item(0)->text().toStdString(), "alpha");
    EXPECT_EQ(form->ListView_Apps->item(1)->text().toStdString(), "Beta");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The offscreen platform applies unless the caller chose one, so the tests run without a
    // display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication gets its own argv, so Google Test's flags never reach Qt.
    QApplication app(gArgc, gArgv);
    return RUN_ALL_TESTS();
}
