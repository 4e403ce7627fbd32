// test-labels: threaded
#include "streaming/OutgoingSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streaming/StreamingAPI.h"
#include "streaming/StreamingManager.h"
#include "tests/streaming/ClientTestApp.h"
#include "tests/streaming/ClientTestPeers.h"
#include "tests/support/LogCapture.h"

using namespace vrx_test_clients;
using vrx_upnp::utils::HTTP_GET;
using vrx_upnp::utils::HTTP_HEAD;
using vrx_upnp::utils::HTTP_POST;

namespace {

// 24 MiB, or 25,165,824 bytes: the body spans a great many reads, so a stop or a parallel transfer
// meets it while data is still flowing.
constexpr std::size_t kLargeFile = 24u << 20;
// Short enough that the silent peers below fail within a fraction of a second each, yet long
// beside the pauses of a few milliseconds that the scripts make.
constexpr std::chrono::milliseconds kShortIdle{400};

// Each test gets a freshly initialized manager and an app with its logs reset. Tests start
// clients, send requests and then read what the callbacks recorded in ClientApp.
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, InitializeStreamingManager());
        ClientApp::Get().Reset();
    }
    void TearDown() override {
        // This check has to come before termination: terminating closes clients that still run, so
        // a session left behind by the test would no longer show.
        EXPECT_TRUE(NoClientSessionLeft());
        EXPECT_EQ(0, TerminateStreamingManager());
    }
    static void ShortIdle() {
        // Only the idle bound changes; the connect wait keeps its usual value. The setting goes
        // through the manager instance, so call this after SetUp and before starting the client it
        // is meant for.
        StreamingManager::GetInstance()->SetClientTimeouts(kShortIdle, kSyncConnectWait);
    }
    // Starts a client to 127.0.0.1:`port`.
    static int Start(int port) {
        ClientAppCallbacks table = ClientApp::Table();
        int id = -1;
        // EXPECT is used because gtest's ASSERT cannot return from a function that yields a value.
        // If the start fails without writing an id, the caller gets -1, which the API calls refuse
        // as an invalid parameter.
        EXPECT_EQ(0, StartClient(&table, "127.0.0.1", port, &id));
        return id;
    }
};

// nginx serving a small and a large file from a folder of its own.
class NginxClientTest : public ClientTest {
  protected:
    // The random files and the server are made once for the whole suite, since building them for
    // each test would be slow. Both files are on disk before nginx starts, and the strings stay in
    // memory as the reference the downloads are compared with.
    static void SetUpTestSuite() {
        root_ = new TempDir;
        small_ = new std::string(RandomBytes(20000, 1));
        large_ = new std::string(RandomBytes(kLargeFile, 2));
        root_->Write("small.bin", *small_);
        root_->Write("large.bin", *large_);
        nginx_ = new NginxPeer(root_->Path());
    }
    static void TearDownTestSuite() {
        // The server goes first, so that its folder is not removed while it still serves from it.
        delete nginx_;
        delete root_;
        delete small_;
        delete large_;
    }
    void SetUp() override {
        ClientTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so a server that did not come
        // up gives this message rather than a string of transfer errors.
        ASSERT_TRUE(nginx_->Ready()) << "nginx did not start";
    }
    // Static because the suite hooks are static and gtest builds a new fixture object for each
    // test.
    static TempDir* root_;
    static NginxPeer* nginx_;
    static std::string* small_;
    static std::string* large_;
};
TempDir* NginxClientTest::root_ = nullptr;
NginxPeer* NginxClientTest::nginx_ = nullptr;
std::string* NginxClientTest::small_ = nullptr;
std::string* NginxClientTest::large_ = nullptr;

