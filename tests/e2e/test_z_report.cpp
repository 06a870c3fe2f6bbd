// The money sections of the X and Z reports and the storage's own totals,
// end to end: the fiscal core (printing into its -d text file) and the FN
// simulator as programs, the protocol over TCP. The register gets its
// registration record and a registered storage module while the core is
// stopped, then sells one receipt before its reports.
#include "fiscal_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace fiscal;

struct Machine {
    const char* name;
    const char* serial;  // selects the device type: 56 on 80-mm paper, 59 on 57-mm paper
    uint8_t ffd;         // registered format version: 2 (1.05) or 3 (1.1)
};

class ZReport : public FiscalRegister, public ::testing::WithParamInterface<Machine> {
protected:
    std::string serial() const override { return GetParam().serial; }
    uint8_t ffd() const override { return GetParam().ffd; }
    // A format-1.1 module: it knows the counters commands.
    std::vector<std::string> fnArgs() const override { return {"--ffd", "3"}; }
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
    expectSections(paper(true));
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
    const std::string z = paper(true);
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
    const std::string z = paper(true);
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
