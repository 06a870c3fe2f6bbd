// The Belarusian settings tables, status words, control tape, the report of
// the fixed memory unit and the SKNO date, against fcfake's control-unit
// model.
#include "test_bios_bel_fixture.h"

#include "receipt_new.h"

#include <ctime>

namespace {

using Fields = std::vector<std::string>;

class BiosBelTables : public BiosBelTest {
protected:
    void SetUp() override
    {
        BiosBelTest::SetUp();
        if (HasFatalFailure())
            return;
        connect(bios_);
    }
    void setTable(int table, const std::map<int, std::string>& cells)
    {
        model([&](fcfake::BelModel& m) { m.tables[table] = cells; });
    }
    std::map<int, std::string> table(int table)
    {
        return model([&](fcfake::BelModel& m) { return m.tables[table]; });
    }
    BIOS bios_;
};

TEST_F(BiosBelTables, PayTypeWritesKeepToIndicesTwoToFifteenAndEighteenCharacters)
{
    struct Case {
        int index;
        std::string name;
        bool ok;
    } cases[] = {
        {0, "Cash", false},
        {1, "Card", false},
        {16, "Other", false},
        {2, std::string(18, 'N'), true},
        {15, std::string(19, 'N'), false},
    };
    for (const Case& c : cases) {
        fake_.clearRecord();
        EXPECT_EQ(c.ok, bios_.bel()->writePayType(c.index, c.name)) << c.index << " " << c.name.size();
        EXPECT_EQ(c.ok ? 1u : 0u, sent(0xC8).size()) << c.index;
    }
    EXPECT_EQ(std::string(18, 'N'), table(32)[2]);
    std::string name;
    ASSERT_TRUE(bios_.bel()->readPayType(1, name)) << "index 1 can be read";
    EXPECT_FALSE(bios_.bel()->readPayType(16, name));
}

TEST_F(BiosBelTables, PayTypeListSkipsEmptyNamesAndTrimsBlanks)
{
    setTable(32, {{0, "CASH"}, {1, "CARD   "}, {5, "   "}});
    auto bel = bios_.bel();
    bel->payTypes.push_back({9, "stale"});
    ASSERT_TRUE(bel->readPayTypes());
    ASSERT_EQ(3u, bel->payTypes.size());
    const std::pair<int, std::string> want[] = {{0, "CASH"}, {1, "CARD"}, {5, " "}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i].first, bel->payTypes[i].index);
        EXPECT_EQ(want[i].second, bel->payTypes[i].name);
    }
    EXPECT_EQ(16u, sent(0xC7).size());
    // A failed read keeps the entries read before it.
    model([](fcfake::BelModel& m) {
        for (int i = 0; i < 3; ++i)
            m.injections[0xC7].push_back({0, true});
        m.injections[0xC7].push_back({1, false});
    });
    EXPECT_FALSE(bel->readPayTypes());
    EXPECT_EQ(2u, bel->payTypes.size());
}

TEST_F(BiosBelTables, DepartmentsOneToFourGetDefaultNamesWrittenBack)
{
    setTable(50, {{2, "Dairy"}});
    auto bel = bios_.bel();
    ASSERT_TRUE(bel->deps_read());
    ASSERT_EQ(16u, bel->deps.size());
    for (size_t i = 0; i < 16; ++i) {
        const int index = static_cast<int>(i) + 1;
        EXPECT_EQ(index, bel->deps[i].index);
        std::string want;
        if (index == 2)
            want = "Dairy";
        else if (index <= 4)
            want = toCp866("Отдел ") + std::to_string(index);
        EXPECT_EQ(want, bel->deps[i].name) << index;
    }
    const auto written = sent(0xC8);
    ASSERT_EQ(3u, written.size());
    EXPECT_EQ((Fields{"50", "4", toCp866("Отдел 4")}), written[2]);
    EXPECT_EQ(toCp866("Отдел 3"), table(50)[3]);
    std::string name;
    EXPECT_FALSE(bel->dep_name_read(0, name));
    EXPECT_FALSE(bel->dep_name_write("x", 17));
}

