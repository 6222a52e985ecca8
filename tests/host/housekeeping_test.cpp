// The manager timer's housekeeping (caption, running time, expiry of live pages, night
// restart, announcement) and the UDP announcer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "engine/kvVars.h"
#include "forms/Forms.h"
#include "host/Main.h"
#include "host/ManagerTimer.h"
#include "host/MessageBox.h"
#include "host/QuillmarUdp.h"
#include "system/DateTime.h"
#include "system/DynLib.h"
#include "system/Files.h"
#include "system/Process.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps references to these, so they live in static storage.
int gArgc = 1;
char gArg0[] = "housekeeping_test";
char* gArgv[] = {gArg0, nullptr};

// Not a namespace-scope constant: the date-time code is not ready during static initialisation.
kvsys::TDateTime StartTime() {
    return kvsys::EncodeDateTime(2024, 3, 1, 12, 0, 0);
}
// A loadable library whose load count the tests watch as pages are freed.
const std::string cFixtureLibrary = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v1.dll";

// A live page that reports when it is freed.
class TProbePage : public TForm {
public:
    // ScreenSnap marks a live page for the expiry pass, SnapBuffer is its lifetime in seconds, and
    // HelpContext carries a library handle (0 for none) unloaded when the page is freed.
    TProbePage(int snapBuffer, int library, bool* freed) : TForm(nullptr), FFreed(freed) {
        ScreenSnap = true;
        SnapBuffer = snapBuffer;
        HelpContext = library;
    }
    // Writes through the pointer, so the flag must outlive the page; tests keep it alive until the
    // page is gone.
    ~TProbePage() override { *FFreed = true; }

private:
    bool* FFreed;
};

// A page whose destruction code fails. Only a class library whose destructors may throw can
// hold one; where they are all noexcept such a failure ends the program instead.
template <class Base>
class TFailingPage : public Base {
public:
    explicit TFailingPage(int library) : Base(nullptr) {
        this->ScreenSnap = true;
        this->HelpContext = library;
    }
    // Destructors are implicitly noexcept, so throwing out of one needs noexcept(false).
    ~TFailingPage() noexcept(false) override { throw std::runtime_error("destruction failed"); }
};

template <class Base = TForm>
TCustomForm* NewFailingPage(int library) {
    // The discarded branch of this template is never instantiated, so no TFailingPage is made over
    // a base whose destructor is noexcept, where the overriding noexcept(false) destructor would
    // not compile.
    if constexpr (std::is_nothrow_destructible_v<Base>)
        return nullptr;
    else
        return new TFailingPage<Base>(library);
}

