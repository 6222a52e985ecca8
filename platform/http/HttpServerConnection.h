// One accepted client connection. It reads the requests of the connection in order and
// writes every answer in request order (a pipelined request waits until the one before it is
// answered). GET and POST go to the server's events, and HEAD too, as a GET whose answer goes
// out without its body; the rest is answered here: OPTIONS 200 with Allow, PUT and PATCH 404,
// TRACE, DELETE and CONNECT 405, unknown methods 501. While more than a bounded amount of
// answers waits unsent (or the answers of all connections together wait beyond the server's
// bound), no further pipelined request is read. A bad head gets 400, a head over
// MaxHeaderBytes 431, a chunked body or a POST without Content-Length 411, a transfer coding other
// than chunked alone 400 (501 when chunked comes last), a body slower than the server's minimum
// rate 408; each of these closes the connection. The host derives its own connection class from
// this one (THttpServer::ClientClass).
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpAnswerHead.h"
#include "http/HttpConnection.h"
#include "http/HttpGetFlag.h"
#include "http/WaitingOutput.h"

class QSocketNotifier;
class THttpServer;

class THttpServerConnection : public QObject, public THttpConnection {
    Q_OBJECT

public:
    THttpServerConnection();
    ~THttpServerConnection() override;

    const std::string& Params() const override { return FParams; }
    const std::string& RequestCookies() const override { return FRequestCookies; }
    int64_t RequestContentLength() const override { return FRequestContentLength; }
    std::string GetPeerAddr() const override { return FPeerAddr; }
    // With line mode on (as each request starts) the received bytes are the request's head,
    // which the server reads itself: empty. With it off: the body bytes already arrived.
    std::string ReceiveStr() override;
    void SetLineMode(bool on) override { FLineMode = on; }
    bool LineMode() const { return FLineMode; }
    // Copies up to `size` bytes of the current request's body that have arrived and were not
    // taken yet; never waits, never reads past the announced length. Returns the count.
    int Receive(void* buffer, size_t size) override;

    // Answer the current request (ignored when it is answered already) and set `flags` to
    // hgWillSendMySelf. Empty status: "200 OK"; empty content type: "text/html"; `header`
    // holds extra header lines. The body goes out as the given bytes (UTF-8 text); a body
    // moved in waits for the socket as it is, without a copy.
    void AnswerString(THttpGetFlag& flags, const std::string& status,
                      const std::string& contentType, const std::string& header, std::string body);
    // The same; every code page is sent as the given UTF-8 bytes (65001 is the one in use).
    void AnswerStringEx(THttpGetFlag& flags, const std::string& status,
                        const std::string& contentType, const std::string& header, std::string body,
                        int codePage);
    void Answer403();
    void Answer404();
    // No further request or event; the connection closes once its pending output is sent.
    void CloseDelayed();
    // The accepted body is complete: after the answer the connection reads the next request.
    // Body bytes not taken by Receive are dropped, never read as a request.
    void PostedDataReceived();

    THttpServer* Server() const { return FServer; }
    // Answer bytes made but not taken by the socket yet (a file sent from disk not counted).
    size_t WaitingOutputBytes() const { return FOutput.Bytes(); }
    // The memory that the connection's buffers hold, unused room included.
    size_t BufferBytes() const;

    // What the Transfer-Encoding lines of a head name: none, chunked alone, chunked over other
    // codings, or a list that does not end in chunked (the body's end is then unknown).
    enum class TTransferCoding { None, Chunked, ChunkedOverOthers, Unframed };

    // The current request as received.
    std::string FRequestMethod;               // "GET", "POST", ...
    std::string FPath;                        // the target without its query; not decoded
    std::string FParams;                      // the query (after "?"); not decoded
    std::string FVersion;                     // "HTTP/1.1"
    std::vector<std::string> FRequestHeader;  // the header lines, "Name: value", in order
    int64_t FRequestContentLength = 0;        // the announced body length; 0 when none
    std::string FRequestContentType;
    std::string FRequestCookies;
    std::string FRequestHost;

private:
    friend class THttpServer;
    struct THeadParser;
    enum class TState { Head, Preload, Event, Body, Drain };
    enum class TMethod { Get, Head, Post, Options, Put, Patch, NotAllowed, Unknown };

