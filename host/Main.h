// The main window: the operator's whole interface, and the owner of start-up and shutdown.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "system/DateTime.h"

class TQtTimerScheduler;
struct TSetting;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int cExitTag = 999;
    inline static const std::string gsTitle = "Korvo";

    // Creating the window runs window creation (FormCreate) with the given command line
    // arguments (without the program name), which the first show applies.
    explicit TMainForm(std::vector<std::string> arguments = {});
    ~TMainForm() override;

    // Appends one line, "hh:mm:ss zzz " and the text, while debug output is on.
    void AddMsg(const std::string& msg);
    bool DebugOn() const { return FDebugOn; }

    // Hooks that later parts of the host fill in.
    std::function<int(int port)> StartServer = [](int) { return 0; };
    std::function<void(const std::string& connectionString)> OpenDatabase;
    // The database step of window creation; the program sets it before making the window.
    inline static std::function<void(TMainForm&, const std::string&)> DatabaseStep;
    std::function<void()> ManagerTick;
    std::function<void()> StartUdp;

    // Event handlers, by the controls' names.
    void SpeedButton_StartClick();
    void SpeedButton_StopClick();
    void SpeedButton_debugClick();
    void SpeedButton_ClearClick();
    void SpeedButton_ExitClick();
    // Ends the program as the exit button does once its question is answered: the close
    // handler runs, then the event loop ends.
    void ExitProgram();
    void SpeedButton_demosClick();
    void SpinEdit_PortChange(int value);
    void ListView_AppsDblClick();
    void PopItem_CloseClick();
    void ShowFromTray();
    void HideToTray();
    void Timer_InitTimer();
    void FormClose();

    // Start-up steps (exposed for tests).
    void LoadSettings();
    void ApplyCommandLine(const std::vector<std::string>& arguments);
    void LoadControlLibraries(const std::vector<std::string>& files);
    void FillApplicationList();
    const std::string& ConnectionString() const { return FConnectionString; }

    // Controls, by the names the operator's manual uses.
    QWidget* Panel_Top;
    QToolButton* SpeedButton_Start;
    QToolButton* SpeedButton_Stop;
    QToolButton* SpeedButton_debug;
    QToolButton* SpeedButton_Clear;
    QToolButton* SpeedButton_DB;
    QToolButton* SpeedButton_demos;
    QToolButton* SpeedButton_Exit;
    QWidget* Panel_Left1;
    QWidget* Panel1;
    QWidget* Panel_Left2;
    QWidget* Panel_Restart;
    QCheckBox* CheckBox_Restart;
    QWidget* Panel_Port;
    QSpinBox* SpinEdit_Port;
    QWidget* Panel_Resource;
    QRadioButton* RadioButton_Local;
    QRadioButton* RadioButton_Public;
    QRadioButton* RadioButton_Third;
    QLabel* Label_Hours;
    QSplitter* Splitter_H;
    QListWidget* ListView_Apps;
    QPlainTextEdit* Memo_msg;
    QWidget* Panel_Forms;
    QWidget* Panel_Progress;
    QLabel* Panel_Title;
    QProgressBar* ProgressBar;
    QTimer* Timer_Init;
    QTimer* Timer_Manager;
    QSystemTrayIcon* TrayIcon;

    int Tag = 0;
    bool FInitialized = false;
    bool TrayShown() const { return FTrayShown; }
    // The application libraries that "apps" held at window creation, sorted.
    std::vector<std::string> FileListBox_Apps;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    QToolButton* AddToolButton(QWidget* bar, const QString& caption, int icon);
    void FormCreate();
    // The keys of config.json, once it is loaded; what cannot be applied goes to `failures`.
    void ApplySettingsFile(std::vector<std::string>& failures);
    std::vector<TSetting> FileSettings();
    void ApplyPort(int port);
    void ChooseResource(int64_t choice);
    void FormShow();
    void FormDestroy();
    void FormResize();
    void SetStarted(bool started);
    void SetDebugOn(bool on);
    void OpenInBrowser(const std::string& url);

    std::vector<std::string> FArguments;
    std::string FConnectionString;
    bool FDebugOn = false;
    bool FTrayShown = false;
    std::unique_ptr<TQtTimerScheduler> FTimerScheduler;
};

extern TMainForm* MainForm;

// The folder listing of a start-up file list: ordinary files matching *.dll (any letter
// case), hidden files left out, sorted by name ignoring case.
std::vector<std::string> kvListDlls(const std::string& folder);
// Reads a command-line argument as an integer; `fallback` when it is not one.
int kvArgToInt(const std::string& text, int fallback);
