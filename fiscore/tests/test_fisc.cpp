// Registration and re-registration through command 0x60 against the FN
// simulator and the printer simulator: what the storage archived, what the
// records hold, what lies on the paper, and the repeat of an interrupted
// registration.
#include "doc_fixture.h"
#include "fisc.h"

#include "platform/ticks.h"

#include <cstdio>

namespace {

using namespace doctest;

// Most tests build a valid request with Good(), change single fields and send it through
// Error(0x60, ...), then compare the result with the archive of the storage simulator, the Reg and
// config records and the paper. The last ones call MakeReasons, FiscalizationFN and
// Fisc_RepeatPending directly. The serial below goes both into the records and into the CRC of the
// registration number, so the two must stay the same. While a registration is pending, the record
// fields for document number and fiscal sign hold its kind and reasons; after success they hold
// the real values.
constexpr const char* kSerial = "00100000012345";

// Bitwise CRC with start value 0xFFFF and polynomial 0x1021, highest bit first and no final
// inversion. Taking the characters as unsigned char keeps bytes above 0x7F from being
// sign-extended into the upper half.
uint16_t Crc16(const std::string& text)
{
    uint16_t crc = 0xFFFF;
    for (unsigned char c : text) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// A registration number as the tax service issues it: ten digits of order,
// then the CRC of order, taxpayer (12, "0"s in front) and serial (20).
std::string RegNumber(const std::string& order, const std::string& inn, const std::string& serial)
{
    // With a ten-digit INN and the 14-digit serial this adds two and six zeros, giving 10 + 12 +
    // 20 = 42 characters. The INN may have at most 12 characters and the serial at most 20, as the
    // subtraction is unsigned.
    std::string text = order + std::string(12 - inn.size(), '0') + inn + std::string(20 - serial.size(), '0') + serial;
    char check[8];
    // A 16-bit CRC is at most 65535, so six digits begin with a zero and the whole number has 10 +
    // 6 = 16 digits.
    std::snprintf(check, sizeof check, "%06u", unsigned(Crc16(text)));
    return order + check;
}

// Keeps the last two digits, so the year 2024 gives "24" and the month 5 gives "05".
std::string Two(int v)
{
    char t[4];
    std::snprintf(t, sizeof t, "%02d", v % 100);
    return t;
}

// Reads a fixed-width record up to its first zero byte, or to the full width when there is none.
// Trailing blanks are kept, which is why the expected values spell them out.
std::string RecordText(const uint8_t* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string TlvText(const std::vector<uint8_t>& tlv, uint16_t tag)
{
    for (const Tlv& t : Tlvs(tlv))
        if (t.first == tag)
            return std::string(t.second.begin(), t.second.end());
    return "<none>";
}

class Fisc : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        Platform_TicksSetManual(true);  // the storage link's pause after the format query passes at once
        // The base fixture has to run first, as these lines change the state it prepared. The
        // serial is set in the record and in SerialNum alike, matching the one Good() puts into
        // the check digits.
        std::memcpy(Reg + REGIST_SERIAL, kSerial, REGIST_SERIAL_WIDTH);
        std::snprintf(SerialNum, sizeof SerialNum, "%s", kSerial);
        UpdateRegist();
    }
    void TearDown() override
    {
        Platform_TicksSetManual(false);
        DocFixture::TearDown();
    }
    // Builds the 20 fields in request order; tests address them by index, for instance 0 the kind
    // (1 first, 0 repeated), 1 the registration number, 3 the tax systems, 4 the work mode, 10 and
    // 11 the address lines. Date and time come from the register's clock at the moment of the
    // call, because a time too far from it is refused.
    Fields Good()
    {
        uint8_t now[7];
        DateTime_Get(now);
        const std::string date = Two(now[0]) + Two(now[1]) + Two(GetLE16(now + 2));
        const std::string time = Two(now[4]) + Two(now[5]) + Two(now[6]);
        return {"1", RegNumber("0000000001", "7701234567", kSerial), "7701234567", "1", "0", Cp("Иванов"), date,
                time, Cp("ООО Ромашка"), "", Cp("г. Москва"), "", Cp("Магазин"), "", Cp("ТестОФД"), "7701234560",
                "kkt@example.com", "www.nalog.gov.ru", "0", "2"};
    }
    // Searches the archive from the newest document back, so after a re-registration that one is
    // found. The pointer leads into snapshot_ and is good until the next call replaces the
    // snapshot; copy the document to keep it longer. Returns null when nothing was registered.
    const fnsim::Document* LastRegistration()
    {
        snapshot_ = fn_->Snapshot();
        for (auto it = snapshot_.archive.rbegin(); it != snapshot_.archive.rend(); ++it)
            if (it->type == fnsim::kDocRegistration || it->type == fnsim::kDocReregistration)
                return &*it;
        return nullptr;
    }
};

TEST_F(Fisc, RegistersFreshRegister)
{
    ASSERT_EQ(0, Error(0x60, Good()));
    const fnsim::Document* doc = LastRegistration();
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(fnsim::kDocRegistration, doc->type);
    EXPECT_EQ("7701234567  ", doc->inn);
    // The storage pads with blanks behind: 16 digits plus four blanks here, ten digits plus two in
    // the INN. The zeros in front exist only in the text the CRC is taken over.
    EXPECT_EQ(RegNumber("0000000001", "7701234567", kSerial) + "    ", doc->regNumber);
    EXPECT_EQ("7701234560  ", doc->ofdInn);
    EXPECT_EQ(Cp("ООО Ромашка"), TlvText(doc->tlv, 1048));
    EXPECT_EQ(Cp("г. Москва"), TlvText(doc->tlv, 1009));
    EXPECT_EQ(Cp("Иванов"), TlvText(doc->tlv, 1021));
    EXPECT_EQ("www.nalog.gov.ru", TlvText(doc->tlv, 1060));
    EXPECT_EQ(kSerial, TlvText(doc->tlv, 1013));
    // The phase belongs to the snapshot that LastRegistration() has just taken, so that call must
    // come first.
    EXPECT_EQ(fnsim::kPhaseFiscal, snapshot_.phase);

    EXPECT_EQ(0, Status & 0x02);
    EXPECT_EQ(0, nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_FISCALIZING_BIT);
    // These two fields carried the kind and the reasons while the registration was under way;
    // equality with the archived document shows they were replaced at the end.
    EXPECT_EQ(doc->fd, GetLE32(Reg + REGIST_FD_NUMBER));
    EXPECT_EQ(doc->fpd, GetLE32(Reg + REGIST_FISCAL_SIGN));
    EXPECT_EQ(kFnNumber, RecordText(Reg + REGIST_FN_NUMBER, REGIST_FN_NUMBER_WIDTH));
    EXPECT_EQ(2, Reg[REGIST_FFD_VERSION]);
    EXPECT_STREQ("7701234567", Inn);

    const std::string paper = Paper();
    EXPECT_NE(std::string::npos, paper.find("ОТЧЕТ О РЕГ.")) << paper;
    // The line end is part of the search: it proves that no second tax system follows the first.
    EXPECT_NE(std::string::npos, paper.find("СНО ОСН\n")) << paper;
    EXPECT_NE(std::string::npos, paper.find("ИНН ОФД 7701234560")) << paper;
    char fiscal[64];
    std::snprintf(fiscal, sizeof fiscal, "ФД %u  ФП %010u", doc->fd, doc->fpd);
    EXPECT_NE(std::string::npos, paper.find(fiscal)) << paper;
}

// One bad value and the answer it must get: field is the index into Good(), error the code in the
// reply and ext the value left in StatusErrorExt.
struct Refusal {
    const char* name;
    size_t field;
    const char* value;  // UTF-8
    int error;
    int ext;
};

class FiscRefusal : public Fisc, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FiscRefusal, LeavesTheRecordsAndStorageUntouched)
{
    const Refusal& c = GetParam();
    Fields f = Good();
    // Only one field differs from a request that is otherwise accepted, so the refusal can be put
    // down to that field.
    f[c.field] = Cp(c.value);
    EXPECT_EQ(c.error, Error(0x60, f));
    EXPECT_EQ(c.ext, StatusErrorExt);
    // An empty registration number shows that the refusal came before the new data reached the
    // records, and the clear flag shows that there is nothing for Fisc_RepeatPending() to repeat.
    EXPECT_EQ("", RecordText(Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH));
    EXPECT_EQ(0, nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_FISCALIZING_BIT);
    EXPECT_EQ(fnsim::kPhaseReady, fn_->Snapshot().phase);
}

