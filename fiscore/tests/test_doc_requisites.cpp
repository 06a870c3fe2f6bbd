// Marking codes, agent data, receipt requisites (0x24, 0x57) and receipt
// copies (0x53 and the copy's positions, subtotal, discount and payment),
// through the dispatcher with the FN and printer simulators.
#include "doc_copy.h"
#include "doc_fixture.h"
#include "doc_requisites.h"

namespace doctest {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the built value, or an empty vector when ItemCode_Make refuses. outSize is the limit
// told to ItemCode_Make and must not exceed the 300 bytes of the local buffer.
Bytes Make(const std::string& text, size_t outSize = 300)
{
    uint8_t out[300] = {0};
    size_t n = 0;
    if (ItemCode_Make(text.data(), text.size(), out, outSize, &n) != 0)
        return {};
    return Bytes(out, out + n);
}

Bytes Cat(Bytes a, const std::string& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kGtin = "04606203084623";
// The same 14 digits as a number in six bytes, high byte first: 0x0430 x 2^32 + 0x77193F4F =
// 4606203084623. The leading zero of the text is lost in this form.
const Bytes kGtinHex = {0x04, 0x30, 0x77, 0x19, 0x3F, 0x4F};

struct CodeCase {
    const char* name;
    std::string text;
    Bytes value;
};

// GoogleTest prints a parameter with this operator, so a failing case shows its name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << c.name; }

class ItemCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ItemCode, BuildsTheStoragesValue)
{
    EXPECT_EQ(GetParam().value, Make(GetParam().text));
}

const std::string kSerial13 = "5UDkDa7BSfb22";
const std::string kFur = "AB-123456-CDEFGHIJ12";
// Eight leading characters, the 23 that end up in the value, and 37 of filler make up the length
// of 68 by which the stamp is told apart.
const std::string kExcise68 = "ABCDEFGH" + std::string("12345678901234567890ABC") + std::string(37, 'Z');
// 14 + 136 = 150 characters, of which the value keeps the first 14.
const std::string kExcise150 = "ABCDEFGHIJKLMN" + std::string(136, '7');

// Each value is a two-byte prefix and a body. EAN and ITF numbers take six bytes, zero-padded in
// front. A DataMatrix keeps GTIN and serial up to the separator, and a price from group 8005 is
// appended after a serial of at most 20 characters. The tobacco serial is padded with spaces to
// 13. A failed check digit falls back to plain text behind two zero bytes. "\x1D" stands as a
// separate literal because the hex escape would otherwise swallow the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Codes, ItemCode,
    ::testing::Values(
        CodeCase{"ean13", "4006381333931", {0x45, 0x0D, 0x03, 0xA4, 0xCE, 0xEF, 0xAD, 0xAB}},
        CodeCase{"ean8", "96385074", {0x45, 0x08, 0x00, 0x00, 0x05, 0xBE, 0xB8, 0x32}},
        CodeCase{"itf14", "14006381333938", {0x49, 0x0E, 0x0C, 0xBD, 0x1D, 0x62, 0x4D, 0xB2}},
        CodeCase{"ean13 with a bad check digit", "4006381333932", Cat({0, 0}, "4006381333932")},
        CodeCase{"datamatrix", "01" + kGtin + "21" + kSerial13 + "\x1D" "93abcd",
                 Cat(Cat({0x44, 0x4D}, std::string(kGtinHex.begin(), kGtinHex.end())), kSerial13)},
        CodeCase{"datamatrix with a price", "01" + kGtin + "21" + "ABCDEFG" + "\x1D" "8005123456" "\x1D" "93xy",
                 Cat(Cat({0x44, 0x4D}, std::string(kGtinHex.begin(), kGtinHex.end())), "ABCDEFG123456")},
        CodeCase{"datamatrix with a long serial and a price",
                 "01" + kGtin + "21" + std::string(22, 'S') + "\x1D" "8005123456",
                 Cat(Cat({0x44, 0x4D}, std::string(kGtinHex.begin(), kGtinHex.end())),
                     std::string(20, 'S') + "123456")},
        CodeCase{"tobacco pack", kGtin + "-=>ABCDEFGH" + "1234",
                 Cat(Cat({0x44, 0x4D}, std::string(kGtinHex.begin(), kGtinHex.end())), "-=>ABCDEFGH  ")},
        CodeCase{"fur mark", kFur, Cat({0x52, 0x46}, kFur)},
        CodeCase{"excise stamp of 68", kExcise68, Cat({0xC5, 0x14}, "12345678901234567890ABC")},
        CodeCase{"excise stamp of 150", kExcise150, Cat({0xC5, 0x1E}, "ABCDEFGHIJKLMN")},
        CodeCase{"anything else", "hello, code", Cat({0, 0}, "hello, code")},
        CodeCase{"long text keeps 30", std::string(40, 'x'), Cat({0, 0}, std::string(30, 'x'))}));

