#include "http/HttpServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "http/HttpServerConnection.h"
#include "support/RawClient.h"

namespace fs = std::filesystem;

namespace {

std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path +
           " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
}

// A connection class of the host's kind: it tells when it is freed.
class TTrackedConnection : public THttpServerConnection {
public:
    explicit TTrackedConnection(std::shared_ptr<int> alive) : FAlive(std::move(alive)) {
        ++*FAlive;
    }
    ~TTrackedConnection() override { --*FAlive; }
    std::string FBody;  // the accepted body collected so far

private:
    std::shared_ptr<int> FAlive;
};

// A server on 127.0.0.1 and a free port, serving base/root; base/secret.txt lies outside.
// GET answers "dyn:<path>" for paths under /dyn/, POST accepts bodies and answers
// "got:<body>" once complete; other paths fall back to the server's own handling.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvhttp-server-XXXXXX";
        FBase = mkdtemp(pattern);
        FRoot = FBase / "root";
        fs::create_directories(FRoot / "sub");
        WriteFile(FBase / "secret.txt", "SECRET");
        WriteFile(FRoot / "index.html", "<p>home</p>");
        WriteFile(FRoot / "hello.txt", "hello");
        WriteFile(FRoot / "style.css", "p{}");
        WriteFile(FRoot / "sub" / "index.html", "<p>sub</p>");
        fs::create_symlink(FBase / "secret.txt", FRoot / "secret-link");
        fs::create_symlink(FBase, FRoot / "base-link");

        FServer.DocDir = FRoot.native();
        FServer.Addr = "127.0.0.1";
        FServer.Port = "0";
        FServer.ClientClass = [this] { return std::make_unique<TTrackedConnection>(FAlive); };
        FServer.OnGetDocument = [this](THttpServer&, THttpServerConnection& client,
                                       THttpGetFlag& flags) {
            FFlagsSeen.push_back(flags);
            if (client.FPath.rfind("/dyn/", 0) == 0) {
                client.AnswerString(flags, "", "text/plain", "", "dyn:" + client.FPath);
            }
        };
        FServer.OnPostDocument = [this](THttpServer&, THttpServerConnection& client,
                                        THttpGetFlag& flags) {
            ++FPostHeads;
            if (client.FPath == "/refuse") {
                flags = hg403;
            } else if (client.FPath != "/ignore") {
                flags = hgAcceptData;
                client.SetLineMode(false);
            }
        };
        FServer.OnPostedData = [this](THttpServer&, THttpServerConnection& client, int) {
            ++FPostedEvents;
            auto& tracked = static_cast<TTrackedConnection&>(client);
            char buffer[7];  // small on purpose: the server calls again for the rest
            const int n = client.Receive(buffer, sizeof buffer);
            FBodyBytesTaken += n;
            tracked.FBody.append(buffer, static_cast<size_t>(n));
            if (static_cast<int64_t>(tracked.FBody.size()) == client.FRequestContentLength) {
                client.PostedDataReceived();
                THttpGetFlag flags = hgAcceptData;
                client.AnswerString(flags, "", "text/plain", "", "got:" + tracked.FBody);
                tracked.FBody.clear();
            }
        };
        FServer.Start();
    }

    void TearDown() override {
        FServer.Stop();
        PumpUntil([&] { return *FAlive == 0; });
        fs::remove_all(FBase);
    }

    static void WriteFile(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    std::unique_ptr<TRawClient> Connect() {
        return std::make_unique<TRawClient>(FServer.ListenPort());
    }

    // Sends one request on a fresh connection and reads its answer.
    TAnswer Ask(const std::string& request, bool headOnly = false) {
        auto client = Connect();
        client->Send(request);
        const auto answer = client->ReadAnswer(headOnly);
        EXPECT_TRUE(answer.has_value()) << request;
        return answer.value_or(TAnswer{});
    }

    THttpServer FServer;
    fs::path FBase;
    fs::path FRoot;
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    std::vector<THttpGetFlag> FFlagsSeen;
    int FPostHeads = 0;
    int FPostedEvents = 0;
    int64_t FBodyBytesTaken = 0;
};

}  // namespace

TEST_F(HttpServerTest, ServesFilesWithTheirContentTypeAndDefaultDocument) {
    struct TCase {
        std::string Path;
        int Status;
        std::string Type;
        std::string Body;
    };
    const TCase cases[] = {
        {"/hello.txt", 200, "text/plain", "hello"},
        {"/style.css", 200, "text/css", "p{}"},
        {"/", 200, "text/html", "<p>home</p>"},
        {"/sub/", 200, "text/html", "<p>sub</p>"},
        {"/hello.txt?x=1", 200, "text/plain", "hello"},
        {"/missing.txt", 404, "text/html", ""},
        {"/dyn/page", 200, "text/plain", "dyn:/dyn/page"},
    };
    for (const TCase& c : cases) {
        const TAnswer answer = Ask(Get(c.Path));
        EXPECT_EQ(answer.Status, c.Status) << c.Path;
        EXPECT_EQ(answer.Header("Content-Type"), c.Type) << c.Path;
        EXPECT_FALSE(answer.Header("Server").empty()) << c.Path;
        if (!c.Body.empty()) {
            EXPECT_EQ(answer.Body, c.Body) << c.Path;
        }
    }
}

TEST_F(HttpServerTest, NeverServesAFileOutsideTheDocumentFolder) {
    const std::string paths[] = {
        "/../secret.txt",        "/sub/../../secret.txt",         "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",  "/sub/..%2F..%2Fsecret.txt",     "/secret-link",
        "/base-link/secret.txt", "/base-link/root/../secret.txt",
    };
    for (const std::string& path : paths) {
        const TAnswer answer = Ask(Get(path));
        EXPECT_TRUE(answer.Status == 403 || answer.Status == 404) << path;
        EXPECT_EQ(answer.Body.find("SECRET"), std::string::npos) << path;
        const TAnswer head = Ask("HEAD " + path + " HTTP/1.1\r\n\r\n", true);
        EXPECT_TRUE(head.Status == 403 || head.Status == 404) << path;
    }
    // The GET event learns that the path leaves the folder before it runs.
    FFlagsSeen.clear();
    Ask(Get("/%2e%2e/secret.txt"));
    ASSERT_EQ(FFlagsSeen.size(), 1u);
    EXPECT_EQ(FFlagsSeen[0], hg403);
}

