// Cash documents, free text, barcodes and correction receipts end to end:
// the fiscal core (printing into its -d text file) and the FN simulator as
// programs, the protocol over TCP. The register is formatted by its serial
// number, its registration record is patched and the storage module is
// registered over its socket while the core is stopped; then the shift is
// started.
#include "fiscal_fixture.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace fiscal;

const std::string kChange = "\x90\xa0\xa7\xac\xa5\xad";   // "Размен" in CP866
class CashAndCorrection : public FiscalRegister {
protected:
    uint16_t archivedType(uint32_t fd, std::vector<Tlv>* tlvs)
    {
        uint16_t type = 0;
        *tlvs = archived(fd, &type);
        return type;
    }
    std::string drawer() { return info(0x02, "7", 1); }
};

TEST_F(CashAndCorrection, DepositAndWithdrawalPrintAndCountInTheShift)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    ASSERT_EQ(0, command(0x30, {"4"}).error);
    ASSERT_EQ(0, command(0x48, {kChange, "300.00"}).error);
    ASSERT_EQ(2u, command(0x31, kPlace).fields.size());
    EXPECT_TRUE(onPaper("ВНЕСЕНИЕ"));
    EXPECT_TRUE(onPaper("Размен"));
    EXPECT_TRUE(onPaper("300.00"));

    ASSERT_EQ(0, command(0x30, {"5"}).error);
    ASSERT_EQ(0, command(0x48, {"", "120.50"}).error);
    ASSERT_EQ(0, command(0x31, kPlace).error);
    EXPECT_TRUE(onPaper("120.50"));
    EXPECT_TRUE(onPaper("179.50"));  // what the drawer holds afterwards

    EXPECT_EQ("179.50", drawer());
    EXPECT_EQ("1", info(0x01, "7", 5));  // deposits
    EXPECT_EQ("1", info(0x01, "7", 6));  // withdrawals
    EXPECT_EQ("300.00", info(0x01, "8", 3));
    EXPECT_EQ("120.50", info(0x01, "8", 4));
}

TEST_F(CashAndCorrection, WithdrawalBeyondTheDrawerChangesNothing)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    ASSERT_EQ(0, command(0x30, {"4"}).error);
    ASSERT_EQ(0, command(0x48, {"", "300.00"}).error);
    ASSERT_EQ(0, command(0x31, kPlace).error);

    ASSERT_EQ(0, command(0x30, {"5"}).error);
    const std::string before = paper();
    EXPECT_EQ(0x0E, command(0x48, {"", "500.00"}).error);
    EXPECT_EQ(before, paper());
    ASSERT_EQ(0, command(0x31, kPlace).error);
    EXPECT_EQ("300.00", drawer());
    EXPECT_EQ("0.00", info(0x01, "8", 4));
    // An amount outside a cash document.
    ASSERT_EQ(0, command(0x30, {"1"}).error);
    EXPECT_EQ(1, command(0x48, {"", "1.00"}).error);
    EXPECT_EQ(17, ext());
    ASSERT_EQ(0, command(0x31, {}).error);
}

TEST_F(CashAndCorrection, FreeTextAndBarcodeInAServiceDocument)
{
    ASSERT_EQ(0, command(0x30, {"1"}).error);
    ASSERT_EQ(0, command(0x40, {"&Line "}).error);
    ASSERT_EQ(0, command(0x40, {"one"}).error);
    ASSERT_EQ(0, command(0x40, {"Second line", "16"}).error);
    ASSERT_EQ(0, command(0x41, {"", "", "", "8", "https://example.test/check"}).error);
    ASSERT_EQ(0, command(0x41, {"1", "2", "50", "2", "4600000000000"}).error);
    EXPECT_EQ(3, command(0x41, {"", "1", "", "2", "46"}).error);
    EXPECT_EQ(127, ext());
    ASSERT_EQ(0, command(0x40, {"After the codes"}).error);
    ASSERT_EQ(0, command(0x31, {}).error);
    EXPECT_TRUE(onPaper("Line one\n"));
    EXPECT_TRUE(onPaper("Second line"));
    EXPECT_TRUE(onPaper("After the codes"));
    // Text belongs in service documents only.
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(1, command(0x40, {"text"}).error);
    EXPECT_EQ(18, ext());
    ASSERT_EQ(0, command(0x32, {}).error);
}

TEST_F(CashAndCorrection, CorrectionReceiptIsStoredAndPrinted)
{
    // Opens the shift itself.
    ASSERT_EQ(0, command(0x58, {kCashier, "100.00", "0", "0", "0", "0", "0", "150324", "N-17", "", "0", "", "", "",
                                "", "", "R-1"})
                     .error);
    EXPECT_TRUE(onPaper("ЧЕК КОРРЕКЦИИ (ПРИХОД)"));
    EXPECT_TRUE(onPaper("ТИП КОРРЕКЦИИ САМОСТОЯТЕЛЬНО"));
    EXPECT_TRUE(onPaper("15.03.24 N-17"));
    EXPECT_TRUE(onPaper("НАЛИЧНЫМИ"));
    EXPECT_TRUE(onPaper("16.67"));
    EXPECT_EQ("1", info(0x01, "18", 1));
    EXPECT_EQ("100.00", info(0x01, "18", 2));
    // Refused while a receipt is open, and nothing more is counted.
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(1, command(0x58, {kCashier, "1.00", "0", "0", "0", "0", "0", "150324", "N", "", "0", "", "", "", "",
                                "", ""})
                     .error);
    EXPECT_EQ(9, ext());
    ASSERT_EQ(0, command(0x32, {}).error);
    EXPECT_EQ("1", info(0x01, "18", 1));

    stopCore();
    const uint32_t fd = lastFd();
    ASSERT_GT(fd, 0u);
    std::vector<Tlv> doc;
    EXPECT_EQ(31, archivedType(fd, &doc));  // correction receipt
    ASSERT_NE(nullptr, Find(doc, 1031));
    EXPECT_EQ(10000u, Le(Find(doc, 1031)->value));
    ASSERT_NE(nullptr, Find(doc, 1102));
    EXPECT_EQ(1667u, Le(Find(doc, 1102)->value));
    ASSERT_NE(nullptr, Find(doc, 1173));
    EXPECT_EQ(0u, Le(Find(doc, 1173)->value));
    ASSERT_NE(nullptr, Find(doc, 1174));
    const std::vector<Tlv> basis = Parse(Find(doc, 1174)->value);
    ASSERT_NE(nullptr, Find(basis, 1179));
    EXPECT_EQ("N-17", std::string(Find(basis, 1179)->value.begin(), Find(basis, 1179)->value.end()));
    ASSERT_NE(nullptr, Find(doc, 1192));
    ASSERT_NE(nullptr, Find(doc, 1021));
    EXPECT_EQ(kCashier, std::string(Find(doc, 1021)->value.begin(), Find(doc, 1021)->value.end()));
}

} // namespace
