// Shifts end to end: the fiscal core over TCP with the FN simulator as a
// program (registered before the core starts) and the printer simulator on
// the root's /dev/ttyS10. What the storage holds is asked of the simulator
// itself over its socket once the core has let go of it; what the core keeps
// is read from its state files; what was printed from the printer's paper.
#include "fiscore_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kFnNumber[] = "9999078900001234";  // the simulator's default module
constexpr char kRegNumber[] = "0000000001012345";
constexpr char kInn[] = "7701234567  ";
constexpr char kSerial[] = "0001234567    ";  // device type 56: 80-mm paper, printing on
// Open a sale receipt: kind, department, cashier, number, taxation system,
// settlement address (two lines).
const std::vector<std::string> kReceipt = {"2", "1", "IVANOV", "", "0", "STREET 1", "TOWN"};

// ---- The storage module's own side of its frame (kept apart from the core's) ----

uint16_t Crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

struct FnAnswer {
    int code = -1;  // -1: no answer
    Bytes data;
};

// One request to the simulator on `socketPath`: 'W' + frame, then 'R' + size.
FnAnswer FnRequest(const std::string& socketPath, uint8_t command, const Bytes& data)
{
    FnAnswer out;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return out;
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    Bytes body = {static_cast<uint8_t>((data.size() + 1) & 0xFF), static_cast<uint8_t>((data.size() + 1) >> 8),
                  command};
    body.insert(body.end(), data.begin(), data.end());
    uint16_t crc = Crc16(body.data(), body.size());
    Bytes msg = {'W', 0x04};
    msg.insert(msg.end(), body.begin(), body.end());
    msg.push_back(static_cast<uint8_t>(crc));
    msg.push_back(static_cast<uint8_t>(crc >> 8));
    uint8_t answer[1100];
    if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size())) {
        const uint16_t want = 1024;
        uint8_t read[3] = {'R', static_cast<uint8_t>(want), static_cast<uint8_t>(want >> 8)};
        if (::send(fd, read, sizeof read, MSG_NOSIGNAL) == 3) {
            ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n >= 6 && answer[0] == 0x04) {
                size_t len = static_cast<size_t>(answer[1] | (answer[2] << 8));
                if (len >= 1 && len + 5 <= static_cast<size_t>(n)) {
                    out.code = answer[3];
                    out.data.assign(answer + 4, answer + 3 + len);
                }
            }
        }
    }
    ::close(fd);
    return out;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const std::string& s, size_t at) { return Le16(reinterpret_cast<const uint8_t*>(s.data()) + at); }
uint32_t Le32(const std::string& s, size_t at) { return Le32(reinterpret_cast<const uint8_t*>(s.data()) + at); }

std::string Padded(const char* text, size_t width)
{
    std::string s(text);
    s.resize(width, ' ');
    return s;
}

std::string TwoDigits(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", ((v % 100) + 100) % 100);
    return b;
}

// The register's clock in the root (no offset in a fresh root).
struct tm LocalNow(long plusSeconds = 0)
{
    time_t t = std::time(nullptr) + plusSeconds;
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

std::string DateField(const struct tm& t) { return TwoDigits(t.tm_mday) + TwoDigits(t.tm_mon + 1) + TwoDigits(t.tm_year); }
std::string TimeField(const struct tm& t) { return TwoDigits(t.tm_hour) + TwoDigits(t.tm_min) + TwoDigits(t.tm_sec); }

class Shifts : public Fiscore {
protected:
    virtual bool fiscal() const { return true; }

    void prepareRoot() override
    {
        root_.mkdirs("/dev");
        root_.mkdirs("/solum_memory_files");
        // The start of work sets the hardware clock: a stand-in records it.
        root_.mkdirs("/bin");
        root_.writeFile("/bin/hwclock", "#!/bin/sh\necho \"$@\" >> \"$REGISTER_ROOT/hwclock.log\"\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
        writeRegistration();
        writeConfiguration();
        if (fiscal())
            registerStorage();
        startPrinter();
    }
    void TearDown() override
    {
        proc_.stop();
        printer_.stop();
    }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.at("/bin") + ":" + (path ? path : "/usr/bin:/bin");
        return e;
    }

    // A configuration with the formatting values of the fields the shift
    // reports read, and a header line (a registered register refuses header
    // lines through the settings).
    void writeConfiguration()
    {
        std::string config(2553, '\0');
        config[0] = 2;
        config.replace(2, 4, "TOVK");
        config[6] = 5;
        config[10] = 1;
        config[12] = 18;
        config[15] = 11;
        config[19] = 1;
        config.replace(66, 4, "SHOP");
        root_.writeFile("/solum_memory_files/solum_config.bin", config);
    }

