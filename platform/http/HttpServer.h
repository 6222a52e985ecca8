// The HTTP/1.1 server: listens on one IPv4 address and port, serves each accepted connection
// on the calling (main) thread, hands GET and POST requests to its events and serves files
// under DocDir. Set the members before Start; events may be changed at any time. When an
// accept fails (no descriptor left) accepting pauses until a connection closes or a short
// while has passed, so that the failure is not retried at once, again and again.
// Constructing a server makes the process ignore SIGPIPE: a client that goes away while its
// answer is written ends its connection, never the process.
#pragma once

#include <QObject>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/DocumentStore.h"
#include "http/HttpConnection.h"
#include "http/HttpGetFlag.h"

class QSocketNotifier;
class QTcpServer;
class QTimer;
class THttpServerConnection;

class THttpServer : public QObject, public THttpServerBase {
    Q_OBJECT

public:
    // Opens a request: `flags` comes preset (hgSendDoc for GET, hg404 for POST, hg403 for a
    // path that leaves DocDir) and the server acts on its value when the event returns.
    using TDocumentEvent = std::function<void(THttpServer& server, THttpServerConnection& client,
                                              THttpGetFlag& flags)>;
    // Bytes of an accepted body have arrived; read them with the client's Receive. `error` is 0.
    using TPostedDataEvent =
        std::function<void(THttpServer& server, THttpServerConnection& client, int error)>;
    // An event raised: the connection is closed without an answer, then this reports it.
    using TEventExceptionEvent = std::function<void(
        THttpServer& server, THttpServerConnection& client, const std::string& message)>;
    // A condition that the operator should hear of, as a line of text (files that cannot be
    // opened for want of descriptors). Unset: the line goes to qWarning.
    using TWarningEvent = std::function<void(THttpServer& server, const std::string& message)>;
    // Makes the connection object for each accepted client; empty: a plain THttpServerConnection.
    using TClientClass = std::function<std::unique_ptr<THttpServerConnection>()>;
    // Extra header lines (each ending with CR LF) for a file served from DocDir, given its
    // canonical path; empty for none. Asked for every file served, GET and HEAD alike.
    using TDocumentHeader = std::function<std::string_view(const std::string& file)>;
    // Whether a file found under DocDir may be sent: `asked` is the name the request asked for
    // and `name` where the opened file really is, both relative to DocDir's canonical path
    // `root` ("dl/a.zip"; "." and empty levels dropped, a folder's default document named, and
    // for `name` every link resolved). Asked once for every file about to be sent, GET and HEAD
    // alike, about the very file that is then sent; a file refused is answered as a missing one.
    using TDocumentFilter =
        std::function<bool(std::string_view asked, std::string_view root, std::string_view name)>;

    explicit THttpServer(QObject* owner = nullptr);
    ~THttpServer() override;

    // Listens on Addr:Port (exclusively: a port that another socket listens on fails).
    // Throws std::runtime_error naming the address and the reason; the server is then not
    // listening. Calling it while listening listens anew; connected clients stay.
    void Start();
    // Closes the listening socket and every client connection; Start may be called again.
    void Stop() override;
    bool IsListening() const;
    // The port actually listened on (Port "0" asks the system for a free one); 0 when stopped.
    uint16_t ListenPort() const;
    size_t ClientCount() const { return FClients.size(); }
    // Answer bytes that connections have made and their sockets not taken yet, together (a
    // file sent from disk not counted).
    size_t WaitingOutputBytes() const { return FWaitingOutputBytes; }
    int64_t NowMs() const;

    std::string DocDir;  // root of the files that hgSendDoc serves; nothing outside is served
    std::string DefaultDoc = "index.html";  // served for a path that names a folder
    std::string TemplateDir;                // kept for the host's configuration; not read here
    std::string Addr = "0.0.0.0";           // IPv4 address to listen on
    std::string Port = "80";                // decimal text
    int KeepAliveTimeSec = 10;              // idle limit between requests and inside a head
    int KeepAliveTimeXferSec = 300;         // idle limit while a body is read or an answer written
    int RequestHeadTimeSec =
        60;  // a request head must arrive whole within this from its first byte
    uint32_t MaxHeaderBytes = 64 * 1024;  // a larger request head gets 431 and the close
    // A body that the server waits for must keep up this rate: from the body's start it may
    // wait BodyRateGraceSec for bytes, and each byte that arrives buys 1/MinBodyBytesPerSec s
    // more, but never more than BodyRateCreditSec ahead of its arrival, so bytes sent early
    // buy no lasting credit. A body that falls behind gets 408 and the close. 0 bytes: no
    // minimum.
    int MinBodyBytesPerSec = 240;
    int BodyRateGraceSec = 10;
    int BodyRateCreditSec = 60;
    // A body up to this size is waited for before the request's event (so a handler that reads
    // the body at once finds it whole) and is dropped after a refusal; a larger refused body
    // closes the connection after the answer.
    int64_t SmallBodyBytes = 64 * 1024;
    // While WaitingOutputBytes is above this, a connection whose own answers still wait unsent
    // takes no further pipelined request; one with nothing waiting is served as ever.
    size_t MaxWaitingOutputBytes = 32 * 1024 * 1024;
    TClientClass ClientClass;
    TDocumentHeader DocumentHeader;
    TDocumentFilter MayServeDocument;  // unset: every file under DocDir may be sent
    // The body of the server's own 404 answers (text/html); empty: a small status page.
    std::string NotFoundPage;
    // Milliseconds of a clock that never goes back, for every time limit; unset: the
    // system's monotonic clock.
    std::function<int64_t()> Clock;

    TDocumentEvent OnGetDocument;
    TDocumentEvent OnPostDocument;
    TPostedDataEvent OnPostedData;
    TEventExceptionEvent OnEventException;
    TWarningEvent OnWarning;

private:
    friend class THttpServerConnection;

    void CloseListener();
    void AcceptClients();
    void AddClient(int fd);
    void PauseAccepting();
    void ResumeAccepting();
    void SweepIdleClients();
    void ClientClosed(THttpServerConnection& client);
    TDocumentStore::TDocument OpenDocument(const std::string& rawPath);
    void Warn(const std::string& message);
    const std::string& DateText();

    QTcpServer* FListener;
    QTimer* FSweepTimer;
    QSocketNotifier* FAcceptNotifier = nullptr;  // on the listening socket while listening
    QTimer* FAcceptRetryTimer;
    std::vector<THttpServerConnection*> FClients;
    size_t FWaitingOutputBytes = 0;  // kept by the connections' waiting output
    std::time_t FDateTime = 0;
    std::string FDateText;
    TDocumentStore FDocuments;
    bool FFilesUnavailable = false;  // reported when it began; until a file opens again
};
