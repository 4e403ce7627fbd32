// test-labels: threaded
#include "streaming/IoContextPool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingRecords.h"

using namespace vrx_upnp::streaming;

namespace {

constexpr const char* kIp = "127.0.0.1";
constexpr int kConnections = 12;
constexpr std::chrono::seconds kWait{20};

TEST(IoContextPoolTest, DealsContextsInTurnWithTheListeningOneLast) {
    IoContextPool pool;
    ASSERT_TRUE(pool.Start(3));
    std::vector<boost::asio::io_context*> dealt;
    for (int i = 0; i < 6; ++i) {
        dealt.push_back(&pool.Next());
    }
    EXPECT_EQ(&pool.Listening(), dealt[2]);
    EXPECT_EQ(&pool.Listening(), dealt[5]);
    EXPECT_EQ(3u, std::set<boost::asio::io_context*>(dealt.begin(), dealt.end()).size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dealt[i], dealt[i + 3]);
    }
    EXPECT_TRUE(pool.Stop());
}

// Every handler of a context runs on that context's one thread, and the
// contexts do not share threads.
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
        boost::asio::io_context* io = &pool.Next();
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
    std::set<std::thread::id> distinct;
    ASSERT_EQ(static_cast<size_t>(kContexts), threads.size());
    for (const auto& entry : threads) {
        EXPECT_EQ(1u, entry.second.size());
        distinct.insert(entry.second.begin(), entry.second.end());
    }
    EXPECT_EQ(static_cast<size_t>(kContexts), distinct.size());
}

// What one connection's callbacks saw: the threads they ran on.
struct Seen {
    std::set<std::thread::id> threads;
    bool on_workers = true;
    int callbacks = 0;
};

std::mutex g_mu;
std::map<int, Seen> g_seen;  // by session id; guarded by g_mu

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

void OnException(int, int session_id, HTTPException) {
    Note(session_id);
}

void OnRequest(int server_id, int session_id, ReqHeaderInfo* header, void* body, unsigned int,
               bool) {
    Note(session_id);
    FreeRequestHeader(header);
    std::free(body);
    ResHeaderInfo head;
    InitializeResponseInfo(&head);
    head.version = HTTP_1_1;
    head.status_code = 200;
    head.content_length = 5;
    SendHTTPResponse(server_id, session_id, &head, false);
}

void OnPayload(int, int session_id, void* body, unsigned int, bool) {
    Note(session_id);
    std::free(body);
}

void OnSent(int server_id, int session_id, unsigned int) {
    Note(session_id);
    char* data = static_cast<char*>(std::malloc(5));
    std::memcpy(data, "hello", 5);
    if (SendHTTPPayload(server_id, session_id, data, 5, true) != 0) {
        std::free(data);
    }
}

std::string Fetch(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kIp, &address.sin_addr);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /one HTTP/1.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            timeval limit{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                got.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    return got;
}

// From its notice to its last payload_sent, every callback of a connection
// runs on one worker thread, and connections are spread over the workers.
TEST(IoContextPoolTest, AConnectionsCallbacksAllRunOnOneWorker) {
    ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICAdded("vrxlo", kIp, "255.0.0.0"));
    ASSERT_EQ(0, InitializeStreamingManager());
    const ServerAppCallbacks table = {&OnNotification, &OnException, &OnRequest, &OnPayload,
                                      &OnSent};
    stServer* servers = nullptr;
    int profile = 0;
    ASSERT_EQ(0, StartServers(&table, kIp, 0, &servers, &profile));
    ASSERT_NE(nullptr, servers);
    const int port = servers->port;
    FreeServerInfoList(servers);
    for (int i = 0; i < kConnections; ++i) {
        SCOPED_TRACE(i);
        const std::string got = Fetch(port);
        EXPECT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n")) << got;
        EXPECT_NE(std::string::npos, got.find("Content-Length: 5\r\n")) << got;
        EXPECT_EQ(got.size() - 9, got.rfind("\r\n\r\nhello")) << got;
    }
    EXPECT_EQ(0, StopServers(profile));
    EXPECT_EQ(0, TerminateStreamingManager());
    std::lock_guard<std::mutex> lock(g_mu);
    ASSERT_EQ(static_cast<size_t>(kConnections), g_seen.size());
    std::set<std::thread::id> workers;
    for (const auto& entry : g_seen) {
        SCOPED_TRACE(entry.first);
        // notice, request, payload_sent after the head
        EXPECT_EQ(3, entry.second.callbacks);
        EXPECT_TRUE(entry.second.on_workers);
        EXPECT_EQ(1u, entry.second.threads.size());
        workers.insert(entry.second.threads.begin(), entry.second.threads.end());
    }
    EXPECT_EQ(static_cast<size_t>(kConnections), workers.size());
}

}  // namespace
