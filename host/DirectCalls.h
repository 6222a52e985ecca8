// Direct calls of a POST: a path with the extension ".dll" or ".wx" calls kvDirectInteraction of
// its application library with the request's body, once the whole body has arrived.
#pragma once

#include <string>

#include "http/HttpGetFlag.h"

class TKVHttpConnection;

enum class TDirectKind { None, Dll, Wx };

// A call that waits for its body: its kind and the decoded request path that names the library.
struct TDirectCall {
    TDirectKind Kind = TDirectKind::None;
    std::string Path;
};

// The POST head of a direct call. A missing library is answered "no library" and an empty body
// calls at once; any other body is accepted like every body (403 beyond the upload limit) and
// the call waits on the connection until kvFinishDirectCall.
void kvStartDirectCall(TKVHttpConnection& client, THttpGetFlag& flags, TDirectKind kind,
                       const std::string& path);
// The body of the waiting call is complete: calls the library, found anew, with the whole body
// and answers. A library that fails makes no answer of its own: the request gets 404.
void kvFinishDirectCall(TKVHttpConnection& client);
