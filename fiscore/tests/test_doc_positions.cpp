// Goods positions, subtotal, discount, tax sums and totals: the tax
// arithmetic on its own, and the commands through the dispatcher against the
// FN and printer simulators.
#include "doc_fixture.h"
#include "doc_positions.h"

#include <algorithm>

using namespace doctest;

namespace {

// Bits of config[CONFIG_TAX_OPTIONS]. Some tests assign the byte, which also clears the other
// bits, and some OR a bit into what the fixture left there.
constexpr uint8_t CFG15_PRINT_TAXES = 0x02;
// With this bit set a tax keeps four decimals and the remainder is cut off; with it clear each tax
// is rounded to two decimals at once.
constexpr uint8_t CFG15_ROUND_AT_END = 0x08;
constexpr uint8_t CFG15_NET_PRICES = 0x40;

void SetMoney(uint8_t* p, int64_t v) { DocPutMoney(p, v); }

// ---- Tax arithmetic ----

struct TaxCase {
    int64_t amount;
    // An index into the configured rates, not a percentage: 0 is 20 %, 1 is 10 %, 2 is 0 % and 3
    // is without VAT.
    uint8_t rate;
    bool roundAtEnd;
    int64_t tax;
};

class TaxOf : public DocFixture, public ::testing::WithParamInterface<TaxCase> {};

TEST_P(TaxOf, IsTheVatContainedInTheAmount)
{
    const TaxCase& c = GetParam();
    config[CONFIG_TAX_OPTIONS] = c.roundAtEnd ? CFG15_ROUND_AT_END : 0;
    uint8_t amount[8];
    SetMoney(amount, c.amount);
    // The tax is taken out of a gross amount, amount x rate / (100 + rate). For 10.00 at 20 % that
    // is 100000 x 20 / 120 = 16666.67, giving 16666 when kept and 16700 when rounded to kopecks.
    EXPECT_EQ(c.tax, Money(CalcTax(amount, c.rate)));
}

// The last row needs a wide intermediate: with the rate held as 200000, 9000000000000000 x 200000
// is 1.8 x 10^21, while a signed 64-bit number ends near 9.2 x 10^18.
INSTANTIATE_TEST_SUITE_P(Table, TaxOf,
                         ::testing::Values(TaxCase{1200000, 0, false, 200000},  // 120.00 at 20 % holds 20.00
                                           TaxCase{150000, 0, true, 25000},     // 15.00: 2.50
                                           TaxCase{100000, 0, true, 16666},     // 10.00: 1.6666 kept
                                           TaxCase{100000, 0, false, 16700},    // 10.00: 1.67 rounded
                                           TaxCase{110000, 1, false, 10000},    // 11.00 at 10 %: 1.00
                                           TaxCase{100000, 2, false, 0},        // 0 %
                                           TaxCase{100000, 3, false, 0},        // without VAT
                                           // 30 000 000.00, above 2^31 kopecks
                                           TaxCase{300000000000LL, 0, false, 50000000000LL},
                                           // amount x rate passes 64 bits
                                           TaxCase{9000000000000000LL, 0, true, 1500000000000000LL}));

TEST_F(DocFixture, StartUpPutsTheRegistersTaxRatesIntoTheConfiguration)
{
    formatConfig();  // 18 % and 10 % rates, no names
    InitTaxRates();
    // Rates are eight-byte money values, so 20 % is stored as 200000. Offset 8 is index 1 and
    // offset 32 is index 4, whose name sits at 4 x 19 because names take 19 bytes each.
    EXPECT_EQ(200000, Money(config + CONFIG_TAX_RATES));
    EXPECT_EQ(100000, Money(config + CONFIG_TAX_RATES + 8));
    EXPECT_EQ(200000, Money(config + CONFIG_TAX_RATES + 32));
    EXPECT_EQ(Cp("НДС 20/120"), std::string(reinterpret_cast<const char*>(config + CONFIG_TAX_NAMES + 4 * 19)));
    EXPECT_STREQ("СУММА БЕЗ НДС", TaxNamesTotal[3]);
    // Saved: a restart reads the same rates back.
    SolumMemory_LoadConfig();
    EXPECT_EQ(200000, Money(config + CONFIG_TAX_RATES));
}

TEST_F(DocFixture, NetPriceGetsItsVatAdded)
{
    uint8_t price[8], gross[8];
    SetMoney(price, 1000000);
    // The reverse of CalcTax: the VAT goes on top of a net price, so 100.00 at 20 % becomes
    // 120.00.
    AddTaxSumToPrice(gross, price, 0);
    EXPECT_EQ(1200000, Money(gross));
    SetMoney(price, 33333);  // 3.3333 at 10 % is 3.66663, rounded 3.67
    AddTaxSumToPrice(gross, price, 1);
    EXPECT_EQ(36700, Money(gross));
    SetMoney(price, 250000000000LL);  // 25 000 000.00, above 2^31 kopecks
    AddTaxSumToPrice(gross, price, 0);
    EXPECT_EQ(300000000000LL, Money(gross));
}

TEST_F(DocFixture, DiscountIsSpreadOverTheTaxSumsInProportion)
{
    config[CONFIG_TAX_OPTIONS] = 0;  // each share rounded to 2 decimals
    SetMoney(docNvr + DOCNVR_TOTAL, 1000000);
    SetMoney(docNvr + DOCNVR_TAX_SUMS, 166700);
    uint8_t amount[8];
    SetMoney(amount, 5000);
    // The share is 166700 x 5000 / 1000000 = 833.5, rounded to whole kopecks as 800, which gives
    // 165900. Going back, 165900 yields 829.5, which also rounds to 800, so the old sum returns
    // exactly.
    ReCalcTaxs(amount, -1);
    EXPECT_EQ(165900, Money(docNvr + DOCNVR_TAX_SUMS));  // 16.67 - 0.08
    ReCalcTaxs(amount, +1);
    EXPECT_EQ(166700, Money(docNvr + DOCNVR_TAX_SUMS));
}

TEST_F(DocFixture, SpreadingOverAZeroTotalOrAZeroAmountChangesNothing)
{
    SetMoney(docNvr + DOCNVR_TAX_SUMS, 166700);
    SetMoney(DocDepMoney[0], 500000);
    uint8_t amount[8];
    SetMoney(amount, 5000);
    // The total is the divisor of the proportion, so zero has to be caught before dividing. Both
    // the tax sums and the department sums must then stay as they were.
    SetMoney(docNvr + DOCNVR_TOTAL, 0);
    ReCalcTaxs(amount, -1);
    ReCalcDocDeps(amount, -1);
    EXPECT_EQ(166700, Money(docNvr + DOCNVR_TAX_SUMS));
    EXPECT_EQ(500000, Money(DocDepMoney[0]));
    SetMoney(docNvr + DOCNVR_TOTAL, 1000000);
    SetMoney(amount, 0);
    ReCalcTaxs(amount, -1);
    EXPECT_EQ(166700, Money(docNvr + DOCNVR_TAX_SUMS));
}

TEST_F(DocFixture, SpreadingLargeSumsKeepsTheWholeProduct)
{
    // 99 999 999.99 total, tax 16 666 666.66: amount x 10^11 alone passes 64 bits.
    config[CONFIG_TAX_OPTIONS] = CFG15_ROUND_AT_END;
    SetMoney(docNvr + DOCNVR_TOTAL, 999999999900LL);
    SetMoney(docNvr + DOCNVR_TAX_SUMS, 166666666600LL);
    SetMoney(DocDepMoney[3], 999999999900LL);
    uint8_t amount[8];
    SetMoney(amount, 9900);  // 0.99
    // The tax is slightly less than a sixth of the total, so the share comes to 1649.9999995 and
    // is cut to 1649, not 1650. The department holds the whole total, so its share is the full
    // 9900.
    ReCalcTaxs(amount, -1);
    ReCalcDocDeps(amount, -1);
    // 0.99 / 6 = 0.165, truncated to four decimals
    EXPECT_EQ(166666666600LL - 1649, Money(docNvr + DOCNVR_TAX_SUMS));
    EXPECT_EQ(999999999900LL - 9900, Money(DocDepMoney[3]));
}

// ---- Positions ----

class Positions : public DocFixture {};

TEST_F(Positions, PositionRepliesItsTaxWithFourDecimals)
{
    OpenSale();
    Reply r = Run(0x42, {Cp("Товар"), "", "1", "120.00", "0"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ(Fields{"20.0000"}, r.fields);
}

TEST_F(Positions, PositionGoesToTheStorageAsOneCompoundItem)
{
    Fiscal();
    OpenSale();
    Position("Товар", "1.5", "10.00");
    // OpenFnDoc reads the document that is still open. The item is in the storage right after its
    // command, although the position itself enters DOCNVR_TOTAL only later.
    const std::vector<uint8_t> doc = OpenFnDoc();
    const auto items = TlvValues(doc, 1059);
    ASSERT_EQ(1u, items.size());
    std::vector<uint16_t> tags;
    for (const Tlv& t : Tlvs(items[0]))
        tags.push_back(t.first);
    // The order of the tags is part of the check. The quantity 1.5 travels as a count of decimals
    // and an integer, {1, 15}, while price and sum travel in kopecks: 1000 and 1.5 x 1000 = 1500.
    EXPECT_EQ((std::vector<uint16_t>{1030, 1079, 1023, 1199, 1212, 1214, 1043}), tags);
    EXPECT_EQ(Cp("Товар"), Text(TlvValues(items[0], 1030)[0]));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x0F}), TlvValues(items[0], 1023)[0]);  // 1 decimal, 15
    EXPECT_EQ(1000u, Le(TlvValues(items[0], 1079)[0]));
    EXPECT_EQ(1500u, Le(TlvValues(items[0], 1043)[0]));
    EXPECT_EQ(1u, Le(TlvValues(items[0], 1199)[0]));
    EXPECT_EQ(1u, Le(TlvValues(items[0], 1212)[0]));
    EXPECT_EQ(4u, Le(TlvValues(items[0], 1214)[0]));
    // The cashier went with the open.
    EXPECT_EQ(Cp("Иванов"), Text(TlvValues(doc, 1021)[0]));
}

