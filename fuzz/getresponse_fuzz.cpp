// Request processing fed arbitrary request texts, with a connection double. The input is a
// byte of options, the request text (first line), the query string (second line) and the
// body bytes that have arrived (the rest). The program folder is a temporary one with a few
// files and an empty apps folder. GetResponse never throws, and only the restart text starts
// the restart program.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "engine/kvEscape.h"
#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "forms/Forms.h"
#include "http/HttpConnection.h"
#include "requests/kvProcessData.h"
#include "system/Process.h"

namespace fs = std::filesystem;

namespace {

// A client connection whose arrived body bytes are set by the input. As the server's own
// connection: in line mode ReceiveStr gives nothing; Receive never waits.
class TFuzzConnection : public THttpConnection {
public:
    std::string FParams, FCookies, FArrived;
    int64_t FLength = 0;
    bool FLineMode = true;

    const std::string& Params() const override { return FParams; }
    const std::string& RequestCookies() const override { return FCookies; }
    int64_t RequestContentLength() const override { return FLength; }
    std::string GetPeerAddr() const override { return "127.0.0.1"; }
    std::string ReceiveStr() override {
        if (FLineMode)
            return {};
        return std::exchange(FArrived, {});
    }
    void SetLineMode(bool on) override { FLineMode = on; }
    int Receive(void* buffer, size_t size) override {
        const size_t n = std::min(size, FArrived.size());
        std::memcpy(buffer, FArrived.data(), n);
        FArrived.erase(0, n);
        return static_cast<int>(n);
    }
};

fs::path gProgramDir;
int gStarted = 0;
bool gDebug = false;

void WriteFile(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void RemoveProgramFolder() {
    std::error_code ignored;
    fs::remove_all(gProgramDir, ignored);
}

// A program folder with a page, public and private files and no application library.
void MakeProgramFolder() {
    std::string name = (fs::temp_directory_path() / "korvo-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr)
        std::abort();
    gProgramDir = name;
    std::atexit(RemoveProgramFolder);
    WriteFile(gProgramDir / "index.html", "<html></html>");
    WriteFile(gProgramDir / "notes.txt", "notes");
    WriteFile(gProgramDir / "config.json", "{\"port\":8081}");
    WriteFile(gProgramDir / "dist" / "korvo.js", "//");
    WriteFile(gProgramDir / "upload" / "a.bin", "a");
    fs::create_directories(gProgramDir / "apps");
}

void SetUpOnce() {
    MakeProgramFolder();
    gsMainDir = gProgramDir.string() + "/";
    gfLogSink = [](const std::string&) {};
    gfDebugOn = [] { return gDebug; };
    kvsys::SetProgramStarter([](const std::string&, const auto&) {
        ++gStarted;
        return true;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    kvfuzz::TInput input(data, size);
    const uint8_t options = input.Byte();
    const std::string text(input.Line());
    TFuzzConnection client;
    client.FParams = input.Line();
    client.FArrived = input.Rest();
    client.FCookies = (options & 1) ? "sid=1; theme=dark" : "";
    gDebug = options & 2;
    switch ((options >> 2) & 3) {
        case 0:
            client.FLength = 0;
            break;
        case 1:
            client.FLength = static_cast<int64_t>(client.FArrived.size());
            break;
        case 2:
            client.FLength = static_cast<int64_t>(client.FArrived.size()) + 7;
            break;
        default:
            client.FLength = INT64_MAX;
    }

    gStarted = 0;
    std::string answer = "stale";
    GetResponse(client, text, answer);
    KV_FUZZ_CHECK(gStarted == 0 || kvUnescape(text) == "__restart");
    // No application library exists, so no page may be left open.
    KV_FUZZ_CHECK(Screen->FormCount() == 0);
    return 0;
}
