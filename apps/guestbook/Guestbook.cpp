// guestbook.dll: a page that keeps its entries in the database the server lends it.
#include "Form1.h"

KV_EXPORT TForm* kvLoad(const std::string&, void* connection, TApplication* app, TScreen*) {
    // The connection is one of the server's pooled connections, shared with other pages:
    // use it, never close it.
    return new TForm1(app, static_cast<sqlite3*>(connection));
}