TEST(ItemCodeSizes, SmallOutputsTakeOnlyWhatFits)
{
    // 16..24 bytes: no 68-character stamp, the 150-character one still fits.
    EXPECT_TRUE(Make(kExcise68, 24).empty());
    // The limits are exact: 2 + 23 = 25 bytes for the short stamp and 2 + 14 = 16 for the long
    // one. Ten characters of plain text need 12, so an output of 11 is refused rather than filled
    // with a cut value.
    EXPECT_EQ(Cat({0xC5, 0x14}, "12345678901234567890ABC"), Make(kExcise68, 25));
    EXPECT_EQ(Cat({0xC5, 0x1E}, "ABCDEFGHIJKLMN"), Make(kExcise150, 16));
    EXPECT_TRUE(Make("0123456789", 11).empty());
}

TEST(ItemCodeUnescape, EscapesAreStrictAndLengthsAreNotCut)
{
    struct Case {
        std::string text;
        int result;
        Bytes value;
    };
    // An escape is a dollar sign and exactly two hex digits. A wrong digit, one digit or none
    // refuses the whole text with 3, even when the characters before it were good.
    const Case cases[] = {
        {"$44$4Dab", 0, {0x44, 0x4D, 'a', 'b'}},
        {"a$1db", 0, {'a', 0x1D, 'b'}},
        {"ab$G1", 3, {}},
        {"ab$1", 3, {}},
        {"ab$", 3, {}},
        {"$zz12", 3, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        size_t n = 0;
        EXPECT_EQ(c.result, ItemCode_Unescape(c.text.c_str(), out, sizeof out, &n)) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(c.value, Bytes(out, out + n)) << c.text;
        }
    }
    // 300 bytes stay 300, and an output too small is refused.
    std::string many;
    // 300 escapes make 900 characters of text and 300 bytes of value. The number is above 255 on
    // purpose: a length kept in one byte would come out as 44.
    for (int i = 0; i < 300; ++i)
        many += "$41";
    uint8_t big[400];
    size_t n = 0;
    ASSERT_EQ(0, ItemCode_Unescape(many.c_str(), big, sizeof big, &n));
    EXPECT_EQ(300u, n);
    EXPECT_EQ(3, ItemCode_Unescape(many.c_str(), big, 299, &n));
}

// ---- 0x24 ----

class AddItemInfo : public DocFixture {
protected:
    std::string codeOf() const
    {
        // The stored length is used because a value may hold zero bytes; an unrecognised code even
        // begins with two.
        return std::string(reinterpret_cast<const char*>(AddPosData + ADDPOS_CODE), AddPosData[ADDPOS_CODE_LENGTH]);
    }
};

