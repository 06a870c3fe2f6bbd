// The date, zone and USB items of a running Varno with the real fiscal core,
// fnsim and printsim, and the start-up's time synchronisation and
// configuration backup: keys from the keyboard stand-in, screens from the
// test server's events and fbshot pictures, ntpdate, hwclock, the NTP init
// script and blkid as the tool stand-ins, the stick as the root's mnt/sda1.
#include "../standins/standins.h"
#include "varno_sale_fixture.h"
#include "varno_transport_fixture.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

namespace {

constexpr const char* kZoneDir = "/usr/share/zoneinfo/posix/";
// The status bar's icons and clock change as the test runs, and so do the
// zone list's times.
constexpr const char* kBarMask = "380,0,100,30";
constexpr const char* kZoneListMask = "240,30,240,242 --mask 380,0,100,30";

// The moment of a local date at the fixed offset `hours` east of UTC (the
// table's zones keep no summer time).
time_t AtOffset(int year, int month, int day, int hour, int minute, int hours)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t) - static_cast<time_t>(hours) * 3600;
}

tm BrokenAtOffset(time_t t, int hours)
{
    const time_t shifted = t + static_cast<time_t>(hours) * 3600;
    tm out{};
    gmtime_r(&shifted, &out);
    return out;
}

// A running register's root with the time and stick tools' stand-ins and
// the zone files, over one of the Varno fixtures.
template <class Base>
class WithTimeStandIns : public Base {
protected:
    // The stand-ins after the core's own tools (its hwclock under /bin).
    std::map<std::string, std::string> env() const override
    {
        auto e = Base::env();
        const std::string path = e["PATH"];
        const size_t colon = path.find(':');
        e["PATH"] = path.substr(0, colon) + ":" + StandIns::scripts() +
                    (colon == std::string::npos ? std::string() : path.substr(colon));
        return e;
    }
    void prepareRoot() override
    {
        Base::prepareRoot();
        const TestRoot& root = this->root_;
        standIns_ = std::make_unique<StandIns>(root.path());
        standIns_->installTime();
        // The zone the register had: Moscow.
        root.mkdirs("/etc");
        ASSERT_EQ(0, ::symlink(root.at(std::string(kZoneDir) + "Europe/Moscow").c_str(),
                               root.at("/etc/localtime").c_str()));
    }
    void TearDown() override
    {
        Base::TearDown();
        standIns_.reset();
    }
    // The Ethernet link up (its files; the route tool a stand-in): the NTP
    // server may be asked.
    void linkUp() const
    {
        const TestRoot& root = this->root_;
        root.writeFile("/bin/route", "#!/bin/sh\nexit 0\n");
        ::chmod(root.at("/bin/route").c_str(), 0755);
        root.mkdirs("/sys/class/net/eth0");
        root.writeFile("/sys/class/net/eth0/carrier", "1\n");
        root.writeFile("/sys/class/net/eth0/operstate", "up\n");
    }

    std::unique_ptr<StandIns> standIns_;
};

class VarnoTimeUsb : public WithTimeStandIns<VarnoSale> {
protected:
    // Past the start-up's notices and the login, with the shift closed, at
    // the main menu.
    void loginToMenu()
    {
        toPasswordEntry();
        if (HasFatalFailure())
            return;
        typePassword(Users::getDefaultCashier().password, "NOTIFICATION_USER");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen", 15)) << diagnostics();
    }
    // The keys of a menu path, each followed by the text of the screen it opens.
    void walk(const std::vector<std::pair<std::string, std::string>>& steps)
    {
        for (const auto& s : steps)
            ASSERT_TRUE(pressFor(s.first, s.second)) << s.first << " " << s.second << diagnostics();
    }
    // The date and time of the last date screen past `mark`: "DD.MM.YY hh:mm".
    std::string lastDateScreen(size_t mark)
    {
        const std::string all = events().substr(std::min(mark, events().size()));
        static const std::regex shown("\"date\":\"([0-9.]{8})\",\"time\":\"([0-9:]{5})\"");
        std::string last;
        for (auto it = std::sregex_iterator(all.begin(), all.end(), shown); it != std::sregex_iterator(); ++it)
            last = (*it)[1].str() + " " + (*it)[2].str();
        return last;
    }
    // The root's clock as regclock shows it in the zone `file`.
    std::string rootClockIn(const std::string& file)
    {
        auto e = env();
        e["TZ"] = ":" + root_.at(std::string(kZoneDir) + file);
        std::string out;
        EXPECT_EQ(0, RunToEnd("regclock", {"--root", root_.path(), "--show"}, root_.path(), e, out)) << out;
        const size_t at = out.find("clock ");
        return at == std::string::npos ? out : out.substr(at + 6, 16);
    }
    // Past the result of a date or zone item (a key ends it, else its
    // pause), back in the submenu.
    void backToDateMenu(size_t mark)
    {
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "1. Текущая дата"); })) << tail();
    }
    std::string localtimeTarget() const
    {
        return std::filesystem::read_symlink(root_.at("/etc/localtime")).string();
    }

    // The last events, for a failure's message.
    std::string tail() const
    {
        const std::string& all = events();
        return all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
    }
};

}  // namespace