// Runs the event loop until `done` holds or half a minute has passed (a busy machine may be
// slow to deliver).
template <class Predicate>
bool WaitFor(Predicate done) {
    // 3000 rounds of 10 ms make the half-minute limit; each round runs a short nested event loop
    // so pending timers, sockets and child processes can deliver.
    for (int i = 0; i < 3000 && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Checked once more, so a success in the last round still counts.
    return done();
}

class Housekeeping : public ::testing::Test {
protected:
    void SetUp() override {
        kvResetVars();
        SetMessageBoxAnswerer([](const std::string&) { return QMessageBox::Ok; });
        // Time comes only from now, and program starts are recorded and reported as successful
        // instead of launched.
        kvsys::SetClock([this] { return now; });
        kvsys::SetProgramStarter([this](const std::string& program, const auto&) {
            started.push_back(program);
            return true;
        });
        form = std::make_unique<TMainForm>();
        kvWireManagerTimer(*form);
        gdStartTime = StartTime();
        gjoConfig = kvjson::Value::Object();
        // A previous test that left a form behind fails here, before this test's counts are
        // trusted.
        ASSERT_EQ(Screen->FormCount(), 0);
    }
    void TearDown() override {
        form.reset();  // its destroy handler frees the pages a failed test left behind
        kvsys::SetProgramStarter(nullptr);
        kvsys::SetClock(nullptr);
        SetMessageBoxAnswerer(nullptr);
    }

    // TDateTime counts days, so seconds are divided by 86400; 150 seconds is 150/86400 of a day.
    void AtSecond(double seconds) { now = StartTime() + seconds / 86400.0; }
    void At(int year, int month, int day, int hour, int minute, int second) {
        now = kvsys::EncodeDateTime(year, month, day, hour, minute, second);
    }
    void Tick() { form->ManagerTick(); }
    std::string Caption() const { return form->windowTitle().toStdString(); }
    // The label shows the carriage returns of the running-time text as line breaks.
    std::string RunTime() const {
        return form->Label_Hours->text().replace('\n', '\r').toStdString();
    }

    kvsys::TDateTime now = StartTime();
    std::vector<std::string> started;
    std::unique_ptr<TMainForm> form;
};

TEST_F(Housekeeping, CaptionCountsEveryClassLibraryForm) {
    Tick();
    // The caption counts every form on Screen, including a form that is no live page.
    EXPECT_EQ(Caption(), "Korvo --- Count : 0");
    bool freed = false;
    TProbePage* page = new TProbePage(1000, 0, &freed);
    TForm other(nullptr);  // a form an application made: counted, never expired
    Tick();
    EXPECT_EQ(Caption(), "Korvo --- Count : 2");
    EXPECT_FALSE(freed);
    delete page;  // while `freed`, which it reports to, still exists
}

TEST_F(Housekeeping, RunningTimeLabel) {
    // Under a minute, whole seconds are shown, truncated (59.999 gives 59); under an hour, whole
    // minutes (3599 gives 59); then hours with one decimal (5400 gives 1.5).
    const std::pair<double, const char*> cases[] = {
        {0, "Last\r0\r seconds"},   {59, "Last\r59\r seconds"},   {59.999, "Last\r59\r seconds"},
        {60, "Last\r1\rminutes"},   {3599, "Last\r59\rminutes"},  {3600, "Last\r1.0\rhours"},
        {5400, "Last\r1.5\rhours"}, {90000, "Last\r25.0\rhours"},
    };
    for (const auto& [seconds, text] : cases) {
        AtSecond(seconds);
        Tick();
        EXPECT_EQ(RunTime(), text) << seconds;
    }
}

TEST_F(Housekeeping, PageExpiresOnlyOnceItsExpirySecondHasPassed) {
    // A page expires only once the clock is past its lifetime: at exactly 600 seconds it stays, at
    // 600.4 it goes.
    const std::pair<double, bool> cases[] = {
        {599, false}, {600, false}, {600.4, true}, {601, true}};
    for (const auto& [seconds, expired] : cases) {
        bool freed = false;
        new TProbePage(600, 0, &freed);
        AtSecond(seconds);
        Tick();
        EXPECT_EQ(freed, expired) << seconds;
        EXPECT_EQ(Screen->FormCount(), expired ? 0 : 1) << seconds;
        // A page that survived is deleted, so the next case starts with no forms.
        if (!freed)
            delete Screen->Forms(0);
    }
}

TEST_F(Housekeeping, FormsThatAreNoLivePagesStay) {
    TForm appForm(nullptr);
    // Without ScreenSnap even a zero lifetime does not expire a form.
    appForm.SnapBuffer = 0;
    AtSecond(10000);
    Tick();
    EXPECT_EQ(Screen->FormCount(), 1);
}

TEST_F(Housekeeping, EachFreedPageUnloadsItsLibraryOnce) {
    const kvsys::ModuleHandle library = kvsys::LoadLibrary(cFixtureLibrary);
    ASSERT_NE(library, 0u) << kvsys::LastLoadError();
    // Loading again returns the same handle and raises the count to 2.
    ASSERT_EQ(kvsys::LoadLibrary(cFixtureLibrary), library);
    const int handle = static_cast<int>(library);
    bool first = false, second = false, without = false;
    new TProbePage(100, handle, &first);
    new TProbePage(0, 0, &without);
    new TProbePage(200, handle, &second);

    AtSecond(150);
    Tick();
    EXPECT_TRUE(first);
    EXPECT_TRUE(without);
    EXPECT_FALSE(second);
    // At 150 seconds the 100-second page and the page with no library are freed, taking the count
    // from 2 to 1; the 200-second page keeps its load until 250.
    EXPECT_EQ(kvsys::LoadCount(library), 1);

    AtSecond(250);
    Tick();
    EXPECT_TRUE(second);
    EXPECT_EQ(kvsys::LoadCount(library), 0);
}

TEST_F(Housekeeping, PageWhoseDestructionFailsKeepsItsLibraryAndThePassGoesOn) {
    const kvsys::ModuleHandle library = kvsys::LoadLibrary(cFixtureLibrary);
    ASSERT_NE(library, 0u) << kvsys::LastLoadError();
    // Three loads, one per page sharing the handle.
    kvsys::LoadLibrary(cFixtureLibrary);
    kvsys::LoadLibrary(cFixtureLibrary);
    const int handle = static_cast<int>(library);
    bool lower = false, upper = false;
    new TProbePage(0, handle, &lower);
    TCustomForm* failing = NewFailingPage(handle);
    if (failing == nullptr) {
        // Forms(0) is the lower probe; it and every load are removed before skipping.
        delete Screen->Forms(0);
        while (kvsys::LoadCount(library) > 0)
            kvsys::FreeLibrary(library);
        GTEST_SKIP() << "the class library's destructors cannot throw";
    }
    new TProbePage(0, handle, &upper);

    AtSecond(1);
    Tick();
    EXPECT_TRUE(upper);
    EXPECT_TRUE(lower);
    // Both probes are freed around the failing page, which keeps its load, so 3 loads minus 2
    // leaves 1; the test frees that last one.
    EXPECT_EQ(kvsys::LoadCount(library), 1);
    kvsys::FreeLibrary(library);
}

// A restart needs the switch ticked, no live page, no restart recorded for today, and a time from
// 1:00:00 to 4:59:59.
TEST_F(Housekeeping, NightRestartConditions) {
    struct Case {
        const char* name;
        bool ticked;
        bool livePage;
        std::optional<int> restartDay;  // days from today; nullopt: absent
        int hour, minute, second;
        bool restarts;
    };
    const Case cases[] = {
        {"one in the morning", true, false, std::nullopt, 1, 0, 0, true},
        {"just before one", true, false, std::nullopt, 0, 59, 59, false},
        {"last second of four", true, false, std::nullopt, 4, 59, 59, true},
        {"five", true, false, std::nullopt, 5, 0, 0, false},
        {"switch unticked", false, false, std::nullopt, 2, 0, 0, false},
        {"a live page open", true, true, std::nullopt, 2, 0, 0, false},
        {"restarted today", true, false, 0, 2, 0, 0, false},
        {"restarted yesterday", true, false, -1, 2, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        At(2024, 3, 2, c.hour, c.minute, c.second);
        // Midnight's TDateTime is the whole day number stored as "restartdate"; restartDay offsets
        // it, with -1 meaning yesterday.
        const auto today = static_cast<int64_t>(kvsys::EncodeDateTime(2024, 3, 2, 0, 0, 0));
        gjoConfig = kvjson::Value::Object();
        if (c.restartDay)
            gjoConfig.add("restartdate", today + *c.restartDay);
        form->CheckBox_Restart->setChecked(c.ticked);
        bool freed = false;
        if (c.livePage)
            new TProbePage(1 << 30, 0, &freed);
        // Started each round, so isActive afterwards shows whether the close handler stopped it.
        form->Timer_Manager->start();

        Tick();

        EXPECT_EQ(started,
                  c.restarts ? std::vector<std::string>{"kvsaux.exe"} : std::vector<std::string>{});
        EXPECT_EQ(form->Timer_Manager->isActive(), !c.restarts);  // the close handler ran
        if (c.restarts) {
            EXPECT_EQ(gjoConfig["restartdate"].toInt(), today);
        }
        if (c.livePage)
            delete Screen->Forms(0);
    }
}

TEST_F(Housekeeping, NightRestartHappensOnceADay) {
    // With no settings and the switch as the window starts, 1:00 restarts and records the day, so
    // 3:00 the same day does not.
    At(2024, 3, 2, 1, 0, 0);
    Tick();
    At(2024, 3, 2, 3, 0, 0);
    Tick();
    EXPECT_EQ(started.size(), 1u);
    // The next day's first tick inside the window restarts again and records the new day.
    At(2024, 3, 3, 1, 0, 10);
    Tick();
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(gjoConfig["restartdate"].toInt(),
              static_cast<int64_t>(kvsys::EncodeDateTime(2024, 3, 3, 0, 0, 0)));
}

// The restart program played by a script in a folder of its own: it writes the restart day
// that it was handed, which the server it starts would take over, into "handed".
class HandedRestartDay : public Housekeeping {
protected:
    void SetUp() override {
        Housekeeping::SetUp();
        folder = fs::temp_directory_path() / ("korvo-handover-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path script = folder / "kvsaux.exe";
        // The script writes the handed variable (or "none") to a temporary file and then renames
        // it, so Handed never reads a half-written file.
        std::ofstream(script) << "#!/bin/sh\nprintf %s \"${KORVO_RESTART_DATE-none}\" > h.tmp\n"
                                 "mv h.tmp handed\n";
        // owner_all includes execute, which the script needs to be run as a program.
        fs::permissions(script, fs::perms::owner_all);
        // Removing the recorder makes the first restart really run the script, found through the
        // working directory.
        kvsys::SetProgramStarter(nullptr);
        ASSERT_TRUE(kvsys::SetCurrentDir(folder.string()));
    }
    void TearDown() override {
        ::unsetenv("KORVO_RESTART_DATE");
        Housekeeping::TearDown();
        fs::remove_all(folder);
    }
    std::string Handed() const {
        std::string text;
        // Polls until the file holds a line; after the half minute it returns whatever was read,
        // possibly empty.
        WaitFor([&] {
            std::ifstream in(folder / "handed");
            return static_cast<bool>(std::getline(in, text));
        });
        return text;
    }
    // The server that the restart program starts, with the environment it was handed.
    void StartSuccessor(const std::string& handed) {
        ::setenv("KORVO_RESTART_DATE", handed.c_str(), 1);
        form.reset();
        form = std::make_unique<TMainForm>();
        kvWireManagerTimer(*form);
        kvsys::SetProgramStarter([this](const std::string& program, const auto&) {
            started.push_back(program);
            return true;
        });
    }

    fs::path folder;
};

TEST_F(HandedRestartDay, RestartedServerRestartsAgainOnlyTheNextNight) {
    const auto day = static_cast<int64_t>(kvsys::EncodeDateTime(2024, 3, 2, 0, 0, 0));
    At(2024, 3, 2, 2, 0, 0);
    Tick();
    const std::string handed = Handed();
    // The handed value is that day's number: 2 March at 2:00 hands 2 March's midnight value.
    EXPECT_EQ(handed, std::to_string(day));

    StartSuccessor(handed);
    for (int hour : {2, 3, 4}) {
        At(2024, 3, 2, hour, 0, 10);
        Tick();
    }
    // The successor takes the handed day over, so hours 2 to 4 of that night start nothing.
    EXPECT_TRUE(started.empty()) << "restarted again the same night";
    At(2024, 3, 3, 1, 0, 0);
    Tick();
    EXPECT_EQ(started, std::vector<std::string>{"kvsaux.exe"});
    // The next night's restart records the following day.
    EXPECT_EQ(gjoConfig["restartdate"].toInt(), day + 1);
}

TEST_F(Housekeeping, NoNightRestartWhileAMessageBoxIsOpen) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Korvo Server"),
                    QStringLiteral("Are you sure to exit Korvo server?"));
    // An open message box blocks the restart until it is hidden.
    box.show();
    At(2024, 3, 2, 2, 0, 0);
    Tick();
    EXPECT_TRUE(started.empty());
    box.hide();
    Tick();
    EXPECT_EQ(started, std::vector<std::string>{"kvsaux.exe"});
}

TEST(UdpAnnouncer, SendWithoutAnnouncerIsDropped) {
    ASSERT_EQ(Form_QMUdp, nullptr);
    // With no announcer UdpSend returns 0, and an announcer that was never started throws on Send.
    EXPECT_EQ(UdpSend("lost"), 0);
    TForm_QMUdp notStarted;
    EXPECT_THROW(notStarted.Send("lost"), std::runtime_error);
}

TEST(UdpAnnouncer, AnnouncementText) {
    kvResetVars();
    giPort = 8090;
    // Compact JSON: port, then this process's id, without spaces.
    EXPECT_EQ(UdpAnnouncement(),
              "{\"port\":8090,\"processid\":" + std::to_string(kvsys::CurrentProcessId()) + "}");
}

TEST(UdpAnnouncer, StartRaisesWhenThePortCannotBeShared) {
    // A port of its own, so that servers sharing the announcement port are not disturbed.
    QUdpSocket exclusive;
    // Port 0 takes a free port, bound without sharing, so UdpStart on it cannot share the address.
    ASSERT_TRUE(exclusive.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    EXPECT_THROW(UdpStart(0, exclusive.localPort(), ProcessUdpData), std::runtime_error);
    // Deleting the global announcer, if it exists, keeps the next test's null check valid.
    delete Form_QMUdp;
}

// Broadcasts: only inside the private network namespace, whose broadcasts loop back. Other
// servers of the namespace may announce on the same port meanwhile, so the tests look for
// their own datagrams among whatever arrives.
class Udp : public ::testing::Test {
protected:
    struct Received {
        std::string ip, text;
    };

    void SetUp() override {
        const char* isolated = std::getenv("KORVO_ISOLATED");
        // Anything but exactly "1" skips the test.
        if (isolated == nullptr || std::string(isolated) != "1")
            GTEST_SKIP() << "broadcasts are sent only inside the isolated network namespace";
        kvResetVars();
    }
    void TearDown() override { delete Form_QMUdp; }

    static TUDPProcessFunction RecordInto(std::vector<Received>& list) {
        // The callback holds a reference to the vector, which must outlive the announcer; each
        // call records one datagram and returns 0.
        return [&list](const std::string& ip, const std::string& text) {
            list.push_back({ip, text});
            return 0;
        };
    }
    static bool Holds(const std::vector<Received>& list, const std::string& text) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Received& r) { return r.text == text; });
    }
};

