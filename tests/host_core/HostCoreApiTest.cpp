// test-labels: threaded
#include "host_core/HostCoreApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "tests/support/LogCapture.h"

namespace {

namespace hc = vrx_upnp::host_core;
namespace nl = vrx_upnp::network_layer;
using vrx_test::LogCapture;

// True when each needle is in a captured line, in this order.
bool InOrder(const LogCapture& log, const std::vector<std::string>& needles) {
    // Works on its own copy of the lines, so anything logged during the search cannot disturb the
    // iterators.
    std::vector<vrx_test::CapturedLine> lines = log.Lines();
    auto at = lines.begin();
    for (const std::string& needle : needles) {
        at = std::find_if(at, lines.end(), [&](const vrx_test::CapturedLine& line) {
            return line.text.find(needle) != std::string::npos;
        });
        if (at == lines.end()) {
            return false;
        }
        // Moves past the matched line, so that each needle needs a later line of its own and one
        // line cannot satisfy two of them.
        ++at;
    }
    return true;
}

std::vector<std::string> ActiveSelected() {
    std::vector<nl::NetInfo> nics;
    nl::GetActiveSelectedNetworkInterfaces(&nics);
    std::vector<std::string> names;
    for (const nl::NetInfo& nic : nics) {
        names.push_back(nic.name);
    }
    return names;
}

TEST(HostCoreApiTest, TheBridgeOrder) {
    LogCapture log;
    // With default settings the network layer, the monitor and the streaming manager all start, in
    // that order. TerminateCore has to undo them in reverse.
    hc::CoreStart start = hc::InitializeCore(hc::CoreSettings());
    EXPECT_EQ(0, start.network_layer);
    EXPECT_EQ(0, start.monitor);
    EXPECT_EQ(0, start.streaming_manager);
    EXPECT_TRUE(
        InOrder(log, {"InitializeNetworkLayer result = 0", "InitializeNetworkMonitor result = 0",
                      "InitializeStreamingManager result = 0"}));
    EXPECT_EQ(0, hc::TerminateCore(hc::CoreSettings()));
    EXPECT_TRUE(
        InOrder(log, {"TerminateStreamingManager result = 0", "TerminateNetworkMonitor result = 0",
                      "TerminateNetworkLayer result = 0"}));
}

TEST(HostCoreApiTest, ReportedInterfacesAfterTheSelection) {
    LogCapture log;
    hc::CoreSettings settings;
    settings.interfaces = {"wlan0"};
    settings.monitor = false;
    bool layer_up = false;
    // Both flags start at the opposite of what is expected, so the test also fails if the callback
    // is never run.
    bool streaming_up = true;
    // Runs inside InitializeCore and reads the log at that moment, which places the callback after
    // the network layer is up and before the streaming manager starts.
    settings.report_interfaces = [&] {
        layer_up = log.Contains("InitializeNetworkLayer result = 0");
        streaming_up = log.Contains("InitializeStreamingManager result");
        nl::NotifyNICAdded("wlan0", "10.79.5.1", "255.255.255.0");
    };
    hc::CoreStart start = hc::InitializeCore(settings);
    EXPECT_EQ(0, start.streaming_manager);
    EXPECT_TRUE(layer_up);
    EXPECT_FALSE(streaming_up);
    // The interface was selected by name before it was reported, and must still come out as active
    // and selected once the report arrives.
    EXPECT_EQ(std::vector<std::string>{"wlan0"}, ActiveSelected());
    EXPECT_FALSE(log.Contains("InitializeNetworkMonitor result"));
    // Gets the same settings as the start: with monitor false, the monitor is left out of the
    // shutdown as well.
    EXPECT_EQ(0, hc::TerminateCore(settings));
    EXPECT_FALSE(log.Contains("TerminateNetworkMonitor result"));
    EXPECT_TRUE(
        InOrder(log, {"TerminateStreamingManager result = 0", "TerminateNetworkLayer result = 0"}));
}

}  // namespace
