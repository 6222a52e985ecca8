/*
 * Runs the guestbook's table operations on a borrowed SQLite connection through the C API. Each
 * statement is prepared into a TStatement, whose deleter finalizes it however the function ends,
 * the throw from Fail included. Fail turns the connection's latest error message into
 * std::runtime_error. Because of that, it is called straight after the failing SQLite call, before
 * another call on the connection can replace the message.
 */
#include "GuestbookDb.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace guestbook {

namespace {

struct TFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// Finalized however the call ends: an open statement would keep the shared connection busy.
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// Marked noreturn so callers need no return after the failing branch.
[[noreturn]] void Fail(sqlite3* db) {
    throw std::runtime_error(sqlite3_errmsg(db));
}

TStatement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    // A length of -1 makes SQLite read the SQL up to its terminating null.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        Fail(db);
    return TStatement(stmt);
}

void BindText(sqlite3* db, sqlite3_stmt* stmt, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement
    // steps.
    if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        Fail(db);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // A NULL column comes back as a null pointer and becomes an empty string.
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

void CreateTable(sqlite3* db) {
    const char* sql =
        "CREATE TABLE IF NOT EXISTS guestbook ("
        " id INTEGER PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " message TEXT NOT NULL,"
        " signed TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M', 'now', 'localtime')))";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(db);
}

void AddEntry(sqlite3* db, const std::string& name, const std::string& message) {
    TStatement stmt = Prepare(db, "INSERT INTO guestbook (name, message) VALUES (?1, ?2)");
    BindText(db, stmt.get(), 1, name);
    BindText(db, stmt.get(), 2, message);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE)
        Fail(db);
}

std::vector<TEntry> ListEntries(sqlite3* db, int limit) {
    TStatement stmt =
        Prepare(db, "SELECT signed, name, message FROM guestbook ORDER BY id DESC LIMIT ?1");
    sqlite3_bind_int(stmt.get(), 1, limit);
    std::vector<TEntry> entries;
    int rc;
    // Stepping stops at the first result other than SQLITE_ROW; only SQLITE_DONE means every row
    // was read.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        entries.push_back(
            {ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1), ColumnText(stmt.get(), 2)});
    if (rc != SQLITE_DONE)
        Fail(db);
    return entries;
}

}  // namespace guestbook