TEST_F(BiosBelTables, TaxRatesReadAsSixAndCountNamedOnes)
{
    setTable(40, {{0, toCp866("НДС 20%")}, {1, "   "}, {2, toCp866("НДС 10%")}});
    setTable(41, {{0, "20.00"}, {1, "0"}, {2, "10"}});
    auto bel = bios_.bel();
    BIOS::BEL::NDS nds;
    EXPECT_FALSE(bel->nds_read(6, nds));
    EXPECT_FALSE(bel->nds_read(-1, nds));
    EXPECT_TRUE(fake_.received().empty());
    ASSERT_TRUE(bel->ndss_read());
    ASSERT_TRUE(bel->ndss_read());
    ASSERT_EQ(6u, bel->ndss.size()) << "a second read replaces the list";
    EXPECT_EQ(toCp866("НДС 20%"), bel->ndss[0].name);
    EXPECT_DOUBLE_EQ(20.0, bel->ndss[0].value);
    EXPECT_EQ(2, bel->getNDSTableSize());

    bel->ndss[3] = {"VAT 25", 25};
    fake_.clearRecord();
    ASSERT_TRUE(bel->ndss_write(3));
    EXPECT_EQ((Fields{"40", "3", "VAT 25"}), sent(0xC8).at(0));
    EXPECT_EQ((Fields{"41", "3", "25.000000"}), sent(0xC8).at(1));
    EXPECT_FALSE(bel->nds_write(6, nds));
    // A refused read empties the list and leaves the error state alone.
    fbErrorClear();
    model([](fcfake::BelModel& m) { m.injections[0xC7].push_back({3, false}); });
    EXPECT_FALSE(bel->ndss_read());
    EXPECT_TRUE(bel->ndss.empty());
    EXPECT_FALSE(fbErrorSnapshot().wasErr);
}

