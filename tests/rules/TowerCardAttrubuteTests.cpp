// The tower card record: its zero start, value semantics and text form.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rules/TowerCardAttrubute.h"

namespace ET {
namespace {

// The text has the fewest digits that read back as the same double, so 0.1 + 0.2 shows all 17.
// Plain notation covers 0.0001 up to below 1E+15; outside that an exponent follows, signed and
// with at least two digits, as in 1E-05.
TEST(FormatGeneralNumber, WritesTheShortestRoundTripText) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {12.345, "12.345"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1E-05"},
        {-1.5e-7, "-1.5E-07"},
        {100000000000000.0, "100000000000000"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1.2345678901234568e17, "1.2345678901234568E+17"},
        {1e100, "1E+100"},
        {5e-324, "5E-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatGeneralNumber(value), text) << value;
}

// The text form stops at entry3, so a change to entry4, morale or a name is invisible in it. Use
// equality to compare whole records.
TEST(TowerCardAttrubute, StartsEmptyCopiesByValueAndPrintsFiveFigures) {
    TowerCardAttrubute record;
    EXPECT_EQ(record, TowerCardAttrubute{});
    EXPECT_EQ(record.ToString(), "attack:0,attackTime:0,entry1:0,entry2:0,entry3:0");

    record.attack = 120;
    record.attackTime = 1.25;
    record.entry1 = 0.5;
    record.entry2 = -3;
    record.entry3 = 1e20;
    record.entry4 = 99;  // not printed
    record.moraleOnStage = 4;
    record.name1 = "Fire";
    EXPECT_EQ(record.ToString(), "attack:120,attackTime:1.25,entry1:0.5,entry2:-3,entry3:1E+20");

    TowerCardAttrubute copy = record;
    // One number and one text are changed in the copy, because a shared text buffer would leak
    // even where plain numbers are copied properly.
    copy.attack = 1;
    copy.name1 = "Ice";
    EXPECT_EQ(record.attack, 120);
    EXPECT_EQ(record.name1, "Fire");
}

}  // namespace
}  // namespace ET
