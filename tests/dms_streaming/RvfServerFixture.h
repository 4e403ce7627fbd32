#ifndef VRX_TESTS_DMS_STREAMING_RVFSERVERFIXTURE_H
#define VRX_TESTS_DMS_STREAMING_RVFSERVERFIXTURE_H

// The media service on loopback with a live-recording ring of the test's
// own, a host that counts the live-session notices, and a socket client
// that reads the endless answer with arrival times.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/rvfrecorder/RvfRingWriter.h"
#include "dms_streaming/DmsStreamingApi.h"
#include "dms_streaming/RvfRingLayout.h"
#include "dms_streaming/RvfSettings.h"
#include "dms_streaming/StreamingServer.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingManager.h"

namespace rvf_test {

using Clock = std::chrono::steady_clock;
using vrx_rvfrecorder::RvfRingWriter;
namespace dms = mediasharedevice::dms_streaming;

struct LiveHost {
    std::atomic<int> created{0};
    std::atomic<int> closed{0};
    std::atomic<long long> closed_at_ms{0};  // since the epoch of Clock
};
// Set before the service starts and cleared after it has stopped, because the two callbacks below
// use it without a check.
inline LiveHost* g_live_host = nullptr;

inline long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

inline dms::dmsitem* NoOtherContent(char const*) {
    return nullptr;
}
inline void Ignore2(char const*, char const*) {}
inline void Ignore4(char const*, char const*, long long, long long) {}
inline void LiveCreated() {
    ++g_live_host->created;
}
inline void LiveClosed() {
    // The time is stored before the count goes up, so a test that has seen `closed` rise also
    // reads a time that belongs to that notice.
    g_live_host->closed_at_ms = NowMs();
    ++g_live_host->closed;
}
inline dms::DmsHttpRequestCallbacks g_request_table = {&NoOtherContent, &Ignore2, &Ignore2,
                                                       &Ignore4};
inline dms::DmsRvfSessionCallbacks g_live_table = {&LiveCreated, &LiveClosed};

template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the deadline, so a condition that came true during the last sleep still
    // counts.
    return done();
}

// One client connection that reads the answer as it comes.
class LiveClient {
  public:
    // `extra` holds more header lines (each ending in CR LF), `body` what
    // follows the head.
    LiveClient(int port, const std::string& method, const std::string& path = "/livestream.avi",
               const std::string& extra = "", const std::string& body = "") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        std::string request =
            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n" + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test process.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            Close();
        }
    }
    ~LiveClient() { Close(); }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool connected() const { return fd_ >= 0; }
    bool eof() const { return eof_; }

    // Reads until the head is complete; false on time-out or close first.
    bool ReadHead(std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
        auto deadline = Clock::now() + limit;
        while (raw_.find("\r\n\r\n") == std::string::npos) {
            if (!ReadSome(deadline)) {
                return false;
            }
        }
        size_t end = raw_.find("\r\n\r\n");
        // Keeping the CR LF of the last header line lets Header() find a line end for that one
        // too. What follows the blank line is already body.
        head_ = raw_.substr(0, end + 2);
        body_ = raw_.substr(end + 4);
        // Gives such early body bytes offset 0 and the time at which the head was complete;
        // ArrivalOf relies on this first entry.
        arrivals_.push_back({0, Clock::now()});
        raw_.clear();
        head_done_ = true;
        return true;
    }
    // In "HTTP/1.1 200 OK" the code starts at index 9. A head too short to hold one gives 0.
    int Status() const { return head_.size() > 12 ? std::atoi(head_.c_str() + 9) : 0; }
    const std::string& head() const { return head_; }
    // Value of a response header field, or "(absent)".
    std::string Header(const std::string& name) const {
        // The leading CR LF ties the name to the start of a line, so "Length" does not match
        // within "Content-Length". The case of the letters counts.
        std::string needle = "\r\n" + name + ": ";
        size_t p = head_.find(needle);
        if (p == std::string::npos) {
            return "(absent)";
        }
        p += needle.size();
        return head_.substr(p, head_.find("\r\n", p) - p);
    }

    // Reads body bytes until `total` have arrived; false on time-out or EOF.
    bool ReadBody(size_t total,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        auto deadline = Clock::now() + limit;
        while (body_.size() < total) {
            if (!ReadSome(deadline)) {
                return false;
            }
        }
        return true;
    }
    const std::string& body() const { return body_; }

    // When the body byte at `offset` arrived.
    Clock::time_point ArrivalOf(size_t offset) const {
        // Takes the last chunk that starts at or before `offset`. With chunks at 0 and 4000, byte
        // 3999 gets the first time and byte 4000 the second. Needs ReadHead to have succeeded,
        // since an empty list has no front().
        Clock::time_point t = arrivals_.front().second;
        for (const auto& a : arrivals_) {
            if (a.first > offset) {
                break;
            }
            t = a.second;
        }
        return t;
    }

    // True if no byte arrives for `quiet` (the connection staying open).
    bool StaysQuiet(std::chrono::milliseconds quiet) {
        size_t before = body_.size();
        // Returns at the first bytes, at the close or after `quiet`; the size and eof_ tell the
        // three apart, and bytes that did come stay in body_.
        ReadSome(Clock::now() + quiet);
        return body_.size() == before && !eof_;
    }

    // Waits for the server to close; bytes that still come are kept.
    bool WaitForClose(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (!eof_) {
            // ReadSome also returns false at the close, so eof_ separates that from a time-out.
            if (!ReadSome(deadline) && !eof_) {
                return false;
            }
        }
        return true;
    }

  private:
    // Takes in one recv() at most. True means bytes arrived; false means the deadline has passed,
    // the peer has closed, or there is no socket.
    bool ReadSome(Clock::time_point deadline) {
        while (fd_ >= 0 && !eof_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
                // Goes back to work out the time left, so an interrupted poll does not cut the
                // wait short.
                continue;
            }
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // An error such as a reset counts as the end too.
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            if (head_done_) {
                // Recorded before the append, while the size is still the offset of the chunk's
                // first byte.
                arrivals_.push_back({body_.size(), Clock::now()});
                body_.append(buf, static_cast<size_t>(n));
            } else {
                raw_.append(buf, static_cast<size_t>(n));
            }
            return true;
        }
        return false;
    }

    int fd_ = -1;
    bool eof_ = false;
    bool head_done_ = false;
    std::string raw_;
    std::string head_;
    std::string body_;
    std::vector<std::pair<size_t, Clock::time_point>> arrivals_;
};

