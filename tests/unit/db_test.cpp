// Database connections: the connection string, the SQLite driver and the refusal of others.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/DbError.h"
#include "db/FDConnection.h"

namespace fs = std::filesystem;
using kvdb::DbError;
using kvdb::TFDConnection;
using kvdb::TFDParams;

namespace {

// A fresh folder, made current while the test runs.
class Db : public ::testing::Test {
protected:
    // The folder name joins the process id and the test's name, so separate tests never share a
    // folder. Any leftover with the same name is removed first. The process then moves into the
    // folder, so relative Database names resolve inside it.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("korvo_db_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        saved = fs::current_path();
        fs::current_path(dir);
    }
    // The process moves back to the saved folder before this one is deleted, so later tests do not
    // run inside a removed folder.
    void TearDown() override {
        fs::current_path(saved);
        fs::remove_all(dir);
    }
    // No trailing semicolon is added, so callers can append more entries, as in SQLite("a.db") +
    // ";CharacterSet=gb2312;".
    std::string SQLite(const std::string& database) {
        return "DriverID=SQLite;Database=" + database;
    }

    fs::path dir, saved;
};

// Runs sql on a raw SQLite handle and concatenates every column of every row with no separator; a
// NULL column adds nothing. A statement that returns no rows gives "", "SELECT 1+1" gives "2", and
// a failure gives "error: " followed by SQLite's message.
std::string Query(void* handle, const std::string& sql) {
    std::string result;
    char* error = nullptr;
    const int rc = sqlite3_exec(
        static_cast<sqlite3*>(handle), sql.c_str(),
        [](void* out, int n, char** values, char**) {
            for (int i = 0; i < n; ++i)
                *static_cast<std::string*>(out) += values[i] ? values[i] : "";
            return 0;
        },
        &result, &error);
    if (rc != SQLITE_OK) {
        result = std::string("error: ") + (error ? error : "");
        // SQLite allocates the message, so it must be released with sqlite3_free; error may still
        // be null here.
        sqlite3_free(error);
    }
    return result;
}

// Only DbError is caught: any other exception from Open propagates and fails the test.
std::string OpenError(TFDConnection& c) {
    try {
        c.Open();
    } catch (const DbError& e) {
        return e.what();
    }
    return "opened";
}

// Each case gives the text, the entries expected after splitting, and the text expected back.
// Empty pieces are dropped, so ";;A=1;;" gives the single entry "A=1", and the rejoined text never
// ends with ';'.
TEST(FDParams, SplitsAtEverySemicolon) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
        std::string joined;
    };
    const Case cases[] = {
        {"", {}, ""},
        {"DriverID=MSAcc", {"DriverID=MSAcc"}, "DriverID=MSAcc"},
        {"A=1;B=2;", {"A=1", "B=2"}, "A=1;B=2"},
        {";;A=1;;", {"A=1"}, "A=1"},
        // A value typed with ";" in it becomes two entries.
        {"Database=a.db;Mode=ro;Password=x",
         {"Database=a.db", "Mode=ro", "Password=x"},
         "Database=a.db;Mode=ro;Password=x"},
        {"Server=;Flag", {"Server=", "Flag"}, "Server=;Flag"},
    };
    for (const Case& c : cases) {
        TFDParams p = TFDParams::Parse(c.text);
        std::vector<std::string> entries;
        for (int i = 0; i < p.Count(); ++i)
            entries.push_back(p[i]);
        EXPECT_EQ(entries, c.entries) << c.text;
        EXPECT_EQ(p.Text(), c.joined) << c.text;
    }
}

// A lookup takes everything after the first '=' of the earliest matching entry. "Pass=a=b"
// therefore gives "a=b", and the appended "Database=Two" is shadowed by "database=One". Keys match
// whole, so "Data" finds nothing.
TEST(FDParams, LooksUpTheFirstEntryIgnoringCase) {
    TFDParams p = TFDParams::Parse("DriverID=SQLite;database=One;Pass=a=b;Flag");
    p.Add("Database=Two");
    EXPECT_EQ(p.Values("DATABASE"), "One");
    EXPECT_EQ(p.Values("pass"), "a=b");
    EXPECT_TRUE(p.Has("flag"));
    EXPECT_EQ(p.Values("Flag"), "");
    EXPECT_FALSE(p.Has("Data"));
    EXPECT_EQ(p.Text(), "DriverID=SQLite;database=One;Pass=a=b;Flag;Database=Two");
}

