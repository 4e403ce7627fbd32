// test-labels: threaded
#include "dms_streaming/DmsStreamingApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dms_streaming/GetServerSession.h"
#include "dms_streaming/StreamingServer.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/IncomingSession.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingManager.h"
#include "tests/support/LogCapture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (sanitizer/allocator_interface.h).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using Clock = std::chrono::steady_clock;

// What the test host serves: request path -> (file, mime, subtitle).
struct HostState {
    // The service calls the host functions from its own threads while the test body reads the same
    // members, so both sides lock.
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> items;  // guarded by mutex
    std::map<std::string, int> asked;                       // guarded by mutex
    std::vector<std::string> failed;                        // guarded by mutex
    std::vector<std::string> completed;                     // guarded by mutex
    std::vector<std::pair<long long, long long>> progress;  // guarded by mutex
    // Counted without the mutex, hence atomic.
    std::atomic<int> rvf_created{0};
    std::atomic<int> rvf_closed{0};
};
// The callbacks are plain functions with no context argument, so they reach the current test's
// state through this pointer. SetUp sets it, and TearDown clears it after the server has stopped.
HostState* g_host = nullptr;

char* Dup(const std::string& s) {
    return strdup(s.c_str());
}

// The count goes up before the lookup, so paths the host does not know are counted as well. A null
// answer is what the tests expect to become a 404.
dmsitem* HostRequest(char const* path) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    ++g_host->asked[path];
    auto it = g_host->items.find(path);
    if (it == g_host->items.end()) {
        return nullptr;
    }
    // Zeroed memory leaves members not set below null or zero. The item and its strings come from
    // the C allocator and no pointer to them is kept here.
    auto* item = static_cast<dmsitem*>(std::calloc(1, sizeof(dmsitem)));
    item->file_path = Dup(it->second[0]);
    item->mime_type = Dup(it->second[1]);
    item->subtitle_path = Dup(it->second[2]);
    // For video/mp4 this gives "http-get:*:video/mp4:*".
    item->protocol_info = Dup("http-get:*:" + it->second[1] + ":*");
    return item;
}
void HostCompleted(char const* uri, char const*) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->completed.push_back(uri);
}
void HostFailed(char const* uri, char const*) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->failed.push_back(uri);
}
void HostProgress(char const*, char const*, long long received, long long total) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    // Recorded in the order of the calls, so a test can check how many reports came as well as
    // their values.
    g_host->progress.emplace_back(received, total);
}
void HostRvfCreated() {
    ++g_host->rvf_created;
}
void HostRvfClosed() {
    ++g_host->rvf_closed;
}

DmsHttpRequestCallbacks g_table = {&HostRequest, &HostCompleted, &HostFailed, &HostProgress};
DmsRvfSessionCallbacks g_rvf_table = {&HostRvfCreated, &HostRvfClosed};

// The same seed gives the same bytes on each run, so a failure can be repeated. Random content
// also makes a misplaced or repeated piece show up as a difference.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

struct Reply {
    bool closed = false;  // the server ended the connection within the limit
    size_t bytes = 0;     // everything read
    std::string head;
    std::string body;
    int status = 0;
    // Matches the name with its exact case, at the start of a line. An absent header and an empty
    // one both give an empty string.
    std::string Header(const std::string& name) const {
        std::string needle = "\r\n" + name + ": ";
        std::string::size_type p = head.find(needle);
        if (p == std::string::npos) {
            return std::string();
        }
        p += needle.size();
        // Relies on the line end that ReadReply leaves at the end of head; without it the last
        // header would have no end to find.
        return head.substr(p, head.find("\r\n", p) - p);
    }
};

