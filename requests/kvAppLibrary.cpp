#include "kvAppLibrary.h"

#include "engine/kvHelpers.h"
#include "kvDirect.h"
#include "system/Files.h"

namespace {

constexpr int cLastWriteTime = 1;

// The file of copy n as the folder spells it; empty when there is none.
std::string kvHotCopyFile(const std::string& name, int n) {
    return kvFindAppLibrary(name + "__" + std::to_string(n) + ".dll");
}

// The newest copy that is strictly later than the base file, else the base file.
std::string kvNewestFile(const std::string& name, const std::string& baseFile) {
    std::string best = baseFile;
    kvsys::TDateTime bestTime = kvGetFileTime(baseFile, cLastWriteTime);
    for (int n = 1; n <= cHotCopyCount; ++n) {
        const std::string copy = kvHotCopyFile(name, n);
        if (copy.empty())
            continue;
        const kvsys::TDateTime time = kvGetFileTime(copy, cLastWriteTime);
        if (time > bestTime) {
            best = copy;
            bestTime = time;
        }
    }
    return best;
}

// A loaded copy cannot be deleted: it stays and competes again at the next load.
void kvDeleteHotCopies(const std::string& name) {
    for (int n = 1; n <= cHotCopyCount; ++n) {
        const std::string copy = kvHotCopyFile(name, n);
        if (!copy.empty())
            kvsys::DeleteFile(copy);
    }
}

}  // namespace

kvsys::ModuleHandle kvPickAppLibrary(const std::string& name) {
    const std::string baseFile = kvFindAppLibrary(name + ".dll");
    if (baseFile.empty())
        return 0;
    std::string best = kvNewestFile(name, baseFile);
    // While live pages use the base library its file cannot be deleted; the copy then serves
    // from its own file until a later load finds the base file free.
    if (best != baseFile && kvsys::DeleteFile(baseFile) && kvsys::CopyFile(best, baseFile))
        best = baseFile;
    const kvsys::ModuleHandle handle = kvsys::LoadLibrary(best);
    kvDeleteHotCopies(name);
    return handle;
}
