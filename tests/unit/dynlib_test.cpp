// Loading, counting and freeing libraries, and new code for a library file replaced on disk.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "system/DynLib.h"
#include "system/Files.h"

namespace fs = std::filesystem;

namespace {

using PkvVersion = int (*)();

const std::string cVersion1 = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v1.dll";
const std::string cVersion2 = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v2.dll";

int VersionOf(kvsys::ModuleHandle handle) {
    auto version = reinterpret_cast<PkvVersion>(kvsys::GetProcAddress(handle, "kvVersion"));
    return version == nullptr ? -1 : version();
}

// What a holder of a library says once it has tried to load it: its id as this process
// numbers it (-errno when it could not be started) and whether the library loaded.
struct THolderReport {
    pid_t Pid = 0;
    bool Loaded = false;
};

void WriteReport(int fd, const THolderReport& report) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &report, sizeof report);
}

[[noreturn]] void HoldLibrary(const std::string& library, int reportFd) {
    WriteReport(reportFd, {::getpid(), kvsys::LoadLibrary(library) != 0});
    for (;;)
        ::pause();
}

// The holder is the first process of a new PID namespace; this one passes on its report with
// the holder's id as the test's process sees it, and ends with it.
[[noreturn]] void HoldLibraryInNewPidNamespace(const std::string& library, int reportFd) {
    int inner[2];
    if (::unshare(CLONE_NEWPID) != 0 || ::pipe(inner) != 0) {
        WriteReport(reportFd, {-errno, false});
        ::_exit(1);
    }
    const pid_t holder = ::fork();
    if (holder == 0)
        HoldLibrary(library, inner[1]);
    THolderReport report;
    if (holder > 0 && ::read(inner[0], &report, sizeof report) != sizeof report)
        report = {};
    report.Pid = holder < 0 ? -errno : holder;
    WriteReport(reportFd, report);
    if (holder > 0)
        ::waitpid(holder, nullptr, 0);
    ::_exit(0);
}

// A process that loads a library, and so holds a copies folder, until it is killed: a child
// of the test's process, or the first process of a PID namespace of its own. There the
// numbers of the test's processes mean nothing, and its own number (1) is another process's
// here.
class THolder {
public:
    THolder(const std::string& library, bool newPidNamespace) {
        int report[2];
        if (::pipe(report) != 0)
            return;
        FChild = ::fork();
        if (FChild == 0) {
            if (newPidNamespace)
                HoldLibraryInNewPidNamespace(library, report[1]);
            HoldLibrary(library, report[1]);
        }
        ::close(report[1]);
        if (FChild > 0 && ::read(report[0], &FReport, sizeof FReport) != sizeof FReport)
            FReport = {};
        ::close(report[0]);
    }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;
    ~THolder() { End(); }

    const THolderReport& Report() const { return FReport; }
    // Kills the holder as a crash would (its copies stay), and waits until it has ended: the
    // child is the holder or waits for it.
    void End() {
        if (FChild > 0) {
            ::kill(FReport.Pid > 0 ? FReport.Pid : FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
        }
        FChild = -1;
        FReport.Pid = 0;
    }

private:
    pid_t FChild = -1;
    THolderReport FReport;
};

// A private folder for library files, which also serves as $TMPDIR, so that the loader's
// private copies can be seen and counted.
class DynLibTest : public testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "kv-dynlib-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        FFolder = folder;
        fs::create_directory(FFolder / "tmp");
        const char* tmp = std::getenv("TMPDIR");
        FOldTmp = tmp == nullptr ? "" : tmp;
        ::setenv("TMPDIR", (FFolder / "tmp").c_str(), 1);
        FApp = (FFolder / "app.dll").string();
        ASSERT_TRUE(kvsys::CopyFile(cVersion1, FApp));
    }
    void TearDown() override {
        for (kvsys::ModuleHandle handle : FLoaded)
            while (kvsys::FreeLibrary(handle)) {
            }
        if (FOldTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", FOldTmp.c_str(), 1);
        fs::remove_all(FFolder);
    }
    kvsys::ModuleHandle Load(const std::string& path) {
        const kvsys::ModuleHandle handle = kvsys::LoadLibrary(path);
        if (handle != 0)
            FLoaded.push_back(handle);
        return handle;
    }
    std::set<std::string> CopiesFolders() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder / "tmp"))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Files under the private copies' folder, folders included.
    size_t PrivateEntries() const {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(FFolder / "tmp"))
            ++count;
        return count;
    }

    fs::path FFolder;
    std::string FApp;
    std::string FOldTmp;
    std::vector<kvsys::ModuleHandle> FLoaded;
};

