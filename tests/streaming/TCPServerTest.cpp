/*
 * Checks how TCPServer starts and stops when no client ever connects. One test passes Start
 * unusable arguments and expects an error code, a log line and a harmless Stop; the other starts a
 * server, stops it and starts a second on the same port. Neither runs its io_context before the
 * servers are stopped, so the results come from the calls themselves, not from handlers.
 */
#include "streaming/TCPServer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tests/streaming/StreamingTestApp.h"
#include "tests/support/LogCapture.h"

using namespace vrx_upnp::streaming;

namespace {

// Start's failures need no running manager: nothing is accepted.
TEST(TCPServerTest, StartRefusesBadTablesPortsAndAddresses) {
    vrx_test::LogCapture log;
    boost::asio::io_context io;
    ServerAppCallbacks table = vrx_test_streaming::TestApp::Table();
    ServerAppCallbacks partial = table;
    partial.request_received = nullptr;
    struct Case {
        const char* name;
        const ServerAppCallbacks* callbacks;
        const char* ip;
        int port;
        int result;
        const char* logged;
    };
    const Case cases[] = {
        {"incomplete table", &partial, "127.0.0.1", 0, INVALID_CALLBACKS, "Invalid params."},
        {"port out of range", &table, "127.0.0.1", 70000, INVALID_ADDRESS, "Port is invalid!"},
        {"not an address", &table, "no.such.address", 0, SERVER_START_FAILED, "Resolver error"},
        {"address of no interface", &table, "192.0.2.1", 40000, SERVER_START_FAILED,
         "acceptor bind error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        auto server = boost::make_shared<TCPServer>(c.callbacks, c.ip, "lo", c.port, io, 1000);
        // No real port is -1, so finding it unchanged shows that a failed Start leaves the output
        // alone.
        int port = -1;
        EXPECT_EQ(c.result, server->Start(port));
        EXPECT_EQ(-1, port);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_EQ(0, server->Stop());
    }
}

TEST(TCPServerTest, StartBindsAndReportsThePortAndStopReleasesIt) {
    vrx_test::LogCapture log;
    boost::asio::io_context io;
    ServerAppCallbacks table = vrx_test_streaming::TestApp::Table();
    auto server = boost::make_shared<TCPServer>(&table, "127.0.0.1", "lo", 0, io, 1000);
    // The server was given port 0, so the system picks a free one and Start must report it here.
    int port = 0;
    ASSERT_EQ(0, server->Start(port));
    EXPECT_GT(port, 0);
    EXPECT_EQ(port, server->GetPort());
    EXPECT_EQ("127.0.0.1", server->GetIP());
    EXPECT_EQ("lo", server->GetInterfaceName());
    EXPECT_EQ(1000, server->GetServerId());
    EXPECT_TRUE(log.Contains("TCP Server Started 127.0.0.1, Port :" + std::to_string(port)));
    stRunningSession* list = nullptr;
    EXPECT_EQ(0, server->GetAllConnectedDeviceInfo(&list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, server->Stop());
    // The port is free again.
    auto again = boost::make_shared<TCPServer>(&table, "127.0.0.1", "lo", port, io, 1001);
    int second = 0;
    ASSERT_EQ(0, again->Start(second));
    EXPECT_EQ(port, second);
    again->Stop();
    // run() returns once no work is left, so an accept still pending after Stop would hang the
    // test here.
    io.run();  // the aborted accepts complete with no manager to find
}

}  // namespace
