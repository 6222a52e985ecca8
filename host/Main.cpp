/*
 * Builds and runs the server's main window. The constructor makes it the global MainForm, installs
 * the Qt timer scheduler and the debug hook, lays out the controls and calls FormCreate. Tool bar
 * buttons start and stop the server, switch and clear the message log, and exit; the first showing
 * applies the command line and starts the timers. Closing hides the window to the tray unless Tag
 * holds cExitTag. FormClose frees the HTTP server, and the destructor frees the snapping pages and
 * then the loaded libraries before detaching the global hooks.
 */
#include "Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "MessageBox.h"
#include "QtTimerScheduler.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "forms/Forms.h"
#include "http/HttpConnection.h"
#include "system/DynLib.h"
#include "system/Files.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(std::vector<std::string> arguments)
    : FArguments(std::move(arguments)), FTimerScheduler(std::make_unique<TQtTimerScheduler>()) {
    MainForm = this;
    SetTimerScheduler(FTimerScheduler.get());
    // The hook reads FDebugOn through `this`, so the destructor must clear it before the window is
    // gone.
    gfDebugOn = [this] { return FDebugOn; };
    BuildControls();
    FormCreate();
}

TMainForm::~TMainForm() {
    // FormDestroy runs first, while the timer and the pages it frees still exist; the hooks that
    // capture `this` are cleared only after it.
    FormDestroy();
    gfLogSink = nullptr;
    gfDebugOn = nullptr;
    SetTimerScheduler(nullptr);
    // MainForm is cleared only while it still points at this window, so any other window set since
    // keeps its pointer.
    if (MainForm == this)
        MainForm = nullptr;
}

QToolButton* TMainForm::AddToolButton(QWidget* bar, const QString& caption, int icon) {
    auto* button = new QToolButton(bar);
    button->setText(caption);
    // `icon` arrives as an int and is read as a QStyle::StandardPixmap. Every button is fixed at
    // 52 by 70 pixels, with its caption under the icon.
    button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFixedSize(52, 70);
    bar->layout()->addWidget(button);
    return button;
}

// A one-pixel silver line that divides groups of tool buttons.
static QWidget* Separator(QWidget* bar) {
    auto* line = new QWidget(bar);
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("background-color: silver;"));
    bar->layout()->addWidget(line);
    return line;
}

// A panel holding a control above its caption.
static QWidget* CaptionedPanel(QWidget* bar, QWidget* control, const QString& caption) {
    auto* panel = new QWidget(bar);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 8, 4, 8);
    control->setParent(panel);
    layout->addWidget(control, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(caption, panel), 0, Qt::AlignHCenter);
    bar->layout()->addWidget(panel);
    return panel;
}