// Item 92 lists the eleven zones and links the chosen one; item 91 then
// shows the clock in it and sets both clocks to a typed date, which the
// core's next receipt carries; a failing hardware clock is an error.
TEST_F(VarnoTimeUsb, ZoneAndDateItemsSetTheRootsClocks)
{
    // The 5th of next month, 10:00 at UTC+12: the day's digits are typed
    // in place without a day that the entry refuses on the way.
    const tm today = BrokenAtOffset(std::time(nullptr), 12);
    const int month = today.tm_mon + 2 > 12 ? 1 : today.tm_mon + 2;
    const int year = today.tm_year + 1900 + (today.tm_mon + 2 > 12 ? 1 : 0);
    setClock(AtOffset(year, month, 5, 10, 0, 12));
    prepareStores();
    startVarno();
    loginToMenu();
    if (HasFatalFailure())
        return;

    // Настройки (5) > Дата и время (3) > Часовой пояс (2).
    walk({{"KEY_5", "Регистрация ККТ"}, {"KEY_3", "Часовой пояс"}});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_2", "Калининградский")) << tail();
    // Up from Moscow (2) twice wraps round to Kamchatka (11), the last page.
    ASSERT_TRUE(pressFor("KEY_ARROW_UP", "\"curPos\":1")) << tail();
    ASSERT_TRUE(pressFor("KEY_ARROW_UP", "Камчатский")) << tail();
    ExpectVarnoScreenSettles(root_, "varno_time_zones", kZoneListMask);
    standIns_->clearCalls();
    size_t mark = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", "установлен")) << tail();
    ExpectVarnoScreenSettles(root_, "varno_time_zone_set", kBarMask);
    EXPECT_EQ(root_.at(std::string(kZoneDir) + "Asia/Kamchatka"), localtimeTarget());
    // The new zone is followed by a synchronisation over NTP and the
    // hardware clock's update.
    EXPECT_EQ(std::vector<std::string>({"ntpdate -u ntp.varno.invalid", "hwclock -w -u"}),
              standIns_->calls()) << diagnostics();
    backToDateMenu(mark);
    if (HasFatalFailure())
        return;

    // Текущая дата (1): the clock at UTC+12; the 7th typed over the 5th.
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_1", "dateTimeScreen")) << tail();
    char shown[16];
    std::snprintf(shown, sizeof shown, "05.%02d.%02d 10:", month, year % 100);
    EXPECT_EQ(shown, lastDateScreen(mark).substr(0, 12)) << tail();
    ASSERT_TRUE(session_.pressInEntry("KEY_0", "\"curPos\":2,\"date\":\"05.")) << tail();
    ASSERT_TRUE(session_.pressInEntry("KEY_7", "\"date\":\"07.")) << tail();
    standIns_->clearCalls();
    ASSERT_TRUE(session_.pressInEntry("KEY_ENTER", "установлены")) << tail();
    EXPECT_TRUE(eventsHoldAfter(mark, "успешно"));
    ExpectVarnoScreenSettles(root_, "varno_time_date_set", kBarMask);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%04d-%02d-07 10:0", year, month);
    EXPECT_EQ(clock, rootClockIn("Asia/Kamchatka").substr(0, 15));
    EXPECT_EQ(std::vector<std::string>{"hwclock -w -u"}, standIns_->calls());
    backToDateMenu(mark);
    if (HasFatalFailure())
        return;

    // The hardware clock refuses: an error, not the success.
    standIns_->set("hwclock.fail", "1");
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_1", "dateTimeScreen")) << tail();
    ASSERT_TRUE(session_.pressInEntry("KEY_ENTER", "установки!")) << tail();
    EXPECT_FALSE(eventsHoldAfter(mark, "успешно"));
    ExpectVarnoScreenSettles(root_, "varno_time_date_failed", kBarMask);
    backToDateMenu(mark);
    if (HasFatalFailure())
        return;

    // The core follows the root's clock: its next receipt carries the date.
    const time_t typed = AtOffset(year, month, 7, 10, 0, 12);
    varno_.kill();
    ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error) << ext();
    sale();
    stopCore();
    const std::vector<fiscal::Tlv> receipt = archived(lastFd());
    const fiscal::Tlv* when = fiscal::Find(receipt, 1012);
    ASSERT_NE(nullptr, when);
    const auto at = static_cast<time_t>(fiscal::Le(when->value));
    EXPECT_GE(at, typed);
    EXPECT_LT(at, typed + 600);
}

