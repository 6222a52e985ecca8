#include "DBConfig.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>
#include <initializer_list>

#include "Main.h"
#include "MessageBox.h"
#include "SettingsFile.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "kvDM.h"

TForm_DBConfig* Form_DBConfig = nullptr;

namespace {

const char* const cDriverIds[] = {"ADS",    "ASA",  "DB2",   "DS",     "FB",    "IB",
                                  "IBLite", "Infx", "Mongo", "MSAcc",  "MSSQL", "MySQL",
                                  "ODBC",   "Ora",  "PG",    "SQLite", "TData", "TDBX"};
const char* const cDisconnectDefault = "Network is disconnected!";

std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The text after the first occurrence of `key` (ignoring case, also inside a longer
// parameter name) up to the next ";"; empty when the key does not occur.
std::string ConnectionField(const std::string& connectionString, const std::string& key) {
    const std::string text = connectionString + ";";
    const size_t at = AsciiLower(text).find(AsciiLower(key));
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    return text.substr(start, text.find(';', start) - start);
}

QString Field(const std::string& connectionString, const char* key) {
    return QString::fromStdString(ConnectionField(connectionString, key));
}

// Closes FDConnection0, gives it the string and opens it; a failure leaves it closed.
bool TryOpenFirstConnection(const std::string& connectionString) {
    try {
        DM.FDConnection0.Close();
        DM.FDConnection0.SetConnectionString(connectionString);
        DM.FDConnection0.Open();
    } catch (const std::exception&) {
    }
    return DM.FDConnection0.Connected();
}

// The main window's night-restart switch as it shows now; ticked, as at start-up without a
// settings file, when there is no main window.
bool NightRestartTicked() {
    return MainForm == nullptr || MainForm->CheckBox_Restart->isChecked();
}

// Without a settings file the new one must still carry every key that start-up requires of
// an existing file, or the next start would stop at the first missing one.
void AddRequiredSettings() {
    gjoConfig.set("port", giPort);
    gjoConfig.set("resource", giResource);
    gjoConfig.set("third", gsResources[2]);
}

// Writes the string into config.json, from the file's current content when there is one.
// A file that holds no object of settings is left as it is, for the operator to mend: written
// back, it would lose every setting in it. Empty on success, else why nothing was saved.
std::string SaveConnectionString(const std::string& connectionString) {
    const std::string file = gsMainDir + "config.json";
    kvjson::Value settings;
    std::string fault;
    const bool existed = kvLoadSettingsFile(settings, fault) == 0;
    if (!fault.empty())
        return fault + "; the connection string is not saved: correct the file and press OK again";
    if (existed)
        gjoConfig = std::move(settings);
    else
        AddRequiredSettings();
    gjoConfig.set("connectionstring", connectionString);
    if (!existed)
        gjoConfig.set("nightrestart", NightRestartTicked());
    kvSaveJsonFile(gjoConfig, file, false);
    if (!gjoConfig.has("disconnect"))
        gjoConfig.set("disconnect", cDisconnectDefault);
    return {};
}

// Replaces each "%s" of the format, in order, by the next value, inserted as it is.
std::string FillFormat(const std::string& format, std::initializer_list<std::string> values) {
    std::string result;
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = format.find("%s", from);
        result.append(format, from, at - from).append(value);
        from = at + 2;
    }
    return result.append(format, from);
}

void ShowMessage(const std::string& text) {
    ShowMessageBox(text);
}

}  // namespace

TForm_DBConfig::TForm_DBConfig(QWidget* parent) : QDialog(parent) {
    Form_DBConfig = this;
    BuildControls();
}

TForm_DBConfig::~TForm_DBConfig() {
    if (Form_DBConfig == this)
        Form_DBConfig = nullptr;
}

void TForm_DBConfig::BuildControls() {
    setWindowTitle(QStringLiteral("DataBase Config"));
    ComboBox_DriverID = new QComboBox(this);
    ComboBox_DriverID->setEditable(true);
    for (const char* id : cDriverIds)
        ComboBox_DriverID->addItem(QString::fromLatin1(id));
    ComboBox_DriverID->setCurrentText(QStringLiteral("MSSQL"));
    Edit_DataBase = new QLineEdit(QStringLiteral("Master"), this);
    Edit_User_Name = new QLineEdit(QStringLiteral("sa"), this);
    Edit_Password = new QLineEdit(this);
    Edit_Server = new QLineEdit(QStringLiteral("127.0.0.1"), this);

    auto* rows = new QGridLayout;
    const std::pair<const char*, QWidget*> labelled[] = {{"DriverID", ComboBox_DriverID},
                                                         {"DataBase", Edit_DataBase},
                                                         {"UserName", Edit_User_Name},
                                                         {"Password", Edit_Password},
                                                         {"Server", Edit_Server}};
    for (int row = 0; row < 5; ++row) {
        rows->addWidget(new QLabel(QString::fromLatin1(labelled[row].first), this), row, 0);
        rows->addWidget(labelled[row].second, row, 1);
    }

    Button_Test = new QPushButton(QStringLiteral("Test"), this);
    Button_OK = new QPushButton(QStringLiteral("OK"), this);
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button_Test);
    buttons->addStretch();
    buttons->addWidget(Button_OK);
    buttons->addWidget(Button_Cancel);

    auto* column = new QVBoxLayout(this);
    column->addLayout(rows);
    column->addStretch();
    column->addLayout(buttons);
    resize(320, 230);

    connect(Button_Test, &QPushButton::clicked, this, [this] { Button_TestClick(); });
    connect(Button_OK, &QPushButton::clicked, this, [this] {
        // The pool's error is the operator's to read; it must not leave the event loop.
        try {
            Button_OKClick();
        } catch (const std::exception& e) {
            ShowMessageBox(e.what(), QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Critical);
        }
    });
    connect(Button_Cancel, &QPushButton::clicked, this, [this] { Button_CancelClick(); });
}

void TForm_DBConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm_DBConfig::FormShow() {
    const std::string current = DM.FDConnection0.ConnectionString();
    ComboBox_DriverID->setCurrentText(Field(current, "DriverID="));
    Edit_Server->setText(Field(current, "Server="));
    Edit_User_Name->setText(Field(current, "User_Name="));
    Edit_Password->setText(Field(current, "Password="));
    Edit_DataBase->setText(Field(current, "DataBase="));
}

std::string TForm_DBConfig::FieldsConnectionString() const {
    const auto text = [](const QString& s) { return s.toStdString(); };
    return FillFormat(
        cConnectionStringFormat,
        {text(ComboBox_DriverID->currentText()), text(Edit_Server->text()),
         text(Edit_DataBase->text()), text(Edit_User_Name->text()), text(Edit_Password->text())});
}

void TForm_DBConfig::Button_TestClick() {
    ShowMessage(TryOpenFirstConnection(FieldsConnectionString()) ? "Success" : "False");
}

void TForm_DBConfig::Button_OKClick() {
    const std::string connectionString = FieldsConnectionString();
    if (!TryOpenFirstConnection(connectionString)) {
        ShowMessage("False");
        return;
    }
    const std::string notSaved = SaveConnectionString(connectionString);
    if (!notSaved.empty()) {
        DM.FDConnection0.Close();
        ShowMessage(notSaved);
        return;
    }
    DM.ConnectPool(connectionString);
    ShowMessage("Config Success and Saved!Please Restart KorvoServer");
    DM.FDConnection0.Close();
}

void TForm_DBConfig::Button_CancelClick() {
    close();
}
