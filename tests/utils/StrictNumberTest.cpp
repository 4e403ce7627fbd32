/*
 * Checks that number parsing accepts a whole field or nothing, with no white space, trailing text
 * or value out of range. One table drives the signed and unsigned overloads of ParseDecimal with
 * the same text, and a second test covers HexDigitValue.
 */
#include "utils/StrictNumber.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

using vrx_upnp::utils::HexDigitValue;
using vrx_upnp::utils::ParseDecimal;

namespace {

TEST(StrictNumberTest, WholeFieldDecimalInRange) {
    struct Case {
        const char* text;
        bool ok_signed;
        long long as_signed;
        bool ok_unsigned;
        uint64_t as_unsigned;
    };
    const Case cases[] = {
        {"0", true, 0, true, 0},
        {"5", true, 5, true, 5},
        {"+5", true, 5, true, 5},
        {"-5", true, -5, false, 0},
        {"-0", true, 0, false, 0},
        {"", false, 0, false, 0},
        {"+", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"+-5", false, 0, false, 0},
        {"++5", false, 0, false, 0},
        {" 5", false, 0, false, 0},
        {"5 ", false, 0, false, 0},
        {"5x", false, 0, false, 0},
        {"0x5", false, 0, false, 0},
        {"9223372036854775807", true, LLONG_MAX, true, 9223372036854775807ull},
        {"9223372036854775808", false, 0, true, 9223372036854775808ull},
        {"18446744073709551616", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 42 is the value of no row, so finding it afterwards proves that a failed parse wrote
        // nothing.
        long long s = 42;
        EXPECT_EQ(c.ok_signed, ParseDecimal(std::string(c.text), s));
        EXPECT_EQ(c.ok_signed ? c.as_signed : 42, s);  // unchanged on failure
        uint64_t u = 42;
        EXPECT_EQ(c.ok_unsigned, ParseDecimal(std::string(c.text), u));
        EXPECT_EQ(c.ok_unsigned ? c.as_unsigned : 42u, u);
    }
    unsigned int small = 0;
    EXPECT_FALSE(ParseDecimal(std::string("4294967296"), small));
    EXPECT_TRUE(ParseDecimal(std::string("4294967295"), small));
    EXPECT_EQ(4294967295u, small);
}

TEST(StrictNumberTest, HexDigitsOfEitherCaseOnly) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Upper case starts at index 16, so 'A' gives 16 - 6 = 10, the same as 'a' at index 10.
        EXPECT_EQ(i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6, HexDigitValue(digits[i]))
            << digits[i];
    }
    // The punctuation characters sit right beside the digit and letter ranges in ASCII, which
    // catches bounds that are off by one. 0xB2 is negative where char is signed.
    for (char c : {'g', 'G', 'x', ' ', '\0', '/', ':', '@', '`', static_cast<char>(0xB2)}) {
        EXPECT_EQ(-1, HexDigitValue(c)) << static_cast<int>(c);
    }
}

}  // namespace
