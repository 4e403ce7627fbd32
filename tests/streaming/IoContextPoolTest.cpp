// test-labels: threaded
#include "streaming/IoContextPool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/CallbackMark.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingRecords.h"

using namespace vrx_upnp::streaming;

namespace {

constexpr const char* kIp = "127.0.0.1";
// The held-connection test expects the 11 connections after the first to land on 11 different
// threads, so this value must not exceed the number of workers that the streaming manager runs.
constexpr int kConnections = 12;
constexpr std::chrono::seconds kWait{20};

std::size_t UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(0, sched_getaffinity(0, sizeof set, &set));
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

// A context whose thread is held in a callback gets no new connection
// while another is free: first the other serving ones, then the spares.
TEST(IoContextPoolTest, PassesOverAContextHeldInACallback) {
    IoContextPool pool;
    ASSERT_TRUE(pool.Start(5));  // three workers
    boost::asio::io_context* held = &pool.Next();
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;   // guarded by mu
    bool released = false;  // guarded by mu
    boost::asio::post(*held, [&] {
        const CallbackMark mark;
        std::unique_lock<std::mutex> lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, kWait, [&] { return released; });
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return entered; }));
    }
    // Held once the callback has lasted kHeldCallback: from then on no
    // round of deals names it.
    bool passed_over = false;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!passed_over && std::chrono::steady_clock::now() < deadline) {
        passed_over = true;
        for (int i = 0; i < 6; ++i) {
            passed_over = passed_over && &pool.Next() != held;
        }
        if (!passed_over) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(passed_over);
    {
        std::lock_guard<std::mutex> lock(mu);
        released = true;
        cv.notify_all();
    }
    // Back in turn once the callback returned.
    bool dealt_again = false;
    const auto back = std::chrono::steady_clock::now() + kWait;
    while (!dealt_again && std::chrono::steady_clock::now() < back) {
        for (int i = 0; i < 6; ++i) {
            dealt_again = dealt_again || &pool.Next() == held;
        }
        if (!dealt_again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(dealt_again);
    EXPECT_TRUE(pool.Stop());
}

TEST(IoContextPoolTest, DealsTheServingContextsInTurnAndTheListeningOneOnlyAlone) {
    IoContextPool pool;
    ASSERT_TRUE(pool.Start(6));
    ASSERT_NE(nullptr, pool.Standby());
    EXPECT_NE(&pool.Listening(), pool.Standby());
    // As many as the CPUs this process may use, of the four workers.
    const std::size_t serving = pool.Serving();
    EXPECT_EQ(std::min<std::size_t>(4, UsableCpus()), serving);
    std::vector<boost::asio::io_context*> dealt;
    for (std::size_t i = 0; i < 3 * serving; ++i) {
        dealt.push_back(&pool.Next());
        EXPECT_NE(&pool.Listening(), dealt.back());
        EXPECT_NE(pool.Standby(), dealt.back()) << "the standby context stays free to accept";
    }
    EXPECT_EQ(serving, std::set<boost::asio::io_context*>(dealt.begin(), dealt.end()).size());
    for (std::size_t i = 0; i + serving < dealt.size(); ++i) {
        EXPECT_EQ(dealt[i], dealt[i + serving]);
    }
    EXPECT_TRUE(pool.Stop());

    // Too few contexts for a standby one.
    IoContextPool two;
    ASSERT_TRUE(two.Start(2));
    EXPECT_EQ(nullptr, two.Standby());
    EXPECT_NE(&two.Listening(), &two.Next());
    EXPECT_TRUE(two.Stop());

    IoContextPool alone;
    ASSERT_TRUE(alone.Start(1));
    EXPECT_EQ(nullptr, alone.Standby());
    EXPECT_EQ(&alone.Listening(), &alone.Next());
    EXPECT_TRUE(alone.Stop());
}

// Every handler of a context runs on that context's one thread, and the
// contexts do not share threads (those Next reaches: the serving ones).
TEST(IoContextPoolTest, EachContextRunsOnAThreadOfItsOwn) {
    constexpr int kContexts = 4;
    constexpr int kHandlers = 50;
    IoContextPool pool;
    ASSERT_TRUE(pool.Start(kContexts));
    std::mutex mu;
    std::condition_variable cv;
    std::map<boost::asio::io_context*, std::set<std::thread::id>> threads;
    int ran = 0;
    bool all_workers = true;
    for (int i = 0; i < kContexts * kHandlers; ++i) {
        boost::asio::io_context* io = i % kContexts == 0   ? &pool.Listening()
                                      : i % kContexts == 1 ? pool.Standby()
                                                           : &pool.Next();
        boost::asio::post(*io, [&, io] {
            std::lock_guard<std::mutex> lock(mu);
            threads[io].insert(std::this_thread::get_id());
            all_workers = all_workers && IoContextPool::OnWorkerThread();
            ++ran;
            cv.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return ran == kContexts * kHandlers; }));
    }
    EXPECT_TRUE(pool.Stop());
    EXPECT_TRUE(all_workers);
    EXPECT_FALSE(IoContextPool::OnWorkerThread());
    const std::size_t reached = 2 + std::min<std::size_t>(kContexts - 2, pool.Serving());
    std::set<std::thread::id> distinct;
    ASSERT_EQ(reached, threads.size());
    for (const auto& entry : threads) {
        EXPECT_EQ(1u, entry.second.size());
        distinct.insert(entry.second.begin(), entry.second.end());
    }
    EXPECT_EQ(reached, distinct.size());
}

// What one connection's callbacks saw: the threads they ran on.
struct Seen {
    std::set<std::thread::id> threads;
    // Starts true and is only ever ANDed, so a single callback off a worker thread leaves it false
    // for good.
    bool on_workers = true;
    int callbacks = 0;
};

std::mutex g_mu;
std::map<int, Seen> g_seen;  // by session id; guarded by g_mu

// The first callback of a session creates its entry, and every call inserts a thread id, so no
// entry made here has an empty thread set.
void Note(int session_id) {
    std::lock_guard<std::mutex> lock(g_mu);
    Seen& seen = g_seen[session_id];
    seen.threads.insert(std::this_thread::get_id());
    seen.on_workers = seen.on_workers && IoContextPool::OnWorkerThread();
    ++seen.callbacks;
}

void OnNotification(int, int session_id, errorcodes) {
    Note(session_id);
}

// An exception adds to the callback count, so a connection that raises one besides its usual three
// callbacks fails the count check.
void OnException(int, int session_id, HTTPException) {
    Note(session_id);
}

std::atomic<bool> g_hold_next{false};  // the next request is answered by the test
// Zero means that no request is held yet; the test polls for a change from it.
std::atomic<int> g_held{0};            // its session

// The next request's callback blocks until the test releases it, as a
// host looking an item up in its database would.
std::atomic<bool> g_block_next{false};
std::mutex g_block_mu;
std::condition_variable g_block_cv;
bool g_blocked = false;   // guarded by g_block_mu
bool g_released = false;  // guarded by g_block_mu
bool g_returned = false;  // guarded by g_block_mu; the blocked callback is over

void BlockUntilReleased() {
    std::unique_lock<std::mutex> lock(g_block_mu);
    g_blocked = true;
    g_block_cv.notify_all();
    g_block_cv.wait_for(lock, kWait, [] { return g_released; });
    g_returned = true;
}

// Sends only the head, announcing five body bytes. The body follows from OnSent, so the two
// lengths must agree.
void Answer(int server_id, int session_id) {
    ResHeaderInfo head;
    InitializeResponseInfo(&head);
    head.version = HTTP_1_1;
    head.status_code = 200;
    head.content_length = 5;
    SendHTTPResponse(server_id, session_id, &head, false);
}

void OnRequest(int server_id, int session_id, ReqHeaderInfo* header, void* body, unsigned int,
               bool) {
    Note(session_id);
    FreeRequestHeader(header);
    std::free(body);
    if (g_block_next.exchange(false)) {
        BlockUntilReleased();
    }
    if (g_hold_next.exchange(false)) {
        g_held = session_id;
        return;
    }
    Answer(server_id, session_id);
}

void OnPayload(int, int session_id, void* body, unsigned int, bool) {
    Note(session_id);
    std::free(body);
}

// Runs once the head has gone out and supplies the body. The buffer is heap memory because a
// successful send takes it over; it is freed here only when the send is refused.
void OnSent(int server_id, int session_id, unsigned int) {
    Note(session_id);
    char* data = static_cast<char*>(std::malloc(5));
    std::memcpy(data, "hello", 5);
    if (SendHTTPPayload(server_id, session_id, data, 5, true) != 0) {
        std::free(data);
    }
}

// Returns -1 when the connection fails. Exchange then cannot send and returns an empty string,
// which ExpectHello reports as a failure.
int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kIp, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Bounds each receive, so a server that never answers makes the test fail instead of hang.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Takes ownership of the socket and closes it. It reads until the server closes the connection or
// a receive fails, so a normal return also means that the server has finished with this
// connection.
std::string Exchange(int fd) {
    std::string got;
    const std::string request = "GET /one HTTP/1.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

void ExpectHello(const std::string& got) {
    EXPECT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(std::string::npos, got.find("Content-Length: 5\r\n")) << got;
    // The blank line and body take 4 + 5 = 9 bytes, so a 60-byte response must have them at offset
    // 51, with nothing after the body.
    EXPECT_EQ(got.size() - 9, got.rfind("\r\n\r\nhello")) << got;
}

class ServingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_seen.clear();
        }
        {
            std::lock_guard<std::mutex> lock(g_block_mu);
            g_blocked = false;
            g_released = false;
            g_returned = false;
        }
        ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICAdded("vrxlo", kIp, "255.0.0.0"));
        ASSERT_EQ(0, InitializeStreamingManager());
        const ServerAppCallbacks table = {&OnNotification, &OnException, &OnRequest, &OnPayload,
                                          &OnSent};
        stServer* servers = nullptr;
        ASSERT_EQ(0, StartServers(&table, kIp, 0, &servers, &profile_));
        ASSERT_NE(nullptr, servers);
        port_ = servers->port;
        server_id_ = servers->server_id;
        FreeServerInfoList(servers);
    }
    void TearDown() override {
        EXPECT_EQ(0, StopServers(profile_));
        EXPECT_EQ(0, TerminateStreamingManager());
    }
    // Every connection's callbacks (notice, request, payload_sent after
    // the head) ran on one worker; the workers they ran on.
    std::vector<std::thread::id> WorkersOfEachConnection() {
        std::lock_guard<std::mutex> lock(g_mu);
        std::vector<std::thread::id> workers;
        for (const auto& entry : g_seen) {
            SCOPED_TRACE(entry.first);
            EXPECT_EQ(3, entry.second.callbacks);
            EXPECT_TRUE(entry.second.on_workers);
            EXPECT_EQ(1u, entry.second.threads.size());
            workers.push_back(*entry.second.threads.begin());
        }
        return workers;
    }

    int port_ = 0;
    int server_id_ = 0;
    int profile_ = 0;
};

