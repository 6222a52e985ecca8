// The server's client connection: the platform connection plus the body of an accepted POST
// and what it goes to.
#pragma once

#include <string>

#include "DirectCalls.h"
#include "PostedBody.h"
#include "http/HttpServerConnection.h"

class TKVHttpConnection : public THttpServerConnection {
public:
    // The accepted body as it arrives; started by the POST head that accepts it.
    TPostedBody FPostedBody;
    // The direct call that the accepted body goes to, once complete; none for other bodies.
    TDirectCall FDirectCall;
    // The complete body as text while the form handler reads it.
    std::string FPostedDataBuffer;
};
