// A database connection configured by a connection string: "name=value" parameters separated
// by ";". The driver is chosen by "DriverID". Only "SQLite" is available here: "Database" names
// the file (relative to the current folder, "\" read as "/"), opened for reading and writing
// and created when missing; parameters the driver does not know are ignored. Every other
// driver id fails to open. One thread only.
#pragma once

#include <string>

#include "FDParams.h"

struct sqlite3;

namespace kvdb {

class TFDConnection {
public:
    explicit TFDConnection(std::string name = {});
    ~TFDConnection();  // closes
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    const std::string& Name() const { return FName; }

    // The parameters joined with ";".
    std::string ConnectionString() const { return FParams.Text(); }
    // Replaces every parameter. An open connection is closed first, so that an open handle
    // always belongs to the string the connection holds.
    void SetConnectionString(const std::string& connectionString);
    // Changes take effect at the next Open.
    TFDParams& Params() { return FParams; }
    const TFDParams& Params() const { return FParams; }

    // Opens with the current parameters; does nothing when open. Throws DbError when the
    // driver is not available or the database cannot be opened; the connection stays closed.
    void Open();
    // Closes; does nothing when closed. A handle that was lent stays open, retired, until the
    // process ends: live pages keep the handle they were given for their whole life.
    void Close();
    bool Connected() const { return FHandle != nullptr; }
    // The driver's native handle (a sqlite3*), which other libraries of the process may use
    // while the connection stays open. A closed connection is opened first (DbError on failure).
    void* CliHandle();
    // The database's file: where the open database lies (absolute), or while closed the file
    // that "Database" names (SQLiteFileOf: relative to the current folder); empty for a
    // database in memory or a temporary one.
    std::string DatabaseFile() const;

private:
    std::string FName;
    TFDParams FParams;
    sqlite3* FHandle = nullptr;
    bool FLent = false;  // the native handle was given out
};

}  // namespace kvdb