// Connections one after the other are each served from notice to close by
// the thread that accepted them: no hand-off to another thread.
TEST_F(ServingTest, ConnectionsInSequenceAreServedByTheAcceptingThread) {
    for (int i = 0; i < kConnections; ++i) {
        SCOPED_TRACE(i);
        ExpectHello(Exchange(ConnectTo(port_)));
    }
    const std::vector<std::thread::id> workers = WorkersOfEachConnection();
    ASSERT_EQ(static_cast<size_t>(kConnections), workers.size());
    EXPECT_EQ(1u, std::set<std::thread::id>(workers.begin(), workers.end()).size());
}

// A request callback that blocks (a slow host) on the accepting thread
// holds up neither the accept nor the answer of the next connections (the
// standby acceptor takes them); once released, its own request is
// answered too.
TEST_F(ServingTest, ABlockedCallbackHoldsUpNoOtherConnection) {
    g_block_next = true;
    const int blocked = ConnectTo(port_);
    ASSERT_GE(blocked, 0);
    std::thread waiting([blocked] { ExpectHello(Exchange(blocked)); });
    {
        std::unique_lock<std::mutex> lock(g_block_mu);
        ASSERT_TRUE(g_block_cv.wait_for(lock, kWait, [] { return g_blocked; }));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectHello(Exchange(ConnectTo(port_)));
        std::lock_guard<std::mutex> lock(g_block_mu);
        EXPECT_FALSE(g_returned) << "answered only after the blocked callback returned";
    }
    {
        std::lock_guard<std::mutex> lock(g_block_mu);
        g_released = true;
        g_block_cv.notify_all();
    }
    waiting.join();
}