namespace {

// Every regular file under `dir`, by its path below it, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& dir)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(dir))
        return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), dir).string()] = ReadWholeFile(e.path().string());
    return files;
}

std::string LogRows(const std::string& db) { return SqliteRows(db, "SELECT ID, TEXT FROM LOG ORDER BY ID;"); }

}  // namespace

// With the shift open: the start-up's configuration backup, the USB
// exports by keys onto the stick (the root's mnt/sda1, listed by blkid),
// a stick whose directory is missing, and item 91, which only shows the date.
TEST_F(VarnoTimeUsb, UsbExportsAndTheDateOnAnOpenShift)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    root_.writeFile("/lib/libfnlink.so", std::string("\x7f" "ELF fn link 1.05", 17));
    root_.writeFile("/lib/libfnlink_1_1.so", std::string("\x7f" "ELF fn link 1.1", 16));
    standIns_->set("blkid.out", "/dev/mmcblk0p1: UUID=\"77aa\" TYPE=\"ext4\"\n"
                                "/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n");
    root_.mkdirs("/mnt/sda1");
    prepareStores();
    startVarno();
    loginIntoSale();
    if (HasFatalFailure())
        return;
    // The shift open at the start kept NTP out of the start's synchronisation.
    EXPECT_TRUE(WaitForVarnoLog(root_, "Синхронизация времени недоступна при открытой смене!!")) << diagnostics();
    EXPECT_EQ(std::vector<std::string>{}, standIns_->calls("ntpdate"));
    // The backup made at the start holds the rows the store had then.
    const std::string config = root_.at("/Varno/configDb.db");
    const std::string backup = root_.at("/Varno/Backup/configDb.db");
    ASSERT_TRUE(std::filesystem::exists(backup)) << diagnostics();
    EXPECT_EQ(SqliteRows(config, "SELECT UUID, FREE_PRICE_SALE FROM CONFIG;"),
              SqliteRows(backup, "SELECT UUID, FREE_PRICE_SALE FROM CONFIG;"));
    EXPECT_EQ("1\n", SqliteRows(backup, "SELECT COUNT(*) FROM CONFIG;"));

    ASSERT_TRUE(pressFor("KEY_CANCEL", "1. Смена")) << tail();
    // Система (4) > Сохранить ПО на флешку (6): both libraries.
    walk({{"KEY_4", "Логирование"}});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_6", "сохранён")) << tail();
    EXPECT_EQ(root_.readFile("/lib/libfnlink.so"), root_.readFile("/mnt/sda1/libfnlink.so"));
    EXPECT_EQ(root_.readFile("/lib/libfnlink_1_1.so"), root_.readFile("/mnt/sda1/libfnlink_1_1.so"));
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << tail();
    // One library missing: the other is copied all the same, and the
    // export says the file was not saved.
    ::unlink(root_.at("/lib/libfnlink_1_1.so").c_str());
    ::unlink(root_.at("/mnt/sda1/libfnlink.so").c_str());
    ASSERT_TRUE(pressFor("KEY_6", "\"Файл\",\"не\",\"сохранён\"")) << tail();
    EXPECT_EQ(root_.readFile("/lib/libfnlink.so"), root_.readFile("/mnt/sda1/libfnlink.so"));
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << tail();

    // Логирование (4) > Записать лог на флешку (2): the log as it was then.
    walk({{"KEY_4", "Записать лог"}});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_2", "сохранён")) << tail();
    const std::string copied = LogRows(root_.at("/mnt/sda1/logDb.db"));
    EXPECT_NE("", copied);
    EXPECT_EQ(copied, LogRows(root_.at("/Varno/logDb.db")).substr(0, copied.size()));
    ASSERT_TRUE(pressFor("KEY_ENTER", "Записать лог")) << tail();

    // A stick listed after sda1 whose directory is not there: sdb1 is the
    // one used, and its format is not supported.
    standIns_->set("blkid.out", "/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n"
                                "/dev/sdb1: UUID=\"5678-EF01\" TYPE=\"vfat\"\n");
    ASSERT_TRUE(pressFor("KEY_2", "поддерживается")) << tail();
    ExpectVarnoScreenSettles(root_, "varno_usb_unsupported", kBarMask);
    EXPECT_FALSE(std::filesystem::exists(root_.at("/mnt/sdb1")));
    ASSERT_TRUE(pressFor("KEY_ENTER", "Записать лог")) << tail();
    standIns_->set("blkid.out", "/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n");
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << tail();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "1. Смена")) << tail();

    // Документы (2) > Выгрузка документов ФН (2) > Записать ФД на флешку
    // (3): every document of the storage, the folder copied whole.
    walk({{"KEY_2", "Выгрузка"}, {"KEY_2", "Записать ФД"}});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_3", "документов:")) << tail();
    ASSERT_TRUE(pressFor("KEY_ENTER", "сохранены")) << tail();
    const auto docs = FilesUnder(root_.at("/Varno/Fiscal_Docs_Bin"));
    EXPECT_EQ(2u, docs.size());  // the registration and the shift's opening
    EXPECT_EQ(docs, FilesUnder(root_.at("/mnt/sda1/Fiscal_Docs_Bin")));
    ASSERT_TRUE(pressFor("KEY_ENTER", "Записать ФД")) << tail();

    // Записать на флешку для ЦРПТ (4): the marking export is moved there.
    ASSERT_TRUE(pressFor("KEY_4", "Записать ФД", 60)) << tail();
    std::string crpt;
    const auto exported = [&] {
        for (const auto& f : FilesUnder(root_.at("/mnt/sda1")))
            if (f.first.rfind("Arc_", 0) == 0 && f.first.size() > 5 &&
                f.first.compare(f.first.size() - 5, 5, ".crpt") == 0)
                crpt = f.first;
        return !crpt.empty();
    };
    // Polls the stick: the list is drawn again as the move ends.
    WaitUntil(exported, 20000);
    ASSERT_NE("", crpt) << diagnostics();
    EXPECT_FALSE(std::filesystem::exists(root_.at("/Varno/" + crpt)));
    EXPECT_FALSE(std::filesystem::exists(root_.at("/mnt/sda1/" + crpt + ".part")));
    ASSERT_TRUE(pressFor("KEY_CANCEL", "Выгрузка")) << tail();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "1. Смена")) << tail();

    // Настройки (5) > Дата и время (3) > Текущая дата (1): on an open
    // shift the date is only shown, and no clock is set.
    walk({{"KEY_5", "Регистрация ККТ"}, {"KEY_3", "Часовой пояс"}});
    if (HasFatalFailure())
        return;
    standIns_->clearCalls();
    const std::string offset = ReadWholeFile(root_.at("/var/lib/register_clock_offset"));
    const size_t mark = events().size();
    ASSERT_TRUE(pressFor("KEY_1", "dateTimeScreen")) << tail();
    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Текущая дата")) << tail();
    EXPECT_FALSE(eventsHoldAfter(mark, "установлены"));
    EXPECT_FALSE(eventsHoldAfter(mark, "установки!"));
    EXPECT_EQ(std::vector<std::string>{}, standIns_->calls("hwclock"));
    EXPECT_EQ(offset, ReadWholeFile(root_.at("/var/lib/register_clock_offset")));
    EXPECT_EQ(-1, varno_.exitCode(0));
}

