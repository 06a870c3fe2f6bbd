// Running text of one display line: which parameters a line takes, and the
// line shown at each step.
#include "buyerdisp/MovingString.h"

#include <gtest/gtest.h>

namespace {

const std::string k25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters

struct Params {
    const char* name;
    std::string text;
    int start, end;
    bool taken;
    // Compared only when the row is taken; a refused row carries 0, 0 as filler.
    int wantStart, wantEnd;
};

class MovingStringParams : public ::testing::TestWithParam<Params> {};

} // namespace

TEST_P(MovingStringParams, TakesOrRefuses)
{
    const Params& p = GetParam();
    MovingString line;
    // A known text is stored first, so that a refusal can be told from a call that cleared or
    // replaced it.
    ASSERT_TRUE(line.setParams("old", 0, 3));
    EXPECT_EQ(line.setParams(p.text, p.start, p.end), p.taken);
    if (p.taken) {
        EXPECT_EQ(line.start(), p.wantStart);
        EXPECT_EQ(line.end(), p.wantEnd);
    } else {
        EXPECT_EQ(line.text(), "old");  // a refusal changes nothing
    }
}

// At the starting width of 20, the non-empty texts that fit are taken with their range turned into
// 0, 0. For the 25 characters, the part outside the range must leave a column free: 10 to 15 keeps
// 10 + 10 = 20 columns fixed and is refused, while 10 to 16 keeps 10 + 9 = 19 and is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovingStringParams,
    ::testing::Values(Params{"ShortTextDoesNotScroll", "Hello", 1, 4, true, 0, 0},
                      Params{"TwentyFit", std::string(20, 'x'), 0, 20, true, 0, 0},
                      Params{"WholeLongText", k25, 0, 25, true, 0, 25},
                      Params{"MiddlePart", k25, 5, 15, true, 5, 15},
                      Params{"EndBeforeStart", k25, 10, 5, false, 0, 0},
                      Params{"StartOutsideText", k25, 25, 25, false, 0, 0},
                      Params{"NegativeStart", k25, -1, 10, false, 0, 0},
                      Params{"EndBeyondText", k25, 0, 26, false, 0, 0},
                      Params{"NothingToScroll", k25, 5, 5, false, 0, 0},
                      Params{"FixedPartsFillTheLine", k25, 10, 15, false, 0, 0},
                      Params{"OneColumnLeft", k25, 10, 16, true, 10, 16},
                      Params{"EmptyText", "", 0, 0, false, 0, 0},
                      // Positions count in the text without its control characters.
                      Params{"ControlsRemovedFirst", "A\tB\nC", 0, 3, true, 0, 0}),
    [](const ::testing::TestParamInfo<Params>& info) { return std::string(info.param.name); });

TEST(MovingString, WidthMustBePositive)
{
    MovingString line;
    EXPECT_EQ(line.width(), 20);
    EXPECT_FALSE(line.init(0));
    EXPECT_FALSE(line.init(-3));
    EXPECT_EQ(line.width(), 20);
    EXPECT_TRUE(line.init(16));
    EXPECT_EQ(line.width(), 16);
}

TEST(MovingString, ControlCharactersAreRemoved)
{
    // The literal is split after \x7F because the d, a hex digit, would otherwise join that
    // escape. The byte 0xE9, above ASCII, must survive.
    EXPECT_EQ(MovingString::toPrint(std::string("a\tb\nc\x7F" "d\x1B\x01") + "\xE9"), "abcd\xE9");
}

TEST(MovingString, TextThatFitsIsGivenOnce)
{
    MovingString line;
    ASSERT_TRUE(line.setParams("Price\t12.00", 0, 10));
    std::string out;
    ASSERT_TRUE(line.getNext(out));
    EXPECT_EQ(out, "Price12.00");
    EXPECT_FALSE(line.getNext(out));
    EXPECT_FALSE(line.getNext(out));
}

TEST(MovingString, WholeTextScrollsThroughTwentySevenSteps)
{
    MovingString line;
    ASSERT_TRUE(line.setParams(k25, 0, 25));
    const std::string ring = k25 + "  ";
    // Sixty steps go round the 27-character ring twice (54) and six steps further, so the wrap is
    // crossed two times.
    for (int i = 0; i < 60; ++i) {
        std::string out;
        ASSERT_TRUE(line.getNext(out));
        int s = i % 27;
        // Rotates the ring left by s and cuts it to the width: at s = 10 the tail gives K to Y and
        // two spaces, 17 characters, and the head adds ABC.
        std::string want = (ring.substr(static_cast<size_t>(s)) + ring.substr(0, static_cast<size_t>(s))).substr(0, 20);
        ASSERT_EQ(out, want) << "step " << i;
    }
}

TEST(MovingString, ScrolledLineIsAlwaysTheWidth)
{
    struct Row {
        int start, end, step;
        std::string want;
    };
    const Row rows[] = {
        {0, 25, 0, "ABCDEFGHIJKLMNOPQRST"},
        {0, 25, 6, "GHIJKLMNOPQRSTUVWXY "},
        {0, 25, 25, "  ABCDEFGHIJKLMNOPQR"},
        {0, 25, 26, " ABCDEFGHIJKLMNOPQRS"},
        // Characters 0-4 and 15-24 stay; 5 columns show the running middle.
        {5, 15, 0, "ABCDE" "FGHIJ" "PQRSTUVWXY"},
        {5, 15, 7, "ABCDE" "MNO  " "PQRSTUVWXY"},
        {5, 15, 11, "ABCDE" " FGHI" "PQRSTUVWXY"},
        {20, 25, 2, "ABCDEFGHIJKLMNOPQRST"},  // no room: the window is empty
    };
    for (const Row& r : rows) {
        std::string out = MovingString::getScrolledString(k25, r.start, r.end, r.step, 20);
        EXPECT_EQ(out.substr(0, r.want.size()), r.want) << r.start << "-" << r.end << " step " << r.step;
        // The length is checked only where the fixed characters leave a window. For 20 to 25 they
        // number 20, so that row checks the text alone.
        if (r.start + (25 - r.end) < 20) {
            EXPECT_EQ(out.size(), 20u);
        }
    }
}

TEST(MovingString, StepWrapsAfterTheTwoSpaces)
{
    MovingString line;
    ASSERT_TRUE(line.setParams(k25, 5, 15));
    // Twelve steps are the 10 characters of the range plus two spaces; step() hands out the
    // current value, then moves on.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(line.step(), i);
    EXPECT_EQ(line.step(), 0);
    // A new text starts from the first step again.
    ASSERT_TRUE(line.setParams(k25, 5, 15));
    // The wrap above already gave 0, so without the restart this call would give 1.
    EXPECT_EQ(line.step(), 0);
}