TEST_F(HttpServerTest, KeepsConnectionsAliveByTheProtocolsRules) {
    auto client = Connect();
    for (int i = 0; i < 3; ++i) {
        client->Send(Get("/hello.txt"));
        const auto answer = client->ReadAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Body, "hello");
        EXPECT_EQ(answer->Header("Connection"), "");
    }

    struct TCase {
        std::string Request;
        std::string Connection;  // the answer's Connection line
        bool Closes;
    };
    const TCase cases[] = {
        {Get("/hello.txt", "Connection: close\r\n"), "close", true},
        {"GET /hello.txt HTTP/1.0\r\n\r\n", "close", true},
        {"GET /hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", false},
        {Get("/hello.txt", "Connection: keep-alive\r\n"), "", false},
    };
    for (const TCase& c : cases) {
        auto single = Connect();
        single->Send(c.Request);
        const auto answer = single->ReadAnswer();
        ASSERT_TRUE(answer) << c.Request;
        EXPECT_EQ(answer->Header("Connection"), c.Connection) << c.Request;
        EXPECT_EQ(single->WaitClosed(c.Closes ? 3000 : 300), c.Closes) << c.Request;
    }
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrderEvenWhenOneIsAnsweredLater) {
    // The first request is answered from a timer, after the later ones were read.
    FServer.OnGetDocument = [](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        if (client.FPath == "/slow") {
            flags = hgWillSendMySelf;
            QTimer::singleShot(50, &client, [&client] {
                THttpGetFlag later = hgSendDoc;
                client.AnswerString(later, "", "text/plain", "", "slow");
            });
        }
    };
    auto client = Connect();
    client->Send(Get("/slow") + Post("/echo", "abc") + Get("/hello.txt") + "\r\n" +
                 "HEAD /hello.txt HTTP/1.1\r\n\r\n" + Get("/sub/"));
    const std::string expected[] = {"slow", "got:abc", "hello", "", "<p>sub</p>"};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto answer = client->ReadAnswer(/*headOnly=*/i == 3);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->Status, 200) << i;
        EXPECT_EQ(answer->Body, expected[i]) << i;
    }
    EXPECT_EQ(client->Pending(), "");
}

