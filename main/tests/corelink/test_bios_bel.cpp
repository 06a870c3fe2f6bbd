// The Belarusian document path against fcfake's control-unit model: the
// frames of a receipt and their order, the mixed payment map, warnings and
// refusals, the cash document, the next document number and the link rule.
#include "test_bios_bel_fixture.h"

#include "fcclient/solum_io.h"

namespace {

using Fields = std::vector<std::string>;

class BiosBel : public BiosBelTest {};

TEST_F(BiosBel, ReceiptGoesOutInOrderAndLandsOnTheControlTape)
{
    BIOS bios;
    connect(bios);
    bios.bel()->payments = {{0, 0}, {2, 15000}, {3, 0}};
    BelReceipt r = TwoPositions();
    ASSERT_TRUE(bios.receipt_send_rb_bios(&r));
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0xC1, 0x45, 0x45, 0xC1, 0x44, 0x45, 0x47, 0x47, 0xC2}), codes());
    EXPECT_EQ((Fields{"2", "16", "0", "1", "Ivanov", "11"}), sent(0xC0).at(0)) << "format 16 whatever it was";
    EXPECT_EQ(16, r.header.format);
    EXPECT_EQ((Fields{"Milk", "000000000000000000", "2.000", "50.00", "1", "1", "1"}), sent(0xC1).at(0));
    EXPECT_EQ((Fields{"Bread", "000000000000000000", "1.000", "60.00", "0", "2", "1"}), sent(0xC1).at(1));
    const auto adjust = sent(0x45);
    EXPECT_EQ((Fields{"1", "Promo", "500.00"}), adjust.at(0));
    EXPECT_EQ((Fields{"1", "Fee", "-200.00"}), adjust.at(1));
    EXPECT_EQ((Fields{"1", "Card", "1000.00"}), adjust.at(2));
    EXPECT_EQ((Fields{"2", "150.00", ""}), sent(0x47).at(0));
    EXPECT_EQ((Fields{"0", "0.00", ""}), sent(0x47).at(1)) << "cash last, even at zero; type 3 skipped";
    const auto tape = model([](fcfake::BelModel& m) { return m.tape; });
    ASSERT_EQ(1u, tape.size());
    const fcfake::BelDoc& doc = tape.begin()->second;
    EXPECT_EQ(2u, doc.items.size());
    EXPECT_EQ(1u, doc.payments.size());
    EXPECT_EQ(3u, doc.adjustments.size());
    EXPECT_FALSE(model([](fcfake::BelModel& m) { return m.docOpen; }));
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosBel, PaymentMapDecidesThePaymentsOrCancels)
{
    struct Case {
        std::map<int, uint64_t> map;
        uint8_t index;
        std::vector<Fields> payments;
        bool sent;
    } cases[] = {
        {{{2, 15000}, {5, 250}}, 16, {{"2", "150.00", ""}, {"5", "2.50", ""}}, true},
        {{{0, 16000}}, 16, {{"0", "160.00", ""}}, true},
        {{}, 16, {}, false},
        {{}, 1, {{"1", "0.00", ""}}, true},
    };
    for (const Case& c : cases) {
        BIOS bios;
        connect(bios);
        bios.bel()->payments = c.map;
        BelReceipt r = TwoPositions();
        r.payment.index = c.index;
        EXPECT_EQ(c.sent, bios.receipt_send_rb_bios(&r)) << c.map.size();
        EXPECT_EQ(c.payments, sent(0x47)) << c.map.size();
        const std::vector<uint8_t> got = codes();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(c.sent ? 0xC2 : 0x32, got.back());
        EXPECT_FALSE(model([](fcfake::BelModel& m) { return m.docOpen; }));
        EXPECT_TRUE(mutexFree());
    }
    EXPECT_NE(std::string::npos,
              logText().find("receipt_send_rb_bios:: НЕИЗВЕСТНЫЙ ТИП ОПЛАТЫ! Некорректный индекс оплаты = 16"));
}

TEST_F(BiosBel, PositionWithoutDiscountAndMarginNamesSendsOnlyThePosition)
{
    BIOS bios;
    connect(bios);
    BelReceipt r = TwoPositions();
    r.positions[0].discountName.clear();
    r.positions[0].marginName.clear();
    r.discountName.clear();
    r.payment.index = 0;
    r.payment.sum = 160;
    ASSERT_TRUE(bios.receipt_send_rb_bios(&r));
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0xC1, 0xC1, 0x44, 0x47, 0xC2}), codes());
}