TEST_F(Positions, FormatOneZeroSendsAZeroTaxTagInsteadOfTheRateCode)
{
    Fiscal();
    Reg[REGIST_FFD_VERSION] = 1;
    OpenSale();
    Position("A", "1", "1.00", "1");
    Position("B", "1", "1.00", "3");
    const auto items = TlvValues(OpenFnDoc(), 1059);
    ASSERT_EQ(2u, items.size());
    // In this format the rate index chooses the tag itself: index 1 gives 1103 with a zero byte
    // and no 1199. Index 3 gives none of the tags 1102 to 1107, as the loop shows.
    EXPECT_EQ((std::vector<uint8_t>{0}), TlvValues(items[0], 1103)[0]);
    EXPECT_TRUE(TlvValues(items[0], 1199).empty());
    for (uint16_t tag = 1102; tag <= 1107; ++tag)
        EXPECT_TRUE(TlvValues(items[1], tag).empty()) << tag;
}

TEST_F(Positions, AdvanceGoesWithoutNameAndOtherMethodsNeedOne)
{
    Fiscal();
    OpenSale();
    // With the method left empty, and again with method 1, an empty name is refused. Method 3, the
    // advance, is accepted with a name, but the name is left out of the stored item. The two
    // refused positions leave nothing behind, so one item remains.
    EXPECT_EQ(3, Error(0x42, {"", "", "1", "5.00", "0"}));
    EXPECT_EQ(44, StatusErrorExt);
    EXPECT_EQ(3, Error(0x42, {"", "", "1", "5.00", "0", "", "", "", "", "", "1"}));
    EXPECT_EQ(0, Error(0x42, {Cp("Аванс"), "", "1", "5.00", "0", "", "", "", "", "", "3"}));
    const auto items = TlvValues(OpenFnDoc(), 1059);
    ASSERT_EQ(1u, items.size());
    EXPECT_TRUE(TlvValues(items[0], 1030).empty());  // an advance carries no name
    EXPECT_EQ(3u, Le(TlvValues(items[0], 1214)[0]));
}

