#include "UploadFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "db/FDParams.h"
#include "engine/kvVars.h"
#include "kvDM.h"
#include "requests/kvPathRules.h"
#include "system/Files.h"

namespace {

// Names the server writes or runs in its folder, whatever its settings say.
const char* const cOwnFiles[] = {"config.json", "FormHandler.txt",  "_kvtemp.html", "korvo-server",
                                 "kvsaux.exe",  "libkorvoforms.so", "apps",         "vcls",
                                 "dist"};
// SQLite writes these beside a database file.
const char* const cDatabaseCompanions[] = {"", "-journal", "-wal", "-shm"};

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

// The "Database" of a connection string as a path relative to the program folder; empty when
// it names none or lies outside the folder.
std::string DatabaseInFolder(const kvdb::TFDParams& params) {
    std::string path = params.Values("Database");
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.starts_with('/'))
        path = path.starts_with(gsMainDir) ? path.substr(gsMainDir.size()) : std::string();
    while (path.starts_with("./"))
        path.erase(0, 2);
    return path;
}

// The database files of the open pool and of the settings (which a restart will open).
std::vector<std::string> DatabaseFiles() {
    std::vector<std::string> files = {DatabaseInFolder(DM.FDConnection0.Params())};
    const kvjson::Value* configured =
        gjoConfig.isObject() ? gjoConfig.find("connectionstring") : nullptr;
    if (configured != nullptr && configured->isString())
        files.push_back(DatabaseInFolder(kvdb::TFDParams::Parse(configured->str())));
    return files;
}

// The names, relative to the program folder, of what the server writes or runs there, in lower
// case: on a file system that ignores case (a mounted share) a folder "formhandler.txt" takes
// the place of the form handler's file.
std::vector<std::string> LowerServerOwnNames() {
    std::vector<std::string> names(std::begin(cOwnFiles), std::end(cOwnFiles));
    for (const std::string& database : DatabaseFiles()) {
        if (database.empty())
            continue;
        for (const char* companion : cDatabaseCompanions)
            names.push_back(database + companion);
    }
    for (std::string& name : names)
        name = kvLowerAscii(std::move(name));
    return names;
}

bool ExistsAsNonFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !kvsys::DirectoryExists(path);
}

bool IsPlainFolderName(const std::string& level) {
    return !level.empty() && level[0] != '.';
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

std::string kvDestDirRefusal(const std::string& base, const std::string& folder) {
    const std::vector<std::string> levels = Levels(folder);
    if (levels.empty())
        return "it names the program folder itself";
    if (levels.size() > cMaxDestDirLevels)
        return "more than " + std::to_string(cMaxDestDirLevels) + " levels";
    const std::vector<std::string> ownNames = LowerServerOwnNames();
    std::string path;
    bool exists = true;
    for (const std::string& level : levels) {
        if (!IsPlainFolderName(level))
            return "\"" + level + "\" is no plain folder name";
        path += path.empty() ? level : "/" + level;
        if (std::find(ownNames.begin(), ownNames.end(), kvLowerAscii(path)) != ownNames.end())
            return path + " is the server's own";
        if (exists && ExistsAsNonFolder(base + path))
            return path + " is a file";
        exists = exists && kvsys::DirectoryExists(base + path);
    }
    return {};
}

std::string kvPlainFolder(const std::string& folder) {
    std::string plain;
    for (const std::string& level : Levels(folder))
        plain += level + "/";
    return plain;
}

std::string kvUploadDirRefusal(const std::string& base, const std::string& folder) {
    if (!kvDestDirStaysInside(folder))
        return "it lies outside the program folder";
    if (kvDestDirIsCodeFolder(folder))
        return "apps/ and vcls/ hold the libraries that the server runs";
    if (std::string refusal = kvDestDirRefusal(base, folder); !refusal.empty())
        return refusal;
    const std::string lowerFolder = kvLowerAscii(kvPlainFolder(folder));
    for (const std::string& database : DatabaseFiles())
        if (kvLowerAscii(kvPlainFolder(database)).starts_with(lowerFolder))
            return "the database " + database + " lies in it";
    return {};
}

TUploadFolders::~TUploadFolders() {
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it)
        ::rmdir(it->c_str());
}

bool TUploadFolders::Make(const std::string& base, const std::string& folder) {
    std::string path = base;
    for (const std::string& level : Levels(folder)) {
        path += level + "/";
        if (kvsys::DirectoryExists(path))
            continue;
        if (::mkdir(path.c_str(), 0777) != 0)
            return false;
        FMade.push_back(path);
    }
    return true;
}
