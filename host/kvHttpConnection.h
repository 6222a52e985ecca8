// The server's client connection: the platform connection plus the body of an accepted POST.
#pragma once

#include <string>

#include "PostedBody.h"
#include "http/HttpServerConnection.h"

class TKVHttpConnection : public THttpServerConnection {
public:
    // The accepted body as it arrives; started by the POST head that accepts it.
    TPostedBody FPostedBody;
    // The complete body as text while the form handler reads it.
    std::string FPostedDataBuffer;
};