TEST_F(NginxClientTest, GetsDeliverTheBodyByteForByteWholeAndInRanges) {
    // `offset` and `length` name the expected slice of the source file. They are written out by
    // hand rather than derived from `range`, so the check does not depend on parsing the header
    // the same way.
    struct Case {
        const char* name;
        const char* path;
        const char* range;  // null: no Range header
        unsigned int status;
        std::size_t offset;
        std::size_t length;
    };
    // Range ends are inclusive: 1000000-1999999 is 1,000,000 bytes. The suffix form -777 starts at
    // 25,165,824 - 777 = 25,165,047, and the open end from 23,000,000 leaves 2,165,824 bytes. The
    // two single-byte cases catch off-by-one errors at either edge of a file.
    const std::vector<Case> cases = {
        {"small whole", "/small.bin", nullptr, 200, 0, 20000},
        {"large whole", "/large.bin", nullptr, 200, 0, kLargeFile},
        {"first byte", "/large.bin", "bytes=0-0", 206, 0, 1},
        {"middle", "/large.bin", "bytes=1000000-1999999", 206, 1000000, 1000000},
        {"suffix", "/large.bin", "bytes=-777", 206, kLargeFile - 777, 777},
        {"open end", "/large.bin", "bytes=23000000-", 206, 23000000, kLargeFile - 23000000},
        {"last byte", "/small.bin", "bytes=19999-19999", 206, 19999, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = Start(nginx_->Port());
        std::vector<std::pair<std::string, std::string>> extra;
        if (c.range != nullptr) {
            extra.push_back({"Range", c.range});
        }
        ASSERT_EQ(0, Send(id, NewRequest(HTTP_GET, c.path, extra)));
        ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
        // Log() gives a copy, so the checks below work on a fixed snapshot while worker threads
        // may still add to the app's own record.
        const ClientLog log = ClientApp::Get().Log(id);
        ASSERT_EQ(std::vector<unsigned int>{c.status}, log.statuses);
        EXPECT_TRUE(log.complete);
        // For a 206 answer this is the size of the part, not of the file: 1 for "first byte",
        // although large.bin has 25,165,824 bytes.
        EXPECT_EQ(static_cast<long long>(c.length), log.content_length);
        // Both branches are lvalues of the same type, so the reference binds to the chosen string
        // without copying 24 MiB.
        const std::string& file = std::string(c.path) == "/small.bin" ? *small_ : *large_;
        // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on
        // a mismatch.
        EXPECT_TRUE(log.body == file.substr(c.offset, c.length)) << "body differs";
        for (int handler : log.handler_ids) {
            EXPECT_EQ(kClientServerId, handler);
        }
        // A response that ends in a later read closes without an exception;
        // one that came whole with its head is followed by SOCKET_CLOSED.
        if (log.payloads > 0) {
            EXPECT_TRUE(log.exceptions.empty());
        }
        // Checked inside the loop as well as in TearDown, so a session left behind is reported
        // under the name of the case that left it.
        EXPECT_TRUE(NoClientSessionLeft());
    }
}

// The answer to HEAD announces 25,165,824 bytes that never follow. A client that waited for them
// would hang until the idle bound, so completion must depend on the request method and not on the
// length alone.
TEST_F(NginxClientTest, HeadAnswerIsCompleteWhateverItsContentLength) {
    const int id = Start(nginx_->Port());
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_HEAD, "/large.bin")));
    ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
    // The close is a later callback than the one carrying the complete head. Waiting for it before
    // taking the snapshot keeps the last check from racing with the worker.
    ASSERT_TRUE(ClientApp::Get().WaitFor(
        [&] { return !ClientApp::Get().LogLocked(id).exceptions.empty(); }));
    const ClientLog log = ClientApp::Get().Log(id);
    EXPECT_EQ(std::vector<unsigned int>{200}, log.statuses);
    EXPECT_EQ(std::vector<bool>{true}, log.head_complete);
    EXPECT_EQ(static_cast<long long>(kLargeFile), log.content_length);
    EXPECT_TRUE(log.body.empty());
    EXPECT_EQ(std::vector<int>{SOCKET_CLOSED}, log.exceptions);
}

