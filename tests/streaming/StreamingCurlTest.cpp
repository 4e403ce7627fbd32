// test-labels: threaded
#include "streaming/StreamingAPI.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "network_layer/NetworkInterfaceApi.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetNamespace.h"

using namespace vrx_upnp::streaming;

namespace {

// Serves one file through the streaming API the way a media application
// does: the head from request_received, then bounded pieces read from the
// file, each sent from payload_sent; uploads go to a file of their own.
class FileApp {
  public:
    // The 5243003 byte file goes out as 17 full pieces and a last one of 143003 bytes.
    static constexpr unsigned int kPiece = 300000;  // not a multiple of anything

    // The callbacks are plain functions with no context argument, so they reach their state
    // through this single instance.
    static FileApp& Get() {
        static FileApp app;
        return app;
    }
    static ServerAppCallbacks Table() {
        return ServerAppCallbacks{&OnNotify, &OnException, &OnRequest, &OnPayload, &OnSent};
    }
    // Runs before the servers start and forgets the sessions of an earlier test, so that a
    // repeated pair of ids begins with a fresh entry.
    void Configure(const std::string& file, const std::string& upload) {
        std::lock_guard<std::mutex> lock(mu_);
        file_ = file;
        upload_ = upload;
        sessions_.clear();
    }

  private:
    // State of one connection between callbacks. fd is -1 while no file is open for reading, left
    // counts the bytes still to be read from it, and upload is non-null just while a request body
    // is being written.
    struct Session {
        int fd = -1;
        long long left = 0;
        std::string piece;  // the non-final piece in flight
        FILE* upload = nullptr;
    };
    using Key = std::pair<int, int>;

    static void OnNotify(int, int, errorcodes) {}
    static void OnException(int server, int session, HTTPException) {
        Get().Drop({server, session});
    }

    // Looks the key up with find, so an exception for a session that never made a request adds no
    // entry. Whatever the broken transfer still had open is closed here, since no further callback
    // will finish it.
    void Drop(const Key& key) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(key);
        if (it != sessions_.end()) {
            if (it->second.fd >= 0) {
                ::close(it->second.fd);
            }
            if (it->second.upload != nullptr) {
                std::fclose(it->second.upload);
            }
            sessions_.erase(it);
        }
    }

    // Sends one response head. The strings are duplicated on the heap because FreeResponseHeader
    // releases them together with the struct. A null coding sends no transfer encoding, and last
    // says that no payload follows this head.
    static void Head(int server, int session, unsigned int status, long long length,
                     const char* coding, bool last) {
        ResHeaderInfo* h = static_cast<ResHeaderInfo*>(std::malloc(sizeof(ResHeaderInfo)));
        // Gives the fields that are not set below a defined value; malloc leaves them undefined.
        InitializeResponseInfo(h);
        h->version = HTTP_1_1;
        h->status_code = status;
        h->content_length = length;
        h->content_type = strdup("application/octet-stream");
        h->transfer_encoding = coding != nullptr ? strdup(coding) : nullptr;
        h->server = strdup("Tessaryn-test");
        SendHTTPResponse(server, session, h, last);
        FreeResponseHeader(h);
    }

    // Header and body belong to this callback, which must free both on every path. The lock is
    // held while Head sends, so sending must not run a callback on the same thread: mu_ is not
    // recursive.
    static void OnRequest(int server, int session, ReqHeaderInfo* header, void* body,
                          unsigned int length, bool complete) {
        FileApp& app = Get();
        // Copies what is needed later, because the header is freed before the request is handled.
        const std::string uri = header->uri;
        const bool expect = header->expect != nullptr;
        const int type = header->request_type;
        FreeRequestHeader(header);
        std::lock_guard<std::mutex> lock(app.mu_);
        Session& s = app.sessions_[{server, session}];
        // The first part of an upload may arrive with the request. If that is already everything,
        // 201 follows at once; otherwise the file stays open for OnPayload, and a client that sent
        // Expect gets an interim 100 so that it starts sending the rest.
        if (type == vrx_upnp::utils::HTTP_POST && uri == "/upload") {
            s.upload = std::fopen(app.upload_.c_str(), "wb");
            if (length > 0) {
                std::fwrite(body, 1, length, s.upload);
            }
            std::free(body);
            if (complete) {
                std::fclose(s.upload);
                s.upload = nullptr;
                Head(server, session, 201, 0, nullptr, true);
            } else if (expect) {
                Head(server, session, 100, 0, nullptr, false);
            }
            return;
        }
        std::free(body);
        if (uri != "/file" && uri != "/file-chunked") {
            Head(server, session, 404, 0, nullptr, true);
            return;
        }
        s.fd = ::open(app.file_.c_str(), O_RDONLY);
        // Seeking to the end yields the size; the second seek puts the offset back so that reading
        // starts at the first byte.
        s.left = ::lseek(s.fd, 0, SEEK_END);
        ::lseek(s.fd, 0, SEEK_SET);
        const bool chunked = uri == "/file-chunked";
        const bool head_only = type == vrx_upnp::utils::HTTP_HEAD;
        // A HEAD answer states the size but has no body, so the file is closed here and the head
        // goes out as the last thing sent.
        if (head_only) {
            ::close(s.fd);
            s.fd = -1;
        }
        Head(server, session, 200, s.left, chunked ? "chunked" : nullptr, head_only);
    }

