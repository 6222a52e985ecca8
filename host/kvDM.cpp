/*
 * Holds the global DM and its five pooled connections. The constructor gives each one the initial
 * driver string. OpenAtStartup configures and opens FDConnection0 and, only when it opened, copies
 * its resulting string to the other four through ConnectPool. kvPooledConnectionHandle builds a
 * member's name, resolves it with FindConnection and lends that connection's native handle.
 */
#include "kvDM.h"

#include "engine/kvVars.h"

#include <stdexcept>
#include <string_view>

namespace {

const char* const cInitialConnectionString = "DriverID=MSAcc";
const char* const cStartupCharacterSet = "CharacterSet=gb2312";
constexpr std::string_view cConnectionPrefix = "FDConnection";

// The name of pool member k.
std::string ConnectionName(int k) {
    return std::string(cConnectionPrefix) + std::to_string(k);
}

}  // namespace

TDM DM;

TDM::TDM() {
    for (kvdb::TFDConnection* c :
         {&FDConnection0, &FDConnection1, &FDConnection2, &FDConnection3, &FDConnection4}) {
        c->SetConnectionString(cInitialConnectionString);
    }
}

kvdb::TFDConnection* TDM::FindConnection(const std::string& name) {
    const size_t n = cConnectionPrefix.size();
    // Only the prefix plus exactly one character passes, so "FDConnection10" (14 characters) fails
    // before the switch.
    if (name.size() != n + 1 ||
        !kvdb::SameText(std::string_view(name).substr(0, n), cConnectionPrefix)) {
        return nullptr;
    }
    switch (name[n]) {
        case '0':
            return &FDConnection0;
        case '1':
            return &FDConnection1;
        case '2':
            return &FDConnection2;
        case '3':
            return &FDConnection3;
        case '4':
            return &FDConnection4;
        default:
            return nullptr;
    }
}

bool TDM::OpenAtStartup(const std::string& connectionString,
                        const std::function<void(bool open)>& showState) {
    if (connectionString.empty()) {
        if (showState)
            showState(false);
        return false;
    }
    // A database that cannot be reached must not stop the server: it runs without one.
    try {
        FDConnection0.Close();
        FDConnection0.SetConnectionString(connectionString);
        // Appended after the string is set, because SetConnectionString replaces every parameter;
        // the pool later receives this entry too, through ConnectionString.
        FDConnection0.Params().Add(cStartupCharacterSet);
        FDConnection0.Open();
    } catch (const std::exception&) {
    }
    // The state is read rather than assumed, because a swallowed exception leaves the connection
    // closed.
    const bool open = FDConnection0.Connected();
    if (showState)
        showState(open);
    if (open)
        ConnectPool(FDConnection0.ConnectionString());
    return open;
}

void TDM::ConnectPool(const std::string& connectionString) {
    for (int i = 1; i <= 4; ++i) {
        kvdb::TFDConnection* connection = FindConnection(ConnectionName(i));
        connection->Close();
        connection->SetConnectionString(connectionString);
        connection->Open();
    }
}

void* kvPooledConnectionHandle(int k) {
    kvdb::TFDConnection* connection =
        k >= 0 && k <= 4 ? DM.FindConnection(ConnectionName(k)) : nullptr;
    if (!connection)
        throw std::out_of_range("No pooled connection " + std::to_string(k));
    // Without a configured database the server runs with no database: pages are served and
    // get no connection, rather than each failing on a connection nobody set up.
    const kvjson::Value* configured = gjoConfig.find("connectionstring");
    const bool none = configured == nullptr || configured->isNull() ||
                      (configured->isString() && configured->str().empty());
    // Only the untouched state counts as no database: closed and still holding the constructor's
    // string. Any other member goes on to CliHandle, which opens it or throws.
    if (none && !connection->Connected() &&
        connection->ConnectionString() == cInitialConnectionString)
        return nullptr;
    return connection->CliHandle();
}
