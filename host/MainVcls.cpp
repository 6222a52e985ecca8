// The init timer: control libraries, the application list and the first server start.
#include <QApplication>
#include <QDir>
#include <QStyle>
#include <QThread>
#include <algorithm>

#include "Main.h"
#include "MessageBox.h"
#include "engine/kvVars.h"
#include "forms/Classes.h"
#include "requests/kvHostHooks.h"
#include "system/DynLib.h"
#include "system/Files.h"

namespace {

// How long start-up waits for a control library that is still being written.
constexpr int cWritingPolls = 100;
// A library still being written is retried at most 100 times, 50 ms apart, so about 5 seconds per
// file.
constexpr int cWritingPollMs = 50;

// Control libraries are loaded only at start-up: one copied in just before (a deployment
// followed by a start) is waited for until its writer is done, rather than missed for the run.
TKVVclDLL LoadWhenWritten(const std::string& folder, const std::string& file) {
    TKVVclDLL dll = kvLoadVclDll(folder, file);
    // The loop stops at the first successful load, when the polls run out, or once the file is no
    // longer being written, so a library that fails for another reason is reported without any
    // wait.
    for (int poll = 0;
         dll.Inst == 0 && poll < cWritingPolls && kvsys::IsBeingWritten(folder + file); ++poll) {
        QThread::msleep(cWritingPollMs);
        dll = kvLoadVclDll(folder, file);
    }
    if (dll.Inst == 0)
        kvReportToOperator("cannot load the control library " + file + ": " +
                           kvsys::LastLoadError());
    // A failed library is still returned with Inst zero, so the caller keeps a slot for it.
    return dll;
}

}  // namespace

std::vector<std::string> kvListDlls(const std::string& folder) {
    QDir dir(QString::fromStdString(folder));
    const QStringList names =
        dir.entryList({QStringLiteral("*.dll")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    std::vector<std::string> out;
    for (const QString& name : names)
        out.push_back(name.toStdString());
    return out;
}

void TMainForm::Timer_InitTimer() {
    kvsys::SetCurrentDir(gsMainDir);
    for (const char* folder : {"apps", "vcls"}) {
        if (!kvsys::DirectoryExists(gsMainDir + folder))
            kvsys::CreateDir(gsMainDir + folder);
    }
    // The timer stops before loading starts: the processEvents calls during loading could
    // otherwise let a due tick run start-up a second time.
    Timer_Init->stop();
    Panel_Title->setText(QStringLiteral("Prefetch Vcls"));
    Panel_Progress->setVisible(true);
    LoadControlLibraries(kvListDlls(gsMainDir + "vcls/"));
    kvsys::SetCurrentDir(gsMainDir);
    FillApplicationList();
    kvsys::SetCurrentDir(gsMainDir);
    Panel_Progress->setVisible(false);
    // The first server start goes through the Start button's own handler.
    SpeedButton_StartClick();
}

void TMainForm::LoadControlLibraries(const std::vector<std::string>& files) {
    gaVclDlls.clear();
    // The index is made fresh on each call, so no names from earlier loads remain; with no files
    // it stays empty.
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    if (files.empty()) {
        ShowMessageBox(
            "No Korvo support vcls found! Please compile all .dpr in Source\\kvVcls directory!");
        return;
    }
    gaVclDlls.resize(files.size());
    // Progress values run from 0 to count − 1: three files give a maximum of 2.
    ProgressBar->setMaximum(static_cast<int>(files.size()) - 1);
    for (size_t i = 0; i < files.size(); ++i) {
        TKVVclDLL& dll = gaVclDlls[i];
        dll = LoadWhenWritten(gsMainDir + "vcls/", files[i]);
        ProgressBar->setValue(static_cast<int>(i));
        (*goVclDllIndex)[dll.DllName] = static_cast<int>(i);
        // Events are handled between loads so the window can repaint the progress.
        QCoreApplication::processEvents();
    }
}

void TMainForm::FillApplicationList() {
    ListView_Apps->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const std::string& file : FileListBox_Apps) {
        // The name drops its last extension, so "shop.dll" is listed as "shop"; any name
        // containing "__" is left out.
        const std::string name = file.substr(0, file.rfind('.'));
        if (name.find("__") != std::string::npos)
            continue;
        ListView_Apps->addItem(new QListWidgetItem(icon, QString::fromStdString(name)));
    }
}
