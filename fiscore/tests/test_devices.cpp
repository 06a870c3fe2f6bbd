// Device glue: device type, baud rate, MD5 and UUID, the start-up ticket and
// the printing helpers of the service report, the inert devices.
#include "devices.h"
#include "doc_positions.h"
#include "fn_linux.h"
#include "non_volatile_memory.h"
#include "solum_memory_linux.h"
#include "startup.h"
#include "status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Two digits for each byte, leading zero kept, so 0x0A comes out as "0a". Without the padding a
// digest with a small byte would be shorter than 32 characters and would not match the table. The
// buffer holds the two digits and the terminator of snprintf.
std::string hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

} // namespace

// ---- Device type ----

struct TypeCase {
    const char* serial;
    uint32_t type;
};

class DeviceType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DeviceType, ComesFromTheSerialNumber)
{
    // Zeroed first, so the second check proves that DefineTypeKKM stored the type itself and that
    // the value is not left over from an earlier case.
    nTypeKKM = 0;
    EXPECT_EQ(DefineTypeKKM(GetParam().serial), GetParam().type);
    EXPECT_EQ(nTypeKKM, GetParam().type);
}

// "X497" gets the same type as "0497000001", so neither the leading zero nor the full length of
// ten matters to that match. Serials with no known pattern, such as "1234567890", and those that
// are short or empty fall back to 56.
INSTANTIATE_TEST_SUITE_P(Serials, DeviceType,
                         ::testing::Values(TypeCase{"0497000001", 59}, TypeCase{"0498000001", 58},
                                           TypeCase{"0499000001", 60}, TypeCase{"X497", 59},
                                           TypeCase{"0129000001", 57}, TypeCase{"0409000001", 57},
                                           TypeCase{"0491000001", 56}, TypeCase{"1234567890", 56},
                                           TypeCase{"049", 56}, TypeCase{"", 56}));

TEST(DeviceTypeMissing, GivesFiftyEightAndKeepsTheType)
{
    // 57 differs from the 58 that is returned for a null serial, so the test can tell the return
    // value from the global. On this path the two disagree: the caller gets 58 while nTypeKKM
    // keeps its old value.
    nTypeKKM = 57;
    EXPECT_EQ(DefineTypeKKM(nullptr), 58u);
    EXPECT_EQ(nTypeKKM, 57u);
    // The type is a global shared with the other tests, so it goes back to 56, the value the
    // start-up fixture also uses.
    nTypeKKM = 56;
}

TEST(HostBaud, FollowsTheIndexAndCountsAnythingAboveFiveAsFive)
{
    // The two arrays run in parallel. Indexes 0 to 5 each have their own rate; 6 and 255 lie just
    // past the range and at the top of the byte, and both must give the 115200 of index 5.
    const uint32_t expected[] = {4800, 9600, 19200, 38400, 57600, 115200, 115200, 115200};
    const uint8_t index[] = {0, 1, 2, 3, 4, 5, 6, 255};
    uint8_t saved = config[CONFIG_BAUD_INDEX];
    // sizeof gives the number of elements here only because each index is a single byte. With a
    // wider element type the loop would run past both arrays.
    for (size_t i = 0; i < sizeof index; ++i) {
        config[CONFIG_BAUD_INDEX] = index[i];
        EXPECT_EQ(GetHostBaud(), expected[i]) << "index " << int(index[i]);
    }
    config[CONFIG_BAUD_INDEX] = saved;
}

// ---- MD5 and UUID ----

struct Md5Case {
    std::string input;
    const char* digest;
};

class Md5Vectors : public ::testing::TestWithParam<Md5Case> {};

TEST_P(Md5Vectors, MatchTheRfcTestSuite)
{
    uint8_t digest[MD5_DIGEST_SIZE];
    const std::string& in = GetParam().input;
    // The length is passed separately, so the input needs no terminator. For the empty string
    // data() is still a valid pointer, so that case goes through the real hashing and not through
    // the null check tested further down.
    MD5_Generate(reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size()), digest);
    EXPECT_EQ(hex(digest, sizeof digest), GetParam().digest);
}

