// The scanner check: the test marking code scanned back whole, with its
// group separator replaced, or an EAN-13; Enter before a scan and Cancel.
#include "events_peek.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "testsupport/poll.h"

#include <atomic>
#include <future>
#include <string>

namespace {
const std::string kTestCode = std::string("010460026600575521gj*yyZC") + '\x1D' + "800517200093HtTO24010078104";

std::string shown(Menu& m)
{
    std::string all;
    for (const std::string& s : ScreenLines(TakeEvents(*m.testApi)))
        all += s + "\n";
    return all;
}
}  // namespace

TEST_F(MenuTest, ScannerCheckJudgesTheScannedTestCode)
{
    Menu& m = make();
    std::string replaced = kTestCode;
    replaced[25] = '|';
    const struct {
        const char* name;
        std::string code;
        bool ready;
    } cases[] = {
        {"whole", kTestCode, true},
        {"separator replaced", replaced, false},
        {"an EAN-13", "4600266005755", false},
    };
    ASSERT_EQ(53u, kTestCode.size());
    for (const auto& c : cases) {
        TakeEvents(*m.testApi);
        auto f = AsyncTracked(flowTid_, [&] { return m.checkScanner(true); });
        // The flag is set, the code cleared, before the flow waits for its key.
        // A flag of the flow's thread that notifies nobody.
        ASSERT_TRUE(PollUntil([&] { return m.scanToInput != 0; }, 5000)) << c.name;
        ASSERT_EQ(1, m.scanToInput) << c.name;
        m.scannerHandOver(c.code, false);  // its Enter ends the key wait
        if (!c.ready) {
            EXPECT_TRUE(EventsPeek::waitQueued(*m.testApi, "Сканер не готов к")) << c.name;
            press(KEY_ENTER);
        }
        EXPECT_EQ(c.ready, finish(f, 4000, &flowTid_)) << c.name;
        const std::string screens = shown(m);
        EXPECT_EQ(c.ready, screens.find("Сканер готов") != std::string::npos) << c.name << screens;
        EXPECT_EQ(0, m.scanToInput) << c.name;
        EXPECT_FALSE(m.scannedMarkingCode()) << c.name;  // consumed
    }
}

TEST_F(MenuTest, ScannerCheckSkipsEnterBeforeAScanAndCancelLeavesWithTheFlagCleared)
{
    Menu& m = make();
    FreshLogDb(logPath());
    press(KEY_ENTER);
    press(KEY_CANCEL);
    EXPECT_FALSE(withClock([&] { return m.checkScanner(true); }));
    EXPECT_TRUE(logged("checkScanner:: KEY_ENTER, skip"));
    EXPECT_TRUE(logged("checkScanner:: KEY_CANCEL, Exit!"));
    EXPECT_EQ(0, m.scanToInput);
    EXPECT_TRUE(m.scannedCode.empty());
}
