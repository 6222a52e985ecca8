// The server's client connection: the platform connection plus the body buffer of an
// accepted POST body.
#pragma once

#include <string>

#include "http/HttpServerConnection.h"

class TKVHttpConnection : public THttpServerConnection {
public:
    // Body bytes received so far for the current accepted body, kept zero-terminated after
    // each receive; it grows with the bytes that arrive, up to the announced length + 1.
    std::string FPostedRawData;
    int64_t FDataLen = 0;
    // The complete body as text while the form handler reads it.
    std::string FPostedDataBuffer;
};
