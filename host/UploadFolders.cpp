#include "UploadFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "OwnPlaces.h"
#include "engine/kvVars.h"
#include "requests/kvPathRules.h"
#include "system/Files.h"

namespace {

const char* const cCodeFolderRefusal = "apps/ and vcls/ hold the libraries that the server runs";

// The levels of `folder` that name a folder of their own: "." and empty levels are skipped.
std::vector<std::string> Levels(const std::string& folder) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (start <= folder.size()) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        std::string level = folder.substr(start, end - start);
        if (!level.empty() && level != ".")
            levels.push_back(std::move(level));
        start = end + 1;
    }
    return levels;
}

std::string Joined(const std::vector<std::string>& levels, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += "/" + levels[i];
    return path.empty() ? "/" : path;
}

// `path` relative to the folder `folder` that it lies below.
std::string RelativeTo(const std::string& folder, const std::string& path) {
    return path.substr(folder == "/" ? 1 : folder.size() + 1);
}

bool ExistsAsNonFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !kvsys::DirectoryExists(path);
}

bool IsPlainFolderName(const std::string& level) {
    return !level.empty() && level[0] != '.';
}

bool IsOwnName(const std::string& path) {
    const std::string lower = kvLowerAscii(path);
    return std::any_of(std::begin(cOwnNames), std::end(cOwnNames),
                       [&](const char* own) { return kvLowerAscii(own) == lower; });
}

// The rules on the levels of `folder` under `base` as they are written.
std::string LevelRefusal(const std::string& base, const std::string& folder) {
    const std::vector<std::string> levels = Levels(folder);
    if (levels.empty())
        return "it names the program folder itself";
    if (levels.size() > cMaxDestDirLevels)
        return "more than " + std::to_string(cMaxDestDirLevels) + " levels";
    std::string path;
    bool exists = true;
    for (const std::string& level : levels) {
        if (!IsPlainFolderName(level))
            return "\"" + level + "\" is no plain folder name";
        path += path.empty() ? level : "/" + level;
        if (IsOwnName(path))
            return path + " is the server's own";
        if (exists && ExistsAsNonFolder(base + path))
            return path + " is a file";
        exists = exists && kvsys::DirectoryExists(base + path);
    }
    return {};
}

// The rules on the folder `real` where it really is.
std::string PlaceRefusal(const std::string& program, const std::string& real, TFolderUse use) {
    if (real == program)
        return "it leads to the program folder itself";
    if (kvsys::IsBelowFolder(real, program))
        return "it holds the program folder";
    if (kvsys::IsBelowFolder(program, real)) {
        const std::string relative = RelativeTo(program, real);
        if (kvDestDirIsCodeFolder(relative))
            return "it leads to " + relative + ": " + cCodeFolderRefusal;
        if (std::string refusal = LevelRefusal(program + "/", relative); !refusal.empty())
            return "it leads to " + relative + ", where " + refusal;
    }
    for (const TOwnPlace& place : kvOwnPlaces(program)) {
        if (place.Real.empty())
            return "the place of " + place.Name + " cannot be found";
        if (kvIsAtOrBelow(place.Real, real))
            return "it leads into " + place.Name + (place.Database ? "" : ", the server's own");
        if (use == TFolderUse::Uploads && place.Database &&
            kvsys::IsBelowFolder(kvLowerAscii(real), kvLowerAscii(place.Real)))
            return place.Name + " lies in it";
    }
    return {};
}

// Judges `folder` under `base` as written and where it really is; `real` is that place.
std::string Judge(const std::string& base, const std::string& folder, TFolderUse use,
                  std::string& real) {
    if (use == TFolderUse::Uploads) {
        if (!kvDestDirStaysInside(folder))
            return "it lies outside the program folder";
        if (kvDestDirIsCodeFolder(folder))
            return cCodeFolderRefusal;
    }
    if (std::string refusal = LevelRefusal(base, folder); !refusal.empty())
        return refusal;
    const std::string program = kvResolvedPath(base);
    real = program.empty() ? program : kvResolvedPath(program + "/" + kvPlainFolder(folder));
    if (real.empty())
        return std::string("its place cannot be found: ") + std::strerror(errno);
    return PlaceRefusal(program, real, use);
}

}  // namespace

bool kvDestDirStaysInside(const std::string& folder) {
    if (folder.empty() || folder[0] == '/' ||
        folder.find_first_of(std::string(":\0", 2)) != std::string::npos)
        return false;
    return !kvLeavesFolder(folder);
}

