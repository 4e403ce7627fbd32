/*
 * Checks how TagText reads loose tag text: Number gives a whole number and Date a full
 * year-month-day, with 0 or an empty string for text that does not fit.
 */
#include "apps/mediahost/catalog/TagText.h"

#include <gtest/gtest.h>

namespace mediahost {
namespace {

TEST(TagTextTest, NumbersAndDates) {
    struct Number {
        const char* text;
        int value;
    };
    // Of "3/12" the part before the slash counts. 99999 is the largest number taken, and
    // 4294967297 is 2^32 + 1, which would come out as 1 if it wrapped at 32 bits.
    const Number numbers[] = {{"3", 3},         {"3/12", 3},      {" 7 / 9", 7}, {"007", 7},
                              {"99999", 99999}, {"100000", 0},    {"", 0},       {"/3", 0},
                              {"3a", 0},        {"-1", 0},        {"+2", 0},     {"1.5", 0},
                              {"x/3", 0},       {"4294967297", 0}};
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(n.value, TagText::Number(n.text));
    }
    struct Date {
        const char* text;
        const char* day;
    };
    // A missing month or day becomes 01, and a time after T or a space is dropped, but a tail such
    // as the x in "2019-04-30x" refuses the date.
    const Date dates[] = {{"2019", "2019-01-01"},
                          {"2019-04", "2019-04-01"},
                          {"2019-04-30", "2019-04-30"},
                          {"2019-04-30T10:00:00", "2019-04-30"},
                          {"2019-04-30 10:00", "2019-04-30"},
                          {"2019-13-01", ""},
                          {"2019-00", ""},
                          {"2019-04-32", ""},
                          {"2019-4-1", ""},
                          {"20190430", ""},
                          {"0000", ""},
                          {"199", ""},
                          {"Spring 2019", ""},
                          {"2019-04-30x", ""},
                          {"", ""}};
    for (const Date& d : dates) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(d.day, TagText::Date(d.text));
    }
}

}  // namespace
}  // namespace mediahost
