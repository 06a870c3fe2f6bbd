// The end of a storage module's fiscal life and its settlement report, end
// to end: the fiscal core (printing into its -d text file) and the FN
// simulator as programs, the protocol over TCP. The module's archive is read
// over its socket while the core is stopped.
#include "fiscal_fixture.h"

#include <cstdlib>
#include <string>

namespace {

using namespace fiscal;

constexpr uint16_t kDocFnClose = 6;
constexpr uint16_t kDocSettlements = 21;

std::string StateFile(const TestRoot& root, const char* file)
{
    return root.readFile(std::string("/solum_memory_files/") + file);
}

// A register that sends nothing to the OFD, so its module never holds
// unsent documents: registered in the autonomous mode on both sides.
class AutonomousRegister : public FiscalRegister {
protected:
    uint8_t workModes() const override { return 0x02; }
};

TEST_F(AutonomousRegister, CloseFnPrintsItsReportAndEndsTheFiscalLife)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    ASSERT_EQ(0, command(0x21, {kCashier}).error);

    Reply r = command(0x71, {kCashier, "Shop"});
    ASSERT_EQ(0, r.error) << "ext " << ext();
    ASSERT_EQ(4u, r.fields.size());
    const uint32_t fd = static_cast<uint32_t>(std::stoul(r.fields[0]));
    const std::string date = r.fields[2], time = r.fields[3];
    ASSERT_EQ(6u, date.size());
    ASSERT_EQ(6u, time.size());
    EXPECT_EQ("00", time.substr(4)) << "the close answers its time with zero seconds";

    const std::string p = paper(true);
    EXPECT_NE(p.find("ОТЧ. О ЗАКР. ФН\nКАССИР Иванов\n"), std::string::npos) << p;
    std::string sign = r.fields[1];
    ASSERT_LE(sign.size(), 10u);
    sign.insert(0, 10 - sign.size(), '0');
    EXPECT_NE(p.find("ФД " + std::to_string(fd) + "  ФП " + sign), std::string::npos) << p;
    EXPECT_NE(p.find("СМЕНА 0001"), std::string::npos) << p;

    // No receipt after the close: the core refuses it.
    EXPECT_NE(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(3, ext());

    // The core recorded the close at the time it answered, and forgot the module.
    const std::string nvr = StateFile(root_, "solum_nvr.bin");
    auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    const int year = static_cast<uint8_t>(nvr[195]) | (static_cast<uint8_t>(nvr[196]) << 8);
    EXPECT_EQ(date, two(nvr[193]) + two(nvr[194]) + two(year - 2000));
    EXPECT_EQ(time.substr(0, 4), two(nvr[197]) + two(nvr[198]));
    EXPECT_EQ('\0', StateFile(root_, "solum_registration.bin")[171]);

    stopCore();
    uint16_t type = 0;
    const auto tlvs = archived(fd, &type);
    EXPECT_EQ(kDocFnClose, type);
    const Tlv* cashier = Find(tlvs, 1021);
    ASSERT_NE(nullptr, cashier);
    EXPECT_EQ(kCashier, std::string(cashier->value.begin(), cashier->value.end()));
    const Tlv* shift = Find(tlvs, 1038);
    ASSERT_NE(nullptr, shift);
    EXPECT_EQ(1u, Le(shift->value));
    // The module itself is past its fiscal mode.
    FnLink fn(root_.at("/dev/i2c-0"));
    Bytes status;
    ASSERT_EQ(0, fn.exchange(0x30, {}, &status));
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(0x07, status[0]);
}

TEST_F(AutonomousRegister, CloseFnNeedsTheShiftClosedAndACashier)
{
    // Storage refusal while a shift is open; the core stays as it was.
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    const std::string nvrBefore = StateFile(root_, "solum_nvr.bin");
    EXPECT_NE(0, command(0x71, {kCashier, "Shop"}).error);
    EXPECT_EQ(nvrBefore, StateFile(root_, "solum_nvr.bin"));
    ASSERT_EQ(0, command(0x21, {kCashier}).error);

    Reply r = command(0x71, {"", "Shop"});
    EXPECT_EQ(1, r.error);
    EXPECT_EQ(33, ext());
    // Still fiscal: a receipt goes through.
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
}

// A register with an OFD: its module keeps what it has not sent.
using OnlineRegister = FiscalRegister;

TEST_F(OnlineRegister, CloseFnWithUnsentDocumentsIsRefusedBeforeTheStorage)
{
    const std::string nvrBefore = StateFile(root_, "solum_nvr.bin");
    Reply r = command(0x71, {kCashier, "Shop"});
    EXPECT_EQ(1, r.error);
    EXPECT_EQ(34, ext());
    EXPECT_EQ(nvrBefore, StateFile(root_, "solum_nvr.bin"));
    EXPECT_EQ(std::string::npos, paper().find("ЗАКР. ФН"));
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
}

TEST_F(OnlineRegister, FaultyCloseMarksTheStorageClosedWithoutAskingIt)
{
    stopCore();
    const uint32_t before = lastFd();
    startCoreD();
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);

