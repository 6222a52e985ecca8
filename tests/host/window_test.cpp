// The main window: start-up steps, buttons, the log, the tray and the exit question.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "host/Main.h"
#include "host/MessageBox.h"
#include "system/Files.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps a reference to argc, so these arguments live for the whole run, and a fixed
// list keeps the test's own flags away from Qt.
int gArgc = 1;
char gArg0[] = "window_test";
char* gArgv[] = {gArg0, nullptr};

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // Globals such as giPort go back to their defaults before each test; the start-up test
        // expects 8081.
        kvResetVars();
        messages.clear();
        // No message box is shown: its text is recorded and the fixture's answer is returned, so a
        // test sets the user's choice before it acts.
        SetMessageBoxAnswerer([this](const std::string& text) {
            messages.push_back(text);
            return answer;
        });
    }
    void TearDown() override { SetMessageBoxAnswerer(nullptr); }

    std::vector<std::string> messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

TEST_F(Window, StartsWithTheToolBarStates) {
    TMainForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Korvo Server");
    EXPECT_TRUE(form.SpeedButton_Start->isEnabled());
    EXPECT_TRUE(form.SpeedButton_Stop->isEnabled());
    EXPECT_FALSE(form.SpinEdit_Port->isEnabled());
    EXPECT_EQ(form.SpeedButton_debug->text().toStdString(), "silence");
    EXPECT_FALSE(form.Memo_msg->isVisibleTo(&form));
    EXPECT_EQ(giPort, 8081);
}

TEST_F(Window, StartAndStopSwitchTheButtons) {
    TMainForm form;
    int started = -1;
    // The server start is replaced: returning 0 counts as success, and the -1 below counts as
    // failure, which shows a message and leaves Start enabled.
    form.StartServer = [&](int port) {
        started = port;
        return 0;
    };
    form.SpinEdit_Port->setValue(8090);
    form.SpeedButton_StartClick();
    EXPECT_EQ(started, 8090);
    EXPECT_FALSE(form.SpeedButton_Start->isEnabled());
    EXPECT_TRUE(form.SpeedButton_Stop->isEnabled());
    form.SpeedButton_StopClick();
    EXPECT_TRUE(form.SpeedButton_Start->isEnabled());
    EXPECT_FALSE(form.SpeedButton_Stop->isEnabled());
    EXPECT_TRUE(form.SpinEdit_Port->isEnabled());
    EXPECT_FALSE(form.Timer_Manager->isActive());

    form.StartServer = [](int) { return -1; };
    form.SpeedButton_StartClick();
    EXPECT_EQ(messages, (std::vector<std::string>{"Start false! Please check port!"}));
    EXPECT_TRUE(form.SpeedButton_Start->isEnabled());
}

TEST_F(Window, DebugSwitchAndLog) {
    TMainForm form;
    // The button names the mode in force. In silence messages are dropped, so "hidden" and
    // "dropped" never reach the log and only two lines remain.
    form.AddMsg("hidden");
    form.SpeedButton_debugClick();
    EXPECT_EQ(form.SpeedButton_debug->text().toStdString(), "debug");
    form.AddMsg(" -> one");
    form.SpeedButton_debugClick();
    form.AddMsg("dropped");
    form.SpeedButton_debugClick();
    form.AddMsg(" -> two");
    const QStringList lines = form.Memo_msg->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // A kept line starts with the time to milliseconds and one space, then the message as given,
    // hence the two spaces before the arrow.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\d{3}  -> one$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    form.SpeedButton_ClearClick();
    EXPECT_TRUE(form.Memo_msg->toPlainText().isEmpty());

    // Request processing's lines take the same road, and are not even built while silent.
    ::AddMsg(" -> three");
    EXPECT_TRUE(kvLogOn());
    form.SpeedButton_debugClick();
    EXPECT_FALSE(kvLogOn());
    ::AddMsg(" -> four");
    EXPECT_TRUE(form.Memo_msg->toPlainText().endsWith(" -> three"));
}

TEST_F(Window, NarrowWindowHidesTheMiddleButtons) {
    TMainForm form;
    form.show();
    // Widths 500 and 501 bracket the point where the middle buttons hide; processEvents delivers
    // the resize before visibility is read.
    form.resize(500, 311);
    QApplication::processEvents();
    EXPECT_FALSE(form.SpeedButton_debug->isVisible());
    EXPECT_FALSE(form.Panel_Restart->isVisible());
    form.resize(501, 311);
    QApplication::processEvents();
    EXPECT_TRUE(form.SpeedButton_debug->isVisible());
    EXPECT_TRUE(form.SpeedButton_DB->isVisible());
}

TEST_F(Window, CloseHidesToTrayUntilExit) {
    TMainForm form;
    form.show();
    form.showMaximized();
    QApplication::processEvents();
    // Until exit is confirmed, close is refused and the window goes to the tray instead.
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.TrayShown());
    EXPECT_EQ(form.Tag, 2);
    form.ShowFromTray();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.TrayShown());

    // Cancel leaves the tag and the timer as they are; Ok sets cExitTag and stops the timer, and
    // only after that does close succeed.
    answer = QMessageBox::Cancel;
    form.SpeedButton_ExitClick();
    EXPECT_NE(form.Tag, TMainForm::cExitTag);
    EXPECT_TRUE(form.Timer_Manager->isActive());
    answer = QMessageBox::Ok;
    form.SpeedButton_ExitClick();
    EXPECT_EQ(form.Tag, TMainForm::cExitTag);
    EXPECT_FALSE(form.Timer_Manager->isActive());
    EXPECT_TRUE(form.close());
}

TEST_F(Window, CommandLineByArgumentCount) {
    struct Case {
        std::vector<std::string> args;
        int port, shunt, left;
    };
    // Only 1, 2, 3 or 6 arguments are applied; with 0, 4 or 7 the port stays at 7000. The second
    // argument sets the left edge when there are 3 or 6 (430 otherwise, or when it is not a
    // number), the sixth sets giShuntFlag (-1 when not a number), and a lone non-numeric port
    // gives 8081.
    const Case cases[] = {
        {{}, 7000, 0, 430},
        {{"8090"}, 8090, 0, 430},
        {{"8090", "word"}, 8090, 0, 430},
        {{"word"}, 8081, 0, 430},
        {{"8090", "10", "20", "30"}, 7000, 0, 430},
        {{"8090", "10", "20"}, 8090, 0, 10},
        {{"8090", "x", "20", "300", "200", "5"}, 8090, 5, 430},
        {{"8090", "10", "20", "300", "200", "x"}, 8090, -1, 10},
        {{"8090", "1", "2", "3", "4", "5", "6"}, 7000, 0, 430},
    };
    for (const Case& c : cases) {
        TMainForm form;
        // Known values are set before each case, so a case that applies nothing shows 7000 and 0.
        giPort = 7000;
        giShuntFlag = 0;
        form.ApplyCommandLine(c.args);
        EXPECT_EQ(giPort, c.port) << c.args.size();
        EXPECT_EQ(giShuntFlag, c.shunt) << c.args.size();
        EXPECT_EQ(form.geometry().left(), c.left) << c.args.size();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(gArgc, gArgv);
    return RUN_ALL_TESTS();
}