TEST_F(NginxClientTest, ParallelDownloadsStayApart) {
    constexpr int kClients = 4;
    std::vector<int> ids;
    // All requests are sent before the first wait, so the four transfers can overlap. A slice
    // delivered under the wrong id would make one body too long and another too short.
    for (int i = 0; i < kClients; ++i) {
        ids.push_back(Start(nginx_->Port()));
        ASSERT_EQ(0, Send(ids.back(), NewRequest(HTTP_GET, "/large.bin")));
    }
    for (int id : ids) {
        ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
        const ClientLog log = ClientApp::Get().Log(id);
        EXPECT_TRUE(log.complete);
        EXPECT_TRUE(log.body == *large_) << "client " << id;
    }
}

TEST_F(NginxClientTest, StopFromAnotherThreadEndsTheTransferWithoutCallback) {
    // The payload callback runs outside the test thread and captures these by reference. It is
    // therefore cleared before the function ends, and `first_slice` is touched only under `mu`.
    std::mutex mu;
    std::condition_variable cv;
    bool first_slice = false;
    ClientApp::Get().OnEachPayload([&](int) {
        std::lock_guard<std::mutex> lock(mu);
        first_slice = true;
        cv.notify_all();
    });
    const int id = Start(nginx_->Port());
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_GET, "/large.bin")));
    {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate covers a slice that arrives before the wait begins as well as spurious
        // wakeups. After this point the transfer is known to be under way, which is what the stop
        // has to interrupt.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return first_slice; }));
    }
    // The stop comes from a thread that neither started the client nor delivers its callbacks.
    // Joining at once makes the by-reference capture of `id` sound and orders the count below
    // after the stop.
    std::thread stopper([&] { EXPECT_EQ(0, StopClientTransfer(id)); });
    stopper.join();
    // The session must be out of the running count by the time the stop returns, not at some later
    // moment.
    EXPECT_EQ(0, CountRunning(1));
    // Another exchange on the same workers runs to its end: by then nothing
    // of the stopped one is left in flight.
    ClientApp::Get().OnEachPayload(nullptr);
    const int other = Start(nginx_->Port());
    ASSERT_EQ(0, Send(other, NewRequest(HTTP_GET, "/small.bin")));
    ASSERT_TRUE(ClientApp::Get().WaitEnded(other));
    const ClientLog log = ClientApp::Get().Log(id);
    EXPECT_TRUE(log.exceptions.empty());
    EXPECT_FALSE(log.complete);
    // Some of the body has arrived, as the first slice was awaited, but fewer than 25,165,824
    // bytes: the transfer was cut short rather than merely hidden from the app.
    EXPECT_LT(log.body.size(), kLargeFile);
    EXPECT_EQ(0, StopClientTransfer(id));  // already gone: nothing to do
}

TEST_F(ClientTest, AnswerWholeWithItsHeadIsOneCallThenTheClose) {
    ScriptPeer peer([&](int fd) {
        ReadUntil(fd, "\r\n\r\n");
        // Head and body go out in one write, so that the client can find the five bytes of "hello"
        // in the same read as the head.
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Made-By: test\r\n\r\nhello");
        // The peer keeps its end open, so the SOCKET_CLOSED expected below comes from the client
        // finishing the exchange and not from the peer hanging up.
        WaitForClose(fd);
        return false;
    });
    const int id = Start(peer.Port());
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_GET, "/hello")));
    ASSERT_TRUE(ClientApp::Get().WaitFor(
        [&] { return !ClientApp::Get().LogLocked(id).exceptions.empty(); }));
    const ClientLog log = ClientApp::Get().Log(id);
    EXPECT_EQ(std::vector<unsigned int>{200}, log.statuses);
    EXPECT_EQ(std::vector<bool>{true}, log.head_complete);
    EXPECT_EQ("hello", log.body);
    // The body was handed over together with the head, so no separate payload callback took place.
    EXPECT_EQ(0, log.payloads);
    EXPECT_EQ(std::vector<int>{SOCKET_CLOSED}, log.exceptions);
    EXPECT_TRUE(NoClientSessionLeft());
}