    // Takes the rest of a request body. With no upload open, as for a GET that carries a body, the
    // bytes are just freed.
    static void OnPayload(int server, int session, void* body, unsigned int length, bool complete) {
        FileApp& app = Get();
        std::lock_guard<std::mutex> lock(app.mu_);
        Session& s = app.sessions_[{server, session}];
        if (s.upload != nullptr) {
            if (length > 0) {
                std::fwrite(body, 1, length, s.upload);
            }
            // The file is closed before 201 goes out, so a client that has seen the answer finds
            // the upload whole on disk.
            if (complete) {
                std::fclose(s.upload);
                s.upload = nullptr;
                Head(server, session, 201, 0, nullptr, true);
            }
        }
        std::free(body);
    }

    // Drives the download: each call means that the previous send is done, so it reads and sends
    // the next piece. Just one piece per session is in memory at a time.
    static void OnSent(int server, int session, unsigned int) {
        FileApp& app = Get();
        std::lock_guard<std::mutex> lock(app.mu_);
        Session& s = app.sessions_[{server, session}];
        const unsigned int n = static_cast<unsigned int>(std::min<long long>(kPiece, s.left));
        // With 600000 bytes left, the first call sends 300000 and is not last; the second finds n
        // equal to left and is. An empty file gives 0 == 0, a last piece of no bytes.
        const bool last = n == s.left;
        // A piece that is not the last stays in the session, where it must remain unchanged until
        // the next call here. The last one is allocated with malloc and given away with the send;
        // malloc(1) for an empty piece keeps the pointer non-null.
        char* data = last ? static_cast<char*>(std::malloc(n > 0 ? n : 1))
                          : (s.piece.resize(n), &s.piece[0]);
        ssize_t got = ::read(s.fd, data, n);
        s.left -= got > 0 ? got : 0;
        if (last) {
            ::close(s.fd);
            s.fd = -1;
        }
        // A refused send leaves the last buffer with the caller. The other pieces belong to the
        // session and must not be freed here.
        if (SendHTTPPayload(server, session, data, n, last) != 0 && last) {
            std::free(data);
        }
    }

    // Guards the paths and the session map, which the test thread and the callbacks both use.
    std::mutex mu_;
    std::string file_;
    std::string upload_;
    std::map<Key, Session> sessions_;
};

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// difference.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a real curl against a server on the loopback address. TearDown also runs after a skipped or
// failed SetUp, so started_ and dir_ tell it how far the setup came.
class CurlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (vrx_test::RunCommand("command -v curl").status != 0) {
            GTEST_SKIP() << "curl is not installed";
        }
        char tmpl[] = "/tmp/vrx-curl-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        file_ = dir_ + "/media.bin";
        // Gives 5243003 bytes, a number the HEAD test repeats literally. The fixed seed makes the
        // content the same on every run.
        std::string content(5 * 1024 * 1024 + 123, '\0');
        std::mt19937 rng(7);
        for (char& c : content) {
            c = static_cast<char>(rng());
        }
        std::ofstream(file_, std::ios::binary) << content;
        FileApp::Get().Configure(file_, dir_ + "/uploaded.bin");

        // Must come before StartServers, which accepts only the address of a known interface.
        ASSERT_EQ(0, vrx_upnp::network_layer::NotifyNICAdded("vrxlo", "127.0.0.1", "255.0.0.0"));
        ASSERT_EQ(0, InitializeStreamingManager());
        started_ = true;
        ServerAppCallbacks table = FileApp::Table();
        stServer* servers = nullptr;
        int profile = 0;
        // Port 0 leaves the choice to the system; the port in use is read from the returned list.
        ASSERT_EQ(0, StartServers(&table, "127.0.0.1", 0, &servers, &profile));
        port_ = servers->port;
        FreeServerInfoList(servers);
    }
    void TearDown() override {
        if (started_) {
            // Terminating first ends the callbacks before the files they use are removed.
            EXPECT_EQ(0, TerminateStreamingManager());
        }
        if (!dir_.empty()) {
            vrx_test::RunCommand("rm -rf " + dir_);
        }
    }
    // Shows errors but no progress, and gives up after 20 seconds so that a stalled transfer fails
    // instead of hanging the test.
    vrx_test::CommandResult Curl(const std::string& args) {
        return vrx_test::RunCommand("curl -sS --max-time 20 " + args);
    }
    std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    vrx_test::LogCapture log_;
    bool started_ = false;
    std::string dir_;
    std::string file_;
    int port_ = 0;
};

