// FlashMounter against a test root: blkid (the stand-in) lists the devices,
// the stick is the directory mnt/<device>/ of the root; the copies land
// whole or not at all and the write test fails on a full stick.
#include "file_limit.h"
#include "flashMounter.h"
#include "log_root_test.h"
#include "sqlite_rows.h"
#include "standins.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks finding a USB stick from blkid's listing and copying the log, libraries and directories
// onto it. A test writes the listing, creates the stick's directory under the root and calls
// isMounted, which has to come before a copy or a write test, since until then no stick is known.
// Copies are then compared with their sources. Full sticks are imitated by running the same calls
// under a file limit, after which no partial file may remain.
class FlashMounterTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        // Each test starts with a blkid that lists nothing and fails, until it sets a listing of
        // its own.
        standIns_.remove("blkid.out");
    }
    void list(const std::string& lines) const { standIns_.set("blkid.out", lines); }
    bool exists(const std::string& boardPath) const { return std::filesystem::exists(root_.at(boardPath)); }
    // Built from root_, which is a member of the base class and therefore already constructed at
    // this point.
    StandIns standIns_{root_.path()};
    FlashMounter stick_;
};

const char* const kSda1 = "/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n";

}  // namespace

TEST_F(FlashMounterTest, TheLastStickDeviceBlkidListsIsTheStick)
{
    // Directories exist for all three devices named as sticks below, so whether one counts as
    // writable depends here on the listing alone.
    root_.mkdirs("/mnt/sda1");
    root_.mkdirs("/mnt/sdb1");
    root_.mkdirs("/mnt/sdc");
    // The last acceptable line wins, so sda1 followed by sdb1 gives sdb1. Lines that don't fit are
    // passed over and don't undo an earlier find: after a good sda1 line, the one with a command
    // behind sdb1 leaves sda1 chosen. The whole name has to match, which rules out sd1, sda1b,
    // sdA1 and a path that continues after sda1.
    const struct {
        const char* name;
        const char* listing;  // nullptr: blkid lists nothing and fails
        const char* device;   // "" when no stick
    } cases[] = {
        {"one stick", kSda1, "sda1"},
        {"sda1 then sdb1", "/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n/dev/sdb1: TYPE=\"vfat\"\n", "sdb1"},
        {"a whole disk", "/dev/sdc: TYPE=\"vfat\"\n", "sdc"},
        {"internal devices only", "/dev/mmcblk0p1: TYPE=\"ext4\"\n/dev/mtdblock3: TYPE=\"jffs2\"\n", ""},
        {"no colon, not /dev/sd*, odd names", "/dev/sda1 TYPE=\"vfat\"\n\n/dev/sd1: x\n/dev/sda1b: x\n"
                                               "/dev/sda1/../../etc: x\n/tmp/sda1: x\n/dev/sdA1: x\n",
         ""},
        {"a bad line after the stick", "/dev/sda1: TYPE=\"vfat\"\n/dev/sdb1;rm -rf /: TYPE=\"vfat\"\n", "sda1"},
        {"blkid fails", nullptr, ""},
    };
    for (const auto& c : cases) {
        if (c.listing)
            list(c.listing);
        else
            standIns_.remove("blkid.out");
        const std::string device = c.device;
        // isMounted is called first because it is the check that takes in the new listing; the
        // values compared after it describe the device it found.
        EXPECT_EQ(!device.empty(), stick_.isMounted()) << c.name;
        EXPECT_EQ(!device.empty(), stick_.getModeWrite()) << c.name;
        EXPECT_EQ(device, stick_.getDeviceName()) << c.name;
        EXPECT_EQ(device.empty() ? "" : "/dev/" + device, stick_.getDevicePath()) << c.name;
        EXPECT_EQ(device.empty() ? "" : "/mnt/" + device + "/", stick_.getMountDir()) << c.name;
    }
    // The listing must not leave a scratch file behind, neither in the program's directory nor at
    // the top of the root.
    EXPECT_FALSE(exists("/Varno/tmp_blkid"));
    EXPECT_FALSE(exists("/tmp_blkid"));
}