TEST_F(Udp, TickBroadcastsTheAnnouncementOnceTheWindowWasShown) {
    QUdpSocket listener;
    // The listener shares the announcement port with the announcer under test.
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, cUdpPort,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        << listener.errorString().toStdString();
    TMainForm form;
    kvWireUdp(form);
    kvWireManagerTimer(form);
    form.StartUdp();
    ASSERT_NE(Form_QMUdp, nullptr);

    giPort = 8122;
    // Before FInitialized is set a tick sends nothing, so an announcement carrying 8122 would mean
    // the silent tick had sent.
    form.ManagerTick();  // not shown yet: silent
    form.FInitialized = true;
    giPort = 8123;
    form.ManagerTick();

    // Only this process's announcements count among whatever other servers send.
    const std::string ours = "\"processid\":" + std::to_string(kvsys::CurrentProcessId()) + "}";
    std::vector<std::string> announcements;
    ASSERT_TRUE(WaitFor([&] {
        while (listener.hasPendingDatagrams()) {
            const std::string text = listener.receiveDatagram().data().toStdString();
            if (text.find(ours) != std::string::npos)
                announcements.push_back(text);
        }
        return !announcements.empty();
    }));
    EXPECT_EQ(announcements.front(), "{\"port\":8123," + ours);
}