TEST_F(CurlTest, FileArrivesWholeAsPlainAndAsChunkedBody) {
    const std::string original = ReadFile(file_);
    for (const char* path : {"/file", "/file-chunked"}) {
        SCOPED_TRACE(path);
        const std::string out = dir_ + "/out.bin";
        auto r = Curl("-o " + out + " -w '%{http_code} %{size_download}' " + Url(path));
        ASSERT_TRUE(r.ok()) << r.output;
        EXPECT_EQ("200 " + std::to_string(original.size()), r.output);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of random
        // bytes.
        EXPECT_TRUE(ReadFile(out) == original) << "body differs";
    }
}

TEST_F(CurlTest, HeadAndMissingPathAndUploadWithExpectContinue) {
    auto head = Curl("-I " + Url("/file"));
    ASSERT_TRUE(head.ok()) << head.output;
    EXPECT_NE(std::string::npos, head.output.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, head.output.find("Content-Length: 5243003\r\n"));
    EXPECT_NE(std::string::npos, head.output.find("Server: Tessaryn-test\r\n"));

    auto missing = Curl("-o /dev/null -w '%{http_code}' " + Url("/nothing"));
    EXPECT_EQ("404", missing.output);

    // curl asks for 100-continue before a body this large.
    auto up = Curl("-o /dev/null -w '%{http_code}' -H 'Expect: 100-continue' --data-binary @" +
                   file_ + " " + Url("/upload"));
    ASSERT_TRUE(up.ok()) << up.output;
    EXPECT_EQ("201", up.output);
    EXPECT_TRUE(ReadFile(dir_ + "/uploaded.bin") == ReadFile(file_)) << "upload differs";

    // Opening the upload file truncates it, so the content left by the first upload cannot make
    // this comparison pass.
    auto chunked_up = Curl(
        "-o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' "
        "--data-binary @" +
        file_ + " " + Url("/upload"));
    ASSERT_TRUE(chunked_up.ok()) << chunked_up.output;
    EXPECT_EQ("201", chunked_up.output);
    EXPECT_TRUE(ReadFile(dir_ + "/uploaded.bin") == ReadFile(file_)) << "chunked upload differs";
}

// A body on a GET or HEAD is read and handed on, the file is served and
// the connection closes; a POST answered with chunked coding is framed.
// No descriptor stays behind.
TEST_F(CurlTest, BodiesOfAnyMethodAndAChunkedAnswerToAPost) {
    const std::string original = ReadFile(file_);
    // Counts through the pid of the test, because /proc/self in the child would be the child's
    // own. The number is only good for comparing with another count taken the same way.
    auto descriptors = [] {
        auto r = vrx_test::RunCommand("ls /proc/" + std::to_string(::getpid()) + "/fd | wc -l");
        return std::atoi(r.output.c_str());
    };
    // Taken with the server already running, so its listening socket is part of the baseline.
    const int baseline = descriptors();
    const std::string out = dir_ + "/out.bin";
    const std::string small = dir_ + "/small.bin";
    // The temporary stream closes at the end of the statement, so the byte is on disk before curl
    // reads the file.
    std::ofstream(small, std::ios::binary) << "X";
    const std::string requests[] = {
        "-X GET --data-binary @" + small + " " + Url("/file"),
        "-X GET -H 'Transfer-Encoding: chunked' --data-binary @" + small + " " + Url("/file"),
        "-X POST --data-binary @" + small + " " + Url("/file-chunked"),
    };
    // Fifteen connections in all: one descriptor left behind by each would stand out clearly from
    // the baseline.
    for (int round = 0; round < 5; ++round) {
        for (const std::string& request : requests) {
            SCOPED_TRACE(request);
            auto r = Curl("-o " + out + " -w '%{http_code} %{size_download}' " + request);
            ASSERT_TRUE(r.ok()) << r.output;
            EXPECT_EQ("200 " + std::to_string(original.size()), r.output);
            EXPECT_TRUE(ReadFile(out) == original) << "body differs";
        }
    }
    // curl's -I takes no body; told HEAD by -X it waits for a body that a
    // HEAD answer never has, until the close: only the head is compared.
    auto head = Curl("-D - -o /dev/null -X HEAD --data-binary @" + small + " " + Url("/file"));
    EXPECT_NE(std::string::npos, head.output.find("HTTP/1.1 200 OK\r\n")) << head.output;
    // The last connection closes a moment after its final write.
    for (int i = 0; i < 500 && descriptors() > baseline; ++i) {
        // Waits up to 500 times 10 ms, 5 seconds in all, and stops as soon as the count is back.
        usleep(10 * 1000);
    }
    EXPECT_LE(descriptors(), baseline);
}

}  // namespace