TEST_F(FlashMounterTest, AStickWhoseDirectoryIsMissingOrReadOnlyIsFoundButNotWritable)
{
    list(kSda1);
    const struct {
        const char* name;
        int mode;  // -1: no directory
        bool writable;
    } cases[] = {
        {"no directory", -1, false},
        {"read-only", 0555, false},
        {"writable", 0755, true},
    };
    for (const auto& c : cases) {
        // The directory is removed for every case, so the permissions set by the previous one
        // don't carry over.
        std::filesystem::remove_all(root_.at("/mnt/sda1"));
        if (c.mode >= 0) {
            root_.mkdirs("/mnt/sda1");
            ::chmod(root_.at("/mnt/sda1").c_str(), static_cast<mode_t>(c.mode));
        }
        // Being found and being writable are separate answers: the listing alone decides the
        // first, the directory's presence and mode the second.
        EXPECT_TRUE(stick_.isMounted()) << c.name;
        EXPECT_EQ(c.writable, stick_.getModeWrite()) << c.name;
    }
}

TEST_F(FlashMounterTest, TheLogTheLibrariesAndADirectoryAreCopiedEqual)
{
    root_.mkdirs("/lib");
    root_.writeFile("/lib/libfnlink.so", std::string(3000, 'a'));
    root_.writeFile("/lib/libfnlink_1_1.so", "lib 1.1");
    root_.mkdirs("/Varno/Fiscal_Docs_Bin/shift_2");
    // The length is given because the second byte is zero; without it the string would end after
    // one byte and the comparison would prove little.
    root_.writeFile("/Varno/Fiscal_Docs_Bin/fd_1.bin", std::string("\x01\x00\x02", 3));
    root_.writeFile("/Varno/Fiscal_Docs_Bin/shift_2/fd_2.bin", "second");

    // Without a check there is no stick: nothing is copied.
    EXPECT_FALSE(stick_.storyLogToFlash());
    EXPECT_FALSE(stick_.storyLIBToFlash());
    EXPECT_FALSE(stick_.storyDirToFlash("/Varno/Fiscal_Docs_Bin/"));

    list(kSda1);
    root_.mkdirs("/mnt/sda1");
    ASSERT_TRUE(stick_.isMounted());
    logINFO_c(0, "a line for the copy");
    flushLogDb_c();  // the log database is written when flushed
    EXPECT_TRUE(stick_.storyLogToFlash());
    EXPECT_EQ(root_.readFile("/Varno/logDb.db"), root_.readFile("/mnt/sda1/logDb.db"));
    EXPECT_TRUE(stick_.storyLIBToFlash());
    EXPECT_EQ(root_.readFile("/lib/libfnlink.so"), root_.readFile("/mnt/sda1/libfnlink.so"));
    EXPECT_EQ("lib 1.1", root_.readFile("/mnt/sda1/libfnlink_1_1.so"));
    // The directory arrives under its own last name, so /Varno/Fiscal_Docs_Bin/ becomes
    // Fiscal_Docs_Bin/ on the stick, with its subdirectories.
    EXPECT_TRUE(stick_.storyDirToFlash("/Varno/Fiscal_Docs_Bin/"));
    EXPECT_EQ(std::string("\x01\x00\x02", 3), root_.readFile("/mnt/sda1/Fiscal_Docs_Bin/fd_1.bin"));
    EXPECT_EQ("second", root_.readFile("/mnt/sda1/Fiscal_Docs_Bin/shift_2/fd_2.bin"));

    // The stick is present and has just been written to, so these two refusals come from the path:
    // one is empty, the other names a directory that doesn't exist.
    EXPECT_FALSE(stick_.storyDirToFlash(""));
    EXPECT_FALSE(stick_.storyDirToFlash("/Varno/Nothing_Here/"));
    EXPECT_TRUE(logged("Directory copy failed!"));
}