// A client that sends many requests at once and reads nothing must not make the server build
// every answer into memory: it takes the next request only as the answers are read.
TEST_F(HttpServerTest, TakesNoFurtherPipelinedRequestWhileAnswersWaitUnread) {
    // Every tenth answer is larger than what goes out in one piece with its head.
    const auto big = [](const std::string& path) {
        const size_t size = path.back() == '7' ? 320 * 1024 : 64 * 1024;
        return std::string(size, 'a') + path;
    };
    int answered = 0;
    FServer.OnGetDocument = [&](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        if (client.FPath.rfind("/big/", 0) == 0) {
            ++answered;
            client.AnswerString(flags, "", "text/plain", "", big(client.FPath));
        }
    };
    const int count = 2000;  // 180 MB of answers
    std::string requests;
    for (int i = 0; i < count; ++i) {
        requests += Get("/big/" + std::to_string(i));
    }
    auto flood = Connect();
    flood->Send(requests);
    // Once answers wait beyond the kernel's socket buffers, the server takes no further request.
    ASSERT_TRUE(PumpUntil([&] { return FServer.WaitingOutputBytes() >= 64 * 1024; }));
    // What the kernel's socket buffers hold and a bounded rest: a small share of the answers.
    EXPECT_LT(answered, count / 4);
    EXPECT_EQ(Ask(Get("/hello.txt")).Body, "hello");  // others are served meanwhile

    for (int i = 0; i < count; ++i) {
        const auto answer = flood->ReadAnswer();
        ASSERT_TRUE(answer) << i;
        ASSERT_EQ(answer->Body, big("/big/" + std::to_string(i)));
    }
    EXPECT_EQ(answered, count);
    // HEAD is a request like any other here: its answer is a head, and it waits its turn.
    flood->Send("HEAD /big/x HTTP/1.1\r\n\r\n" + Get("/hello.txt"));
    const auto head = flood->ReadAnswer(/*headOnly=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(big("/big/x").size()));
    const auto next = flood->ReadAnswer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Body, "hello");
}

// A client that pipelines and never reads holds little of the server's memory: a further
// request is taken only while at most about 64 KB of answers wait beyond the one being written,
// a file's bytes are not copied for the connection, and every answer arrives whole once the
// client reads.
TEST_F(HttpServerTest, KeepsLittleOfTheAnswersThatAClientLeavesUnread) {
    constexpr size_t kWaitingBound = 64 * 1024;
    std::string file(250 * 1024, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>('a' + i % 23);
    }
    WriteFile(FRoot / "file.txt", file);
    const std::string page(100 * 1024, 'p');
    THttpServerConnection* connection = nullptr;
    size_t mostWaiting = 0;  // answer bytes waiting when a request was taken
    size_t mostHeld = 0;     // buffer bytes of the connection's own then
    FServer.OnGetDocument = [&](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        connection = &client;
        mostWaiting = std::max(mostWaiting, client.WaitingOutputBytes());
        mostHeld = std::max(mostHeld, client.BufferBytes());
        if (client.FPath == "/page") {
            client.AnswerString(flags, "", "text/plain", "", page);
        }
    };
    struct TCase {
        std::string Path;
        int Count;
        std::string Body;
        size_t MostHeld;
    };
    const TCase cases[] = {
        {"/file.txt", 40, file, kWaitingBound},
        {"/page", 100, page, kWaitingBound + page.size()},
        {"/hello.txt", 8000, "hello", SIZE_MAX},
    };
    for (const TCase& c : cases) {
        connection = nullptr;
        mostWaiting = 0;
        mostHeld = 0;
        std::string requests;
        for (int i = 0; i < c.Count; ++i) {
            requests += Get(c.Path);
        }
        auto flood = Connect();
        flood->Send(requests);
        ASSERT_TRUE(PumpUntil(
            [&] { return connection && connection->WaitingOutputBytes() > kWaitingBound; }, 20000))
            << c.Path;
        for (int i = 0; i < c.Count; ++i) {
            const auto answer = flood->ReadAnswer(false, 20000);
            ASSERT_TRUE(answer) << c.Path << " " << i;
            ASSERT_TRUE(answer->Body == c.Body) << c.Path << " " << i;
        }
        EXPECT_LE(mostWaiting, kWaitingBound) << c.Path;
        EXPECT_LE(mostHeld, c.MostHeld) << c.Path;
    }
}

// Beyond the server's bound on the answers that wait on all connections together, a connection
// whose own answers still wait takes no further request until its client reads; a client with
// nothing waiting is served meanwhile, and no answer is lost.
TEST_F(HttpServerTest, BoundsTheAnswersWaitingOnAllConnectionsTogether) {
    FServer.MaxWaitingOutputBytes = 200 * 1024;
    const std::string page(40 * 1024, 'w');
    int heldBackTaken = 0;  // requests taken by a waiting connection above the total bound
    FServer.OnGetDocument = [&](THttpServer& server, THttpServerConnection& client,
                                THttpGetFlag& flags) {
        if (client.WaitingOutputBytes() > 0 &&
            server.WaitingOutputBytes() > server.MaxWaitingOutputBytes) {
            ++heldBackTaken;
        }
        if (client.FPath == "/page") {
            client.AnswerString(flags, "", "text/plain", "", page);
        }
    };
    constexpr int kRequests = 60;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
        requests += Get("/page");
    }
    std::vector<std::unique_ptr<TRawClient>> floods;
    for (int i = 0; i < 6; ++i) {
        floods.push_back(Connect());
        floods.back()->Send(requests);
    }
    ASSERT_TRUE(PumpUntil(
        [&] { return FServer.WaitingOutputBytes() > FServer.MaxWaitingOutputBytes; }, 20000));
    EXPECT_EQ(Ask(Get("/hello.txt")).Body, "hello");

    for (auto& flood : floods) {
        for (int i = 0; i < kRequests; ++i) {
            const auto answer = flood->ReadAnswer(false, 20000);
            ASSERT_TRUE(answer) << i;
            ASSERT_EQ(answer->Body, page) << i;
        }
    }
    EXPECT_EQ(heldBackTaken, 0);
    EXPECT_TRUE(PumpUntil([&] { return FServer.WaitingOutputBytes() == 0; }));
}

// A connection that has gone quiet keeps none of its buffers at the size of the largest
// request or answer it had.
TEST_F(HttpServerTest, GivesBuffersBackWhenAConnectionGoesQuiet) {
    const std::string page(200 * 1024, 'q');
    THttpServerConnection* connection = nullptr;
    FServer.OnGetDocument = [&](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        connection = &client;
        if (client.FPath == "/page") {
            client.AnswerString(flags, "", "text/plain", "", page);
        }
    };
    std::string requests;
    for (int i = 0; i < 10; ++i) {
        requests += Get("/page");
    }
    for (int i = 0; i < 2000; ++i) {
        requests += Get("/hello.txt");
    }
    auto client = Connect();
    client->Send(requests);
    for (int i = 0; i < 2010; ++i) {
        const auto answer = client->ReadAnswer(false, 10000);
        ASSERT_TRUE(answer) << i;
        ASSERT_EQ(answer->Body, i < 10 ? page : "hello") << i;
    }
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return connection->BufferBytes() <= 16 * 1024; }))
        << connection->BufferBytes() << " bytes held";
    EXPECT_EQ(connection->WaitingOutputBytes(), 0U);
}

TEST_F(HttpServerTest, DeliversABodyInPiecesAsItArrives) {
    FServer.SmallBodyBytes = 16;  // so that the body is not awaited before the event
    const std::string body(100, 'x');
    auto client = Connect();
    const std::string request = Post("/echo", body);
    const size_t bodyStart = request.size() - body.size();
    client->Send(request.substr(0, bodyStart));
    for (size_t at = bodyStart; at < request.size(); at += 25) {
        PumpEvents(20);
        client->Send(request.substr(at, 25));
    }
    const auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "got:" + body);
    EXPECT_EQ(FPostHeads, 1);
    EXPECT_GE(FPostedEvents, 15);  // 7 bytes per event and every piece announced

    // The connection reads the next request after the body.
    client->Send(Get("/hello.txt"));
    const auto next = client->ReadAnswer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Body, "hello");
}

// A request split into two sends at every position gets the same answers, and the bytes
// after a body are read as the next request.
TEST_F(HttpServerTest, ReadsRequestsSplitAtEveryBytePosition) {
    const std::string requests = Post("/echo", "a=1&b=2") + Get("/hello.txt");
    for (size_t split = 0; split <= requests.size(); ++split) {
        auto client = Connect();
        client->Send(requests.substr(0, split));
        PumpEvents(1);
        client->Send(requests.substr(split));
        const auto first = client->ReadAnswer();
        const auto second = client->ReadAnswer();
        ASSERT_TRUE(first && second) << "split at " << split;
        EXPECT_EQ(first->Body, "got:a=1&b=2") << "split at " << split;
        EXPECT_EQ(second->Body, "hello") << "split at " << split;
    }
}

TEST_F(HttpServerTest, ReadsASmallBodyWholeInsideThePostEvent) {
    // A handler that reads the body at once, as a direct call does, finds it all even when it
    // arrives after the head.
    std::string seen;
    FServer.OnPostDocument = [&](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        EXPECT_EQ(client.ReceiveStr(), "");  // line mode: nothing of the body is taken
        flags = hgAcceptData;
        client.SetLineMode(false);
        std::string buffer(static_cast<size_t>(client.FRequestContentLength) + 2, '\0');
        buffer.resize(static_cast<size_t>(client.Receive(buffer.data(), buffer.size())));
        seen = buffer;
        client.AnswerString(flags, "", "", "", "ok");
        EXPECT_EQ(flags, hgWillSendMySelf);
    };
    const std::string request = Post("/x.dll", "payload-123");
    auto client = Connect();
    client->Send(request.substr(0, request.size() - 11));
    PumpEvents(30);
    client->Send(request.substr(request.size() - 11));
    const auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "ok");
    EXPECT_EQ(seen, "payload-123");
}

TEST_F(HttpServerTest, RefusedBodiesAreDroppedOrEndTheConnection) {
    // Small: dropped, the connection goes on.
    auto client = Connect();
    client->Send(Post("/refuse", std::string(1000, 'b')) + Get("/hello.txt"));
    auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 403);
    EXPECT_EQ(answer->Header("Connection"), "");
    answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "hello");

    // Never accepted (the flag stays hg404): the same.
    client->Send(Post("/ignore", "GET /hello.txt HTTP/1.1\r\n\r\n") + Get("/sub/"));
    answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 404);
    answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "<p>sub</p>");

    // Large: answered, then closed; the client still reads the answer while it sends.
    FServer.SmallBodyBytes = 1000;
    auto large = Connect();
    large->Send(Post("/refuse", std::string(200000, 'b')));
    answer = large->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 403);
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(large->WaitClosed());
    EXPECT_EQ(FPostedEvents, 0);
}

TEST_F(HttpServerTest, AnswersTheOtherMethodsItself) {
    struct TCase {
        std::string Request;
        int Status;
        bool HasAllow;
    };
    const TCase cases[] = {
        {"OPTIONS * HTTP/1.1\r\n\r\n", 200, true},
        {"TRACE / HTTP/1.1\r\n\r\n", 405, true},
        {"DELETE /hello.txt HTTP/1.1\r\n\r\n", 405, true},
        {"PUT /hello.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET /", 404, false},
        {"PATCH /hello.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 404, false},
        {"BREW /pot HTTP/1.1\r\n\r\n", 501, false},
    };
    for (const TCase& c : cases) {
        auto client = Connect();
        client->Send(c.Request + Get("/hello.txt"));
        const auto answer = client->ReadAnswer();
        ASSERT_TRUE(answer) << c.Request;
        EXPECT_EQ(answer->Status, c.Status) << c.Request;
        EXPECT_EQ(!answer->Header("Allow").empty(), c.HasAllow) << c.Request;
        const auto next = client->ReadAnswer();  // the body, if any, was dropped
        ASSERT_TRUE(next) << c.Request;
        EXPECT_EQ(next->Body, "hello") << c.Request;
    }
    const TAnswer head = Ask("HEAD /hello.txt HTTP/1.1\r\n\r\n", true);
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "5");
    EXPECT_EQ(head.Header("Content-Type"), "text/plain");
}

// HEAD takes the road of GET, events included, so that it shows exactly the head that GET
// would give: the event's refusal of an existing file too.
TEST_F(HttpServerTest, AnswersHeadWithTheHeadOfGet) {
    FServer.OnGetDocument = [](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        if (client.FPath == "/hello.txt?hidden" || client.FPath == "/hidden.txt") {
            client.AnswerString(flags, "", "", "", "404");
        } else if (client.FPath == "/style.css") {
            flags = hg403;
        } else if (client.FPath.rfind("/dyn/", 0) == 0) {
            client.AnswerString(flags, "", "text/plain", "X-Dyn: 1\r\n", "dyn:" + client.FPath);
        }
    };
    WriteFile(FRoot / "hidden.txt", "a file that the event refuses");
    const std::string paths[] = {"/hello.txt", "/hidden.txt", "/style.css",        "/dyn/page",
                                 "/",          "/missing",    "/%2e%2e/secret.txt"};
    for (const std::string& path : paths) {
        const TAnswer get = Ask(Get(path));
        auto client = Connect();
        client->Send("HEAD " + path + " HTTP/1.1\r\nHost: test\r\n\r\n" + Get("/hello.txt"));
        const auto head = client->ReadAnswer(/*headOnly=*/true);
        ASSERT_TRUE(head) << path;
        auto withoutDate = [](std::string text) {
            const size_t date = text.find("Date: ");
            return date == std::string::npos ? text
                                             : text.erase(date, text.find('\n', date) + 1 - date);
        };
        EXPECT_EQ(withoutDate(head->Head), withoutDate(get.Head)) << path;
        const auto next = client->ReadAnswer();  // no body came between the two
        ASSERT_TRUE(next) << path;
        EXPECT_EQ(next->Body, "hello") << path;
    }
}