// A configuration store whose table lost its rows is restored from the
// backup at the start, and the register restarts.
TEST_F(VarnoTimeUsb, AnEmptyConfigurationIsRestoredFromTheBackup)
{
    prepareStores();
    const std::string config = root_.at("/Varno/configDb.db");
    const std::string backup = root_.at("/Varno/Backup/configDb.db");
    root_.mkdirs("/Varno/Backup");
    std::filesystem::copy_file(config, backup);
    ASSERT_EQ("", SqliteRows(config, "DELETE FROM CONFIG;"));
    const std::string kept = SqliteRows(backup, "SELECT * FROM CONFIG;");
    startVarno();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) != -1; })) << tail() << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(0, "NOTIFICATION_ERROR")) << tail();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_TRUE(eventsHoldAfter(0, "перезапуск")) << tail();
    EXPECT_EQ("reboot\n", ReadWholeFile(root_.at("/var/log/register_events")));
    EXPECT_EQ(kept, SqliteRows(config, "SELECT * FROM CONFIG;"));
}

namespace {

// The first start (no stamp): ntpdate gives the time, or fails and the
// user types it.
struct FirstStartCase {
    const char* name;
    bool ntpWorks;
    bool fiscalMode;  // else the storage's clock is not asked
};

class VarnoFirstStart : public VarnoTimeUsb, public ::testing::WithParamInterface<FirstStartCase> {
protected:
    bool fiscal() const override { return GetParam().fiscalMode; }
    void prepareRoot() override
    {
        VarnoTimeUsb::prepareRoot();
        if (HasFatalFailure())
            return;
        ::unlink(root_.at("/Varno/timestamp").c_str());
        linkUp();
    }
};

}  // namespace

