// The diagnostics over the real checks where the test root has them (the
// NAND file, the drawer's record, the printer test program's stand-in) and
// recorded stand-ins in Menu::checkFunc where a check needs a device: the
// finished register's questions, the production run's repetitions and its
// way out by a long press of Cancel, and the keyboard test's tiles.
#include "drawer/drawer_api.h"
#include "key_text.h"
#include "screen_lines.h"
#include "standins.h"
#include "test_menu_fixture.h"

#include <algorithm>
#include <filesystem>

namespace {

const char* const kFile = "/Varno/diagnostics";
const char* const kFinal = "NOTIFICATION_OK:Диагностика|завершена!";

// One key event; 'H' marks a long press of Cancel.
void pressAll(const std::string& keys)
{
    for (char c : keys) {
        if (c == 'H') {
            KeyHold(KEY_CANCEL);
            continue;
        }
        const uint8_t k = KeysOfText(std::string(1, c)).front();
        KeyDown(k);
        KeyUp(k);
    }
}

class MenuDiagnosticsTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        ::unlink(LcdRoot().at(kFile).c_str());
        ::unlink(LcdRoot().at(DRAWER_OPENINGS_PATH).c_str());
        std::filesystem::remove_all(LcdRoot().at("/Varno/testNand"));
        standIns.installFactory();
        standIns.remove("heatprint_test.fail");
        standIns.clearCalls();
    }
    Menu& finishedRegister()
    {
        Menu& m = make();
        m.config.UUID = "3f2b8c1e-0a4d-4c6e-9b1a-0010000042";
        return m;
    }
    // Runs the diagnostics with `keys` queued; the result and the screens.
    int diagnose(Menu& m, const std::string& keys, const std::string& article = "")
    {
        pressAll(keys);
        const int result = withClock([&] { return m.diagnostics(article); }, 30000);
        screens = ScreenLines(TakeEvents(*m.testApi));
        return result;
    }
    std::string file() const { return LcdRoot().readFile(kFile); }
    size_t shown(const std::string& screen) const { return std::count(screens.begin(), screens.end(), screen); }

    StandIns standIns{LcdRoot().path()};
    std::vector<std::string> screens;
};

}  // namespace

TEST_F(MenuDiagnosticsTest, AFinishedRegisterSkipsAModuleOnCancelAndStopsAtTheClosingQuestion)
{
    Menu& m = finishedRegister();
    // Keyboard and stick skipped; NAND, printer and drawer tested, the last
    // closing question answered with Cancel.
    EXPECT_EQ(0, diagnose(m, "CC" "EEE" "EEE" "EEC"));
    EXPECT_EQ("[KEYBOARD_BEEPER] TEST CANCELED\n"
              "[USB_FLASH] TEST CANCELED\n"
              "[NAND MEMORY] TEST START ...\n"
              "[NAND MEMORY] TEST COMPLETE SUCCESS\n"
              "[PRINTER] TEST START ...\n"
              "[PRINTER] TEST COMPLETE SUCCESS\n"
              "[DRAWER] TEST START ...\n"
              "[DRAWER] TEST COMPLETE SUCCESS\n",
              file());
    EXPECT_EQ(1u, shown("NOTIFICATION_INFO:[Клавиатура]|[Отмена]-пропустить|[Ввод]-тест"));
    EXPECT_EQ(1u, shown("NOTIFICATION_OK:[Принтер]|без ошибок"));
    EXPECT_EQ(3u, shown("NOTIFICATION_OK:Тест|завершён|[Отмена]-Выход|[Ввод]-дальше"));
    EXPECT_EQ(0u, shown(kFinal));
    EXPECT_EQ(std::vector<std::string>{"heatprint_test " + LcdRoot().at("/dev/ttyS10")}, standIns.calls("heatprint_test"));
    EXPECT_EQ("1\n", LcdRoot().readFile(DRAWER_OPENINGS_PATH));
    EXPECT_TRUE(logged("Modules:"));
}

TEST_F(MenuDiagnosticsTest, FailedMissingAndEmptyChecksAreReportedAndTheRunGoesOn)
{
    Menu& m = finishedRegister();
    LcdRoot().mkdirs("/Varno/testNand");  // the NAND write test cannot open its file
    m.checkFunc.erase(Equipment::DRAWER);
    m.checkFunc[Equipment::PRINTER] = nullptr;
    standIns.set("heatprint_test.fail", "always");
    // NAND fails, the printer's empty entry ends the module at once, the
    // drawer without a check fails, the final message takes Enter.
    EXPECT_EQ(KEY_ENTER, diagnose(m, "CC" "EEE" "E" "EEE" "E"));
    EXPECT_EQ("[KEYBOARD_BEEPER] TEST CANCELED\n"
              "[USB_FLASH] TEST CANCELED\n"
              "[NAND MEMORY] TEST START ...\n"
              "[NAND MEMORY] TEST COMPLETE FAIL!\n"
              "[PRINTER] TEST START ...\n"
              "[DRAWER] TEST START ...\n"
              "[DRAWER] TEST COMPLETE FAIL!\n",
              file());
    EXPECT_EQ(1u, shown("NOTIFICATION_WARNING:[NAND]|ошибка"));
    EXPECT_EQ(1u, shown("NOTIFICATION_WARNING:[Денежный ящик]|ошибка"));
    EXPECT_EQ(1u, shown(kFinal));
    EXPECT_TRUE(logged("checkModule Unknown module check function!"));
    EXPECT_TRUE(logged("checkModule Check function is NULL!"));
    EXPECT_FALSE(std::filesystem::exists(LcdRoot().at(DRAWER_OPENINGS_PATH)));
}

