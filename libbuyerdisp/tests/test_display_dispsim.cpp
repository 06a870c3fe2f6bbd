// CDisplayText against the display simulator over a real pseudo-terminal:
// lines, running text, removed control characters, a missing display and a
// display plugged in again on another port.
#include "buyerdisp/CDisplayText.h"

#include "dispsim/dispsim.h"
#include "testsupport/testroot.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string k25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
const std::string kInit("\x1B\x40\x1B\x5F\x00", 5);

std::string Pad(const std::string& s) { return s + std::string(20 - s.size(), ' '); }

dispsim::Options Quiet(int port = 0, const std::string& product = "3eb/2404/100")
{
    dispsim::Options o;
    o.port = port;
    o.product = product;
    o.logToStderr = false;
    return o;
}

// The whole text scrolling, as the display shows it at step s.
std::string Scrolled(const std::string& text, int s)
{
    std::string ring = text + "  ";
    s %= static_cast<int>(ring.size());
    return (ring.substr(static_cast<size_t>(s)) + ring.substr(0, static_cast<size_t>(s))).substr(0, 20);
}

class DisplayOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim_.start(root_.path(), &error)) << error;
    }

    TestRoot root_;  // first: the display object and the simulator go before it
    dispsim::DisplaySim sim_{Quiet()};
};

} // namespace

TEST_F(DisplayOverPty, ShowsTwoLinesEachWrittenOnce)
{
    const std::vector<int> before = ThreadIds();
    CDisplayText display;
    int drawing = 0;  // the display's drawing thread
    for (int tid : ThreadIds())
        if (std::find(before.begin(), before.end(), tid) == before.end())
            drawing = tid;
    display.setMovingDelay(5);
    EXPECT_EQ(display.getDisplayLines(), 2);
    EXPECT_EQ(display.getLineLength(), 20);
    ASSERT_TRUE(display.showString("Hello", 0));
    ASSERT_TRUE(display.showString("12345678901234567890", 1));
    ASSERT_TRUE(sim_.waitForHistory(0, 1, 3s));
    ASSERT_TRUE(sim_.waitForHistory(1, 1, 3s));
    EXPECT_EQ(sim_.line(0), Pad("Hello"));
    EXPECT_EQ(sim_.line(1), "12345678901234567890");
    EXPECT_EQ(sim_.bytes(), kInit + "\x0B\x18Hello" + "\x0B\x0A\x18" + "12345678901234567890");
    EXPECT_EQ(sim_.initCount(), 1);
    EXPECT_FALSE(sim_.cursorShown());

    // Nothing more is written: the drawing thread went to wait for a new text
    // (a futex) instead of its 1 ms sleep between turns.
    ASSERT_NE(drawing, 0);
    ASSERT_TRUE(ThreadWaitsOnFutex(drawing));
    EXPECT_EQ(sim_.history(0).size(), 1u);
    EXPECT_EQ(sim_.history(1).size(), 1u);

    // A new text replaces the line.
    ASSERT_TRUE(display.showString("Bye", 0));
    ASSERT_TRUE(sim_.waitForHistory(0, 2, 3s));
    EXPECT_EQ(sim_.line(0), Pad("Bye"));
    EXPECT_EQ(sim_.line(1), "12345678901234567890");
    EXPECT_TRUE(sim_.errors().empty());
}

TEST_F(DisplayOverPty, TwentyFiveCharactersRunAndStartOverAfterTwentySevenSteps)
{
    CDisplayText display;
    display.setMovingDelay(4);
    ASSERT_TRUE(display.showString(k25, 1));
    ASSERT_TRUE(sim_.waitForHistory(1, 30, 5s));
    std::vector<std::string> shown = sim_.history(1);
    for (int s = 0; s < 30; ++s)
        EXPECT_EQ(shown[static_cast<size_t>(s)], Scrolled(k25, s)) << "step " << s;
    EXPECT_EQ(shown[27], shown[0]);
    EXPECT_TRUE(sim_.history(0).empty());
    EXPECT_TRUE(sim_.errors().empty());
}

TEST_F(DisplayOverPty, MiddlePartRunsBetweenFixedParts)
{
    CDisplayText display;
    display.setMovingDelay(4);
    ASSERT_TRUE(display.showString(k25, 0, 5, 15));
    ASSERT_TRUE(sim_.waitForHistory(0, 13, 5s));
    std::vector<std::string> shown = sim_.history(0);
    const std::string ring = "FGHIJKLMNO  ";
    for (size_t s = 0; s < 13; ++s) {
        std::string window = (ring.substr(s % 12) + ring.substr(0, s % 12)).substr(0, 5);
        EXPECT_EQ(shown[s], "ABCDE" + window + "PQRSTUVWXY") << "step " << s;
    }
}

