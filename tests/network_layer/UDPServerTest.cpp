// test-labels: threaded
#include "network_layer/UDPServer.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/NetworkLimits.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace vrx_test;
using vrx_upnp::network_layer::CallBackHandler;
using vrx_upnp::network_layer::DatagramRequestAssembler;
using vrx_upnp::network_layer::UDPServer;

const char kLocal[] = "127.0.0.1";
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: ssdp:all\r\n\r\n";

// Runs one UDPServer on a single io thread and talks to it from a real socket, client_. Received
// datagrams pass through the callback handler to listener_, which records them for the checks.
class UDPServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CallBackHandler::GetInstance()->StartCallbackThreads();
        thread_ = std::thread([this] { service_.run(); });
        listener_ = boost::make_shared<RecordingUDPListener>();
        int id = 0;
        // kSearch carries every part of the first pattern; for the second the single word NOTIFY
        // is enough.
        ASSERT_EQ(0, CallBackHandler::GetInstance()->RegisterUDPPattern(
                         {"M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN", "NOTIFY"}, listener_, id));
        server_ = boost::make_shared<UDPServer>(kLocal, "lo", 0, service_);
        int port = 0;
        ASSERT_EQ(0, server_->Start(port));
        port_ = port;
        ASSERT_GT(port_, 0);
        client_ = UdpBind(kLocal, 0);
        ASSERT_TRUE(client_.ok());
    }
    void TearDown() override {
        // Stop goes first so the cancelled receive can still run its handler on the io thread;
        // Reset goes after the join, when no handler can be running.
        server_->Stop();
        work_.reset();
        service_.stop();
        thread_.join();
        server_->Reset();
        CallBackHandler::GetInstance()->StopCallbackThreads();
        CallBackHandler::DestroyInstance();
    }
    // A failed ASSERT leaves only this helper, so the calling test goes on, though it is marked as
    // failed.
    void Send(const std::string& data) { ASSERT_TRUE(UdpSend(client_.get(), kLocal, port_, data)); }

    boost::asio::io_context service_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        service_.get_executor()};
    std::thread thread_;
    boost::shared_ptr<UDPServer> server_;
    boost::shared_ptr<RecordingUDPListener> listener_;
    Fd client_;
    int port_ = 0;
};

TEST_F(UDPServerTest, DatagramIsDispatchedWithSenderAndLocalAddress) {
    Send(kSearch);
    ASSERT_TRUE(listener_->WaitForCount(1));
    SeenRequest seen = listener_->Seen()[0];
    EXPECT_EQ("M-SEARCH * HTTP/1.1", seen.start_line);
    EXPECT_EQ(kLocal, seen.client_ip);
    EXPECT_EQ(BoundPort(client_.get()), seen.client_port);
    EXPECT_EQ(kLocal, seen.my_ip);
}

TEST_F(UDPServerTest, MalformedDatagramIsDroppedAndTheNextParsesClean) {
    LogCapture log;
    Send("this is not HTTP\r\n\r\n");
    Send(kSearch);
    // Both datagrams come from one socket, so leftovers of the first would join the second; a
    // count of 1 with the right start line shows they were thrown away.
    ASSERT_TRUE(listener_->WaitForCount(1));
    EXPECT_TRUE(log.Contains("PARSER FAILURE Status:"));
    EXPECT_EQ(1u, listener_->Seen().size());
    EXPECT_EQ("M-SEARCH * HTTP/1.1", listener_->Seen()[0].start_line);
}

TEST_F(UDPServerTest, LongDatagramIsCutAt8191Bytes) {
    // Head and body fill 8192 bytes exactly: the cut drops the last body
    // byte, and the next datagram supplies it.
    std::string head = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nContent-Length: ";
    std::string tail_of_head = "\r\n\r\n";
    // The 4 stands for the digits of the length itself, checked below. The head up to the number
    // takes 52 bytes, so the body gets 8192 - 52 - 4 - 4 = 8132.
    std::size_t body_length = 8192 - head.size() - 4 - tail_of_head.size();
    std::string datagram = head + std::to_string(body_length) + tail_of_head;
    ASSERT_EQ(4u, std::to_string(body_length).size());
    datagram += std::string(body_length - 1, 'b') + "Y";
    ASSERT_EQ(8192u, datagram.size());
    Send(datagram);
    Send("Z");
    // The first datagram delivers 8131 body bytes and loses the Y, so the message stays open until
    // Z fills byte 8132.
    ASSERT_TRUE(listener_->WaitForCount(1));
    std::string body = listener_->Seen()[0].body;
    ASSERT_EQ(body_length, body.size());
    EXPECT_EQ('Z', body.back());
    EXPECT_EQ(std::string(body_length - 1, 'b'), body.substr(0, body_length - 1));
}

