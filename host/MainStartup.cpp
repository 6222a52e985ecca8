// Window creation, the settings file and the command line.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "Main.h"
#include "MessageBox.h"
#include "SettingValues.h"
#include "SettingsFile.h"
#include "UploadFolders.h"
#include "engine/kvLog.h"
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

// Settings that could not be applied, each "<key>: <reason>; <what is used>"; they keep
// their defaults.
using TSettingFailures = std::vector<std::string>;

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
        if (const std::optional<std::string> value = kvTextSetting(*configured)) {
            const std::string dir = NormaliseUploadDir(*value);
            const std::string why = MadeUploadDir(dir);
            if (why.empty())
                return kvPlainFolder(dir);
            failure = "upload_dir: \"" + Trim(*value) + "\" " + why + "; ";
        } else {
            failure = "upload_dir: " + kvSettingMisfit(*configured, kvTextWanted) + "; ";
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

// What the server runs on when config.json gave no settings, for the operator.
std::string DefaultsInForce(bool nightRestart) {
    const std::string uploads =
        gsUploadDir.empty()
            ? "no uploads"
            : "uploads of up to " + std::to_string(giMaxUploadSize) + " MB into " + gsUploadDir;
    return "every setting keeps its default: port " + std::to_string(giPort) + ", " + uploads +
           ", pages live " + std::to_string(giExpire) + " s, night restart " +
           (nightRestart ? "on" : "off") + ", no database";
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
// reported by name, and the others still apply. A file that holds no object of settings
// applies none of them: it is reported where it stops being JSON, with the defaults that
// stand instead.
void TMainForm::LoadSettings() {
    gjoConfig = kvjson::Value::Object();
    TSettingFailures failures;
    std::string fault;
    const bool hasFile = kvLoadSettingsFile(gjoConfig, fault) == 0;
    if (hasFile && fault.empty()) {
        ApplySettingsFile(failures);
    } else {
        if (!fault.empty())
            failures.push_back(fault);
        gsUploadDir = ChosenUploadDir(nullptr, failures);
        if (!fault.empty())
            failures.push_back(DefaultsInForce(CheckBox_Restart->isChecked()));
    }
    if (!gjoConfig.has("disconnect"))
        gjoConfig.set("disconnect", cDisconnectDefault);
    ReportSettingFailures(failures);
}

void TMainForm::ApplySettingsFile(std::vector<std::string>& failures) {
    for (const TSetting& setting : FileSettings())
        kvApplySetting(gjoConfig, setting, failures);
    gsUploadDir = ChosenUploadDir(gjoConfig.find("upload_dir"), failures);
    // Pages read "disconnect" as text: a value that is none gives way to the default.
    const kvjson::Value* disconnect = gjoConfig.find("disconnect");
    if (disconnect != nullptr && !kvTextSetting(*disconnect))
        gjoConfig.set("disconnect", cDisconnectDefault);
}

// The keys of config.json but "upload_dir", in the order they are read. What each reports
// as used instead is its default, taken before any of them applies.
std::vector<TSetting> TMainForm::FileSettings() {
    const auto used = [](int64_t value) { return std::to_string(value) + " is used"; };
    constexpr int64_t kMost = INT32_MAX;  // the settings' globals are int
    const std::string nightRestart = CheckBox_Restart->isChecked() ? "on" : "off";
    return {
        {"port", true, kvWholeNumberText(1, 65535), used(giPort),
         kvApplyWhole(1, 65535, [this](int64_t port) { ApplyPort(static_cast<int>(port)); })},
        {"resource", true, "a whole number (0 local, 1 public, 2 third)", used(giResource),
         kvApplyWhole(INT64_MIN, INT64_MAX, [this](int64_t choice) { ChooseResource(choice); })},
        {"third", true, kvTextWanted, "the built-in base is used",
         kvApplyText([](const std::string& base) { gsResources[2] = base; })},
        {"connectionstring", true, kvTextWanted, "there is no database",
         kvApplyText([this](const std::string& text) { FConnectionString = text; })},
        // In bytes the limit, (MB << 20), fits the 64 bits that bodies are counted in.
        {"max_upload_size", false, kvWholeNumberText(1, kMost, "MB"), used(giMaxUploadSize),
         kvApplyWhole(1, kMost, [](int64_t mb) { giMaxUploadSize = static_cast<int>(mb); })},
        {"expire", false, kvWholeNumberText(1, kMost, "seconds"), used(giExpire),
         kvApplyWhole(1, kMost, [](int64_t seconds) { giExpire = static_cast<int>(seconds); })},
        {"errorhtml", false, kvTextWanted, "the built-in page is used",
         kvApplyText([](const std::string& html) { gsErrorHtml = html; })},
        {"disconnect", false, kvTextWanted, kvjson::quote(cDisconnectDefault) + " is used",
         kvApplyText([](const std::string&) {})},
        {"nightrestart", true, "true, false or a number", "the night restart stays " + nightRestart,
         kvApplySwitch([this](bool on) { CheckBox_Restart->setChecked(on); })},
    };
}

void TMainForm::ApplyPort(int port) {
    giPort = port;
    SpinEdit_Port->setValue(giPort);
}

// Ticking a radio button that was not ticked runs its click handler, which sets giResource.
void TMainForm::ChooseResource(int64_t choice) {
    QRadioButton* button = choice == 0   ? RadioButton_Local
                           : choice == 1 ? RadioButton_Public
                                         : RadioButton_Third;
    if (!button->isChecked())
        button->click();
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
