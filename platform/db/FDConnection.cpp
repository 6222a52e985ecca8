#include "FDConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "DbError.h"
#include "SQLiteFile.h"

namespace kvdb {

namespace {

const char* const cSQLiteDriver = "SQLite";

// A configured path may come from a Windows installation, written with "\".
std::string DatabasePath(const TFDParams& params) {
    std::string path = params.Values("Database");
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// SQLite reads a file lazily; asking for the schema makes a file that is no database fail
// here rather than at the first query of whoever borrows the handle.
sqlite3* OpenSQLite(const std::string& path) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        return db;
    const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError("Cannot open SQLite database \"" + path + "\": " + reason);
}

// Never destroyed: a list freed at exit would leave its handles open but unreachable, which
// leak checkers rightly report.
std::vector<sqlite3*>& RetiredHandles() {
    static auto* handles = new std::vector<sqlite3*>;
    return *handles;
}

}  // namespace

TFDConnection::TFDConnection(std::string name) : FName(std::move(name)) {}

TFDConnection::~TFDConnection() {
    Close();
}

void TFDConnection::SetConnectionString(const std::string& connectionString) {
    Close();
    FParams = TFDParams::Parse(connectionString);
}

void TFDConnection::Open() {
    if (Connected())
        return;
    const std::string driver = FParams.Values("DriverID");
    if (driver.empty())
        throw DbError("No DriverID given: only SQLite is supported");
    if (!SameText(driver, cSQLiteDriver)) {
        throw DbError("Driver " + driver + " is not available: only SQLite is supported");
    }
    FHandle = OpenSQLite(DatabasePath(FParams));
}

void TFDConnection::Close() {
    // Live pages keep the native handle they were lent for their whole life, so a handle that
    // was given out is never freed under them: it stays open, retired, until the process ends.
    if (FHandle != nullptr) {
        if (FLent) {
            RetiredHandles().push_back(FHandle);
        } else {
            sqlite3_close_v2(FHandle);
        }
    }
    FHandle = nullptr;
    FLent = false;
}

void* TFDConnection::CliHandle() {
    Open();
    FLent = true;
    return FHandle;
}

std::string TFDConnection::DatabaseFile() const {
    if (FHandle == nullptr)
        return SQLiteFileOf(FParams.Values("Database"));
    const char* file = sqlite3_db_filename(FHandle, "main");
    return file == nullptr ? std::string() : std::string(file);
}

}  // namespace kvdb
