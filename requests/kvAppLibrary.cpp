#include "kvAppLibrary.h"

#include <filesystem>
#include <system_error>

#include "engine/kvHelpers.h"
#include "engine/kvVars.h"
#include "kvDirect.h"
#include "kvPathRules.h"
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

// A loaded copy cannot be deleted: it stays and competes again at the next load. Nor is a
// copy that may still be being written: its writer would go on into a deleted file, and the
// update would be lost.
void kvDeleteHotCopies(const std::string& name) {
    for (int n = 1; n <= cHotCopyCount; ++n) {
        const std::string copy = kvHotCopyFile(name, n);
        if (!copy.empty() && !kvsys::IsBeingWritten(copy))
            kvsys::DeleteFile(copy);
    }
}

// Whether the apps folder lists an entry named like a copy of `name` ("<name>__", any letter
// case). Most loads find none, and then one scan of the folder replaces a search per copy
// number. A name with a folder part, or a folder that cannot be listed, answers true.
bool kvMayHaveHotCopies(const std::string& name) {
    if (name.find_first_of("/\\") != std::string::npos)
        return true;
    const std::string prefix = kvLowerAscii(name + "__");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(gsMainDir + "apps", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (kvLowerAscii(it->path().filename().string()).starts_with(prefix))
            return true;
    }
    return static_cast<bool>(ec);
}

}  // namespace

TAppLibrary kvPickAppLibrary(const std::string& name) {
    const std::string baseFile = kvFindAppLibrary(name + ".dll");
    if (baseFile.empty())
        return {};
    if (!kvMayHaveHotCopies(name))
        return {baseFile, kvsys::LoadLibrary(baseFile)};
    std::string best = kvNewestFile(name, baseFile);
    // While live pages use the base library its file cannot be replaced; the copy then serves
    // from its own file until a later load finds the base file free. A copy that is no whole
    // library, or that a writer may still be at work on, never takes the base file's place.
    if (best != baseFile && kvsys::LibraryFileProblem(best).empty() &&
        kvsys::CopyFile(best, baseFile))
        best = baseFile;
    const kvsys::ModuleHandle handle = kvsys::LoadLibrary(best);
    kvDeleteHotCopies(name);
    return {best, handle};
}