TEST_F(Positions, LongNameIsKeptTo128Characters)
{
    Fiscal();
    OpenSale();
    const std::string name(200, 'N');
    // A name of 200 characters is accepted and shortened, not refused.
    ASSERT_EQ(0, Error(0x42, {name, "", "1", "1.00", "0"}));
    const auto items = TlvValues(OpenFnDoc(), 1059);
    EXPECT_EQ(std::string(128, 'N'), Text(TlvValues(items[0], 1030)[0]));
    const std::string paper = Paper();
    // This count holds only while nothing else on the paper contains a Latin N.
    EXPECT_EQ(128, std::count(paper.begin(), paper.end(), 'N'));  // printed over several lines
}

// A refused 0x42 with both of its codes: error is the command's reply, ext the detail left in
// StatusErrorExt.
struct Refusal {
    const char* what;
    Fields fields;
    int error;
    int ext;
};

class PositionRefusals : public DocFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PositionRefusals, ChangeNothing)
{
    const Refusal& c = GetParam();
    OpenSale();
    // A good position comes first, so that the refusal has something to damage: a pending
    // position, the total and the number of taxed positions.
    Position("A", "1", "1.00");
    EXPECT_EQ(c.error, Error(0x42, c.fields)) << c.what;
    EXPECT_EQ(c.ext, StatusErrorExt) << c.what;
    // The first position is still the pending one, and alone.
    uint8_t total[8];
    // GetDocTotal includes the pending position. DOCNVR_TOTAL alone would still be zero at this
    // point.
    GetDocTotal(total);
    EXPECT_EQ(10000, Money(total));
    EXPECT_EQ(1, GetLE16(docNvr + DOCNVR_TAX_POSITIONS));
}

