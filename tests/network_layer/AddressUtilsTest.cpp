// test-labels: unit
#include "network_layer/NetworkLayerApi.h"

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

namespace {

namespace nl = vrx_upnp::network_layer;

TEST(AddressUtilsTest, SameSubnetUnderAGivenMask) {
    struct Case {
        const char* a;
        const char* b;
        const char* mask;
        bool same;
        const char* log;  // expected message, or null
    };
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.77", "255.255.255.0", true, nullptr},
        {"192.168.1.10", "192.168.1.77", "255.255.255.128", true, nullptr},
        {"192.168.1.10", "192.168.1.200", "255.255.255.128", false, nullptr},
        {"192.168.1.10", "192.168.2.10", "255.255.255.0", false, nullptr},
        {"10.0.0.1", "127.0.0.1", "255.255.255.255", true, nullptr},
        {"127.0.0.5", "8.8.8.8", "", true, nullptr},
        {"", "192.168.1.1", "255.255.255.0", false, nullptr},
        {"192.168.1", "192.168.1.1", "255.255.255.0", false,
         "IP address is invalid : wrong value!"},
        {"192.168.1.1", "192.168.1.2", "255.255", false, "Subnet mask is invalid : wrong value!"},
        {"192 168 1 1", "192.168.1.2", "255.255.255.0", true, nullptr},
        {"99999999999.1.1.1", "1.1.1.1", "0.0.0.0", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b + " " + c.mask);
        vrx_test::LogCapture log;
        std::string mask = c.mask;
        EXPECT_EQ(c.same, nl::IsSameSubnet(c.a, c.b, mask));
        // A null log means that the messages are not checked, not that none may be written.
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(c.log));
        }
    }
}

}  // namespace
