// The display's byte commands as the screen model decodes them.
#include "dispsim/screen.h"

#include <gtest/gtest.h>

using dispsim::Screen;

namespace {

// Fills up to the 20 columns, so "Hello" gets 15 spaces. The text must not be longer than a line,
// since the subtraction is unsigned.
std::string Pad(const std::string& s) { return s + std::string(Screen::kColumns - s.size(), ' '); }

// Initialise, then cursor off. The explicit length keeps the zero that is the cursor mode.
const std::string kInit("\x1B\x40\x1B\x5F\x00", 5);

struct Case {
    const char* name;
    std::string bytes;
    std::string line0, line1;
    size_t errors;
};

class ScreenBytes : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ScreenBytes, ShowsTheTwoLines)
{
    const Case& c = GetParam();
    Screen s;
    s.feed(c.bytes);
    // No flush is needed before this: line() shows characters as soon as they are fed, and only
    // the history waits.
    EXPECT_EQ(s.line(0), Pad(c.line0));
    EXPECT_EQ(s.line(1), Pad(c.line1));
    EXPECT_EQ(s.errors().size(), c.errors) << (s.errors().empty() ? "" : s.errors()[0]);
}

// The last field counts refused bytes one by one: "Hi" before initialisation gives two errors, and
// the unknown escape gives one for 74 and one for 11. After the refused line feed the cursor is
// still on row 1, so X appears there.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScreenBytes,
    ::testing::Values(
        Case{"BothLines", kInit + "\x0B\x18Hello\x0B\x0A\x18World", "Hello", "World", 0},
        Case{"ClearReplacesTheWholeLine", kInit + "\x0B\x18Long first text\x0B\x18Short", "Short", "", 0},
        Case{"ClearTouchesOnlyTheCursorLine", kInit + "\x0B\x18One\x0B\x0A\x18Two\x0B\x0A\x18", "One", "", 0},
        Case{"InitialiseClearsBoth", kInit + "\x0B\x18One\x0B\x0A\x18Two" + kInit, "", "", 0},
        Case{"TwentyCharactersFit", kInit + "\x0B\x18" + "12345678901234567890", "12345678901234567890", "", 0},
        Case{"TheTwentyFirstIsRefused", kInit + "\x0B\x18" + "123456789012345678901", "12345678901234567890", "",
             1},
        Case{"TextBeforeInitialisation", "\x0B\x18Hi", "", "", 2},
        Case{"LineFeedOnTheLastLine", kInit + "\x0B\x0A\x0A\x18X", "", "X", 1},
        Case{"UnknownControlByte", kInit + "\x0B\x18" + "A\tB", "AB", "", 1},
        Case{"UnknownEscape", kInit + "\x1B\x74\x11" + "\x0B\x18Z", "Z", "", 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Screen, HistoryKeepsEveryCompletedWriteOfALine)
{
    Screen s;
    s.feed(kInit + "\x0B\x0A\x18" + "abc");
    EXPECT_TRUE(s.history(1).empty());  // still being written
    // The 0B completes "abc", and the 0A right after it finds nothing new to record. "bcd" stands
    // apart because b, c and d are hex digits and would be taken into the \x18 escape.
    s.feed("\x0B\x0A\x18" + std::string("bcd"));
    s.flush();
    ASSERT_EQ(s.history(1).size(), 2u);
    EXPECT_EQ(s.history(1)[0], Pad("abc"));
    EXPECT_EQ(s.history(1)[1], Pad("bcd"));
    // Passing through row 0 with the cursor writes nothing there, so it gets no entry.
    EXPECT_TRUE(s.history(0).empty());
    EXPECT_EQ(s.initCount(), 1);
    EXPECT_FALSE(s.cursorShown());
}