TEST_F(Db, SQLiteHandleWorksAndDataOutlivesTheConnection) {
    TFDConnection c("FDConnection0");
    EXPECT_EQ(c.Name(), "FDConnection0");
    // The trailing ';' disappears in ConnectionString, because the string is kept as parsed
    // entries and rejoined.
    c.SetConnectionString(SQLite((dir / "data.db").string()) + ";CharacterSet=gb2312;");
    EXPECT_EQ(c.ConnectionString(),
              "DriverID=SQLite;Database=" + (dir / "data.db").string() + ";CharacterSet=gb2312");
    EXPECT_FALSE(c.Connected());
    c.Open();
    ASSERT_TRUE(c.Connected());
    void* handle = c.CliHandle();
    EXPECT_EQ(Query(handle, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('kept');"), "");
    c.Open();  // already open: the same handle
    EXPECT_EQ(c.CliHandle(), handle);
    c.Close();
    EXPECT_FALSE(c.Connected());

    // This connection never calls Open: CliHandle opens it on demand. Its keys are spelled in
    // other cases, yet they still select SQLite and the same file.
    TFDConnection other;
    other.SetConnectionString("driverid=sqlite;DATABASE=" + (dir / "data.db").string());
    EXPECT_EQ(Query(other.CliHandle(), "SELECT v FROM t"), "kept");
}

// The backslash in "sub\\b.db" is expected to act as a folder separator, so b.db lands in sub
// rather than in a file named with a backslash.
TEST_F(Db, RelativePathsAreInTheCurrentFolder) {
    fs::create_directory(dir / "sub");
    const std::string names[] = {"rel.db", "sub/a.db", "sub\\b.db"};
    for (const std::string& name : names) {
        TFDConnection c;
        c.SetConnectionString(SQLite(name));
        EXPECT_EQ(Query(c.CliHandle(), "CREATE TABLE t(v)"), "") << name;
    }
    EXPECT_TRUE(fs::exists(dir / "rel.db"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "a.db"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "b.db"));
}

// notes.txt exists but holds no database, so opening it must fail. Before each case an in-memory
// connection is opened, so the test also checks that setting a new string closes it. Errors are
// compared only by their start, because the text SQLite adds after ": " is not fixed.
TEST_F(Db, FailuresNameTheCauseAndLeaveTheConnectionClosed) {
    std::ofstream(dir / "notes.txt") << "this is no database, but long enough to have a header";
    struct Case {
        std::string connectionString;
        std::string message;  // the start of the error
    };
    const Case cases[] = {
        {"DriverID=MSAcc", "Driver MSAcc is not available: only SQLite is supported"},
        {"DriverID=MSSQL;Server=127.0.0.1;Database=Master;User_Name=sa;Password=;",
         "Driver MSSQL is not available: only SQLite is supported"},
        {"Database=x.db", "No DriverID given: only SQLite is supported"},
        {SQLite("missing/folder/x.db"), "Cannot open SQLite database \"missing/folder/x.db\": "},
        {SQLite("notes.txt"), "Cannot open SQLite database \"notes.txt\": "},
    };
    for (const Case& c : cases) {
        TFDConnection connection;
        connection.SetConnectionString(SQLite(":memory:"));
        connection.Open();
        connection.SetConnectionString(c.connectionString);
        EXPECT_FALSE(connection.Connected()) << "a new string closes the old connection";
        EXPECT_EQ(OpenError(connection).substr(0, c.message.size()), c.message);
        EXPECT_FALSE(connection.Connected()) << c.connectionString;
        EXPECT_THROW(connection.CliHandle(), DbError) << c.connectionString;
        // A failed Open keeps the string that was set.
        EXPECT_EQ(connection.ConnectionString(), TFDParams::Parse(c.connectionString).Text());
    }
    // No case creates x.db: the refused drivers and the missing DriverID fail before any file is
    // touched, although "Database=x.db" is given.
    EXPECT_FALSE(fs::exists(dir / "x.db"));
}

TEST_F(Db, HandleOfAClosedConnectionOpensIt) {
    TFDConnection c;
    c.SetConnectionString(SQLite("lazy.db"));
    void* handle = c.CliHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(Query(handle, "SELECT 1+1"), "2");
}

// Params() is changed in place, so clearing it and adding entries after SetConnectionString
// replaces the MSAcc driver with the one Open then uses.
TEST_F(Db, ParamsAddedBeforeOpeningAreUsed) {
    TFDConnection c;
    c.SetConnectionString("DriverID=MSAcc");
    c.Params().Clear();
    c.Params().Add("DriverID=SQLite");
    c.Params().Add("Database=added.db");
    c.Params().Add("CharacterSet=gb2312");
    c.Open();
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(fs::exists(dir / "added.db"));
}

}  // namespace

namespace {

// A page keeps the handle it was lent for its whole life, even when the operator reconnects.
TEST(LentHandles, StayUsableAfterTheConnectionIsReopened) {
    // The table exists only in the in-memory database of the first handle. The INSERT succeeding
    // through lent after Close and reopen shows that handle is still open.
    kvdb::TFDConnection connection("FDConnection1");
    connection.SetConnectionString("DriverID=SQLite;Database=:memory:");
    auto* lent = static_cast<sqlite3*>(connection.CliHandle());
    ASSERT_EQ(sqlite3_exec(lent, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    connection.Close();
    connection.SetConnectionString("DriverID=SQLite;Database=:memory:");
    connection.Open();
    EXPECT_NE(static_cast<sqlite3*>(connection.CliHandle()), lent);
    EXPECT_EQ(sqlite3_exec(lent, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
}

}  // namespace

// The file that a "Database" names is the one SQLite itself opens for it, URIs included: what
// the server refuses to send or overwrite is the database that the pool really uses.
TEST_F(Db, NamesTheFileThatSQLiteOpens) {
    // Without this folder, "FILE:sub/korvo.db" could not be opened as a plain path and Open would
    // throw.
    fs::create_directories("sub");
    fs::create_directories("FILE:sub");  // no URI: a folder of that name
    const std::string abs = fs::current_path().string();
    const std::string spellings[] = {
        "korvo.db",
        "sub/korvo.db",
        "sub\\korvo.db",
        "./sub/../korvo.db",
        "file:korvo.db",
        "file:sub/korvo.db?mode=rwc",
        "file:./sub/korvo.db#part",
        "file:sub/k%6Frvo.db",
        "file:sub/%2Fkorvo.db",
        "file:sub/korvo.db%00ignored?cache=shared",
        "file:sub/100%.db",
        "file:sub/a%3Fb.db?x=%00&mode=rwc",
        "file://" + abs + "/sub/korvo.db",
        "file://localhost" + abs + "/sub/korvo.db",
        "file:" + abs + "/korvo.db",
        "FILE:sub/korvo.db",
        "file:korvo.db?mode=memory",
        "file::memory:",
        ":memory:",
    };
    for (const std::string& database : spellings) {
        TFDConnection connection;
        connection.SetConnectionString(SQLite(database));
        // DatabaseFile is read before Open, worked out from the string alone, and after Open, as
        // SQLite reports it. An empty result after Open, as for in-memory databases, requires an
        // empty name before Open as well.
        const std::string named = connection.DatabaseFile();
        ASSERT_NO_THROW(connection.Open()) << database;
        const std::string opened = connection.DatabaseFile();
        if (opened.empty()) {
            EXPECT_EQ(named, "") << database;
            continue;
        }
        EXPECT_FALSE(named.empty()) << database;
        // weakly_canonical makes the early name absolute and removes "./" and "sub/..", while the
        // opened name is compared unchanged; so SQLite's name must already be absolute and
        // normalized.
        EXPECT_EQ(fs::weakly_canonical(named), fs::path(opened)) << database;
    }
    // SQLite refuses an authority other than localhost; such a string names no file.
    TFDConnection remote;
    remote.SetConnectionString(SQLite("file://host/korvo.db"));
    EXPECT_EQ(remote.DatabaseFile(), "");
    EXPECT_THROW(remote.Open(), DbError);
}
