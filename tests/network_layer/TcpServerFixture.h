#ifndef VRX_TESTS_NETWORK_LAYER_TCPSERVERFIXTURE_H
#define VRX_TESTS_NETWORK_LAYER_TCPSERVERFIXTURE_H

// A TCPServer on 127.0.0.1 (any port) with three I/O threads, and the
// callback handler's dispatch threads; the test registers its listeners.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/IncomingTCPSession.h"
#include "network_layer/ServerManager.h"
#include "network_layer/TCPServer.h"
#include "tests/network_layer/NetTestUtil.h"

namespace vrx_test {

constexpr char kLoopback[] = "127.0.0.1";

class TcpServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        vrx_upnp::network_layer::CallBackHandler::GetInstance()->StartCallbackThreads();
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this] { service_.run(); });
        }
        server_ = boost::make_shared<vrx_upnp::network_layer::TCPServer>(kLoopback, "lo", service_);
        port_ = 0;
        ASSERT_EQ(0, server_->Start(port_));
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        namespace nl = vrx_upnp::network_layer;
        server_->Stop();
        work_.reset();
        service_.stop();
        for (auto& t : threads_)
            t.join();
        server_->Reset();
        nl::CallBackHandler::GetInstance()->StopCallbackThreads();
        nl::CallBackHandler::DestroyInstance();
        nl::ServerManager::DestroyInstance();
        nl::IncomingTCPSession::SetRequestTimeout(std::chrono::milliseconds(0));
        nl::IncomingTCPSession::SetWriteTimeout(std::chrono::milliseconds(0));
        nl::IncomingTCPSession::SetAnswerTimeout(std::chrono::milliseconds(0));
    }

    // Sends `request` from `localIp` (empty: any) and returns all the server
    // wrote before closing.
    std::string Exchange(const std::string& request, bool* closed = nullptr,
                         const std::string& localIp = "") {
        Fd client = TcpConnect(kLoopback, port_, localIp);
        EXPECT_TRUE(client.ok());
        EXPECT_TRUE(SendAll(client.get(), request));
        return ReadUntilClosed(client.get(), Millis(10000), closed);
    }

    boost::asio::io_context service_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        service_.get_executor()};
    std::vector<std::thread> threads_;
    boost::shared_ptr<vrx_upnp::network_layer::TCPServer> server_;
    int port_ = 0;
};

}  // namespace vrx_test

#endif