// The padding adds one marker byte and an eight-byte length. With 56 bytes of input that makes 65,
// one more than a block of 64, so the length moves to a second block. With 64 bytes the second
// block holds nothing but padding. These two cases catch mistakes at the block border that the
// short strings cannot show.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, Md5Vectors,
    ::testing::Values(
        Md5Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, Md5Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Md5Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Md5Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Md5Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Md5Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        Md5Case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding that spills into a second block (56 bytes) and an exact block (64).
        Md5Case{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        Md5Case{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"}));

TEST(Md5, MissingInputOrOutputDoesNothing)
{
    uint8_t digest[MD5_DIGEST_SIZE];
    // A known fill makes any write visible: after the call with null input all sixteen bytes must
    // still be 0xAA. The length of 3 is not zero, so it is the null pointer and not an empty
    // message that stops the work.
    std::memset(digest, 0xAA, sizeof digest);
    MD5_Generate(nullptr, 3, digest);
    for (uint8_t b : digest)
        EXPECT_EQ(b, 0xAA);
    MD5_Generate(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr);  // must not crash
}

class UuidTest : public ::testing::Test {
protected:
    // Reg is a global that the UUID is derived from. The whole array is saved, because the tests
    // change both the serial number and a byte behind it.
    void SetUp() override { std::memcpy(saved_, Reg, sizeof saved_); }
    void TearDown() override { std::memcpy(Reg, saved_, sizeof saved_); }
    // Builds the fifteen bytes that are hashed: the serial padded with spaces to fourteen, then a
    // zero. "0497000123" becomes ten digits, four spaces and the zero. The serial must not be
    // longer than fourteen characters, or the copy runs over the bytes behind it. Bytes from 15 on
    // stay as they are.
    void setSerial(const char* serial)
    {
        std::memset(Reg, ' ', 14);
        std::memcpy(Reg, serial, std::strlen(serial));
        Reg[14] = 0;
    }
    uint8_t saved_[REG_SIZE];
};

TEST_F(UuidTest, IsAVersionFourPatternOfTheSerialNumbersDigest)
{
    setSerial("0497000123");
    char text[UUID_TEXT_SIZE];
    Uuid_GetUuid(text);
    std::string uuid(text);
    // 32 hex digits and four dashes. This is an ASSERT because the checks below index into the
    // string.
    ASSERT_EQ(uuid.size(), 36u);
    for (size_t i : {8u, 13u, 18u, 23u})
        EXPECT_EQ(uuid[i], '-');
    // Character 14 is the version digit and 19 the variant. The variant fixes the top two bits of
    // its digit to binary 10, which leaves 8, 9, a or b. Both digits are forced, so they need not
    // match the digest.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    for (char c : uuid)
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;

    // Low half of each digest byte first.
    uint8_t digest[MD5_DIGEST_SIZE];
    // Hashes the same fifteen bytes, terminator included, to get the expected digits
    // independently. A first digest byte of 0x3F would have to appear as "f3", the reverse of the
    // usual hex order.
    MD5_Generate(Reg, 15, digest);
    const char* digits = "0123456789abcdef";
    EXPECT_EQ(uuid[0], digits[digest[0] & 0x0F]);
    EXPECT_EQ(uuid[1], digits[digest[0] >> 4]);
    EXPECT_EQ(uuid[2], digits[digest[1] & 0x0F]);
}

TEST_F(UuidTest, DependsOnlyOnTheFirstFifteenBytes)
{
    setSerial("0497000123");
    char first[UUID_TEXT_SIZE], again[UUID_TEXT_SIZE], other[UUID_TEXT_SIZE];
    Uuid_GetUuid(first);
    // XOR with 0xFF changes the byte whatever it held before, so equal results cannot come from
    // writing the same value again.
    Reg[15] ^= 0xFF;  // registration number: not part of the identity
    Uuid_GetUuid(again);
    EXPECT_STREQ(first, again);
    // One changed digit inside the hashed range is the counterpart: it must give another UUID,
    // which rules out a constant result.
    setSerial("0497000124");
    Uuid_GetUuid(other);
    EXPECT_STRNE(first, other);
}

// ---- Start-up ticket ----

namespace {

// A healthy fiscalised register; tests change what they look at.
class StartupTicket : public ::testing::Test {
protected:
    // Sets every global the ticket tests rely on, so each test only has to change the condition it
    // looks at. nvr and config are saved before they are touched; a later copy would bring the
    // prepared values back in TearDown.
    void SetUp() override
    {
        std::memcpy(nvrSaved_, nvr, sizeof nvr);
        std::memcpy(configSaved_, config, sizeof config);
        Status = 0;
        FatalStatus = 0;
        FNFlag = 0;
        nvr[NVR_SHIFT_STATE] = 0;
        nvr[NVR_RECOVERY_FLAGS] = 0;
        // Clears both service contact lines, so an error ticket lists no contacts unless a test
        // writes some.
        std::memset(config + CONFIG_SERVICE_LINES, 0, 2 * CONFIG_LINE_WIDTH);
        nTypeKKM = 56;
        std::snprintf(SerialNum, sizeof SerialNum, "%s", "0000000123");
        std::snprintf(RegNo, sizeof RegNo, "%s", "0000000001012345");
        std::snprintf(Inn, sizeof Inn, "%s", "7700000000");
        std::snprintf(FN_No, sizeof FN_No, "%s", "9999078900001234");
        // Day, month, year with the low byte first, hour, minute, second. 0xE8, 0x07 reads as
        // 0x07E8, which is 2024.
        const uint8_t date[7] = {5, 3, 0xE8, 0x07, 7, 8, 9};  // 05.03.2024 07:08:09
        std::memcpy(input_.date, date, sizeof date);
    }
    // The memory images get their saved contents back, while the status words and the type are set
    // to fixed defaults. The serial, registration, INN and FN strings keep the values from SetUp.
    void TearDown() override
    {
        std::memcpy(nvr, nvrSaved_, sizeof nvr);
        std::memcpy(config, configSaved_, sizeof config);
        Status = 0;
        FatalStatus = 0;
        FNFlag = 0;
        nTypeKKM = 56;
    }
    // The argument is the result of the start-up checks, where 0 means they passed. The ticket is
    // returned as a list of print calls, so the tests compare operations and texts without a
    // printer.
    PrintCalls ticket(uint32_t checks = 0) { return Devices_StartupTicket(checks, input_); }
    // The calls after the "ДИАГНОСТИКА" heading.
    PrintCalls diagnosis()
    {
        // The heading is searched for because a void notice or a recovery notice can come before
        // it. If it is missing, the test is marked as failed and an empty list is returned, so
        // callers check the size before they index.
        PrintCalls all = ticket();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].text == "\r\n              ДИАГНОСТИКА\r\n")
                return PrintCalls(all.begin() + static_cast<long>(i) + 1, all.end());
        ADD_FAILURE() << "no heading";
        return {};
    }
    // Compares the operation as well as the text, so a match must be a real text call. The whole
    // string has to be equal, line ends included.
    static bool hasText(const PrintCalls& calls, const std::string& text)
    {
        for (const PrintCall& c : calls)
            if (c.op == PrintOp::Text && c.text == text)
                return true;
        return false;
    }
    static size_t count(const PrintCalls& calls, PrintOp op)
    {
        size_t n = 0;
        for (const PrintCall& c : calls)
            n += c.op == op;
        return n;
    }
    StartupTicketInput input_;
    uint8_t nvrSaved_[NVR_SIZE];
    uint8_t configSaved_[CONFIG_SIZE];
};

} // namespace

TEST_F(StartupTicket, HealthyTypeFiftySixEndsWithDateTimeModelAndFiftyPoints)
{
    PrintCalls t = ticket();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0].text, "\r\n              ДИАГНОСТИКА\r\n");
    EXPECT_EQ(t[1].text, "           ККТ ГОТОВА К РАБОТЕ\r\n");
    EXPECT_EQ(t[2].op, PrintOp::LineFeed);
    EXPECT_EQ(t[3].op, PrintOp::DefaultAttributes);
    // This line and the next are both padded to 43 characters, so their right edges meet: 7 + 10 +
    // 7 spaces + 3 + 16 here, and 7 + 16 + 1 + 3 + 6 spaces + 10 below.
    EXPECT_EQ(t[4].text, "ЗН ККТ 0000000123       ФН 9999078900001234\r\n");
    EXPECT_EQ(t[5].text, "РН ККТ 0000000001012345 ИНН      7700000000\r\n");
    EXPECT_EQ(t[6].op, PrintOp::LineFeed);
    // The year is cut to two digits and the seconds are dropped, so 05.03.2024 07:08:09 prints as
    // 05.03.24 07:08.
    EXPECT_EQ(t[7].text, "05.03.24 07:08 Солум К1\r\n\r\n");
    EXPECT_EQ(t[8].op, PrintOp::FeedPoints);
    EXPECT_EQ(t[8].points, 50u);
    EXPECT_EQ(t.size(), 9u);
    EXPECT_EQ(count(t, PrintOp::Cut), 0u);
}