    void writeRegistration()
    {
        std::string reg(356, '\0');
        reg.replace(0, 14, kSerial);
        if (fiscal()) {
            reg.replace(15, 16, kRegNumber);
            reg.replace(33, 12, kInn);
            reg.replace(171, 16, kFnNumber);
            reg[53] = 1;  // taxation system 0
        }
        reg[170] = 2;  // format version 1.05
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        reg.back() = static_cast<char>(sum);
        root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
    }

    // Registers the module in its own state file before the core starts.
    void registerStorage()
    {
        ChildProcess fn;
        std::string sock = root_.at("/dev/fnreg");
        ASSERT_TRUE(fn.start("fnsim", {"--socket", sock, "--state", root_.at("/fnsim.state")}, root_.path(), env(),
                             root_.at("/fnreg.log")));
        // Polls for fnsim's socket, made in its process.
        for (int i = 0; i < 200 && ::access(sock.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The simulator listens a moment after its socket appears.
        int code = -1;
        for (int i = 0; i < 100 && code < 0; ++i) {
            code = FnRequest(sock, 0x02, {0}).code;
            if (code < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(code, 0);
        Bytes end = {24, 1, 1, 0, 0};  // 01.01.2024 00:00
        std::string fields = Padded(kInn, 12) + Padded(kRegNumber, 20);
        end.insert(end.end(), fields.begin(), fields.end());
        end.push_back(1);  // taxation systems
        end.push_back(0);  // work mode
        ASSERT_EQ(FnRequest(sock, 0x03, end).code, 0);
        fn.stop();
    }

    void startPrinter()
    {
        ASSERT_TRUE(printer_.start("printsim", {"--device", root_.at("/dev/ttyS10"), "--text", root_.at("/paper.txt")},
                                   root_.path(), env(), root_.at("/printsim.log")));
        // Polls for printsim's port, made in its process.
        for (int i = 0; i < 200 && ::access(root_.at("/dev/ttyS10").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Start of work with the register's clock: what every shift command
    // needs before it may run.
    void startWork(long clockOffset = 0)
    {
        struct tm now = LocalNow(clockOffset);
        Reply r = command(0x10, {DateField(now), TimeField(now)});
        ASSERT_EQ(r.error, 0);
    }

    // Restarts the core with its clock `seconds` ahead (the offset the
    // platform keeps in the root; the machine's clock is never touched) and
    // gives the start of work again.
    void restartWithClockAhead(long seconds)
    {
        root_.mkdirs("/var/lib");
        root_.writeFile("/var/lib/register_clock_offset", std::to_string(seconds) + "\n");
        restartCore();
        startWork(seconds);
    }

    static size_t count(const std::string& haystack, const std::string& needle)
    {
        size_t n = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
            ++n;
        return n;
    }

    // The printed paper once it holds `text` `times` times (the simulator
    // writes it when the paper has been still for a moment); what it holds
    // after 5 s else.
    // The roll once it holds `text` (`times` over) and each of `also`: the
    // roll is rewritten whenever the paper stops for a moment, which may be
    // in the middle of a report.
    std::string paperWith(const std::string& text, size_t times = 1, const std::vector<std::string>& also = {})
    {
        std::string paper;
        // Polls printsim's roll, rewritten from its process.
        for (int i = 0; i < 100; ++i) {
            paper = ReadWholeFile(root_.at("/paper.txt"));
            bool all = count(paper, text) >= times;
            for (const std::string& a : also)
                all = all && paper.find(a) != std::string::npos;
            if (all)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return paper;
    }
    std::string nvr() const { return ReadWholeFile(root_.at("/solum_memory_files/solum_nvr.bin")); }
    std::string state(const char* file) const { return ReadWholeFile(root_.at(std::string("/solum_memory_files/") + file)); }

    // What the module holds, asked once the core has stopped.
    struct StorageShift {
        bool open = false;
        uint16_t number = 0;
        uint32_t lastFd = 0;
        uint8_t lastType = 0;
    };
    StorageShift storage()
    {
        proc_.stop();
        conn_.close();
        StorageShift s;
        std::string sock = root_.at("/dev/i2c-0");
        FnAnswer shift = FnRequest(sock, 0x10, {});
        EXPECT_EQ(shift.code, 0);
        if (shift.data.size() >= 3) {
            s.open = shift.data[0] != 0;
            s.number = Le16(&shift.data[1]);
        }
        FnAnswer status = FnRequest(sock, 0x30, {});
        EXPECT_EQ(status.code, 0);
        if (status.data.size() >= 30)
            s.lastFd = Le32(&status.data[26]);
        Bytes fd = {uint8_t(s.lastFd), uint8_t(s.lastFd >> 8), uint8_t(s.lastFd >> 16), uint8_t(s.lastFd >> 24)};
        FnAnswer doc = FnRequest(sock, 0x40, fd);
        if (doc.code == 0 && !doc.data.empty())
            s.lastType = doc.data[0];
        return s;
    }

    uint16_t extError()
    {
        Reply r = command(0x06, {"1"});
        EXPECT_EQ(r.error, 0);
        return r.fields.size() < 2 ? 0xFFFF : static_cast<uint16_t>(std::atoi(r.fields[1].c_str()));
    }

    ChildProcess printer_;
};

class UnfiscalShifts : public Shifts {
protected:
    bool fiscal() const override { return false; }
};

} // namespace

TEST_F(Shifts, OpenXAndCloseRunTheShiftThroughTheStorage)
{
    startWork();
    ASSERT_EQ(command(0x23, {"IVANOV"}).error, 0);
    std::string paper = paperWith("ОТЧЕТ ОБ ОТКР. СМ.", 1, {"КАССИР IVANOV", "ФД 2  ФП "});
    EXPECT_NE(paper.find("ОТЧЕТ ОБ ОТКР. СМ."), std::string::npos);
    EXPECT_NE(paper.find("КАССИР IVANOV"), std::string::npos);
    std::string opened = nvr();
    EXPECT_EQ(opened[215], 1);
    EXPECT_EQ(Le16(opened, 167), 1u);
    // The opening report is storage document 2 (1 is the registration).
    EXPECT_EQ(Le32(state("solum_diagNvr.bin"), 4), 2u);
    EXPECT_NE(paper.find("ФД 2  ФП "), std::string::npos);

    ASSERT_EQ(command(0x20, {"IVANOV"}).error, 0);
    paper = paperWith("ОТЧЕТ X");
    EXPECT_NE(paper.find("ОТЧЕТ X 00000   СМЕНА 0001"), std::string::npos) << paper;
    std::string afterX = nvr();
    EXPECT_EQ(Le32(afterX, 177), Le32(opened, 177) + 1);
    EXPECT_EQ(Le32(afterX, 169), Le32(opened, 169) + 1);
    EXPECT_EQ(Le32(afterX, 181), Le32(opened, 181) + 1);

    ASSERT_EQ(command(0x21, {"IVANOV"}).error, 0);
    paper = paperWith("ОТЧ. О ЗАКР. СМ.", 1, {"ФД 3  ФП "});
    EXPECT_NE(paper.find("ОТЧ. О ЗАКР. СМ."), std::string::npos);
    EXPECT_NE(paper.find("ФД 3  ФП "), std::string::npos);
    std::string closed = nvr();
    EXPECT_EQ(closed[215], 0);
    EXPECT_EQ(Le16(closed, 167), 2u);  // the number of the next shift
    EXPECT_EQ(Le32(closed, 173), 1u);
    EXPECT_EQ(Le32(closed, 181), 1u);
    EXPECT_EQ(Le32(closed, 169), Le32(afterX, 169) + 1);
    EXPECT_EQ(Le32(state("solum_lastDocNvr.bin"), 48), 3u);
    // The copy of the closed shift still shows it as shift 1, open.
    std::string lastZ = state("solum_lastZReport.bin");
    ASSERT_EQ(lastZ.size(), 1251u);
    EXPECT_EQ(Le16(lastZ, 167), 1u);
    EXPECT_EQ(lastZ[215] & 1, 1);

    StorageShift fn = storage();
    EXPECT_FALSE(fn.open);
    EXPECT_EQ(fn.number, 1u);
    EXPECT_EQ(fn.lastFd, 3u);
    EXPECT_EQ(fn.lastType, 5);  // closing report
}

TEST_F(Shifts, TheStorageHoldsTheOpeningReport)
{
    startWork();
    ASSERT_EQ(command(0x23, {"IVANOV"}).error, 0);
    StorageShift fn = storage();
    EXPECT_TRUE(fn.open);
    EXPECT_EQ(fn.number, 1u);
    EXPECT_EQ(fn.lastFd, 2u);
    EXPECT_EQ(fn.lastType, 2);  // opening report
}

TEST_F(Shifts, RefusalsChangeNothing)
{
    startWork();
    std::string before = nvr();
    // No shift to close.
    EXPECT_EQ(command(0x21, {"IVANOV"}).error, 1);
    EXPECT_EQ(extError(), 20);
    // No cashier outside automatic mode.
    EXPECT_EQ(command(0x23, {""}).error, 1);
    EXPECT_EQ(extError(), 33);
    EXPECT_EQ(command(0xA0, {""}).error, 1);
    EXPECT_EQ(extError(), 20);
    EXPECT_EQ(nvr(), before);
    EXPECT_EQ(ReadWholeFile(root_.at("/paper.txt")).find("СМ."), std::string::npos);
    StorageShift fn = storage();
    EXPECT_FALSE(fn.open);
    EXPECT_EQ(fn.lastFd, 1u);
}

TEST_F(Shifts, EmergencyCloseAnnulsTheOpenDocument)
{
    startWork();
    ASSERT_EQ(command(0x23, {"IVANOV"}).error, 0);
    // A receipt is open when the emergency close comes.
    ASSERT_EQ(command(0x30, kReceipt).error, 0) << "extended error " << extError();
    ASSERT_NE(state("solum_docNvr.bin")[0], 0);
    ASSERT_EQ(command(0xA0, {""}).error, 0);
    std::string paper = paperWith("АВАРИЙНОЕ ЗАКРЫТИЕ СМЕНЫ", 1, {"КАССИР АДМИНИСТРАТОР", "АВАРИЙНОЕ ЗАКРЫТИЕ СМЕНЫ 1"});
    EXPECT_NE(paper.find("КАССИР АДМИНИСТРАТОР"), std::string::npos) << paper;
    EXPECT_NE(paper.find("АВАРИЙНОЕ ЗАКРЫТИЕ СМЕНЫ 1"), std::string::npos);
    EXPECT_EQ(state("solum_docNvr.bin")[0], 0);
    std::string closed = nvr();
    EXPECT_EQ(closed[215], 0);
    EXPECT_EQ(Le16(closed, 167), 2u);
    StorageShift fn = storage();
    EXPECT_FALSE(fn.open);
    EXPECT_EQ(fn.lastType, 5);
}

TEST_F(Shifts, AShiftOlderThanADayRefusesReceiptsUnlessTheSettingClosesIt)
{
    startWork();
    ASSERT_EQ(command(0x23, {"IVANOV"}).error, 0);
    restartWithClockAhead(25 * 3600);

    std::string before = nvr();
    EXPECT_EQ(command(0x30, kReceipt).error, 0x0A);
    EXPECT_EQ(nvr(), before);
    EXPECT_EQ(state("solum_docNvr.bin")[0], 0);

    // Configuration byte 11 bit 5: the old shift is closed and a new one opened.
    ASSERT_EQ(command(0x12, {"2", "0", "32"}).error, 0);
    ASSERT_EQ(command(0x30, kReceipt).error, 0);
    std::string paper = paperWith("ОТЧЕТ ОБ ОТКР. СМ.", 2, {"ОТЧ. О ЗАКР. СМ."});
    EXPECT_EQ(count(paper, "ОТЧЕТ ОБ ОТКР. СМ."), 2u) << paper;
    EXPECT_EQ(count(paper, "ОТЧ. О ЗАКР. СМ."), 1u);
    std::string reopened = nvr();
    EXPECT_EQ(reopened[215], 1);
    EXPECT_EQ(Le16(reopened, 167), 2u);
    ASSERT_EQ(command(0x32, {}).error, 0);  // annul the receipt
    StorageShift fn = storage();
    EXPECT_TRUE(fn.open);
    EXPECT_EQ(fn.number, 2u);
}

TEST_F(UnfiscalShifts, ShiftsRunWithoutTheStorage)
{
    startWork();
    ASSERT_EQ(command(0x23, {"IVANOV"}).error, 0);
    std::string opened = nvr();
    EXPECT_EQ(opened[215], 1);
    EXPECT_EQ(Le16(opened, 167), 1u);
    ASSERT_EQ(command(0x20, {"IVANOV"}).error, 0);
    ASSERT_EQ(command(0x21, {"IVANOV"}).error, 0);
    std::string paper = paperWith("ОТЧ. О ЗАКР. СМ.", 1, {"ОТЧЕТ ОБ ОТКР. СМ.", "ОТЧЕТ X", "НЕФИСКАЛЬНЫЙ РЕЖИМ"});
    EXPECT_NE(paper.find("ОТЧЕТ ОБ ОТКР. СМ."), std::string::npos);
    EXPECT_NE(paper.find("ОТЧЕТ X"), std::string::npos);
    EXPECT_NE(paper.find("НЕФИСКАЛЬНЫЙ РЕЖИМ"), std::string::npos);
    std::string closed = nvr();
    EXPECT_EQ(closed[215], 0);
    EXPECT_EQ(Le16(closed, 167), 2u);
    StorageShift fn = storage();
    EXPECT_FALSE(fn.open);
    EXPECT_EQ(fn.lastFd, 0u);  // the storage was never asked
}
