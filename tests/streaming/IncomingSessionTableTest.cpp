// The session table on its own: a place held for a session still being made
// keeps its id taken but is never handed out as a session.
#include "streaming/IncomingSessionTable.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include "streaming/IncomingSession.h"

using namespace vrx_upnp::streaming;

namespace {

TEST(IncomingSessionTableTest, HeldPlacesKeepTheirIdsButAreNoSessions) {
    boost::asio::io_context io;
    auto made = [&io](int id) {
        return boost::make_shared<IncomingSession>(io, nullptr, nullptr, 1, id);
    };
    IncomingSessionTable table;
    const auto first = made(3);
    table.Insert(3, first);
    table.Insert(20, nullptr);  // a session of another shard, still being made
    table.Insert(19, nullptr);

    boost::shared_ptr<IncomingSession> found;
    EXPECT_TRUE(table.Contains(20));
    EXPECT_FALSE(table.Find(20, found));
    EXPECT_FALSE(table.Empty());
    EXPECT_EQ((std::vector<boost::shared_ptr<IncomingSession>>{first}), table.List());

    const auto second = made(20);
    EXPECT_TRUE(table.Fill(20, second));
    ASSERT_TRUE(table.Find(20, found));
    EXPECT_EQ(second, found);
    EXPECT_EQ((std::vector<boost::shared_ptr<IncomingSession>>{first, second}), table.List());

    // Taken out while being made (the server stopped): its place is gone.
    EXPECT_EQ((std::vector<boost::shared_ptr<IncomingSession>>{first, second}), table.TakeAll());
    EXPECT_TRUE(table.Empty());
    EXPECT_FALSE(table.Fill(19, made(19)));
    EXPECT_FALSE(table.Contains(19));
}

}  // namespace
