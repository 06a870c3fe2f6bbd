// Status, information and service commands through a running fiscal core and
// its FN simulator: status words, device information, the register's clock,
// clearing the storage module, the serial number assignment across a
// restart, the main state record's image, the RS-232 speed command and the
// extended error of a refused command. "hwclock" is a stand-in script first
// on PATH that records its arguments in the root.
#include "fiscore_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string LocalText(time_t t, const char* format)
{
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Modification time of a file in nanoseconds; 0 when it is missing.
long long MTime(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

class InfoCore : public Fiscore {
protected:
    void prepareRoot() override
    {
        root_.mkdirs("/bin");
        root_.writeFile("/bin/hwclock", "#!/bin/sh\necho \"$@\" >> \"$REGISTER_ROOT/hwclock.log\"\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
    }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.at("/bin") + ":" + (path ? path : "");
        return e;
    }
    std::string state(const char* name) const { return ReadWholeFile(root_.path() + "/solum_memory_files/" + name); }
    // Gives the register its serial number (formats the state records).
    void assignSerial(const std::string& serial)
    {
        time_t now = ::time(nullptr);
        Reply r = command(0x90, {LocalText(now, "%d%m%y"), LocalText(now, "%H%M%S"), serial});
        ASSERT_EQ(r.error, 0);
    }
};

} // namespace

TEST_F(InfoCore, StatusRepliesFatalStatusDeviceStatusAndDocumentState)
{
    // First start: a blank registration record is damaged (fatal bit 1) and
    // the start of work has not been given (status bit 0).
    Reply r = command(0x00, {});
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[0], "2");
    EXPECT_EQ(std::stoul(r.fields[1]) & 0x01, 0x01u);
    EXPECT_EQ(r.fields[2], "0");
}

TEST_F(InfoCore, SerialNumberAssignmentSurvivesARestart)
{
    assignSerial("00100000012345XYZ");
    EXPECT_EQ(command(0x02, {"1"}).fields, (std::vector<std::string>{"1", "00100000012345"}));
    restartCore();
    EXPECT_EQ(command(0x02, {"1"}).fields, (std::vector<std::string>{"1", "00100000012345"}));
    EXPECT_EQ(command(0x02, {"21"}).fields, (std::vector<std::string>{"21", "8"}));  // type 56
    Reply status = command(0x00, {});
    ASSERT_EQ(status.fields.size(), 3u);
    EXPECT_EQ(status.fields[0], "0");  // the registration record is whole now
    EXPECT_EQ(state("solum_registration.bin").substr(0, 14), "00100000012345");
    EXPECT_NE(ReadWholeFile(root_.at("/hwclock.log")).find("-u -w"), std::string::npos);
}

TEST_F(InfoCore, DeviceInformationGivesTheStorageValidityDate)
{
    // The simulator's module lasts three years from its first start.
    time_t now = ::time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char expected[40];
    std::snprintf(expected, sizeof expected, "%02d%02d%02d", utc.tm_mday < 28 ? utc.tm_mday : 28, utc.tm_mon + 1,
                  (utc.tm_year + 1900 + 3) % 100);
    Reply r = command(0x02, {"14"});
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"14", expected}));
    EXPECT_EQ(command(0x02, {"70"}).fields, (std::vector<std::string>{"70", "570.12.4"}));
    Reply bad = command(0x01, {"19"});
    EXPECT_EQ(bad.error, 3);
    EXPECT_EQ(bad.data, "19\x1C");
}

TEST_F(InfoCore, ClockMovesMoreThanADayOnlyWhenConfirmed)
{
    time_t now = ::time(nullptr);
    Reply r = command(0x13, {});
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0], LocalText(now, "%d%m%y"));

    time_t ahead = now + 2 * 86400;
    std::vector<std::string> fields{LocalText(ahead, "%d%m%y"), LocalText(ahead, "%H%M%S")};
    EXPECT_EQ(command(0x14, fields).error, 0x0A);
    EXPECT_EQ(command(0x13, {}).fields.at(0), LocalText(now, "%d%m%y"));
    command(0x00, {});  // another command in between keeps the confirmation
    EXPECT_EQ(command(0x14, fields).error, 0);
    EXPECT_EQ(command(0x13, {}).fields.at(0), LocalText(ahead, "%d%m%y"));
    EXPECT_EQ(ReadWholeFile(root_.at("/hwclock.log")), "-u -w\n");
    // The move is kept in the root; the machine's clock is untouched.
    EXPECT_FALSE(ReadWholeFile(root_.at("/var/lib/register_clock_offset")).empty());
    EXPECT_LE(std::labs(static_cast<long>(::time(nullptr) - now)), 30L);
}

