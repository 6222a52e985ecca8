#include "OwnPlaces.h"

#include <algorithm>
#include <iterator>

#include "UploadFolders.h"
#include "db/SQLiteFile.h"
#include "engine/kvVars.h"
#include "kvDM.h"
#include "requests/kvPathRules.h"
#include "system/Files.h"

const char* const cOwnNames[9] = {"config.json", "FormHandler.txt",  "_kvtemp.html", "korvo-server",
                                  "kvsaux.exe",  "libkorvoforms.so", "apps",         "vcls",
                                  "dist"};

namespace {

// SQLite writes these beside a database file.
const char* const cDatabaseCompanions[] = {"", "-journal", "-wal", "-shm"};

// A database file as an absolute path: a relative one lies in the program folder, which is the
// current folder whenever the database is opened.
std::string AbsoluteFile(const std::string& file) {
    if (file.empty() || file.starts_with('/'))
        return file;
    return gsMainDir + file;
}

// The database files of the open pool and of the settings.
std::vector<std::string> DatabaseFiles() {
    std::vector<std::string> files = {AbsoluteFile(DM.FDConnection0.DatabaseFile())};
    const kvjson::Value* configured =
        gjoConfig.isObject() ? gjoConfig.find("connectionstring") : nullptr;
    if (configured != nullptr && configured->isString())
        files.push_back(AbsoluteFile(
            kvdb::SQLiteFileOf(kvdb::TFDParams::Parse(configured->str()).Values("Database"))));
    return files;
}

void AddDatabase(std::vector<TOwnPlace>& places, const std::string& program,
                 const std::string& file) {
    const std::string real = kvResolvedPath(file);
    // A client may read a message that names the place: one outside the folder goes unnamed.
    const bool inside = !real.empty() && kvsys::IsBelowFolder(program, real);
    const std::string shown =
        inside ? " " + real.substr(program == "/" ? 1 : program.size() + 1) : "";
    for (const char* companion : cDatabaseCompanions)
        places.push_back({"the database" + shown + companion,
                          real.empty() ? real : real + companion, true, false});
}

std::vector<TOwnPlace> FindOwnPlaces(const std::string& program,
                                     const std::vector<std::string>& databases) {
    std::vector<TOwnPlace> places;
    for (const char* name : cOwnNames)
        places.push_back(
            {name, kvResolvedPath(program + "/" + name), false, std::string_view(name) == "dist"});
    for (const std::string& file : databases)
        if (!file.empty())
            AddDatabase(places, program, file);
    return places;
}

}  // namespace

const std::vector<TOwnPlace>& kvOwnPlaces(const std::string& program) {
    static std::string foundFor;
    static std::vector<TOwnPlace> places;
    std::string key = program;
    const std::vector<std::string> databases = DatabaseFiles();
    for (const std::string& file : databases)
        key += "\n" + file;
    if (key != foundFor) {
        places = FindOwnPlaces(program, databases);
        foundFor = std::move(key);
    }
    return places;
}

bool kvIsAtOrBelow(std::string_view place, std::string_view path) {
    const std::string lowerPlace = kvLowerAscii(std::string(place));
    const std::string lowerPath = kvLowerAscii(std::string(path));
    return lowerPath == lowerPlace || kvsys::IsBelowFolder(lowerPlace, lowerPath);
}

bool kvIsDatabaseFile(std::string_view real, const std::string& program) {
    const std::string lower = kvLowerAscii(std::string(real));
    const std::vector<TOwnPlace>& places = kvOwnPlaces(program);
    return std::any_of(places.begin(), places.end(), [&](const TOwnPlace& place) {
        return place.Database && !place.Real.empty() && kvLowerAscii(place.Real) == lower;
    });
}

bool kvMayServePlace(std::string_view real, const std::string& program) {
    if (real == program || kvsys::IsBelowFolder(real, program))
        return false;
    for (const TOwnPlace& place : kvOwnPlaces(program)) {
        if (place.Served)
            continue;
        if (place.Real.empty() || kvIsAtOrBelow(place.Real, real) ||
            kvIsAtOrBelow(real, place.Real))
            return false;
    }
    return true;
}
