// The register image between two boards with the same fiscal storage: a
// Menu with its whole object graph on the real fiscal core sends the image
// of a registered register with an open shift to cabsim; the storage moves
// to a new board (a fresh root, its core just formatted), whose Menu in the
// factory mode downloads the image, puts its members back and restarts;
// the core started again reads the restored state and a new Menu the
// restored configuration.
#include "EncodeConvertor.h"
#include "cabsim_runner.h"
#include "constants.h"
#include "https_exchange.h"
#include "menu.h"
#include "menu_core.h"
#include "shell_output.h"
#include "sqlite_rows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <string>

namespace {

const char kUuid[] = "5c1d8e27-3b90-4f4a-a6e2-d71b09c4f385";
const char kTimestamp[] = "1767000000\n";
const char kZone[] = "/usr/share/zoneinfo/Europe/Moscow";

std::string LinkTarget(const std::string& path)
{
    char buf[256];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> FileNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RegisterImageCore : public FiscalRegister {
protected:
    void SetUp() override
    {
        // The cloud's own root made the current one: the register's first.
        ::setenv("REGISTER_ROOT", root_.path().c_str(), 1);
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        // The settlement place the cash documents carry.
        restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        libSetTimeouts(3000, 30000);
        cabsim_.start(cloud_);
    }
    void TearDown() override
    {
        menu_.reset();
        link_.stop();
        cabsim_.stop();
        RemoveTree(firstBoard());
    }
    std::string firstBoard() const { return root_.path() + ".first"; }
    // The files a running Varno has in its root, the cloud's settings and
    // the link up, then a Menu on the core.
    void startMenu()
    {
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        root_.writeFile("/Varno/deploy.conf", cloud_.readFile("/Varno/deploy.conf"));
        ::chmod(root_.at("/Varno/deploy.conf").c_str(), 0600);
        root_.mkdirs("/etc/ssl");
        root_.writeFile("/etc/ssl/cabinet-test-ca.pem", cloud_.readFile("/etc/ssl/cabinet-test-ca.pem"));
        link_.start(root_);
        StartMenuOnCore(conn_, port_, menu_);
    }
    int64_t drawer()
    {
        int64_t kopecks = -1;
        EXPECT_TRUE(menu_->bios->rus()->getCashInDrawer(kopecks));
        return kopecks;
    }

    TestRoot cloud_;
    CabsimRunner cabsim_;
    CloudLinkStandIn link_;
    std::unique_ptr<Menu> menu_;
};

}  // namespace

TEST_F(RegisterImageCore, ASecondBoardWithTheSameStorageIsPutBackFromTheImage)
{
    // The first board: registered, its identity stored, a shift open with
    // cash in the drawer.
    startMenu();
    ASSERT_FALSE(HasFatalFailure());
    {
        Menu& m = *menu_;
        root_.writeFile("/Varno/timestamp", kTimestamp);
        root_.mkdirs("/etc");
        ASSERT_EQ(0, ::symlink(kZone, root_.at("/etc/localtime").c_str()));
        m.config.STAGE = 2;
        m.config.UUID = kUuid;
        m.config.ORGANIZATION_NAME = toCp866("ООО Ромашка");
        ::sqlWrapper::fieldNamesInit();  // the columns the start-up's upgrade adds
        ASSERT_EQ(0, m.sqlWrapper->upgradeConfigSchema(m.config, 0));
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &m.config));
        ASSERT_TRUE(m.bios->rus()->fs_number_ask());
        m.config.FS_NUMBER = m.bios->rus()->fs_number_get();
        ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
        BIOS::RUS::OPEN_DOC in;
        in.type = DOC_TYPE_CASH_IN;
        ASSERT_TRUE(m.bios->rus()->insRes(&in, 123.45));
        ASSERT_EQ(12345, drawer());
        // The shift's state as the menu's cycle keeps it.
        ASSERT_TRUE(m.bios->rus()->getFSshiftParam());
        RunMenuFlow([&] { m.sendImage(); return 0; }, 60);
        EXPECT_EQ(1u, m.config.IMAGE_SHIFT);
    }
    const std::string stored = cloud_.at(std::string("/cabsim/files/images/") + fiscal::kFnNumber + ".enc");
    ASSERT_EQ(0, ::access(stored.c_str(), F_OK)) << FlushedLogDbText(root_.at("/Varno/logDb.db")) << cabsim_.diagnostics();
    // What the image holds, read by the board's tools.
    cloud_.mkdirs("/expected");
    ::setenv("IMAGE_TEST_PASS", "plovesbirk", 1);
    ShellOutput("openssl enc -d -aes-256-cbc -md sha256 -pass env:IMAGE_TEST_PASS -in '" + stored + "' | tar xf - -C '" +
                cloud_.at("/expected") + "'");
    ::unsetenv("IMAGE_TEST_PASS");
    const std::vector<std::string> states = FileNames(cloud_.at("/expected/solum_memory_files"));
    ASSERT_FALSE(states.empty());

    // The storage moves to a new board: the first one's files go aside.
    menu_.reset();
    link_.stop();
    stopCore();
    fnsim_.stop();
    ASSERT_EQ(0, std::rename(root_.path().c_str(), firstBoard().c_str()));
    ASSERT_EQ(0, ::mkdir(root_.path().c_str(), 0700));
    for (const char* file : {"/fnsim.state", "/fnsim.state.archive"})
        root_.writeFile(file, ReadWholeFile(firstBoard() + file));
    formatNewBoard();
    ASSERT_FALSE(HasFatalFailure()) << root_.readFile("/fnsim.log") << ReadWholeFile(root_.at("/fiscore.out"));
    startCoreD();
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    startMenu();
    ASSERT_FALSE(HasFatalFailure());
    // The new core knows nothing of the drawer.
    EXPECT_EQ(0, drawer());

    // The factory mode of the unconfigured board takes the image.
    std::atomic<int> reboots{0};
    bool applied = false;
    {
        Menu& m = *menu_;
        ASSERT_TRUE(m.config.UUID.empty());
        m.systemCalls.reboot = [&] { ++reboots; };
        // A failed restore goes on to the factory's restart too, so that it
        // never leaves the flow waiting for the operator's keys.
        m.systemCalls.applyImage = [&] {
            applied = m.applyImage();
            return true;
        };
        RunMenuFlow([&] { m.factory(); return 0; }, 60);
    }
    ASSERT_TRUE(applied) << FlushedLogDbText(root_.at("/Varno/logDb.db")) << cabsim_.diagnostics();
    EXPECT_EQ(1, reboots.load());
    // The four members in place, as the image holds them.
    EXPECT_EQ(ReadWholeFile(cloud_.at("/expected/Varno/configDb.db")), root_.readFile("/Varno/configDb.db"));
    EXPECT_EQ(kTimestamp, root_.readFile("/Varno/timestamp"));
    EXPECT_EQ(kZone, LinkTarget(root_.at("/etc/localtime")));
    for (const std::string& name : states)
        EXPECT_EQ(ReadWholeFile(cloud_.at("/expected/solum_memory_files/" + name)),
                  root_.readFile("/solum_memory_files/" + name))
            << name;
    // No downloaded image nor work file stays.
    EXPECT_NE(0, ::access(root_.at(menu_->cloud->imageFilePath).c_str(), F_OK));
    EXPECT_NE(0, ::access(root_.at("/Varno/image.tar").c_str(), F_OK));

    // After the restart the core reads the restored state, and the program
    // the restored configuration.
    menu_.reset();
    link_.stop();
    stopCore();
    startCoreD();
    StartMenuOnCore(conn_, port_, menu_);
    ASSERT_FALSE(HasFatalFailure());
    Menu& m = *menu_;
    EXPECT_EQ(12345, drawer());
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &m.config));
    EXPECT_EQ(kUuid, m.config.UUID);
    EXPECT_EQ(2, m.config.STAGE);
    EXPECT_EQ(toCp866("ООО Ромашка"), m.config.ORGANIZATION_NAME);
}
