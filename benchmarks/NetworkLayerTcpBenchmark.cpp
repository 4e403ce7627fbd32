// Requests per second through a TCPServer and the callback handler, with a
// listener that answers at once; each client thread opens one connection
// per request (the server serves one request per connection).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/make_shared.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/ServerManager.h"
#include "network_layer/TCPServer.h"
#include "tests/network_layer/NetTestUtil.h"

namespace {

using namespace vrx_test;
namespace nl = vrx_upnp::network_layer;

// Runs a TCP server and its callback handler inside the benchmark process and times full request
// and reply round trips against it. A client thread connects and sends a GET, the handler matches
// it to EchoListener, and the listener sends the URI back as the body. The client then reads until
// the connection closes. All client threads share one EchoServer, built on first use.
class EchoListener : public nl::TCPRequestListener {
  public:
    void OnTCPRequestReceived(boost::shared_ptr<vrx_upnp::utils::HTTPInfo> request,
                              void* session) override {
        std::string uri;
        request->GetURI(uri);
        // The reply is on the heap because it is passed on by pointer and is not deleted here. For
        // "/echo" the Content-Length is 5.
        std::string* reply = new std::string(
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(uri.size()) + "\r\n\r\n" + uri);
        nl::SendResponsePacket(reply, static_cast<int>(reply->size()), session);
    }
};

// The server side, shared by all benchmark threads.
struct EchoServer {
    // The work guard keeps service.run() from returning while there is nothing to do, so the
    // threads can start before the server has posted any work.
    EchoServer() : work(service.get_executor()) {
        nl::CallBackHandler::GetInstance()->StartCallbackThreads();
        int id = 0;
        // The pattern is registered before the server starts, so the first request already finds
        // its listener.
        nl::CallBackHandler::GetInstance()->RegisterTCPPattern(
            {"GET ,/"}, boost::make_shared<EchoListener>(), id);
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([this] { service.run(); });
        }
        server = boost::make_shared<nl::TCPServer>("127.0.0.1", "lo", service);
        server->Start(port);
    }
    // The order matters: the server stops first, then the io_context is released and stopped so
    // that run() returns and the joins can finish. The shared singletons go last, when no service
    // thread can still use them.
    ~EchoServer() {
        server->Stop();
        work.reset();
        service.stop();
        for (auto& t : threads)
            t.join();
        nl::CallBackHandler::GetInstance()->StopCallbackThreads();
        nl::CallBackHandler::DestroyInstance();
        nl::ServerManager::DestroyInstance();
    }
    boost::asio::io_context service;
    // Declared after service because it is built from its executor; members are also destroyed in
    // reverse order.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
    boost::shared_ptr<nl::TCPServer> server;
    int port = 0;
};

// Created on first use and kept for the whole run.
EchoServer& Server() {
    static EchoServer server;
    return server;
}

void BM_TcpEchoRequests(benchmark::State& state) {
    // Building the server happens here, outside the timed loop.
    const int port = Server().port;
    const std::string request = "GET /echo HTTP/1.1\r\nHost: bench\r\n\r\n";
    for (auto _ : state) {
        Fd client = TcpConnect("127.0.0.1", port);
        if (!client.ok() || !SendAll(client.get(), request)) {
            state.SkipWithError("connect or send failed");
            break;
        }
        std::string answer = ReadUntilClosed(client.get(), Millis(5000));
        // The path occurs only in the reply's body, so finding it shows that the listener's answer
        // arrived and not just a head.
        if (answer.find("/echo") == std::string::npos) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpEchoRequests)->Threads(1)->Threads(16)->Threads(100)->UseRealTime();

}  // namespace
