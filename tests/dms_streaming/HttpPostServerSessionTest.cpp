#include "dms_streaming/HttpPostServerSession.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "streaming/StreamingRecords.h"

namespace mediasharedevice {
namespace dms_streaming {
namespace {

class HttpPostServerSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vrx_post_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { EXPECT_EQ(0, std::system(("rm -rf '" + dir_ + "'").c_str())); }

    // Feeds `pieces` non-last pieces of `piece` bytes and returns, per
    // piece, whether it was worth a notice.
    std::vector<bool> Notices(long long content_length, long long declared, int pieces,
                              unsigned int piece, std::vector<long long>* totals = nullptr) {
        HttpPostServerSession session(1, 2, "up.bin", dir_ + "/up.bin", declared);
        auto* header = static_cast<vrx_upnp::streaming::ReqHeaderInfo*>(
            std::calloc(1, sizeof(vrx_upnp::streaming::ReqHeaderInfo)));
        vrx_upnp::streaming::InitializeRequestHeaderInfo(header);
        header->content_length = content_length;
        EXPECT_TRUE(session.HandleHeader(header));
        std::string data(piece, 'x');
        std::vector<bool> notices;
        for (int i = 0; i < pieces; ++i) {
            EXPECT_TRUE(session.HandlePayload(&data[0], piece, false));
            long long received = 0, total = 0;
            bool notify = false;
            session.GetReceivedFileSize(received, total, notify);
            EXPECT_EQ(static_cast<long long>(piece) * (i + 1), received);
            if (totals != nullptr) {
                totals->push_back(total);
            }
            notices.push_back(notify);
        }
        return notices;
    }

    std::string dir_;
};

TEST_F(HttpPostServerSessionTest, TenthsOfTheFileEachNotify) {
    std::vector<bool> n = Notices(1000000, 0, 9, 100000);
    EXPECT_EQ(std::vector<bool>(9, true), n);
}

TEST_F(HttpPostServerSessionTest, ThousandthRuleNotifiesEveryThirdSmallPiece) {
    std::vector<bool> n = Notices(10000000, 0, 9, 5000);
    EXPECT_EQ((std::vector<bool>{false, false, true, false, false, true, false, false, true}), n);
}

TEST_F(HttpPostServerSessionTest, DeclaredSizeStandsInForMissingLength) {
    std::vector<long long> totals;
    std::vector<bool> n = Notices(0, 10000000, 3, 5000, &totals);
    EXPECT_EQ((std::vector<bool>{false, false, true}), n);
    EXPECT_EQ(std::vector<long long>(3, 10000000), totals);
}

TEST_F(HttpPostServerSessionTest, UnknownSizeNotifiesPerMillionBytes) {
    std::vector<long long> totals;
    std::vector<bool> n = Notices(0, 0, 5, 400000, &totals);
    // 1200000 and 2400000 bytes are the first to pass 1000000 more.
    EXPECT_EQ((std::vector<bool>{false, false, true, false, false}), n);
    EXPECT_EQ(std::vector<long long>(5, -1), totals);
}

TEST_F(HttpPostServerSessionTest, AppendsAndRefusesAfterFailure) {
    { std::ofstream(dir_ + "/up.bin") << "old"; }
    Notices(0, 0, 1, 4);
    std::ifstream in(dir_ + "/up.bin");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("oldxxxx", content);

    HttpPostServerSession bad(1, 2, "b", dir_ + "/missing/b.bin", 0);
    char byte = 'x';
    EXPECT_FALSE(bad.HandlePayload(&byte, 1, false));
    EXPECT_FALSE(bad.IsReceiving());
    EXPECT_FALSE(bad.HandlePayload(&byte, 1, false));
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
