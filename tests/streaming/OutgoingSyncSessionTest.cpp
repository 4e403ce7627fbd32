// test-labels: threaded
#include "streaming/OutgoingSyncSession.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "streaming/StreamingAPI.h"
#include "streaming/StreamingManager.h"
#include "tests/streaming/ClientTestApp.h"
#include "tests/streaming/ClientTestPeers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramCommand.h"

using namespace vrx_test_clients;
using vrx_upnp::utils::HTTP_GET;
using vrx_upnp::utils::HTTP_HEAD;
using vrx_upnp::utils::HTTP_POST;

namespace {

// These tests drive the blocking HTTP client calls against peers on loopback: a real nginx, or a
// script that reads and writes the accepted socket by hand. A session is started, connected, sent
// a request, read once for its head, then read in slices until a call reports completion, and
// finally stopped by its id. Head and body come back as heap memory, so the fixture helpers copy
// them into values and free them. The fixture creates the manager before a test and expects no
// client session to be left after it. Two tests end a read from outside, and first wait until the
// kernel shows the reading thread asleep in poll.
constexpr std::chrono::milliseconds kShortWait{400};

// poll(2) or ppoll(2): aarch64 has no poll system call, its libc's poll()
// is ppoll.
bool IsPollCall(long number) {
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

// Waits (bounded) until thread `tid` sits in poll(2), as a blocked read does.
bool BlockedInPoll(const std::atomic<pid_t>& tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Zero means the reader has not published its thread id yet; no thread has that id.
        if (tid != 0) {
            std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
            long number = -1;
            // The file starts with the number of the system call the thread sleeps in, so on
            // x86-64 a line starting with 7 is poll. A thread on the CPU shows the word "running"
            // instead; the extraction then fails and the loop tries again.
            if (f >> number && IsPollCall(number)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class SyncClientTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, InitializeStreamingManager()); }
    void TearDown() override {
        // Checked before termination, while the manager that holds the sessions still exists. A
        // test must therefore stop the ids it started, or terminate the manager itself.
        EXPECT_TRUE(NoClientSessionLeft());
        EXPECT_EQ(0, TerminateStreamingManager());
    }
    // A connected blocking client.
    static int Connected(int port) {
        int id = -1;
        // EXPECT rather than ASSERT, because a fatal assertion cannot stand in a function that
        // returns a value. After a failure the caller still gets an id, and its own next check
        // stops the test.
        EXPECT_EQ(0, StartSyncClient(&id));
        EXPECT_EQ(0, ConnectSyncClient(id, "127.0.0.1", port));
        return id;
    }
    // Takes over the request and frees it whether or not the send worked, so callers can pass a
    // fresh NewRequest result and forget it.
    static int SendRequest(int id, ReqHeaderInfo* request) {
        const int rc = SendSyncHTTPRequest(id, request);
        FreeRequestHeader(request);
        return rc;
    }
    // One head read as plain values, with nothing left for the caller to free. When the call
    // yields no header, status and content_length stay 0, so failing cases look at rc.
    struct Head {
        int rc = -1;
        unsigned int status = 0;
        long long content_length = 0;
        std::string body;
        bool complete = false;
    };
    static Head ReadHead(int id) {
        Head h;
        ResHeaderInfo* header = nullptr;
        void* body = nullptr;
        unsigned int length = 0;
        h.rc = ReadHTTPHeader(id, &header, &body, length, h.complete);
        if (header != nullptr) {
            h.status = header->status_code;
            h.content_length = header->content_length;
        }
        // Copied by length and not as a C string, since the body may hold zero bytes. It is
        // whatever part of the body came along with the head, possibly nothing.
        h.body.assign(static_cast<char*>(body), length);
        FreeResponseHeader(header);
        std::free(body);
        return h;
    }
    // Reads the rest of the body; the sizes of the slices go to `slices`.
    static int ReadRest(int id, std::string& body, std::vector<unsigned int>& slices) {
        // The cap turns an answer that never completes into -1 instead of a test that hangs.
        for (int i = 0; i < 100000; ++i) {
            void* data = nullptr;
            unsigned int length = 0;
            bool complete = false;
            const int rc = ReadHTTPData(id, &data, length, complete);
            if (rc != 0) {
                return rc;
            }
            body.append(static_cast<char*>(data), length);
            std::free(data);
            slices.push_back(length);
            if (complete) {
                return 0;
            }
        }
        return -1;
    }
};

TEST_F(SyncClientTest, NginxBodyComesInSlicesOfAtMost8192Bytes) {
    TempDir root;
    const std::string file = RandomBytes(20000, 3);
    root.Write("file.bin", file);
    NginxPeer nginx(root.Path());
    ASSERT_TRUE(nginx.Ready());
    // The offset and length select the part of the file that the answer must equal; a null range
    // sends no Range header.
    struct Case {
        const char* name;
        const char* range;
        std::size_t offset;
        std::size_t length;
    };
    // Both ends of a byte range are included: 18999 - 5000 + 1 = 14000 bytes, starting at offset
    // 5000.
    for (const Case& c : std::vector<Case>{{"whole", nullptr, 0, 20000},
                                           {"range", "bytes=5000-18999", 5000, 14000}}) {
        SCOPED_TRACE(c.name);
        const int id = Connected(nginx.Port());
        std::vector<std::pair<std::string, std::string>> extra;
        if (c.range != nullptr) {
            extra.push_back({"Range", c.range});
        }
        ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_GET, "/file.bin", extra)));
        Head head = ReadHead(id);
        ASSERT_EQ(0, head.rc);
        EXPECT_EQ(c.range != nullptr ? 206u : 200u, head.status);
        EXPECT_EQ(static_cast<long long>(c.length), head.content_length);
        // Both bodies exceed one read buffer, so the head read cannot have delivered everything.
        EXPECT_FALSE(head.complete);
        EXPECT_LE(head.body.size(), kSyncReadBufferSize);
        std::string body = head.body;
        std::vector<unsigned int> slices;
        ASSERT_EQ(0, ReadRest(id, body, slices));
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of random bytes.
        EXPECT_TRUE(body == file.substr(c.offset, c.length)) << "body differs";
        for (unsigned int s : slices) {
            EXPECT_LE(s, kSyncReadBufferSize);
        }
        // Complete: a further call reads nothing and says so.
        void* data = nullptr;
        // Starts at 1, and complete at false, so the values expected below can only come from the
        // call.
        unsigned int length = 1;
        bool complete = false;
        EXPECT_EQ(0, ReadHTTPData(id, &data, length, complete));
        EXPECT_TRUE(complete);
        EXPECT_EQ(0u, length);
        EXPECT_EQ(0, StopClientTransfer(id));
    }
    // HEAD: complete at once whatever the Content-Length says.
    const int id = Connected(nginx.Port());
    ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_HEAD, "/file.bin")));
    Head head = ReadHead(id);
    EXPECT_EQ(0, head.rc);
    EXPECT_EQ(200u, head.status);
    // The length describes the body a GET would have had. The client must remember that it sent
    // HEAD, or it would wait for 20000 bytes that do not come.
    EXPECT_EQ(20000, head.content_length);
    EXPECT_TRUE(head.complete);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(0, StopClientTransfer(id));
}

