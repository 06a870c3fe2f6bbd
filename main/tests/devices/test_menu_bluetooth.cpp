// The Menu's Bluetooth operations against the BlueZ tool stand-ins (first on
// PATH, their state under the test's root): switching on, pairing the
// terminal or a device of another class, the checker's time-out on the
// platform's manual ticks, and the failures without any tools.
#include "brisel.h"
#include "testsupport/poll.h"
#include "btlink/Varno_bluetooth.h"
#include "constants.h"
#include "screen_lines.h"
#include "events_peek.h"
#include "key_text.h"
#include "sqlite_rows.h"
#include "standins.h"
#include "test_menu_fixture.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kTerminal = "00:1A:7D:DA:71:13";
const std::string kPhone = "A4:C1:38:5F:02:9E";

bool Has(const std::vector<std::string>& shown, const std::string& screen)
{
    return std::find(shown.begin(), shown.end(), screen) != shown.end();
}

}  // namespace

class MenuBluetoothTest : public MenuTest {
protected:
    void TearDown() override
    {
        if (menu)
            menu->bluetoothCheckerDown();
        menu.reset();
        tools_.reset();
        MenuTest::TearDown();
    }
    void withTools()
    {
        tools_ = std::make_unique<StandIns>(LcdRoot().path());
        // The root is the test program's: an earlier test's controller, daemon
        // and binding go.
        tools_->stopDaemons();
        for (const char* state : {"hci0.up", "rfcomm0.bind", "calls.log"})
            tools_->remove(state);
        tools_->set("hcitool_scan", "\t" + kTerminal + "\tKestrel K20\n\t" + kPhone + "\tPhone\n");
        tools_->set("hcitool_inq", "\t" + kPhone + "\tclock offset: 0x1234\tclass: 0x5a020c\n\t" + kTerminal +
                                       "\tclock offset: 0x4321\tclass: 0x240404\n");
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    std::string stored(const char* column)
    {
        return SqliteRows(LcdRoot().at("/Varno/configDb.db"), std::string("SELECT ") + column + " FROM CONFIG;");
    }
    template <class F>
    void run(const std::string& keys, F call)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        withClock([&] { call(); return 0; });
        drainKeyboard();
    }
    // Waits for the checker's log line (its own thread writes it).
    bool checkerLogged(const std::string& text)
    {
        // Bounded: the tools are shell scripts on a loaded machine.
        return PollUntil([&] { return logged(text); }, 10000, std::chrono::milliseconds(10));
    }

    std::unique_ptr<StandIns> tools_;
};

TEST_F(MenuBluetoothTest, WithoutTheToolsEveryOperationFailsAndChangesNothing)
{
    Menu& m = make();
    m.config.BT_STATE = false;
    run("", [&] { m.bluetoothUp(); });
    EXPECT_TRUE(Has(screens(), "NOTIFICATION_WARNING:Bluetooth|модуль|не отвечает"));
    EXPECT_FALSE(m.config.BT_STATE);
    FreshLogDb(logPath());
    run("", [&] { m.bluetoothDown(); });
    EXPECT_TRUE(logged("bluetoothDown already!"));
    run("", [&] { m.bluetoothStart(); });
    EXPECT_EQ(nullptr, m.brisel);
    // A search that finds nothing is left with the cancel key.
    run("C", [&] { m.bluetoothPair(); });
    EXPECT_TRUE(logged("bluetoothPair cancelled"));
    // The checker sees Bluetooth not running and ends; "down" waits for it.
    m.bluetoothCheckerUp();
    m.bluetoothCheckerDown();
    EXPECT_TRUE(logged("bluetoothChecker finish"));
    EXPECT_EQ(Display::STATE_UNDEFINED, m.bluetoothState);
}

TEST_F(MenuBluetoothTest, SwitchedOnAndPairedWithTheTerminalItBecomesTheBridge)
{
    withTools();
    Menu& m = make();
    run("", [&] { m.bluetoothUp(); });
    EXPECT_TRUE(Has(screens(), "NOTIFICATION_OK:Bluetooth|модуль|включен"));
    EXPECT_EQ("1\n", stored("BT_STATE"));
    FreshLogDb(logPath());
    run("", [&] { m.bluetoothUp(); });
    EXPECT_TRUE(logged("bluetoothUp already!"));

    // The phone (another class) pairs and binds but sets up no bridge.
    m.config.TERMINAL_MODE = 2;
    run("2", [&] { m.bluetoothPair(); });
    EXPECT_TRUE(Has(screens(), "NOTIFICATION_OK:Устройство|Phone|подключено"));
    EXPECT_EQ(kPhone + "\n", stored("BT_PAIR"));
    EXPECT_EQ(nullptr, m.brisel);
    EXPECT_EQ(2, m.config.TERMINAL_MODE);

    // The paired one is marked and under the cursor; the terminal is chosen.
    tools_->clearCalls();
    run("1", [&] { m.bluetoothPair(); });
    const std::vector<std::string> shown = screens();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& s) {
        return s.rfind("LIST:", 0) == 0 && s.find(">2. Phone*") != std::string::npos;
    })) << ::testing::PrintToString(shown);
    ASSERT_EQ(kTerminal, m.config.BT_PAIR);
    EXPECT_NE(0u, tools_->count("rfcomm bind /dev/rfcomm0 " + kTerminal)) << "bound to the chosen MAC";
    ASSERT_NE(nullptr, m.brisel);
    EXPECT_EQ(LcdRoot().at(Brisel::DEF_BT_DEV_PATH), m.brisel->path()) << "the node under the root";
    EXPECT_EQ(4, m.config.TERMINAL_MODE);
    EXPECT_EQ("4\n", stored("TERMINAL_MODE"));
}

TEST_F(MenuBluetoothTest, ThePairedTerminalAwayTenMinutesSwitchesBluetoothOff)
{
    withTools();
    Menu& m = make();
    ASSERT_TRUE(Varno_Bluetooth::On());
    ASSERT_TRUE(Varno_Bluetooth::RfcommBind(kTerminal));
    m.config.BT_STATE = true;
    m.config.BT_PAIR = kTerminal;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::BT_STATE, &m.config));
    tools_->set("hcitool_scan", "\t" + kPhone + "\tPhone\n");  // the terminal is out of range
    FreshLogDb(logPath());
    m.bluetoothCheckerUp();
    ASSERT_TRUE(checkerLogged("bluetoothChecker Bluetooth device is disconnected 0 seconds"));
    // One cycle of 15 s, then past the ten minutes.
    Platform_TicksAdvance(Platform_MsToTicks(15000));
    ASSERT_TRUE(checkerLogged("bluetoothChecker Bluetooth device is disconnected 15 seconds"));
    Platform_TicksAdvance(Platform_MsToTicks(590000));
    ASSERT_TRUE(checkerLogged("bluetoothChecker Bluetooth timeout!"));
    ASSERT_TRUE(checkerLogged("bluetoothChecker finish"));
    EXPECT_TRUE(logged("bluetoothChecker Bluetooth down ok"));
    EXPECT_FALSE(m.config.BT_STATE);
    EXPECT_EQ("0\n", stored("BT_STATE"));
    EXPECT_FALSE(Varno_Bluetooth::CheckRun());
    m.bluetoothCheckerDown();
}
