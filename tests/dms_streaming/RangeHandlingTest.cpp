/*
 * Pins down how a Range header becomes a byte span and a Content-Range string. GetRangeList turns
 * the text into a list and returns a status; that list then feeds FindResponseByRangeList,
 * ResolveRangeSpan or GetMergedRangeValues, so parsing must have returned 200 before the later
 * results mean anything. File size enters only at ResolveRangeSpan, which is why a header can
 * parse with 200 and still resolve to 416. Most tests walk a table of cases with a new list per
 * row, and the trace names the failing header.
 */
#include "dms_streaming/RangeHandling.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

namespace mediasharedevice {
namespace dms_streaming {
namespace {

struct ParseCase {
    std::string value;
    int status;
    int kind;  // meaningful only for status 200
};

// The refusals split in two: 400 for a wrong unit, a missing dash or reversed bounds (5-2), and
// 416 for a bound that is not plain digits or does not fit, or when both bounds are missing.
// Blanks around an element are tolerated but not inside it, and empty elements between commas are
// skipped.
TEST(RangeHandlingTest, ParseStatusAndKind) {
    const ParseCase cases[] = {
        {"bytes=0-", 200, kMergedSpan},
        {"bytes=-3", 200, kMergedSpan},
        {"bytes=2-4", 200, kMergedSpan},
        {"  bytes= 2-4 ", 200, kMergedSpan},
        {"bytes=0-3,6-8", 200, kMergedSpan},
        {"bytes=6-8,0-3", 200, kMergedSpan},
        {"bytes=0-3,,6-8,", 200, kMergedSpan},
        {"bytes=0-3,-2", 200, kFirstRangeOnly},
        {"bytes=0-3,5-", 200, kFirstRangeOnly},
        {"bytes=0-3,0-", 200, kMergedSpan},
        {"bytes=", 200, kWholeFile},
        {"bytes=5-2", 400, 0},
        {"bytes=a-3", 416, 0},
        {"bytes=1-b", 416, 0},
        {"bytes= 1-3", 200, kMergedSpan},
        {"bytes=1 -3", 416, 0},
        {"bytes=-", 416, 0},
        {"bytes=+1-3", 416, 0},
        {"bytes=1-+3", 416, 0},
        {"bytes=5--3", 416, 0},
        {"bytes=99999999999999999999-", 416, 0},
        {"items=0-1", 400, 0},
        {"bytes=5", 400, 0},
        {"bytes=0-1,7", 400, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.value);
        std::list<stRangeInfo> list;
        // ASSERT leaves the whole test body, so the first wrong status also stops the rows after
        // it; a wrong kind only records a failure and the loop goes on.
        ASSERT_EQ(c.status, GetRangeList(c.value, list));
        if (c.status == 200) {
            EXPECT_EQ(c.kind, FindResponseByRangeList(list));
        }
    }
}

// A bound absent from the header is stored as 0, so the numbers alone are ambiguous: 0-, -0 and
// 0-0 all give start 0 and end 0, and only type tells them apart. A suffix keeps its length in
// end, so -3 is stored as 0 and 3.
TEST(RangeHandlingTest, ParsedTypes) {
    struct TypeCase {
        std::string value;
        long long start, end;
        int type;
    };
    const TypeCase cases[] = {
        {"bytes=2-4", 2, 4, kRangeFirstLast}, {"bytes=7-", 7, 0, kRangeFirstOpen},
        {"bytes=-3", 0, 3, kRangeSuffix},     {"bytes=0-", 0, 0, kRangeFirstOpen},
        {"bytes=-0", 0, 0, kRangeSuffix},     {"bytes=5-5", 5, 5, kRangeSingle},
        {"bytes=0-0", 0, 0, kRangeSingle},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.value);
        std::list<stRangeInfo> list;
        ASSERT_EQ(200, GetRangeList(c.value, list));
        // Must hold before front() is used, since front() on an empty list is undefined.
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.start, list.front().start);
        EXPECT_EQ(c.end, list.front().end);
        EXPECT_EQ(c.type, list.front().type);
    }
}

struct SpanCase {
    std::string value;  // empty: no Range header
    long long file_size;
    int status;
    // Both ends are inclusive, so a 206 row has length = end - start + 1: 2-4 gives 3. An empty
    // file therefore has end -1.
    long long start, end, length;
    bool content_range;
};

// The same suffix resolves differently by size: -3 of 10 bytes starts at 10 - 3 = 7 and ends at 9.
// A list whose later range lies before the first, such as 6-8,0-3, widens to 0-9.
TEST(RangeHandlingTest, SpanForFileSize) {
    const SpanCase cases[] = {
        {"", 10, 200, 0, 9, 10, false},
        {"", 0, 200, 0, -1, 0, false},
        {"bytes=0-", 10, 206, 0, 9, 10, true},
        {"bytes=-3", 10, 206, 7, 9, 3, true},
        {"bytes=2-4", 10, 206, 2, 4, 3, true},
        {"bytes=9-9", 10, 206, 9, 9, 1, true},
        // Single bytes and the boundaries a renderer probes with.
        {"bytes=0-0", 10, 206, 0, 0, 1, true},
        {"bytes=0-1", 10, 206, 0, 1, 2, true},
        {"bytes=9-", 10, 206, 9, 9, 1, true},
        {"bytes=-1", 10, 206, 9, 9, 1, true},
        {"bytes=-10", 10, 206, 0, 9, 10, true},
        {"bytes=0-9", 10, 206, 0, 9, 10, true},
        {"bytes=0-0", 1, 206, 0, 0, 1, true},
        {"bytes=-0", 10, 416, 0, -1, 0, false},
        {"bytes=0-0,0-0", 10, 206, 0, 0, 1, true},
        {"bytes=0-3,2-3", 10, 206, 0, 3, 4, true},
        {"bytes=0-,5-9", 10, 206, 0, 9, 10, true},
        {"bytes=0-0,0-", 10, 206, 0, 9, 10, true},
        {"bytes=0-,-2", 10, 200, 0, 9, 0, false},
        {"bytes=0-3,6-8", 10, 206, 0, 8, 9, true},
        {"bytes=6-8,0-3", 10, 206, 0, 9, 10, true},
        {"bytes=0-3,-2", 10, 200, 0, 3, 0, false},
        {"bytes=-2,0-3", 10, 206, 7, 9, 3, true},
        {"bytes=7-,-2", 10, 200, 7, 9, 0, false},
        {"bytes=-11,-2", 10, 200, 0, 9, 0, false},
        {"bytes=10-", 10, 416, 0, -1, 0, false},
        {"bytes=3-10", 10, 416, 0, -1, 0, false},
        {"bytes=0-", 0, 416, 0, -1, 0, false},
        {"bytes=-11", 10, 400, 0, -1, 0, false},
        {"bytes=-9223372036854775807", 10, 400, 0, -1, 0, false},
        {"bytes=0-9223372036854775807", 10, 416, 0, -1, 0, false},
        {"bytes=4294967296-4294967305", 5368709120LL, 206, 4294967296LL, 4294967305LL, 10, true},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.value + " size " + std::to_string(c.file_size));
        std::list<stRangeInfo> list;
        // With no header the list stays empty, which resolves to 200 and the full file.
        if (!c.value.empty()) {
            ASSERT_EQ(200, GetRangeList(c.value, list));
        }
        stRangeSpan span = ResolveRangeSpan(list, c.file_size);
        EXPECT_EQ(c.status, span.status);
        // For 400 and 416 the bounds and length in the table are not compared; content_range is
        // checked on every row and is expected only with 206.
        if (span.status == 200 || span.status == 206) {
            EXPECT_EQ(c.start, span.start);
            EXPECT_EQ(c.end, span.end);
            EXPECT_EQ(c.length, span.content_length);
        }
        EXPECT_EQ(c.content_range, span.content_range);
    }
}

