// Starting programs detached, and the replaceable starter.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "system/Files.h"
#include "system/Process.h"

namespace fs = std::filesystem;

namespace {

// Waits (half a minute at most: a busy machine starts programs slowly) for the started
// program to write its answer.
std::string WaitForFile(const fs::path& path) {
    // The 3000 rounds of 10 ms make up the half-minute bound. Each round reopens the file, so a
    // half-written answer is read again until the "done" marker appears.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().find("done") != std::string::npos)
            return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty result means the marker never appeared, and every caller treats empty as the
    // program not having run to its end.
    return {};
}

// Children of this process that have ended but were not reaped.
int ZombieChildren() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    // Entries of /proc that are no process have no readable stat file, so the getline check below
    // skips them.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (name) state ppid ...
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        // The name is cut at the last ')' because a program name may itself hold ')' or blanks.
        // Skipping two characters past it passes ") ", so the first word read is the state letter
        // and the second the parent id.
        std::string state, parent;
        rest >> state >> parent;
        // Only zombies (state Z) whose parent is this test process are counted, so ended processes
        // of other programs do not change the result.
        count += state == "Z" && parent == self;
    }
    return count;
}

// Each test gets its own new temporary folder. The working directory is saved and restored because
// the tests change it so that a bare program name is found there.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "kv-process-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, which is why the string's own buffer is passed
        // and only then copied into FFolder.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        FFolder = folder;
        FBefore = kvsys::GetCurrentDir();
    }
    void TearDown() override {
        // The old directory is restored before the folder is removed, so the process does not stay
        // inside a deleted directory.
        kvsys::SetCurrentDir(FBefore);
        fs::remove_all(FFolder);
    }
    void WriteScript(const std::string& name, const std::string& body) {
        const fs::path path = FFolder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // owner_all gives the owner read, write and execute, so the script can be started directly
        // through its #! line.
        fs::permissions(path, fs::perms::owner_all);
    }

    fs::path FFolder;
    std::string FBefore;
};

TEST_F(ProcessTest, BareNameStartsTheProgramOfTheCurrentFolderWithoutTheServersFiles) {
    // A descriptor the server forgot to mark: the program must not inherit it.
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 77);
    // dup2 puts an open descriptor at the known number 77 without a close-on-exec flag. The
    // script's listing of /proc/$$/fd must then not show it.
    ASSERT_EQ(leaked, 77);
    // The script writes its argument count, its open descriptors, its session id and then the
    // marker into out.txt in the current folder.
    WriteScript("kvsaux.exe",
                "{ echo \"$#\"; ls /proc/$$/fd; echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\"; "
                "echo done; } > out.txt\n");
    ASSERT_TRUE(kvsys::SetCurrentDir(FFolder.string()));

    EXPECT_TRUE(kvsys::StartProgram("kvsaux.exe"));
    const std::string out = WaitForFile(FFolder / "out.txt");
    ::close(leaked);
    ASSERT_FALSE(out.empty());
    std::istringstream lines(out);
    std::string arguments;
    std::getline(lines, arguments);
    // "0" means the program got no arguments beyond its own name.
    EXPECT_EQ(arguments, "0");
    EXPECT_EQ(out.find("\n77\n"), std::string::npos) << out;
    // A session id that differs from this process's shows the program was started in a session of
    // its own.
    EXPECT_EQ(out.find("sid=" + std::to_string(::getsid(0)) + "\n"), std::string::npos) << out;
    // This checks that the sid line was written at all, so the check above cannot pass on a
    // missing line.
    EXPECT_NE(out.find("sid="), std::string::npos) << out;
    // The started shell has ended by now, and the test expects it to have been reaped rather than
    // left as a zombie.
    EXPECT_EQ(ZombieChildren(), 0);
}

// The server ignores SIGPIPE; a program that it starts has the default back, so that a
// pipeline in it ends quietly once its reader has what it wants, as from a shell.
TEST_F(ProcessTest, TheProgramStartsWithSigpipeAtItsDefault) {
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    // With SIGPIPE ignored, yes would get write errors after head exits and print a complaint into
    // yes.txt. With the default disposition it is ended silently, so yes.txt stays empty.
    WriteScript("kvsaux.exe", "yes 2> yes.txt | head -c 1 > /dev/null\necho done > out.txt\n");
    ASSERT_TRUE(kvsys::SetCurrentDir(FFolder.string()));

    EXPECT_TRUE(kvsys::StartProgram("kvsaux.exe"));
    // The old disposition is put back before any assertion, so a failure here does not leave
    // SIGPIPE ignored for later tests.
    const bool ended = !WaitForFile(FFolder / "out.txt").empty();
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_TRUE(ended);
    std::ifstream complaint(FFolder / "yes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(complaint), {}), "");
}

TEST_F(ProcessTest, ProgramsThatCannotRunAreReported) {
    WriteScript("plain.txt", "");
    fs::permissions(FFolder / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(kvsys::SetCurrentDir(FFolder.string()));
    // The cases are a missing file, a file without execute permission, an empty name, and "sh",
    // which exists on the search path but not in the current folder.
    for (const char* program : {"missing.exe", "plain.txt", "", "sh"})
        EXPECT_FALSE(kvsys::StartProgram(program)) << program;
    // Failed starts must leave no unreaped child behind either.
    EXPECT_EQ(ZombieChildren(), 0);
}

// The starter is process-wide, so the test clears it with nullptr. After that the default starter
// runs again and fails for a name that has no file.
TEST(ProgramStarter, ReplacesTheDefaultUntilCleared) {
    std::string started;
    kvsys::SetProgramStarter([&started](const std::string& program, const auto&) {
        started = program;
        return true;
    });
    EXPECT_TRUE(kvsys::StartProgram("kvsaux.exe"));
    EXPECT_EQ(started, "kvsaux.exe");
    kvsys::SetProgramStarter(nullptr);
    EXPECT_FALSE(kvsys::StartProgram("no-such-program-here"));
    // A separate check: CurrentProcessId must equal getpid, narrowed to 32 bits.
    EXPECT_EQ(kvsys::CurrentProcessId(), static_cast<uint32_t>(::getpid()));
}

}  // namespace