TEST_F(MenuDiagnosticsTest, ThePrinterCheckPassesWhateverItsProgramAnswers)
{
    Menu& m = make();
    standIns.set("heatprint_test.fail", "always");
    EXPECT_TRUE(withClock([&] { return m.checkPrinter(); }));
    EXPECT_EQ(1u, standIns.calls("heatprint_test").size());
}

TEST_F(MenuDiagnosticsTest, TheFinalMessageClosesItselfAfterTenSeconds)
{
    Menu& m = finishedRegister();
    const uint32_t before = Platform_Ticks();
    EXPECT_EQ(KEY_TIMEOUT, diagnose(m, "CCCCC"));
    EXPECT_EQ(1u, shown(kFinal));
    EXPECT_GE(Platform_Ticks() - before, Platform_MsToTicks(10000));
}

TEST_F(MenuDiagnosticsTest, TheProductionRunAsksNothingRepeatsAFailureAndGivesUpOnALongCancel)
{
    Menu& m = make();
    ASSERT_TRUE(m.config.UUID.empty());
    int keyboardRuns = 0;
    m.checkFunc[Equipment::KEYBOARD_BEEPER] = [&] { return ++keyboardRuns > 1; };
    m.checkFunc[Equipment::USB] = [] { return true; };
    // One key after each result; the built-in scanner never passes: after
    // its second failure Cancel is held.
    EXPECT_EQ(KEY_ENTER, diagnose(m, "EE" "E" "E" "E" "E" "EH" "E", "4600000003001"));
    EXPECT_EQ(2, keyboardRuns);
    EXPECT_EQ("[KEYBOARD_BEEPER] TEST START ...\n"
              "[KEYBOARD_BEEPER] TEST COMPLETE FAIL!\n"
              "[KEYBOARD_BEEPER] TEST START ...\n"
              "[KEYBOARD_BEEPER] TEST COMPLETE SUCCESS\n"
              "[USB_FLASH] TEST START ...\n"
              "[USB_FLASH] TEST COMPLETE SUCCESS\n"
              "[NAND MEMORY] TEST START ...\n"
              "[NAND MEMORY] TEST COMPLETE SUCCESS\n"
              "[PRINTER] TEST START ...\n"
              "[PRINTER] TEST COMPLETE SUCCESS\n"
              "[DRAWER] TEST START ...\n"
              "[DRAWER] TEST COMPLETE SUCCESS\n"
              "[INTEGRATED_SCANNER] TEST START ...\n"
              "[INTEGRATED_SCANNER] TEST COMPLETE FAIL!\n"
              "[INTEGRATED_SCANNER] TEST START ...\n"
              "[INTEGRATED_SCANNER] TEST COMPLETE FAIL!\n",
              file());
    for (const std::string& s : screens) {
        EXPECT_EQ(std::string::npos, s.find("NOTIFICATION_INFO:")) << s;
        EXPECT_EQ(std::string::npos, s.find("Тест|завершён")) << s;
    }
    EXPECT_EQ(2u, shown("NOTIFICATION_WARNING:[Встроенный сканер]|ошибка"));
    EXPECT_EQ(1u, shown(kFinal));
    // The hold is the run's only: a long Cancel outside it is no key.
    EXPECT_EQ(nullptr, m.keypad->key_hold_search(KEY_CANCEL));
}

TEST_F(MenuDiagnosticsTest, TheKeyboardTestLightsEachTileOnceAndEndsAtTheLastNewKey)
{
    Menu& m = make();
    const std::vector<uint8_t> tiles = {0, 2, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 24, 26, 27, 28};
    // Cancel first and twice, a code without a tile, then every tile; the
    // Enter after the last new key is left for the next reader.
    std::vector<uint8_t> keys = {0, 0, 5, 2, 2};
    keys.insert(keys.end(), tiles.begin() + 2, tiles.end());
    keys.push_back(KEY_ENTER);
    for (uint8_t k : keys)
        press(k);
    EXPECT_TRUE(withClock([&] { return m.checkKeyboardBeeper(); }));
    std::string lines;
    for (uint8_t k : tiles)
        lines += "\tPRESS KEY\t" + std::to_string(k) + "\tSUCCESS\n";
    EXPECT_EQ(lines, LcdRoot().readFile(kFile));
    EXPECT_FALSE(m.checkGivenUp);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.wait(KEY_ENTER, KEY_CANCEL, 1000000); }));
}

TEST_F(MenuDiagnosticsTest, ALongCancelEndsTheKeyboardTestFailed)
{
    Menu& m = make();
    press(KEY_2);
    press(KEY_CANCEL);
    KeyHold(KEY_CANCEL);
    EXPECT_FALSE(withClock([&] { return m.checkKeyboardBeeper(); }));
    EXPECT_EQ("\tPRESS KEY\t19\tSUCCESS\n\tPRESS KEY\t0\tSUCCESS\n", LcdRoot().readFile(kFile));
    EXPECT_TRUE(m.checkGivenUp);
    EXPECT_EQ(nullptr, m.keypad->key_hold_search(KEY_CANCEL));
}

TEST_F(MenuDiagnosticsTest, WithoutAFileStoreNothingRuns)
{
    Menu& m = make();
    m.files.reset();
    EXPECT_EQ(0, m.diagnostics(""));
    EXPECT_EQ(0, m.checkModule(Equipment::MODULE_NAND));
    EXPECT_FALSE(m.checkKeyboardBeeper());
    EXPECT_FALSE(std::filesystem::exists(LcdRoot().at(kFile)));
    EXPECT_TRUE(logged("diagnostics FilesVO is NULL!"));
    EXPECT_TRUE(logged("checkKeyboardBeeper FilesVO is NULL!"));
}