void TMainForm::BuildControls() {
    setWindowTitle(QStringLiteral("Korvo Server"));
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    Panel_Top = new QWidget(central);
    // The 77 pixels hold the 70-pixel buttons plus the bar's 2-pixel margins above and below.
    Panel_Top->setFixedHeight(77);
    // The tool bar drops its middle buttons on a narrow window rather than holding it wide.
    Panel_Top->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* bar = new QHBoxLayout(Panel_Top);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    SpeedButton_Start = AddToolButton(Panel_Top, QStringLiteral("start"), QStyle::SP_MediaPlay);
    SpeedButton_Stop = AddToolButton(Panel_Top, QStringLiteral("stop"), QStyle::SP_MediaStop);
    Panel_Left1 = Separator(Panel_Top);
    SpeedButton_debug =
        AddToolButton(Panel_Top, QStringLiteral("silence"), QStyle::SP_MessageBoxInformation);
    SpeedButton_Clear = AddToolButton(Panel_Top, QStringLiteral("clear"), QStyle::SP_TrashIcon);
    SpeedButton_DB = AddToolButton(Panel_Top, QStringLiteral("DB On"), QStyle::SP_DriveHDIcon);
    Panel1 = Separator(Panel_Top);
    SpeedButton_demos = AddToolButton(Panel_Top, QStringLiteral("demos"), QStyle::SP_DirHomeIcon);
    SpeedButton_demos->setVisible(false);
    Panel_Left2 = Separator(Panel_Top);
    CheckBox_Restart = new QCheckBox;
    CheckBox_Restart->setChecked(true);
    Panel_Restart = CaptionedPanel(Panel_Top, CheckBox_Restart, QStringLiteral("restart night"));
    Panel_Restart->setToolTip(QStringLiteral("Automatic restart when no users in night"));
    SpinEdit_Port = new QSpinBox;
    SpinEdit_Port->setRange(0, 2147483647);
    SpinEdit_Port->setValue(8080);
    // Disabled at first. SetStarted(false), after a stop, enables it; SetStarted(true) disables it
    // again while the server runs.
    SpinEdit_Port->setEnabled(false);
    Panel_Port = CaptionedPanel(Panel_Top, SpinEdit_Port, QStringLiteral("port"));
    Panel_Resource = new QWidget(Panel_Top);
    Panel_Resource->setToolTip(QStringLiteral("website resource"));
    auto* resources = new QVBoxLayout(Panel_Resource);
    RadioButton_Local = new QRadioButton(QStringLiteral("local"), Panel_Resource);
    RadioButton_Public = new QRadioButton(QStringLiteral("public"), Panel_Resource);
    RadioButton_Third = new QRadioButton(QStringLiteral("third"), Panel_Resource);
    for (auto* r : {RadioButton_Local, RadioButton_Public, RadioButton_Third})
        resources->addWidget(r);
    RadioButton_Local->setChecked(true);
    Panel_Resource->setVisible(false);
    bar->addWidget(Panel_Resource);
    bar->addStretch(1);
    Label_Hours = new QLabel(QStringLiteral("Last \n0\n seconds"), Panel_Top);
    Label_Hours->setAlignment(Qt::AlignCenter);
    Label_Hours->setWordWrap(true);
    bar->addWidget(Label_Hours);
    SpeedButton_Exit =
        AddToolButton(Panel_Top, QStringLiteral("exit"), QStyle::SP_DialogCloseButton);
    column->addWidget(Panel_Top);

    Splitter_H = new QSplitter(Qt::Vertical, central);
    // The applications list fills the upper pane and the message log the lower one, which stays
    // hidden until debug output is switched on. A zero handle width keeps the split from being
    // dragged.
    ListView_Apps = new QListWidget(Splitter_H);
    ListView_Apps->setViewMode(QListView::ListMode);
    ListView_Apps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Apps->setSelectionBehavior(QAbstractItemView::SelectRows);
    Memo_msg = new QPlainTextEdit(Splitter_H);
    Memo_msg->setReadOnly(true);
    Memo_msg->setVisible(false);
    Splitter_H->setHandleWidth(0);
    column->addWidget(Splitter_H, 1);

    Panel_Forms = new QWidget(central);
    Panel_Forms->setVisible(false);
    Panel_Progress = new QWidget(central);
    auto* progress = new QVBoxLayout(Panel_Progress);
    Panel_Title = new QLabel(Panel_Progress);
    ProgressBar = new QProgressBar(Panel_Progress);
    progress->addWidget(Panel_Title);
    progress->addWidget(ProgressBar);
    Panel_Progress->setVisible(false);
    column->addWidget(Panel_Progress);

    // Timer_Init fires every 500 ms and Timer_Manager every 10 s; FormShow starts both on the
    // first showing.
    Timer_Init = new QTimer(this);
    Timer_Init->setInterval(500);
    Timer_Manager = new QTimer(this);
    Timer_Manager->setInterval(10000);
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setToolTip(QStringLiteral("Korvo Server"));
    auto* trayMenu = new QMenu(this);
    trayMenu->addAction(QStringLiteral("Show Korvo Server"), this, &TMainForm::ShowFromTray);
    trayMenu->addSeparator();
    // The tray's Exit sets the exit tag and quits without asking the question and without calling
    // FormClose.
    trayMenu->addAction(QStringLiteral("Exit"), this, &TMainForm::PopItem_CloseClick);
    TrayIcon->setContextMenu(trayMenu);

    setGeometry(430, 147, 684, 311);

    connect(SpeedButton_Start, &QToolButton::clicked, this, &TMainForm::SpeedButton_StartClick);
    connect(SpeedButton_Stop, &QToolButton::clicked, this, &TMainForm::SpeedButton_StopClick);
    connect(SpeedButton_debug, &QToolButton::clicked, this, &TMainForm::SpeedButton_debugClick);
    connect(SpeedButton_Clear, &QToolButton::clicked, this, &TMainForm::SpeedButton_ClearClick);
    connect(SpeedButton_Exit, &QToolButton::clicked, this, &TMainForm::SpeedButton_ExitClick);
    connect(SpeedButton_demos, &QToolButton::clicked, this, &TMainForm::SpeedButton_demosClick);
    connect(SpinEdit_Port, &QSpinBox::valueChanged, this, &TMainForm::SpinEdit_PortChange);
    connect(ListView_Apps, &QListWidget::itemDoubleClicked, this,
            &TMainForm::ListView_AppsDblClick);
    // The choice goes straight into giResource: 0 for local, 1 for public, 2 for third.
    connect(RadioButton_Local, &QRadioButton::clicked, this, [] { giResource = 0; });
    connect(RadioButton_Public, &QRadioButton::clicked, this, [] { giResource = 1; });
    connect(RadioButton_Third, &QRadioButton::clicked, this, [] { giResource = 2; });
    connect(Timer_Init, &QTimer::timeout, this, &TMainForm::Timer_InitTimer);
    // ManagerTick is an optional hook, and the tick does nothing while it is empty.
    connect(Timer_Manager, &QTimer::timeout, this, [this] {
        if (ManagerTick)
            ManagerTick();
    });
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                // Only a plain click on the tray icon brings the window back; the context menu
                // handles the other actions.
                if (r == QSystemTrayIcon::Trigger)
                    ShowFromTray();
            });
}