TEST_F(Udp, ReceivedTextIsCutAtZeroAndEmptyWhenTooLong) {
    std::vector<Received> received;
    UdpStart(cUdpPort, cUdpPort, RecordInto(received));
    // A datagram of exactly the buffer size arrives whole; one byte more, or 9000 bytes, arrives
    // as empty text, hence at least two empty texts.
    const std::string fits(cUdpBufferSize, 'x');
    UdpSend(fits);
    UdpSend(std::string(cUdpBufferSize + 1, 'y'));
    UdpSend(std::string(9000, 'z'));
    // The text is cut at the first zero byte, leaving "cut".
    UdpSend(std::string("cut\0tail", 8));

    ASSERT_TRUE(WaitFor([&] {
        const auto empty = std::count_if(received.begin(), received.end(),
                                         [](const Received& r) { return r.text.empty(); });
        return Holds(received, fits) && Holds(received, "cut") && empty >= 2;
    }));
    // Every sender is reported as a dotted IPv4 address.
    const QRegularExpression dotted(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    for (const Received& r : received) {
        EXPECT_TRUE(dotted.match(QString::fromStdString(r.ip)).hasMatch()) << r.ip;
        EXPECT_NE(r.text.substr(0, 1), "y");
        EXPECT_NE(r.text.substr(0, 1), "z");
    }
}

TEST_F(Udp, TwoAnnouncersOnOneHostBothReceive) {
    std::vector<Received> first, second;
    // Both announcers share one port in one process, and each receives both datagrams, including
    // its own.
    TForm_QMUdp one, two;
    one.Start(cUdpPort, cUdpPort, RecordInto(first));
    two.Start(cUdpPort, cUdpPort, RecordInto(second));
    one.Send("from one");
    two.Send("from two");
    EXPECT_TRUE(WaitFor([&] {
        return Holds(first, "from one") && Holds(first, "from two") && Holds(second, "from one") &&
               Holds(second, "from two");
    }));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Offscreen is chosen only when no platform was set.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(gArgc, gArgv);
    return RUN_ALL_TESTS();
}