    // With a shift open: 0x0F and nothing changes.
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    const std::string nvrOpen = StateFile(root_, "solum_nvr.bin");
    const std::string regOpen = StateFile(root_, "solum_registration.bin");
    EXPECT_EQ(0x0F, command(0xA4, {}).error);
    EXPECT_EQ(nvrOpen, StateFile(root_, "solum_nvr.bin"));
    EXPECT_EQ(regOpen, StateFile(root_, "solum_registration.bin"));
    ASSERT_EQ(0, command(0x21, {kCashier}).error);

    stopCore();
    const uint32_t afterShift = lastFd();
    EXPECT_EQ(before + 2, afterShift);
    startCoreD();
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);

    EXPECT_EQ(0, command(0xA4, {}).error);
    EXPECT_EQ('\0', StateFile(root_, "solum_registration.bin")[171]);
    EXPECT_NE(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(3, ext());
    stopCore();
    EXPECT_EQ(afterShift, lastFd()) << "the module was asked to make a document";
}

struct SettlementCase {
    const char* name;
    bool shiftOpen;  // at the report
};

class SettlementReport : public FiscalRegister, public ::testing::WithParamInterface<SettlementCase> {};

TEST_P(SettlementReport, PrintsTheStoragesFigures)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    if (!GetParam().shiftOpen) {
        ASSERT_EQ(0, command(0x21, {kCashier}).error);
    }
    // Registration, shift opening, receipt and perhaps the shift close are unsent.
    const int unsent = GetParam().shiftOpen ? 3 : 4;
    const std::string nvrBefore = StateFile(root_, "solum_nvr.bin");

    ASSERT_EQ(0, command(0x59, {kCashier}).error) << "ext " << ext();
    const std::string p = paper(true);
    const std::string today = LocalText("%d.%m.%y");
    EXPECT_NE(p.find("ОТЧЕТ О РАСЧ.\n"), std::string::npos) << p;
    EXPECT_NE(p.find("НЕПЕРЕДАННЫХ ФД " + std::to_string(unsent) + "\n"), std::string::npos) << p;
    EXPECT_NE(p.find("ФД НЕ ПЕРЕДАНЫ С " + today + "\n"), std::string::npos) << p;
    EXPECT_NE(p.find("ПЕРВЫЙ НЕПЕРЕДАННЫЙ ФД 1\n"), std::string::npos) << p;
    // The shift in force, or the last one closed.
    EXPECT_NE(p.find("СМЕНА 0001"), std::string::npos) << p;
    const uint32_t fd = static_cast<uint32_t>(unsent + 1);
    EXPECT_NE(p.find("ФД " + std::to_string(fd) + "  ФП "), std::string::npos) << p;

    // One more document in the core's counters.
    const std::string nvr = StateFile(root_, "solum_nvr.bin");
    auto le32 = [](const std::string& s, size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
                                     (static_cast<uint8_t>(s[at + 2]) << 16) | (static_cast<uint8_t>(s[at + 3]) << 24));
    };
    EXPECT_EQ(le32(nvrBefore, 169) + 1, le32(nvr, 169));
    EXPECT_EQ(le32(nvrBefore, 181) + 1, le32(nvr, 181));

    stopCore();
    uint16_t type = 0;
    const auto tlvs = archived(fd, &type);
    EXPECT_EQ(kDocSettlements, type);
    // Format 1.05 names the shift only while one is open.
    EXPECT_EQ(GetParam().shiftOpen, Find(tlvs, 1038) != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shift, SettlementReport,
                         ::testing::Values(SettlementCase{"ShiftOpen", true}, SettlementCase{"ShiftClosed", false}),
                         [](const ::testing::TestParamInfo<SettlementCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(OnlineRegister, SettlementReportIsRefusedWhileADocumentIsOpen)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    openSale();
    EXPECT_EQ(1, command(0x59, {kCashier}).error);
    EXPECT_EQ(9, ext());
    EXPECT_EQ(std::string::npos, paper().find("ОТЧЕТ О РАСЧ."));
}

}  // namespace