TEST_F(DisplayOverPty, DefaultDelayIsHalfASecondPerStep)
{
    CDisplayText display;
    ASSERT_TRUE(display.showString(k25, 0));
    ASSERT_TRUE(sim_.waitForHistory(0, 1, 3s));
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim_.waitForHistory(0, 2, 3s));
    // 500 turns of at least 1 ms each.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 450ms);
    EXPECT_EQ(sim_.history(0)[1], Scrolled(k25, 1));
}

TEST_F(DisplayOverPty, TabsAndNewLinesAreRemoved)
{
    CDisplayText display;
    display.setMovingDelay(5);
    ASSERT_TRUE(display.showString("Sum:\t12.50\n", 0));
    ASSERT_TRUE(sim_.waitForHistory(0, 1, 3s));
    EXPECT_EQ(sim_.text(0), "Sum:12.50");
    EXPECT_TRUE(sim_.errors().empty());
}

TEST_F(DisplayOverPty, OnlyLinesZeroAndOne)
{
    CDisplayText display;
    EXPECT_FALSE(display.showString("x", 2));
    EXPECT_FALSE(display.showString("x", -1));
    EXPECT_FALSE(display.showString(k25, 0, 10, 15));  // refused by the line
    EXPECT_TRUE(display.showString("x", 1));
}

TEST_F(DisplayOverPty, OpeningAnOpenPortKeepsItsDescriptor)
{
    // Both threads may find the port closed; a second open of our own locked
    // device would wait for ever on our own lock. The driver is shared with
    // the opening thread so that a stuck thread cannot outlive it.
    auto driver = std::make_shared<CustomDisplay>();
    ASSERT_TRUE(driver->scan());
    ASSERT_TRUE(driver->open());
    ASSERT_TRUE(driver->init());
    std::promise<bool> opened;
    std::future<bool> again = opened.get_future();
    std::thread([driver, p = std::move(opened)]() mutable { p.set_value(driver->open() && driver->check()); })
        .detach();
    ASSERT_EQ(again.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(again.get());
    EXPECT_TRUE(driver->writeString(1, "one port"));
    ASSERT_TRUE(sim_.waitForHistory(1, 1, 3s));
    EXPECT_EQ(sim_.text(1), "one port");
}

TEST(DisplayMissing, EveryCallSearchesAgainUntilTheDisplayComes)
{
    TestRoot root;
    dispsim::DisplaySim other(Quiet(0, "483/a1/200"));  // a scale, not the display
    ASSERT_TRUE(other.start(root.path()));
    CDisplayText display;
    display.setMovingDelay(5);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(display.showString("Hello", 0));

    dispsim::DisplaySim sim(Quiet(2));
    ASSERT_TRUE(sim.start(root.path()));
    EXPECT_TRUE(display.showString("Hello", 0));
    ASSERT_TRUE(sim.waitForHistory(0, 1, 3s));
    EXPECT_EQ(sim.text(0), "Hello");
    EXPECT_TRUE(other.bytes().empty());
}

TEST(DisplayMissing, UnpluggedDisplayIsFoundAgainOnAnotherPort)
{
    TestRoot root;
    CDisplayText display;
    display.setMovingDelay(5);
    auto first = std::make_unique<dispsim::DisplaySim>(Quiet(0));
    ASSERT_TRUE(first->start(root.path()));
    ASSERT_TRUE(display.showString("Before", 0));
    ASSERT_TRUE(first->waitForHistory(0, 1, 3s));
    first.reset();  // pulled out: its port hangs up

    dispsim::DisplaySim second(Quiet(1));
    ASSERT_TRUE(second.start(root.path()));
    // The first write after the unplugging fails and closes the port (the
    // line is dropped); a later text finds the display on its new port.
    auto until = std::chrono::steady_clock::now() + 3s;
    while (second.history(0).empty() && std::chrono::steady_clock::now() < until) {
        display.showString("After", 0);
        // Polls the new display: the text only reaches it once the library has
        // found the new port, and the library tells of that to nobody.
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(second.history(0).empty());
    EXPECT_EQ(second.text(0), "After");
    EXPECT_EQ(second.initCount(), 1);
}

TEST(DisplayObject, VersionModelAndPromptDestruction)
{
    TestRoot root;
    auto begin = std::chrono::steady_clock::now();
    {
        CDisplayText display;
        EXPECT_EQ(display.getLibVerisonString(), "1.0001");
        EXPECT_EQ(display.getLibVerisonNum(), 65537u);
        EXPECT_FALSE(display.getDisplayModel().empty());
    }
    // The drawing thread leaves its start-up wait as soon as it is stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}
