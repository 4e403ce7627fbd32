/*
 * Drives an upload session directly, without a socket, to check when progress is worth reporting,
 * how the target file is written and when a body is refused. A session takes its header first and
 * then its payload pieces, writing them to the given path. The total used for progress comes from
 * the request's length, or else from the size declared when the session was made, or else is -1
 * for unknown. The end callback runs when the session is destroyed, so the size test keeps each
 * session in an inner scope and looks at the result after it.
 */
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

// Gives each test its own temporary directory, so files left by one upload cannot influence
// another test.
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
        // The session is local to this call, so it is gone and its file closed by the time the
        // caller reads the file.
        HttpPostServerSession session(1, 2, "up.bin", dir_ + "/up.bin", declared);
        // The header is allocated with calloc and handed to the session; the test does not free it
        // afterwards.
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
            // Asked once after each piece, so entry i of the result belongs to piece i and the
            // received count must be piece * (i + 1).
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
    // Each piece is 100000 of 1000000 bytes, a full tenth, so each one earns a notice.
    std::vector<bool> n = Notices(1000000, 0, 9, 100000);
    EXPECT_EQ(std::vector<bool>(9, true), n);
}

TEST_F(HttpPostServerSessionTest, ThousandthRuleNotifiesEveryThirdSmallPiece) {
    std::vector<bool> n = Notices(10000000, 0, 9, 5000);
    // A thousandth of the file is 10000 bytes and has to be exceeded. Two pieces reach exactly
    // 10000 and stay silent, the third makes 15000 and notifies. Counting then restarts from that
    // notice, so the next one comes at 30000.
    EXPECT_EQ((std::vector<bool>{false, false, true, false, false, true, false, false, true}), n);
}

TEST_F(HttpPostServerSessionTest, DeclaredSizeStandsInForMissingLength) {
    std::vector<long long> totals;
    // With a request length of 0, the declared 10000000 drives both the reported total and the
    // same thousandth rule as before.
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

TEST_F(HttpPostServerSessionTest, ReplacesTheFileAndRefusesAfterFailure) {
    // A retry after a cut-off upload must not append to the partial file.
    { std::ofstream(dir_ + "/up.bin") << "partial upload"; }
    Notices(0, 0, 1, 4);
    std::ifstream in(dir_ + "/up.bin");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("xxxx", content);

    // The parent directory does not exist, so the file cannot be opened. The session then stops
    // receiving for good, and a second piece is refused as well.
    HttpPostServerSession bad(1, 2, "b", dir_ + "/missing/b.bin", 0);
    char byte = 'x';
    EXPECT_FALSE(bad.HandlePayload(&byte, 1, false));
    EXPECT_FALSE(bad.IsReceiving());
    EXPECT_FALSE(bad.HandlePayload(&byte, 1, false));
}

TEST_F(HttpPostServerSessionTest, BodyLongerThanTheAnnouncedSizeIsRefused) {
    struct Case {
        const char* name;
        long long declared;
        long long content_length;  // 0: chunked, length unknown
        std::vector<unsigned int> pieces;
        bool header_ok;
        size_t pieces_ok;  // accepted before the refusal
        bool completed;
    };
    // A length of 11 against an announced 10 is refused at the header, before any piece. A chunked
    // body shows its size only as it arrives, so 6 bytes pass and the next 5, making 11, are
    // refused. An announced size of 0 sets no limit.
    const std::vector<Case> cases = {
        {"announced length exactly", 10, 10, {4, 6}, true, 2, true},
        {"announced length too long", 10, 11, {}, false, 0, false},
        {"chunked up to the size", 10, 0, {5, 5}, true, 2, true},
        {"chunked past the size", 10, 0, {6, 5}, true, 1, false},
        {"no size announced", 0, 0, {6000, 6000}, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner scope because the callback writes to them while the session
        // is being destroyed.
        bool ended = false;
        bool completed = false;
        {
            HttpPostServerSession session(1, 2, "up.bin", dir_ + "/up.bin", c.declared,
                                          [&](bool done) {
                                              ended = true;
                                              completed = done;
                                          });
            auto* header = static_cast<vrx_upnp::streaming::ReqHeaderInfo*>(
                std::calloc(1, sizeof(vrx_upnp::streaming::ReqHeaderInfo)));
            vrx_upnp::streaming::InitializeRequestHeaderInfo(header);
            header->content_length = c.content_length;
            ASSERT_EQ(c.header_ok, session.HandleHeader(header));
            size_t accepted = 0;
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                std::string data(c.pieces[i], 'y');
                // No streaming layer here: the last piece's 200 cannot be
                // sent, so only non-last pieces show the size rule.
                if (!session.HandlePayload(&data[0], c.pieces[i], false)) {
                    break;
                }
                ++accepted;
            }
            EXPECT_EQ(c.pieces_ok, accepted);
            EXPECT_EQ(c.header_ok && accepted == c.pieces.size(), session.IsReceiving());
            // A session still receiving has to be told that the transfer completed, otherwise its
            // end would count as a failure. The callback is still expected to wait for the
            // destructor.
            if (session.IsReceiving()) {
                session.StopTransfer(kTransferCompleted);
            }
            EXPECT_FALSE(ended);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(c.completed, completed);
    }
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
