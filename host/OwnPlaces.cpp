#include "OwnPlaces.h"

#include <algorithm>
#include <cstdint>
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

// The connection string of the settings, which a restart will open; null without one.
const std::string* ConfiguredConnection() {
    const kvjson::Value* configured =
        gjoConfig.isObject() ? gjoConfig.find("connectionstring") : nullptr;
    return configured != nullptr && configured->isString() ? &configured->str() : nullptr;
}

// The database files of the open pool and of the settings.
std::vector<std::string> DatabaseFiles() {
    std::vector<std::string> files = {AbsoluteFile(DM.FDConnection0.DatabaseFile())};
    if (const std::string* configured = ConfiguredConnection())
        files.push_back(AbsoluteFile(
            kvdb::SQLiteFileOf(kvdb::TFDParams::Parse(*configured).Values("Database"))));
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

namespace {

struct TFoundPlaces {
    // What they were found for: the program folder and the settings of the database.
    std::string Program;
    kvdb::TFDParams Pool;
    std::string Configured;
    std::vector<TOwnPlace> Places;
    std::vector<std::string> LowerDatabases;  // the database files, in lower case
    uint64_t Generation = 0;
};

// Compared on every judgement, so cheap to ask: no text is built unless something changed.
bool FoundFor(const TFoundPlaces& found, const std::string& program) {
    if (found.Generation == 0 || found.Program != program ||
        !(found.Pool == DM.FDConnection0.Params()))
        return false;
    const std::string* configured = ConfiguredConnection();
    return configured != nullptr ? *configured == found.Configured : found.Configured.empty();
}

const TFoundPlaces& Found(const std::string& program) {
    static TFoundPlaces found;
    if (!FoundFor(found, program)) {
        found.Program = program;
        found.Pool = DM.FDConnection0.Params();
        const std::string* configured = ConfiguredConnection();
        found.Configured = configured != nullptr ? *configured : std::string();
        found.Places = FindOwnPlaces(program, DatabaseFiles());
        found.LowerDatabases.clear();
        for (const TOwnPlace& place : found.Places)
            if (place.Database && !place.Real.empty())
                found.LowerDatabases.push_back(kvLowerAscii(place.Real));
        ++found.Generation;
    }
    return found;
}

}  // namespace

const std::vector<TOwnPlace>& kvOwnPlaces(const std::string& program) {
    return Found(program).Places;
}

uint64_t kvOwnPlacesGeneration(const std::string& program) {
    return Found(program).Generation;
}

bool kvIsAtOrBelow(std::string_view place, std::string_view path) {
    const std::string lowerPlace = kvLowerAscii(std::string(place));
    const std::string lowerPath = kvLowerAscii(std::string(path));
    return lowerPath == lowerPlace || kvsys::IsBelowFolder(lowerPlace, lowerPath);
}

bool kvIsDatabaseFile(std::string_view real, const std::string& program) {
    const std::vector<std::string>& databases = Found(program).LowerDatabases;
    return std::any_of(databases.begin(), databases.end(), [&](const std::string& database) {
        return database.size() == real.size() && kvLowerAscii(std::string(real)) == database;
    });
}

bool kvIsClearOfOwnPlaces(std::string_view real, const std::string& program, TPlaceUse use) {
    if (real == program || kvsys::IsBelowFolder(real, program))
        return false;
    for (const TOwnPlace& place : kvOwnPlaces(program)) {
        if (use == TPlaceUse::Served ? place.Served : place.Database)
            continue;
        if (place.Real.empty() || kvIsAtOrBelow(place.Real, real) ||
            kvIsAtOrBelow(real, place.Real))
            return false;
    }
    return true;
}