// Fields go by place, so the empty strings matter: 1 is the name, 3 the quantity, 4 the price, 5
// the tax index, 7 the department, 8 the discount kind, 11 the method and 13 the country. A
// missing quantity or price replies 0x40, a value out of range 3.
INSTANTIATE_TEST_SUITE_P(
    Table, PositionRefusals,
    ::testing::Values(Refusal{"price too high", {"B", "", "1", "999999999.99", "0"}, 3, 47},
                      Refusal{"tax rate 6", {"B", "", "1", "1.00", "6"}, 3, 48},
                      Refusal{"department 17", {"B", "", "1", "1.00", "0", "", "17"}, 3, 50},
                      Refusal{"discount kind 1", {"B", "", "1", "1.00", "0", "", "", "1"}, 3, 121},
                      Refusal{"method 8", {"B", "", "1", "1.00", "0", "", "", "", "", "", "8"}, 3, 53},
                      Refusal{"country", {"B", "", "1", "1.00", "0", "", "", "", "", "", "", "", "6A3"}, 3, 122},
                      Refusal{"no quantity", {"B", "", "", "1.00"}, 0x40, 46},
                      Refusal{"no price", {"B", "", "1", ""}, 0x40, 47}));

TEST_F(Positions, MarkedGoodsComeOneByOne)
{
    OpenSale();
    // The code is written straight into AddPosData, as 0x24 would leave it. With a marking code
    // waiting, a quantity of 2 is refused.
    AddPosData[ADDPOS_CODE] = 0x44;
    AddPosData[ADDPOS_CODE + 1] = 0x4D;
    AddPosData[ADDPOS_CODE_LENGTH] = 21;
    EXPECT_EQ(3, Error(0x42, {"A", "", "2", "1.00", "0"}));
    EXPECT_EQ(123, StatusErrorExt);
}

TEST_F(Positions, AdditionalDataReachOnlyTheNextPosition)
{
    Fiscal();
    OpenSale();
    const char unit[] = "kg";
    // sizeof counts the terminating zero, so the unit is stored as a complete C string. The first
    // position uses the data up, and the second must find the area without it.
    std::memcpy(AddPosData + ADDPOS_UNIT, unit, sizeof unit);
    Position("A", "1", "1.00");
    Position("B", "1", "1.00");
    const auto items = TlvValues(OpenFnDoc(), 1059);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("kg", Text(TlvValues(items[0], 1197)[0]));
    EXPECT_TRUE(TlvValues(items[1], 1197).empty());
}

TEST_F(Positions, NetPricesGetTheirVat)
{
    // The bit is added without clearing the other options. The entered 100.00 is then net, and the
    // receipt's total becomes 120.00.
    config[CONFIG_TAX_OPTIONS] |= CFG15_NET_PRICES;
    OpenSale();
    Position("A", "1", "100.00", "0");
    uint8_t total[8];
    GetDocTotal(total);
    EXPECT_EQ(1200000, Money(total));
}