// While the accepting thread serves a connection, the next ones are dealt
// to the serving workers in turn (as many as the CPUs the process may use,
// of the 18), each served on its one worker.
TEST_F(ServingTest, ConnectionsWhileTheAcceptingThreadServesAreSpreadOverTheOthers) {
    g_hold_next = true;
    const int held = ConnectTo(port_);
    ASSERT_GE(held, 0);
    std::thread holder([held] { ExpectHello(Exchange(held)); });
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (g_held == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(0, g_held.load());
    for (int i = 1; i < kConnections; ++i) {
        SCOPED_TRACE(i);
        ExpectHello(Exchange(ConnectTo(port_)));
    }
    Answer(server_id_, g_held);
    holder.join();
    std::thread::id accepting;
    std::set<std::thread::id> others;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        ASSERT_EQ(1u, g_seen[g_held].threads.size());
        accepting = *g_seen[g_held].threads.begin();
    }
    const std::vector<std::thread::id> workers = WorkersOfEachConnection();
    ASSERT_EQ(static_cast<size_t>(kConnections), workers.size());
    for (const std::thread::id& worker : workers) {
        if (worker != accepting) {
            others.insert(worker);
        }
    }
    EXPECT_EQ(std::min<std::size_t>(kConnections - 1, std::min<std::size_t>(18, UsableCpus())),
              others.size());
}

}  // namespace
