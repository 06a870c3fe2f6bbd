// The board glue: key injection read back by a waiting keypad, the status
// byte and printer supply from the root's status file, the Enter flags, and
// the cash drawer's stand-in.
#include "keypad_fixture.h"

#include "drawer/drawer_api.h"

#include <sys/stat.h>

namespace {

TEST_F(KeypadTest, InjectedKeysReachAWaitingKey1GetOnce)
{
    struct Case {
        uint8_t key;
        bool releaseDelivers;  // 4 and 16 come at the release
    } cases[] = {{KEY_ENTER, false}, {KEY_MENU, true}, {KEY_CARD, true}, {KEY_1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        auto f = std::async(std::launch::async, [this] { return kp_->key1_get(0); });
        KeyDown(c.key);
        // A waiting read takes the press at its next poll, or nothing for 4 and 16.
        for (int i = 0; i < 20; ++i) {
            Platform_TicksAdvance(5);
            if (f.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready)
                break;
        }
        EXPECT_EQ(!c.releaseDelivers, f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
        KeyUp(c.key);
        while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            Platform_TicksAdvance(5);
        EXPECT_EQ(c.key, f.get());
        EXPECT_EQ(KEY_TIMEOUT, readKey(50000)) << "delivered twice";
    }
    // KeyHold reaches the keypad as a hold.
    kp_->key_hold_init(KEY_MENU, 1000);
    KeyHold(KEY_MENU);
    EXPECT_EQ(KEY_MENU, readKey(50000));
    // The keypad's own Enter injection.
    kp_->emulateEnterKeyDown();
    kp_->emulateEnterKeyUp();
    EXPECT_EQ(KEY_ENTER, readKey(50000));
    EXPECT_EQ(KEY_TIMEOUT, readKey(50000));
}

class Bsp : public LogRootTest {};

TEST_F(Bsp, StatusAndSupplyComeFromTheRootsStatusFile)
{
    EXPECT_EQ(0, bsp_dev_status_check());
    EXPECT_EQ(0.0f, bsp_printer_power_get());
    root_.mkdirs("/run");
    struct Case {
        const char* content;
        int status;
        float supply;
        bool logs;
    } cases[] = {
        {"8 1250", 8, 12.5f, false},
        {"4 0\n", 4, 0.0f, false},
        {"31 100000", 31, 1000.0f, false},
        {"abc", 0, 0.0f, true},
        {"8", 0, 0.0f, true},
        {"8 1250 7", 0, 0.0f, true},
        {"-1 1250", 0, 0.0f, true},
        {"32 1250", 0, 0.0f, true},
        {"8 100001", 0, 0.0f, true},
        {"8 12.5", 0, 0.0f, true},
        {"", 0, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        root_.writeFile("/run/board_status", c.content);
        const size_t before = logText().size();
        EXPECT_EQ(c.status, bsp_dev_status_check());
        EXPECT_EQ(c.supply, bsp_printer_power_get());
        const std::string added = logText().substr(before);
        size_t lines = 0;
        for (size_t p = added.find("BOARD STATUS"); p != std::string::npos; p = added.find("BOARD STATUS", p + 1))
            ++lines;
        EXPECT_EQ(c.logs ? 2u : 0u, lines) << added;  // one per call
    }
    // A file that cannot be read.
    ::unlink(root_.at("/run/board_status").c_str());
    root_.mkdirs("/run/board_status");
    EXPECT_EQ(0, bsp_dev_status_check());
    EXPECT_EQ(0.0f, bsp_printer_power_get());
    EXPECT_TRUE(logged("BOARD STATUS"));
}

TEST_F(Bsp, EnterFlagsAndTheDrawerStandIn)
{
    flagEntDown = flagEntUp = 0;
    enterKeyDown();
    EXPECT_EQ(1, flagEntDown);
    enterKeyUp();
    EXPECT_EQ(1, flagEntUp);

    root_.mkdirs("/run");
    EXPECT_EQ(0, drawer_API::open(1));
    EXPECT_EQ(0, drawer_API::open(1));
    EXPECT_EQ("1\n1\n", root_.readFile(DRAWER_OPENINGS_PATH));
    // The drawer device of the LCD is not on a PC: the open fails and is logged.
    EXPECT_LE(g_bsp_lcd_drawer_init(), 0);
    EXPECT_TRUE(logged("провалено"));
}

}  // namespace
