// What request processing reads of a client connection. Free of any window or socket library,
// so that request processing can be tested with a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the dispatcher's answer is, for the event that sends it: a page of its own (200), the
// refusal of a file that may not be served (answered exactly as a missing file), or the error
// page of an application whose library exists but cannot be loaded now (503).
enum class TAnswerKind { Page, NotServed, Unavailable };

class THttpConnection {
public:
    virtual ~THttpConnection() = default;

    // The raw query string (the text after "?"), not decoded.
    virtual const std::string& Params() const = 0;
    // The request's Cookie header value, as received.
    virtual const std::string& RequestCookies() const = 0;
    // The announced body length (Content-Length), 0 when none.
    virtual int64_t RequestContentLength() const = 0;
    // The client's IPv4 address in dotted form.
    virtual std::string GetPeerAddr() const = 0;
    // Takes and returns the text received and buffered so far.
    virtual std::string ReceiveStr() = 0;
    // Off: received bytes are delivered raw rather than by lines.
    virtual void SetLineMode(bool on) = 0;
    // Copies up to `size` bytes that have already arrived; never waits. Returns the count.
    virtual int Receive(void* buffer, size_t size) = 0;

    // Set by the dispatcher for each request text it answers.
    TAnswerKind AnswerKind() const { return FAnswerKind; }
    void SetAnswerKind(TAnswerKind kind) { FAnswerKind = kind; }

private:
    TAnswerKind FAnswerKind = TAnswerKind::Page;
};

// The server object as the settings globals hold it.
class THttpServerBase {
public:
    virtual ~THttpServerBase() = default;
    // Closes the listening socket and every client connection; the object stays usable.
    virtual void Stop() = 0;
};
