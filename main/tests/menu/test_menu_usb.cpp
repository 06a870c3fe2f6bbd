// The USB screens over the real FlashMounter: blkid (the stand-in) lists
// the stick, which is the directory mnt/sda1/ of the root; and the start-up
// configuration backup with its restore.
#include "config.h"
#include "flashMounter.h"
#include "key_text.h"
#include "screen_lines.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "standins.h"
#include "test_menu_fixture.h"

#include <algorithm>
#include <filesystem>
#include <sqlite3.h>

namespace {

// Each test lays out files under the LCD root, sets what blkid answers, queues keys, runs one menu
// call on the test clock and compares the screens and the files left behind. The root is shared
// state on disk, so SetUp clears the paths these tests write to, and a stick is present only after
// stick() has been called. The cases cover copying libraries, the log and fiscal documents, the
// search for a stick, and the configuration backup.
class MenuUsbTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // The tests check that files are absent or hold exact text, so whatever an earlier test
        // left under these paths has to go first.
        std::filesystem::remove_all(LcdRoot().at("/mnt"));
        std::filesystem::remove_all(LcdRoot().at("/lib"));
        std::filesystem::remove_all(LcdRoot().at("/Varno/Fiscal_Docs_Bin"));
        ::unlink(LcdRoot().at("/Varno/diagnostics").c_str());
        // With no answer stored the search finds no stick, and the emptied call list lets a test
        // count blkid runs from zero.
        standIns.remove("blkid.out");
        standIns.clearCalls();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(LcdRoot().at("/mnt"));
        MenuTest::TearDown();
    }
    // The answer lists an ext4 card partition beside the vfat stick, so the search has to pick the
    // right line. With mounted false the device is listed but has no directory. An existing
    // directory is not removed, so a caller that wants the unmounted state must clear /mnt itself.
    void stick(bool mounted) const
    {
        standIns.set("blkid.out", "/dev/mmcblk0p1: TYPE=\"ext4\"\n/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n");
        if (mounted)
            LcdRoot().mkdirs("/mnt/sda1");
    }
    // Keys are queued before the call starts, because the call runs to its end here and nothing
    // could press them later. The screens come back as text lines; a result of the call itself has
    // to leave through a captured variable, since the clock wrapper is given a dummy 0.
    template <class F>
    std::vector<std::string> run(const std::string& keys, F call)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        withClock([&] {
            call();
            return 0;
        });
        return ScreenLines(TakeEvents(*menu->testApi));
    }
    static std::string onStick(const std::string& name) { return LcdRoot().at("/mnt/sda1/" + name); }

    StandIns standIns{LcdRoot().path()};
};

const char* const kUnsupported = "NOTIFICATION_WARNING:Формат|накопителя не|поддерживается| ";

}  // namespace

TEST_F(MenuUsbTest, TheSoftwareAndTheLogGoOntoAMountedStick)
{
    Menu& m = make();
    LcdRoot().mkdirs("/lib");
    LcdRoot().writeFile("/lib/libfnlink.so", "first library");
    LcdRoot().writeFile("/lib/libfnlink_1_1.so", "second library");
    // Each row gives the stick's state, the menu item and the final screens expected. The two rows
    // that succeed come last, and the checks after the loop read the files they copied.
    const struct {
        const char* name;
        bool there, mounted;
        void (Menu::*item)();
        std::vector<std::string> shown;
    } cases[] = {
        {"software, no stick", false, false, &Menu::lib_in_flash_save,
         {"NOTIFICATION_INFO:Вставьте флешку|чтобы|сохранить ПО"}},
        {"log, no stick", false, false, &Menu::log_in_flash_save,
         {"NOTIFICATION_WARNING:Чтобы сохранить|лог, вставьте|флешку| "}},
        {"software, not mounted", true, false, &Menu::lib_in_flash_save, {kUnsupported}},
        {"log, not mounted", true, false, &Menu::log_in_flash_save, {kUnsupported}},
        {"software", true, true, &Menu::lib_in_flash_save, {"NOTIFICATION_OK:Файл|сохранён"}},
        {"log", true, true, &Menu::log_in_flash_save, {"NOTIFICATION_OK:Лог|сохранён"}},
    };
    logINFO_c(0, "a line for the copy");
    flushLogDb_c();  // the log database is written when flushed
    for (const auto& c : cases) {
        // Clearing the directory and the blkid answer on each pass keeps the rows independent of
        // their order.
        if (!c.mounted)
            std::filesystem::remove_all(LcdRoot().at("/mnt"));
        standIns.remove("blkid.out");
        if (c.there)
            stick(c.mounted);
        const std::vector<std::string> shown = run("E", [&] { (m.*c.item)(); });
        std::vector<std::string> lastScreens;
        // Progress screens are dropped by their prefix, so the row states only the outcome and not
        // how many progress screens came before it.
        for (const std::string& s : shown)
            if (s.rfind("NOTIFICATION_LOADING", 0) != 0)
                lastScreens.push_back(s);
        EXPECT_EQ(c.shown, lastScreens) << c.name;
    }
    EXPECT_EQ("first library", LcdRoot().readFile("/mnt/sda1/libfnlink.so"));
    EXPECT_EQ("second library", LcdRoot().readFile("/mnt/sda1/libfnlink_1_1.so"));
    EXPECT_TRUE(std::filesystem::exists(onStick("logDb.db")));
}

TEST_F(MenuUsbTest, AMissingLibraryIsReportedAndTheOtherCopied)
{
    // Only the second library is created. The copy must go on after the first one fails, and the
    // failure must still decide the last screen.
    Menu& m = make();
    LcdRoot().mkdirs("/lib");
    LcdRoot().writeFile("/lib/libfnlink_1_1.so", "second library");
    stick(true);
    const std::vector<std::string> shown = run("E", [&] { m.lib_in_flash_save(); });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("NOTIFICATION_WARNING:Файл|не|сохранён| ", shown.back());
    EXPECT_EQ("second library", LcdRoot().readFile("/mnt/sda1/libfnlink_1_1.so"));
}

