/*
 * Checks the framing that ProbeMessage writes and reads: a decimal body length and a newline, then
 * a body of named fields, each as name, value length, newline, value, newline. Format builds the
 * whole text, ParseHead finds where the body starts and how long it is, and ParseBody takes the
 * body alone, so a caller cuts the message at the head size in between. The cases pin the exact
 * bytes, the refusal of other spellings of a length, and the limits at their edge.
 */
#include "apps/mediahost/catalog/ProbeMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace mediahost {
namespace {

using Result = ProbeMessage::Result;

// The head of `message` read from every prefix: incomplete until its
// newline is in, then the same answer for every longer prefix.
Result HeadAtEveryCut(const std::string& message, size_t& head, size_t& body) {
    // The whole message sets the answer that the longer prefixes below must repeat; head and body
    // go back to the caller from this call.
    Result whole = ProbeMessage::ParseHead(message.data(), message.size(), head, body);
    for (size_t cut = 0; cut < message.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string prefix = message.substr(0, cut);  // its own block: ASan sees overreads
        size_t h = 0, b = 0;
        Result r = ProbeMessage::ParseHead(prefix.data(), prefix.size(), h, b);
        bool newline_in = prefix.find('\n') != std::string::npos;
        // A bad head such as "01\n" still counts as incomplete at "0" and "01": the refusal comes
        // with the newline or with the eighth byte, whichever is first.
        if (!newline_in && prefix.size() < ProbeMessage::kMaxHeadBytes) {
            EXPECT_EQ(Result::kIncomplete, r);
        } else {
            EXPECT_EQ(whole, r);
            if (r == Result::kDone) {
                EXPECT_EQ(head, h);
                EXPECT_EQ(body, b);
            }
        }
    }
    return whole;
}

TEST(ProbeMessageTest, FormatsAndParsesFields) {
    ProbeMessage::Fields fields{{"op", "probe"}, {"path", "/a b\n\x01.mp3"}, {"empty", ""}};
    std::string message = ProbeMessage::Format(fields);
    // The fields come out in name order, so empty leads. The body is 9 + 11 + 19 = 39 bytes, and
    // the newline and control byte inside the path need no escaping because its length, 10, says
    // where it ends.
    EXPECT_EQ("39\nempty 0\n\nop 5\nprobe\npath 10\n/a b\n\x01.mp3\n", message);
    size_t head = 0, body = 0;
    ASSERT_EQ(Result::kDone, HeadAtEveryCut(message, head, body));
    EXPECT_EQ(3u, head);
    EXPECT_EQ(39u, body);
    ProbeMessage::Fields back;
    ASSERT_TRUE(ProbeMessage::ParseBody(message.substr(head), back));
    EXPECT_EQ(fields, back);
    // back still holds three fields here; an empty body is valid and must clear them.
    EXPECT_TRUE(ProbeMessage::ParseBody("", back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ("0\n", ProbeMessage::Format({}));
}

TEST(ProbeMessageTest, HeadLengthsAreStrictAndBounded) {
    struct Case {
        const char* head;
        Result result;
        size_t body;
    };
    const Case cases[] = {
        {"0\n", Result::kDone, 0},
        {"9000000\n", Result::kDone, ProbeMessage::kMaxBodyBytes},
        {"9000001\n", Result::kBad, 0},
        {"99999999\n", Result::kBad, 0},
        {"01\n", Result::kBad, 0},
        {"+1\n", Result::kBad, 0},
        {"-1\n", Result::kBad, 0},
        {" 1\n", Result::kBad, 0},
        {"1 \n", Result::kBad, 0},
        {"\n", Result::kBad, 0},
        {"1\r\n", Result::kBad, 0},
        {"12345678", Result::kBad, 0},  // kMaxHeadBytes without a newline
        {"1234567", Result::kIncomplete, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        size_t head = 0, body = 0;
        EXPECT_EQ(c.result, HeadAtEveryCut(c.head, head, body));
        // Rows that are not kDone carry 0 as a filler, so their body size is not compared.
        if (c.result == Result::kDone) {
            EXPECT_EQ(c.body, body);
        }
    }
}

TEST(ProbeMessageTest, MalformedBodiesAreRefused) {
    const std::string name16(ProbeMessage::kMaxNameBytes, 'a');
    const char* bad[] = {
        "op 5\nprobe",     // no newline after the value
        "op 5\nprobeX",    // another byte instead
        "op 6\nprobe\n",   // length past the end
        "op 4\nprobe\n",   // length short of the value
        "op 05\nprobe\n",  // leading zero
        "op -5\nprobe\n",
        "op 5 \nprobe\n",
        "op\n5\nprobe\n",
        "Op 5\nprobe\n",  // names are lower case
        "o-p 5\nprobe\n",
        " 5\nprobe\n",                 // empty name
        "op 5\nprobe\nop 5\nprobe\n",  // twice
        "op 5\nprobe\nx",              // a partial field after
        "op",
    };
    for (const char* body : bad) {
        SCOPED_TRACE(body);
        // A stale field goes in so that a refusal which left old contents behind would show.
        ProbeMessage::Fields fields{{"stale", "x"}};
        EXPECT_FALSE(ProbeMessage::ParseBody(body, fields));
        EXPECT_TRUE(fields.empty());
    }
    ProbeMessage::Fields fields;
    EXPECT_TRUE(ProbeMessage::ParseBody(name16 + " 0\n\n", fields));
    EXPECT_FALSE(ProbeMessage::ParseBody(name16 + "a 0\n\n", fields));
    // An empty string is how Format refuses; a message without fields is "0\n", so the two cannot
    // be confused.
    EXPECT_TRUE(ProbeMessage::Format({{name16 + "a", ""}}).empty());
    EXPECT_TRUE(ProbeMessage::Format({{"A", ""}}).empty());
}

TEST(ProbeMessageTest, FieldCountAndBodySizeAreCapped) {
    for (size_t count : {ProbeMessage::kMaxFields, ProbeMessage::kMaxFields + 1}) {
        SCOPED_TRACE(count);
        std::string body;
        for (size_t i = 0; i < count; ++i) {
            // The names must differ, since a repeated name is refused for its own sake: i = 0
            // gives "fa", 25 gives "fz" and 26 gives "faa".
            body += std::string("f") + std::string(i / 26 + 1, static_cast<char>('a' + i % 26)) +
                    " 0\n\n";
        }
        ProbeMessage::Fields fields;
        EXPECT_EQ(count == ProbeMessage::kMaxFields, ProbeMessage::ParseBody(body, fields));
    }
    // The largest body: its head reaches kMaxHeadBytes, one byte more is too much.
    // "v 8999989\n", the value, "\n": kMaxBodyBytes.
    for (size_t value : {ProbeMessage::kMaxBodyBytes - 11, ProbeMessage::kMaxBodyBytes - 10}) {
        SCOPED_TRACE(value);
        // For the second value the body would be 10 + 8999990 + 1 = 9000001 bytes, and Format
        // returns nothing.
        std::string message = ProbeMessage::Format({{"v", std::string(value, 'x')}});
        EXPECT_EQ(value == ProbeMessage::kMaxBodyBytes - 11, !message.empty());
        if (!message.empty()) {
            size_t head = 0, body = 0;
            // ParseHead is called directly: HeadAtEveryCut would copy every prefix of a message of
            // nine million bytes.
            ASSERT_EQ(Result::kDone,
                      ProbeMessage::ParseHead(message.data(), message.size(), head, body));
            EXPECT_EQ(ProbeMessage::kMaxHeadBytes, head);
            EXPECT_EQ(ProbeMessage::kMaxBodyBytes, body);
            ProbeMessage::Fields fields;
            EXPECT_TRUE(ProbeMessage::ParseBody(message.substr(head), fields));
        }
    }
}

}  // namespace
}  // namespace mediahost
