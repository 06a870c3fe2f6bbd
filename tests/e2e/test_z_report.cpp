// The money sections of the X and Z reports and the storage's own totals,
// end to end: the fiscal core (printing into its -d text file) and the FN
// simulator as programs, the protocol over TCP. The register gets its
// registration record and a registered storage module while the core is
// stopped, then sells one receipt before its reports.
#include "fiscore_fixture.h"
#include "fn_link.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kFnNumber = "9999078900001234";
constexpr const char* kRegNumber = "0000000001012345";
constexpr const char* kInn = "7701234567  ";
const std::string kGoods = "\x92\xae\xa2\xa0\xe0";        // "Товар" in CP866
const std::string kCashier = "\x88\xa2\xa0\xad\xae\xa2";  // "Иванов" in CP866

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
