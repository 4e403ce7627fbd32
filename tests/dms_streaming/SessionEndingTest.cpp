// The registry's one removal path, driven through the streaming layer's
// callbacks without sockets: however many reports of an upload's end
// arrive, and in whatever order, the host hears of it once, and a server
// that goes away reports no failure.
#include "dms_streaming/StreamingServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "streaming/StreamingRecords.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

namespace streaming = vrx_upnp::streaming;

// Counts the two final notices and ignores progress. The counters are plain ints read right after
// a callback returns, which works only while the host is told on the calling thread.
struct CountingHost : HTTPRequestListener {
    FileInfo* OnRequestReceived(std::string const&) override { return nullptr; }
    void OnFileReceiveFailed(std::string const&, std::string const&) override { ++failed; }
    void OnFileReceiveProgressUpdated(std::string const&, std::string const&, long long,
                                      long long) override {}
    void OnFileReceiveCompleted(std::string const&, std::string const&) override { ++completed; }
    int failed = 0;
    int completed = 0;
};

enum class Report { kSocketClosed, kBodyPiece, kServerGone };

// The name also becomes part of the test name and of the upload's file name, so it must be unique
// and hold only letters, digits and underscores. The failed field is the number of failure notices
// expected after all the reports.
struct Case {
    const char* name;
    std::vector<Report> reports;
    int failed;
};

// GoogleTest finds this by argument type and prints the name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SessionEndingTest : public ::testing::TestWithParam<Case> {};

// Copies the text to the heap without its terminating zero, so the length has to be passed along,
// 5 for "hello". The test hands the buffer on and does not free it.
void* Piece(const char* text) {
    void* data = std::malloc(std::strlen(text));
    std::memcpy(data, text, std::strlen(text));
    return data;
}

TEST_P(SessionEndingTest, EachUploadEndIsReportedOnce) {
    const Case& c = GetParam();
    // The process id and the case name keep test runs that go on at the same time from writing to
    // one file.
    const std::string location =
        ::testing::TempDir() + "vrx_ending_" + std::to_string(::getpid()) + "_" + c.name;
    CountingHost host;
    StreamingServer::SetRequestReceivedListener(&host);
    ASSERT_EQ(0, StreamingServer::RegisterUri("/up.bin", location, 0));
    const int server = 7;
    const int session = 70;
    // Session 0 in this callback means the server as a whole. It makes server 7 known before a
    // request arrives on it.
    StreamingServer::ExceptionNotificationCallback(server, 0, streaming::NETWORK_ENABLED);

    auto* header =
        static_cast<streaming::ReqHeaderInfo*>(std::calloc(1, sizeof(streaming::ReqHeaderInfo)));
    streaming::InitializeRequestHeaderInfo(header);
    header->request_type = vrx_upnp::utils::HTTP_POST;
    header->version = streaming::HTTP_1_1;
    header->uri = strdup("/up.bin");
    // No body bytes and a false last flag leave the upload open, so each report that follows meets
    // a session still waiting for its data.
    StreamingServer::HTTPRequestReceived(server, session, header, nullptr, 0, false);
    ASSERT_EQ(1u, StreamingServer::SessionCount());

    for (Report report : c.reports) {
        switch (report) {
            case Report::kSocketClosed:
                StreamingServer::ExceptionNotificationCallback(server, session,
                                                               streaming::SOCKET_CLOSED);
                break;
            case Report::kBodyPiece:
                // No connection behind it: the 200 cannot be sent, so the
                // last piece fails the upload.
                StreamingServer::PayloadReceived(server, session, Piece("hello"), 5, true);
                break;
            case Report::kServerGone:
                StreamingServer::ExceptionNotificationCallback(server, 0,
                                                               streaming::NETWORK_DISABLED);
                break;
        }
    }
    // In BodyFailedThenClientGone the last piece fails the upload, which removes the session and
    // counts one failure. The socket report then finds no session and the count stays at 1.
    EXPECT_EQ(0u, StreamingServer::SessionCount());
    EXPECT_EQ(c.failed, host.failed);
    EXPECT_EQ(0, host.completed);
    // The streaming layer's state is static and outlives the test, so server 7 is taken off again
    // before the next case uses the same ids.
    StreamingServer::ExceptionNotificationCallback(server, 0, streaming::NETWORK_DISABLED);
    ::unlink(location.c_str());
}

TEST(SessionStopTest, StopReportsServerAndSessionCodes) {
    CountingHost host;
    StreamingServer::SetRequestReceivedListener(&host);
    const std::string location = ::testing::TempDir() + "vrx_stop_" + std::to_string(::getpid());
    ASSERT_EQ(0, StreamingServer::RegisterUri("/stop.bin", location, 0));
    StreamingServer::ExceptionNotificationCallback(9, 0, streaming::NETWORK_ENABLED);
    auto* header =
        static_cast<streaming::ReqHeaderInfo*>(std::calloc(1, sizeof(streaming::ReqHeaderInfo)));
    streaming::InitializeRequestHeaderInfo(header);
    header->request_type = vrx_upnp::utils::HTTP_POST;
    header->version = streaming::HTTP_1_1;
    header->uri = strdup("/stop.bin");
    StreamingServer::HTTPRequestReceived(9, 90, header, nullptr, 0, false);
    ASSERT_EQ(1u, StreamingServer::SessionCount());

    // The server is looked up first: session 90 exists, but not under server 10, which gives 1010.
    // A known server without the asked session gives 1011.
    EXPECT_EQ(1010, StreamingServer::StopStreamingServerSession(10, 90));
    EXPECT_EQ(1011, StreamingServer::StopStreamingServerSession(9, 91));
    EXPECT_EQ(0, StreamingServer::StopStreamingServerSession(9, 90));
    EXPECT_EQ(0u, StreamingServer::SessionCount());
    // The first stop has removed the session while server 9 is still known, so a repeated stop
    // gives 1011 and not 1010.
    EXPECT_EQ(1011, StreamingServer::StopStreamingServerSession(9, 90));
    // Cut off before its end: the host hears of the failure once.
    EXPECT_EQ(1, host.failed);
    StreamingServer::ExceptionNotificationCallback(9, 0, streaming::NETWORK_DISABLED);
    ::unlink(location.c_str());
}

// Every case ends the upload twice and the first report decides: a lost client or a failed body
// counts one failure, a server that went away counts none, and the second report adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Endings, SessionEndingTest,
    ::testing::Values(
        Case{"ClientGoneTwice", {Report::kSocketClosed, Report::kSocketClosed}, 1},
        Case{"BodyFailedThenClientGone", {Report::kBodyPiece, Report::kSocketClosed}, 1},
        Case{"ServerGoneThenClientGone", {Report::kServerGone, Report::kSocketClosed}, 0},
        Case{"ClientGoneThenLatePiece", {Report::kSocketClosed, Report::kBodyPiece}, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