// Some rows also fix which check answers first. InnOfEleven leaves the check digits of the
// ten-digit INN in place, yet expects 60 and not 37. An empty time gives error 0x40 where a bad
// date gives 3, both with extended code 39. The address of 58 characters is one more than the
// longest accepted in a test below.
const Refusal kRefusals[] = {
    {"WrongCheckDigits", 1, "0000000001000000", 3, 37},
    {"ShortRegNumber", 1, "000000000101234", 3, 37},
    {"LettersInRegNumber", 1, "00000000010123AB", 3, 37},
    {"InnOfEleven", 2, "77012345678", 3, 60},
    {"KindTwo", 0, "2", 3, 59},
    {"ReregisterNonFiscal", 0, "0", 1, 4},
    {"TaxSystems64", 3, "64", 3, 43},
    {"NoCashier", 5, "", 3, 33},
    {"BadDate", 6, "321399", 3, 39},
    {"NoTime", 7, "", 0x40, 39},
    {"NoOfdInn", 15, "", 3, 25},
    {"NoOfdName", 14, "", 3, 24},
    {"BadEmail", 16, "nobody", 3, 30},
    {"AddressOf58", 10, "1234567890123456789012345678901234567890123456789012345678", 3, 32},
};
// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Fields, FiscRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fisc, ClockFarFromTheGivenTimeIsRefused)
{
    Fields f = Good();
    const int hour = std::stoi(f[7].substr(0, 2));
    // Moves only the hour, so "134502" becomes "144502". At 23 the hour would wrap to "00" while
    // the date stayed the same, which is no longer one hour ahead.
    f[7] = Two((hour + 1) % 24) + f[7].substr(2);
    if (hour == 23)
        GTEST_SKIP() << "the next hour is on another day";
    EXPECT_EQ(0x0B, Error(0x60, f));
    EXPECT_EQ(fnsim::kPhaseReady, fn_->Snapshot().phase);
}