TEST_F(AddItemInfo, RepliesUnrecognisedForNoOrUnknownCodes)
{
    OpenSale();
    Reply r = Run(0x24, {"4006381333931"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ(Fields{""}, r.fields);
    EXPECT_EQ(std::string("\x45\x0D\x03\xA4\xCE\xEF\xAD\xAB", 8), codeOf());

    // An unknown code is reported in the reply yet still stored, behind two zero bytes: 2 + 10 =
    // 12. The explicit length in the comparison is needed because a plain literal would end at its
    // first zero.
    r = Run(0x24, {"abcdefghij"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ(Fields{"Unrecogn"}, r.fields);
    EXPECT_EQ(std::string("\0\0abcdefghij", 12), codeOf());

    // Without fields the command succeeds and drops the code kept by the call before it.
    r = Run(0x24, {});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ(Fields{"Unrecogn"}, r.fields);
    EXPECT_EQ(0, AddPosData[ADDPOS_CODE_LENGTH]);
}

struct Refusal24 {
    const char* name;
    Fields fields;
    int error;
    int ext;
};

std::ostream& operator<<(std::ostream& os, const Refusal24& c) { return os << c.name; }

class AddItemInfoRefusals : public AddItemInfo, public ::testing::WithParamInterface<Refusal24> {};

TEST_P(AddItemInfoRefusals, LeaveNoData)
{
    // Agent types are single bits, and this mask lists those from 1 to 64. The refusals below
    // therefore come from the data, not from the registration.
    Reg[REGIST_EXTRA_MODES] = 0x7F;
    OpenSale();
    // Valid data is stored first, so the refused call has to wipe the area. On an area that was
    // already empty the comparison with zeros would prove nothing.
    ASSERT_EQ(0, Error(0x24, {"4006381333931", "req", "kg"}));
    EXPECT_EQ(GetParam().error, Error(0x24, GetParam().fields));
    EXPECT_EQ(GetParam().ext, StatusErrorExt);
    const uint8_t zero[ADD_POS_DATA_SIZE] = {0};
    EXPECT_EQ(0, std::memcmp(zero, AddPosData, sizeof zero))
        << std::string(reinterpret_cast<const char*>(AddPosData), 40) << "|" << GetParam().fields[0].size();
}

// The protocol turns control characters into spaces: GS comes as "$1D".
const std::string kLongSerialWithPrice = "01" + kGtin + "21" + std::string(20, 'S') + "$1D8005123456";

// The ready value decodes to 2 + 32 = 34 bytes, one more than fits. "$44$4D" alone decodes to two
// bytes and replies 1, not 3. Rows with ext 0 expect no detail code.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddItemInfoRefusals,
    ::testing::Values(
        // 8 + 20 + 6 bytes do not fit the 33-byte area: refused, not cut.
        Refusal24{"datamatrix over 33 bytes", {kLongSerialWithPrice}, 3, 81},
        Refusal24{"ready value over 33 bytes", {"$44$4D" + std::string(32, 'A')}, 3, 81},
        Refusal24{"broken escape", {"$44$4Q1234"}, 3, 81},
        Refusal24{"escape cut short", {"1234$4"}, 3, 81},
        Refusal24{"shorter than 4 bytes", {"$44$4D"}, 1, 81},
        Refusal24{"paying agent without its phone", {"", "", "", "4", "", "+79990001122"}, 3, 79},
        Refusal24{"no supplier phone", {"", "", "", "16"}, 3, 79},
        Refusal24{"bad phone", {"", "", "", "16", "", "12345"}, 3, 0},
        Refusal24{"bad supplier tax number", {"", "", "", "16", "12345", "+7999"}, 3, 0},
        Refusal24{"agent type beyond the kinds", {"", "", "", "256", "", "+7999"}, 3, 64},
        Refusal24{"requisite too long", {"", std::string(65, 'r')}, 3, 0}));

TEST_F(AddItemInfo, DataMatrixCodeTakesItsSerialAndMarksOnePiece)
{
    OpenSale();
    Reply r = Run(0x24, {"01" + kGtin + "21" + kSerial13 + "$1D93abcd"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ(Fields{""}, r.fields);
    // 2 bytes of prefix, 6 of GTIN and 13 of serial. The part behind the separator is not kept. A
    // stored code also limits the next position to a quantity of one.
    EXPECT_EQ(21, AddPosData[ADDPOS_CODE_LENGTH]);
    EXPECT_EQ("\x44\x4D" + std::string(kGtinHex.begin(), kGtinHex.end()) + kSerial13, codeOf());
    EXPECT_EQ(3, Error(0x42, {"A", "", "2", "1.00", "0"}));
    EXPECT_EQ(123, StatusErrorExt);
}

TEST_F(AddItemInfo, NeedsAnOpenDocument)
{
    EXPECT_EQ(1, Error(0x24, {"4006381333931"}));
    EXPECT_EQ(8, StatusErrorExt);
}

TEST_F(AddItemInfo, FiscalModeTakesOnlyRegisteredAgentTypes)
{
    Fiscal();
    // The mask holds just the bit 0x10, so agent type 32 is refused and 16 passes with the same
    // phone.
    Reg[REGIST_EXTRA_MODES] = 0x10;
    OpenSale();
    EXPECT_EQ(3, Error(0x24, {"", "", "", "32", "", "+79990001122"}));
    EXPECT_EQ(64, StatusErrorExt);
    EXPECT_EQ(0, Error(0x24, {"", "", "", "16", "", "+79990001122"}));
}

TEST_F(AddItemInfo, AutonomousReceiptTakesTenCodes)
{
    Reg[REGIST_WORK_MODE] |= 0x02;
    OpenSale();
    // The limit counts accepted codes within the receipt, even though no position was entered
    // between the calls. The eleventh is refused with the detail code 123, the same one a wrong
    // quantity gets.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(0, Error(0x24, {"4006381333931"})) << i;
    EXPECT_EQ(3, Error(0x24, {"4006381333931"}));
    EXPECT_EQ(123, StatusErrorExt);
}

TEST_F(AddItemInfo, MarkingCodeAndAgentDataGoWithTheNextPosition)
{
    Fiscal();
    Reg[REGIST_EXTRA_MODES] = 0x7F;
    OpenSale();
    // Paying agent (4): supplier, agent and payment operator phones.
    ASSERT_EQ(0, Error(0x24, {"4006381333931", "extra", "kg", "4", "7701234567", "+7(999)000-11-22,+78120000000",
                              Cp("Поставщик"), "", "", "", "", "", "+79991112233", "+79994445566"}));
    Position("Товар", "1", "10.00");
    const auto items = TlvValues(OpenFnDoc(), 1059);
    ASSERT_EQ(1u, items.size());
    const Bytes& item = items[0];
    EXPECT_EQ((Bytes{0x45, 0x0D, 0x03, 0xA4, 0xCE, 0xEF, 0xAD, 0xAB}), TlvValues(item, 1162)[0]);
    EXPECT_EQ("extra", Text(TlvValues(item, 1191)[0]));
    EXPECT_EQ("kg", Text(TlvValues(item, 1197)[0]));
    EXPECT_EQ(4u, Le(TlvValues(item, 1222)[0]));
    // A ten-digit tax number is padded to 12 characters for the storage, while the paper shows it
    // without relying on the padding.
    EXPECT_EQ("7701234567  ", Text(TlvValues(item, 1226)[0]));
    // Agent and supplier data are nested: 1223 and 1224 are containers whose content is parsed
    // again with the same helper. The agent's phones must come in the order 1073, 1074.
    const Bytes agent = TlvValues(item, 1223).at(0);
    EXPECT_EQ((std::vector<uint16_t>{1073, 1074}), (std::vector<uint16_t>{Tlvs(agent)[0].first, Tlvs(agent)[1].first}));
    EXPECT_EQ("+79991112233", Text(TlvValues(agent, 1073)[0]));
    EXPECT_EQ("+79994445566", Text(TlvValues(agent, 1074)[0]));
    const Bytes supplier = TlvValues(item, 1224).at(0);
    // One field carried both numbers, separated by a comma. Each becomes a tag of its own,
    // stripped of brackets and dashes.
    const auto phones = TlvValues(supplier, 1171);
    ASSERT_EQ(2u, phones.size());
    EXPECT_EQ("+79990001122", Text(phones[0]));
    EXPECT_EQ("+78120000000", Text(phones[1]));
    EXPECT_EQ(Cp("Поставщик"), Text(TlvValues(supplier, 1225)[0]));

    const std::string paper = Paper();
    EXPECT_NE(std::string::npos, paper.find("ИНН ПОСТАВЩИКА 7701234567"));
    EXPECT_NE(std::string::npos, paper.find("ТЛФ. ПОСТ. +78120000000"));
    EXPECT_NE(std::string::npos, paper.find("ТЛФ. ПЛ. АГЕНТА +79991112233"));
    EXPECT_NE(std::string::npos, paper.find("ТЛФ. ОП. ПР. ПЛАТЕЖА +79994445566"));
    // The next position carries none of it.
    Position("Б", "1", "1.00");
    const auto again = TlvValues(OpenFnDoc(), 1059);
    ASSERT_EQ(2u, again.size());
    EXPECT_TRUE(TlvValues(again[1], 1162).empty());
    EXPECT_TRUE(TlvValues(again[1], 1222).empty());
}

TEST(AgentDataRecord, PhonesFillTheFreeSlotsAndValidationNamesTheMissingPart)
{
    uint8_t record[AGENT_RECORD_SIZE] = {0};
    // An empty record has no agent type, which is reported with 64; data missing for a known type
    // is reported with 79.
    EXPECT_EQ(3, AgentData_Validate(record));
    EXPECT_EQ(64, StatusErrorExt);
    record[AGENT_TYPE] = 0x01;  // bank paying agent
    EXPECT_EQ(3, AgentData_AddSupplierPhone(record, "+12345678901234567890"));
    // The record has three slots for supplier phones. The refused long number above took none of
    // them, so three more fit and the fourth is turned away.
    for (const char* p : {"+1", "+2", "+3"})
        ASSERT_EQ(0, AgentData_AddSupplierPhone(record, p));
    EXPECT_EQ(1, AgentData_AddSupplierPhone(record, "+4"));
    EXPECT_EQ(118, StatusErrorExt);
    // The setters below fill in the transfer operator and the operation, yet the record stays
    // incomplete until the agent's own phone is there. Validation accepts it only after that last
    // part.
    EXPECT_EQ(3, AgentData_Validate(record));
    EXPECT_EQ(79, StatusErrorExt);
    ASSERT_EQ(0, AgentData_SetTransferOperatorAddress(record, "addr"));
    ASSERT_EQ(0, AgentData_SetTransferOperatorInn(record, "7701234567  "));
    ASSERT_EQ(0, AgentData_SetTransferOperator(record, "op"));
    ASSERT_EQ(0, AgentData_AddTransferOperatorPhone(record, "+5"));
    ASSERT_EQ(0, AgentData_SetAgentOperation(record, "pay"));
    EXPECT_EQ(3, AgentData_Validate(record));  // still no paying agent phone
    ASSERT_EQ(0, AgentData_AddAgentPhone(record, "+6"));
    EXPECT_EQ(0, AgentData_Validate(record));
    // The boundary from both sides: 25 characters are refused, 24 accepted.
    EXPECT_EQ(3, AgentData_SetAgentOperation(record, std::string(25, 'o').c_str()));
    EXPECT_EQ(0, AgentData_SetAgentOperation(record, std::string(24, 'o').c_str()));
}

// ---- 0x57 ----

class Requisite57 : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        // The mask lists the agent types from 1 to 64, so a refusal in these tests has another
        // cause unless the test sets a narrower mask.
        Reg[REGIST_EXTRA_MODES] = 0x7F;
    }
};

TEST_F(Requisite57, AgentSignRules)
{
    OpenSale();
    // The steps share one receipt and their order matters: the sign must be accepted before the
    // phones that depend on it, and the repeats are refused because the first one was stored.
    // Value 3 fails because it joins two type bits, 1 and 2, where one type is expected.
    const struct {
        uint16_t tag;
        const char* value;
        int error;
        int ext;
    } steps[] = {
        {1073, "+79990001122", 1, 64},  // no agent sign yet
        {1057, "4", 3, 131},
        {1057, "#3", 3, 64},
        {1057, "#4", 0, 0},
        {1057, "#4", 3, 64},           // one sign per receipt
        {1005, "address", 1, 64},      // bank agents only
        {1074, "12", 3, 118},
        {1074, "+79994445566", 0, 0},
        {1226, "12345", 3, 60},
        {1226, "7701234567", 0, 0},
        {1226, "7701234567", 3, 60},   // once per receipt
        {1192, "12345678901234567", 3, 71},
        {1171, "+79990001122x", 3, 0},  // a number that does not read: nothing stored
    };
    for (const auto& s : steps) {
        // Flag 64 goes with tags whose value is sent as a number written after '#'. The bare "4"
        // has the flag but no '#', hence its refusal.
        const std::string flags = s.tag == 1057 || s.tag == 1171 ? "64" : "0";
        EXPECT_EQ(s.error, Error(0x57, {std::to_string(s.tag), flags, "", s.value})) << s.tag << " " << s.value;
        if (s.error) {
            EXPECT_EQ(s.ext, StatusErrorExt) << s.tag << " " << s.value;
        }
    }
    // Data57 holds what the accepted steps stored and nothing from the refused ones. The supplier
    // phone with the trailing x left its slot empty.
    EXPECT_EQ(4, Data57[AGENT_TYPE]);
    EXPECT_EQ("+79994445566", std::string(reinterpret_cast<const char*>(Data57 + AGENT_PAYOP_PHONES)));
    EXPECT_EQ("7701234567  ", std::string(reinterpret_cast<const char*>(Data57 + AGENT_SUPPLIER_INN)));
    EXPECT_EQ(0, Data57[AGENT_SUPPLIER_PHONES]);
}

TEST_F(Requisite57, RegistrationMustListTheAgentType)
{
    Reg[REGIST_EXTRA_MODES] = 0x04;
    OpenSale();
    // The mask 0x04 lists type 4 alone, so 16 is refused; the refusal does not use up the
    // receipt's one sign, and type 4 is still accepted.
    EXPECT_EQ(3, Error(0x57, {"1057", "64", "", "#16"}));
    EXPECT_EQ(64, StatusErrorExt);
    EXPECT_EQ(0, Error(0x57, {"1057", "64", "", "#4"}));
}

TEST_F(Requisite57, ValuesArePrintedAndSentAsTheirKind)
{
    Fiscal();
    Reg[REGIST_EXTRA_MODES] = 0x7F;
    OpenSale();
    ASSERT_EQ(0, Error(0x57, {"1192", "64", "", "#300"}));
    ASSERT_EQ(0, Error(0x57, {"1057", "64", "", "#4"}));
    ASSERT_EQ(0, Error(0x57, {"1171", "0", "", "+7 999 000-11-22"}));
    // Flag 128 keeps a value off the paper but still sends it to the storage. It is the second
    // 1192 of the document, after the number 300, which went as 0x012C with the low byte first.
    ASSERT_EQ(0, Error(0x57, {"1192", "128", "", "hidden"}));
    const Bytes doc = OpenFnDoc();
    EXPECT_EQ((Bytes{0x2C, 0x01}), TlvValues(doc, 1192).at(0));
    EXPECT_EQ((Bytes{0x04}), TlvValues(doc, 1057).at(0));
    EXPECT_EQ("+79990001122", Text(TlvValues(doc, 1171).at(0)));
    EXPECT_EQ("hidden", Text(TlvValues(doc, 1192).at(1)));
    const std::string paper = Paper();
    EXPECT_NE(std::string::npos, paper.find("300"));
    EXPECT_NE(std::string::npos, paper.find("ПЛ.АГЕНТ"));
    EXPECT_NE(std::string::npos, paper.find("ТЛФ. ПОСТ. +79990001122"));
    EXPECT_EQ(std::string::npos, paper.find("hidden"));
}

TEST_F(Requisite57, NeedsAReceiptOrOtherDocumentThatIsNotService)
{
    EXPECT_EQ(1, Error(0x57, {"1192", "0", "", "x"}));
    EXPECT_EQ(8, StatusErrorExt);
    // Mode 1 opens a service document. The command is refused there with 19, a different detail
    // from the 8 given when nothing is open.
    ASSERT_EQ(0, Error(0x30, {"1"}));
    EXPECT_EQ(1, Error(0x57, {"1192", "0", "", "x"}));
    EXPECT_EQ(19, StatusErrorExt);
}

TEST_F(Requisite57, CloseChecksTheReceiptsAgentData)
{
    OpenSale();
    Position("Товар", "1", "10.00");
    ASSERT_EQ(0, Error(0x57, {"1057", "64", "", "#4"}));
    ASSERT_EQ(0, Error(0x47, {"0", "10.00"}));
    // The sign promises phones that are not there yet, so the close is refused and the receipt
    // stays open. 0x57 still works after payment, which lets the host add the three phones and
    // close again.
    EXPECT_EQ(3, Error(0x31, {}));
    EXPECT_EQ(79, StatusErrorExt);
    ASSERT_EQ(0, Error(0x57, {"1171", "0", "", "+79990001122"}));
    ASSERT_EQ(0, Error(0x57, {"1073", "0", "", "+79990001133"}));
    ASSERT_EQ(0, Error(0x57, {"1074", "0", "", "+79990001144"}));
    EXPECT_EQ(0, Error(0x31, {}));
}

// ---- Receipt copies ----

class Copies : public DocFixture {
protected:
    Fields Open(const std::string& mode = "2") { return {mode, "1", Cp("Иванов"), "17", "3", "170726", "101500"}; }
    // The counters are compared as one raw block of 754 bytes. The length is given because the
    // block may contain zeros, at which a C string would end.
    std::string nvrCounters() const { return std::string(reinterpret_cast<const char*>(nvr + NVR_SALES_COUNT), 754); }
};

TEST_F(Copies, OpenRefusals)
{
    EXPECT_EQ(3, Error(0x53, Open("4")));
    OpenSale();
    EXPECT_EQ(1, Error(0x53, Open()));
    EXPECT_EQ(9, StatusErrorExt);
}

TEST_F(Copies, FullCopyPrintsAndTouchesNoCounterNorStorage)
{
    Fiscal();
    config[CONFIG_TAX_OPTIONS] |= 0x02;  // taxes printed on receipts
    config[CONFIG_REPORT_OPTIONS] |= 0x08;  // discount lines printed
    // Counters, document number and archive size are taken before the copy opens, as the reference
    // for the checks after its close.
    const std::string counters = nvrCounters();
    const uint32_t docNumber = GetLE32(nvr + NVR_DOC_NUMBER);
    const size_t archived = fn_->Snapshot().archive.size();

    ASSERT_EQ(0, Error(0x53, Open()));
    // The document state marks the open copy, while CpMode tracks its phase separately. Closing
    // must reset both.
    EXPECT_EQ(0x11, docNvr[DOCNVR_STATE]);
    ASSERT_EQ(0, Error(0x42, {Cp("Хлеб"), "", "2", "30.00", "0"}));
    // A copy accepts a position without a name and prints ТОВАР in its place; a sale refuses the
    // same fields.
    ASSERT_EQ(0, Error(0x42, {"", "", "1", "40.00", "0"}));
    ASSERT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(10000 * 100, Money(CpDocSum));
    ASSERT_EQ(0, Error(0x45, {"1", "", "0.10"}));
    // 2 x 30.00 + 40.00 = 100.00, less 0.10, is 99.90. Paying 100.00 in cash therefore gives 0.10
    // in change.
    EXPECT_EQ(999000, Money(CpDocSum));
    Reply pay = Run(0x47, {"0", "100.00"});
    ASSERT_EQ(0, pay.error);
    EXPECT_EQ(4, CpMode);
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(0, docNvr[DOCNVR_STATE]);
    EXPECT_EQ(0, CpMode);

    const std::string paper = Paper();
    for (const char* line : {"КОПИЯ ЧЕКА", "Хлеб", "ТОВАР", "ИТОГО", "0.10", "СДАЧА"})
        EXPECT_NE(std::string::npos, paper.find(line)) << line;
    // The discount line prints 0.10 as well, so the amount is searched again from СДАЧА onwards.
    EXPECT_NE(std::string::npos, paper.find("0.10", paper.find("СДАЧА")));
    EXPECT_EQ(counters, nvrCounters());
    // The copy uses up a document number like other documents, though the sales counters and the
    // storage stay untouched.
    EXPECT_EQ(docNumber + 1, GetLE32(nvr + NVR_DOC_NUMBER));
    EXPECT_EQ(archived, fn_->Snapshot().archive.size());
    EXPECT_TRUE(fn_->Snapshot().docTlv.empty());
}

TEST_F(Copies, DiscountTakesFromTheLastPositionOrTheTotal)
{
    ASSERT_EQ(0, Error(0x53, Open()));
    ASSERT_EQ(0, Error(0x42, {"A", "", "1", "10.00", "0"}));
    // Before the subtotal the discount comes off the last position, 10.00 - 1.00 = 9.00, and may
    // not exceed what is left of it: 9.01 is refused. After the subtotal it comes off the total.
    // Unlike on a sale, 1.00 and more is allowed, and so is a second discount.
    ASSERT_EQ(0, Error(0x45, {"1", "", "1.00"}));
    EXPECT_EQ(90000, Money(CpLastMoney));
    EXPECT_EQ(0x0E, Error(0x45, {"1", "", "9.01"}));
    ASSERT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(90000, Money(CpDocSum));
    ASSERT_EQ(0, Error(0x45, {"1", "", "2.00"}));
    EXPECT_EQ(70000, Money(CpDocSum));
}

TEST_F(Copies, PhasesOfTheCopy)
{
    ASSERT_EQ(0, Error(0x53, Open()));
    ASSERT_EQ(0, Error(0x42, {"A", "", "1", "10.00", "0"}));
    ASSERT_EQ(0, Error(0x44, {}));
    ASSERT_EQ(0, Error(0x42, {"B", "", "1", "5.00", "0"}));  // subtotal goes back to positions
    ASSERT_EQ(0, Error(0x44, {}));
    // The second 0x44 in a row fixes the total at 15.00. From here positions and discounts are
    // refused, whereas after the single subtotal above a position was still welcome.
    ASSERT_EQ(0, Error(0x44, {}));  // the total
    EXPECT_EQ(1, Error(0x42, {"C", "", "1", "1.00", "0"}));
    EXPECT_EQ(11, StatusErrorExt);
    EXPECT_EQ(1, Error(0x45, {"1", "", "1.00"}));
    EXPECT_EQ(12, StatusErrorExt);
    EXPECT_EQ(3, Error(0x47, {"1", "16.00"}));  // non-cash above the rest
    // 5.00 leaves 10.00 open, so CpMode stays at 3. The cash then covers the rest exactly, and a
    // further payment is refused.
    ASSERT_EQ(0, Error(0x47, {"1", "5.00"}));
    EXPECT_EQ(3, CpMode);
    ASSERT_EQ(0, Error(0x47, {"0", "10.00"}));
    EXPECT_EQ(1, Error(0x47, {"0", "1.00"}));
    EXPECT_EQ(13, StatusErrorExt);
}

TEST_F(Copies, AnnulmentEndsTheCopy)
{
    ASSERT_EQ(0, Error(0x53, Open()));
    ASSERT_EQ(0, Error(0x42, {"A", "", "1", "10.00", "0"}));
    ASSERT_EQ(0, Error(0x32, {}));
    EXPECT_EQ(0, docNvr[DOCNVR_STATE]);
    // CpMode has to be cleared along with the state. If it survived, the service document opened
    // next would take the copy's commands, which the refusal of 0x42 below rules out.
    EXPECT_EQ(0, CpMode);
    // A plain service document refuses the copy's commands.
    ASSERT_EQ(0, Error(0x30, {"1"}));
    EXPECT_EQ(1, Error(0x42, {"A", "", "1", "10.00", "0"}));
    EXPECT_EQ(11, StatusErrorExt);
}

} // namespace
} // namespace doctest
