// Window creation, the settings file and the command line.
#include <charconv>

#include "Main.h"
#include "MessageBox.h"
#include "UploadFolders.h"
#include "engine/kvLog.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "requests/kvRestart.h"
#include "system/Files.h"

namespace {

const char* const cDisconnectDefault = "Network is disconnected!";

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// A configured folder written with "\" is read with "/", and always ends with "/".
std::string NormaliseUploadDir(const std::string& value) {
    std::string dir = Trim(value);
    if (dir.empty())
        return "upload/";
    for (char& c : dir) {
        if (c == '\\')
            c = '/';
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

// Everything in the upload folder is served and uploads may replace files there: a folder that
// is not a plain subfolder of the program folder is refused, with a message, for "upload/".
std::string CheckedUploadDir(const std::string& value) {
    const std::string dir = NormaliseUploadDir(value);
    const std::string refusal = kvUploadDirRefusal(gsMainDir, dir);
    if (refusal.empty())
        return kvPlainFolder(dir);
    const std::string message =
        "upload_dir \"" + Trim(value) + "\" refused: " + refusal + "; uploads go to upload/";
    AddMsg(" -> " + message);
    ShowMessageBox(message, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Warning);
    return "upload/";
}

bool IsTicked(const kvjson::Value& v) {
    return v.isBool() ? v.toBool() : v.toDouble() != 0;
}

}  // namespace

int kvArgToInt(const std::string& text, int fallback) {
    int value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    return (ec == std::errc() && end == last && first != last) ? value : fallback;
}

void TMainForm::FormCreate() {
    try {
        gsMainDir = kvsys::ExecutableDir();
        if (!kvsys::DirectoryExists(gsMainDir + "apps") && !kvsys::CreateDir(gsMainDir + "apps")) {
            throw std::runtime_error("Cannot create folder " + gsMainDir + "apps");
        }
        giPort = 8081;
        LoadSettings();
        if (OpenDatabase) {
            OpenDatabase(FConnectionString);
        } else if (DatabaseStep) {
            DatabaseStep(*this, FConnectionString);
        } else if (FConnectionString.empty()) {
            SpeedButton_DB->setText(QStringLiteral("DB Off"));
        }
        gdStartTime = kvsys::Now();
        FileListBox_Apps = kvListDlls(gsMainDir + "apps/");
        kvsys::SetCurrentDir(gsMainDir);
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Critical);
    }
    // Expiry counts seconds since the start; it must never count from zero.
    if (gdStartTime == 0)
        gdStartTime = kvsys::Now();
    kvTakeOverRestartDate();
}

void TMainForm::LoadSettings() {
    gjoConfig = kvjson::Value::Object();
    const std::string file = gsMainDir + "config.json";
    if (!kvsys::FileExists(file)) {
        gjoConfig.set("disconnect", cDisconnectDefault);
        return;
    }
    kvLoadJsonFile(gjoConfig, file);
    const kvjson::Value& config = gjoConfig;
    giPort = config["port"].toInt32();
    SpinEdit_Port->setValue(giPort);
    const int64_t resource = config["resource"].toInt();
    QRadioButton* choice = resource == 0   ? RadioButton_Local
                           : resource == 1 ? RadioButton_Public
                                           : RadioButton_Third;
    if (!choice->isChecked())
        choice->click();
    gsResources[2] = config["third"].toText();
    FConnectionString = config["connectionstring"].toText();
    if (config.has("max_upload_size"))
        giMaxUploadSize = config["max_upload_size"].toInt32();
    if (config.has("expire"))
        giExpire = config["expire"].toInt32();
    if (config.has("upload_dir")) {
        gsUploadDir = CheckedUploadDir(config["upload_dir"].toText());
        const std::string folder = gsMainDir + gsUploadDir;
        if (!kvsys::DirectoryExists(folder) && !kvsys::CreateDir(folder)) {
            throw std::runtime_error("Cannot create folder " + folder);
        }
    }
    if (config.has("errorhtml"))
        gsErrorHtml = config["errorhtml"].toText();
    if (!config.has("disconnect"))
        gjoConfig.set("disconnect", cDisconnectDefault);
    CheckBox_Restart->setChecked(IsTicked(config["nightrestart"]));
}

void TMainForm::ApplyCommandLine(const std::vector<std::string>& args) {
    const size_t n = args.size();
    if (n == 0 || n == 4 || n > 6)
        return;
    giPort = kvArgToInt(args[0], 8081);
    if (n < 3)
        return;
    QRect g = geometry();
    g.moveLeft(kvArgToInt(args[1], g.left()));
    g.moveTop(kvArgToInt(args[2], g.top()));
    if (n >= 5) {
        g.setWidth(kvArgToInt(args[3], g.width()));
        g.setHeight(kvArgToInt(args[4], g.height()));
    }
    setGeometry(g);
    if (n == 6)
        giShuntFlag = kvArgToInt(args[5], -1);
}