TEST_F(HttpServerTest, AnswersAndClosesWhatItCannotRead) {
    struct TCase {
        std::string Request;
        int Status;
    };
    const TCase cases[] = {
        {"\x16\x03\x01\x02\x01\xfc\x03\x03", 400},  // a TLS greeting: no blank line needed
        {"\r\n\r\nGET\x01 / HTTP/1.1\r\n\r\n", 400},
        {"HELLO\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"GET / FTP/1.0\r\n\r\n", 400},
        {"POST /echo HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
        {"POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 411},
        {"POST /echo HTTP/1.1\r\n\r\n", 411},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n", 431},
    };
    for (const TCase& c : cases) {
        auto client = Connect();
        client->Send(c.Request);  // the server may close before a huge head is all sent
        const auto answer = client->ReadAnswer();
        ASSERT_TRUE(answer) << c.Request.substr(0, 40);
        EXPECT_EQ(answer->Status, c.Status) << c.Request.substr(0, 40);
        EXPECT_EQ(answer->Header("Connection"), "close") << c.Request.substr(0, 40);
        EXPECT_TRUE(client->WaitClosed()) << c.Request.substr(0, 40);
    }
    EXPECT_EQ(FPostHeads, 0);
}

// Only a target in origin form ("/" first) or absolute form names a document; an absolute-form
// target takes the road of its own path and query. Any other target is answered 400 and the
// connection closes: nothing after it is read.
TEST_F(HttpServerTest, ReadsTargetsInOriginOrAbsoluteFormOnly) {
    struct TCase {
        std::string Request;
        int Status;
        std::string Body;  // when answered 200
    };
    const TCase cases[] = {
        {Get("http://test/hello.txt"), 200, "hello"},
        {Get("HTTPS://test:8443/dyn/a?b=/c"), 200, "dyn:/dyn/a"},
        {Get("http://user@test"), 200, "<p>home</p>"},
        {Get("http://test?q=/hello.txt"), 200, "<p>home</p>"},
        {Get("http://test//sub/"), 200, "<p>sub</p>"},
        {Get("http://test/../secret.txt"), 403, ""},
        {Get("hello.txt"), 400, ""},
        {"HEAD hello.txt HTTP/1.1\r\n\r\n", 400, ""},
        {Post("echo", "x"), 400, ""},
        {Get("*"), 400, ""},
        {Get("?x"), 400, ""},
        {Get("test:80"), 400, ""},
        {Get("ftp://test/hello.txt"), 400, ""},
    };
    for (const TCase& c : cases) {
        auto client = Connect();
        client->Send(c.Request + Get("/hello.txt"));
        const auto answer = client->ReadAnswer(c.Request.starts_with("HEAD"));
        ASSERT_TRUE(answer) << c.Request;
        EXPECT_EQ(answer->Status, c.Status) << c.Request;
        if (c.Status == 200) {
            EXPECT_EQ(answer->Body, c.Body) << c.Request;
        }
        if (c.Status == 400) {
            EXPECT_EQ(answer->Header("Connection"), "close") << c.Request;
            EXPECT_FALSE(client->ReadAnswer()) << c.Request;
            EXPECT_TRUE(client->WaitClosed()) << c.Request;
        } else {
            const auto next = client->ReadAnswer();
            ASSERT_TRUE(next) << c.Request;
            EXPECT_EQ(next->Body, "hello") << c.Request;
        }
    }
    EXPECT_EQ(FPostHeads, 0);
}

// A proxy in front may frame a body by its transfer codings where the server would take the
// Content-Length: whatever follows such a head must never be read as a request of its own.
TEST_F(HttpServerTest, ReadsNothingAfterATransferCodingOtherThanChunkedAlone) {
    struct TCase {
        std::string Head;
        int Status;
    };
    const TCase cases[] = {
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n", 400},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 5\r\n", 400},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding:\r\nContent-Length: 5\r\n", 400},
        {"GET /hello.txt HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", 400},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n", 411},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: , chunked\r\n", 411},
    };
    for (const TCase& c : cases) {
        auto client = Connect();
        client->Send(c.Head + "\r\nhello" + Get("/hello.txt"));
        const auto answer = client->ReadAnswer();
        ASSERT_TRUE(answer) << c.Head;
        EXPECT_EQ(answer->Status, c.Status) << c.Head;
        EXPECT_EQ(answer->Header("Connection"), "close") << c.Head;
        EXPECT_FALSE(client->ReadAnswer()) << c.Head;
        EXPECT_TRUE(client->WaitClosed()) << c.Head;
    }
    EXPECT_EQ(FPostHeads, 0);
    EXPECT_TRUE(FFlagsSeen.empty());
}

namespace {

// Holds every descriptor that the process may still open, below a lowered soft limit; gives
// them back (and the limit) when it ends.
class TDescriptorsUsedUp {
public:
    TDescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &FLimit);
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().native()));
        }
        rlimit lowered = FLimit;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(2); fd >= 0; fd = ::dup(2)) {
            FHeld.push_back(fd);
        }
    }
    ~TDescriptorsUsedUp() {
        for (const int fd : FHeld) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &FLimit);
    }