// `receive_buffer` > 0 makes a client with a small window, which stops
// taking data soon after it stops reading. `from` (a loopback address)
// makes it a client of that address.
int Connect(int port, int receive_buffer = 0, const char* from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because the window offered to the server depends on the buffer at
    // that time.
    if (receive_buffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        // The source port stays zero, so the system picks a free one and many clients can share
        // one address.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A send may take just part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the server into a false result instead of a
        // signal that would end the test program.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the server closes (or `limit` passes).
Reply ReadReply(int fd, std::chrono::seconds limit = std::chrono::seconds(60)) {
    Reply r;
    std::string all;
    auto deadline = Clock::now() + limit;
    char buf[65536];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in steps of 200 ms so the deadline is looked at even when the server sends
        // nothing.
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An orderly close gives 0 and a reset gives a negative value; both count as the server
        // having ended the connection.
        if (n <= 0) {
            r.closed = true;
            break;
        }
        all.append(buf, static_cast<size_t>(n));
    }
    r.bytes = all.size();
    std::string::size_type end = all.find("\r\n\r\n");
    if (end != std::string::npos) {
        // Keeps the last header's line end and drops the empty line: the head stops after two of
        // the four characters found, and the body starts after all four.
        r.head = all.substr(0, end + 2);
        r.body = all.substr(end + 4);
        // "HTTP/1.1 " is nine characters long, so the number read here is the status code.
        r.status = std::atoi(r.head.c_str() + 9);
    }
    return r;
}

// Reads until the server closes, so it suits requests after which the connection ends; otherwise
// it takes the full 60 seconds. A failed connect gives an empty Reply with status 0 and closed
// false, which the callers' checks then report.
Reply Exchange(int port, const std::string& request, const char* from = nullptr) {
    int fd = Connect(port, 0, from);
    if (fd < 0) {
        return Reply();
    }
    // The result is not looked at: a server that refuses early may close before it has taken the
    // whole request, and its answer is still worth reading.
    SendAll(fd, request);
    Reply r = ReadReply(fd);
    ::close(fd);
    return r;
}

// Each line in `extra` has to bring its own line end, since the one added here is the empty line
// that ends the head.
std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Polls `done` until it holds or `limit` passes.
template <typename F>
bool Eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

size_t RunningSessions() {
    vrx_upnp::streaming::stRunningSession* list = nullptr;
    if (vrx_upnp::streaming::GetRunningSessionInfo(&list) != 0) {
        // A failed query must not look like "no sessions", so it returns a count that no test
        // waits for.
        return 9999;
    }
    size_t n = 0;
    for (auto* s = list; s != nullptr; s = s->next) {
        ++n;
    }
    // The list was allocated for the caller, so it is given back after counting.
    vrx_upnp::streaming::FreeRunningSession(list);
    return n;
}

// Runs a real server on the loopback address with a scratch directory for its files. A fresh
// fixture is built for each test, so the host's records start empty. SetUp leaves the request
// listener alone; a test has to set one before the host is asked for anything.
class MediaServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_host = &host_;
        dir_ = "/tmp/vrx_media_service_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // buffer.
        ASSERT_NE(nullptr, ::mkdtemp(&dir_[0]));
        // The loopback interface has to be known before the server starts, as the port is asked
        // for by this address afterwards.
        vrx_upnp::network_layer::NotifyNICAdded("lo", "127.0.0.1", "255.0.0.0");
        ASSERT_EQ(0, vrx_upnp::streaming::InitializeStreamingManager());
        ASSERT_EQ(0, StartStreamingServer());
        ASSERT_EQ(0, GetStreamingPort("127.0.0.1", &port_));
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        // Taken down in the reverse order of SetUp. The server stops first, so no request is still
        // being handled when the manager, the interfaces and the host state go.
        EXPECT_EQ(0, StopStreamingServer());
        EXPECT_EQ(0, vrx_upnp::streaming::TerminateStreamingManager());
        vrx_upnp::network_layer::NetworkInterface::DestroyInstance();
        g_host = nullptr;
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(0, std::system(cmd.c_str()));
    }

    // Writes the data to a file and makes the host answer for its path. The file sits under the
    // scratch directory at the same path, so "/v/one.mp4" needs the directory "v" made first.
    // Returns the file name for tests that resize it later.
    std::string Serve(const std::string& path, const std::string& data,
                      const std::string& mime = "video/mp4") {
        std::string file = dir_ + path;
        std::string parent = file.substr(0, file.rfind('/'));
        EXPECT_EQ(0, std::system(("mkdir -p '" + parent + "'").c_str()));
        std::ofstream(file, std::ios::binary).write(data.data(), data.size());
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.items[path] = {file, mime, ""};
        return file;
    }

    // Sessions end on the server's threads some time after the client has its answer, so both
    // counts are waited for: those of this service and those of the streaming layer below it.
    void ExpectNoSessionLeft() {
        EXPECT_TRUE(Eventually([] { return StreamingServer::SessionCount() == 0; }))
            << StreamingServer::SessionCount() << " media sessions left";
        EXPECT_TRUE(Eventually([] { return RunningSessions() == 0; }))
            << RunningSessions() << " streaming sessions left";
    }

    HostState host_;
    std::string dir_;
    int port_ = 0;
};

TEST_F(MediaServiceTest, ApiAnswersAndListenerNotSet) {
    // Starts as neither 0 nor a likely port, to show that a failed call resets it.
    int port = 7;
    EXPECT_EQ(kDmsInvalidArgument, GetStreamingPort(nullptr, &port));
    EXPECT_EQ(0, port);
    // No host answer yet: refused at once rather than left waiting.
    Serve("/a.mp4", "abc");
    // Without a listener the answer is 503, though the path was registered with the host.
    Reply early = Exchange(port_, Get("/a.mp4"));
    EXPECT_TRUE(early.closed);
    EXPECT_EQ(503, early.status);

    // From here on the same request goes through to the host, with no restart of the server.
    SetRequestReceivedListener(&g_table);
    Reply r = Exchange(port_, Get("/a.mp4"));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("abc", r.body);
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, HostAskedOncePerPathAndNullIs404) {
    SetRequestReceivedListener(&g_table);
    Serve("/v/one.mp4", "one");
    // The query is not part of the path the host is asked for.
    EXPECT_EQ("one", Exchange(port_, Get("/v/one.mp4?x=1")).body);
    // "%6F" is the letter "o", so this names the same item and must not cause another question.
    EXPECT_EQ("one", Exchange(port_, Get("/v/%6Fne.mp4")).body);
    Reply missing = Exchange(port_, Get("/v/none.mp4"));
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("close", missing.Header("Connection"));
    std::lock_guard<std::mutex> lock(host_.mutex);
    // Two requests with different spellings led to one question, so the answer was kept under the
    // decoded path without its query.
    EXPECT_EQ(1, host_.asked["/v/one.mp4"]);
    EXPECT_EQ(1, host_.asked["/v/none.mp4"]);
}