TEST_F(InfoCore, ClearingTheStorageModuleReachesTheSimulator)
{
    const std::string simState = root_.at("/fnsim.state");
    long long before = MTime(simState);
    Reply r = command(0x9B, {});
    ASSERT_EQ(r.error, 0);
    // The simulator saved its state after the clearing.
    long long after = 0;
    // Polls the file: fnsim saves it in its own process.
    for (int i = 0; i < 100 && (after = MTime(simState)) <= before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(after, before);
    Reply status = command(0x00, {});
    ASSERT_EQ(status.fields.size(), 3u);
    EXPECT_EQ(std::stoul(status.fields[1]) & 0x30, 0x20u);  // not in fiscal mode, archive open
}

TEST_F(InfoCore, MainStateRecordImageIsWrittenAndReadWithItsRangeChecked)
{
    std::string image(1251, '\0');
    image[0] = 5;
    image[169] = 1;                                        // next document number 1
    image.replace(185, 3, std::string("\x40\x42\x0F", 3)); // cash 100.00
    image[1249] = 0x55;
    uint8_t sum = 0x35;
    for (size_t i = 0; i < 1250; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(image[i]));
    image[1250] = static_cast<char>(sum);

    ASSERT_EQ(command(0x97, {"3", "61440", "1251", Hex(image)}).error, 0);
    EXPECT_EQ(state("solum_nvr.bin"), image);
    Reply read = command(0x91, {"3", "61440", "1251"});
    ASSERT_EQ(read.error, 0);
    EXPECT_EQ(read.data, Hex(image));
    EXPECT_EQ(command(0x02, {"7"}).fields, (std::vector<std::string>{"7", "100.00"}));

    // The checksum byte alone, then one byte past the record.
    EXPECT_EQ(command(0x91, {"3", "62690", "1"}).data, Hex(image.substr(1250)));
    EXPECT_EQ(command(0x91, {"3", "62690", "2"}).error, 3);
    EXPECT_EQ(command(0x97, {"3", "62690", "2", "0000"}).error, 3);
    EXPECT_EQ(command(0x97, {"3", "61625", "2", "00ZZ"}).error, 3);
    EXPECT_EQ(state("solum_nvr.bin"), image);
}

TEST_F(InfoCore, SpeedCommandAcceptsOnlyTerminalDevicesInsideTheRoot)
{
    root_.writeFile("/dev/ttyPlain", "x");
    for (const std::vector<std::string>& f : std::vector<std::vector<std::string>>{
             {"6", ""}, {"1", "/etc/passwd"}, {"1", "/dev/ttyPlain"}, {"1", "/dev/ttyS9"}, {"1", "/dev/../etc/tty"}}) {
        Reply r = command(0x93, f);
        EXPECT_EQ(r.error, 3) << f[0] << " " << f[1];
        EXPECT_EQ(conn_.readRaw(200), "");  // exactly one reply
    }

    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(::symlink(name, root_.at("/dev/ttyS7").c_str()), 0);
    Reply ok = command(0x93, {"3", "/dev/ttyS7"});
    EXPECT_EQ(ok.error, 0);
    EXPECT_EQ(conn_.readRaw(300), "");
    EXPECT_EQ(state("solum_config.bin").at(6), 3);
    EXPECT_EQ(state("solum_extendedConfig.bin").substr(2, 11), std::string("/dev/ttyS7\0", 11));

    // The port now serves commands.
    std::string f = frame('p', "65", "");
    ASSERT_EQ(::write(master, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    std::string got;
    for (int i = 0; i < 100 && got.find('\x03') == std::string::npos; ++i) {
        struct pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 30) > 0) {
            char b[64];
            ssize_t n = ::read(master, b, sizeof b);
            if (n > 0)
                got.append(b, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(got.substr(0, 6), "\x02p6500");
    ::close(master);
    ::close(slave);
}

TEST_F(InfoCore, ExtendedErrorOfARefusedCommand)
{
    ASSERT_EQ(command(0x12, {"5", "0", "32"}).error, 0);  // electronic journal on
    EXPECT_EQ(command(0xB1, {"1"}).error, 1);              // the start of work was not given
    Reply ext = command(0x06, {"1"});
    ASSERT_EQ(ext.error, 0);
    ASSERT_EQ(ext.fields.size(), 3u);
    EXPECT_EQ(ext.fields[1], "1");
    EXPECT_EQ(ext.fields[2].substr(0, 2), "\x8D\xA5");  // "Не" in CP866
    command(0x65, {});
    EXPECT_EQ(command(0x06, {"1"}).fields.at(1), "0");
}

TEST_F(InfoCore, BeepDurationOutsideItsRangeBecomes100Ms)
{
    EXPECT_EQ(command(0x82, {"5"}).error, 0);
    EXPECT_EQ(command(0x82, {"2000"}).error, 0);
    std::string text = log();
    EXPECT_NE(text.find("Beep 100 ms"), std::string::npos);
    EXPECT_NE(text.find("Beep 2000 ms"), std::string::npos);
}