TEST_F(Positions, PendingPositionEntersTheTotalWithTheNext)
{
    OpenSale();
    Position("A", "2", "5.00");
    // A position waits outside DOCNVR_TOTAL until the next one arrives. 0x52 compares the host's
    // figure with the sum including the waiting position, so 10.00 passes while 0.00, the stored
    // value, is refused.
    EXPECT_EQ(0, Money(docNvr + DOCNVR_TOTAL));
    EXPECT_EQ(0, Error(0x52, {"10.00"}));  // the check sees the pending one
    EXPECT_EQ(3, Error(0x52, {"0.00"}));
    EXPECT_EQ(56, StatusErrorExt);
    Position("B", "1", "1.00");
    EXPECT_EQ(100000, Money(docNvr + DOCNVR_TOTAL));
    EXPECT_EQ(0, Error(0x52, {"11.00"}));
}

TEST_F(Positions, PhasesOfTheReceipt)
{
    OpenSale();
    Position("A", "1", "10.00");
    EXPECT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_SUBTOTAL, GetDocStatus());
    Position("B", "1", "10.00");  // back to entry
    EXPECT_EQ(DOC_SALE + DOC_PHASE_ENTRY, GetDocStatus());
    // A payment is accepted straight from entry, without 0x44. Even 5.00 of the 20.00 due is
    // enough to lock out further positions.
    EXPECT_EQ(0, Error(0x47, {"1", "5.00"}));
    EXPECT_EQ(1, Error(0x42, {"C", "", "1", "1.00"}));
    EXPECT_EQ(11, StatusErrorExt);
}

// ---- Subtotal, discount, totals ----

class Totals : public DocFixture {};

TEST_F(Totals, SecondSubtotalPrintsTheTotalAndAThirdIsRefused)
{
    OpenSale();
    Position("A", "1", "10.00");
    EXPECT_EQ(0, Error(0x44, {}));
    // This must be checked before the second 0x44, because ИТОГО К ОПЛАТЕ contains ИТОГО and would
    // satisfy the search by itself.
    EXPECT_NE(std::string::npos, Paper().find("ИТОГО"));
    EXPECT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_TOTAL, GetDocStatus());
    EXPECT_NE(std::string::npos, Paper().find("ИТОГО К ОПЛАТЕ"));
    EXPECT_EQ(100000, Money(DocSum));
    EXPECT_EQ(1, Error(0x44, {}));
    EXPECT_EQ(12, StatusErrorExt);
}

TEST_F(Totals, ReceiptWithoutPositionsGetsNoTotal)
{
    OpenSale();
    // An empty receipt may print a subtotal; the refusal comes at the step to the total.
    EXPECT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(1, Error(0x44, {}));
    EXPECT_EQ(26, StatusErrorExt);
}

TEST_F(Totals, DiscountIsTakenFromTotalTaxesAndDepartments)
{
    config[CONFIG_TAX_OPTIONS] = CFG15_PRINT_TAXES;  // every tax rounded at once
    config[CONFIG_REPORT_OPTIONS] |= 0x08;         // the discount line is printed
    OpenSale();
    Position("A", "1", "100.00");
    ASSERT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(166700, Money(docNvr + DOCNVR_TAX_SUMS));
    // The discount of 0.50 comes off the total and the department in full, and off the tax as its
    // share: 833.5 rounded to 800, so 166700 becomes 165900.
    ASSERT_EQ(0, Error(0x45, {"1", "", "0.50"}));
    EXPECT_EQ(995000, Money(docNvr + DOCNVR_TOTAL));
    EXPECT_EQ(165900, Money(docNvr + DOCNVR_TAX_SUMS));
    EXPECT_EQ(5000, Money(docNvr + DOCNVR_DISCOUNTS));
    EXPECT_EQ(995000, Money(DocDepMoney[0]));
    EXPECT_NE(std::string::npos, Paper().find("СКИДКА"));
}