TEST_F(MediaServiceTest, FileThatCannotBeOpenedGets404AndClose) {
    SetRequestReceivedListener(&g_table);
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        // The host names a file that does not exist, so the lookup succeeds and the failure comes
        // at opening.
        host_.items["/gone.mp4"] = {dir_ + "/does-not-exist.mp4", "video/mp4", ""};
    }
    Reply r = Exchange(port_, Get("/gone.mp4"));
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(404, r.status);
    EXPECT_EQ("close", r.Header("Connection"));
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, ChunkedRequestGetsChunkedAnswer) {
    SetRequestReceivedListener(&g_table);
    std::string data = RandomBytes(700000, 5);
    Serve("/c.mp4", data);
    // The added "0" chunk ends the request's own body, which is empty.
    Reply r = Exchange(port_, Get("/c.mp4", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n");
    ASSERT_EQ(200, r.status);
    EXPECT_EQ("chunked", r.Header("Transfer-Encoding"));
    EXPECT_EQ("", r.Header("Content-Length"));
    std::string body;
    std::string::size_type pos = 0;
    for (;;) {
        std::string::size_type eol = r.body.find("\r\n", pos);
        ASSERT_NE(std::string::npos, eol);
        // Chunk sizes are hexadecimal.
        size_t n = std::strtoul(r.body.substr(pos, eol - pos).c_str(), nullptr, 16);
        if (n == 0) {
            break;
        }
        body += r.body.substr(eol + 2, n);
        // Steps over the size line's end, the data and the line end after it. For "3\r\nabc\r\n"
        // the line end is at 1, so the next size starts at 1 + 2 + 3 + 2 = 8.
        pos = eol + 2 + n + 2;
    }
    // Compared as a condition so that a failure does not print 700000 random bytes.
    EXPECT_TRUE(body == data);
    // A download's body is no upload.
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_TRUE(host_.progress.empty());
    EXPECT_TRUE(host_.completed.empty());
    EXPECT_TRUE(host_.failed.empty());
}

// The body of a chunked answer, unframed; empty when it is not well formed.
std::string Unchunk(const std::string& framed) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t eol = framed.find("\r\n", at);
        if (eol == std::string::npos) {
            return std::string();
        }
        size_t size = std::strtoul(framed.substr(at, eol - at).c_str(), nullptr, 16);
        if (size == 0) {
            // The last chunk has to be followed at once by the empty line; anything else counts as
            // badly formed.
            return framed.compare(eol, 4, "\r\n\r\n") == 0 ? out : std::string();
        }
        out += framed.substr(eol + 2, size);
        // If the data was cut short this lies past the end, the next search finds nothing and the
        // result is empty.
        at = eol + 2 + size + 2;
    }
}

// Also counts the directory's own descriptor and the "." and ".." entries. They are the same in
// each call, so just differences between two calls mean something.
size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Bytes of live heap. Sanitizers keep freed memory in quarantine, which
// stays resident, so their own count is the one that shows what is held.
long long LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

TEST_F(MediaServiceTest, DownloadWithABodyIsServedClosedAndReleased) {
    SetRequestReceivedListener(&g_table);
    std::string data = RandomBytes(3000, 9);
    Serve("/x.mp3", data, "audio/mpeg");
    struct Case {
        const char* name;
        std::string request;
        bool head;
    };
    // Downloads that carry a body of their own. The last one announces 100 bytes and sends one, so
    // the server has to answer without waiting for the rest.
    const std::vector<Case> cases = {
        {"GET with a length", Get("/x.mp3", "Content-Length: 1\r\n") + "X", false},
        {"GET chunked", Get("/x.mp3", "Transfer-Encoding: chunked\r\n") + "1\r\nX\r\n0\r\n\r\n",
         false},
        {"HEAD with a length", "HEAD /x.mp3 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
         true},
        {"GET with a body still coming", Get("/x.mp3", "Content-Length: 100\r\n") + "X", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = Exchange(port_, c.request);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(200, r.status);
        // A chunked request is answered in chunks, so the framing is taken off before the
        // comparison.
        std::string body = r.Header("Transfer-Encoding") == "chunked" ? Unchunk(r.body) : r.body;
        EXPECT_TRUE(body == (c.head ? std::string() : data));
    }
    // Many of them leave no descriptor behind.
    ExpectNoSessionLeft();
    // Taken once earlier sessions are gone, so descriptors still being closed do not raise the
    // number to compare with.
    const size_t before = OpenDescriptors();
    // 300 requests over four cases run each case 75 times; even one descriptor lost now and then
    // would add up.
    for (int i = 0; i < 300; ++i) {
        Reply r = Exchange(port_, cases[i % cases.size()].request);
        ASSERT_TRUE(r.closed) << i;
    }
    ExpectNoSessionLeft();
    // The server may close its side a little after the client sees the end, so the count is given
    // time to drop.
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= before; }))
        << OpenDescriptors() << " descriptors, " << before << " before";
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_TRUE(host_.progress.empty());
    EXPECT_TRUE(host_.completed.empty());
    EXPECT_TRUE(host_.failed.empty());
}

TEST_F(MediaServiceTest, EchoedValuesAndPathsAreChecked) {
    SetRequestReceivedListener(&g_table);
    Serve("/clip.srt", "subtitle");
    Serve("/song.mp3", "song", "audio/mpeg");
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* asked;  // what the host is asked, or null
    };
    // The first three must be refused because the value would be written into the response head.
    // The last two show that an empty path segment is kept: both ask the host for "//song.mp3",
    // which is not the served "/song.mp3".
    const std::vector<Case> cases = {
        {"mode with LF", Get("/song.mp3", "transferMode.dlna.org: Streaming\nSet-Cookie: s=1\r\n"),
         400, nullptr},
        {"mode with CR", Get("/song.mp3", "transferMode.dlna.org: Streaming\rSet-Cookie: s=1\r\n"),
         400, nullptr},
        {"mode too long",
         Get("/song.mp3", "transferMode.dlna.org: " + std::string(100, 'S') + "\r\n"), 400,
         nullptr},
        {"mode echoed", Get("/song.mp3", "transferMode.dlna.org: Background\r\n"), 200, nullptr},
        {"decoded NUL", Get("/clip.srt%00.mp4"), 400, nullptr},
        {"empty segment", Get("//song.mp3"), 404, "//song.mp3"},
        {"escaped slash", Get("/%2fsong.mp3"), 404, "//song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = Exchange(port_, c.request);
        EXPECT_EQ(c.status, r.status);
        // A line smuggled in through the mode's value must not turn up as a header of the answer.
        EXPECT_EQ(std::string::npos, r.head.find("Set-Cookie"));
        if (c.asked != nullptr) {
            std::lock_guard<std::mutex> lock(host_.mutex);
            EXPECT_EQ(1, host_.asked[c.asked]);
            // Two cases expect the same path, so the count is cleared between them. Finding 1
            // again for the second also shows that a path the host did not know is asked for anew.
            host_.asked.erase(c.asked);
        }
    }
    std::lock_guard<std::mutex> lock(host_.mutex);
    // The decoded NUL must not cut the path down to "/clip.srt", a path the host does serve.
    EXPECT_EQ(0u, host_.asked.count("/clip.srt"));
}