bool kvDestDirIsCodeFolder(const std::string& folder) {
    const std::vector<std::string> levels = Levels(folder);
    if (levels.empty())
        return false;
    const std::string lower = kvLowerAscii(levels.front());
    return lower == "apps" || lower == "vcls";
}

std::string kvResolvedPath(const std::string& path) {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
        return {};
    const std::vector<std::string> levels = Levels(path);
    // The longest beginning of the path that exists is resolved by the file system.
    size_t existing = levels.size();
    std::string real;
    while ((real = kvsys::RealPath(Joined(levels, existing))).empty()) {
        if (errno != ENOENT || existing == 0)
            return {};
        --existing;
    }
    for (size_t i = existing; i < levels.size(); ++i) {
        if (levels[i] != "..")
            real += (real == "/" ? "" : "/") + levels[i];
        else if (real != "/")
            real.erase(std::max<size_t>(real.rfind('/'), 1));
    }
    return real;
}

std::string kvUploadFolderRefusal(const std::string& base, const std::string& folder,
                                  TFolderUse use) {
    std::string real;
    return Judge(base, folder, use, real);
}

std::string kvPlainFolder(const std::string& folder) {
    std::string plain;
    for (const std::string& level : Levels(folder))
        plain += level + "/";
    return plain;
}

namespace {

// The last judgement of the upload folder, which every raw and multipart upload writes into:
// it holds while the folder still leads to the same place and the server's own places are the
// ones it was judged against.
struct TJudgedUploadFolder {
    std::string Base;
    std::string Folder;
    std::string Program;  // where the program folder really was
    std::string Real;
    uint64_t OwnPlaces = 0;
};
TJudgedUploadFolder gJudgedUploadFolder;

// Opens the folder `path`, which must lead to the folder judged, `real`: the descriptor; -1
// with `changed` when it leads elsewhere or is gone; -1 without, where the system cannot name a
// descriptor's folder.
int OpenLeadingTo(const std::string& path, const std::string& real, bool& changed) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string opened;
    changed = fd < 0;
    if (fd < 0 || (kvsys::DescriptorPath(fd, opened) && opened == real))
        return fd;
    ::close(fd);
    changed = !opened.empty();
    return -1;
}

}  // namespace

TUploadFolders::~TUploadFolders() {
    if (FFolderFd >= 0)
        ::close(FFolderFd);
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it)
        ::rmdir(it->c_str());
}

bool TUploadFolders::Make(const std::string& base, const std::string& folder, TFolderUse use) {
    if (use == TFolderUse::Uploads && StillJudged(base, folder))
        return true;
    std::string real;
    FRefusal = Judge(base, folder, use, real);
    if (!FRefusal.empty() || !MakeLevels(real))
        return false;
    // A level swapped for a link since the judgement would lead somewhere not judged; where
    // a descriptor's folder cannot be named, the path is resolved again instead.
    bool changed = false;
    const int fd = OpenLeadingTo(real, real, changed);
    if (changed || (fd < 0 && kvResolvedPath(real) != real)) {
        FRefusal = "it changed while it was made";
        return false;
    }
    UseFolder(real, fd);
    FProgram = kvResolvedPath(base);
    if (use == TFolderUse::Uploads)
        gJudgedUploadFolder = {base, folder, FProgram, real, kvOwnPlacesGeneration(FProgram)};
    return true;
}

// The upload folder judged before, when it still leads to the place judged: opening it and
// reading where it leads costs far less than judging it anew.
bool TUploadFolders::StillJudged(const std::string& base, const std::string& folder) {
    const TJudgedUploadFolder& judged = gJudgedUploadFolder;
    if (judged.Real.empty() || judged.Base != base || judged.Folder != folder ||
        judged.OwnPlaces != kvOwnPlacesGeneration(judged.Program))
        return false;
    bool changed = false;
    const int fd = OpenLeadingTo(base + folder, judged.Real, changed);
    if (fd < 0)
        return false;
    FRefusal.clear();
    FProgram = judged.Program;
    UseFolder(judged.Real, fd);
    return true;
}

// Files are written through the descriptor of the folder judged, so that no link swapped in
// since can lead them elsewhere; without one, by the folder's real path.
void TUploadFolders::UseFolder(const std::string& real, int fd) {
    FReal = real == "/" ? real : real + "/";
    FFolderFd = fd;
    FFolder = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) + "/" : FReal;
}

bool TUploadFolders::MakeLevels(const std::string& folder) {
    std::string path;
    for (const std::string& level : Levels(folder)) {
        path += "/" + level;
        if (kvsys::DirectoryExists(path))
            continue;
        if (::mkdir(path.c_str(), 0777) != 0)
            return false;
        FMade.push_back(path);
    }
    return true;
}