private:
    rlimit FLimit{};
    std::vector<int> FHeld;
};

}  // namespace

// With no descriptor left, an existing file is not "not found": it is answered 503 with a time
// to come back, reported once, and served as soon as descriptors are back.
TEST_F(HttpServerTest, AnswersAFileThatCannotBeOpenedForWantOfDescriptorsWith503) {
    std::vector<std::string> warnings;
    FServer.OnWarning = [&](THttpServer&, const std::string& text) { warnings.push_back(text); };
    WriteFile(FRoot / "fresh.txt", "fresh");
    auto client = Connect();
    client->Send(Get("/hello.txt"));  // the connection is accepted before descriptors run out
    ASSERT_TRUE(client->ReadAnswer());
    {
        const TDescriptorsUsedUp usedUp;
        client->Send(Get("/fresh.txt") + Get("/missing.txt") + Get("/fresh.txt"));
        const int expected[] = {503, 404, 503};
        for (const int status : expected) {
            const auto answer = client->ReadAnswer();
            ASSERT_TRUE(answer) << status;
            EXPECT_EQ(answer->Status, status);
            EXPECT_EQ(!answer->Header("Retry-After").empty(), status == 503);
            EXPECT_EQ(answer->Header("Connection"), "");
        }
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("/fresh.txt"), std::string::npos) << warnings[0];
    client->Send(Get("/fresh.txt"));
    const auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 200);
    EXPECT_EQ(answer->Body, "fresh");
}

TEST_F(HttpServerTest, ClosesSilentConnectionsAfterTheirTimeout) {
    FServer.KeepAliveTimeSec = 1;
    FServer.KeepAliveTimeXferSec = 1;
    FServer.Start();
    struct TCase {
        std::string Sent;
    };
    const TCase cases[] = {
        {""},                                                        // never a request
        {"GET /hello.txt HTTP/1.1\r\nHost: x\r\n"},                  // an unfinished head
        {"POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly"},  // a body that lies
    };
    for (const TCase& c : cases) {
        const auto start = std::chrono::steady_clock::now();  // before the connection begins
        auto client = Connect();
        client->Send(c.Sent);
        EXPECT_TRUE(client->WaitClosed()) << c.Sent;  // well before the default 10 s
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.Sent;
    }
    EXPECT_EQ(FPostHeads, 0);  // the short body never reached an event
    PumpUntil([&] { return *FAlive == 0; });
    EXPECT_EQ(*FAlive, 0);
}