TEST_F(MediaServiceTest, FiftyParallelRangeDownloads) {
    SetRequestReceivedListener(&g_table);
    // Large enough for the highest range: client 49 starts at 4900147 and ends at 5900196, below
    // the 6291459 bytes of the file.
    const std::string data = RandomBytes(6 * 1024 * 1024 + 3, 6);
    Serve("/big.mp4", data);
    constexpr int kClients = 50;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, because the loop changes it while the threads run.
        clients.emplace_back([&, i] {
            // Starts are spaced by an odd step and lengths differ by one byte per client, so a
            // client that received another's range would fail the comparison.
            long long first = static_cast<long long>(i) * 100003;
            long long last = first + 1000000 + i;
            std::string range =
                "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n";
            // Within each client address's share of the places.
            const std::string from = "127.0.0." + std::to_string(10 + i % 4);
            Reply r = Exchange(port_, Get("/big.mp4", range), from.c_str());
            if (r.status == 206 && r.body == data.substr(static_cast<size_t>(first),
                                                         static_cast<size_t>(last - first + 1))) {
                ++good;
            } else {
                ADD_FAILURE() << "client " << i << ": status " << r.status << ", " << r.body.size()
                              << " bytes, closed " << r.closed;
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(kClients, good.load());
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, ClientsDisconnectingMidTransferLeaveNoSession) {
    SetRequestReceivedListener(&g_table);
    std::string file = Serve("/long.mp4", "");
    // Growing an empty file this way gives 96 MiB of zeros without writing them.
    ASSERT_EQ(0, ::truncate(file.c_str(), 96LL * 1024 * 1024));
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back([&, i] {
            int fd = Connect(port_);
            if (fd < 0) {
                return;
            }
            SendAll(fd, Get("/long.mp4"));
            char buf[4096];
            pollfd p{fd, POLLIN, 0};
            // Waits for the first bytes, so the connection is cut while the response is on its way
            // and not before it began.
            if (::poll(&p, 1, 10000) > 0) {
                ssize_t ignored = ::recv(fd, buf, sizeof buf, 0);
                (void)ignored;
            }
            // Half of the clients reset the connection and half close it normally, as the server
            // learns of the two in different ways.
            if (i % 2 == 0) {
                // Reset instead of an orderly close.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            ::close(fd);
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, FileShrinkingWhileServedEndsTheResponse) {
    SetRequestReceivedListener(&g_table);
    std::string file = Serve("/shrink.mp4", "");
    ASSERT_EQ(0, ::truncate(file.c_str(), 64LL * 1024 * 1024));
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    SendAll(fd, Get("/shrink.mp4"));
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    // Some of the response has arrived, so its head was already sent with the old size when the
    // file is cut.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    ASSERT_EQ(0, ::truncate(file.c_str(), 0));
    // The promised length cannot be reached any more; what counts is that the connection ends
    // instead of staying open.
    Reply rest = ReadReply(fd);
    ::close(fd);
    EXPECT_TRUE(rest.closed);
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, UploadCutOffIsReportedAsFailed) {
    SetRequestReceivedListener(&g_table);
    // A size of 0 announces an upload of unknown length, so no limit gets in the way here.
    ASSERT_EQ(0, SetDownloadUri("/in.bin", (dir_ + "/in.bin").c_str(), 0));
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    // Sends a tenth of the announced length and leaves the request unfinished.
    SendAll(fd, "POST /in.bin HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n" +
                    std::string(100000, 'x'));
    // Wait for the bytes to land before cutting the connection.
    ASSERT_TRUE(Eventually([&] {
        // Opened at the end, so the position is the file's size.
        std::ifstream in(dir_ + "/in.bin", std::ios::binary | std::ios::ate);
        return in && in.tellg() == 100000;
    }));
    ::close(fd);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return host_.failed.size() == 1;
    }));
    ExpectNoSessionLeft();
    std::lock_guard<std::mutex> lock(host_.mutex);
    // A cut upload is reported once as failed and not as completed too.
    EXPECT_TRUE(host_.completed.empty());
}

std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

TEST_F(MediaServiceTest, UploadTargetRules) {
    SetRequestReceivedListener(&g_table);
    const std::string file = dir_ + "/up.bin";
    // Reads the file afresh at each call and gives an empty string if it does not exist yet.
    auto stored = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Waits for exact totals since the start of the test, so a report of the wrong kind or one too
    // many in that state fails as well.
    auto counts = [&](size_t completed, size_t failed) {
        return Eventually([&] {
            std::lock_guard<std::mutex> lock(host_.mutex);
            return host_.completed.size() == completed && host_.failed.size() == failed;
        });
    };
    // Announces at most 10 bytes for this path; the sizes below are chosen around that number.
    ASSERT_EQ(0, SetDownloadUri("/up.bin", file.c_str(), 10));

    // Not served by GET or HEAD: the host does not serve that path.
    EXPECT_EQ(404, Exchange(port_, Get("/up.bin")).status);

    // One upload at a time; the file holds the running one's bytes only.
    int first = Connect(port_);
    ASSERT_GE(first, 0);
    SendAll(first, "POST /up.bin HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n01234");
    // The second upload must not start before the first has taken the target, and bytes in the
    // file prove that it has.
    ASSERT_TRUE(Eventually([&] { return stored() == "01234"; }));
    EXPECT_EQ(503, Exchange(port_, Post("/up.bin", "abcdefghij")).status);
    SendAll(first, "56789");
    Reply done = ReadReply(first);
    ::close(first);
    EXPECT_EQ(200, done.status);
    ASSERT_TRUE(counts(1, 0));
    // The refused upload left no trace: the halves of the first one are joined without its letters
    // in between.
    EXPECT_EQ("0123456789", stored());

    // Completed: no more uploads until announced again.
    EXPECT_EQ(400, Exchange(port_, Post("/up.bin", "again")).status);
    EXPECT_EQ("0123456789", stored());
    // Completion used up the announcement, so the target has to be announced again for the cases
    // below.
    ASSERT_EQ(0, SetDownloadUri("/up.bin", file.c_str(), 10));

    // Longer than announced: refused, the host told, and the target stays.
    EXPECT_EQ(413, Exchange(port_, Post("/up.bin", std::string(11, 'L'))).status);
    ASSERT_TRUE(counts(1, 1));
    // Two chunks of 6 bytes make 12, over the 10 announced. There is no length header, so the
    // excess shows first when the second chunk arrives.
    std::string chunked =
        "POST /up.bin HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        "6\r\nAAAAAA\r\n6\r\nBBBBBB\r\n0\r\n\r\n";
    EXPECT_EQ(413, Exchange(port_, chunked).status);
    ASSERT_TRUE(counts(1, 2));

    // A retry writes the file from its start.
    EXPECT_EQ(200, Exchange(port_, Post("/up.bin", "short")).status);
    ASSERT_TRUE(counts(2, 2));
    // Fewer bytes than announced are fine, and nothing of the earlier, longer contents remains
    // after them.
    EXPECT_EQ("short", stored());
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, StalledReadersAreBoundedAndCapped) {
    SetRequestReceivedListener(&g_table);
    const long long size = 64LL * 1024 * 1024;
    std::string file = Serve("/big.mp4", "");
    ASSERT_EQ(0, ::truncate(file.c_str(), size));
    Serve("/small.mp4", "small");
    // One complete exchange before measuring, so memory and descriptors set up by the first
    // request are already in the baseline.
    ASSERT_EQ(200, Exchange(port_, Get("/small.mp4")).status);
    const long long heap_before = LiveHeapBytes();
    const size_t fds_before = OpenDescriptors();
    // Readers that take their first bytes and then stop reading, like a
    // paused player; each client address holds its share of the places.
    constexpr size_t kShare = StreamingServer::kMaxSessionsPerClient;
    // The loop gives client i the address number i / kShare, so the places must divide evenly for
    // each address to reach its share.
    static_assert(StreamingServer::kMaxSessions % kShare == 0, "whole shares");
    auto address = [](size_t client) { return "127.0.0." + std::to_string(20 + client); };
    std::vector<int> readers;
    std::string first_bytes;
    for (size_t i = 0; i < StreamingServer::kMaxSessions; ++i) {
        // The small receive buffer makes the server's sending stall soon after the client stops
        // reading.
        int fd = Connect(port_, 4096, address(i / kShare).c_str());
        ASSERT_GE(fd, 0);
        readers.push_back(fd);
        SendAll(fd, Get("/big.mp4"));
        char buf[1024];
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 20000), 0);
        // One read proves the session was admitted and has begun to send; after that this reader
        // goes quiet.
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        if (i == 0) {
            // Kept for the first reader alone, which is resumed near the end and has its total
            // counted.
            first_bytes.assign(buf, static_cast<size_t>(n));
        }
        if (i + 1 == kShare) {
            // The sessions are counted before the next client tries, or its refusal could not be
            // told from a matter of timing.
            ASSERT_TRUE(Eventually([&] { return StreamingServer::SessionCount() == kShare; }));
            // The first address holds its share: it is refused like a full
            // server, and every other address is still served.
            Reply greedy = Exchange(port_, Get("/small.mp4"), address(0).c_str());
            EXPECT_TRUE(greedy.closed);
            EXPECT_EQ(503, greedy.status);
            EXPECT_EQ("close", greedy.Header("Connection"));
            Reply other = Exchange(port_, Get("/small.mp4"), "127.0.0.99");
            EXPECT_EQ(200, other.status);
            EXPECT_EQ("small", other.body);
        }
    }
    ASSERT_TRUE(Eventually(
        [] { return StreamingServer::SessionCount() == StreamingServer::kMaxSessions; }));
    // All places taken: the next client is told so at once.
    Reply refused = Exchange(port_, Get("/small.mp4"), "127.0.0.99");
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(503, refused.status);
    // A reader of the first address leaves: that address is served again.
    ::close(readers[1]);
    // The server has to notice the closed connection first; asking sooner could still meet a full
    // server.
    ASSERT_TRUE(
        Eventually([] { return StreamingServer::SessionCount() < StreamingServer::kMaxSessions; }));
    EXPECT_EQ(200, Exchange(port_, Get("/small.mp4"), address(0).c_str()).status);
    // Marks the socket as closed so the loop at the end skips it. Its number may by then belong to
    // another descriptor.
    readers[1] = -1;
    // Each reader holds its socket, the server's socket and the file; and
    // no piece (before, each held 4 MiB).
    EXPECT_LE(OpenDescriptors(), fds_before + 3 * readers.size() + 8);
    // Once their sockets are full, the readers hold no piece: the heap is
    // back to near where it was.
    const long long bound = static_cast<long long>(readers.size()) * 64 * 1024;
    // Allows 64 KiB for each reader, far less than a file piece, so readers still holding pieces
    // would go over it.
    EXPECT_TRUE(Eventually([&] { return LiveHeapBytes() - heap_before < bound; }))
        << LiveHeapBytes() - heap_before << " bytes more heap";
    // A paused reader resumes on the same connection and gets the rest.
    const size_t head = first_bytes.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, head);
    // The bytes read at the start, less the head and its empty line, plus what the resumed reader
    // got must add up to the whole file.
    long long body =
        static_cast<long long>(first_bytes.size() - head - 4 + ReadReply(readers[0]).bytes);
    EXPECT_EQ(size, body);
    for (int fd : readers) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ExpectNoSessionLeft();
    // With the readers gone, the server has places again and still answers.
    EXPECT_EQ(200, Exchange(port_, Get("/small.mp4")).status);
}

