/*
 * Checks that SortCriteria::Parse reads a comma-separated list of signed property names into keys,
 * in order, and refuses the list as a whole when one part is wrong.
 */
#include "apps/mediahost/catalog/SortCriteria.h"

#include <gtest/gtest.h>

namespace mediahost {
namespace {

TEST(SortCriteriaTest, AcceptsSignedKnownProperties) {
    std::vector<SortKey> keys;
    ASSERT_TRUE(SortCriteria::Parse("+dc:title, -dc:date", keys));
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("dc:title", keys[0].property);
    EXPECT_TRUE(keys[0].ascending);
    EXPECT_EQ("dc:date", keys[1].property);
    EXPECT_FALSE(keys[1].ascending);
    // keys still holds two entries; a parse replaces them, or the size below would be 4.
    ASSERT_TRUE(SortCriteria::Parse("+upnp:album,-upnp:originalTrackNumber", keys));
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("upnp:originalTrackNumber", keys[1].property);
    ASSERT_TRUE(SortCriteria::Parse("", keys));
    EXPECT_TRUE(keys.empty());
}

TEST(SortCriteriaTest, RefusesUnsignedUnknownAndTooMany) {
    std::vector<SortKey> keys;
    for (const char* bad :
         {"dc:title", "+upnp:genre", "+upnp:albumArtURI", "+dc:title,", ",+dc:title", "+", "-"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SortCriteria::Parse(bad, keys));
        EXPECT_TRUE(keys.empty());
    }
    std::string many;
    // Runs to kMaxKeys inclusive, which makes one key more than allowed.
    for (size_t i = 0; i <= SortCriteria::kMaxKeys; ++i) {
        many += i == 0 ? "+dc:title" : ",+dc:title";
    }
    EXPECT_FALSE(SortCriteria::Parse(many, keys));
}

}  // namespace
}  // namespace mediahost
