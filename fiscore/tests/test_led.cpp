// Status LED: the GPIO writes, the blink limits, one turn of the blink
// thread, and the status pattern behind StatusLed_*.
#include "led.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The length is given because the string holds a zero byte: built from the bare literal it would
// end at the first zero, and no comparison with the two bytes in the file could match.
const std::string LIT("0\0", 2);
const std::string DARK("1\0", 2);

// Lays out the GPIO files of lines 96 and 97 in a fresh root.
class LedFiles : public ::testing::Test {
protected:
    // Both value files start empty, so a test can tell a line that was never written ("") from one
    // written dark ("1" and a zero byte).
    void SetUp() override
    {
        for (int line : {96, 97}) {
            std::string dir = "/sys/class/gpio/gpio" + std::to_string(line);
            root_.writeFile(dir + "/direction", "");
            root_.writeFile(dir + "/value", "");
        }
    }
    std::string red() const { return root_.readFile("/sys/class/gpio/gpio96/value"); }
    std::string green() const { return root_.readFile("/sys/class/gpio/gpio97/value"); }
    // Waits for the LED thread's write (it runs on its own).
    bool waitGreen(const std::string& value) const
    {
        // A steady clock keeps the limit at five seconds even if the system time is set meanwhile.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (green() == value)
                return true;
            // Polls the file: a sysfs value tells nobody when it changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Giving up turns a thread that never writes into a failed expectation instead of a test
        // that hangs.
        return false;
    }
    TestRoot root_;
};

} // namespace

TEST_F(LedFiles, InitExportsBothLinesMakesThemOutputsAndShowsGreenSteady)
{
    // The export file as a FIFO held open here, so that the writes are seen
    // one after the other as the kernel sees them (a plain file would keep
    // only the last one).
    std::string fifo = root_.at("/sys/class/gpio/export");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, a FIFO has both ends on Linux, so neither this open nor the
    // writer's has to wait for a partner. Without O_NONBLOCK the read below would hang if init()
    // wrote nothing.
    int exports = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(exports, 0);

    Led led;
    led.init();

    char buf[64];
    // One read is enough: both writes are finished when init() returns, and together they are far
    // shorter than the buffer.
    ssize_t n = ::read(exports, buf, sizeof buf);
    ::close(exports);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("96\0" "97\0", 6));
    EXPECT_EQ(root_.readFile("/sys/class/gpio/gpio96/direction"), std::string("out\0", 4));
    EXPECT_EQ(root_.readFile("/sys/class/gpio/gpio97/direction"), std::string("out\0", 4));
    // The LED thread writes the value files, so green is waited for; red is read only afterwards,
    // when the same turn should have darkened it.
    EXPECT_TRUE(waitGreen(LIT));
    EXPECT_EQ(red(), DARK);
    EXPECT_EQ(led.colour(), Led::Green);
    EXPECT_EQ(led.period(), Led::Steady);
    EXPECT_TRUE(led.running());
}

TEST_F(LedFiles, LightWritesTheValueWithItsZeroByteActiveLow)
{
    Led led;
    led.light(Led::Red, true);
    EXPECT_EQ(red(), LIT);
    // Still empty as SetUp left it: lighting red wrote to red's line alone.
    EXPECT_EQ(green(), "");
    led.light(Led::Both, false);
    EXPECT_EQ(red(), DARK);
    EXPECT_EQ(green(), DARK);
    led.light(Led::Green, true);
    EXPECT_EQ(green(), LIT);
    EXPECT_EQ(led.getName(2), led.getName(Led::Green));
}

TEST(LedNoFiles, MissingGpioFilesAreSkipped)
{
    TestRoot root;
    Led led;
    led.light(Led::Both, true);
    led.setMode(Led::Red, 1000);
    // The turn keeps its timing although there is no file to write: half of 1000 is 500.
    EXPECT_EQ(led.step(), 500);
    struct stat st;
    // The write must not create the file either, so stat has to fail.
    EXPECT_NE(::stat(root.at("/sys/class/gpio/gpio96/value").c_str(), &st), 0);
}

TEST_F(LedFiles, BlinkShowsTheColourForHalfThePeriodAndNothingForTheOther)
{
    Led led;
    led.blink(Led::Both, 1000);
    EXPECT_EQ(red(), DARK);  // a new mode starts dark
    // init() was not called, so the test takes the thread's turns itself. step() returns how long
    // to wait before the next turn, 1000 / 2 = 500, and each call swaps lit and dark.
    EXPECT_EQ(led.step(), 500);
    EXPECT_EQ(red(), LIT);
    EXPECT_EQ(green(), LIT);
    EXPECT_EQ(led.step(), 500);
    EXPECT_EQ(red(), DARK);
    EXPECT_EQ(green(), DARK);
    EXPECT_EQ(led.step(), 500);
    EXPECT_EQ(red(), LIT);
}

TEST_F(LedFiles, SteadyLightsOnceAndOffDarkensBothThenWaitsToBeWoken)
{
    Led led;
    led.turnOn(Led::Green);
    // -1 means there is no timed wait: a steady light has nothing more to do until the mode
    // changes.
    EXPECT_EQ(led.step(), -1);
    EXPECT_EQ(green(), LIT);
    EXPECT_EQ(red(), DARK);
    led.turnOff();
    // Turning off changes the period only; the colour last asked for is kept.
    EXPECT_EQ(led.colour(), Led::Green);
    EXPECT_EQ(led.period(), Led::Off);
    EXPECT_EQ(led.step(), -1);
    EXPECT_EQ(green(), DARK);
    EXPECT_EQ(red(), DARK);
}