TEST_F(StartupTicket, TypeFiftyEightShowsTheModelAloneAndCuts)
{
    nTypeKKM = 58;
    PrintCalls t = ticket();
    ASSERT_GE(t.size(), 3u);
    // Counted from the end, so the test does not depend on how many lines come before: model,
    // feed, cut.
    EXPECT_EQ(t[t.size() - 3].text, "Зельвар ФА\r\n");
    EXPECT_EQ(t[t.size() - 2].op, PrintOp::FeedPoints);
    EXPECT_EQ(t[t.size() - 2].points, 50u);
    EXPECT_EQ(t.back().op, PrintOp::Cut);
}

struct ModelCase {
    uint32_t type;
    std::string last;
    uint32_t points;
};

// The fixture already derives from Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class StartupTicketModel : public StartupTicket, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(StartupTicketModel, ModelLineAndFeedByDeviceType)
{
    nTypeKKM = GetParam().type;
    PrintCalls t = ticket();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2].text, GetParam().last);
    EXPECT_EQ(t.back().op, PrintOp::FeedPoints);
    EXPECT_EQ(t.back().points, GetParam().points);
}

// Type 57 is the one with the long feed of 200 points. Type 59 prints its model without date and
// time, as 58 does, but its ticket ends with the feed and has no cut.
INSTANTIATE_TEST_SUITE_P(Types, StartupTicketModel,
                         ::testing::Values(ModelCase{57, "05.03.24 07:08 Солум К2\r\n\r\n", 200},
                                           ModelCase{59, "Тарвел\r\n", 50},
                                           ModelCase{60, "05.03.24 07:08 Ломвик Ф\r\n\r\n", 50}));