TEST_F(DynLibTest, SameUnchangedFileSharesOneCountedHandle) {
    const kvsys::ModuleHandle first = Load(FApp);
    ASSERT_GT(first, 32u) << kvsys::LastLoadError();
    // Another spelling of the same path is the same file.
    const kvsys::ModuleHandle second = Load((FFolder / "." / "app.dll").string());
    EXPECT_EQ(second, first);
    EXPECT_EQ(kvsys::LoadCount(first), 2);
    EXPECT_EQ(VersionOf(first), 1);
    EXPECT_TRUE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(PrivateEntries(), 2u);  // one folder holding one copy

    EXPECT_TRUE(kvsys::FreeLibrary(first));
    EXPECT_EQ(kvsys::LoadCount(first), 1);
    EXPECT_TRUE(kvsys::IsFileLoaded(FApp));
    EXPECT_TRUE(kvsys::FreeLibrary(first));
    EXPECT_EQ(kvsys::LoadCount(first), 0);
    EXPECT_FALSE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(kvsys::GetProcAddress(first, "kvVersion"), nullptr);
    EXPECT_FALSE(kvsys::FreeLibrary(first));
    EXPECT_EQ(PrivateEntries(), 0u);

    const kvsys::ModuleHandle again = Load(FApp);
    EXPECT_GT(again, first) << "handles are never reused";
    EXPECT_EQ(VersionOf(again), 1);
}

// Both ways a library file changes on disk: written over in place (same file, new content)
// and replaced by another file under its name.
enum class TReplace { InPlace, ByRename };

class DynLibReplaceTest : public DynLibTest, public testing::WithParamInterface<TReplace> {
protected:
    void ReplaceWithVersion2() {
        if (GetParam() == TReplace::InPlace) {
            fs::copy_file(cVersion2, FApp, fs::copy_options::overwrite_existing);
        } else {
            const fs::path other = FFolder / "incoming.dll";
            fs::copy_file(cVersion2, other);
            fs::rename(other, FApp);
        }
    }
};

TEST_P(DynLibReplaceTest, NewLoadGetsTheNewCodeWhileTheOldModuleKeepsItsOwn) {
    const kvsys::ModuleHandle old = Load(FApp);
    ASSERT_GT(old, 32u) << kvsys::LastLoadError();
    auto oldVersion = reinterpret_cast<PkvVersion>(kvsys::GetProcAddress(old, "kvVersion"));
    ASSERT_NE(oldVersion, nullptr);

    ReplaceWithVersion2();
    const kvsys::ModuleHandle fresh = Load(FApp);
    ASSERT_GT(fresh, 32u) << kvsys::LastLoadError();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(VersionOf(fresh), 2);
    EXPECT_EQ(VersionOf(old), 1);
    EXPECT_EQ(oldVersion(), 1);
    EXPECT_EQ(kvsys::LoadCount(old), 1);
    EXPECT_EQ(kvsys::LoadCount(fresh), 1);

    // The file is in use while either module is loaded; the unchanged file now means the new one.
    EXPECT_TRUE(kvsys::FreeLibrary(old));
    EXPECT_TRUE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(Load(FApp), fresh);
    EXPECT_EQ(kvsys::LoadCount(fresh), 2);
    EXPECT_TRUE(kvsys::FreeLibrary(fresh));
    EXPECT_TRUE(kvsys::FreeLibrary(fresh));
    EXPECT_FALSE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(PrivateEntries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Replace, DynLibReplaceTest,
                         testing::Values(TReplace::InPlace, TReplace::ByRename));

TEST_F(DynLibTest, FailedLoadsGiveNoHandleAndNameTheFile) {
    const std::string missing = (FFolder / "missing.dll").string();
    const std::string text = (FFolder / "text.dll").string();
    std::ofstream(text) << "not a library";
    const std::string folder = (FFolder / "tmp").string();
    for (const std::string& path : {missing, text, folder, std::string()}) {
        EXPECT_EQ(Load(path), 0u) << path;
        const std::string error = kvsys::LastLoadError();
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find("korvo-copies"), std::string::npos) << error;
        EXPECT_FALSE(kvsys::IsFileLoaded(path));
    }
    EXPECT_EQ(PrivateEntries(), 0u);
    EXPECT_EQ(kvsys::LoadCount(0), 0);
    EXPECT_FALSE(kvsys::FreeLibrary(0));
    EXPECT_EQ(kvsys::GetProcAddress(0, "kvVersion"), nullptr);
}