// The log's newest lines wait in its write-ahead file, which is not copied:
// the copy onto the stick holds them all the same.
TEST_F(FlashMounterTest, TheLogCopyHoldsTheLinesNotYetFlushed)
{
    list(kSda1);
    root_.mkdirs("/mnt/sda1");
    ASSERT_TRUE(stick_.isMounted());
    logINFO_c(0, "first line");
    flushLogDb_c();
    // Left unflushed on purpose. The copy has to contain this line although the test never asks
    // for it to be written out.
    logINFO_c(0, "a line still queued");
    ASSERT_TRUE(stick_.storyLogToFlash());
    // Reads the copy as a database by itself, which also shows that it opens without the files
    // beside the original.
    const std::string copied = SqliteRows(root_.at("/mnt/sda1/logDb.db"), "SELECT TEXT FROM LOG ORDER BY ID;");
    EXPECT_NE(std::string::npos, copied.find("first line")) << copied;
    EXPECT_NE(std::string::npos, copied.find("a line still queued")) << copied;
}

TEST_F(FlashMounterTest, OneLibraryMissingCopiesTheOtherAndFails)
{
    root_.mkdirs("/lib");
    root_.writeFile("/lib/libfnlink_1_1.so", "lib 1.1");
    list(kSda1);
    root_.mkdirs("/mnt/sda1");
    ASSERT_TRUE(stick_.isMounted());
    // A missing first library doesn't stop the second from being copied, but the result is false
    // unless both arrive.
    EXPECT_FALSE(stick_.storyLIBToFlash());
    EXPECT_EQ("lib 1.1", root_.readFile("/mnt/sda1/libfnlink_1_1.so"));
    EXPECT_FALSE(exists("/mnt/sda1/libfnlink.so"));
    EXPECT_TRUE(logged("LIB copy failed!"));
}

TEST_F(FlashMounterTest, TheWriteTestPassesOnFreeSpaceAndFailsOnAFullStickLeavingNoFile)
{
    list(kSda1);
    root_.mkdirs("/mnt/sda1");
    EXPECT_FALSE(stick_.testFlash(FlashMounter::FLASH_USB));  // no check yet: no stick
    ASSERT_TRUE(stick_.isMounted());
    EXPECT_TRUE(stick_.testFlash(FlashMounter::FLASH_USB));
    EXPECT_TRUE(stick_.testFlash(FlashMounter::FLASH_NAND));
    // The same calls succeeded just before, so the limit of 1000 is what makes them fail. Both
    // places are tried, the stick and the internal memory.
    EXPECT_FALSE(UnderFileLimit(1000, [&] { return stick_.testFlash(FlashMounter::FLASH_USB); }));
    EXPECT_FALSE(UnderFileLimit(1000, [&] { return stick_.testFlash(FlashMounter::FLASH_NAND); }));
    // Covers the runs that passed as well as those that failed: the test file is removed either
    // way.
    EXPECT_FALSE(exists("/mnt/sda1/testFlash"));
    EXPECT_FALSE(exists("/Varno/testNand"));
}

TEST_F(FlashMounterTest, ACopyOntoAFullStickLeavesNoFile)
{
    root_.mkdirs("/lib");
    root_.writeFile("/lib/libfnlink.so", std::string(3000, 'a'));
    root_.writeFile("/lib/libfnlink_1_1.so", std::string(3000, 'b'));
    list(kSda1);
    root_.mkdirs("/mnt/sda1");
    ASSERT_TRUE(stick_.isMounted());
    // Each library has 3000 bytes, three times the limit, so neither copy can be completed.
    EXPECT_FALSE(UnderFileLimit(1000, [&] { return stick_.storyLIBToFlash(); }));
    EXPECT_TRUE(std::filesystem::is_empty(root_.at("/mnt/sda1")));
    // An older copy stays whole.
    root_.writeFile("/mnt/sda1/libfnlink.so", "old");
    EXPECT_FALSE(UnderFileLimit(1000, [&] { return stick_.storyLIBToFlash(); }));
    // The earlier copy survives a failed one, so the target may be replaced only once the new file
    // is complete.
    EXPECT_EQ("old", root_.readFile("/mnt/sda1/libfnlink.so"));
    // The unfinished data mustn't stay behind under the temporary name either, where it would take
    // up space on a stick that is already full.
    EXPECT_FALSE(exists("/mnt/sda1/libfnlink.so.part"));
}
