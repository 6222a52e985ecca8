// Start-up configuration: config.json, and control libraries loaded from vcls/.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/kvVars.h"
#include "host/Main.h"
#include "host/MessageBox.h"

namespace fs = std::filesystem;

namespace {

int gArgc = 1;
char gArg0[] = "config_test";
char* gArgv[] = {gArg0, nullptr};

class Config : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxAnswerer([this](const std::string& text) {
            messages.push_back(text);
            return QMessageBox::Ok;
        });
        form = std::make_unique<TMainForm>();
        kvResetVars();
        folder = fs::temp_directory_path() / ("korvo-config-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        gsMainDir = folder.string() + "/";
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
        form = std::make_unique<TMainForm>();
        kvResetVars();
        gsMainDir = folder.string() + "/";
        giPort = 8081;
        messages.clear();
    }
    void WriteConfig(const std::string& extra, const std::string& required = kRequired) {
        std::ofstream(folder / "config.json") << "{" << required << extra << "}";
    }
    // Runs LoadSettings; the error text, or empty when it went through.
    std::string Load() {
        try {
            form->LoadSettings();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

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

// One setting of config.json: a value that applies, the setting in force after it and
// without it, and how to read the setting in force.
struct Setting {
    const char* key;
    const char* value;
    std::string applied;
    std::string byDefault;
    std::function<std::string(TMainForm&)> inForce;
};

std::string OnOff(bool on) {
    return on ? "on" : "off";
}

std::vector<Setting> Settings() {
    return {
        {"port", "8085", "8085", "8081", [](TMainForm&) { return std::to_string(giPort); }},
        {"resource", "1", "1", "0", [](TMainForm&) { return std::to_string(giResource); }},
        {"third", R"("https://x/dist")", "https://x/dist", "built-in",
         [](TMainForm&) { return gsResources[2] == gsResources[1] ? "built-in" : gsResources[2]; }},
        {"connectionstring", R"("cs")", "cs", "",
         [](TMainForm& f) { return f.ConnectionString(); }},
        {"max_upload_size", "2", "2", "60",
         [](TMainForm&) { return std::to_string(giMaxUploadSize); }},
        {"expire", "30", "30", "600", [](TMainForm&) { return std::to_string(giExpire); }},
        {"upload_dir", R"("files")", "files/", "upload/", [](TMainForm&) { return gsUploadDir; }},
        {"errorhtml", R"("<p>gone</p>")", "<p>gone</p>", "built-in",
         [](TMainForm&) { return gsErrorHtml == gsDefaultErrorHtml ? "built-in" : gsErrorHtml; }},
        {"disconnect", R"("off")", "off", "Network is disconnected!",
         [](TMainForm&) { return gjoConfig["disconnect"].toText(); }},
        {"nightrestart", "false", "off", "on",
         [](TMainForm& f) { return OnOff(f.CheckBox_Restart->isChecked()); }},
    };
}

// Every setting in force, "key=value" a line.
std::string SettingsInForce(TMainForm& form) {
    std::string text;
    for (const Setting& setting : Settings())
        text += std::string(setting.key) + "=" + setting.inForce(form) + "\n";
    return text;
}

std::string DefaultSettings() {
    std::string text;
    for (const Setting& setting : Settings())
        text += std::string(setting.key) + "=" + setting.byDefault + "\n";
    return text;
}

const std::string cReport = "Settings that cannot be applied:\n  ";

// A value that does not fit its setting is reported by name with what the key takes and what
// is used instead, and keeps its default; every other setting, before and after it, still
// applies. Values at the edges of what a key takes apply without a word.
TEST_F(Config, AValueThatDoesNotFitIsReportedAndKeepsItsDefault) {
    fs::create_directories(folder / "a");
    std::ofstream(folder / "a" / "file") << "in the way";
    struct Case {
        std::string key;
        const char* value;  // nullptr: the key is missing
        // The line reported: whole when it starts with the key or "[", else what follows
        // "<key>: <value> ". Empty: the value applies without a word, `inForce` the setting.
        std::string report;
        std::string inForce = {};
    };
    const auto notA = [](const std::string& wanted, const std::string& used) {
        return "is not " + wanted + "; " + used;
    };
    const auto text = [](const std::string& wanted, const std::string& used) {
        return "is text, not " + wanted + "; " + used;
    };
    const std::string port = "a whole number from 1 to 65535", port8081 = "8081 is used";
    const std::string mb = "a whole number of MB from 1 to 2147483647", mb60 = "60 is used";
    const std::string seconds = "a whole number of seconds from 1 to 2147483647";
    const std::string resource = "a whole number (0 local, 1 public, 2 third)";
    const std::string quoted = "text in double quotes";
    const std::string night = "true, false or a number", stays = "the night restart stays on";
    const std::vector<Case> cases = {
        {"port", nullptr, "[port] property not found; 8081 is used"},
        {"port", R"("eighty")", text(port, port8081)},
        {"port", R"("8085")", text(port, port8081)},
        {"port", "0", notA(port, port8081)},
        {"port", "-1", notA(port, port8081)},
        {"port", "65536", notA(port, port8081)},
        {"port", "8093.5", "port: 8093.5 is not a whole number from 1 to 65535; 8081 is used"},
        {"port", "4294975377", notA(port, port8081)},
        {"port", "-0.0", "port: 0 " + notA(port, port8081)},
        {"port", "1e300", "port: 1e+300 " + notA(port, port8081)},
        {"port", "true", notA(port, port8081)},
        {"port", "null", notA(port, port8081)},
        {"port", "[8085]", notA(port, port8081)},
        {"port", R"({"n":8085})", notA(port, port8081)},
        {"port", "8085.0", "", "8085"},
        {"port", "8.085e3", "", "8085"},
        {"port", "1", "", "1"},
        {"port", "65535", "", "65535"},
        {"resource", nullptr, "[resource] property not found; 0 is used"},
        {"resource", "null", notA(resource, "0 is used")},
        {"resource", "0.5", notA(resource, "0 is used")},
        {"resource", R"("1")", text(resource, "0 is used")},
        {"resource", "true", notA(resource, "0 is used")},
        {"resource", "1e30", "resource: 1e+30 " + notA(resource, "0 is used")},
        {"resource", "2", "", "2"},
        {"resource", "-1", "", "2"},
        {"third", nullptr, "[third] property not found; the built-in base is used"},
        {"third", "null", notA(quoted, "the built-in base is used")},
        {"third", "5", notA(quoted, "the built-in base is used")},
        {"third", R"({"a":1})", notA(quoted, "the built-in base is used")},
        {"connectionstring", nullptr,
         "[connectionstring] property not found; there is no database"},
        {"connectionstring", "false", notA(quoted, "there is no database")},
        {"connectionstring", "[]", notA(quoted, "there is no database")},
        {"max_upload_size", R"("big")", text(mb, mb60)},
        {"max_upload_size", "0", notA(mb, mb60)},
        {"max_upload_size", "-1", notA(mb, mb60)},
        {"max_upload_size", "1.5", notA(mb, mb60)},
        {"max_upload_size", "2147483648", notA(mb, mb60)},
        {"max_upload_size", "true", notA(mb, mb60)},
        {"max_upload_size", "2147483647", "", "2147483647"},
        {"max_upload_size", "100.0", "", "100"},
        {"expire", "null", notA(seconds, "600 is used")},
        {"expire", "0", notA(seconds, "600 is used")},
        {"expire", "-5", notA(seconds, "600 is used")},
        {"expire", "0.5", notA(seconds, "600 is used")},
        {"expire", "2147483648", notA(seconds, "600 is used")},
        {"expire", R"("30")", text(seconds, "600 is used")},
        {"expire", "1", "", "1"},
        {"upload_dir", R"("apps")", R"(upload_dir: "apps" refused: )"},
        {"upload_dir", R"("a/file/b")", R"(upload_dir: "a/file/b" refused: a/file is a file)"},
        {"upload_dir", "null", notA(quoted, "uploads go to upload/")},
        {"upload_dir", "5", notA(quoted, "uploads go to upload/")},
        {"upload_dir", R"(["files"])", notA(quoted, "uploads go to upload/")},
        {"errorhtml", "null", notA(quoted, "the built-in page is used")},
        {"errorhtml", "5", notA(quoted, "the built-in page is used")},
        {"disconnect", "null", notA(quoted, R"("Network is disconnected!" is used)")},
        {"disconnect", "[1]", notA(quoted, R"("Network is disconnected!" is used)")},
        {"nightrestart", nullptr, "[nightrestart] property not found; " + stays},
        {"nightrestart", R"("false")", text(night, stays)},
        {"nightrestart", R"("maybe")", text(night, stays)},
        {"nightrestart", "null", notA(night, stays)},
        {"nightrestart", "[]", notA(night, stays)},
        {"nightrestart", "0", "", "off"},
        {"nightrestart", "-0", "", "off"},
        {"nightrestart", "0.5", "", "on"},
        {"nightrestart", "true", "", "on"},
    };
    for (const Case& c : cases) {
        const std::string label = c.key + "=" + (c.value ? c.value : "missing");
        Renew();
        std::string config;
        std::string expected;
        for (const Setting& setting : Settings()) {
            const bool tried = setting.key == c.key;
            const std::string inForce = !tried              ? setting.applied
                                        : !c.report.empty() ? setting.byDefault
                                                            : c.inForce;
            expected += std::string(setting.key) + "=" + inForce + "\n";
            if (!tried || c.value != nullptr) {
                config += std::string(config.empty() ? "" : ",") + "\"" + setting.key +
                          "\":" + (tried ? c.value : setting.value);
            }
        }
        WriteConfig("", config);
        EXPECT_EQ(Load(), "") << label;
        EXPECT_EQ(SettingsInForce(*form), expected) << label;
        if (c.report.empty()) {
            EXPECT_EQ(messages, std::vector<std::string>{}) << label;
            continue;
        }
        const bool whole = c.report.starts_with(c.key) || c.report.starts_with("[");
        const std::string line = whole ? c.report : c.key + ": " + c.value + " " + c.report;
        EXPECT_EQ(messages.size(), 1u) << label;
        if (messages.size() != 1)
            continue;
        EXPECT_TRUE(messages[0].starts_with(cReport + line)) << label << ": " << messages[0];
        EXPECT_EQ(std::count(messages[0].begin(), messages[0].end(), '\n'), 1) << messages[0];
    }
    EXPECT_FALSE(fs::exists(folder / "5")) << "a number is no folder name";
}

// A file that holds no object of settings applies none of them. The report says where it
// stops being JSON (line, column, what stands there) and what runs instead, rather than a
// missing key for every required one.
TEST_F(Config, AFileThatIsNotJsonIsReportedWhereItStopsAndTheDefaultsRun) {
    const std::string defaults =
        "every setting keeps its default: port 8081, uploads of up to 60 MB into upload/, "
        "pages live 600 s, night restart on, no database";
    const std::string value =
        "expected a value: text in double quotes, a number, true, false, null, { or [";
    const std::pair<std::string, std::string> cases[] = {
        {"{\n  \"port\": 8085,\n  \"max_upload_size\": 2,\n}\n",
         R"(line 4, column 1: expected a member name in double quotes, found "}")"},
        {"{\n  // the port that the server listens on\n  \"port\": 8085\n}",
         "line 2, column 3: expected a member name in double quotes, found \"// the port that "
         "the\u2026\""},
        {"{\"port\": 8085, \"nightrestart\": false}\n// the end\n",
         R"(line 2, column 1: expected the end of the text, found "// the end")"},
        {"# settings\n{\"port\": 8085}",
         R"(line 1, column 1: expected { or [, found "# settings")"},
        {"not json at all", R"(line 1, column 1: expected { or [, found "not json at all")"},
        {"", "line 1, column 1: expected { or [, found the end of the file"},
        {"{'port': 8085}",
         R"(line 1, column 2: expected a member name in double quotes, found "'port': 8085}")"},
        {R"({"port":)", "line 1, column 9: " + value + ", found the end of the file"},
        {"{\"port\": 8085\n\"expire\": 30}",
         R"(line 2, column 1: expected a comma or }, found "\"expire\": 30}")"},
        {R"({"nightrestart": flase})", "line 1, column 18: " + value + R"(, found "flase}")"},
        {R"({"port": 1e400})", R"(line 1, column 10: a number too large to read, found "1e400}")"},
        {"{\"third\": \"Gr\u00fc\u00dfe\", \"errorhtml\": \"a\nb\"}",
         R"(line 1, column 35: a line break or control character inside a text, found "\n")"},
        {R"({"upload_dir": "C:\upload"})",
         R"(line 1, column 19: expected four hexadecimal digits after \u, found "\\upload\"}")"},
        {R"({"errorhtml": "<p>gone</p>})",
         "line 1, column 28: expected a closing double quote, found the end of the file"},
    };
    for (const auto& [text, place] : cases) {
        Renew();
        std::ofstream(folder / "config.json") << text;
        EXPECT_EQ(Load(), "") << text;
        EXPECT_EQ(messages, std::vector<std::string>{cReport + "config.json is not JSON: " + place +
                                                     "\n  " + defaults})
            << text;
        EXPECT_EQ(SettingsInForce(*form), DefaultSettings()) << text;
        EXPECT_EQ(gjoConfig.dump(), R"({"disconnect":"Network is disconnected!"})") << text;
    }
    // JSON, but no object of settings
    Renew();
    std::ofstream(folder / "config.json") << R"([{"port": 8085}])";
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(messages, std::vector<std::string>{cReport +
                                                 "config.json holds an array, not an object of "
                                                 "settings { ... }\n  " +
                                                 defaults});
    EXPECT_EQ(SettingsInForce(*form), DefaultSettings());
}