TEST_P(VarnoFirstStart, TheZoneIsChosenAndTheTimeTakenOnce)
{
    // Three days ahead at 12:00 in Samara (UTC+4), the zone chosen below.
    const tm later = BrokenAtOffset(std::time(nullptr) + 3 * 86400, 4);
    const time_t ntpTime = AtOffset(later.tm_year + 1900, later.tm_mon + 1, later.tm_mday, 12, 0, 4);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d 12:00:00", &later);
    standIns_->set("ntpdate.time", std::string(text) + "\n");
    standIns_->set("regclock.path", BinPath("regclock") + "\n");
    if (!GetParam().ntpWorks)
        standIns_->set("ntpdate.fail", "always\n");
    prepareStores();
    startVarno();
    // The zone list at Moscow, the register's zone: Samara is the next one.
    ASSERT_TRUE(startUpTo("Самарский")) << tail() << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ARROW_DOWN", "\"curPos\":3")) << tail();
    const size_t chosen = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", "установлен")) << tail();
    EXPECT_EQ(root_.at(std::string(kZoneDir) + "Europe/Samara"), localtimeTarget());
    if (GetParam().ntpWorks) {
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(chosen, "\"source\":\"NTPD\""); }))
            << tail() << diagnostics();
    } else {
        // No time from NTP and no offset stored for the storage: the user's.
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(chosen, "dateTimeScreen"); }))
            << tail() << diagnostics();
        // The root has no backup battery's reading: the core reports 0 V,
        // and the typed date is followed by the advice to replace it.
        const size_t typed = events().size();
        ASSERT_TRUE(session_.pressInEntry("KEY_ENTER", "батарейку")) << tail();
        EXPECT_TRUE(eventsHoldAfter(typed, "\"Рекомендуем\",\"заменить\",\"батарейку\"")) << tail();
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(typed, "\"source\":\"USER\""); })) << tail();
        EXPECT_FALSE(eventsHoldAfter(chosen, "\"source\":\"NTPD\""));
    }
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return std::filesystem::exists(root_.at("/Varno/timestamp")); }))
        << diagnostics();
    const std::string stored = SqliteRows(root_.at("/Varno/configDb.db"), "SELECT FS_NUMBER, OFFSET FROM TIME_FS;");
    const std::string prefix = std::string(fiscal::kFnNumber) + "|";
    ASSERT_EQ(prefix, stored.substr(0, prefix.size())) << stored;
    const long offset = std::stol(stored.substr(prefix.size()));
    // fnsim keeps the host's clock and zone, which the register reads as
    // its own zone's time (UTC+4).
    const time_t now = std::time(nullptr);
    tm fnWall{};
    localtime_r(&now, &fnWall);
    const time_t fsTime = timegm(&fnWall) - 4 * 3600;
    const long stamp = std::stol(root_.readFile("/Varno/timestamp"));
    const std::vector<std::string> calls = standIns_->calls();
    if (GetParam().ntpWorks) {
        // The register took the server's time; the storage's clock (the
        // host's, in fnsim) is three days behind it.
        EXPECT_GE(stamp, ntpTime);
        EXPECT_LT(stamp, ntpTime + 300);
        EXPECT_NEAR(static_cast<double>(fsTime - ntpTime), static_cast<double>(offset), 300.0);
        EXPECT_TRUE(eventsHoldAfter(chosen, "\"timezone\":4")) << tail();
        EXPECT_FALSE(eventsHoldAfter(chosen, "батарейку"));  // no date was typed
    } else {
        EXPECT_TRUE(WaitForVarnoLog(root_, "ОШИБКА получения времени NTP")) << diagnostics();
        // The storage's clock is asked in fiscal mode only; no offset is
        // stored for it yet.
        const std::string log = VarnoLog(root_);
        EXPECT_EQ(GetParam().fiscalMode, log.find("TIME_SYNC_OFFSET") != std::string::npos);
        EXPECT_EQ(GetParam().fiscalMode, log.find("Ошибка получения смещения времени") != std::string::npos);
        EXPECT_LT(stamp, ntpTime - 86400);
        EXPECT_NEAR(static_cast<double>(fsTime - now), static_cast<double>(offset), 300.0);
        // A failed ntpdate is never followed by the hardware clock's update.
        for (size_t i = 0; i + 1 < calls.size(); ++i) {
            if (calls[i].rfind("ntpdate", 0) == 0) {
                EXPECT_NE(0u, calls[i + 1].rfind("hwclock", 0)) << i;
            }
        }
    }
    EXPECT_EQ(1u, std::count(calls.begin(), calls.end(), std::string("S49ntp start")));
    // ntpdate's own words, standard output and error, are in its log.
    EXPECT_NE(std::string::npos, root_.readFile("/Varno/ntpd.log")
                                     .find(GetParam().ntpWorks ? "adjust time server" : "no server suitable"));
}

