#include "kvDirect.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/kvVars.h"
#include "forms/KorvoApplication.h"
#include "kvHostHooks.h"
#include "kvPathRules.h"
#include "system/DynLib.h"
#include "system/Files.h"
#include "text/Utf.h"

namespace {

// Frees the library when the call ends, however it ends.
class TLibraryGuard {
public:
    explicit TLibraryGuard(kvsys::ModuleHandle handle) : FHandle(handle) {}
    ~TLibraryGuard() { kvsys::FreeLibrary(FHandle); }
    TLibraryGuard(const TLibraryGuard&) = delete;
    TLibraryGuard& operator=(const TLibraryGuard&) = delete;

private:
    kvsys::ModuleHandle FHandle;
};

// A library that cannot serve the call fails the request; its operator hears why.
[[noreturn]] void kvFailDirectCall(const std::string& reason) {
    kvReportToOperator(reason);
    throw std::runtime_error(reason);
}

// Bytes arrive in blocks, so a large announced length costs no more memory than was sent.
constexpr size_t cReceiveBlock = 64 * 1024;

}  // namespace

// A ".." segment would let a request load any ".dll" of the machine, uploads included.
std::string kvFindAppLibrary(const std::string& relativeName) {
    if (relativeName.find('\0') != std::string::npos || kvLeavesFolder(relativeName))
        return {};
    return kvsys::FindFileIgnoringCase(gsMainDir + "apps/" + relativeName);
}

std::string kvCallDirect(const std::string& fileName, const std::string& argument) {
    if (!kvFileExists(fileName))
        return "no library";
    const kvsys::ModuleHandle handle = kvsys::LoadLibrary(fileName);
    if (handle == 0)
        kvFailDirectCall("cannot load " + fileName + ": " + kvsys::LastLoadError());
    TLibraryGuard guard(handle);
    auto fDirect = reinterpret_cast<PkvDirectInteraction>(
        kvsys::GetProcAddress(handle, "kvDirectInteraction"));
    if (fDirect == nullptr)
        kvFailDirectCall(fileName + " has no export kvDirectInteraction");
    const char* result = fDirect(argument.c_str());
    return result == nullptr ? std::string() : std::string(result);
}

std::string kvUtf8ToWide(const std::string& bytes) {
    return kvtext::SanitizeUtf8(bytes);
}

void ProcessDirect(const kvjson::Value& joMsg, std::string& AResp) {
    const std::string name = joMsg["n"].toText();
    const std::string data = joMsg["data"].toText();
    const std::string library = kvFindAppLibrary(name + ".dll");
    AResp = library.empty() ? "no library" : kvCallDirect(library, data);
}

std::string kvReceiveDirectBody(THttpConnection& AClient) {
    const int64_t announced = AClient.RequestContentLength();
    if (announced <= 0)
        return {};
    AClient.ReceiveStr();  // text buffered in line mode belongs to no body
    AClient.SetLineMode(false);
    const uint64_t wanted =
        announced > INT64_MAX - 2 ? UINT64_MAX : static_cast<uint64_t>(announced) + 2;
    std::vector<char> buffer;
    while (buffer.size() < wanted) {
        const size_t block =
            static_cast<size_t>(std::min<uint64_t>(cReceiveBlock, wanted - buffer.size()));
        const size_t at = buffer.size();
        buffer.resize(at + block);
        const int got = AClient.Receive(buffer.data() + at, block);
        buffer.resize(at + static_cast<size_t>(std::max(got, 0)));
        if (got < static_cast<int>(block))
            break;  // nothing more has arrived
    }
    return kvUtf8ToWide(kvtext::BytesToText(std::string_view(buffer.data(), buffer.size())));
}
