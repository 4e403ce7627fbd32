// test-labels: netns
#include "framework_core/ApplicationInterfaceApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

namespace fc = vrx_upnp::framework_core;
namespace nl = vrx_upnp::network_layer;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The list as (name, ip) pairs, freed again; `result` gets the call's code.
Entries Available(int* result) {
    // The head has to be null on entry, because the call refuses a head that already points at
    // something.
    fc::NetworkInfo* list = nullptr;
    *result = fc::GetAvailableNetworkInterfaces(&list);
    Entries out;
    for (fc::NetworkInfo* n = list; n != nullptr; n = n->next) {
        // A missing field becomes visible text here. Building a std::string from a null pointer
        // would be undefined, and dropping the entry would hide it from the comparisons.
        out.emplace_back(n->name ? n->name : "(null)", n->ip ? n->ip : "(null)");
    }
    // The strings were copied into `out` above, so the list can go before the result is used.
    fc::FreeInterfaceList(list);
    return out;
}

// Tests `done` before looking at the clock, so a condition that already holds costs no sleep.
// After a miss it retries every 20 ms and gives up once 30 seconds have passed. The deadline is
// not checked while `done` runs, so a slow check can overrun it.
template <typename F>
bool PollFor(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The interface monitor inside a device namespace with wlan0 (10.77.0.1)
// and a second link eth1 (10.78.0.1), both up; nothing selected yet.
class ApplicationInterfaceApiTest : public ::testing::Test {
  protected:
    // The links are built from outside the device namespace; the thread enters it last, just
    // before the network layer starts, so that the layer sees wlan0 and eth1 rather than the
    // host's links.
    void SetUp() override {
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        NetNamespace& dev = bed_->Device();
        ASSERT_TRUE(
            dev.Ip("link add eth1 type veth peer name peer1 netns " + bed_->Peer().Name()).ok());
        ASSERT_TRUE(bed_->PeerUp("10.77.0.2/24"));
        ASSERT_TRUE(bed_->Peer().LinkUp("peer1"));
        ASSERT_TRUE(bed_->WlanAddAddress("10.77.0.1/24"));
        ASSERT_TRUE(dev.AddAddress("eth1", "10.78.0.1/24"));
        ASSERT_TRUE(bed_->WlanUp());
        ASSERT_TRUE(dev.LinkUp("eth1"));
        // A veth end has carrier once both ends are up, and the kernel may report it a little
        // later. Waiting for LOWER_UP on both links keeps the tests from starting while one is
        // still settling.
        ASSERT_TRUE(PollFor([&] {
            return dev
                .Exec(
                    "ip -o link show wlan0 | grep -q LOWER_UP && "
                    "ip -o link show eth1 | grep -q LOWER_UP")
                .ok();
        }));
        inside_ = std::make_unique<ScopedNetnsEntry>(dev);
        ASSERT_TRUE(inside_->ok());
        ASSERT_EQ(0, nl::InitializeNetworkLayer());
        // Set after the layer has started, so a skipped or half-finished SetUp does not make
        // TearDown terminate something that was not running.
        started_ = true;
    }
    // Stops the monitor before the layer, both while the thread is still in the device namespace.
    // The thread then leaves the namespace before the test bed that owns it is destroyed.
    void TearDown() override {
        if (started_) {
            nl::TerminateNetworkMonitor();
            EXPECT_EQ(0, nl::TerminateNetworkLayer());
        }
        inside_.reset();
        bed_.reset();
    }

    // Declared before `inside_`, so it is destroyed after it even without the explicit resets.
    std::unique_ptr<WlanTestbed> bed_;
    std::unique_ptr<ScopedNetnsEntry> inside_;
    bool started_ = false;
};

// Covers three refusals: no place for the result, a head that is not empty, and no active
// interface selected.
TEST_F(ApplicationInterfaceApiTest, ListNeedsAnEmptyHeadAndAnActiveSelection) {
    ASSERT_EQ(0, nl::InitializeNetworkMonitor());
    EXPECT_EQ(fc::kInterfaceFailure, fc::GetAvailableNetworkInterfaces(nullptr));
    // Stands for a list the caller already holds. The checks on `head` and on `sentinel.next` show
    // that a refused call neither replaces that list nor appends to it.
    fc::NetworkInfo sentinel{nullptr, nullptr, nullptr};
    fc::NetworkInfo* head = &sentinel;
    // With wlan0 selected, the non-null head is the one remaining reason for the next call to
    // fail.
    ASSERT_EQ(0, fc::ConfigureApplicationOnInterface("wlan0"));
    EXPECT_EQ(fc::kInterfaceFailure, fc::GetAvailableNetworkInterfaces(&head));
    EXPECT_EQ(&sentinel, head);
    EXPECT_EQ(nullptr, sentinel.next);

    // Takes the selection away again. Both links are still up, yet even an empty head is now
    // refused and stays null.
    nl::ConfigureNetworkInterface("wlan0", false);
    head = nullptr;
    EXPECT_EQ(fc::kInterfaceFailure, fc::GetAvailableNetworkInterfaces(&head));
    EXPECT_EQ(nullptr, head);
}

TEST_F(ApplicationInterfaceApiTest, SelectionByNameTakesEffectWhenTheInterfaceAppears) {
    // The bridge's own two names, before the Wi-Fi Direct link exists.
    EXPECT_EQ(0, fc::ConfigureApplicationOnInterface("wlan0"));
    // Selecting a name that no interface has yet still returns 0; the selection waits for the
    // link.
    EXPECT_EQ(0, fc::ConfigureApplicationOnInterface("p2p-wlan0-0"));
    ASSERT_EQ(0, nl::InitializeNetworkMonitor());
    int result = -1;
    // p2p-wlan0-0 is selected but absent, and eth1 is up but not selected, so wlan0 is the single
    // entry.
    EXPECT_EQ((Entries{{"wlan0", "10.77.0.1"}}), Available(&result));
    EXPECT_EQ(0, result);

    NetNamespace& dev = bed_->Device();
    ASSERT_TRUE(
        dev.Ip("link add p2p-wlan0-0 type veth peer name peer2 netns " + bed_->Peer().Name()).ok());
    ASSERT_TRUE(bed_->Peer().LinkUp("peer2"));
    ASSERT_TRUE(dev.AddAddress("p2p-wlan0-0", "10.79.0.1/24"));
    ASSERT_TRUE(dev.LinkUp("p2p-wlan0-0"));
    Entries seen;
    // The monitor learns of the new link on its own schedule, so the list is asked for again until
    // it has two entries. `seen` and `result` keep the values of the last attempt for the checks
    // below.
    EXPECT_TRUE(PollFor([&] {
        seen = Available(&result);
        return seen.size() == 2;
    }));
    EXPECT_EQ(0, result);
    // The comparison includes the order: wlan0 comes first, the later link second.
    EXPECT_EQ((Entries{{"wlan0", "10.77.0.1"}, {"p2p-wlan0-0", "10.79.0.1"}}), seen);
}

// The expected list comes from the network layer itself, so the test need not know which other
// interfaces, loopback for instance, the namespace lists.
TEST_F(ApplicationInterfaceApiTest, AllInterfacesSelectsEveryKnownOne) {
    ASSERT_EQ(0, nl::InitializeNetworkMonitor());
    EXPECT_EQ(0, fc::ConfigureApplicationOnAllInterfaces());
    Entries expected;
    std::vector<nl::NetInfo> active;
    nl::GetActiveSelectedNetworkInterfaces(&active);
    for (const nl::NetInfo& info : active) {
        expected.emplace_back(info.name, info.ip);
    }
    int result = -1;
    Entries seen = Available(&result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(expected, seen);
    // Two empty lists would also compare equal, so both test links must be found by name and
    // address.
    bool wlan = false;
    bool eth = false;
    for (const auto& e : seen) {
        wlan |= e == std::make_pair(std::string("wlan0"), std::string("10.77.0.1"));
        eth |= e == std::make_pair(std::string("eth1"), std::string("10.78.0.1"));
    }
    EXPECT_TRUE(wlan && eth) << seen.size() << " entries";
}

}  // namespace
}  // namespace vrx_test