TEST_F(BiosBel, RefusalInTheMiddleCancelsTheReceipt)
{
    BIOS bios;
    connect(bios);
    model([](fcfake::BelModel& m) { m.injections[0xC1].push_back({3, false}); });
    BelReceipt r = TwoPositions();
    r.payment.index = 0;
    EXPECT_FALSE(bios.receipt_send_rb_bios(&r));
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0xC1, 0x32}), codes());
    EXPECT_TRUE(fbErrorSnapshot().wasErr);
    EXPECT_EQ(3, fbErrorSnapshot().errCode);
    // An open that fails sends no cancel.
    fake_.clearRecord();
    model([](fcfake::BelModel& m) { m.injections[0xC0].push_back({1, false}); });
    EXPECT_FALSE(bios.receipt_send_rb_bios(&r));
    EXPECT_EQ((std::vector<uint8_t>{0xC0}), codes());
    BelReceipt* none = nullptr;
    EXPECT_FALSE(bios.receipt_send_rb_bios(none));
    EXPECT_TRUE(mutexFree());
}

// The Belarusian table has no one-byte code below level 1, so the warnings
// here are those of the Russian table (96 is level 0).
TEST_F(BiosBel, OpenWithAWarningFailsWhileCloseWithAWarningSucceeds)
{
    BIOS bios;
    connect(bios, COUNTRY_RUSSIA);
    model([](fcfake::BelModel& m) { m.injections[0xC0].push_back({96, true}); });
    BelOpenDoc doc;
    EXPECT_FALSE(bios.bel()->openDoc(&doc));
    FbErrorState s = fbErrorSnapshot();
    EXPECT_TRUE(s.wasWarning);
    EXPECT_EQ(96, s.warnCode);
    EXPECT_FALSE(s.wasErr);
    ASSERT_TRUE(bios.bel()->cancelDoc());

    fbErrorClear();
    model([](fcfake::BelModel& m) { m.injections[0xC2].push_back({96, true}); });
    BelReceipt r = TwoPositions();
    r.payment.index = 0;
    EXPECT_TRUE(bios.receipt_send_rb_bios(&r));
    s = fbErrorSnapshot();
    EXPECT_TRUE(s.wasWarning);
    EXPECT_EQ(96, s.warnCode);
    EXPECT_EQ(1u, model([](fcfake::BelModel& m) { return m.tape.size(); }));
}

TEST_F(BiosBel, OpenShiftFailsOnAnyCodeWithoutTouchingTheErrorState)
{
    BIOS bios;
    connect(bios, COUNTRY_RUSSIA);
    for (uint8_t code : {1, 8, 96}) {
        model([code](fcfake::BelModel& m) { m.injections[0xC5].push_back({code, false}); });
        EXPECT_FALSE(bios.bel()->openShift()) << int(code);
        const FbErrorState s = fbErrorSnapshot();
        EXPECT_FALSE(s.wasErr || s.wasWarning) << int(code);
        EXPECT_EQ(0, s.errCode + s.warnCode);
    }
    EXPECT_TRUE(bios.bel()->openShift());
    uint64_t shift = 0;
    ASSERT_TRUE(bios.bel()->curShiftNum(shift));
    EXPECT_EQ(1u, shift);
    EXPECT_TRUE(bios.bel()->closeShift("Petrov"));
    EXPECT_EQ((Fields{"Petrov"}), sent(0xC6).at(0));
}