TEST_F(StartupTicket, NarrowPaperSplitsTheIdentityLines)
{
    input_.paper57mm = true;
    PrintCalls t = ticket();
    // The gap shrinks from seven spaces to one, which brings the line down to 37 characters. The
    // registration number and the INN do not stay side by side; both lines still come in a single
    // text call.
    EXPECT_TRUE(hasText(t, "ЗН ККТ 0000000123 ФН 9999078900001234\r\n"));
    EXPECT_TRUE(hasText(t, "РН ККТ 0000000001012345\r\nИНН   7700000000\r\n"));
}

TEST_F(StartupTicket, UnfiscalisedRegisterHasNoRegistrationLine)
{
    // Bit 0x0002 alone replaces the diagnosis with a notice that has its own operation. The loop
    // below scans all later calls, because the registration line must not turn up anywhere after
    // the heading.
    Status = 0x0002;
    PrintCalls d = diagnosis();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].op, PrintOp::NoFisNotice);
    for (const PrintCall& c : d)
        EXPECT_EQ(c.text.find("РН ККТ"), std::string::npos);
}

TEST_F(StartupTicket, AddressesAreShownWhenFound)
{
    input_.ipAddresses = "192.168.1.5; 10.0.0.2";
    PrintCalls d = diagnosis();
    // Call 0 is the diagnosis itself, so the address block starts at 1. The address text carries
    // no line end, which is why a separate line feed follows it.
    ASSERT_GE(d.size(), 4u);
    EXPECT_EQ(d[1].op, PrintOp::LineFeed);
    EXPECT_EQ(d[2].text, "IP-АДРЕС ККТ: 192.168.1.5; 10.0.0.2");
    EXPECT_EQ(d[3].op, PrintOp::LineFeed);
}