// Here -1 marks an open side: 100- becomes 100 and -1, while the suffix -5 becomes -1 and 5, its
// length again in end.
TEST(RangeHandlingTest, MergedValues) {
    struct MergeCase {
        std::string value;
        long long start, end;
    };
    const MergeCase cases[] = {
        {"bytes=0-", 0, -1},           {"bytes=100-", 100, -1},
        {"bytes=100-200", 100, 200},   {"bytes=0-99,200-299", 0, 299},
        {"bytes=200-299,0-99", 0, -1}, {"bytes=-5", -1, 5},
        {"bytes=0-0", 0, 0},           {"bytes=5-5", 5, 5},
        {"bytes=0-,5-9", 0, -1},       {"bytes=0-3,2-3", 0, 3},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.value);
        std::list<stRangeInfo> list;
        ASSERT_EQ(200, GetRangeList(c.value, list));
        // No row expects 7, so an output that was never written shows up as a mismatch.
        long long start = 7, end = 7;
        ASSERT_TRUE(GetMergedRangeValues(list, start, end));
        EXPECT_EQ(c.start, start);
        EXPECT_EQ(c.end, end);
    }
    std::list<stRangeInfo> empty;
    long long start = 7, end = 7;
    EXPECT_FALSE(GetMergedRangeValues(empty, start, end));
}