TEST_F(BiosBel, CashDocumentCancelsTheDocumentTheStatusReportedOpen)
{
    BIOS bios;
    connect(bios);
    model([](fcfake::BelModel& m) {
        m.shiftOpen = true;
        m.docOpen = true;
        m.docType = 2;
        m.docPhase = 1;
    });
    ASSERT_TRUE(bios.bel()->kca_flgs_get());
    ASSERT_TRUE(bios.bel()->docOpen);
    fake_.clearRecord();
    BelOpenDoc doc;
    doc.type = 4;
    ASSERT_TRUE(bios.bel()->insRes(&doc, 12.5));
    EXPECT_EQ((std::vector<uint8_t>{0x32, 0xC0, 0x48, 0xC2}), codes());
    EXPECT_EQ(toCp866("рубли"), sent(0x48).at(0).at(0));
    EXPECT_EQ("12.50", sent(0x48).at(0).at(1));
    const auto tape = model([](fcfake::BelModel& m) { return m.tape; });
    ASSERT_EQ(1u, tape.size());
    EXPECT_EQ(1250, tape.begin()->second.cash);

    // A refused cash sum cancels the document it opened.
    fake_.clearRecord();
    bios.bel()->docOpen = false;
    model([](fcfake::BelModel& m) { m.injections[0x48].push_back({1, false}); });
    EXPECT_FALSE(bios.bel()->insRes(&doc, 1));
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x48, 0x32}), codes());
    EXPECT_FALSE(bios.bel()->insRes(nullptr, 1));
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosBel, NextDocumentNumberFromTheSecondField)
{
    BIOS bios;
    connect(bios);
    struct Case {
        Fields fields;
        int want;
    } cases[] = {
        {{"8", "5120"}, 5120},
        {{"8"}, -1},
        {{"8", std::string(128, '7')}, -1},
        {{"8", std::string(127, '0') }, 0},
    };
    for (const Case& c : cases) {
        fake_.push(0x02, {0, c.fields});
        EXPECT_EQ(c.want, bios.bel()->getNextDocNum()) << c.fields.size();
    }
    model([](fcfake::BelModel& m) { m.lastDocNumber = 41; });
    EXPECT_EQ(42, bios.bel()->getNextDocNum()) << "the model's own answer";
    EXPECT_EQ((Fields{"8"}), sent(0x02).at(0));
    fake_.push(0x02, {3, {}});
    EXPECT_EQ(-1, bios.bel()->getNextDocNum());
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosBel, LinkOperationsRefuseUntilConnectedAndSendNothing)
{
    BIOS bios;
    pointAt(bios);
    auto bel = bios.bel();
    BelOpenDoc doc;
    BelPosition pos;
    uint64_t shift = 0;
    const double sums[16] = {};
    DocFromKL kl;
    BelReceipt r = TwoPositions();
    r.payment.index = 0;
    const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
        {"openDoc", [&] { return bel->openDoc(&doc); }},
        {"addPositionToCheck", [&] { return bel->addPositionToCheck(&pos); }},
        {"subTotal", [&] { return bel->subTotal(); }},
        {"addDiscountRubles", [&] { return bel->addDiscountRubles("d", 1, 1); }},
        {"addMarginRubles", [&] { return bel->addMarginRubles("m", 1); }},
        {"closeDoc", [&] { return bel->closeDoc(); }},
        {"cancelDoc", [&] { return bel->cancelDoc(); }},
        {"cancelDocBel", [&] { return bel->cancelDocBel(1, "x", sums); }},
        {"openShift", [&] { return bel->openShift(); }},
        {"closeShift", [&] { return bel->closeShift("c"); }},
        {"curShiftNum", [&] { return bel->curShiftNum(shift); }},
        {"getDocFromKL", [&] { return bel->getDocFromKL(1, kl); }},
        {"receipt_send_rb_bios", [&] { return bios.receipt_send_rb_bios(&r); }},
        {"insRes", [&] { return bel->insRes(&doc, 1); }},
    };
    for (const auto& op : ops)
        EXPECT_FALSE(op.second()) << op.first;
    EXPECT_TRUE(fake_.received().empty());
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("BIOS::openDoc()  Ошибка! Соединение не проинициализированно!"));
    EXPECT_NE(std::string::npos, log.find("BIOS::openShift()  Ошибка! Соединение не проинициализированно!"));
    EXPECT_NE(std::string::npos,
              log.find("virtual bool BIOS::BEL::subTotal()  Ошибка! Соединение не проинициализированно!"));

    ASSERT_TRUE(bios.initConnection());
    EXPECT_TRUE(bel->openShift());
    EXPECT_TRUE(bel->curShiftNum(shift));
    EXPECT_TRUE(bios.receipt_send_rb_bios(&r));
    EXPECT_TRUE(mutexFree());
}

}  // namespace