struct DiagnosisCase {
    // Used as the suffix of the test name, so it must be unique in the table and made of
    // characters GoogleTest accepts in names.
    const char* name;
    uint16_t status;
    uint16_t fatal;
    uint16_t fnFlag;
    uint8_t recovery;
    std::string text;    // the diagnosis text
    bool errorHeading;   // preceded by "ОШИБКА!" in mode 48
};

class StartupDiagnosis : public StartupTicket, public ::testing::WithParamInterface<DiagnosisCase> {};

TEST_P(StartupDiagnosis, FirstMatchingDiagnosisIsPrinted)
{
    const DiagnosisCase& c = GetParam();
    Status = c.status;
    FatalStatus = c.fatal;
    FNFlag = c.fnFlag;
    nvr[NVR_RECOVERY_FLAGS] = c.recovery;
    PrintCalls d = diagnosis();
    ASSERT_GE(d.size(), 2u);
    // Index of the diagnosis text. The error heading takes one call of its own, so the text moves
    // to 1 when the heading is expected.
    size_t at = 0;
    if (c.errorHeading) {
        EXPECT_EQ(d[0].text, "     ОШИБКА!\r\n");
        EXPECT_EQ(d[0].mode, 48);
        at = 1;
    }
    EXPECT_EQ(d[at].text, c.text);
}

// Most rows set conditions of lower rows too, which pins the order of the checks. "Checksum" has
// 0x0040 with flag 0x0002, which alone gives "Link61", and adds 0x0002 to win. "Module" has the
// status and recovery values of "Restored" and wins through 0x0040. "Ready" shows that status
// 0x0001, fatal 0x0004 and recovery 0x40 do not spoil the good result, while adding status 0x0010
// to 0x0001 gives "ArchiveClosed".
INSTANTIATE_TEST_SUITE_P(
    Conditions, StartupDiagnosis,
    ::testing::Values(
        // Higher rows win over lower ones.
        DiagnosisCase{"NotAuthorised", 0x0200, 0x0061, 0x0012, 1, "ККТ НЕ АВТОРИЗОВАНА\r\n", true},
        DiagnosisCase{"Card", 0x0200, 0x0041, 0, 0, "КАРТА SD ОТСУТСТВУЕТ ИЛИ НЕИСПРАВНА\r\n", true},
        DiagnosisCase{"Checksum", 0, 0x0042, 0x0002, 0, "ОШИБКА КОНТРОЛЬНОЙ СУММЫ ОЗУ\r\n", true},
        DiagnosisCase{"Link61", 0, 0x0040, 0x0002, 0, "ОШИБКА СВЯЗИ С ФН\r\n", true},
        DiagnosisCase{"LinkOther", 0, 0, 0x0010, 0, "ОШИБКА СВЯЗИ С ФН\r\n", true},
        DiagnosisCase{"ShiftClose", 0, 0x0040, 0x0020, 0, "НЕ ЗАВЕРШЕНО ЗАКРЫТИЕ СМЕНЫ\r\nПОВТОРИТЕ ОПЕРАЦИЮ\r\n", true},
        DiagnosisCase{"Module", 0x0002, 0x0040, 0, 1, "ОШИБКА МОДУЛЯ ФН\r\n", true},
        DiagnosisCase{"Restored", 0x0002, 0, 0, 1, "РАСХОЖДЕНИЕ ДАННЫХ Solum И ФН\r\nДАННЫЕ ВОССТАНОВЛЕНЫ ПО ФН\r\n",
                      true},
        DiagnosisCase{"NotRegistered", 0x0030, 0x0080, 0, 0, "ФН НЕ ЗАРЕГИСТРИРОВАН\r\n", false},
        DiagnosisCase{"ShiftMismatch", 0x0010, 0x0080, 0, 0, "РАСХОЖДЕНИЕ НОМЕРОВ СМЕН В ФН И NVR\r\n", false},
        DiagnosisCase{"ArchiveClosed", 0x0011, 0, 0, 0, "ФИСКАЛЬНЫЙ РЕЖИМ ФН ЗАКРЫТ\r\n", false},
        DiagnosisCase{"Ready", 0x0001, 0x0004, 0, 0x40, "           ККТ ГОТОВА К РАБОТЕ\r\n", false}),
    [](const ::testing::TestParamInfo<DiagnosisCase>& info) { return std::string(info.param.name); });

