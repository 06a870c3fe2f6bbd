// Receipts end to end: the fiscal core (printing into its -d text file) and
// the FN simulator as programs, the protocol over TCP. A register that is
// fiscalised gets its registration record and a registered storage module
// before it starts: the record is patched in the state files and the module
// is registered over its socket while the core is stopped (the core and the
// test never talk to the module at the same time).
#include "fiscal_fixture.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace fiscal;

class Receipts : public FiscalRegister {
protected:
    uint16_t salesCount()
    {
        Reply r = command(0x01, {"7"});
        return r.fields.size() >= 2 ? static_cast<uint16_t>(std::stoul(r.fields[1])) : 0xFFFF;
    }
    void packet(uint8_t code, const std::vector<std::string>& fields)
    {
        ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", ++packetId_, code, fields)));
    }
    uint8_t packetId_ = 0x60;
};

class NonFiscalReceipts : public Receipts {
protected:
    bool fiscal() const override { return false; }
};

// Every read of the storage module takes a while, so that the core can be
// stopped between the module's close of a receipt and its printing.
class SlowStorage : public Receipts {
protected:
    std::vector<std::string> fnArgs() const override { return {"--delay-ms", "50"}; }
};

TEST_F(Receipts, SaleIsSignedPrintedAndArchived)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    Reply close = command(0x31, {"", "", "", "Shop"});
    ASSERT_EQ(0, close.error);
    ASSERT_EQ(10u, close.fields.size());
    const uint32_t fd = static_cast<uint32_t>(std::stoul(close.fields[3]));
    const uint32_t fpd = static_cast<uint32_t>(std::stoul(close.fields[4]));
    EXPECT_GT(fd, 0u);
    EXPECT_GT(fpd, 0u);
    char line[64];
    std::snprintf(line, sizeof line, "\x94\x84 %u  \x94\x8f %010u", fd, fpd);  // "ФД ..  ФП .." in CP866
    EXPECT_EQ(line, close.fields[2]);

    const std::string p = paper();
    EXPECT_NE(std::string::npos, p.find("Товар"));
    const size_t change = p.find("СДАЧА");
    ASSERT_NE(std::string::npos, change);
    EXPECT_NE(std::string::npos, p.find("5.00", change));
    std::snprintf(line, sizeof line, "ФД %u  ФП %010u", fd, fpd);
    EXPECT_NE(std::string::npos, p.find(line));
    EXPECT_EQ(1, salesCount());
    // The printer library reports the QR code it does not draw into the text
    // file on its buffered standard output: more printing pushes it out.
    bool qr = false;
    for (int i = 0; i < 40 && !qr; ++i) {
        qr = root_.readFile("/fiscore.out").find("Skip print QR-code") != std::string::npos;
        if (!qr) {
            ASSERT_EQ(0, command(0x30, {"1"}).error);
            ASSERT_EQ(0, command(0x31, {}).error);
        }
    }
    EXPECT_TRUE(qr);

    stopCore();
    const std::vector<Tlv> doc = archived(fd);
    const Tlv* item = Find(doc, 1059);
    ASSERT_NE(nullptr, item);
    const std::vector<Tlv> members = Parse(item->value);
    ASSERT_NE(nullptr, Find(members, 1030));
    EXPECT_EQ(kGoods, std::string(Find(members, 1030)->value.begin(), Find(members, 1030)->value.end()));
    EXPECT_EQ((Bytes{0x01, 0x0F}), Find(members, 1023)->value);
    EXPECT_EQ(1000u, Le(Find(members, 1079)->value));
    EXPECT_EQ(1500u, Le(Find(members, 1043)->value));
    ASSERT_NE(nullptr, Find(doc, 1031));
    EXPECT_EQ(1500u, Le(Find(doc, 1031)->value));
    ASSERT_NE(nullptr, Find(doc, 1020));
    EXPECT_EQ(1500u, Le(Find(doc, 1020)->value));
    EXPECT_EQ(1u, Le(Find(doc, 1054)->value));
}