TEST_F(ClientTest, ContinueThenBodyThenFinalAnswer) {
    std::mutex mu;  // guards head_seen
    // Declared before `peer`, like `mu`, so that both outlive it: the script refers to them.
    std::string head_seen;
    ScriptPeer peer([&](int fd) {
        std::string head = ReadUntil(fd, "\r\n\r\n");
        {
            std::lock_guard<std::mutex> lock(mu);
            head_seen = head;
        }
        SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        // The known last word of the body serves as the end marker instead of a count, so "tail"
        // must not occur earlier in the planned slices. The peer then echoes what it got, which
        // lets the client's log prove what was sent.
        std::string body = ReadUntil(fd, "tail");
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
        WaitForClose(fd);
        return false;
    });
    const int id = Start(peer.Port());
    // Planned before the request is sent, so the slices are in place when the first callback
    // arrives. Their sizes, 5 + 5 + 4, must add up to the 14 announced in the request.
    ClientApp::Get().Plan(id, {"head-", "body-", "tail"}, true);
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_POST, "/upload", {}, 14, "100-continue")));
    ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
    const ClientLog log = ClientApp::Get().Log(id);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ((std::vector<unsigned int>{100, 200}), log.statuses);
    EXPECT_TRUE(log.head_complete.at(0));
    EXPECT_EQ("head-body-tail", log.body);
    EXPECT_TRUE(log.complete);
    // One entry per slice, in order: each completed send is reported with its own size and not as
    // a running total.
    EXPECT_EQ((std::vector<unsigned int>{5, 5, 4}), log.sent);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_NE(std::string::npos, head_seen.find("Expect: 100-continue\r\n"));
    EXPECT_NE(std::string::npos, head_seen.find("Content-Length: 14\r\n"));
}

TEST_F(ClientTest, ChunkedRequestAndChunkedAnswer) {
    std::mutex mu;  // guards request_body
    std::string request_body;
    ScriptPeer peer([&](int fd) {
        std::string got = ReadUntil(fd, "\r\n\r\n");
        const std::size_t end = got.find("\r\n\r\n");
        // The first read may return more than the head, so whatever follows the four bytes of the
        // blank line already belongs to the body. Only if the closing chunk is not there yet does
        // the script read again; otherwise it would wait for bytes that never come.
        std::string body = end == std::string::npos ? "" : got.substr(end + 4);
        if (body.find("0\r\n\r\n") == std::string::npos) {
            body += ReadUntil(fd, "0\r\n\r\n");
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            request_body = body;
        }
        // Each chunk in a write of its own, split inside size lines too.
        const std::vector<std::string> parts = {
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
            "5\r\nhel",
            "lo\r\n",
            "1",
            "0\r\n0123456789abcdef\r\n",
            "0\r\n\r\n"};
        for (const std::string& p : parts) {
            SendAll(fd, p);
            // The pause makes it likely that the writes reach the client in separate reads. The
            // expected result does not depend on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        WaitForClose(fd);
        return false;
    });
    const int id = Start(peer.Port());
    ClientApp::Get().Plan(id, {"abc", "defgh"}, false);
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_POST, "/chunks", {}, 0, nullptr, "chunked")));
    ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
    const ClientLog log = ClientApp::Get().Log(id);
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ("3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n", request_body);
    }
    EXPECT_EQ(std::vector<unsigned int>{200}, log.statuses);
    // 5 + 16 = 21 bytes, with the chunk framing removed.
    EXPECT_EQ("hello0123456789abcdef", log.body);
    EXPECT_TRUE(log.complete);
    EXPECT_EQ("chunked", log.transfer_encoding);
}

