// Where the server's own files, folders and database really are. A link may put any of them
// outside the program folder. They are found once, and found again only when the program
// folder's place or a database setting changes (the database dialog may choose another file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Names the server writes or runs in its folder, whatever its settings say.
extern const char* const cOwnNames[9];

struct TOwnPlace {
    std::string Name;  // for messages: "dist", "the database data/k.db-wal", "the database"
    std::string Real;  // where it really is; empty when that cannot be found out
    bool Database = false;
    bool Served = false;  // dist/, which every page loads its scripts from
};

// The places of the program folder `program` (absolute, links resolved): its own names, and the
// database files (each with the companions SQLite writes beside it) of the open pool and of
// the settings, which a restart will open.
const std::vector<TOwnPlace>& kvOwnPlaces(const std::string& program);
// Counts the times the places were found: a judgement made against them holds while this stays.
uint64_t kvOwnPlacesGeneration(const std::string& program);

// True when `path` is `place` or lies below it, letter case aside: on a file system that
// ignores case (a mounted share) "DIST" is dist/. Both absolute, links resolved.
bool kvIsAtOrBelow(std::string_view place, std::string_view path);

// True when `real` (absolute, links resolved) is a database file of kvOwnPlaces or one of its
// companions, letter case aside.
bool kvIsDatabaseFile(std::string_view real, const std::string& program);

// What a place of the program folder is to be.
enum class TPlaceUse {
    Served,   // sent as a whole: it may hold dist/, never a database
    Uploads,  // taken as uploads: a database there is the upload folder's fault, dist/ never
};

// True when the place `real` (a folder or a file; absolute, links resolved) keeps clear of the
// server's own: it is neither the program folder `program` nor holds it, and it neither is,
// lies in, nor holds one of the server's own places (but those that `use` allows). A place
// that cannot be found out counts against it.
bool kvIsClearOfOwnPlaces(std::string_view real, const std::string& program, TPlaceUse use);