TEST_F(MediaServiceTest, SilentReaderIsEndedAfterTheIdleLimit) {
    SetRequestReceivedListener(&g_table);
    std::string file = Serve("/big.mp4", "");
    ASSERT_EQ(0, ::truncate(file.c_str(), 64LL * 1024 * 1024));
    // The limit is shared by the whole class and not tied to this fixture, so the old value is
    // kept and put back for later tests.
    const int limit = GetServerSession::reader_idle_limit_ms();
    GetServerSession::set_reader_idle_limit_ms(1000);
    int fd = Connect(port_, 4096);
    ASSERT_GE(fd, 0);
    SendAll(fd, Get("/big.mp4"));
    // Without this wait the check for no sessions could pass before the session had even begun.
    ASSERT_TRUE(Eventually([] { return StreamingServer::SessionCount() == 1; }));
    // Nothing is read: the session ends and its connection closes.
    ExpectNoSessionLeft();
    GetServerSession::set_reader_idle_limit_ms(limit);
    ::close(fd);
}

TEST_F(MediaServiceTest, StalledUploadBodiesAreReportedFailed) {
    // Servers started from here on end a body silent for a second.
    ASSERT_EQ(0, StopStreamingServer());
    vrx_upnp::streaming::StreamingManager::GetInstance()->SetBodyIdleTimeout(
        std::chrono::milliseconds(1000));
    ASSERT_EQ(0, StartStreamingServer());
    // The restarted server may listen on another port, so the one found by SetUp is replaced.
    ASSERT_EQ(0, GetStreamingPort("127.0.0.1", &port_));
    SetRequestReceivedListener(&g_table);
    struct Case {
        const char* name;
        std::string request;
    };
    // Three places where a body can fall silent: after its first byte, before any byte at all, and
    // inside a chunk. The last announces hexadecimal 10, which is 16 bytes, and sends 3.
    const std::vector<Case> cases = {
        {"length, one byte", "Content-Length: 1000\r\n\r\nx"},
        {"after 100 Continue", "Content-Length: 1000\r\nExpect: 100-continue\r\n\r\n"},
        {"unfinished chunk", "Transfer-Encoding: chunked\r\n\r\n10\r\nabc"},
    };
    size_t failed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Announced again for each case, so each one starts with a target that accepts an upload.
        ASSERT_EQ(0, SetDownloadUri("/stall.bin", (dir_ + "/stall.bin").c_str(), 0));
        int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        SendAll(fd, "POST /stall.bin HTTP/1.1\r\nHost: h\r\n" + c.request);
        // Nothing more is sent: the exchange ends and the host hears of it.
        ++failed;
        // The total must rise by exactly one per case, so a failure reported twice would be
        // caught.
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(host_.mutex);
            return host_.failed.size() == failed;
        }));
        ExpectNoSessionLeft();
        ::close(fd);
    }
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_TRUE(host_.completed.empty());
    // The manager's timeout is put back to its normal value, so a lowered one is not left behind.
    vrx_upnp::streaming::StreamingManager::GetInstance()->SetBodyIdleTimeout(
        vrx_upnp::streaming::kBodyIdleTimeout);
}