TEST_F(SyncClientTest, ContinueComesAloneThenTheFinalAnswer) {
    ScriptPeer peer([&](int fd) {
        ReadUntil(fd, "\r\n\r\n");
        SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        // Answers only once the last payload piece is in, then echoes it: "some " and "data" make
        // 5 + 4 = 9 bytes, the length announced in the request.
        const std::string body = ReadUntil(fd, "data");
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
        // The connection stays open after the answer, so the client has to find the end from
        // Content-Length and not from a close.
        WaitForClose(fd);
        return false;
    });
    const int id = Connected(peer.Port());
    ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_POST, "/up", {}, 9, "100-continue")));
    Head interim = ReadHead(id);
    EXPECT_EQ(0, interim.rc);
    EXPECT_EQ(100u, interim.status);
    // Complete refers to the interim answer, which has no body. The exchange goes on: the payload
    // is sent next and a second head is read on the same id.
    EXPECT_TRUE(interim.complete);
    EXPECT_TRUE(interim.body.empty());
    std::string some = "some ";
    std::string data = "data";
    ASSERT_EQ(0, SendSyncHTTPPayload(id, &some[0], 5, false));
    // The last flag ends the request body; the first piece went out without it.
    ASSERT_EQ(0, SendSyncHTTPPayload(id, &data[0], 4, true));
    Head final_head = ReadHead(id);
    EXPECT_EQ(0, final_head.rc);
    EXPECT_EQ(200u, final_head.status);
    std::string body = final_head.body;
    // The body may arrive together with the head or after it, depending on how the bytes were
    // split on the way. Reading on is needed only in the second case.
    if (!final_head.complete) {
        std::vector<unsigned int> slices;
        ASSERT_EQ(0, ReadRest(id, body, slices));
    }
    EXPECT_EQ("some data", body);
    EXPECT_EQ(0, StopClientTransfer(id));
}