TEST(RangeHandlingTest, FirstRangeOnlyNeverOverflows) {
    // A byte position is digits only (RFC 7233): a signed one is refused.
    std::list<stRangeInfo> refused;
    EXPECT_EQ(416, GetRangeList("bytes=--9223372036854775807,-1", refused));
    // Should one reach the span rules, it selects nothing instead of wrapping.
    std::list<stRangeInfo> list;
    ASSERT_EQ(200, GetRangeList("bytes=-1,-1", list));
    // Set by hand because the parser refuses signs. Subtracting this from a size of LLONG_MAX
    // would exceed the range of long long, which is undefined for signed integers.
    list.front().end = -LLONG_MAX;
    stRangeSpan span = ResolveRangeSpan(list, LLONG_MAX);
    EXPECT_EQ(200, span.status);
    // With inclusive ends, start above end means no bytes are selected.
    EXPECT_GT(span.start, span.end);
}

TEST(RangeHandlingTest, TrimAndContentRange) {
    // Covers all six standard whitespace characters at the front; the blank between b and c has to
    // survive.
    std::string s = " \t\f\v\n\rab c\r\n ";
    TrimString(s);
    EXPECT_EQ("ab c", s);
    s = " \t\r\n";
    TrimString(s);
    EXPECT_EQ("", s);
    // The view is compared within the same full expression, while the returned temporary is still
    // alive.
    EXPECT_EQ("bytes 7-9/10", FormContentRange(7, 9, 10).view());
    EXPECT_EQ("bytes 4294967296-4294967305/5368709120",
              FormContentRange(4294967296LL, 4294967305LL, 5368709120LL).view());
    // The widest numbers fit, digit for digit as printf would write them.
    const long long kMax = std::numeric_limits<long long>::max();
    EXPECT_EQ("bytes 0-0/1", FormContentRange(0, 0, 1).view());
    EXPECT_EQ("bytes " + std::to_string(kMax - 1) + "-" + std::to_string(kMax - 1) + "/" +
                  std::to_string(kMax),
              FormContentRange(kMax - 1, kMax - 1, kMax).view());
    // The minimum has no positive counterpart in long long, so formatting it by plain negation
    // would overflow.
    EXPECT_EQ("bytes -1--1/" + std::to_string(std::numeric_limits<long long>::min()),
              FormContentRange(-1, -1, std::numeric_limits<long long>::min()).view());
}

}  // namespace
}  // namespace dms_streaming
}  // namespace mediasharedevice