class RvfServerFixture : public ::testing::Test {
  protected:
    // The streaming layer's worker threads; 0 for its default pool.
    virtual int WorkerThreads() const { return 0; }

    void SetUp() override {
        g_live_host = &host_;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name) {
            ch = ch == '/' ? '_' : ch;  // parameterised names
        }
        path_ = ::testing::TempDir() + "rvf_server_" + std::to_string(::getpid()) + "_" + name;
        writer_ = std::make_unique<RvfRingWriter>(path_);
        ASSERT_TRUE(writer_->Create());
        ASSERT_EQ(0, dms::SetRvfFilePath(path_.c_str()));
        vrx_upnp::network_layer::NotifyNICAdded("lo", "127.0.0.1", "255.0.0.0");
        ASSERT_EQ(0, vrx_upnp::streaming::InitializeStreamingManager());
        if (WorkerThreads() > 0) {
            // Started before the servers, which then keep this pool.
            auto manager = vrx_upnp::streaming::StreamingManager::GetInstance();
            ASSERT_TRUE(manager);
            ASSERT_EQ(0, manager->ConfigureStreamingThreads(WorkerThreads(), true));
        }
        ASSERT_EQ(0, dms::StartStreamingServer());
        ASSERT_EQ(0, dms::GetStreamingPort("127.0.0.1", &port_));
        ASSERT_GT(port_, 0);
        dms::SetRequestReceivedListener(&g_request_table);
        ASSERT_EQ(0, dms::SetRvfSessionListener(&g_live_table));
    }

    // A session that never closes costs 5 seconds here but does not fail the test, as the result
    // of the wait is not checked.
    void TearDown() override {
        // Let a closing notice still pending reach the host before it goes.
        Eventually([this] { return host_.closed.load() >= host_.created.load(); },
                   std::chrono::milliseconds(5000));
        EXPECT_EQ(0, dms::StopStreamingServer());
        EXPECT_EQ(0, vrx_upnp::streaming::TerminateStreamingManager());
        vrx_upnp::network_layer::NetworkInterface::DestroyInstance();
        // The path outlives the service, so the default goes back for the next test in this
        // process.
        dms::SetRvfFilePath("/mnt/sdcard/Android/data/temp_rvf");
        g_live_host = nullptr;
        writer_.reset();
        std::remove(path_.c_str());
    }

    // Writes blocks of the generated pattern, sequence numbers from `first`.
    void WriteBlocks(std::uint64_t first, int count, std::uint32_t length) {
        for (int i = 0; i < count; ++i) {
            auto data = RvfRingWriter::PatternPayload(first + i, length);
            ASSERT_EQ(RvfRingWriter::kWritten, writer_->WriteBlock(data.data(), length, 20000));
        }
    }

    static std::string Pattern(std::uint64_t first, int count, std::uint32_t length) {
        std::string all;
        for (int i = 0; i < count; ++i) {
            auto data = RvfRingWriter::PatternPayload(first + i, length);
            all.append(data.begin(), data.end());
        }
        return all;
    }

    // A new viewer on a fresh ring is taken and served: the host has heard
    // of `created` live sessions by then.
    void ExpectNewViewerServed(int created) {
        writer_->Create();
        WriteBlocks(50, 3, 10);
        LiveClient again(port_, "GET");
        ASSERT_TRUE(again.ReadHead());
        EXPECT_EQ(206, again.Status());
        ASSERT_TRUE(again.ReadBody(30));
        EXPECT_TRUE(again.body() == Pattern(50, 3, 10));
        EXPECT_EQ(created, host_.created.load());
    }

    bool MarkersCleared(long long first, long long count) {
        // Looks at the whole range again on each pass, because the clearing runs apart from the
        // caller; an empty range is true at once.
        return Eventually([&] {
            for (long long b = first; b < first + count; ++b) {
                if (writer_->Marker(b) != 0) {
                    return false;
                }
            }
            return true;
        });
    }

    LiveHost host_;
    std::string path_;
    std::unique_ptr<RvfRingWriter> writer_;
    int port_ = 0;
};

}  // namespace rvf_test

#endif
