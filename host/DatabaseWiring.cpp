#include "DatabaseWiring.h"

#include "DBConfig.h"
#include "Main.h"
#include "MessageBox.h"
#include "engine/kvVars.h"
#include "kvDM.h"
#include "system/Files.h"

void kvOpenDatabase(TMainForm& form, const std::string& connectionString) {
    // A relative "Database" names a file of the program folder, as it does later for the
    // dialog; window creation makes that folder current only after this step.
    if (!connectionString.empty() && !gsMainDir.empty())
        kvsys::SetCurrentDir(gsMainDir);
    DM.OpenAtStartup(connectionString, [&form](bool open) {
        form.SpeedButton_DB->setText(open ? QStringLiteral("DB ON") : QStringLiteral("DB Off"));
    });
}

void kvWireDatabase(TMainForm& form) {
    if (!Form_DBConfig)
        new TForm_DBConfig(&form);
    form.OpenDatabase = [&form](const std::string& s) { kvOpenDatabase(form, s); };
    QObject::connect(form.SpeedButton_DB, &QToolButton::clicked, &form,
                     [] { SpeedButton_DBClick(); });
}

void SpeedButton_DBClick() {
    Form_DBConfig->exec();
    try {
        DM.ConnectPool(DM.FDConnection0.ConnectionString());
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Critical);
    }
}
