/*
 * Checks HttpClient against a LoopbackServer on this machine: bodies come back byte for byte, and
 * each way a call can fail gives false and its own Failure. Each test sets the server's reply
 * first, with SetBody or SetReply, then calls Get and reads LastFailure. One client serves several
 * calls in a row, so the tests also show that LastFailure reports only the latest call. The last
 * tests cover limits on waiting and size, cancelling from another thread, streaming into a sink,
 * and proxy settings in the environment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Http.h"
#include "LoopbackServer.h"

TEST(Http, ReturnsTheBodyByteForByteAndReusesTheClient) {
    LoopbackServer server;
    // The length argument keeps the embedded NUL and the bytes after it; the plain C-string
    // constructor would stop at the "\0".
    std::string binary("a\0\xFF\r\n\xCA\xD6", 7);
    server.SetBody(binary, "application/octet-stream");
    HttpClient http;
    std::string body;
    // "%9" is not a complete escape and "%E4" is a raw escape; the target check below needs the
    // client to send both unchanged.
    ASSERT_TRUE(http.Get(server.BaseUrl() + "x?q=%9&r=%E4", body));
    EXPECT_EQ(body, binary);
    EXPECT_EQ(server.LastTarget(), "/x?q=%9&r=%E4");
    // Same client, second call: it must still work after a finished transfer.
    server.SetBody("second");
    ASSERT_TRUE(http.Get(server.BaseUrl() + "y", body));
    EXPECT_EQ(body, "second");
}

TEST(Http, FailsOnErrorStatusesAndConnectionErrors) {
    LoopbackServer server;
    HttpClient http;
    std::string body;
    // A 301 counts as a failure too, so redirects are not followed, and a body that parses is
    // still refused: only the status decides.
    for (int status : {301, 404, 500, 503}) {
        LoopbackServer::Reply reply;
        reply.status = status;
        reply.body = "<r><total_results>1</total_results></r>";
        server.SetReply(reply);
        EXPECT_FALSE(http.Get(server.BaseUrl(), body)) << status;
        EXPECT_EQ(http.LastFailure(), Failure::HttpStatus);
    }
    int closedPort = 0;
    {
        // A server that has gone out of scope leaves a port to test the connection failure
        // against.
        LoopbackServer gone;
        closedPort = gone.Port();
    }
    // A refused port, a string that is not a URL and a file: scheme are all reported as
    // Connection.
    for (std::string url : {"http://127.0.0.1:" + std::to_string(closedPort) + "/",
                            std::string("not a url"), std::string("file:///etc/passwd")}) {
        EXPECT_FALSE(http.Get(url, body)) << url;
        EXPECT_EQ(http.LastFailure(), Failure::Connection) << url;
    }
    // A success after the failures must reset LastFailure to None.
    server.SetBody("fine");
    EXPECT_TRUE(http.Get(server.BaseUrl(), body));
    EXPECT_EQ(http.LastFailure(), Failure::None);
}

TEST(Http, SilentServerFailsAfterTheReadTimeout) {
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.silent = true;
    server.SetReply(reply);
    HttpClient http;
    // 300 ms without a byte ends the call; RequestCount of 1 shows no retry is made.
    http.SetReadTimeout(300);
    std::string body;
    EXPECT_FALSE(http.Get(server.BaseUrl(), body));
    EXPECT_EQ(http.LastFailure(), Failure::IdleTimeout);
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST(Http, BodyOverTheLimitFailsEvenWithoutContentLength) {
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.chunked = true;
    // Chunked, so there is no Content-Length: the limit has to be checked on bytes as they arrive.
    // The second call shows that exactly kDefaultMaxBody still passes.
    reply.body.assign(HttpClient::kDefaultMaxBody + 1, 'x');
    server.SetReply(reply);
    HttpClient http;
    std::string body;
    EXPECT_FALSE(http.Get(server.BaseUrl(), body));
    reply.body.resize(HttpClient::kDefaultMaxBody);
    server.SetReply(reply);
    ASSERT_TRUE(http.Get(server.BaseUrl(), body));
    EXPECT_EQ(body.size(), HttpClient::kDefaultMaxBody);
}

TEST(Http, CancelEndsATransferInProgressAndLaterCalls) {
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.silent = true;
    server.SetReply(reply);
    HttpClient http;  // no read time-out: only the cancel can end this
    std::string body;
    bool result = true;
    // The main thread waits until the server has the request, so Cancel hits a transfer in
    // progress, not one that has not started.
    std::thread worker([&] { result = http.Get(server.BaseUrl(), body); });
    while (server.RequestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    http.Cancel();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(http.LastFailure(), Failure::Cancelled);
    server.SetBody("ok");
    // After Cancel the client stays cancelled: the next Get fails without sending, since the count
    // stays at 1.
    EXPECT_FALSE(http.Get(server.BaseUrl(), body));
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST(Http, TheMinimumRateHoldsOverAnyWindow) {
    // 100 bytes a second over any 1.5 s. Bursts in three windows laid end to end would each
    // pass, but nothing arrives between 0 s and 2.9 s; one every 1.4 s keeps the rate.
    const struct {
        // Times in ms at which the server sends a burst; each burst is 300 bytes, because the body
        // is sized to match.
        std::vector<int> bursts;
        bool completes;
    } cases[] = {{{0, 2900, 3050}, false}, {{0, 1400, 2800, 4200}, true}};
    for (const auto& c : cases) {
        LoopbackServer server;
        LoopbackServer::Reply reply;
        reply.body.assign(300 * c.bursts.size(), 'x');
        reply.burstsAtMs = c.bursts;
        server.SetReply(reply);
        HttpClient http;
        http.SetReadTimeout(5000);
        // 100 bytes a second over 1500 ms means at least 150 bytes in any 1.5 s. A 1400 ms gap
        // always leaves a 300-byte burst inside the window, while the 2900 ms gap does not.
        http.SetMinimumRate(100, 1500);
        std::string body;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(http.Get(server.BaseUrl(), body), c.completes);
        auto took = std::chrono::steady_clock::now() - start;
        if (!c.completes) {
            EXPECT_EQ(http.LastFailure(), Failure::TooSlow);
            // The window that starts at 0 s is empty by 1.5 s, so the failure comes well before
            // the burst at 2.9 s.
            EXPECT_LT(took, std::chrono::milliseconds(2800));  // before the second burst
        }
    }
}

TEST(Http, ATricklingServerCannotHoldACallPastItsBounds) {
    // 50 bytes a second, each well inside the idle time-out: 400 bytes take 8 s.
    struct Case {
        const char* bound;
        size_t bytes;
        int totalMs;
        size_t minRate;
        int windowMs;
        bool completes;
        Failure failure;
    };
    const Case cases[] = {
        {"total time", 400, 600, 0, 0, false, Failure::TotalTimeout},
        {"minimum rate", 400, 0, 1000, 300, false, Failure::TooSlow},
        // Less than half the line's rate over a whole second: a stall of the sending thread
        // on a busy machine does not make it fail.
        {"a rate the line keeps", 60, 0, 20, 1000, true, Failure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        LoopbackServer server;
        LoopbackServer::Reply reply;
        reply.body.assign(c.bytes, 'x');
        // With one byte every 20 ms, the 1000 ms read time-out below never fires, so only the
        // bound under test can end the call.
        reply.trickleMs = 20;
        server.SetReply(reply);
        HttpClient http;
        http.SetReadTimeout(1000);
        http.SetTotalTimeout(c.totalMs);
        http.SetMinimumRate(c.minRate, c.windowMs);
        std::string body;
        auto start = std::chrono::steady_clock::now();
        bool ok = http.Get(server.BaseUrl(), body);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(ok, c.completes);
        EXPECT_EQ(http.LastFailure(), c.failure);
        if (c.completes) {
            EXPECT_EQ(body.size(), c.bytes);
        } else {
            // Not before its bound, to within libcurl's clock, which it reads once a turn.
            EXPECT_GE(took, std::chrono::milliseconds((c.totalMs ? c.totalMs : c.windowMs) - 10));
            EXPECT_LT(took, std::chrono::milliseconds(3000));  // the body would take 8 s
        }
    }
}

TEST(Http, AStreamedBodyArrivesInPiecesAndTheSinkCanStopIt) {
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.chunked = true;
    // At least 4 MiB (4u << 20 bytes) of "0,1,2,…": every stretch is different, so a lost or
    // reordered piece fails the equality.
    for (int i = 0; reply.body.size() < (4u << 20); ++i) reply.body += std::to_string(i) + ",";
    server.SetReply(reply);
    HttpClient http;
    std::string got;
    size_t pieces = 0, largest = 0;
    // Returning true from the sink continues the transfer. The checks below expect more than 10
    // pieces and none above 1 MiB.
    ASSERT_TRUE(http.Get(server.BaseUrl(), [&](const char* data, size_t size) {
        got.append(data, size);
        ++pieces;
        largest = std::max(largest, size);
        return true;
    }));
    EXPECT_EQ(got, reply.body);
    EXPECT_GT(pieces, 10u);
    EXPECT_LE(largest, size_t{1} << 20);
    // A sink that returns false stops the transfer, which is reported as Refused.
    EXPECT_FALSE(http.Get(server.BaseUrl(), [](const char*, size_t) { return false; }));
    EXPECT_EQ(http.LastFailure(), Failure::Refused);
}

// An office's proxy settings are for remote services: this machine's are reached directly
// (the proxy named here does not even exist).
TEST(Http, LoopbackServicesAreNeverReachedThroughAProxy) {
    LoopbackServer server;
    server.SetBody("direct", "text/plain");
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, "http://192.0.2.1:3128", 1);
    HttpClient http;
    http.SetReadTimeout(3000);
    std::string body;
    const std::string port = std::to_string(server.Port());
    for (const char* host : {"127.0.0.1", "localhost"}) {
        EXPECT_TRUE(http.Get(std::string("http://") + host + ":" + port + "/", body)) << host;
        EXPECT_EQ(body, "direct") << host;
    }
    // EXPECT does not return early, so this always runs and later tests in the process see no
    // proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
}
