// Printing from the storage's archive over TCP: command 0x73 prints the
// summary of one document or of every registration; a receipt whose storage
// close was cut off by a restart is printed again in full from its TLVs.
#include "fiscal_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace fiscal;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PrintArchive : public FiscalRegister {};

TEST_F(PrintArchive, EveryRegistrationSummaryThenTheStorageSaysNoMore)
{
    Reply r = command(0x73, {"0"});
    ASSERT_EQ(0, r.error);
    const std::string p = paper(true);
    EXPECT_EQ(1u, Count(p, "ОТЧЕТ О РЕГ.")) << p;
    EXPECT_NE(std::string::npos, p.find("ФД 1\n")) << p;
    EXPECT_NE(std::string::npos, p.find("ИНН 7701234567")) << p;
    EXPECT_NE(std::string::npos, p.find("РН ККТ " + std::string(kRegNumber))) << p;
    EXPECT_NE(std::string::npos, p.find("СНО ОСН\n")) << p;
    EXPECT_NE(std::string::npos, p.find("РЕЖИМ РАБОТЫ  РЕЖИМ ЧЕКОВ")) << p;
    EXPECT_NE(std::string::npos, p.find(std::string(44, '-'))) << p;
}

struct SummaryCase {
    uint32_t fd;
    std::vector<std::string> lines;
};

class PrintArchiveSummary : public PrintArchive, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(PrintArchiveSummary, PrintsTheTitleAndTheFieldsOfItsType)
{
    sale();
    ASSERT_EQ(0, command(0x73, {std::to_string(GetParam().fd)}).error);
    const std::string p = paper(true);
    for (const std::string& line : GetParam().lines)
        EXPECT_NE(std::string::npos, p.find(line)) << line << "\n" << p;
    EXPECT_EQ(std::string::npos, p.find("ПОДТВЕРЖДЕНИЕ")) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Types, PrintArchiveSummary,
    ::testing::Values(SummaryCase{2, {"ОТЧЕТ ОБ ОТКР. СМ.\n", "ФД 2\n", "СМЕНА 1\n"}},
                      SummaryCase{3, {"КАССОВЫЙ ЧЕК\n", "ФД 3\n", "ТИП ОПЕРАЦИИ  ПРИХОД\n", "СУММА ОПЕРАЦИИ", "15.00"}}));

TEST_F(PrintArchive, RefusedWithAnOpenDocumentOrUnknownNumber)
{
    openSale();
    EXPECT_EQ(1, command(0x73, {"1"}).error);
    EXPECT_EQ(9, ext());
    ASSERT_EQ(0, command(0x32, {}).error);
    EXPECT_EQ(0x48, command(0x73, {"77"}).error);  // the storage holds no such document
}

class PrintArchiveLong : public PrintArchive {
protected:
    uint8_t ffd() const override { return 3; }
};

// Format 1.1 reads the archive with the newer command; the storage answers
// a receipt in its long form, with the payment breakdown and without the
// confirmation flag, and other documents in the short form.
TEST_F(PrintArchiveLong, NewerArchiveCommandPrintsTheReceiptsBreakdown)
{
    sale();
    ASSERT_EQ(0, command(0x73, {"3"}).error);
    std::string p = paper(true);
    EXPECT_NE(std::string::npos, p.find("КАССОВЫЙ ЧЕК\n")) << p;
    EXPECT_NE(std::string::npos, p.find("ФД 3\n")) << p;
    EXPECT_NE(std::string::npos, p.find("ТИП ОПЕРАЦИИ  ПРИХОД\n")) << p;
    const size_t total = p.find("СУММА ОПЕРАЦИИ");
    ASSERT_NE(std::string::npos, total) << p;
    EXPECT_NE(std::string::npos, p.find("15.00", total)) << p;
    const size_t cash = p.find("СУММА НАЛИЧН.");
    ASSERT_NE(std::string::npos, cash) << p;
    EXPECT_NE(std::string::npos, p.find("15.00", cash)) << p;
    EXPECT_EQ(std::string::npos, p.find("СУММА БЕЗНАЛИЧ.")) << p;  // zero sums are left out
    EXPECT_EQ(std::string::npos, p.find("ПОДТВЕРЖДЕНИЕ")) << p;

    ASSERT_EQ(0, command(0x73, {"2"}).error);
    p = paper(true);
    EXPECT_NE(std::string::npos, p.find("ОТЧЕТ ОБ ОТКР. СМ.\n")) << p;
    EXPECT_NE(std::string::npos, p.find("СМЕНА 1\n")) << p;
}

// The storage completed the receipt, the register was stopped before it
// knew: at the next start the receipt is printed again from the archive.
TEST_F(PrintArchive, ReceiptCutOffAtCloseIsReprintedFromItsTags)
{
    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    stopCore();
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        ASSERT_TRUE(fn.ok());
        time_t now = ::time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        Bytes end = {static_cast<uint8_t>(t.tm_year - 100), static_cast<uint8_t>(t.tm_mon + 1),
                     static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_hour),
                     static_cast<uint8_t>(t.tm_min), 1, 0xDC, 0x05, 0, 0, 0};  // sale of 15.00
        ASSERT_EQ(0, fn.exchange(0x16, end));
    }
    std::string doc = root_.readFile("/solum_memory_files/solum_docNvr.bin");
    ASSERT_FALSE(doc.empty());
    doc[0] = static_cast<char>(static_cast<uint8_t>(doc[0]) | 0x80);  // the close was under way
    root_.writeFile("/solum_memory_files/solum_docNvr.bin", doc);
    ::unlink(root_.at("/printer_UTF8.txt").c_str());
    startCoreD();
    const std::string p = paper(true);
    EXPECT_NE(std::string::npos, p.find("ФД 3  ФП ")) << p;
    EXPECT_NE(std::string::npos, p.find("ФН " + std::string(kFnNumber))) << p;
    EXPECT_NE(std::string::npos, p.find("СМЕНА 0001")) << p;
    EXPECT_NE(std::string::npos, p.find("ЧЕК 0001")) << p;
    EXPECT_NE(std::string::npos, p.find("15.00")) << p;
    // The storage's copy names the register and the user.
    EXPECT_NE(std::string::npos, p.find("РН ККТ " + std::string(kRegNumber) + " ИНН    " + kInn)) << p;
}

}  // namespace