TEST_F(Fisc, TenDigitTaxpayerIsCheckedWithZerosInFront)
{
    // The issued number is computed over "00" + INN, not over INN + blanks.
    Fields f = Good();
    f[1] = RegNumber("0000000042", "7701234567", kSerial);
    ASSERT_EQ(0, Error(0x60, f));
    // The record holds the INN with blanks behind it, although the check digits were computed with
    // zeros in front.
    EXPECT_EQ("7701234567  ", RecordText(Reg + REGIST_INN, REGIST_INN_WIDTH));
}

TEST_F(Fisc, AddressOf57CharactersIsStoredSentAndPrinted)
{
    const std::string address = "123456789012345678901234567890123456789012345678901234567";
    ASSERT_EQ(57u, address.size());
    Fields f = Good();
    f[10] = address;
    f[11] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234";
    nTypeKKM = 57;  // the type that prints the address lines whole
    ASSERT_EQ(0, Error(0x60, f));
    // The first 44 characters go to the third header line, whose slot of 45 bytes leaves one for
    // the ending zero; the other 13 go to the continuation record. Reading all 45 bytes would show
    // a missing terminator as an extra character.
    EXPECT_EQ(address.substr(0, 44), RecordText(config + CONFIG_HEADER_LINES + 2 * 45, 45));
    EXPECT_EQ(address.substr(44), RecordText(Reg + REGIST_ADDRESS1_CONT, REGIST_ADDRESS1_CONT_WIDTH));
    EXPECT_EQ(f[11].substr(44), RecordText(Reg + REGIST_ADDRESS2_CONT, REGIST_ADDRESS2_CONT_WIDTH));
    const fnsim::Document* doc = LastRegistration();
    ASSERT_NE(nullptr, doc);
    // The storage gets both address lines as one value joined by a blank: 57 + 1 + 57 = 115
    // characters.
    EXPECT_EQ(address + " " + f[11], TlvText(doc->tlv, 1009));

    // The head pre-printed after the report carries both lines whole.
    const std::string paper = Paper();
    EXPECT_NE(std::string::npos, paper.find(address + "\n")) << paper;
    EXPECT_NE(std::string::npos, paper.find(f[11] + "\n")) << paper;
}