TEST_F(SyncClientTest, ChunkedAnswerIsJoined) {
    ScriptPeer peer([&](int fd) {
        ReadUntil(fd, "\r\n\r\n");
        SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n");
        // The pause makes it likely that the first chunk is read apart from the second; the joined
        // result must be the same either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SendAll(fd, "3\r\nefg\r\n0\r\n\r\n");
        WaitForClose(fd);
        return false;
    });
    const int id = Connected(peer.Port());
    ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_GET, "/c")));
    Head head = ReadHead(id);
    ASSERT_EQ(0, head.rc);
    std::string body = head.body;
    if (!head.complete) {
        std::vector<unsigned int> slices;
        ASSERT_EQ(0, ReadRest(id, body, slices));
    }
    // The chunks of 4 and 3 bytes are joined without their size lines, and the zero chunk ends the
    // body while the connection is still open.
    EXPECT_EQ("abcdefg", body);
    EXPECT_EQ(0, StopClientTransfer(id));
}

TEST_F(SyncClientTest, BadAndSilentPeersGiveTheirResultCodes) {
    // The first value bounds the wait for an answer, which keeps the silent case to 400 ms; the
    // second is the connect wait.
    StreamingManager::GetInstance()->SetClientTimeouts(kShortWait, kSyncConnectWait);
    struct Case {
        const char* name;
        std::function<bool(int)> script;
        int rc;
        bool removed;  // the session is gone afterwards
    };
    const std::vector<Case> cases = {
        {"silent",
         [](int fd) {
             WaitForClose(fd);
             return false;
         },
         SOCKET_IO_FAILED, false},
        {"reset",
         [](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             ResetClose(fd);
             return true;
         },
         SOCKET_IO_FAILED, false},
        {"head over 64 KiB",
         [](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             std::string head = "HTTP/1.1 200 OK\r\n";
             while (head.size() <= kMaxResponseHeadBytes) {
                 head += "X-Filler: " + std::string(100, 'f') + "\r\n";
             }
             SendAll(fd, head);
             WaitForClose(fd);
             return false;
         },
         PARSE_FAILED, true},
        {"malformed status line",
         [](int fd) {
             ReadUntil(fd, "\r\n\r\n");
             SendAll(fd, "HTTP/1.1 abc OK\r\n\r\n");
             WaitForClose(fd);
             return false;
         },
         PARSE_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer(c.script);
        const int id = Connected(peer.Port());
        ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_GET, "/")));
        EXPECT_EQ(c.rc, ReadHead(id).rc);
        // An I/O failure leaves the session in place until it is stopped, while a parse failure
        // has already removed it.
        EXPECT_EQ(c.removed ? 0 : 1, CountRunning(1));
        // Stopping succeeds in both situations, so a caller can stop after a failed read without
        // knowing which kind it was.
        EXPECT_EQ(0, StopClientTransfer(id));
    }
}

TEST_F(SyncClientTest, StopFromAnotherThreadWakesABlockedRead) {
    if (vrx_test::RunsUnderEmulator()) {
        GTEST_SKIP() << "under emulation /proc shows the emulator's system calls, not the read's";
    }
    ScriptPeer peer([](int fd) {
        WaitForClose(fd);
        return false;
    });
    const int id = Connected(peer.Port());
    ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_GET, "/")));
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        // Published before the read starts, so the main thread knows which task to watch.
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        EXPECT_EQ(SOCKET_IO_FAILED, ReadHead(id).rc);
    });
    // The read blocks on a peer that never answers (idle bound 30 s); the
    // stop must end it long before.
    ASSERT_TRUE(BlockedInPoll(tid));
    EXPECT_EQ(0, StopClientTransfer(id));
    reader.join();
    // The stop also removed the id, so a later read fails at the lookup and not at the socket.
    EXPECT_EQ(SESSION_NOT_FOUND, ReadHead(id).rc);
}

