#include "Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace kvsys {

namespace {

ProgramStarter& Starter() {
    static ProgramStarter starter;
    return starter;
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The entries "name=value" of the started program's environment, made before the fork: the
// child of a threaded process may not allocate.
std::vector<std::string> ProgramEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        const bool changed =
            std::any_of(changes.begin(), changes.end(),
                        [&](const EnvironmentChange& c) { return c.name == name; });
        if (!changed)
            entries.emplace_back(*entry);
    }
    for (const EnvironmentChange& change : changes) {
        if (change.value)
            entries.push_back(change.name + "=" + *change.value);
    }
    return entries;
}

// The started program must not hold the server's sockets and files: a restarted server could
// not listen on its port while the old socket lives on in the new program.
void MarkInheritedFilesCloseOnExec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// An ignored signal stays ignored across exec: the started program would otherwise see EPIPE
// where any program expects SIGPIPE (a pipeline whose reader ends would not end its writers).
void RestoreSignals() {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
}

// Runs in the forked child: only calls that are safe between fork and exec. The grandchild
// runs the program in its own session; the child ends at once, so the program is adopted by
// init and never left as a zombie of the server. An exec failure is reported through the
// pipe, which the successful exec closes.
[[noreturn]] void RunDetached(const char* path, char* const envp[], int reportFd) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
        MarkInheritedFilesCloseOnExec();
        RestoreSignals();
        char* const argv[] = {const_cast<char*>(path), nullptr};
        ::execve(path, argv, envp);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }
    if (grandchild < 0) {
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
    }
    ::_exit(0);
}

bool WaitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return errno == ECHILD;  // reaped by a handler that ignores children
    return true;
}

bool ReadStartError(int reportFd) {
    int error = 0;
    ssize_t got;
    while ((got = ::read(reportFd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == 0;
}

bool StartDetached(const std::string& program, const EnvironmentChanges& changes) {
    if (program.empty())
        return false;
    // A bare name means a program of the current folder, never one found on the search path.
    const std::string path = program.find('/') == std::string::npos ? "./" + program : program;
    std::vector<std::string> environment = ProgramEnvironment(changes);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0)
        RunDetached(path.c_str(), envp.data(), report[1]);
    ::close(report[1]);
    bool started = child > 0 && WaitForChild(child);
    started = ReadStartError(report[0]) && started;
    ::close(report[0]);
    return started;
}

}  // namespace

bool StartProgram(const std::string& program, const EnvironmentChanges& changes) {
    return Starter() ? Starter()(program, changes) : StartDetached(program, changes);
}

void SetProgramStarter(ProgramStarter starter) {
    Starter() = std::move(starter);
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace kvsys