TEST_F(UDPServerTest, PartialMessageContinuesOnlyWithItsOwnSender) {
    const std::string partial = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n";
    Fd other = UdpBind(kLocal, 0);
    ASSERT_TRUE(other.ok());

    // Its own sender completes it.
    Send(partial);
    // The blank line alone ends the head, and with no Content-Length there is no body to wait for.
    Send("\r\n");
    ASSERT_TRUE(listener_->WaitForCount(1));
    EXPECT_EQ("NOTIFY * HTTP/1.1", listener_->Seen()[0].start_line);

    // Another sender's search is its own message, stamped with its sender.
    Send(partial);
    // The half message of client_ is given up as soon as another sender's datagram arrives.
    ASSERT_TRUE(UdpSend(other.get(), kLocal, port_, kSearch));
    ASSERT_TRUE(listener_->WaitForCount(2));
    EXPECT_EQ("M-SEARCH * HTTP/1.1", listener_->Seen()[1].start_line);
    EXPECT_EQ(BoundPort(other.get()), listener_->Seen()[1].client_port);

    // The dropped partial does not come back to swallow what follows.
    Send(kSearch);
    ASSERT_TRUE(listener_->WaitForCount(3));
    EXPECT_EQ("M-SEARCH * HTTP/1.1", listener_->Seen()[2].start_line);
    EXPECT_EQ(BoundPort(client_.get()), listener_->Seen()[2].client_port);
}

TEST_F(UDPServerTest, MessageGrowingPastTheBoundIsDropped) {
    LogCapture log;
    Send("NOTIFY * HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n");
    for (std::size_t sent = 0; sent <= vrx_upnp::network_layer::kMaxDatagramRequestBytes;
         sent += 8000) {
        Send(std::string(8000, 'x'));
    }
    Send(kSearch);
    ASSERT_TRUE(listener_->WaitForCount(1));
    EXPECT_TRUE(log.Contains("Datagram message exceeds"));
    EXPECT_EQ("M-SEARCH * HTTP/1.1", listener_->Seen()[0].start_line);
}

TEST_F(UDPServerTest, BusyPortMovesToTheNextFreeOne) {
    Fd holder = UdpBind(kLocal, 0);
    const int busy = BoundPort(holder.get());
    auto other = boost::make_shared<UDPServer>(kLocal, "lo", busy, service_);
    int port = busy;
    ASSERT_EQ(0, other->Start(port));
    EXPECT_GT(port, busy);
    EXPECT_EQ(port, other->GetPort());
    other->Stop();

    auto bad = boost::make_shared<UDPServer>("bad", "lo", 0, service_);
    // port still holds the value found above; the address is what makes this fail.
    EXPECT_EQ(2006, bad->Start(port));
}

TEST_F(UDPServerTest, StopCancelsTheReceiveAndStartResumesOnTheSamePort) {
    LogCapture log;
    EXPECT_EQ(0, server_->Stop());
    // Waiting for the canceled receive keeps it from overlapping the one that the next Start
    // queues.
    ASSERT_TRUE(PollUntil([&] { return log.Contains("[UDPServer::read_handler] Canceled"); }));
    // Stopping twice is allowed and returns 0 again.
    EXPECT_EQ(0, server_->Stop());
    // Start without an argument reuses the port bound earlier.
    ASSERT_EQ(0, server_->Start());
    EXPECT_EQ(port_, server_->GetPort());
    Send(kSearch);
    EXPECT_TRUE(listener_->WaitForCount(1));
}

}  // namespace