void TMainForm::AddMsg(const std::string& msg) {
    // Messages are dropped while debug output is off. Each kept message is stamped with hours,
    // minutes, seconds and milliseconds.
    if (!FDebugOn)
        return;
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss zzz "));
    Memo_msg->appendPlainText(time + QString::fromStdString(msg));
}

void TMainForm::SpeedButton_debugClick() {
    // The caption holds the state: "silence" means the log is off, so the click turns it on.
    if (SpeedButton_debug->text() == QLatin1String("silence")) {
        SpeedButton_debug->setText(QStringLiteral("debug"));
        Memo_msg->setVisible(true);
        // The list keeps 100 pixels and the log gets the rest, at least 1; a 300-pixel splitter
        // gives 100 and 200.
        Splitter_H->setSizes({100, std::max(1, Splitter_H->height() - 100)});
        Splitter_H->setHandleWidth(5);
        SetDebugOn(true);
    } else {
        SpeedButton_debug->setText(QStringLiteral("silence"));
        Splitter_H->setHandleWidth(0);
        SetDebugOn(false);
    }
}

// Request processing logs through the sink only while the log shows: with debug output off,
// its lines are not even built.
void TMainForm::SetDebugOn(bool on) {
    FDebugOn = on;
    // The sink captures `this`, which is why the destructor clears gfLogSink.
    if (on)
        gfLogSink = [this](const std::string& msg) { AddMsg(msg); };
    else
        gfLogSink = nullptr;
}

void TMainForm::SpeedButton_ClearClick() {
    Memo_msg->clear();
}

void TMainForm::SetStarted(bool started) {
    SpeedButton_Start->setEnabled(!started);
    SpeedButton_Stop->setEnabled(started);
    SpinEdit_Port->setEnabled(!started);
}

void TMainForm::SpeedButton_StartClick() {
    // The port shown becomes giPort before the start. If the start fails, the buttons and the spin
    // box stay as they were.
    giPort = SpinEdit_Port->value();
    if (StartServer(giPort) != 0) {
        ShowMessageBox("Start false! Please check port!");
        return;
    }
    SetStarted(true);
}

void TMainForm::SpeedButton_StopClick() {
    kvStopServer();
    SetStarted(false);
    // Stopping the server also halts the manager timer.
    Timer_Manager->stop();
}

void TMainForm::SpinEdit_PortChange(int value) {
    giPort = value;
}