TEST_F(MenuUsbTest, FiscalDocumentsGoOntoTheStickUnlessThePathIsEmpty)
{
    Menu& m = make();
    LcdRoot().mkdirs("/Varno/Fiscal_Docs_Bin");
    LcdRoot().writeFile("/Varno/Fiscal_Docs_Bin/fd_7.bin", "document 7");
    stick(true);
    // With the stick known to be mounted, the refusal below can come only from the empty path.
    ASSERT_TRUE(m.flashMounter.isMounted());
    bool saved = false;
    std::vector<std::string> shown = run("E", [&] { saved = m.fiscal_docs_bin_in_flash_save(""); });
    EXPECT_FALSE(saved);
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:ФД|не|сохранены| "}), shown);
    // The refusal has to come before anything is created on the stick.
    EXPECT_FALSE(std::filesystem::exists(onStick("Fiscal_Docs_Bin")));
    shown = run("E", [&] { saved = m.fiscal_docs_bin_in_flash_save("/Varno/Fiscal_Docs_Bin/"); });
    EXPECT_TRUE(saved);
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_OK:ФД|сохранены"}), shown);
    EXPECT_EQ("document 7", LcdRoot().readFile("/mnt/sda1/Fiscal_Docs_Bin/fd_7.bin"));
}

TEST_F(MenuUsbTest, TheStickCheckSearchesFiveTimesThenAsksAndTestsAStickItFinds)
{
    Menu& m = make();
    const std::string warning = "NOTIFICATION_WARNING:Накопитель|не найден|продолжить поиск|[Отмена]/[Ввод]";
    bool ok = true;
    // No stick is listed, so the search uses up its five attempts and shows the question once; the
    // queued Cancel answers it and the call returns false.
    std::vector<std::string> shown = run("C", [&] { ok = m.checkFlash(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(5u, standIns.calls("blkid").size());
    EXPECT_EQ(1, std::count(shown.begin(), shown.end(), warning));
    // The two lines are written once for the whole search, not once for each of the five attempts.
    EXPECT_EQ("\tSEARCHING FLASH ...\n\tFLASH NOT FOUND!!!\n", LcdRoot().readFile("/Varno/diagnostics"));

    // Enter searches again: five more; Cancel then ends it.
    standIns.clearCalls();
    shown = run("EC", [&] { ok = m.checkFlash(); });
    EXPECT_FALSE(ok);
    // Five attempts, Enter, five more, Cancel: 5 + 5 = 10 blkid runs, with the question shown
    // after each group of five.
    EXPECT_EQ(10u, standIns.calls("blkid").size());
    EXPECT_EQ(2, std::count(shown.begin(), shown.end(), warning));

    stick(true);
    // The call list and the diagnostics are emptied so that the count and the text below belong to
    // this run alone.
    standIns.clearCalls();
    ::unlink(LcdRoot().at("/Varno/diagnostics").c_str());
    shown = run("", [&] { ok = m.checkFlash(); });
    EXPECT_TRUE(ok);
    // A stick found at the first attempt ends the search at once, and no key is needed.
    EXPECT_EQ(1u, standIns.calls("blkid").size());
    EXPECT_EQ("\tSEARCHING FLASH ...\n\tFLASH IS FOUND\n", LcdRoot().readFile("/Varno/diagnostics"));
    // The trial file must not stay on the user's stick.
    EXPECT_FALSE(std::filesystem::exists(onStick("testFlash")));
}

TEST_F(MenuUsbTest, TheStickSearchPausesOneSecondOfTheTickSourceBetweenAttempts)
{
    Menu& m = make();
    const uint32_t before = Platform_Ticks();
    run("C", [&] { m.checkFlash(); });
    // Five failed attempts at one second each make at least 5000 ms, so the pause also follows the
    // fifth attempt.
    EXPECT_GE(Platform_Ticks() - before, Platform_MsToTicks(5000));
}

TEST_F(MenuUsbTest, StartUpBacksUpAConfigurationAndRestoresALostOne)
{
    Menu& m = make();
    int reboots = 0;
    // The reboot is replaced by a counter, which lets the test go on and shows that it is asked
    // for exactly once.
    m.systemCalls.reboot = [&] { ++reboots; };
    const std::string backup = configBackupPath();
    // With no backup directory, the first call has to create the directory as well as the copy.
    std::filesystem::remove_all(LcdRoot().at("/Varno/Backup"));
    run("", [&] { m.createBackup(); });
    ASSERT_TRUE(std::filesystem::exists(backup));
    EXPECT_EQ(ReadWholeFile(LcdRoot().at("/Varno/configDb.db")), ReadWholeFile(backup));
    EXPECT_EQ(0, reboots);

    // The table emptied: the backup comes back and the register restarts.
    sqlite3* db = nullptr;
    // The rows are deleted through a separate connection, so the file stays a valid database and
    // the loss shows only as a row count of zero.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(LcdRoot().at("/Varno/configDb.db").c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DELETE FROM CONFIG;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_EQ(0, m.sqlWrapper->sizeConfigDb());
    const std::vector<std::string> shown = run("", [&] { m.createBackup(); });
    EXPECT_EQ(1, reboots);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "NOTIFICATION_ERROR:"), shown.end());
    // The restored table must hold at least one row again.
    EXPECT_GE(sqlWrapper().sizeConfigDb(), 1);
    EXPECT_TRUE(logged("CONFIGURATION READ ERROR!!!!!!!!!"));
}