TEST_F(ClientTest, ResponseAfterContinueInTheSameReadIsNotLost) {
    // The body went out before the "100" came, so the final answer may
    // arrive in the same read as the interim one.
    ScriptPeer peer([&](int fd) {
        // Waiting for the body instead of the end of the head ensures that the interim answer is
        // sent only after the whole request has arrived.
        ReadUntil(fd, "xyz");
        SendAll(fd,
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
        WaitForClose(fd);
        return false;
    });
    const int id = Start(peer.Port());
    ClientApp::Get().Plan(id, {"xyz"}, false);
    ReqHeaderInfo* request = NewRequest(HTTP_POST, "/early", {}, 3, "100-continue");
    ASSERT_EQ(0, Send(id, request));
    // The plan sends on payload_sent(0), which a request with Expect does
    // not get: send the body at once.
    void* data = std::malloc(3);
    std::memcpy(data, "xyz", 3);
    // The final true marks this as the last slice; its 3 bytes match the length announced in the
    // request.
    ASSERT_EQ(0, SendHTTPPayload(kClientServerId, id, data, 3, true));
    ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
    const ClientLog log = ClientApp::Get().Log(id);
    // Both statuses must be logged, in this order. If the bytes after the interim head were
    // dropped, the client would go on waiting for an answer it had already received.
    EXPECT_EQ((std::vector<unsigned int>{100, 201}), log.statuses);
    EXPECT_EQ("ok", log.body);
    EXPECT_TRUE(log.complete);
}

struct FailureCase {
    const char* name;
    // Gets the accepted socket. The scripts here return true only after ResetClose has closed it
    // themselves, and false when the socket is still the peer's to close.
    std::function<bool(int fd)> script;
    int code;
    bool some_body;  // part of the body arrives before the failure
};

TEST_F(ClientTest, BadOrSilentPeersEndTheSessionWithAFailure) {
    ShortIdle();
    // Promises 1000 bytes while the scripts that use it send 100 or 10, so the answer can never be
    // complete. The scripts hold a reference to this string, so it must outlive them.
    const std::string head_1000 = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const std::vector<FailureCase> cases = {
        {"reset mid-body",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             SendAll(fd, head_1000 + std::string(100, 'r'));
             // Gives the client time to read the first 100 bytes: a TCP reset can discard data
             // that has arrived but was not yet read.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             ResetClose(fd);
             return true;
         },
         SOCKET_CLOSED, true},
        {"closed mid-body",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             SendAll(fd, head_1000 + std::string(100, 'c'));
             return false;
         },
         SOCKET_CLOSED, true},
        {"closed before any answer",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             return false;
         },
         SOCKET_CLOSED, false},
        {"silent after accept",
         [&](int fd) {
             // The request is not even read, so nothing but the idle bound can end this session.
             // The app sees the same code as for a real close.
             WaitForClose(fd);
             return false;
         },
         SOCKET_CLOSED, false},
        {"stalls mid-body",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             SendAll(fd, head_1000 + std::string(10, 's'));
             WaitForClose(fd);
             return false;
         },
         SOCKET_CLOSED, true},
        {"stalls mid-head",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             SendAll(fd, "HTTP/1.1 200 OK\r\nContent-");
             WaitForClose(fd);
             return false;
         },
         SOCKET_CLOSED, false},
        {"head over 64 KiB",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             std::string head = "HTTP/1.1 200 OK\r\n";
             // There is no blank line at the end, so the head never finishes and the client has to
             // give up on its size. Each filler line has 112 bytes, so the text ends at most that
             // far above the limit.
             while (head.size() <= kMaxResponseHeadBytes) {
                 head += "X-Filler: " + std::string(100, 'f') + "\r\n";
             }
             SendAll(fd, head);
             WaitForClose(fd);
             return false;
         },
         static_cast<int>(kClientParseFailed), false},
        {"chunk size above 32 bits",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             // 1FFFFFFFF is 8,589,934,591 and needs 33 bits. A parser that cut it to 32 bits would
             // take it for a valid size of 4,294,967,295. The good chunk before it shows that data
             // already delivered does not hide the failure.
             SendAll(fd,
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\nabc\r\n1FFFFFFFF\r\n");
             WaitForClose(fd);
             return false;
         },
         static_cast<int>(kClientParseFailed), true},
        {"chunk size without digits",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             SendAll(fd,
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\nabc\r\nzz\r\nmore\r\n");
             WaitForClose(fd);
             return false;
         },
         static_cast<int>(kClientParseFailed), true},
        {"chunk size line without end",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             // 8192 digits and no line end: the client must limit how long it gathers a size line
             // instead of waiting for the rest until the idle bound.
             SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             std::string(8192, '1'));
             WaitForClose(fd);
             return false;
         },
         static_cast<int>(kClientParseFailed), false},
        {"malformed status line",
         [&](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             // The blank line completes the head, so it is the unreadable version that fails here,
             // not a timeout.
             SendAll(fd, "HTTP/x.y 200 OK\r\n\r\n");
             WaitForClose(fd);
             return false;
         },
         static_cast<int>(kClientParseFailed), false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer(c.script);
        const int id = Start(peer.Port());
        ASSERT_EQ(0, Send(id, NewRequest(HTTP_GET, "/x")));
        ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
        const ClientLog log = ClientApp::Get().Log(id);
        // Exactly one exception per session, even where both a parse failure and a close could
        // have been reported.
        EXPECT_EQ(std::vector<int>{c.code}, log.exceptions);
        EXPECT_FALSE(log.complete);
        // Where `some_body` is true nothing is asserted about the body, as how much was delivered
        // before the failure depends on timing.
        if (!c.some_body) {
            EXPECT_TRUE(log.body.empty());
        }
        EXPECT_TRUE(NoClientSessionLeft());
    }
}

