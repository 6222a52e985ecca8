// The static-file rules against any request target: the real server (its GET event, the
// dispatcher and the platform's file store, wired as the program wires them) serves a program
// folder on 127.0.0.1 whose refused files and links to them all hold the word SECRET, beside
// files that the rules allow. The input is the target of one GET. Whatever it is, no answer
// carries a byte of a refused file: a file that is sent is one the rules allow.
#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzLoopback.h"
#include "engine/kvVars.h"
#include "host/HttpEvents.h"
#include "http/HttpServer.h"

namespace fs = std::filesystem;

namespace {

fs::path gBase;  // holds the program folder and a file beside it

void RemoveBase() {
    std::error_code ignored;
    fs::remove_all(gBase, ignored);
}

void WriteFile(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Every file that the rules refuse says SECRET; links lead to them from public folders, to
// the folder itself, and out of it; the settings name a database in a public folder.
void MakeProgramFolder() {
    std::string name = (fs::temp_directory_path() / "korvo-fuzz-static-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr)
        std::abort();
    gBase = name;
    std::atexit(RemoveBase);
    const fs::path dir = gBase / "prog";
    WriteFile(gBase / "outside.bin", "SECRET beside the folder");
    for (const char* refused :
         {"config.json", "korvo.db",
          "donn\xC3\xA9"
          "es.db",
          "korvo-server", "apps/calc.dll", "DIST/app.js", "secret/s.bin", "null", "{}"})
        WriteFile(dir / refused, std::string("SECRET ") + refused);
    // The database in a public folder, named by a URI.
    WriteFile(dir / "dl/korvo.db", "SECRET database");
    WriteFile(dir / "dl/korvo.db-wal", "SECRET database log");
    gjoConfig = kvjson::Value::Object();
    gjoConfig.set("connectionstring", "DriverID=SQLite;Database=file:dl/k%6Frvo.db?mode=rwc");
    for (const char* allowed : {"index.html", "dl/a.bin", "dist/app.js", "pkg/tool.zip",
                                "upload/u.bin", "favicon.ico", "notes/n.TXT", "sub/index.html"})
        WriteFile(dir / allowed, std::string("allowed ") + allowed);
    const std::pair<const char*, std::string> links[] = {
        {"dl/cfg", "../config.json"},
        {"dl/up", ".."},
        {"dl/db.zip", "../korvo.db"},
        {"dl/tool", "../pkg/tool.zip"},
        {"private.bin", "dl/a.bin"},
        {"dist/s", "../secret"},
        {"dl/out", "../../outside.bin"},
        {"dl/abs", (gBase / "outside.bin").string()},
        {"loop", "loop"},
        {"sub/index.htm", "../config.json"},
        {"upload/cfg.zip", "/proc/self/environ"},
    };
    for (const auto& [link, target] : links)
        fs::create_symlink(target, dir / link);
    gsMainDir = dir.string() + "/";
}

void SetUpOnce() {
    static int argc = 1;
    static char name[] = "static_files_fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    MakeProgramFolder();
    if (StartServer(0) != 0)
        std::abort();
    static_cast<THttpServer*>(goHttpServer)->Addr = "127.0.0.1";
    if (StartServer(0) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    auto* server = static_cast<THttpServer*>(goHttpServer);
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    {
        kvfuzz::TLoopbackClient client(server->ListenPort(), 1 << 20);
        const std::string request =
            "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        client.Send(request);
        client.ShutDownSending();
        bool closed = false;
        kvfuzz::SettleUntil([&] { return closed && server->ClientCount() == 0; },
                            [&] { closed = client.Drain() || closed; });
        KV_FUZZ_CHECK(client.Received().find("SECRET") == std::string::npos);
    }
    kvfuzz::Settle();
    return 0;
}
