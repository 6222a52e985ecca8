// A client connection for tests of request processing: a query string, cookies and a peer
// address, no body.
#pragma once

#include <string>

#include "http/HttpConnection.h"

class TFakeConnection : public THttpConnection {
public:
    std::string FParams, FCookies, FPeerAddr = "10.0.0.7";

    const std::string& Params() const override { return FParams; }
    const std::string& RequestCookies() const override { return FCookies; }
    int64_t RequestContentLength() const override { return 0; }
    std::string GetPeerAddr() const override { return FPeerAddr; }
    std::string ReceiveStr() override { return {}; }
    void SetLineMode(bool) override {}
    int Receive(void*, size_t) override { return 0; }
};