TEST_F(Fisc, AutonomousRegistrationDropsOfdData)
{
    Fields f = Good();
    // Mode bit 0x02 selects autonomous work. The request still carries the OFD and site fields
    // from Good(), so the zeros and the empty site checked below come from the mode and not from
    // the input.
    f[4] = "2";
    ASSERT_EQ(0, Error(0x60, f));
    EXPECT_EQ("000000000000", RecordText(Reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH));
    EXPECT_EQ("", RecordText(config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH));
    const std::string paper = Paper();
    EXPECT_NE(std::string::npos, paper.find("АВТОНОМН.РЕЖИМ")) << paper;
    EXPECT_EQ(std::string::npos, paper.find("САЙТ ФНС")) << paper;
    EXPECT_EQ(std::string::npos, paper.find("ЭЛ. АДР. ОТПРАВИТЕЛЯ")) << paper;
    EXPECT_EQ(1, FnIsAutonomousMode());
}

TEST_F(Fisc, AutonomousRefusesEncryption)
{
    Fields f = Good();
    // 3 is the autonomous bit 0x02 together with 0x01, a pair that is refused with extended code
    // 62.
    f[4] = "3";
    EXPECT_EQ(3, Error(0x60, f));
    EXPECT_EQ(62, StatusErrorExt);
}

TEST_F(Fisc, StrictAccountabilityImpliesServices)
{
    Fields f = Good();
    f[4] = "16";
    ASSERT_EQ(0, Error(0x60, f));
    // The request sets only 16 (0x10); the stored mode also has the services bit: 0x10 | 0x08 =
    // 0x18.
    EXPECT_EQ(0x18, Reg[REGIST_WORK_MODE]);
    EXPECT_EQ(1, FnIsServicesMode());
    EXPECT_EQ(1, FnIsBSOMode());
}

TEST_F(Fisc, ReregistrationOfTaxSystemsOnly)
{
    ASSERT_EQ(0, Error(0x60, Good()));
    // Without this, text from the first report would still be on the paper and could satisfy or
    // spoil the searches below.
    printer_->clearPaper();
    Fields f = Good();
    f[0] = "0";
    f[3] = "3";
    ASSERT_EQ(0, Error(0x60, f));
    const fnsim::Document* doc = LastRegistration();
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(fnsim::kDocReregistration, doc->type);
    EXPECT_EQ(3, doc->taxSystems);
    const std::string paper = Paper();
    EXPECT_NE(std::string::npos, paper.find("ОТЧЕТ О ПЕРЕРЕГ.")) << paper;
    EXPECT_NE(std::string::npos, paper.find("ИЗМ.СВЕД.О ККТ ИЗМЕНЕНИЕ НАСТРОЕК ККТ\n")) << paper;
    // The heading must share its line with the reason; a heading followed at once by a line end
    // would mean an empty reason.
    EXPECT_EQ(std::string::npos, paper.find("ИЗМ.СВЕД.О ККТ\n")) << paper;
    EXPECT_NE(std::string::npos, paper.find("СНО ОСН,УСН доход\n")) << paper;
}

TEST_F(Fisc, ReasonsOfTaxSystemsOnlyAndOfASplitAddress)
{
    ASSERT_EQ(0, Error(0x60, Good()));
    FiscRegData d;
    // The new data is filled to agree with the records, so that the tax systems, 3 against the
    // recorded 1, are the one difference MakeReasons can find.
    std::snprintf(d.ofdInn, sizeof d.ofdInn, "%s", RecordText(Reg + REGIST_OFD_INN, 13).c_str());
    std::snprintf(d.userName1, sizeof d.userName1, "%s", Cp("ООО Ромашка").c_str());
    std::snprintf(d.address1, sizeof d.address1, "%s", Cp("г. Москва").c_str());
    std::snprintf(d.place, sizeof d.place, "%s", Cp("Магазин").c_str());
    d.taxSystems = 3;
    d.ffdVersion = 2;
    uint8_t reasons = 0;
    uint32_t word = 0;
    MakeReasons(&reasons, &word, d, Reg, config);
    EXPECT_EQ(0x10, reasons);
    EXPECT_EQ(1u << 7, word);

    // A 50-character address compares as the joined text of both records.
    const std::string fifty(50, 'A');
    // Offset 90 is the third slot of 45 bytes. The 50 characters are split as the records keep
    // them, 44 here and 6 in the continuation, while the new data holds them in one piece.
    std::memset(config + CONFIG_HEADER_LINES + 90, 0, 45);
    std::memcpy(config + CONFIG_HEADER_LINES + 90, fifty.data(), 44);
    std::memset(Reg + REGIST_ADDRESS1_CONT, 0, REGIST_ADDRESS1_CONT_WIDTH);
    std::memcpy(Reg + REGIST_ADDRESS1_CONT, fifty.data() + 44, 6);
    std::snprintf(d.address1, sizeof d.address1, "%s", fifty.c_str());
    // With the tax systems equal again nothing differs, and MakeReasons answers with bit 31
    // instead of an empty word.
    d.taxSystems = Reg[REGIST_TAX_SYSTEMS];
    MakeReasons(&reasons, &word, d, Reg, config);
    EXPECT_EQ(0x10, reasons);
    EXPECT_EQ(1u << 31, word);
    // Index 49 is the last character, kept in the continuation record. A comparison of the first
    // 44 characters alone would miss this change.
    d.address1[49] = 'B';
    MakeReasons(&reasons, &word, d, Reg, config);
    EXPECT_EQ(0x08, reasons);
    EXPECT_EQ(1u << 3, word);
}

