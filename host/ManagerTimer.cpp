#include "ManagerTimer.h"

#include <malloc.h>
#include <QApplication>
#include <QMessageBox>
#include <charconv>
#include <cmath>

#include "Main.h"
#include "QuillmarUdp.h"
#include "engine/kvVars.h"
#include "forms/Forms.h"
#include "requests/kvRestart.h"
#include "system/DateTime.h"
#include "system/DynLib.h"

namespace {

constexpr double cMsPerDay = 24.0 * 3600.0 * 1000.0;

// "%.1f" with a point, whatever the C locale says.
std::string OneDecimal(double value) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

void ShowTitleCount(TMainForm& form) {
    const std::string caption =
        TMainForm::gsTitle + " --- Count : " + std::to_string(Screen->FormCount());
    form.setWindowTitle(QString::fromStdString(caption));
}

void ShowRunTime(TMainForm& form) {
    const auto seconds = static_cast<long long>(std::floor(kvElapsedSeconds()));
    // The label breaks its lines at the carriage returns of the text.
    form.Label_Hours->setText(QString::fromStdString(kvRunTimeText(seconds)).replace('\r', '\n'));
}

// True when the page had expired and was freed.
bool ExpireSession(TCustomForm* form, double elapsed) {
    if (!form->ScreenSnap || !(form->SnapBuffer < elapsed))
        return false;
    const int library = form->HelpContext;
    delete form;
    if (library != 0)
        kvsys::FreeLibrary(static_cast<kvsys::ModuleHandle>(library));
    return true;
}

// A message box open on the main thread (the exit question, say) means an operator is there.
bool MessageBoxOpen() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && qobject_cast<QMessageBox*>(window) != nullptr)
            return true;
    }
    return false;
}

// A "restartdate" that holds no number counts as another day.
bool RestartedOn(long long day) {
    const kvjson::Value* restartDate = gjoConfig.find(cRestartDate);
    if (restartDate == nullptr || !(restartDate->isNumber() || restartDate->isString()))
        return false;
    try {
        return restartDate->toDouble() == static_cast<double>(day);
    } catch (const kvjson::JsonError&) {
        return false;
    }
}

bool NightHour(kvsys::TDateTime now) {
    const int hour = kvsys::Decode(now).Hour;
    return hour >= 1 && hour <= 4;
}

}  // namespace

void kvWireManagerTimer(TMainForm& form) {
    form.ManagerTick = [&form] { Timer_ManagerTimer(form); };
}

void Timer_ManagerTimer(TMainForm& form) {
    ShowTitleCount(form);
    ShowRunTime(form);
    ExpireSessions();
    NightRestart(form);
    AnnounceServer(form);
}

double kvElapsedSeconds() {
    return static_cast<double>(std::llround((kvsys::Now() - gdStartTime) * cMsPerDay)) / 1000.0;
}

std::string kvRunTimeText(long long seconds) {
    if (seconds < 60)
        return "Last\r" + std::to_string(seconds) + "\r seconds";
    if (seconds < 3600)
        return "Last\r" + std::to_string(seconds / 60) + "\rminutes";
    return "Last\r" + OneDecimal(static_cast<double>(seconds) / 3600.0) + "\rhours";
}

void ExpireSessions() {
    const double elapsed = kvElapsedSeconds();
    bool freed = false;
    for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        try {
            // A freed page may have taken forms it owned with it.
            if (i < Screen->FormCount() && ExpireSession(Screen->Forms(i), elapsed))
                freed = true;
        } catch (...) {
            // The application's destruction code failed: its library stays loaded, since its
            // code may still be in use, and the other pages are still examined.
        }
    }
    // The allocator keeps what freed pages leave in the middle of its heap, so a busy hour
    // would hold its peak of pages resident for the rest of the run. The trim is queued behind
    // the deletions that freeing a page leaves queued (its timers), which pin pages till then.
    if (freed)
        QMetaObject::invokeMethod(
            qApp, [] { ::malloc_trim(0); }, Qt::QueuedConnection);
}

bool NightRestart(TMainForm& form) {
    const kvsys::TDateTime now = kvsys::Now();
    const auto today = static_cast<long long>(std::trunc(now));
    if (!form.CheckBox_Restart->isChecked() || Screen->FormCount() != 0 || MessageBoxOpen() ||
        RestartedOn(today) || !NightHour(now)) {
        return false;
    }
    gjoConfig.set(cRestartDate, static_cast<int64_t>(today));
    form.FormClose();
    kvStartRestartProgram();
    return true;
}

void AnnounceServer(const TMainForm& form) {
    if (form.FInitialized)
        UdpSend(UdpAnnouncement());
}
