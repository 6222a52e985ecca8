// Which file SQLite opens for a connection's "Database" parameter.
#pragma once

#include <string>

namespace kvdb {

// The file that SQLite opens for `database` ("\" read as "/", as the connection does): a
// "file:" URI read as SQLite reads it (an empty or "localhost" authority, %HH escapes, the
// query and the fragment dropped); empty for a database that lies in memory (":memory:",
// "mode=memory") or a temporary one (""), and for a URI that SQLite refuses. A relative path
// stays relative to the current folder, where SQLite finds it.
std::string SQLiteFileOf(std::string database);

}  // namespace kvdb
