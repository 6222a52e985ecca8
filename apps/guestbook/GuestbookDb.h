// The guestbook's table, through a connection that the server lends. Nothing here opens or
// closes a connection. Each call throws std::runtime_error with SQLite's message on failure.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace guestbook {

struct TEntry {
    std::string Signed;  // "YYYY-MM-DD HH:MM", local time
    std::string Name;
    std::string Message;
};

// Creates the table "guestbook" when it is missing.
void CreateTable(sqlite3* db);
void AddEntry(sqlite3* db, const std::string& name, const std::string& message);
// The newest entries first, at most `limit`.
std::vector<TEntry> ListEntries(sqlite3* db, int limit);

}  // namespace guestbook
