/*
 * Exercises the streaming layer's record helpers directly, with no server or network. One test
 * checks that a callback table is accepted only when complete and can be copied; the other builds
 * a server list, checks its order and fields, and frees it.
 */
#include "streaming/StreamingRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/LogCapture.h"

using namespace vrx_upnp::streaming;
using vrx_test::LogCapture;

namespace {

// Empty callbacks: only their non-null addresses matter, as none is called.
void N(int, int, errorcodes) {}
void X(int, int, HTTPException) {}
void R(int, int, ReqHeaderInfo*, void*, unsigned int, bool) {}
void P(int, int, void*, unsigned int, bool) {}
void W(int, int, unsigned int) {}

TEST(StreamingRecordsTest, CallbackTablesMustBeComplete) {
    LogCapture capture;
    ServerAppCallbacks full{N, X, R, P, W};
    EXPECT_TRUE(ValidateServerCallbacks(&full));
    for (int slot = 0; slot < 5; ++slot) {
        ServerAppCallbacks t = full;
        // Views the table as five pointers so that each pass clears one in a fresh copy, e.g. slot
        // 2 drops R. The loop bound must follow the number of callbacks.
        void** slots = reinterpret_cast<void**>(&t);
        slots[slot] = nullptr;
        EXPECT_FALSE(ValidateServerCallbacks(&t)) << slot;
    }
    EXPECT_FALSE(ValidateServerCallbacks(nullptr));
    EXPECT_TRUE(capture.Contains("Invalid params."));
    const ServerAppCallbacks* src = &full;
    ServerAppCallbacks* copy = DupServerCallbacks(src);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, std::memcmp(copy, &full, sizeof(full)));
    std::free(copy);
    const ServerAppCallbacks* none = nullptr;
    EXPECT_EQ(nullptr, DupServerCallbacks(none));
}

TEST(StreamingRecordsTest, ServerListAppendsAtTheEnd) {
    stServer* list = nullptr;
    AddServerInfo(1000, "10.0.0.1", "wlan0", 12345, &list);
    // An empty interface name is stored as null, checked below.
    AddServerInfo(1001, "10.0.0.2", "", 12346, &list);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(1000, list->server_id);
    EXPECT_STREQ("10.0.0.1", list->ip);
    EXPECT_STREQ("wlan0", list->interface_name);
    ASSERT_NE(nullptr, list->next);
    EXPECT_EQ(1001, list->next->server_id);
    EXPECT_EQ(12346, list->next->port);
    EXPECT_EQ(nullptr, list->next->interface_name);
    EXPECT_EQ(nullptr, list->next->next);
    FreeServerInfoList(list);
    // Every release function must accept null.
    FreeServerInfoList(nullptr);
    FreeRequestHeader(nullptr);
    FreeResponseHeader(nullptr);
    FreeRunningSession(nullptr);
    FreeAdditionalHeaders(nullptr);
    Free(nullptr);
}

}  // namespace
