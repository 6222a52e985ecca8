// The data module: the pool of five database connections that live pages borrow. Free of
// widgets, so that request processing can reach the connections.
#pragma once

#include <functional>
#include <string>

#include "db/FDConnection.h"

class TDM {
public:
    TDM();

    // The pool. FDConnection0 is the one that start-up and the database dialog configure,
    // open and test; the other four always receive its string.
    kvdb::TFDConnection FDConnection0{"FDConnection0"};
    kvdb::TFDConnection FDConnection1{"FDConnection1"};
    kvdb::TFDConnection FDConnection2{"FDConnection2"};
    kvdb::TFDConnection FDConnection3{"FDConnection3"};
    kvdb::TFDConnection FDConnection4{"FDConnection4"};

    // "FDConnection0" to "FDConnection4", any letter case; nullptr for any other name.
    kvdb::TFDConnection* FindConnection(const std::string& name);

    // The database step of start-up. An empty string opens nothing. Otherwise FDConnection0
    // gets the string plus "CharacterSet=gb2312" and is opened, its failure dropped;
    // `showState` learns whether it opened before, when it did, ConnectPool runs with its
    // string (ConnectPool's error goes to the caller). Returns whether FDConnection0 opened.
    bool OpenAtStartup(const std::string& connectionString,
                       const std::function<void(bool open)>& showState = {});

    // Gives FDConnection1 to FDConnection4, in this order, the string and opens each. The
    // first that fails ends the loop with its DbError: it stays closed with the new string,
    // and the ones after it keep their former string and state.
    void ConnectPool(const std::string& connectionString);
};

extern TDM DM;

// The native handle of DM's FDConnection<k> (k from 0 to 4), opening the connection when it
// is closed. Throws kvdb::DbError when it cannot be opened, std::out_of_range for another k.
void* kvPooledConnectionHandle(int k);
