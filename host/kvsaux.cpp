// kvsaux.exe: restarts the running Korvo Server. The server starts it with no arguments from
// its program folder; the server's process id reaches it through the environment variable
// KORVO_SERVER_PID, which the server sets for itself at start. The restart program ends that
// process and starts the same executable again, with the same arguments, in the same folder,
// and with its own environment, in which the server handed on what the new one must know
// (the day of the last night restart, so that the new server does not restart again that night).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> ReadCommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

std::string ReadLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

bool Alive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Asks the server to end, then insists; true once it is gone.
bool EndServer(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && Alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waitpid(pid, nullptr, WNOHANG);
    }
    if (!Alive(pid))
        return true;
    kill(pid, SIGKILL);
    for (int i = 0; i < 100 && Alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waitpid(pid, nullptr, WNOHANG);
    }
    return !Alive(pid);
}

}  // namespace

int main() {
    const char* pidText = std::getenv("KORVO_SERVER_PID");
    const pid_t pid = pidText != nullptr ? static_cast<pid_t>(std::atol(pidText)) : 0;
    if (pid <= 1) {
        std::fprintf(stderr, "kvsaux: KORVO_SERVER_PID names no server\n");
        return 2;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string exe = ReadLink(proc + "/exe");
    const std::string folder = ReadLink(proc + "/cwd");
    std::vector<std::string> args = ReadCommandLine(pid);
    if (exe.empty() || args.empty()) {
        std::fprintf(stderr, "kvsaux: server %d is not running\n", static_cast<int>(pid));
        return 2;
    }
    // The restart program only restarts the server it lives beside.
    if (!exe.ends_with("/korvo-server")) {
        std::fprintf(stderr, "kvsaux: process %d is not a Korvo Server\n", static_cast<int>(pid));
        return 2;
    }
    setsid();
    if (!EndServer(pid)) {
        std::fprintf(stderr, "kvsaux: server %d does not end\n", static_cast<int>(pid));
        return 1;
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        return 1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(args[i].data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    std::perror("kvsaux: cannot start the server");
    return 1;
}
