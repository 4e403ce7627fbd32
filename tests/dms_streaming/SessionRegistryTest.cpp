// test-labels: threaded
// The registry on its own: places are counted over reservations and
// sessions alike, servers are known in every shard, and what is dropped
// comes out in server and session order.
#include "dms_streaming/SessionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>
#include <vector>

namespace mediasharedevice {
namespace dms_streaming {
namespace {

using SessionPtr = SessionRegistry::SessionPtr;

struct Stub : StreamingServerInterface {
    explicit Stub(int tag) : tag(tag) {}
    bool HandleHeader(vrx_upnp::streaming::ReqHeaderInfo*) override { return true; }
    bool HandlePayload(void*, unsigned int const&, bool const&) override { return true; }
    bool SendResponse() override { return true; }
    bool StopTransfer(TransferStatus) override { return true; }
    bool GetUriLocation(std::string&, std::string&) override { return true; }
    void GetReceivedFileSize(long long&, long long&, bool&) override {}
    void OnStartRecording() override {}
    void OnStopRecording() override {}
    int tag;
};

// The cast is unchecked, so this works only for non-empty pointers to sessions the tests inserted
// as Stub.
int TagOf(const SessionPtr& s) {
    return static_cast<Stub*>(s.get())->tag;
}

std::vector<int> Tags(const std::vector<SessionPtr>& sessions) {
    std::vector<int> tags;
    for (const SessionPtr& s : sessions) {
        tags.push_back(TagOf(s));
    }
    return tags;
}

// Reserves first and then inserts, because each Insert uses up one reservation made before it. The
// limit of 1000 lies far above what the callers enter, so it does not get in their way. The tag is
// server * 1000 + session: session 18 of server 2 becomes 2018, so a list of tags shows server and
// session order at a glance.
void Enter(SessionRegistry& registry, int server, int session) {
    ASSERT_TRUE(registry.Reserve(1000));
    registry.Insert(server, session, boost::make_shared<Stub>(server * 1000 + session));
}

TEST(SessionRegistryTest, PlacesCountReservationsAndSessions) {
    SessionRegistry registry;
    ASSERT_TRUE(registry.Reserve(3));
    ASSERT_TRUE(registry.Reserve(3));
    // Insert turns a reservation into a session and does not add to the total: two places are in
    // use before and after, so one more Reserve(3) still fits.
    registry.Insert(1, 7, boost::make_shared<Stub>(7));
    ASSERT_TRUE(registry.Reserve(3));
    EXPECT_FALSE(registry.Reserve(3)) << "one session and two reservations fill three places";
    EXPECT_EQ(1u, registry.Count());

    // Goes from three places in use to two, and the next Reserve fills the third again, so the
    // insert under the taken id starts from a full registry.
    registry.ReleaseReservation();
    ASSERT_TRUE(registry.Reserve(3));
    // A second session under a taken id keeps the first and frees the place.
    registry.Insert(1, 7, boost::make_shared<Stub>(70));
    // The refused insert used up its reservation without adding a session: one session and one
    // reservation remain, which leaves room for exactly one more.
    ASSERT_TRUE(registry.Reserve(3));
    EXPECT_FALSE(registry.Reserve(3));

    SessionPtr taken;
    ASSERT_TRUE(registry.Take(1, 7, taken));
    // Tag 7 and not 70 shows that the object inserted first is the one that stayed.
    EXPECT_EQ(7, TagOf(taken));
    EXPECT_FALSE(registry.Take(1, 7, taken)) << "taken once only";
    EXPECT_EQ(0u, registry.Count());
    ASSERT_TRUE(registry.Reserve(3));
    EXPECT_FALSE(registry.Reserve(3));
}

TEST(SessionRegistryTest, ClientPlacesAreCountedPerAddressUntilTheSessionLeaves) {
    SessionRegistry registry;
    registry.AddServer(1);
    // A session with an address holds two kinds of place, one per client and one in the registry
    // as a whole. Both are reserved before Insert, which is then told the address.
    ASSERT_TRUE(registry.ReserveForClient("10.0.0.2", 2));
    ASSERT_TRUE(registry.Reserve(10));
    registry.Insert(1, 1, boost::make_shared<Stub>(1), "10.0.0.2");
    // The first of the two client places now belongs to the inserted session, so this reservation
    // takes the second and the next one must fail.
    ASSERT_TRUE(registry.ReserveForClient("10.0.0.2", 2));
    EXPECT_FALSE(registry.ReserveForClient("10.0.0.2", 2)) << "the address holds both";
    EXPECT_TRUE(registry.ReserveForClient("10.0.0.3", 2)) << "another address has its own";
    registry.ReleaseClientPlace("10.0.0.3");
    EXPECT_EQ(0u, registry.ClientCount("10.0.0.3"));
    // A reservation given back, and a session taken out, free their place.
    registry.ReleaseClientPlace("10.0.0.2");
    EXPECT_EQ(1u, registry.ClientCount("10.0.0.2"));
    SessionPtr taken;
    // Take is given no address: the registry itself has to remember which client the session
    // counted for and give that place back.
    ASSERT_TRUE(registry.Take(1, 1, taken));
    EXPECT_EQ(0u, registry.ClientCount("10.0.0.2"));
    // So do sessions dropped with their server, and one under a taken id.
    ASSERT_TRUE(registry.Reserve(10));
    ASSERT_TRUE(registry.ReserveForClient("10.0.0.2", 2));
    registry.Insert(1, 5, boost::make_shared<Stub>(5), "10.0.0.2");
    ASSERT_TRUE(registry.Reserve(10));
    ASSERT_TRUE(registry.ReserveForClient("10.0.0.2", 2));
    registry.Insert(1, 5, boost::make_shared<Stub>(50), "10.0.0.2");
    // Both inserts came with a client place, but id 5 was taken at the second, so the count falls
    // from two to one.
    EXPECT_EQ(1u, registry.ClientCount("10.0.0.2"));
    EXPECT_EQ(1u, registry.DropServer(1).size());
    EXPECT_EQ(0u, registry.ClientCount("10.0.0.2"));
    // An address that cannot be told is not counted.
    for (int i = 0; i < 3; ++i) {
        // Three reservations pass a limit of two, since the empty address is exempt from the
        // count.
        EXPECT_TRUE(registry.ReserveForClient("", 2));
    }
    EXPECT_EQ(0u, registry.ClientCount(""));
}

TEST(SessionRegistryTest, ServersAreKnownInEveryShard) {
    SessionRegistry registry;
    SessionPtr found;
    EXPECT_FALSE(registry.HasServer(4));
    EXPECT_FALSE(registry.Find(4, 1, found));
    registry.AddServer(4);
    EXPECT_TRUE(registry.HasServer(4));

    // Ids that land in other shards than the first session's.
    Enter(registry, 5, 1);
    EXPECT_TRUE(registry.HasServer(5)) << "a server with a session is known";
    // Together with session 1 this enters kShards + 2 ids, more than there are shards, so at least
    // one shard must hold several sessions however ids are spread.
    for (int id = 2; id <= static_cast<int>(SessionRegistry::kShards) + 2; ++id) {
        Enter(registry, 5, id);
    }
    for (int id = 1; id <= static_cast<int>(SessionRegistry::kShards) + 2; ++id) {
        ASSERT_TRUE(registry.Find(5, id, found)) << id;
        EXPECT_EQ(5000 + id, TagOf(found));
    }
    // Id 99 must stay above kShards + 2, the highest id entered, for this lookup to miss.
    EXPECT_FALSE(registry.Find(5, 99, found));
    EXPECT_FALSE(registry.Find(4, 1, found)) << "sessions are per server";
}

TEST(SessionRegistryTest, DroppedSessionsComeOutInOrderAndFreeTheirPlaces) {
    SessionRegistry registry;
    registry.AddServer(2);
    registry.AddServer(1);
    // The ids go in unsorted and the servers interleaved, so the sorted results below can only
    // come from the registry's own ordering.
    for (int id : {19, 3, 18, 2}) {
        Enter(registry, 1, id);
        Enter(registry, 2, id);
        Enter(registry, 3, id);  // never started: only Clear takes it
    }
    EXPECT_EQ((std::vector<int>{1002, 1003, 1018, 1019}), Tags(registry.DropServer(1)));
    EXPECT_FALSE(registry.HasServer(1));
    EXPECT_TRUE(registry.DropServer(1).empty());
    // DropServers takes just the servers made known through AddServer. Server 3 has sessions but
    // was not added, so its four remain for Clear.
    EXPECT_EQ((std::vector<int>{2002, 2003, 2018, 2019}), Tags(registry.DropServers()));
    EXPECT_FALSE(registry.HasServer(2));
    EXPECT_EQ(4u, registry.Count());
    EXPECT_EQ((std::vector<int>{3002, 3003, 3018, 3019}), Tags(registry.Clear()));
    EXPECT_EQ(0u, registry.Count());
    // Five reservations followed by a refusal show the exact number of free places: a leaked place
    // would fail inside the loop, one freed twice would let the last Reserve through.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(registry.Reserve(5)) << "every place is free again";
    }
    EXPECT_FALSE(registry.Reserve(5));
}

TEST(SessionRegistryTest, ThreadsEnteringAndLeavingAtOnceNeverOverfill) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Half the number of threads, so that they compete for places and some reservations can be
    // refused.
    constexpr size_t kLimit = 4;
    SessionRegistry registry;
    registry.AddServer(1);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Gives each thread and round an id of its own: round 2 of thread 3 has 2 * 8 + 3
                // = 19. No insert can therefore meet a taken id, and no thread takes out another's
                // session.
                const int id = r * kThreads + t;
                // A refusal is a normal outcome here. Nothing was reserved, so the round is
                // skipped with nothing to give back.
                if (!registry.Reserve(kLimit)) {
                    ++refused;
                    continue;
                }
                registry.Insert(1, id, boost::make_shared<Stub>(id));
                // Other threads insert and take while this is read, but a session only enters on a
                // reservation, so the count must stay within the limit at every moment.
                EXPECT_LE(registry.Count(), kLimit);
                SessionPtr s;
                EXPECT_TRUE(registry.Find(1, id, s));
                EXPECT_TRUE(registry.Take(1, id, s));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(0u, registry.Count());
    for (size_t i = 0; i < kLimit; ++i) {
        EXPECT_TRUE(registry.Reserve(kLimit));
    }
    EXPECT_FALSE(registry.Reserve(kLimit)) << refused << " refused on the way";
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