void TMainForm::OpenInBrowser(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void TMainForm::ListView_AppsDblClick() {
    QListWidgetItem* item = ListView_Apps->currentItem();
    if (item == nullptr)
        return;
    // The item's text becomes the path on the local server, at the port shown in the spin box.
    OpenInBrowser("http://127.0.0.1:" + std::to_string(SpinEdit_Port->value()) + "/" +
                  item->text().toStdString());
}

void TMainForm::SpeedButton_demosClick() {
    OpenInBrowser("http://127.0.0.1:" + std::to_string(giPort) + "/");
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMainForm::FormResize() {
    // Above 500 pixels wide the middle group shows. At 500 or less, the separator, the debug,
    // clear and DB buttons, and the restart panel are hidden.
    const bool wide = width() > 500;
    for (QWidget* w : {Panel_Left2, static_cast<QWidget*>(SpeedButton_debug),
                       static_cast<QWidget*>(SpeedButton_Clear),
                       static_cast<QWidget*>(SpeedButton_DB), Panel_Restart}) {
        w->setVisible(wide);
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormShow();
}

void TMainForm::FormShow() {
    // Runs once: later showings, such as coming back from the tray through show(), return here at
    // once.
    if (FInitialized)
        return;
    FInitialized = true;
    try {
        ApplyCommandLine(FArguments);
        // The spin box is set after ApplyCommandLine, so it shows giPort as the command line left
        // it.
        SpinEdit_Port->setValue(giPort);
        if (StartUdp)
            StartUdp();
        Timer_Init->start();
        Timer_Manager->start();
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Critical);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // ExitProgram and the tray's Exit set cExitTag before quitting. Any other close hides the
    // window to the tray and ignores the event.
    if (Tag == cExitTag) {
        event->accept();
        return;
    }
    HideToTray();
    event->ignore();
}

void TMainForm::HideToTray() {
    const Qt::WindowStates state = windowState();
    // Tag keeps the state to restore: 2 for maximized, 1 for minimized, 0 otherwise. Maximized is
    // tested first, so a window that is both comes back maximized.
    Tag = state & Qt::WindowMaximized ? 2 : state & Qt::WindowMinimized ? 1 : 0;
    setWindowState(Qt::WindowMinimized);
    // A window without an icon is shown in the tray with the standard computer icon instead.
    TrayIcon->setIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                            : windowIcon());
    TrayIcon->show();
    FTrayShown = true;
    hide();
}

void TMainForm::ShowFromTray() {
    TrayIcon->hide();
    FTrayShown = false;
    show();
    // Restores the state that HideToTray stored in Tag, then brings the window to the front.
    setWindowState(Tag == 2   ? Qt::WindowMaximized
                   : Tag == 1 ? Qt::WindowMinimized
                              : Qt::WindowNoState);
    raise();
    activateWindow();
}

void TMainForm::SpeedButton_ExitClick() {
    const std::string question = "\r\r      Are you sure to exit Korvo server?      \r\r";
    if (ShowMessageBox(question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
                       QMessageBox::Question) != QMessageBox::Ok) {
        return;
    }
    ExitProgram();
}

void TMainForm::ExitProgram() {
    // The tag is set first, so a close event that arrives while quitting is accepted instead of
    // hiding the window.
    Tag = cExitTag;
    FormClose();
    QApplication::quit();
}

void TMainForm::PopItem_CloseClick() {
    Tag = cExitTag;
    QApplication::quit();
}

void TMainForm::FormClose() {
    try {
        Timer_Manager->stop();
        // The pauses around the event pass give queued events a chance to run before the server is
        // deleted.
        QThread::msleep(10);
        QCoreApplication::processEvents();
        QThread::msleep(10);
        if (goHttpServer != nullptr) {
            // Emptying goHttpServer after the delete means a later StartServer would build a new
            // server.
            delete goHttpServer;
            goHttpServer = nullptr;
        }
    } catch (...) {
        // Closing goes on whatever fails on the way.
    }
}

void TMainForm::FormDestroy() {
    Timer_Manager->stop();
    // Pages are walked from the last one. Deleting a page can lower FormCount, so an index past
    // the current count is skipped.
    for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        if (i >= Screen->FormCount())
            continue;
        TCustomForm* form = Screen->Forms(i);
        // Only pages with ScreenSnap set are freed here.
        if (!form->ScreenSnap)
            continue;
        // This runs in the window's destructor, where a failure would end the program on the
        // spot: a page whose destruction code fails is reported, and the others are freed.
        try {
            delete form;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvo-server: freeing a page failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "korvo-server: freeing a page failed\n");
        }
    }
    // Libraries are freed after the pages, in reverse of their order in gaVclDlls; entries whose
    // Inst is 0 are skipped.
    for (auto it = gaVclDlls.rbegin(); it != gaVclDlls.rend(); ++it) {
        if (it->Inst != 0)
            kvsys::FreeLibrary(static_cast<kvsys::ModuleHandle>(it->Inst));
    }
}