TEST_F(Config, ResourceChoice) {
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"7", 2}, {"-1", 2}};
    for (const auto& [value, expected] : cases) {
        giResource = 0;
        form->RadioButton_Local->setChecked(true);
        WriteConfig("", std::string(R"("port":1,"resource":)") + value +
                            R"(,"third":"t","connectionstring":"","nightrestart":1)");
        EXPECT_EQ(Load(), "") << value;
        EXPECT_EQ(giResource, expected) << value;
    }
}

TEST_F(Config, NightRestartSwitch) {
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
    WriteConfig(R"(,"upload_dir":"  files  ")");
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(gsUploadDir, "files/");
    EXPECT_TRUE(fs::is_directory(folder / "files"));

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
    const std::string database = R"("port":1,"resource":0,"third":"t","nightrestart":1,)"
                                 R"("connectionstring":"DriverID=SQLite;Database=.\\data\\k.db")";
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
    EXPECT_FALSE(fs::exists(folder / ".hidden"));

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
    fs::copy_file(fs::path(KORVO_FIXTURE_DIR) / "page_vcls" / "kvtbutton.dll",
                  folder / "vcls" / "KvTButton.DLL");
    std::ofstream(folder / "vcls" / "broken.dll") << "not a library";
    std::ofstream(folder / "vcls" / ".hidden.dll") << "not listed";
    std::ofstream(folder / "vcls" / "notes.txt") << "not a library";

    const std::vector<std::string> files = kvListDlls(gsMainDir + "vcls/");
    EXPECT_EQ(files, (std::vector<std::string>{"broken.dll", "KvTButton.DLL"}));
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
    form->LoadControlLibraries({});
    EXPECT_EQ(messages, (std::vector<std::string>{"No Korvo support vcls found! Please compile "
                                                  "all .dpr in Source\\kvVcls directory!"}));
    EXPECT_TRUE(gaVclDlls.empty());
    ASSERT_NE(goVclDllIndex, nullptr);
    EXPECT_TRUE(goVclDllIndex->empty());
}

TEST_F(VclLoading, ApplicationListSkipsHotUpdateCopies) {
    form->FileListBox_Apps = {"alpha.dll", "Beta.dll", "alpha__1.dll"};
    form->FillApplicationList();
    ASSERT_EQ(form->ListView_Apps->count(), 2);
    EXPECT_EQ(form->ListView_Apps->item(0)->text().toStdString(), "alpha");
    EXPECT_EQ(form->ListView_Apps->item(1)->text().toStdString(), "Beta");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(gArgc, gArgv);
    return RUN_ALL_TESTS();
}