TEST_F(SyncClientTest, TerminationWakesABlockedReadAndOutlivesIt) {
    if (vrx_test::RunsUnderEmulator()) {
        GTEST_SKIP() << "under emulation /proc shows the emulator's system calls, not the read's";
    }
    ScriptPeer peer([](int fd) {
        WaitForClose(fd);
        return false;
    });
    const int id = Connected(peer.Port());
    ASSERT_EQ(0, SendRequest(id, NewRequest(HTTP_GET, "/")));
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        EXPECT_EQ(SOCKET_IO_FAILED, ReadHead(id).rc);
    });
    ASSERT_TRUE(BlockedInPoll(tid));
    // Termination ends the session itself, so no StopClientTransfer is needed here. The reader is
    // joined afterwards and may still be on its way out of the call when this returns.
    ASSERT_EQ(0, TerminateStreamingManager());
    reader.join();
    ASSERT_EQ(0, InitializeStreamingManager());  // for TearDown
}

TEST_F(SyncClientTest, UnreachableOrUnansweredConnectsFail) {
    int id = -1;
    ASSERT_EQ(0, StartSyncClient(&id));
    // Nothing listens on that port, so loopback refuses the connection at once.
    EXPECT_EQ(CONNECT_FAILED, ConnectSyncClient(id, "127.0.0.1", FreePort()));
    // The id outlives the failed connect: the send reports a socket failure, not an unknown
    // session, and the stop below still finds it.
    EXPECT_EQ(SOCKET_IO_FAILED, SendRequest(id, NewRequest(HTTP_GET, "/")));
    EXPECT_EQ(0, StopClientTransfer(id));

    // A listener whose queue is full drops further connection attempts:
    // the connection is never made.
    StreamingManager::GetInstance()->SetClientTimeouts(kClientIdleTimeout, kShortWait);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    // On Linux a backlog of 0 still lets one finished connection queue up. Port 0 in the bind let
    // the kernel pick the port, which getsockname reads back.
    ASSERT_EQ(0, ::listen(listener, 0));
    socklen_t len = sizeof(a);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a connect that meets the full queue would otherwise hang the test
        // itself.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    vrx_test::LogCapture capture;
    ASSERT_EQ(0, StartSyncClient(&id));
    EXPECT_EQ(CONNECT_FAILED, ConnectSyncClient(id, "127.0.0.1", ntohs(a.sin_port)));
    EXPECT_TRUE(capture.Contains("Error: timed_wait failed!"));
    EXPECT_EQ(0, StopClientTransfer(id));
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST_F(SyncClientTest, ArgumentsAndUnknownIds) {
    int id = -1;
    EXPECT_EQ(INVALID_PARAMS, StartSyncClient(nullptr));
    // No session 101 was started here, yet the answer is INVALID_PARAMS: arguments are checked
    // before the id is looked up.
    EXPECT_EQ(INVALID_PARAMS, ConnectSyncClient(101, nullptr, 80));
    EXPECT_EQ(INVALID_PARAMS, ConnectSyncClient(101, "127.0.0.1", -1));
    EXPECT_EQ(INVALID_PARAMS, ConnectSyncClient(-1, "127.0.0.1", 80));
    EXPECT_EQ(SESSION_NOT_FOUND, ConnectSyncClient(777, "127.0.0.1", 80));
    EXPECT_EQ(INVALID_PARAMS, SendSyncHTTPRequest(101, nullptr));
    // Null data of length 0 is a valid way to end a body, so this call gets as far as the lookup.
    EXPECT_EQ(SESSION_NOT_FOUND, SendSyncHTTPPayload(777, nullptr, 0, true));
    ResHeaderInfo* header = nullptr;
    void* body = nullptr;
    unsigned int length = 0;
    bool complete = false;
    EXPECT_EQ(INVALID_PARAMS, ReadHTTPHeader(-1, &header, &body, length, complete));
    EXPECT_EQ(SESSION_NOT_FOUND, ReadHTTPData(777, &body, length, complete));
    ASSERT_EQ(0, StartSyncClient(&id));
    // One above the largest port. It passes the check for negative values and is refused as an
    // address, which takes a session that exists.
    EXPECT_EQ(INVALID_ADDRESS, ConnectSyncClient(id, "127.0.0.1", 65536));
    EXPECT_EQ(0, StopClientTransfer(id));
}

}  // namespace