TEST_F(HttpServerTest, AppliesTheTransferTimeoutWhileABodyIsExpected) {
    FServer.KeepAliveTimeSec = 1;
    FServer.KeepAliveTimeXferSec = 3;
    FServer.Start();
    const auto start = std::chrono::steady_clock::now();
    auto idle = Connect();
    auto lying = Connect();
    lying->Send("POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly");
    EXPECT_TRUE(idle->WaitClosed());
    EXPECT_FALSE(lying->WaitClosed(0));  // the sweep that ended the idle one left it
    EXPECT_TRUE(lying->WaitClosed());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Activity keeps a connection alive, but a head that trickles in a line at a time must still
// arrive whole within its own limit; a slow head that makes it is served.
TEST_F(HttpServerTest, ClosesAConnectionWhoseHeadTricklesPastItsLimit) {
    // The idle limit stays at 10 s. A slow head takes a quarter of its limit: a busy machine
    // may stretch that pause by the rest before the head is late.
    FServer.RequestHeadTimeSec = 2;
    auto slow = Connect();
    slow->Send("GET /hello.txt HTTP/1.1\r\n");
    PumpEvents(500);
    slow->Send("Host: x\r\n\r\n");
    const auto answer = slow->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "hello");

    const auto start = std::chrono::steady_clock::now();
    auto trickle = Connect();
    trickle->Send("GET /hello.txt HTTP/1.1\r\n");
    const auto deadline = start + std::chrono::seconds(30);  // the default limit is 60 s
    bool closed = false;
    for (int line = 0; !closed && std::chrono::steady_clock::now() < deadline; ++line) {
        trickle->Send("X-Line: " + std::to_string(line) + "\r\n");
        closed = trickle->WaitClosed(250);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The limit runs for each head anew, not for the connection.
    slow->Send("GET /hello.txt HTTP/1.1\r\n");
    PumpEvents(500);
    slow->Send("\r\n");
    const auto again = slow->ReadAnswer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Body, "hello");
}

// Every byte renews the transfer limit, so a body that trickles in must keep up a minimum
// average rate once its grace has passed; an honest slow upload is not cut. Both the body that
// is awaited before the event and the body that the event accepted are held to it.
TEST_F(HttpServerTest, EndsABodyThatTricklesBelowTheMinimumRate) {
    FServer.BodyRateGraceSec = 2;
    FServer.MinBodyBytesPerSec = 240;
    struct TCase {
        int64_t SmallBodyBytes;
        int BytesPerSec;
        int Status;
    };
    const TCase cases[] = {
        {1024 * 1024, 10, 408},
        {16, 10, 408},
        {1024 * 1024, 2048, 200},
        {16, 2048, 200},
    };
    for (const TCase& c : cases) {
        const std::string label =
            std::to_string(c.BytesPerSec) + " B/s, small " + std::to_string(c.SmallBodyBytes);
        FServer.SmallBodyBytes = c.SmallBodyBytes;
        std::string body(6 * 1024, '\0');
        for (size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>('a' + i % 26);
        }
        const std::string request = Post("/echo", body);
        auto client = Connect();
        size_t sent = request.size() - body.size();
        client->Send(request.substr(0, sent));
        // The rate is kept by the clock, however late the test gets to run.
        const auto start = std::chrono::steady_clock::now();
        std::optional<TAnswer> answer;
        while (!answer && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            const size_t due = std::min(
                request.size(), request.size() - body.size() +
                                    static_cast<size_t>(elapsedMs * c.BytesPerSec / 1000 + 1));
            if (due > sent) {
                client->Send(request.substr(sent, due - sent));
                sent = due;
            }
            answer = client->ReadAnswer(false, 50);
        }
        ASSERT_TRUE(answer) << label;
        EXPECT_EQ(answer->Status, c.Status) << label;
        if (c.Status == 200) {
            EXPECT_TRUE(answer->Body == "got:" + body) << label;
        } else {
            EXPECT_LT(sent, request.size()) << label;
            EXPECT_EQ(answer->Header("Connection"), "close") << label;
            EXPECT_TRUE(client->WaitClosed()) << label;
        }
    }
}

