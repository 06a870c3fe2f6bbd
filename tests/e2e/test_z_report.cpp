// The money sections of the X and Z reports and the storage's own totals,
// end to end: the fiscal core (printing into its -d text file) and the FN
// simulator as programs, the protocol over TCP. The register gets its
// registration record and a registered storage module while the core is
// stopped, then sells one receipt before its reports.
#include "fiscore_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kFnNumber = "9999078900001234";
constexpr const char* kRegNumber = "0000000001012345";
constexpr const char* kInn = "7701234567  ";
const std::string kGoods = "\x92\xae\xa2\xa0\xe0";        // "Товар" in CP866
const std::string kCashier = "\x88\xa2\xa0\xad\xae\xa2";  // "Иванов" in CP866

std::string LocalText(const char* format)
{
    time_t now = ::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

uint16_t Crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// The storage module's socket spoken directly: 'W' + frame, 'R' + n.
class FnLink {
public:
    explicit FnLink(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FnLink()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int exchange(uint8_t command, const Bytes& data)
    {
        Bytes frame = {0x04, static_cast<uint8_t>((data.size() + 1) & 0xFF),
                       static_cast<uint8_t>((data.size() + 1) >> 8), command};
        frame.insert(frame.end(), data.begin(), data.end());
        const uint16_t crc = Crc16(frame.data() + 1, frame.size() - 1);
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        Bytes msg = {'W'};
        msg.insert(msg.end(), frame.begin(), frame.end());
        if (::send(fd_, msg.data(), msg.size(), 0) != static_cast<ssize_t>(msg.size()))
            return -1;
        Bytes head = read(3);
        if (head.size() != 3 || head[0] != 0x04)
            return -1;
        const size_t len = static_cast<size_t>(head[1] | (head[2] << 8));
        Bytes whole = read(3 + len + 2);
        if (whole.size() != 3 + len + 2 || len == 0)
            return -1;
        return whole[3];
    }

private:
    Bytes read(size_t n)
    {
        const uint8_t req[3] = {'R', static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        if (::send(fd_, req, sizeof req, 0) != 3)
            return {};
        Bytes out(n + 16);
        ssize_t got = ::recv(fd_, out.data(), out.size(), 0);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    int fd_ = -1;
};

struct Machine {
    const char* name;
    const char* serial;  // selects the device type: 56 on 80-mm paper, 59 on 57-mm paper
    uint8_t ffd;         // registered format version: 2 (1.05) or 3 (1.1)
};

class ZReport : public Fiscore, public ::testing::WithParamInterface<Machine> {
protected:
    void SetUp() override
    {
        port_ = FreePort();
        agentPort_ = FreePort();
        root_.mkdirs("/bin");
        root_.writeFile("/bin/hwclock", "#!/bin/sh\necho \"$@\" >> \"$REGISTER_ROOT/hwclock.log\"\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
        root_.mkdirs("/dev");
        startFn();
        startCoreD();
        ASSERT_EQ(0, command(0x90, {LocalText("%d%m%y"), LocalText("%H%M%S"), GetParam().serial}).error);
        stopCore();
        registerRecord();
        registerFn();
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.at("/bin") + ":" + (path ? path : "");
        return e;
    }
    void startFn()
    {
        // A format-1.1 module: it knows the counters commands.
        ASSERT_TRUE(fnsim_.start("fnsim",
                                 {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"), "--fn",
                                  kFnNumber, "--ffd", "3"},
                                 root_.path(), env(), root_.at("/fnsim.log")));
        for (int i = 0; i < 200 && ::access(root_.at("/dev/i2c-0").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void startCoreD()
    {
        ASSERT_TRUE(proc_.start("fiscore", {"-d"}, root_.path(), env(), root_.at("/fiscore.out")));
        ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
        for (int i = 0; i < 1000 && log().find("All Inited OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(log().find("All Inited OK"), std::string::npos);
    }
    void stopCore()
    {
        conn_.close();
        proc_.stop();
        ::unlink(root_.at("/mordix.log").c_str());
    }
    void registerRecord()
    {
        std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
        ASSERT_EQ(356u, reg.size());
        reg.replace(15, 16, kRegNumber);
        reg.replace(33, 12, kInn);
        reg[53] = 1;  // general taxation
        reg[170] = static_cast<char>(GetParam().ffd);
        reg.replace(171, 16, kFnNumber);
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        reg.back() = static_cast<char>(sum);
        root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
    }
    void registerFn()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        ASSERT_TRUE(fn.ok());
        ASSERT_EQ(0, fn.exchange(0x02, {0}));
        const uint8_t version = GetParam().ffd == 3 ? 4 : 2;  // tag 1209: 2 is 1.05, 4 is 1.1
        ASSERT_EQ(0, fn.exchange(0x07, {0xB9, 0x04, 0x01, 0x00, version}));
        time_t now = ::time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        Bytes end = {static_cast<uint8_t>(t.tm_year - 100), static_cast<uint8_t>(t.tm_mon + 1),
                     static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_hour),
                     static_cast<uint8_t>(t.tm_min)};
        end.insert(end.end(), kInn, kInn + 12);
        const std::string number = std::string(kRegNumber) + "    ";
        end.insert(end.end(), number.begin(), number.end());
        end.push_back(1);
        end.push_back(0);
        ASSERT_EQ(0, fn.exchange(0x03, end));
    }
    // The printed text with its line ends as "\n".
    std::string paper() const
    {
        std::string text = root_.readFile("/printer_UTF8.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    // A sale of 15.00 paid with 20.00 in cash.
    void sale()
    {
        ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
        ASSERT_EQ(0, command(0x42, {kGoods, "", "1.5", "10.00", "0"}).error);
        ASSERT_EQ(0, command(0x44, {}).error);
        ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
        ASSERT_EQ(0, command(0x31, {"", "", "", "Shop"}).error);
    }
    bool narrow() const { return GetParam().serial[3] == '7'; }
    // The money sections of the one report on the paper, line after line.
    void expectSections(const std::string& p)
    {
        const std::vector<std::string> lines =
            narrow() ? std::vector<std::string>{"       СУММА РАСЧЕТОВ ЗА СМЕНУ\n", "НАЛИЧНЫМИ\n",
                                                "                       *1         15.00 \n",
                                                "  ПРИХОД               *1         15.00 \n",
                                                "ИТОГО ПРИХОД                      15.00 \n",
                                                "ИТОГО РЕАЛИЗАЦИЯ                  15.00 \n",
                                                "           ОФОРМЛЕННЫЕ ЧЕКИ\n",
                                                "  ПРИХОД               *1         15.00 \n",
                                                "  ВОЗВРАТ ПРИХОДА      *0          0.00 \n"}
                     : std::vector<std::string>{"СУММА РАСЧЕТОВ ЗА СМЕНУ -------------------\n", "НАЛИЧНЫМИ\n",
                                                "                         *1           15.00 \n",
                                                "  ПРИХОД                 *1           15.00 \n",
                                                "ИТОГО ПРИХОД                          15.00 \n",
                                                "ИТОГО РЕАЛИЗАЦИЯ                      15.00 \n",
                                                "ОФОРМЛЕННЫЕ ЧЕКИ --------------------------\n",
                                                "  ПРИХОД                 *1           15.00 \n",
                                                "  ВОЗВРАТ ПРИХОДА        *0            0.00 \n"};
        size_t at = 0;
        for (const std::string& line : lines) {
            const size_t found = p.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing in order [" << line << "]\n" << p;
            at = found + line.size() - 1;
        }
    }
};

TEST_P(ZReport, XReportListsTheShiftsMoney)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    ASSERT_EQ(0, command(0x20, {kCashier}).error);
    expectSections(paper());
}

// A caption-value line of the storage totals on this paper.
std::string EdgedLine(int width, const std::string& caption, const std::string& value)
{
    size_t chars = 0;
    for (unsigned char c : caption)
        chars += (c & 0xC0) != 0x80;
    const size_t end = static_cast<size_t>(width) - (value.back() == ' ' ? 0 : 1);
    return caption + std::string(end - chars - value.size(), ' ') + value + "\n";
}

TEST_P(ZReport, ZReportPrintsTheShiftsMoneyOrTheStoragesTotals)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    ASSERT_EQ(0, command(0x21, {kCashier}).error);
    const std::string z = paper();
    if (GetParam().ffd < 3) {
        expectSections(z);
        EXPECT_EQ(z.find("ИТОГИ СМЕНЫ"), std::string::npos);
        return;
    }
    // Under 1.1 the storage's totals of the shift replace the sections.
    const int width = narrow() ? 42 : 44;
    const size_t shift = z.find("        ИТОГИ СМЕНЫ\n");
    ASSERT_NE(shift, std::string::npos) << z;
    const std::string part = z.substr(shift);
    const std::vector<std::string> lines = {
        EdgedLine(width, "ВСЕГО ЧЕКОВ ", "1"),          EdgedLine(width, "КОЛ.ЧЕКОВ ПРИХ. ", "1"),
        EdgedLine(width, " СУММА ПРИХ. ВСЕГО ", "15.00 "), EdgedLine(width, " СУММА ПРИХ. НАЛИЧН. ", "15.00 "),
        EdgedLine(width, "ЧЕКОВ КОРРЕКЦИИ ", "0")};
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = part.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order [" << line << "]\n" << part;
        at = found + line.size();
    }
    EXPECT_EQ(part.find("ОШИБКА ФН"), std::string::npos);
    EXPECT_EQ(z.find("СУММА РАСЧЕТОВ ЗА СМЕНУ"), std::string::npos);
}

// Registered for format 1.1, where the storage's totals are printed.
class ZReport11 : public ZReport {};

// The short form prints the storage's whole-life totals after its close.
TEST_P(ZReport11, ShortZReportPrintsTheStoragesLifeTotals)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    ASSERT_EQ(0, command(0x21, {kCashier, "11"}).error);
    const std::string z = paper();
    const size_t shift = z.find("        ИТОГИ СМЕНЫ\n");
    const size_t life = z.find("        ИТОГИ ФН\n");
    ASSERT_NE(shift, std::string::npos) << z;
    ASSERT_NE(life, std::string::npos) << z;
    EXPECT_LT(shift, life);
    const int width = narrow() ? 42 : 44;
    EXPECT_NE(z.find(EdgedLine(width, " СУММА ПРИХ. ВСЕГО ", "15.00 "), life), std::string::npos) << z;
}

INSTANTIATE_TEST_SUITE_P(Papers, ZReport,
                         ::testing::Values(Machine{"Ffd105Paper80", "00100000012345", 2},
                                           Machine{"Ffd105Paper57", "04970000012345", 2},
                                           Machine{"Ffd11Paper80", "00100000012345", 3},
                                           Machine{"Ffd11Paper57", "04970000012345", 3}),
                         [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Papers, ZReport11,
                         ::testing::Values(Machine{"Ffd11Paper80", "00100000012345", 3},
                                           Machine{"Ffd11Paper57", "04970000012345", 3}),
                         [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

} // namespace