TEST_F(MediaServiceTest, SmallUploadOfUnknownSizeReportsOnceAtTheEnd) {
    SetRequestReceivedListener(&g_table);
    ASSERT_EQ(0, SetDownloadUri("/small.bin", (dir_ + "/small.bin").c_str(), 0));
    std::string body = RandomBytes(500000, 7);
    std::string request =
        "POST /small.bin HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Splits 500000 bytes into seven chunks of 70000 and a last one of 10000.
    for (size_t at = 0; at < body.size(); at += 70000) {
        std::string piece = body.substr(at, 70000);
        char size[16];
        // Chunk sizes are written in hexadecimal: 70000 becomes "11170" and 10000 becomes "2710".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + piece + "\r\n";
    }
    request += "0\r\n\r\n";
    Reply r = Exchange(port_, request);
    EXPECT_EQ(200, r.status);
    // The answer may reach the client before the host has been told, so completion is waited for.
    // Checking progress afterwards expects it to have been reported by then.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return host_.completed.size() == 1;
    }));
    std::lock_guard<std::mutex> lock(host_.mutex);
    ASSERT_EQ(1u, host_.progress.size());
    // With no size known in advance, the single report gives the final count both as received and
    // as total.
    EXPECT_EQ(std::make_pair(500000LL, 500000LL), host_.progress[0]);
    std::ifstream in(dir_ + "/small.bin", std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == body);
}