// A server of an older build that was killed leaves its copies in a folder named after its
// process; the next process to make a copies folder removes them, and nothing of a live
// process or of anyone else.
TEST_F(DynLibTest, CopiesOfEndedProcessesAreRemoved) {
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const fs::path tmp = FFolder / "tmp";
    const std::string endedName = "korvo-modules-" + std::to_string(ended) + "-a1b2c3";
    const std::vector<std::string> kept = {"korvo-modules-1-a1b2c3", "korvo-modules-x-1",
                                           "korvo-modules-" + std::to_string(ended),
                                           "other-" + std::to_string(ended) + "-a1b2c3"};
    for (const std::string& name : kept) {
        fs::create_directory(tmp / name);
        std::ofstream(tmp / name / "lib.dll") << "copy";
    }
    fs::create_directory(tmp / endedName);
    std::ofstream(tmp / endedName / "lib.dll") << "copy";
    std::ofstream(tmp / endedName / "other.dll") << "copy";

    ASSERT_GT(Load(FApp), 32u) << kvsys::LastLoadError();
    EXPECT_FALSE(fs::exists(tmp / endedName));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(tmp / name / "lib.dll")) << name;
}

// Copies folders belong to the processes that hold them, whatever their numbers: a process in
// another PID namespace that shares the temporary folder does not exist here, and a process
// here may bear the number that one there had.
TEST_F(DynLibTest, CopiesFoldersAreRemovedOnceTheirHoldersEnded) {
    struct THolderCase {
        const char* Name;
        bool NewPidNamespace;
        bool Ends;
    };
    const THolderCase cases[] = {
        {"live, here", false, false},
        {"ended, here", false, true},
        {"live, in another PID namespace", true, false},
        {"ended, in another PID namespace", true, true},
    };
    std::vector<std::unique_ptr<THolder>> holders;
    std::vector<std::string> folders;
    for (const THolderCase& holderCase : cases) {
        const std::set<std::string> before = CopiesFolders();
        holders.push_back(std::make_unique<THolder>(FApp, holderCase.NewPidNamespace));
        const THolderReport& report = holders.back()->Report();
        if (report.Pid == -EPERM)
            GTEST_SKIP() << "making a PID namespace needs privileges";
        ASSERT_GT(report.Pid, 0) << holderCase.Name;
        ASSERT_TRUE(report.Loaded) << holderCase.Name;
        std::vector<std::string> made;
        std::ranges::set_difference(CopiesFolders(), before, std::back_inserter(made));
        ASSERT_EQ(made.size(), 1u) << holderCase.Name;
        folders.push_back(made.front());
    }
    for (size_t i = 0; i < holders.size(); ++i)
        if (cases[i].Ends)
            holders[i]->End();

    // Making a copies folder cleans up, here and in another PID namespace.
    ASSERT_GT(Load(FApp), 32u) << kvsys::LastLoadError();
    THolder cleaner(FApp, true);
    ASSERT_TRUE(cleaner.Report().Loaded);
    for (size_t i = 0; i < holders.size(); ++i)
        EXPECT_EQ(fs::exists(FFolder / "tmp" / folders[i]), !cases[i].Ends) << cases[i].Name;
}

TEST_F(DynLibTest, MissingExportIsNull) {
    const kvsys::ModuleHandle handle = Load(FApp);
    ASSERT_GT(handle, 32u) << kvsys::LastLoadError();
    EXPECT_EQ(kvsys::GetProcAddress(handle, "kvLoad"), nullptr);
    EXPECT_EQ(kvsys::GetProcAddress(handle, nullptr), nullptr);
}

}  // namespace