TEST_F(Receipts, RefusalsChangeNothing)
{
    // A return paying out more cash than the drawer holds, under cash control.
    openSale("3");
    ASSERT_EQ(0, command(0x47, {"0", "15.00"}).error);
    EXPECT_EQ(0x0E, command(0x31, {"", "", "", "Shop"}).error);
    EXPECT_EQ("67", command(0x00, {}).fields.at(2));  // still paid and open (0x43)
    ASSERT_EQ(0, command(0x32, {}).error);

    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    EXPECT_EQ(3, command(0x45, {"1", "", "1.00"}).error);  // a discount of a rouble or more
    EXPECT_EQ(124, ext());
    ASSERT_EQ(0, command(0x52, {"15.00"}).error);
    EXPECT_EQ(3, command(0x47, {"1", "15.01"}).error);  // non-cash beyond the total
    EXPECT_EQ(56, ext());
    ASSERT_EQ(0, command(0x52, {"15.00"}).error);
    ASSERT_EQ(0, command(0x47, {"1", "15.00"}).error);
    ASSERT_EQ(0, command(0x31, {"", "", "", "Shop"}).error);
    EXPECT_EQ(1, salesCount());
}

TEST_F(Receipts, WholeReceiptInOnePacket)
{
    ASSERT_EQ(0, command(0x30, {"18", "1", kCashier}).error);
    packet(0x42, {kGoods, "", "1.5", "10.00", "0"});
    packet(0x44, {});
    packet(0x47, {"0", "20.00"});
    Reply close = command(0x31, {"", "", "", "Shop"});
    ASSERT_EQ(0, close.error);
    EXPECT_EQ(10u, close.fields.size());
    EXPECT_EQ(1, salesCount());
    // The next document's commands are answered again.
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(0, command(0x42, {kGoods, "", "1", "1.00", "0"}).error);
}

TEST_F(Receipts, OpenReceiptIsAnnulledAtStartUp)
{
    openSale();
    killCore();
    startCoreD();
    EXPECT_EQ("0", command(0x00, {}).fields.at(2));
    EXPECT_TRUE(onPaper("ЧЕК АННУЛИРОВАН"));
    EXPECT_TRUE(onPaper("ПРИ ВКЛЮЧЕНИИ ЭЛЕКТРОПИТАНИЯ"));
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    openSale();  // the storage's receipt was cancelled: a new one opens
    ASSERT_EQ(0, command(0x47, {"0", "15.00"}).error);
    ASSERT_EQ(0, command(0x31, {"", "", "", "Shop"}).error);
}

TEST_F(SlowStorage, ReceiptCutOffBeforeItsPrintIsPrintedAgainAndCountedOnce)
{
    openSale();
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", 0x70, 0x31, {"", "", "", "Shop"})));
    bool closed = false;
    // Polls the core's log for the storage's close, written from its process.
    for (int i = 0; i < 3000 && !closed; ++i) {
        closed = log().find("receipt completed in the storage") != std::string::npos;
        if (!closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(closed);
    killCore();
    EXPECT_EQ(std::string::npos, paper().find("ИТОГ "));  // the closing block was not printed

    startCoreD();
    EXPECT_TRUE(onPaper("СБОЙ ПРИ ПЕЧАТИ"));
    EXPECT_TRUE(onPaper("ЧЕК НЕДЕЙСТВИТЕЛЕН"));
    EXPECT_EQ("0", command(0x00, {}).fields.at(2));
    EXPECT_EQ(1, salesCount());
    killCore();
    startCoreD();
    EXPECT_FALSE(onPaper("СБОЙ ПРИ ПЕЧАТИ"));
    EXPECT_EQ(1, salesCount());
}

TEST_F(NonFiscalReceipts, SaleWorksWithoutTheStorage)
{
    openSale();
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    Reply close = command(0x31, {});
    ASSERT_EQ(0, close.error);
    ASSERT_EQ(10u, close.fields.size());
    EXPECT_EQ("0", close.fields[3]);
    EXPECT_TRUE(onPaper("СДАЧА"));
    EXPECT_TRUE(onPaper("НЕФИСКАЛЬНЫЙ РЕЖИМ"));
    EXPECT_EQ(1, salesCount());
}

} // namespace