TEST_F(BiosBelTables, StatusWordsFillTheFlags)
{
    struct Case {
        int fatal, current, doc, skno;
        bool ok;
        int type, state;
        bool open;
    } cases[] = {
        {0, 0x04, 0x25, 3, true, 5, 2, true},
        {0, 0x04, 0x0D, 0, false, 0, 0, false},
        {0, 0x04, 0x50, 0, false, 0, 0, true},
        {0, 0x04, 0x00, 65, false, 0, 0, false},
        {0, 0x04, 0x00, 64, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        BIOS::BEL& bel = *bios_.bel();
        bel.docOpenedType = bel.docOpenedState = bel.scno_state = 0;
        bel.is_shift_open = false;
        fake_.push(0xC9, {0,
                          {std::to_string(c.fatal), std::to_string(c.current), std::to_string(c.doc),
                           std::to_string(c.skno)}});
        EXPECT_EQ(c.ok, bel.kca_flgs_get()) << std::hex << c.doc;
        EXPECT_EQ(c.type, bel.docOpenedType) << std::hex << c.doc;
        EXPECT_EQ(c.state, bel.docOpenedState) << std::hex << c.doc;
        EXPECT_EQ(c.open, bel.docOpen) << std::hex << c.doc;
        EXPECT_TRUE(bel.is_shift_open) << "stored before any failing step";
        EXPECT_EQ(c.ok ? c.skno : 0, bel.getScno_state());
    }
    // Every bit to its member.
    model([](fcfake::BelModel& m) {
        m.fatalWord = 0x7F;
        m.currentExtraBits = 0x15B;
    });
    BIOS::BEL& bel = *bios_.bel();
    ASSERT_TRUE(bel.kca_flgs_get());
    EXPECT_TRUE(bel.is_wrong_NVR_sum && bel.is_wrong_conf_sum && bel.is_BEP_err && bel.is_wrong_BEP_sum &&
                bel.is_BEP_write_err && bel.is_BEP_not_auth && bel.is_KL_mem_err);
    EXPECT_TRUE(bel.is_start_failed && bel.is_study_mode && bel.is_shift_24h && bel.is_buffer_is_not_empty &&
                bel.is_close_shift_mem_err && bel.is_close_shift_err);
    EXPECT_FALSE(bel.is_shift_open);
}

TEST_F(BiosBelTables, ClosedReceiptReadsBackFromTheControlTapeAndIsAnnulled)
{
    auto bel = bios_.bel();
    bel->payments = {{0, 7000}, {2, 10000}};
    BelReceipt r = TwoPositions();
    ASSERT_TRUE(bios_.receipt_send_rb_bios(&r));
    BIOS::BEL::RECEIPT_FIS_DATA fis;
    ASSERT_TRUE(bel->rec_fis_data_get(fis));
    EXPECT_EQ(2, fis.type);
    ASSERT_GT(fis.docNumber, 0);

    DocFromKL doc;
    ASSERT_TRUE(bel->getDocFromKL(static_cast<uint32_t>(fis.docNumber), doc));
    Receipt_new receipt;
    receipt = doc;
    EXPECT_EQ(Receipt_new::SALE_ANNUL, receipt.TYPE);
    ASSERT_EQ(2u, receipt.positions.size());
    EXPECT_EQ("Milk", receipt.positions[0].goods_name);
    EXPECT_EQ(10000u, receipt.positions[0].total_pos_sum);
    EXPECT_EQ("Bread", receipt.positions[1].goods_name);
    EXPECT_EQ(6000u, receipt.positions[1].total_pos_sum);
    // 147.00 due, 70.00 cash and 100.00 card paid: 23.00 change from the cash.
    EXPECT_EQ(4700u, receipt.CASH_SUM);
    EXPECT_EQ(10000u, receipt.CASHLESS_SUM);

    std::vector<std::string> lines;
    ASSERT_TRUE(bel->KLDocRead(fis.docNumber, lines));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("Milk 2000 x 50.00 = 100.00", lines[1]);
    EXPECT_TRUE(bel->KLDocPrint(fis.docNumber));
    EXPECT_TRUE(bel->print_report_ctrl_tape());
    EXPECT_FALSE(bel->KLDocPrint(fis.docNumber + 100));

    double sums[16] = {};
    sums[0] = 47;
    sums[2] = 100;
    ASSERT_TRUE(bel->cancelDocBel(static_cast<uint32_t>(fis.docNumber), "annul", sums));
    EXPECT_EQ(std::to_string(fis.docNumber), sent(0xC3).at(0).at(0));
    EXPECT_TRUE(model([&](fcfake::BelModel& m) { return m.tape[static_cast<uint32_t>(fis.docNumber)].annulled; }));
    EXPECT_FALSE(bel->cancelDocBel(static_cast<uint32_t>(fis.docNumber), "annul", sums)) << "annulled once";
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosBelTables, FixedMemoryReportAsksForThePeriodToToday)
{
    model([](fcfake::BelModel& m) { m.reportPassword = "1234"; });
    auto bel = bios_.bel();
    ASSERT_TRUE(bel->print_report_fixed_mem_unit("1234", "150319", "Petrov"));
    Convert convert;
    const time_t now = convert.cur_unixtime_get();
    struct tm t {};
    localtime_r(&now, &t);
    char today[16];
    std::strftime(today, sizeof today, "%d%m%y", &t);
    EXPECT_EQ((Fields{"1", "150319", today, "1234", "Petrov"}), sent(0xCE).at(0));

    for (const char* bad : {"15031", "1503199", "15a319", ""}) {
        fake_.clearRecord();
        EXPECT_FALSE(bel->print_report_fixed_mem_unit("1234", bad, "Petrov")) << bad;
        EXPECT_TRUE(fake_.received().empty()) << bad;
    }
    for (bool before : {false, true}) {
        fbErrorClear();
        if (before)
            isCommandComplete(3, FB_OPERATION_LEVEL_1);
        EXPECT_FALSE(bel->print_report_fixed_mem_unit("9999", "150319", "Petrov"));
        EXPECT_EQ(before, fbErrorSnapshot().wasErr);
        EXPECT_EQ(before ? 3 : 0, fbErrorSnapshot().errCode);
    }
    EXPECT_NE(std::string::npos, logText().find("BEL print_report_bep():: НЕ ВЫПОЛНЕНО!"));
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosBelTables, SknoDateTimeNeedsTwelveDigits)
{
    struct Case {
        std::string date, time;
        bool ok;
    } cases[] = {
        {"150319", "101520", true},
        {"1503", "19101520", true},
        {"150319", "1015", false},
        {"15a319", "101520", false},
        {"150319", "1015200", false},
    };
    for (const Case& c : cases) {
        model([&](fcfake::BelModel& m) {
            m.sknoDate = c.date;
            m.sknoTime = c.time;
        });
        Convert::DATE_ISO_8601 d{};
        EXPECT_EQ(c.ok, bios_.bel()->getSKNODateTime(d)) << c.date << c.time;
        if (c.ok) {
            EXPECT_EQ((std::vector<int>{15, 3, 2019, 10, 15, 20}),
                      (std::vector<int>{d.day, d.month, d.year, d.hours, d.minutes, d.seconds}));
        }
    }
    EXPECT_EQ((Fields{"100", "1"}), sent(0xCF).at(0));
    EXPECT_EQ((Fields{"100", "2"}), sent(0xCF).at(1));
    model([](fcfake::BelModel& m) { m.injections[0xCF].push_back({3, false}); });
    Convert::DATE_ISO_8601 d{};
    EXPECT_FALSE(bios_.bel()->getSKNODateTime(d));
    EXPECT_TRUE(mutexFree());
}

}  // namespace