TEST_F(Fisc, InterruptedRegistrationIsRepeated)
{
    // Records written and the storage left before its report: as after a kill.
    ASSERT_EQ(0, Error(0x60, Good()));
    // A copy, because the later calls of LastRegistration() replace the snapshot behind the
    // pointer.
    const fnsim::Document first = *LastRegistration();
    nvr[NVR_RECOVERY_FLAGS] |= NVR_RECOVERY_FISCALIZING_BIT;
    // Puts back the pending form of the records: kind in the number field, reasons in the sign
    // field. The storage has already archived its report, so the repeat has to finish from that
    // one.
    PutLE32(Reg + REGIST_FD_NUMBER, FISC_KIND_FIRST);
    PutLE32(Reg + REGIST_FISCAL_SIGN, 0x10);
    Status |= 0x03;
    printer_->clearPaper();

    EXPECT_EQ(0, Fisc_RepeatPending());
    EXPECT_EQ(0, Status & 0x03);
    EXPECT_EQ(0, nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_FISCALIZING_BIT);
    // No second registration: the storage's own report is taken.
    EXPECT_EQ(first.fd, LastRegistration()->fd);
    EXPECT_EQ(first.fd, GetLE32(Reg + REGIST_FD_NUMBER));
    EXPECT_EQ(first.fpd, GetLE32(Reg + REGIST_FISCAL_SIGN));
    EXPECT_NE(std::string::npos, Paper().find("ОТЧЕТ О РЕГ.")) << Paper();
}

TEST_F(Fisc, FailedStorageRegistrationKeepsKindAndReasons)
{
    Fields f = Good();
    // FiscalizationFN is called directly here, without the command that normally checks the
    // request and fills the records, so the needed fields are written by hand.
    SolumMemory_LoadRegistration();
    std::memcpy(Reg + REGIST_REG_NUMBER, f[1].data(), 16);
    std::memcpy(Reg + REGIST_INN, "7701234567  ", 12);
    Reg[REGIST_FFD_VERSION] = 2;
    UpdateRegist();
    fn_->Stop();
    EXPECT_EQ(98, FiscalizationFN(FISC_KIND_FIRST, 0x10, 0));
    // Kind and reasons must survive the failure together with the flag, since the later repeat is
    // called without arguments.
    EXPECT_EQ(FISC_KIND_FIRST, GetLE32(Reg + REGIST_FD_NUMBER));
    EXPECT_EQ(0x10u, GetLE32(Reg + REGIST_FISCAL_SIGN));
    EXPECT_NE(0, nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_FISCALIZING_BIT);
    ASSERT_TRUE(fn_->Start(root_.at("/dev/i2c-0"))) << fn_->error();
    FatalStatus = 0;

    // Unlike the test above, the storage holds no registration yet, so this call has to make one,
    // after which the real document number takes the place of the kind.
    EXPECT_EQ(0, Fisc_RepeatPending());
    const fnsim::Document* doc = LastRegistration();
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(fnsim::kDocRegistration, doc->type);
    EXPECT_EQ(0, Status & 0x02);
    EXPECT_EQ(doc->fd, GetLE32(Reg + REGIST_FD_NUMBER));
}

}  // namespace