INSTANTIATE_TEST_SUITE_P(Ntp, VarnoFirstStart,
                         ::testing::Values(FirstStartCase{"ServerAnswers", true, true},
                                           FirstStartCase{"ServerFails", false, true},
                                           FirstStartCase{"NoFiscalModeServerFails", false, false}),
                         [](const ::testing::TestParamInfo<FirstStartCase>& info) { return info.param.name; });

namespace {

// The bus and courier editions of a register that ran before.
struct EditionCase {
    const char* name;
    bool bus;
};

class VarnoTransportTime : public WithTimeStandIns<VarnoTransport>, public ::testing::WithParamInterface<EditionCase> {
};

}  // namespace

// NTP failing at the start: nothing is saved; the periodic synchronisation
// tries again every 300 s of the clock and, once the server answers, saves
// the time without touching the storage's offset, then stops.
TEST_P(VarnoTransportTime, TheTimeIsTakenFromNtpPeriodicallyUntilItSucceeds)
{
    const time_t ntpTime = std::time(nullptr) + 2 * 86400;
    const tm moscow = BrokenAtOffset(ntpTime, 3);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &moscow);
    standIns_->set("ntpdate.time", std::string(text) + "\n");
    standIns_->set("regclock.path", BinPath("regclock") + "\n");
    standIns_->set("ntpdate.fail", "1\n");
    linkUp();
    prepareTransportStores(GetParam().bus ? AmI::_busArticles.front() : AmI::_courierArticles.front());
    startVarno();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return VarnoLog(root_).find("ОШИБКА получения времени NTP") != std::string::npos; }))
        << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Выход из цикла получения времени!")) << diagnostics();
    EXPECT_EQ(1u, standIns_->calls("ntpdate").size());
    EXPECT_EQ(std::vector<std::string>{}, standIns_->calls("hwclock"));
    EXPECT_EQ("1700000000", root_.readFile("/Varno/timestamp"));
    const size_t failed = events().size();

    // The next period: the server answers.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(failed, "\"source\":\"NTPD\""); }, 120, 5))
        << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return root_.readFile("/Varno/timestamp") != "1700000000"; }))
        << diagnostics();
    const long stamp = std::stol(root_.readFile("/Varno/timestamp"));
    EXPECT_GE(stamp, ntpTime);
    EXPECT_LT(stamp, ntpTime + 900);
    EXPECT_EQ(2u, standIns_->calls("ntpdate").size());
    EXPECT_EQ(std::string::npos,
              SqliteRows(root_.at("/Varno/configDb.db"), "SELECT * FROM TIME_FS;").find(fiscal::kFnNumber));
    // Synchronised: the periods end (3 s of real time, each jump 5 s of the clock).
    EXPECT_FALSE(DriveClockUntil(root_, [&] { return standIns_->calls("ntpdate").size() > 2; }, 3, 5));
    EXPECT_EQ(-1, varno_.exitCode(0));
}

INSTANTIATE_TEST_SUITE_P(Editions, VarnoTransportTime,
                         ::testing::Values(EditionCase{"Bus", true}, EditionCase{"Courier", false}),
                         [](const ::testing::TestParamInfo<EditionCase>& info) { return info.param.name; });
