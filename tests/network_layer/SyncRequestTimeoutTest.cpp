// test-labels: slow netns
#include "network_layer/ClientManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "network_layer/NetworkLimits.h"
#include "tests/network_layer/LayerTestbed.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace vrx_test;
namespace nl = vrx_upnp::network_layer;

class SyncRequestTimeoutTest : public LayerTestbed {};

TEST_F(SyncRequestTimeoutTest, PeerThatNeverAnswersEndsTheBlockingRequestAfterThirtySeconds) {
    LogCapture log;
    Fd listen = PeerTcpListen(kPeerWlanIp, 9100);
    std::thread peer([&] {
        Fd conn = TcpAccept(listen.get());
        ReadHead(conn.get());
        ReadUntilClosed(conn.get(), Millis(60000));  // silent until reset
    });
    boost::shared_ptr<vrx_upnp::utils::HTTPInfo> response;
    auto begin = std::chrono::steady_clock::now();
    int result = nl::SendSyncTCPPacket(
        kPeerWlanIp, 9100, "SUBSCRIBE /evt HTTP/1.1\r\nHOST: 10.77.0.2:9100\r\n\r\n", 0, response);
    auto elapsed = std::chrono::steady_clock::now() - begin;
    peer.join();
    EXPECT_EQ(2004, result);
    EXPECT_GE(elapsed, nl::kSyncRequestTimeout - std::chrono::seconds(1));
    EXPECT_LT(elapsed, nl::kSyncRequestTimeout + std::chrono::seconds(15));
    EXPECT_TRUE(log.Contains("sync request timed out!"));
    EXPECT_EQ(0u, nl::ClientManager::GetInstance()->SessionCount());
}

}  // namespace