TEST_F(StartupTicket, ErrorsThatNeedServiceListTheContactLines)
{
    // Fills the second contact line and leaves the first empty. The 13 bytes do not include a
    // terminator; the zeros written by SetUp supply it.
    std::memcpy(config + CONFIG_SERVICE_LINES + CONFIG_LINE_WIDTH, "SERVICE 8-800", 13);
    FatalStatus = 0x0040;
    PrintCalls d = diagnosis();
    ASSERT_GE(d.size(), 6u);
    EXPECT_EQ(d[2].text, "ОБРАТИТЕСЬ В СЕРВИСНЫЙ ЦЕНТР\r\n");
    EXPECT_EQ(d[3].text, "SERVICE 8-800");  // the empty first line is left out
    EXPECT_TRUE(d[3].cp866);
    EXPECT_EQ(d[4].op, PrintOp::LineFeed);
    EXPECT_EQ(d[5].op, PrintOp::LineFeed);  // end of the diagnosis
}

TEST_F(StartupTicket, InterruptedShiftCloseVoidsTheDocumentFirst)
{
    // The void notice comes before the heading, so this test reads the full ticket and not
    // diagnosis(). Only the print mode changes with the paper width, 48 on wide and 49 on narrow.
    nvr[NVR_SHIFT_STATE] = 0x03;
    PrintCalls t = ticket();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].text, "\r\n      ДОКУМЕНТ\r\n   НЕ ДЕЙСТВИТЕЛЕН\r\n\n\n\n\n");
    EXPECT_EQ(t[0].mode, 48);
    input_.paper57mm = true;
    EXPECT_EQ(ticket()[0].mode, 49);
}

TEST_F(StartupTicket, EmergencyRecoveryNoticeOnlyWhenTheChecksPassed)
{
    nvr[NVR_RECOVERY_FLAGS] = 0x40;
    PrintCalls t = ticket(0);
    ASSERT_GE(t.size(), 2u);
    // rfind with position 0 looks for the text at the very start only, so this is a prefix check
    // and the rest of the notice stays open.
    EXPECT_EQ(t[0].text.rfind("\nАВАРИЙНОЕ ВОССТАНОВЛЕНИЕ ДАННЫХ !\n", 0), 0u);
    EXPECT_EQ(t[1].op, PrintOp::DiagnosticXReport);
    // The recovery flag is still set by the test; the check result of 32 is what must hold the
    // report back.
    EXPECT_EQ(count(ticket(32), PrintOp::DiagnosticXReport), 0u);
}

// ---- Printing helpers ----

