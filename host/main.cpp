// Korvo Server: start-up only.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/DatabaseWiring.h"
#include "host/HtmlHeight.h"
#include "host/HttpEvents.h"
#include "host/Main.h"
#include "host/ManagerTimer.h"
#include "host/QtMessageFilter.h"
#include "host/QuillmarUdp.h"
#include "host/StopSignals.h"
#include "host/kvDM.h"
#include "host/kvReg.h"
#include "requests/kvHostHooks.h"
#include "system/Process.h"

#ifdef KORVO_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

// Every client costs a descriptor; the soft limit (often 1024) would refuse clients long before
// memory runs short, so the server takes all that the hard limit allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("korvo-server: cannot raise the descriptor limit");
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything is written: a client, a log reader or any pipe that goes away must not
    // end the server.
    kvsys::IgnoreBrokenPipes();
    RaiseDescriptorLimit();
#ifdef KORVO_MIMALLOC
    // Memory that freed pages leave goes back to the system at once: the allocator would wait
    // for later activity that an idle server never brings.
    mi_option_set(mi_option_decommit_delay, 0);
    mi_option_set(mi_option_segment_decommit_delay, 0);
#endif
    // A server runs unattended: without a display the window lives on the offscreen platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    kvQuietHeadlessQtMessages();
    // The restart program (kvsaux.exe) finds the server it restarts through this.
    setenv("KORVO_SERVER_PID", std::to_string(getpid()).c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvo Server"));
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    TMainForm::DatabaseStep = kvOpenDatabase;
    TMainForm mainForm(arguments);
    mainForm.StartServer = StartServer;
    TForm_Reg formReg(&mainForm);
    kvWireDatabase(mainForm);
    gfPooledConnection = kvPooledConnectionHandle;
    gfReportToOperator = kvReportProblem;
    gpGetHtmlHeight = reinterpret_cast<uintptr_t>(&kvGetHtmlHeight);
    giFormsParentWindow = static_cast<int>(mainForm.Panel_Forms->winId());
    // What must wait for an answer (the restart program, which ends this process) runs at the
    // next turn of the event loop: an event has written its answer by then.
    gfAfterAnswer = [&app](std::function<void()> run) {
        QTimer::singleShot(0, &app, std::move(run));
    };
    kvWireManagerTimer(mainForm);
    kvWireUdp(mainForm);
    kvStopOnSignals(&mainForm, [&mainForm] { mainForm.ExitProgram(); });
    mainForm.show();
    return app.exec();
}
