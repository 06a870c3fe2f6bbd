// The register's counters meet the real fiscal core: the state record image
// written through BIOS and read back, the core's shift counters after real
// sales, its reports on the printer simulator and the serial number
// assignment. The fixture's own connection is closed before BIOS connects:
// the core serves one client at a time.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "convert.h"
#include "counters.h"
#include "fcclient/fclib.h"
#include "fcclient/solum_io.h"
#include "fcclient/texts.h"
#include "bios_fixture.h"
#include "logstore/logstore.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

class CountersCore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        root_.mkdirs("/Varno");
        libSetTimeouts(3000, 30000);
    }
    // Closes the fixture's connection and connects BIOS instead.
    void connect(BIOS& bios)
    {
        conn_.close();
        ConnectBios(bios, port_);
    }
    // Every page printsim has finished, as one text.
    std::string pages()
    {
        return PaperText(root_);
    }
    // Waits until the pages hold the text (a page is written at its cut).
    bool printed(const std::string& text)
    {
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 250; ++i) {
            if (pages().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    size_t count(const std::string& what)
    {
        const std::string l = log();
        size_t n = 0;
        for (size_t p = l.find(what); p != std::string::npos; p = l.find(what, p + 1))
            ++n;
        return n;
    }
    // A raw exchange over the library's connection; the reply data.
    std::string raw(uint8_t code, const std::vector<int>& fields)
    {
        std::lock_guard<std::mutex> g(BIOS::commandMutex());
        solum_io.makeFirstPartPacketToSend(code);
        for (int f : fields)
            solum_io.addByte(f);
        solum_io.makeEndPartPacket();
        EXPECT_EQ(0, solum_io.sendData()) << "command " << int(code);
        std::string answer;
        solum_io.readData(answer);
        return answer;
    }
};

TEST_F(CountersCore, StateRecordImageIsWrittenInTwentyChunksAndReadBack)
{
    Counters c;
    struct Set {
        const DYNAMIC_MASK* mask;
        int64_t value;
    };
    for (const Set& s : {Set{&CASH_IN_FINAL, 150000}, Set{&CASH_ON_TOP, 100000}, Set{&CURR_SHIFT_NUM, 7},
                         Set{&CURR_RECEIPT_NUM, 3}, Set{&ADVENT, 50000}, Set{&ADVENT_CNT, 3}, Set{&ADVENT_CARD_CNT, 2},
                         Set{&ADVENT_TOTAL, 50000}})
        ASSERT_EQ(0, c.set(*s.mask, s.value));
    NVR nvr;
    c.convertToNvr(nvr, false);

    BIOS bios;
    connect(bios);
    const size_t before = count("Writing nvr");
    ASSERT_TRUE(bios.rus()->setNVR(nvr));
    // Polls the core's log: its lines come after the reply.
    for (int i = 0; i < 200 && count("Writing nvr") < before + 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(before + 20, count("Writing nvr"));
    EXPECT_EQ(1u, count("Writing nvr: type 3 address 0xF4C0 size 35"));

    const std::string hex = raw(0x91, {3, 0xF000, static_cast<int>(NVR::SIZE)});
    ASSERT_EQ(2 * NVR::SIZE, hex.size());
    // The core keeps its own checksum in the last two bytes.
    EXPECT_EQ(Convert::hex2ASCII(nvr.bytes.data(), NVR::SIZE - 2).substr(0, 2 * (NVR::SIZE - 2)),
              [&] {
                  std::string lower = hex.substr(0, 2 * (NVR::SIZE - 2));
                  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                  return lower;
              }());
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    char cash[32];
    ASSERT_EQ(0, getKKTInfo(7, cash, sizeof cash));
    EXPECT_STREQ("1500.00", cash);
    unsigned long long shift = 0;
    ASSERT_EQ(0, libGetCounters_CurShiftNum(shift));
    EXPECT_EQ(7u, shift);
}

TEST_F(CountersCore, ReadersReturnTheCoresShiftFiguresAfterACashAndACardSale)
{
    sale();  // 15.00 in cash
    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"1", "15.00"}).error);
    ASSERT_EQ(0, command(0x31, fiscal::kPlace).error);
    const std::string xz = info(0x01, "12", 2);  // the document number of the core's own reply

    BIOS bios;
    connect(bios);
    OPERATION<double> sums;
    ASSERT_TRUE(bios.getCounters_SaleSumByPay(sums));
    EXPECT_DOUBLE_EQ(15.0, sums.CASH);
    EXPECT_DOUBLE_EQ(15.0, sums.CARD);
    EXPECT_DOUBLE_EQ(0.0, sums.ADVANCE);
    OPERATION<unsigned long long> counts;
    ASSERT_TRUE(bios.getCounters_SaleCntByPay(counts));
    EXPECT_EQ(1u, counts.CASH);
    EXPECT_EQ(1u, counts.CARD);
    REC_CNTS receipts;
    ASSERT_TRUE(bios.getCounters_RecCntsByType(receipts));
    EXPECT_EQ(2u, receipts.SALE);
    EXPECT_EQ(0u, receipts.RET);
    unsigned long long shift = 0;
    ASSERT_TRUE(bios.getCounters_CurShiftNum(shift));
    EXPECT_EQ(1u, shift);
    X_Z_DATA data;
    ASSERT_TRUE(bios.getCounters_XZ(data));
    EXPECT_EQ(xz, std::to_string(data.DOC_NUM));
    EXPECT_FALSE(data.OPERATION_CNT.empty());
    double departments[16] = {};
    EXPECT_TRUE(bios.getCounters_depSaleSum(departments));
    TAX_SUMS taxes;
    EXPECT_TRUE(bios.getCounters_TaxSumsSale(taxes));
    COR_DATA corrections;
    EXPECT_TRUE(bios.getCounters_CorData(corrections));
    EXPECT_EQ(0u, corrections.CNT);
}

TEST_F(CountersCore, ReportsArePrinted)
{
    BIOS bios;
    connect(bios);
    EXPECT_TRUE(bios.printXReport(fiscal::kCashier));
    EXPECT_TRUE(printed("ОТЧЕТ X")) << pages();
    // Document 1 of the storage is the registration report.
    EXPECT_TRUE(bios.printFnDocs(1));
    EXPECT_TRUE(printed("ОТЧЕТ О РЕГ.\n\nДАТА И ВРЕМЯ")) << pages();
    EXPECT_TRUE(printed("ФД 1\n")) << pages();
    bios.printBIOSTechReport();
    EXPECT_TRUE(printed("СОСТОЯНИЕ НАСТРОЕК ККТ")) << pages();
    bios.printLastFiscalReport();
    EXPECT_TRUE(printed("      КОПИЯ ОТСУТСТВУЕТ.")) << pages();
    EXPECT_FALSE(fbErrorSnapshot().wasErr);
}

TEST_F(CountersCore, ZeroingSendsNothingForAShortNumberAndAssignsAFullOne)
{
    BIOS bios;
    connect(bios);
    const std::string command = fcclient::CommandText(0x90);
    const size_t before = count(command);
    EXPECT_FALSE(bios.techZeroing("0010000001234"));
    EXPECT_TRUE(bios.techZeroing("00100000054321"));
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    char serial[32];
    ASSERT_EQ(0, getKKTInfo(1, serial, sizeof serial));
    EXPECT_STREQ("00100000054321", serial);
    // Polls the core's log: its lines come after the reply.
    for (int i = 0; i < 200 && count(command) < before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(before + 1, count(command));
}

}  // namespace