TEST_F(ClientTest, UnreachablePortIsReportedAndTheSessionRemoved) {
    // Start still succeeds: for these clients a refused connection is reported later through the
    // exception callback, not by the return value.
    const int id = Start(FreePort());
    ASSERT_TRUE(ClientApp::Get().WaitEnded(id));
    const ClientLog log = ClientApp::Get().Log(id);
    EXPECT_EQ(std::vector<int>{SOCKET_CLOSED}, log.exceptions);
    EXPECT_EQ(std::vector<int>{kClientServerId}, log.handler_ids);
    EXPECT_TRUE(NoClientSessionLeft());
    // Gone: a request for it finds nothing.
    EXPECT_EQ(SESSION_NOT_FOUND, Send(id, NewRequest(HTTP_GET, "/")));
}

TEST_F(ClientTest, ArgumentsAreCheckedFirst) {
    ClientAppCallbacks table = ClientApp::Table();
    ClientAppCallbacks partial = table;
    // One missing callback is enough for the whole table to be refused.
    partial.payload_sent = nullptr;
    int id = 0;
    EXPECT_EQ(INVALID_PARAMS, StartClient(&table, nullptr, 80, &id));
    EXPECT_EQ(INVALID_PARAMS, StartClient(&table, "127.0.0.1", -1, &id));
    EXPECT_EQ(INVALID_PARAMS, StartClient(&table, "127.0.0.1", 80, nullptr));
    EXPECT_EQ(INVALID_PARAMS, StartClient(&partial, "127.0.0.1", 80, &id));
    EXPECT_EQ(INVALID_PARAMS, StartClient(nullptr, "127.0.0.1", 80, &id));
    // A negative port is an invalid parameter, while one above 65535 counts as an invalid address.
    EXPECT_EQ(INVALID_ADDRESS, StartClient(&table, "127.0.0.1", 70000, &id));
    // A name that cannot be resolved fails in the call itself, unlike the refused connection in
    // the test above.
    EXPECT_EQ(CONNECT_FAILED, StartClient(&table, "no such host.invalid", 80, &id));
    EXPECT_EQ(INVALID_PARAMS, SendHTTPRequest(-1, nullptr));
    EXPECT_EQ(SESSION_NOT_FOUND, Send(555, NewRequest(HTTP_GET, "/")));
    EXPECT_EQ(SESSION_NOT_FOUND, SendHTTPPayload(kClientServerId, 555, nullptr, 0, false));
    EXPECT_EQ(INVALID_PARAMS, StopClientTransfer(-1));
    // None of the refused starts may leave a session behind.
    EXPECT_EQ(0, CountRunning(1));
}