TEST_F(LedFiles, SameModeAgainTouchesNothing)
{
    Led led;
    led.turnOn(Led::Green);
    led.step();
    // A marker neither lit nor dark: any write by the second turnOn(), even the dark start of a
    // new mode, would replace it.
    root_.writeFile("/sys/class/gpio/gpio97/value", "zz");
    led.turnOn(Led::Green);
    EXPECT_EQ(green(), "zz");
}

struct BlinkCase {
    int asked;
    int used;
};

class LedBlinkLimits : public ::testing::TestWithParam<BlinkCase> {};

TEST_P(LedBlinkLimits, PeriodIsKeptWithinTheLimits)
{
    TestRoot root;
    Led led;
    led.blink(Led::Red, GetParam().asked);
    EXPECT_EQ(led.period(), GetParam().used);
}

// The limits are 20 and 5000, both allowed themselves: 5 and -1 are raised to 20, 10000 is cut to
// 5000, and 1000 passes unchanged.
INSTANTIATE_TEST_SUITE_P(Periods, LedBlinkLimits,
                         ::testing::Values(BlinkCase{5, 20}, BlinkCase{-1, 20}, BlinkCase{20, 20}, BlinkCase{1000, 1000},
                                           BlinkCase{5000, 5000}, BlinkCase{10000, 5000}));

// ---- Status pattern ----

namespace {

// The StatusLed_ functions share one Led across tests, so it is reset before and after each of
// them.
class StatusLedTest : public LedFiles {
protected:
    void SetUp() override
    {
        LedFiles::SetUp();
        root_.writeFile("/sys/class/gpio/export", "");
        StatusLed_Reset();
        // Listed just before the start, so that the one id missing from this list afterwards is
        // the LED thread's.
        const std::vector<int> before = ThreadIds();
        StatusLed_Init();
        for (int tid : ThreadIds())
            if (std::find(before.begin(), before.end(), tid) == before.end())
                ledThread_ = tid;
    }
    int ledThread_ = 0;  // the LED thread StatusLed_Init started
    // Runs while root_ still exists, since the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { StatusLed_Reset(); }
    const Led& led() { return StatusLed_Led(); }
};

struct PatternCase {
    uint8_t bits;
    int colour;
    int period;
};

// TestWithParam would bring in a second ::testing::Test base beside the fixture's;
// WithParamInterface adds only the parameter.
class StatusLedPattern : public StatusLedTest, public ::testing::WithParamInterface<PatternCase> {};

} // namespace

TEST_F(StatusLedTest, StartsGreenSteady)
{
    EXPECT_TRUE(waitGreen(LIT));
    EXPECT_EQ(led().colour(), Led::Green);
    EXPECT_EQ(led().period(), Led::Steady);
}

TEST_F(StatusLedTest, PrinterBitBlinksBothColoursUntilItIsRemoved)
{
    ASSERT_TRUE(waitGreen(LIT));
    StatusLed_Set(1);
    EXPECT_EQ(led().colour(), Led::Both);
    EXPECT_EQ(led().period(), 1000);
    StatusLed_Delete(1);
    EXPECT_EQ(led().colour(), Led::Green);
    EXPECT_EQ(led().period(), Led::Steady);
    // The thread must have shown the restored green before the markers go in below, or its late
    // write would replace them and look like a needless one.
    ASSERT_TRUE(waitGreen(LIT));
    EXPECT_EQ(red(), DARK);

    // The same state again changes nothing.
    root_.writeFile("/sys/class/gpio/gpio96/value", "zz");
    root_.writeFile("/sys/class/gpio/gpio97/value", "zz");
    StatusLed_Delete(1);
    StatusLed_Set(0);
    // A woken thread stays runnable until its turn has written; back in its
    // wait for a wake, it has written all it would.
    ASSERT_NE(ledThread_, 0);
    ASSERT_TRUE(ThreadWaitsOnFutex(ledThread_));
    EXPECT_EQ(red(), "zz");
    EXPECT_EQ(green(), "zz");
}

TEST_P(StatusLedPattern, ShowsTheMostImportantBit)
{
    StatusLed_Set(GetParam().bits);
    EXPECT_EQ(led().colour(), GetParam().colour);
    EXPECT_EQ(led().period(), GetParam().period);
}

// The mixed values fix the ranking. 0x1F has all five low bits and shows 0x04's pattern; 0x13
// (0x10, 0x02, 0x01) blinks at 100, so 0x10 beats 0x02; 0x0B (0x08, 0x02, 0x01) is steady red, so
// 0x02 beats the two lowest ranks. 0x20 selects no pattern and leaves green steady.
INSTANTIATE_TEST_SUITE_P(Bits, StatusLedPattern,
                         ::testing::Values(PatternCase{0x04, Led::Red, 1000}, PatternCase{0x1F, Led::Red, 1000},
                                           PatternCase{0x10, Led::Red, 100}, PatternCase{0x13, Led::Red, 100},
                                           PatternCase{0x02, Led::Red, Led::Steady}, PatternCase{0x0B, Led::Red, Led::Steady},
                                           PatternCase{0x08, Led::Both, 1000}, PatternCase{0x01, Led::Both, 1000},
                                           PatternCase{0x20, Led::Green, Led::Steady}));