// Bytes sent early buy no lasting credit: however much a body sent before, it is ended with 408
// once it stalls for a minute and a half, while a stall of 20 s is forgiven. Its clock starts
// with the body, so bytes that came along with the head count as well as those that came
// after the server's first look. The server runs on the test's clock, moved on by hand.
TEST_F(HttpServerTest, EarlyBodyBytesBuyNoLastingCredit) {
    int64_t nowMs = 1'000'000;
    int clockReads = 0;
    FServer.Clock = [&] {
        ++clockReads;
        return nowMs;
    };
    FServer.KeepAliveTimeSec = 1;  // the connections are looked at four times a second
    FServer.Start();
    FServer.SmallBodyBytes = 16;
    // Waits until the server has taken `bytes` of the body and looked at the connections since.
    const auto takenAndSeen = [&](int64_t bytes) {
        if (!PumpUntil([&] { return FBodyBytesTaken == bytes; })) {
            return false;
        }
        const int reads = clockReads;
        return PumpUntil([&] { return clockReads > reads + 1; });
    };
    struct TCase {
        const char* Label;
        size_t WithHead;
        size_t AfterALook;
        int64_t StallMs;
        int Status;
    };
    constexpr size_t k100KB = 100 * 1024;
    const TCase cases[] = {
        {"100 KB with the head, a 20 s stall", k100KB, 0, 20'000, 200},
        {"100 KB after the first look, a 20 s stall", 1, k100KB, 20'000, 200},
        {"100 KB with the head, a 90 s stall", k100KB, 0, 90'000, 408},
        {"100 KB after the first look, a 90 s stall", 1, k100KB, 90'000, 408},
    };
    std::string body(300 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    const std::string request = Post("/echo", body);
    const size_t headSize = request.size() - body.size();
    for (const TCase& c : cases) {
        FBodyBytesTaken = 0;
        auto client = Connect();
        client->Send(request.substr(0, headSize + c.WithHead));
        ASSERT_TRUE(takenAndSeen(static_cast<int64_t>(c.WithHead))) << c.Label;
        client->Send(request.substr(headSize + c.WithHead, c.AfterALook));
        ASSERT_TRUE(takenAndSeen(static_cast<int64_t>(c.WithHead + c.AfterALook))) << c.Label;
        nowMs += c.StallMs;
        const int reads = clockReads;
        ASSERT_TRUE(PumpUntil([&] { return clockReads > reads + 1; })) << c.Label;
        if (c.Status == 200) {
            client->Send(request.substr(headSize + c.WithHead + c.AfterALook));
        }
        const auto answer = client->ReadAnswer();
        ASSERT_TRUE(answer) << c.Label;
        EXPECT_EQ(answer->Status, c.Status) << c.Label;
        if (c.Status == 200) {
            EXPECT_TRUE(answer->Body == "got:" + body) << c.Label;
        } else {
            EXPECT_TRUE(client->WaitClosed()) << c.Label;
        }
    }
}

TEST_F(HttpServerTest, FreesAConnectionWhoseClientDropsMidBody) {
    FServer.SmallBodyBytes = 0;
    auto client = Connect();
    client->Send(Post("/echo", std::string(5000, 'z')).substr(0, 2000));
    ASSERT_TRUE(PumpUntil([&] { return FPostedEvents > 0; }));
    ASSERT_EQ(*FAlive, 1);
    client->Reset();
    const int eventsBefore = FPostedEvents;
    EXPECT_TRUE(PumpUntil([&] { return *FAlive == 0; }));
    EXPECT_EQ(FServer.ClientCount(), 0u);
    PumpEvents(50);
    EXPECT_EQ(FPostedEvents, eventsBefore);
}

TEST_F(HttpServerTest, GivesTheEventsTheRequestAsReceived) {
    THttpServerConnection* seen = nullptr;
    std::string path, params, method, cookies, type, peer;
    std::vector<std::string> header;
    int64_t length = -1;
    FServer.OnPostDocument = [&](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        seen = &client;
        EXPECT_EQ(flags, hg404);
        path = client.FPath;
        params = client.Params();
        method = client.FRequestMethod;
        cookies = client.RequestCookies();
        type = client.FRequestContentType;
        length = client.RequestContentLength();
        peer = client.GetPeerAddr();
        header = client.FRequestHeader;
        client.AnswerStringEx(flags, "201 Created", "application/json", "X-Extra: yes\r\n",
                              "{\"\xC3\xA9\":1}", 65001);
    };
    auto client = Connect();
    client->Send(
        "POST /a%20b/%7B%22m%22%7D?x=1&y=%41 HTTP/1.1\r\nHost: test\r\n"
        "Cookie: s=1; t=2\r\nContent-Type: application/json\r\ndestdir: up/x\r\n"
        "Content-Length: 2\r\n\r\n{}");
    const auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(path, "/a%20b/%7B%22m%22%7D");
    EXPECT_EQ(params, "x=1&y=%41");
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(cookies, "s=1; t=2");
    EXPECT_EQ(type, "application/json");
    EXPECT_EQ(length, 2);
    EXPECT_EQ(peer, "127.0.0.1");
    const std::vector<std::string> expectedHeader = {"Host: test", "Cookie: s=1; t=2",
                                                     "Content-Type: application/json",
                                                     "destdir: up/x", "Content-Length: 2"};
    EXPECT_EQ(header, expectedHeader);
    EXPECT_EQ(answer->Status, 201);
    EXPECT_EQ(answer->Header("Content-Type"), "application/json");
    EXPECT_EQ(answer->Header("X-Extra"), "yes");
    EXPECT_EQ(answer->Body, "{\"\xC3\xA9\":1}");
}

TEST_F(HttpServerTest, ClosesWithoutAnswerWhenAnEventRaises) {
    std::string reported;
    FServer.OnGetDocument = [](THttpServer&, THttpServerConnection&, THttpGetFlag&) {
        throw std::runtime_error("handler broke");
    };
    FServer.OnEventException = [&](THttpServer&, THttpServerConnection&, const std::string& text) {
        reported = text;
    };
    auto client = Connect();
    client->Send(Get("/hello.txt"));
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(reported, "handler broke");
}

TEST_F(HttpServerTest, CloseDelayedSendsWhatIsPendingThenCloses) {
    FServer.OnGetDocument = [](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        client.AnswerString(flags, "", "", "", "last words");
        client.CloseDelayed();
    };
    auto client = Connect();
    client->Send(Get("/a") + Get("/b"));
    const auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "last words");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(client->Pending(), "");
}

// A client may shut its sending side once its requests are out: it is still owed every
// answer to a request it sent whole, however late or large; then the connection closes.
TEST_F(HttpServerTest, AnswersWhatWasAskedBeforeTheClientShutItsSendingSide) {
    const std::string file(1024 * 1024 + 5, 'f');
    WriteFile(FRoot / "big.bin", file);
    const std::string large(200 * 1024, 'l');
    FServer.OnGetDocument = [&](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        if (client.FPath == "/slow") {
            flags = hgWillSendMySelf;
            QTimer::singleShot(50, &client, [&client] {
                THttpGetFlag later = hgSendDoc;
                client.AnswerString(later, "", "text/plain", "", "slow");
            });
        } else if (client.FPath == "/large") {
            client.AnswerString(flags, "", "text/plain", "", large);
        }
    };
    std::string manyLarge;  // more than the server holds unsent, so some wait unread
    std::vector<std::string> manyAnswers;
    for (int i = 0; i < 12; ++i) {
        manyLarge += Get("/large");
        manyAnswers.push_back(large);
    }
    struct TCase {
        std::string Requests;
        std::vector<std::string> Bodies;
    };
    const TCase cases[] = {
        {Get("/slow"), {"slow"}},
        {Get("/slow") + Get("/hello.txt") + Post("/echo", "abc"), {"slow", "hello", "got:abc"}},
        {Get("/big.bin") + Get("/hello.txt"), {file, "hello"}},
        {manyLarge, manyAnswers},
        {Get("/hello.txt") + "GET /hel", {"hello"}},  // the cut head gets nothing
        {Post("/echo", "abcdef").substr(0, 50), {}},  // nor the cut body
    };
    for (const TCase& c : cases) {
        const std::string label = c.Requests.substr(0, 40);
        auto client = Connect();
        client->Send(c.Requests);
        client->EndSending();
        PumpEvents(100);  // the server sees the end before it has answered
        for (const std::string& body : c.Bodies) {
            const auto answer = client->ReadAnswer(false, 10000);
            ASSERT_TRUE(answer) << label;
            EXPECT_EQ(answer->Status, 200) << label;
            EXPECT_TRUE(answer->Body == body)
                << label << " got " << answer->Body.size() << " bytes";
        }
        EXPECT_TRUE(client->WaitClosed()) << label;
        EXPECT_EQ(client->Pending(), "") << label;
    }
    PumpUntil([&] { return FServer.ClientCount() == 0; });
    EXPECT_EQ(FServer.ClientCount(), 0U);
}

TEST_F(HttpServerTest, SendsALargeFileWhole) {
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 + i / 4096);
    }
    WriteFile(FRoot / "big.bin", content);
    auto client = Connect();
    client->Send(Get("/big.bin") + Get("/hello.txt"));
    const auto answer = client->ReadAnswer(false, 20000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(answer->Body == content);
    const auto next = client->ReadAnswer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Body, "hello");
}

// Clients that drop a download part way, as a browser does when its user leaves the page: the
// server lives on and answers the next request, whether the file comes from memory or from
// disk, however much the client read, with a small or the usual receive buffer, and whether
// its close leaves bytes unread (a reset) or not (the server's next bytes meet a closed socket).
TEST_F(HttpServerTest, LivesOnWhenClientsDropADownloadPartWay) {
    struct TFile {
        std::string Path;
        size_t Size;
    };
    const TFile files[] = {
        {"/memory.js", 200 * 1024},       // read whole and sent from memory
        {"/disk.js", 665 * 1024},         // sent from disk
        {"/large.bin", 8 * 1024 * 1024},  // sent from disk in many turns
    };
    for (const TFile& file : files) {
        WriteFile(FRoot / file.Path.substr(1), std::string(file.Size, 'd'));
    }
    const size_t reads[] = {1, 16 * 1024, 100 * 1024, 400 * 1024};
    const int receiveBuffers[] = {0, 4096};
    for (const TFile& file : files) {
        for (const size_t read : reads) {
            for (const int receiveBuffer : receiveBuffers) {
                for (const bool leaveUnread : {false, true}) {
                    SCOPED_TRACE(file.Path + " read " + std::to_string(read) + " buffer " +
                                 std::to_string(receiveBuffer) + " unread " +
                                 std::to_string(leaveUnread));
                    TRawClient client(FServer.ListenPort(), receiveBuffer);
                    ASSERT_TRUE(client.Send(Get(file.Path)));
                    const size_t arrived = client.ReadAtLeast(std::min(read, file.Size));
                    ASSERT_GE(arrived, std::min(read, file.Size));
                    if (leaveUnread && arrived < file.Size) {
                        ASSERT_TRUE(client.WaitForUnread());
                    }
                    client.Close();
                    EXPECT_TRUE(PumpUntil([&] { return *FAlive == 0; }, 10000));
                    EXPECT_EQ(Ask(Get("/hello.txt")).Body, "hello");
                }
            }
        }
    }
}

TEST_F(HttpServerTest, AcceptsABodyAfterContinueWhenTheClientWaitsForIt) {
    FServer.OnPostDocument = [](THttpServer&, THttpServerConnection& client, THttpGetFlag& flags) {
        flags = client.FPath == "/echo" ? hgAcceptData : hg403;
    };
    auto client = Connect();
    client->Send("POST /echo HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = client->ReadAnswer();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->Status, 100);
    client->Send("body");
    const auto answer = client->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "got:body");

    // Refused while the client waits: it may never send the body, so the connection closes.
    auto refused = Connect();
    refused->Send("POST /no HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    const auto no = refused->ReadAnswer();
    ASSERT_TRUE(no);
    EXPECT_EQ(no->Status, 403);
    EXPECT_TRUE(refused->WaitClosed());
}

TEST_F(HttpServerTest, StopClosesEverythingAndStartListensAgain) {
    auto client = Connect();
    client->Send(Get("/hello.txt"));
    ASSERT_TRUE(client->ReadAnswer());
    const uint16_t port = FServer.ListenPort();

    // The port is held exclusively.
    THttpServer other;
    other.Addr = "127.0.0.1";
    other.Port = std::to_string(port);
    EXPECT_THROW(other.Start(), std::runtime_error);
    EXPECT_FALSE(other.IsListening());

    FServer.Stop();
    EXPECT_FALSE(FServer.IsListening());
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(PumpUntil([&] { return *FAlive == 0; }));

    FServer.Port = std::to_string(port);
    FServer.Start();
    auto again = Connect();
    again->Send(Get("/hello.txt"));
    const auto answer = again->ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "hello");

    THttpServer invalid;
    invalid.Port = "http";
    EXPECT_THROW(invalid.Start(), std::runtime_error);
}

// Bytes of requests mixed with noise, cut anywhere: the server neither fails nor stops serving.
TEST_F(HttpServerTest, SurvivesRandomRequestFragments) {
    FServer.SmallBodyBytes = 8;
    const std::string pieces[] = {"GET ",
                                  "POST ",
                                  "HEAD ",
                                  "PUT ",
                                  "/",
                                  "/echo",
                                  "?",
                                  "%2e%2e/",
                                  " HTTP/1.1",
                                  " HTTP/1.0",
                                  "\r\n",
                                  "\r\n\r\n",
                                  "Content-Length: ",
                                  "12",
                                  "-1",
                                  "Transfer-Encoding: chunked",
                                  "Expect: 100-continue",
                                  "Connection: close",
                                  ": ",
                                  "x"};
    std::mt19937 random(20240613);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        for (unsigned part = random() % 24; part > 0; --part) {
            if (random() % 4 != 0) {
                bytes += pieces[random() % std::size(pieces)];
            } else {
                bytes += static_cast<char>(random());
            }
        }
        auto client = Connect();
        const size_t split = bytes.empty() ? 0 : random() % bytes.size();
        client->Send(bytes.substr(0, split));
        PumpEvents(0);
        client->Send(bytes.substr(split));
        PumpEvents(1);
        if (round % 3 == 0) {
            client->Reset();
        }
    }
    const TAnswer answer = Ask(Get("/hello.txt"));
    EXPECT_EQ(answer.Body, "hello");
}

TEST_F(HttpServerTest, StoppingInsideAnEventEndsTheConnectionSafely) {
    FServer.OnGetDocument = [](THttpServer& server, THttpServerConnection& client,
                               THttpGetFlag& flags) {
        server.Stop();
        client.AnswerString(flags, "", "", "", "too late");
    };
    auto client = Connect();
    client->Send(Get("/a") + Get("/b"));
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_FALSE(FServer.IsListening());
    EXPECT_TRUE(PumpUntil([&] { return *FAlive == 0; }));
}