TEST_F(ClientTest, SecondRequestOrPayloadBeforeTheHeadIsRefused) {
    ScriptPeer peer([&](int fd) {
        WaitForClose(fd);
        return false;
    });
    const int id = Start(peer.Port());
    char byte = 'b';
    // No request has been sent yet, so there is nothing this payload could belong to.
    EXPECT_EQ(STREAMING_FAILURE, SendHTTPPayload(kClientServerId, id, &byte, 1, false));
    ReqHeaderInfo* unknown = NewRequest(HTTP_GET, "/");
    // An unsupported method is refused without using up the session's request: the POST that
    // follows is still accepted.
    unknown->request_type = vrx_upnp::utils::HTTP_NOTIFY;
    EXPECT_EQ(STREAMING_FAILURE, Send(id, unknown));
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_POST, "/", {}, 1)));
    EXPECT_EQ(STREAMING_FAILURE, Send(id, NewRequest(HTTP_GET, "/")));
    // Refused calls leave the session running, with its first request still pending.
    EXPECT_EQ(1, CountRunning(1));
    EXPECT_EQ(0, StopClientTransfer(id));
}

TEST_F(ClientTest, ClientIdsAreSharedAndWrapAfter999) {
    ScriptPeer peer([&](int fd) {
        WaitForClose(fd);
        return false;
    });
    // Callback clients and blocking clients draw from one sequence of ids, so the three starts
    // give 101, 102 and 103. This relies on the sequence starting afresh for the test.
    const int first = Start(peer.Port());
    int sync_id = 0;
    ASSERT_EQ(0, StartSyncClient(&sync_id));
    const int third = Start(peer.Port());
    EXPECT_EQ(kFirstClientId, first);
    EXPECT_EQ(first + 1, sync_id);
    EXPECT_EQ(first + 2, third);
    EXPECT_EQ(3, CountRunning(1));
    // Frees 101 so that the search after the wrap finds it, while 102 and 103 stay taken.
    EXPECT_EQ(0, StopClientTransfer(first));
    // Up to 999, then 101 again, skipping the ids still in use.
    int id = third;
    // Each id is freed at once, yet the next start moves on to a higher one: freed ids are not
    // reused before the wrap. From 103 this takes 896 rounds to reach 999.
    while (id < kClientIdLimit - 1) {
        ASSERT_EQ(0, StartSyncClient(&id));
        ASSERT_EQ(0, StopClientTransfer(id));
    }
    EXPECT_EQ(kClientIdLimit - 1, id);
    ASSERT_EQ(0, StartSyncClient(&id));
    EXPECT_EQ(kFirstClientId, id);
    int next = 0;
    ASSERT_EQ(0, StartSyncClient(&next));
    EXPECT_EQ(third + 1, next);  // 102 and 103 are still running
    for (int open : {sync_id, third, id, next}) {
        EXPECT_EQ(0, StopClientTransfer(open));
    }
}

TEST_F(ClientTest, TerminationClosesRunningClients) {
    ScriptPeer peer([&](int fd) {
        WaitForClose(fd);
        return false;
    });
    const int id = Start(peer.Port());
    ASSERT_EQ(0, Send(id, NewRequest(HTTP_GET, "/")));
    EXPECT_EQ(1, CountRunning(1));
    ASSERT_EQ(0, TerminateStreamingManager());
    // Needed again because the count below and TearDown both use the manager.
    ASSERT_EQ(0, InitializeStreamingManager());
    EXPECT_EQ(0, CountRunning(1));
    // Shutting down is the app's own act, so the running client ends without an exception
    // callback.
    EXPECT_TRUE(ClientApp::Get().Log(id).exceptions.empty());
}

}  // namespace