TEST(PrintHelpers, StatusTableMarksTheSetBits)
{
    // Entry 0 is the title and takes the whole value; entry k belongs to bit k - 1. 0x09 has bits
    // 0 and 3 set. The empty entry prints nothing but still uses up bit 1, so the third text
    // stands for bit 2 and shows as clear. That makes four calls from five entries.
    const char* table[] = {"ТИТУЛ = %04X\r\n", "  %s ПЕРВЫЙ\r\n", "", "  %s ТРЕТИЙ\r\n", "  %s ЧЕТВЕРТЫЙ\r\n"};
    PrintCalls full;
    PrintStatus(full, table, 0x09, 4);
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[0].text, "ТИТУЛ = 0009\r\n");
    EXPECT_EQ(full[1].text, "  [√] ПЕРВЫЙ\r\n");
    EXPECT_EQ(full[2].text, "  [ ] ТРЕТИЙ\r\n");
    EXPECT_EQ(full[3].text, "  [√] ЧЕТВЕРТЫЙ\r\n");

    // The short form leaves out clear bits. With a count of 3 it looks at bits 0 to 2 only, so bit
    // 3 is not listed although it is set, and the title and one line remain.
    PrintCalls shortList;
    PrintStatusShort(shortList, table, 0x09, 3);
    ASSERT_EQ(shortList.size(), 2u);
    EXPECT_EQ(shortList[1].text, "  [√] ПЕРВЫЙ\r\n");
}

TEST(PrintHelpers, OnOffLines)
{
    PrintCalls out;
    PrnOnOff(out, "WATCH DOG", true);
    PrnOnOff(out, "WATCH DOG", false);
    // PrnOffOn takes the opposite sense: false prints as switched on. It suits settings whose set
    // bit disables something.
    PrnOffOn(out, "КОНТРОЛЬ НАЛИЧНЫХ В Д/Я", false);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "WATCH DOG - ВКЛ.\r\n");
    EXPECT_EQ(out[1].text, "WATCH DOG - ВЫКЛ.\r\n");
    EXPECT_EQ(out[2].text, "КОНТРОЛЬ НАЛИЧНЫХ В Д/Я - ВКЛ.\r\n");
}

// ---- Inert devices ----

TEST(InertDevices, DrawerOpensNothingAndStaysClosed)
{
    // Starts at a value other than zero, so the closed state must have been written by the call.
    uint8_t state = 7;
    EXPECT_EQ(Drawer_Init(), 0);
    EXPECT_EQ(Drawer_Open(100), 0);
    EXPECT_EQ(Drawer_GetState(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(TestButton_GetState(), 0);
    // Here the opposite is checked: the read reports success and leaves the buffer alone, so a
    // caller cannot take a result of 0 as proof that data arrived.
    uint8_t byte = 0x5A;
    EXPECT_EQ(SD_readByte(0x30000, &byte), 0);
    EXPECT_EQ(byte, 0x5A);  // the card keeps no data
}

// ---- Start-up ----

TEST(InitDevicesStart, DamagedRegistrationGivesTheChecksumDiagnosis)
{
    uint8_t regSaved[REG_SIZE];
    std::memcpy(regSaved, Reg, sizeof Reg);
    std::memset(Reg, 0, sizeof Reg);  // checksum 0 instead of 0x35
    // Serial and status bit 0x20 are set beforehand so the checks below see InitDevices clear
    // them, and do not pass just because they were empty from the start.
    std::snprintf(SerialNum, sizeof SerialNum, "%s", "0000000123");
    Status = 0x20;
    InitDevices();
    EXPECT_STREQ(FN_No, "************");
    EXPECT_EQ(FNSubstitutionDetected, 0);
    EXPECT_STREQ(SerialNum, "");
    EXPECT_EQ(Status & 0x0001, 0x0001);
    EXPECT_EQ(Status & 0x0020, 0);
    EXPECT_NE(FatalStatus & 0x0002, 0);
    // The start-up writes the current rates and their total names over the first loaded ones.
    EXPECT_STREQ(TaxNamesTotal[0], "СУММА НДС 20%");
    EXPECT_STREQ(TaxNamesTotal[5], "СУММА НДС 10/110");
    std::memcpy(Reg, regSaved, sizeof Reg);
    Status = 0;
    FatalStatus = 0;
}
