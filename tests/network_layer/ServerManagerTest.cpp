// test-labels: threaded
#include "network_layer/ServerManager.h"

#include <gtest/gtest.h>

#include "network_layer/CallBackHandler.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/UDPServer.h"
#include "tests/network_layer/NetTestUtil.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace vrx_test;
namespace nl = vrx_upnp::network_layer;

// The manager, the network interface data and the callback handler are process-wide singletons, so
// each test builds them up and destroys them again; a server left configured by one test would
// otherwise appear in the lists of the next.
class ServerManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        nl::CallBackHandler::GetInstance()->StartCallbackThreads();
        manager_ = nl::ServerManager::GetInstance();
        manager_->StartServerThreads(3, 1, 1);
    }
    void TearDown() override {
        // Server threads stop first and the callback handler goes last, so a request still in
        // progress on a server thread has a handler to be dispatched to.
        manager_->StopServerThreads();
        nl::ServerManager::DestroyInstance();
        nl::NetworkInterface::DestroyInstance();
        nl::CallBackHandler::GetInstance()->StopCallbackThreads();
        nl::CallBackHandler::DestroyInstance();
    }
    nl::ServerManager* manager_ = nullptr;
};

TEST_F(ServerManagerTest, LoopbackUdpServerIsNamedLocalhostAndListed) {
    LogCapture log;
    std::list<boost::shared_ptr<nl::IpInfo>> records;
    // An empty configuration is reported as 1, not as 0 with an empty list.
    EXPECT_EQ(1, manager_->GetConfiguredUdpPorts(records));
    EXPECT_TRUE(log.Contains("No configured UDP servers found!!!"));
    EXPECT_EQ(1, manager_->GetConfiguredTcpPorts(records));
    EXPECT_TRUE(log.Contains("No configured TCP servers found!!!"));
    EXPECT_TRUE(records.empty());

    // Port 0 lets the system choose: the record shows the bound port in port, while
    // configured_port stays 0.
    ASSERT_EQ(0, manager_->ConfigureUdpServerOnInterface("127.0.0.1", 0));
    ASSERT_EQ(0, manager_->GetConfiguredUdpPorts(records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("localhost", records.front()->interface_name);
    EXPECT_GT(records.front()->port, 0);
    EXPECT_EQ(0, records.front()->configured_port);
    ASSERT_EQ(1u, manager_->GetServers().size());
    EXPECT_EQ("localhost", manager_->GetServers().front()->GetInterfaceName());

    // An address of no known interface.
    EXPECT_EQ(2008, manager_->ConfigureUdpServerOnInterface("192.0.2.1", 1900));
    EXPECT_EQ(2008,
              manager_->ConfigureMulticastServerOnInterface("192.0.2.1", "239.255.255.250", 1900));
    EXPECT_TRUE(log.Contains("Network Info Not found"));

    // Removing the configuration stops and drops its server.
    ASSERT_EQ(0, manager_->ConfigureUdpServer(0, false));
    // The 0 passed above is the configured port, not the bound one, so that is the key a removal
    // needs.
    EXPECT_TRUE(manager_->GetServers().empty());
    records.clear();
    EXPECT_EQ(1, manager_->GetConfiguredUdpPorts(records));
}

TEST_F(ServerManagerTest, SendsOnANullSessionReturnOne) {
    LogCapture log;
    std::string data = "x";
    // The payloads live on this stack frame, which is only valid because a null session is refused
    // before the send takes anything over.
    EXPECT_EQ(1, manager_->SendResponsePacket(&data, 1, nullptr));
    EXPECT_EQ(1, manager_->SendSyncResponsePacket(data, 1, nullptr));
    EXPECT_EQ(1, manager_->SendBinaryResponsePacket(&data[0], 1, nullptr));
    EXPECT_TRUE(log.Contains("session_context is NULL"));
}

TEST_F(ServerManagerTest, UnknownInterfaceEventsChangeNothing) {
    LogCapture log;
    manager_->OnNetworkChanged("nosuch0", nl::NIC_ADDED);
    manager_->OnNetworkChanged("nosuch0", nl::NIC_REMOVED);
    EXPECT_TRUE(log.Contains("Network Info Not found"));
    EXPECT_TRUE(manager_->GetServers().empty());
}

}  // namespace