    void Attach(THttpServer& server, int fd);
    void Abort();
    void CloseSocket();
    void WatchInput();
    bool IdleExpired(int64_t nowMs) const;
    bool HeadOverdue(int64_t nowMs) const;
    bool BodyTooSlow(int64_t nowMs);
    void StartBodyClock(int64_t nowMs, int64_t due);
    void RefuseSlowBody();
    int64_t BodyBytesDue() const;
    bool BytesWaitInSocket() const;
    int64_t IdleLimitMs() const;

    void ProcessInput();
    void CloseUnlessOwed();
    void Resume();
    void ResumeWhenOutputDrained();
    bool OutputFull() const;
    bool Step();
    void PullInput();
    void CompactInput();
    void GiveBackBuffers();
    size_t BufferedBody() const;
    bool ReadHead();
    void TakeHead();
    void StartRequest();
    std::string_view HeadRefusal() const;
    void Dispatch();
    void RunDocumentEvent(THttpGetFlag flags, bool post);
    void ActOnFlag(THttpGetFlag flags);
    void AcceptBody();
    bool DeliverBody();
    bool DrainBody();
    template <typename Call>
    bool CallEvent(Call call);
    void Fail(const std::string& message);

    bool KeepAliveAfterAnswer() const;
    kvhttp::TConnectionHeader ConnectionHeader(bool keepAlive) const;
    void WriteAnswer(std::string_view status, std::string_view contentType, std::string_view header,
                     std::string body);
    void AnswerStatus(std::string_view status, std::string_view header = {});
    void AnswerNotFound();
    void RefuseRequest(std::string_view status);
    void Send(std::string_view head, std::string&& body = {},
              TWaitingOutput::TShared sharedBody = nullptr);
    void Flush();
    void WatchOutput();
    size_t PendingBytes() const { return FOutput.Bytes(); }
    void SendDocument();
    void PumpFile();
    void CloseFile();
    void FinishAnswer(bool keepAlive);
    void AfterOutput();
    void BeginClose();
    void MarkClosed();
    void Touch();

    THttpServer* FServer = nullptr;
    int FFd = -1;  // the connected socket, non-blocking; -1 once closed
    QSocketNotifier* FReadNotifier = nullptr;
    QSocketNotifier* FWriteNotifier = nullptr;  // enabled only while output waits
    bool FReading = false;                      // whether FReadNotifier is enabled
    bool FSocketDrained = false;  // the last read found nothing more; the notifier says when
    bool FInputEnded = false;     // the peer has shut its sending side
    bool FBroken = false;         // a send failed: the connection is aborted at the next turn
    TWaitingOutput FOutput;       // answer bytes the socket did not take yet
    std::unique_ptr<THeadParser> FHead;
    std::string FPeerAddr;
    std::string FIn;  // received bytes; those before FInPos are consumed
    size_t FInPos = 0;
    std::string FOut;  // the head of the answer being made
    TState FState = TState::Head;
    TMethod FMethod = TMethod::Get;
    int64_t FBodyLeft = 0;  // announced body bytes not yet taken or dropped
    bool FHasContentLength = false;
    bool FTargetRefused = false;  // the target is neither origin nor absolute form
    TTransferCoding FTransferCoding = TTransferCoding::None;
    bool FExpectContinue = false;
    bool FContinueSent = false;
    bool FKeepAlive = true;
    bool FHttp10 = false;
    bool FRequestOpen = false;  // the current request has no complete answer yet
    bool FLineMode = true;
    bool FBodyEventPending = false;
    bool FProcessing = false;
    bool FResumeQueued = false;
    bool FOutputFull = false;  // a pipelined request waits until the client reads
    bool FClosing = false;
    bool FLingering = false;
    bool FClosed = false;
    int FFileFd = -1;
    int64_t FFileLeft = 0;
    bool FFileKeepAlive = false;
    int64_t FLastActivityMs = 0;
    int64_t FHeadStartMs = 0;     // when the first byte of the current head was taken
    int64_t FBodyDeadlineMs = 0;  // when the body falls behind its rate; 0: none is waited for
    int64_t FBodyDueAtCheck = 0;  // body bytes still to come from the socket at the last check
};