TEST_F(Totals, DiscountRules)
{
    OpenSale();
    Position("A", "1", "100.00");
    // A discount needs the subtotal phase, must stay below 1.00, and is taken once. The refused
    // calls leave the total at 100.00, so the accepted 0.10 alone brings it to 99.90.
    EXPECT_EQ(1, Error(0x45, {"1", "", "0.10"}));  // before the subtotal
    EXPECT_EQ(12, StatusErrorExt);
    ASSERT_EQ(0, Error(0x44, {}));
    EXPECT_EQ(3, Error(0x45, {"1", "", "1.00"}));
    EXPECT_EQ(124, StatusErrorExt);
    EXPECT_EQ(3, Error(0x45, {"0", "", "0.10"}));
    EXPECT_EQ(121, StatusErrorExt);
    EXPECT_EQ(1000000, Money(docNvr + DOCNVR_TOTAL));
    EXPECT_EQ(0, Error(0x45, {"1", "", "0.10"}));
    EXPECT_EQ(1, Error(0x45, {"1", "", "0.10"}));
    EXPECT_EQ(35, StatusErrorExt);
    EXPECT_EQ(999000, Money(docNvr + DOCNVR_TOTAL));
}

TEST_F(Totals, SetTotalChangesOnlyTheKopecks)
{
    OpenSale();
    Position("A", "1", "100.40");
    // The roubles must match the current 100.40, so 101.40 is refused and 100.37 accepted. The new
    // total is then in DOCNVR_TOTAL, although the position was still pending before the command.
    EXPECT_EQ(0x0E, Error(0x64, {"101.40"}));
    EXPECT_EQ(0, Error(0x64, {"100.37"}));
    EXPECT_EQ(1003700, Money(docNvr + DOCNVR_TOTAL));
}

TEST_F(Totals, SetTotalAfterTheTotalLineMovesTheRestToPay)
{
    OpenSale();
    Position("A", "1", "100.40");
    ASSERT_EQ(0, Error(0x44, {}));
    ASSERT_EQ(0, Error(0x44, {}));
    // After the total line the rest to pay has to follow the new total. If DocSum stayed at
    // 100.40, the payment of 100.00 would leave 0.40 open and the receipt would not reach the paid
    // phase.
    ASSERT_EQ(0, Error(0x64, {"100.00"}));
    EXPECT_EQ(1000000, Money(DocSum));
    EXPECT_EQ(0, Error(0x47, {"1", "100.00"}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
}

TEST_F(Totals, TaxSumOfARate)
{
    EXPECT_EQ(1, Error(0x51, {"0", "1.00"}));
    OpenSale();
    EXPECT_EQ(3, Error(0x51, {"6", "1.00"}));
    EXPECT_EQ(129, StatusErrorExt);
    // The host's sum goes into the slot of its rate, eight bytes per index, so index 1 lies at
    // offset 8.
    EXPECT_EQ(0, Error(0x51, {"1", "1.23"}));
    EXPECT_EQ(12300, Money(docNvr + DOCNVR_TAX_SUMS + 8));
}

TEST_F(Totals, TaxTotalsGoToTheStorageEvenWhenNotPrinted)
{
    Fiscal();
    Reg[REGIST_TAX_SYSTEMS] = 0x03;
    config[CONFIG_TAX_OPTIONS] = 0;  // taxes are not printed
    ASSERT_EQ(0, Error(0x30, {"2", "1", Cp("Иванов"), "", "1"}));  // simplified taxation
    Position("A", "1", "120.00", "0");
    Position("B", "1", "50.00", "3");
    printer_->clearPaper();
    // The covering payment is what sends the tax totals, so they are in the open document before
    // any close. 120.00 at 20 % gives 2000 kopecks, and 50.00 without VAT gives its whole
    // turnover, 5000.
    ASSERT_EQ(0, Error(0x47, {"0", "170.00"}));
    EXPECT_EQ(std::string::npos, Paper().find("СУММА НДС"));
    const std::vector<uint8_t> doc = OpenFnDoc();
    EXPECT_EQ(2000u, Le(TlvValues(doc, 1102).at(0)));
    EXPECT_EQ(5000u, Le(TlvValues(doc, 1105).at(0)));  // the turnover without VAT
    EXPECT_TRUE(TlvValues(doc, 1103).empty());          // no position at 10 %
}

} // namespace