// A host call still running when the service stops: the stop waits for
// it, and no later call reaches the listener it deletes.
std::atomic<bool> g_progress_entered{false};
// Set by the test to let the blocked call go on.
std::atomic<bool> g_progress_release{false};
void BlockingProgress(char const* uri, char const* location, long long received, long long total) {
    g_progress_entered = true;
    // Gives up after 1000 waits of 10 ms, about ten seconds, so a failing test cannot hang here.
    // The progress is recorded just after the wait.
    for (int i = 0; i < 1000 && !g_progress_release.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    HostProgress(uri, location, received, total);
}
DmsHttpRequestCallbacks g_blocking_table = {&HostRequest, &HostCompleted, &HostFailed,
                                            &BlockingProgress};

TEST_F(MediaServiceTest, StopWaitsForAHostCallInProgress) {
    SetRequestReceivedListener(&g_blocking_table);
    ASSERT_EQ(0, SetDownloadUri("/tiny.bin", (dir_ + "/tiny.bin").c_str(), 0));
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    // Unknown size and small: the host hears progress, then completion.
    ASSERT_TRUE(SendAll(fd,
                        "POST /tiny.bin HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                        "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
    // From here on a service thread is known to be inside the host's function, which is the state
    // the stop has to cope with.
    ASSERT_TRUE(Eventually([] { return g_progress_entered.load(); }));
    std::atomic<bool> stopped{false};
    // The stop is expected to block, so it runs on its own thread while this one watches and later
    // releases the call.
    std::thread stopper([&] {
        EXPECT_EQ(0, StopStreamingServer());
        stopped = true;
    });
    // Gives a stop that fails to wait one second to show itself. The result is ignored, as running
    // out of time is the expected outcome.
    Eventually([&] { return stopped.load(); }, std::chrono::seconds(1));
    EXPECT_FALSE(stopped.load()) << "stopped while the host was still being called";
    g_progress_release = true;
    stopper.join();
    ::close(fd);
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(1u, host_.progress.size());
    // The completion that follows the blocked progress call is delivered too, before the stop
    // returns. TearDown then stops the server again, which has to succeed on a stopped one.
    EXPECT_EQ(1u, host_.completed.size());
}

TEST_F(MediaServiceTest, LiveStreamPathAnsweredUntilItIsServed) {
    SetRequestReceivedListener(&g_table);
    ASSERT_EQ(0, SetRvfSessionListener(&g_rvf_table));
    Reply r = Exchange(port_, Get("/livestream.avi"));
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(503, r.status);
    // The host hears that the session was created although the client got a 503.
    EXPECT_EQ(1, host_.rvf_created.load());
    // The slot stays taken for two seconds after the session ended.
    EXPECT_EQ(400,
              Exchange(port_, Get("http://127.0.0.1:" + std::to_string(port_) + "/livestream.avi"))
                  .status);
    // The default wait of 20 seconds covers the two seconds for which the slot stays taken.
    EXPECT_TRUE(Eventually([&] { return host_.rvf_closed.load() == 1; }));
    EXPECT_EQ(0, DoesRvfSessionExist());
    // Without a listener the host hears nothing.
    ASSERT_EQ(0, SetRvfSessionListener(nullptr));
    EXPECT_EQ(503, Exchange(port_, Get("/livestream.avi")).status);
    // The slot has to be free again before the counts are compared, or a late closing call could
    // be missed.
    EXPECT_TRUE(Eventually([] { return DoesRvfSessionExist() == 0; }));
    // Both numbers are still those of the first request, so the second session made no calls after
    // the listener was removed.
    EXPECT_EQ(1, host_.rvf_created.load());
    EXPECT_EQ(1, host_.rvf_closed.load());
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, PiecesAndEdgeRequests) {
    SetRequestReceivedListener(&g_table);
    const size_t piece = GetServerSession::kFilePieceBytes;
    // One byte more than 4 MiB, so the length does not end on a round boundary.
    std::string data = RandomBytes(4194305, 8);
    Serve("/p.mp4", data);
    Serve("/one.mp4", data.substr(0, piece));
    Serve("/two.mp4", data.substr(0, piece + 1));
    Serve("/empty.mp4", "");
    // Each file piece is kFilePieceBytes at most: one piece right at the
    // limit, two one byte beyond it.
    const struct {
        const char* path;
        size_t bytes;
        size_t pieces;
    } cases[] = {{"/one.mp4", piece, 1}, {"/two.mp4", piece + 1, 2}, {"/p.mp4", 4194305, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each request, so lines logged for one file are not counted for the
        // next.
        vrx_test::LogCapture capture;
        Reply r = Exchange(port_, Get(c.path));
        EXPECT_TRUE(r.body == data.substr(0, c.bytes));
        size_t pieces = 0;
        for (const auto& line : capture.Lines()) {
            // Adds 1 for each line that mentions a send. The count depends on this exact log text,
            // so changing that message breaks the test.
            pieces += line.text.find("Sending data to client") != std::string::npos;
        }
        EXPECT_EQ(c.pieces, pieces);
    }
    Reply empty = Exchange(port_, Get("/empty.mp4"));
    EXPECT_TRUE(empty.closed);
    EXPECT_EQ(200, empty.status);
    // An empty file is answered without a Content-Length, so the closing connection is what marks
    // the end.
    EXPECT_EQ("", empty.Header("Content-Length"));
    EXPECT_EQ("", empty.body);

    // An absolute URI is looked up by its path; without one it is refused.
    EXPECT_TRUE(Exchange(port_, Get("http://127.0.0.1:" + std::to_string(port_) + "/p.mp4")).body ==
                data);
    EXPECT_EQ(400, Exchange(port_, Get("http://127.0.0.1:" + std::to_string(port_))).status);
    EXPECT_EQ(400, Exchange(port_, Get("/?only=query")).status);
    ExpectNoSessionLeft();
}

TEST_F(MediaServiceTest, SingleBytesAndBoundaryRangesMatchTheFile) {
    SetRequestReceivedListener(&g_table);
    const std::string data = RandomBytes(1000, 11);
    Serve("/r.mp4", data);
    struct Case {
        const char* range;
        int status;
        size_t first, count;  // the bytes of the file in the body
        const char* content_range;
    };
    // "-1" asks for the last byte, which is number 999 of 1000. "0-0,0-" overlaps and is answered
    // as one range over the whole file. "-0" and a start at 1000 select no byte and give 416.
    const Case cases[] = {
        {"bytes=0-0", 206, 0, 1, "bytes 0-0/1000"},
        {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
        {"bytes=-1", 206, 999, 1, "bytes 999-999/1000"},
        {"bytes=999-", 206, 999, 1, "bytes 999-999/1000"},
        {"bytes=0-1", 206, 0, 2, "bytes 0-1/1000"},
        {"bytes=500-500", 206, 500, 1, "bytes 500-500/1000"},
        {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=0-0,0-", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=-0", 416, 0, 0, ""},
        {"bytes=1000-", 416, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Reply r = Exchange(port_, Get("/r.mp4", std::string("Range: ") + c.range + "\r\n"));
        EXPECT_TRUE(r.closed);
        ASSERT_EQ(c.status, r.status);
        // For the 416 cases the expected text is empty, which means the answer carries no
        // Content-Range.
        EXPECT_EQ(c.content_range, r.Header("Content-Range"));
        if (c.status == 206) {
            // The header is checked apart from the body, so a right body with a wrong length would
            // fail.
            EXPECT_EQ(std::to_string(c.count), r.Header("Content-Length"));
            EXPECT_TRUE(r.body == data.substr(c.first, c.count))
                << r.body.size() << " bytes, not the " << c.count << " asked for";
        }
    }
    ExpectNoSessionLeft();
}

// Hosts that change their request table from inside their own callback.
DmsHttpRequestCallbacks g_swapping_table{};
// Both tables are filled in by the test, after the functions they point to have been declared.
DmsHttpRequestCallbacks g_clearing_table{};
std::atomic<int> g_swapping_calls{0};
std::atomic<int> g_clearing_calls{0};

// Replaces the table through which this very call came. It then answers as usual, so the service
// has to finish with the item from the old table.
dmsitem* SwappingRequest(char const* path) {
    ++g_swapping_calls;
    SetRequestReceivedListener(&g_table);
    return HostRequest(path);
}

// As above, but leaves no table at all behind.
dmsitem* ClearingRequest(char const* path) {
    ++g_clearing_calls;
    SetRequestReceivedListener(nullptr);
    return HostRequest(path);
}

TEST_F(MediaServiceTest, HostChangesItsListenerFromInsideItsCallback) {
    g_swapping_table = {&SwappingRequest, &HostCompleted, &HostFailed, &HostProgress};
    g_clearing_table = {&ClearingRequest, &HostCompleted, &HostFailed, &HostProgress};
    // The counters are global and outlive a fixture, so they are reset for a repeated run.
    g_swapping_calls = 0;
    g_clearing_calls = 0;
    Serve("/one.mp4", "one");
    Serve("/two.mp4", "two");
    Serve("/three.mp4", "three");
    Serve("/four.mp4", "four");

    // Replaced inside the call: the call completes, the next request sees
    // the new table.
    SetRequestReceivedListener(&g_swapping_table);
    Reply first = Exchange(port_, Get("/one.mp4"));
    EXPECT_TRUE(first.closed);
    EXPECT_EQ(200, first.status);
    EXPECT_EQ("one", first.body);
    EXPECT_EQ("two", Exchange(port_, Get("/two.mp4")).body);
    // The second request was served through the new table, so the swapping function was entered
    // just once.
    EXPECT_EQ(1, g_swapping_calls.load());

    // Cleared inside the call: the call completes, and the next path is
    // asked of no table.
    SetRequestReceivedListener(&g_clearing_table);
    EXPECT_EQ("three", Exchange(port_, Get("/three.mp4")).body);
    // Once a listener has been cleared the answer is 404, unlike the 503 given before one was
    // first set.
    EXPECT_EQ(404, Exchange(port_, Get("/four.mp4")).status);
    EXPECT_EQ(1, g_clearing_calls.load());
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        EXPECT_EQ(1, host_.asked["/two.mp4"]);
        // The file exists and the host knows the path, so the 404 above came without asking it.
        EXPECT_EQ(0u, host_.asked.count("/four.mp4"));
    }
    ExpectNoSessionLeft();
}

// A host that takes long to look an item up, on whichever thread accepted
// the connection.
std::mutex g_slow_mu;
// Signals both ways: the callback reports that it was entered, and the test reports that it may go
// on.
std::condition_variable g_slow_cv;
bool g_slow_entered = false;   // guarded by g_slow_mu
bool g_slow_released = false;  // guarded by g_slow_mu
bool g_slow_returned = false;  // guarded by g_slow_mu

dmsitem* SlowRequest(char const* path) {
    // Other paths pass straight through, so the same table can serve the fast client.
    if (std::strcmp(path, "/slow.mp4") == 0) {
        std::unique_lock<std::mutex> lock(g_slow_mu);
        g_slow_entered = true;
        g_slow_cv.notify_all();
        // Waiting gives up the mutex, so the test can read and set the flags meanwhile. The limit
        // of 30 seconds keeps a failed test from blocking the service for good.
        g_slow_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_slow_released; });
        g_slow_returned = true;
    }
    // The lock is released before this call, so the host's own mutex is not taken while holding
    // it.
    return HostRequest(path);
}
DmsHttpRequestCallbacks g_slow_table = {&SlowRequest, &HostCompleted, &HostFailed, &HostProgress};

TEST_F(MediaServiceTest, ASlowHostCallbackHoldsUpNoOtherClient) {
    SetRequestReceivedListener(&g_slow_table);
    Serve("/slow.mp4", "slow");
    Serve("/fast.mp4", "fast");
    Reply slow;
    // The slow request runs on its own thread; its reply is read after the join, so it needs no
    // lock.
    std::thread waiting([&] { slow = Exchange(port_, Get("/slow.mp4")); });
    {
        std::unique_lock<std::mutex> lock(g_slow_mu);
        ASSERT_TRUE(
            g_slow_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_slow_entered; }));
    }
    // Accepted and answered while the host still looks the first one up.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Reply fast = Exchange(port_, Get("/fast.mp4"));
        EXPECT_EQ(200, fast.status);
        EXPECT_EQ("fast", fast.body);
        std::lock_guard<std::mutex> lock(g_slow_mu);
        // Checked while the slow call is still held, since a 200 alone would not show that the
        // fast client had not waited for it.
        EXPECT_FALSE(g_slow_returned) << "answered only once the slow callback had returned";
    }
    {
        std::lock_guard<std::mutex> lock(g_slow_mu);
        // Changed under the mutex, so the waiting callback cannot miss the change between its
        // check and its sleep.
        g_slow_released = true;
        g_slow_cv.notify_all();
    }
    waiting.join();
    EXPECT_EQ(200, slow.status);
    // The delayed request is answered in full once the host returns, so being slow costs that
    // client nothing but time.
    EXPECT_EQ("slow", slow.body);
    ExpectNoSessionLeft();
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
