// Window creation, the settings file and the command line.
#include <charconv>
#include <cstring>
#include <functional>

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
        return cDefaultUploadDir;
    for (char& c : dir) {
        if (c == '\\')
            c = '/';
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

// Settings that could not be applied, each "<key>: <reason>"; they keep their defaults.
using TSettingFailures = std::vector<std::string>;

// Applies the member `key` of `config` with `apply`. A required key that is missing, or a
// value that `apply` cannot take, is noted in `failures`, and its setting keeps its default.
void ApplySetting(const kvjson::Value& config, const char* key, bool required,
                  TSettingFailures& failures,
                  const std::function<void(const kvjson::Value&)>& apply) {
    const kvjson::Value* value = config.find(key);
    if (value == nullptr) {
        if (required)
            failures.push_back("[" + std::string(key) + "] property not found");
        return;
    }
    try {
        apply(*value);
    } catch (const std::exception& e) {
        failures.push_back(key + std::string(": ") + e.what());
    }
}

// Why the upload folder `dir` cannot serve: empty once it passed the checks where it really
// is and has been made whole.
std::string MadeUploadDir(const std::string& dir) {
    TUploadFolders made;
    if (made.Make(gsMainDir, dir, TFolderUse::Uploads)) {
        made.Keep();
        return {};
    }
    if (!made.Refusal().empty())
        return "refused: " + made.Refusal();
    return std::string("cannot be made: ") + std::strerror(errno);
}

// The upload folder: the configured one (`configured`; null without the key) when it serves,
// else "upload/" when that passes the checks, else none (empty: no uploads are taken). A
// refused folder is never used; why is noted in `failures`.
std::string ChosenUploadDir(const kvjson::Value* configured, TSettingFailures& failures) {
    std::string failure;
    if (configured != nullptr) {
        try {
            const std::string value = configured->toText();
            const std::string dir = NormaliseUploadDir(value);
            const std::string why = MadeUploadDir(dir);
            if (why.empty())
                return kvPlainFolder(dir);
            failure = "upload_dir: \"" + Trim(value) + "\" " + why + "; ";
        } catch (const std::exception& e) {
            failure = std::string("upload_dir: ") + e.what() + "; ";
        }
    }
    const std::string refusal =
        kvUploadFolderRefusal(gsMainDir, cDefaultUploadDir, TFolderUse::Uploads);
    if (refusal.empty()) {
        if (!failure.empty())
            failures.push_back(failure + "uploads go to " + cDefaultUploadDir);
        return cDefaultUploadDir;
    }
    failures.push_back((failure.empty() ? "upload_dir: " : failure) + cDefaultUploadDir +
                       " refused: " + refusal + "; no uploads are taken");
    return {};
}

void ReportSettingFailures(const TSettingFailures& failures) {
    if (failures.empty())
        return;
    std::string message = "Settings that cannot be applied:";
    for (const std::string& failure : failures) {
        AddMsg(" -> " + failure);
        message += "\n  " + failure;
    }
    ShowMessageBox(message, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Warning);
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

// Every setting is applied on its own: one that cannot be applied keeps its default and is
// reported by name, and the others still apply.
void TMainForm::LoadSettings() {
    gjoConfig = kvjson::Value::Object();
    const std::string file = gsMainDir + "config.json";
    TSettingFailures failures;
    if (kvsys::FileExists(file)) {
        kvLoadJsonFile(gjoConfig, file);
        // A document that is no object holds none of the keys.
        if (!gjoConfig.isObject())
            gjoConfig = kvjson::Value::Object(kvjson::Rule::Strict);
        ApplySettingsFile(failures);
    } else {
        gsUploadDir = ChosenUploadDir(nullptr, failures);
    }
    if (!gjoConfig.has("disconnect"))
        gjoConfig.set("disconnect", cDisconnectDefault);
    ReportSettingFailures(failures);
}

void TMainForm::ApplySettingsFile(std::vector<std::string>& failures) {
    const kvjson::Value& config = gjoConfig;
    ApplySetting(config, "port", true, failures, [this](const kvjson::Value& v) {
        giPort = v.toInt32();
        SpinEdit_Port->setValue(giPort);
    });
    ApplySetting(config, "resource", true, failures, [this](const kvjson::Value& v) {
        const int64_t resource = v.toInt();
        QRadioButton* choice = resource == 0   ? RadioButton_Local
                               : resource == 1 ? RadioButton_Public
                                               : RadioButton_Third;
        if (!choice->isChecked())
            choice->click();
    });
    ApplySetting(config, "third", true, failures,
                 [](const kvjson::Value& v) { gsResources[2] = v.toText(); });
    ApplySetting(config, "connectionstring", true, failures,
                 [this](const kvjson::Value& v) { FConnectionString = v.toText(); });
    ApplySetting(config, "max_upload_size", false, failures,
                 [](const kvjson::Value& v) { giMaxUploadSize = v.toInt32(); });
    ApplySetting(config, "expire", false, failures,
                 [](const kvjson::Value& v) { giExpire = v.toInt32(); });
    gsUploadDir = ChosenUploadDir(config.find("upload_dir"), failures);
    ApplySetting(config, "errorhtml", false, failures,
                 [](const kvjson::Value& v) { gsErrorHtml = v.toText(); });
    // Pages read "disconnect" as text: a value that gives none is replaced by the default.
    const size_t failed = failures.size();
    ApplySetting(config, "disconnect", false, failures,
                 [](const kvjson::Value& v) { (void)v.toText(); });
    if (failures.size() != failed)
        gjoConfig.set("disconnect", cDisconnectDefault);
    ApplySetting(config, "nightrestart", true, failures,
                 [this](const kvjson::Value& v) { CheckBox_Restart->setChecked(IsTicked(v)); });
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
