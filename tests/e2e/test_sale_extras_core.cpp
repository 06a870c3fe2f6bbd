// The sale extras of a Menu with its whole object graph against the real
// fiscal core, FN simulator and printer simulator of a registered register
// with its shift open: the marks of the payment-method items, the receipt's
// paying agent and legal-entity buyer reach the storage's archive, the
// receipt's check text is printed as a QR code that zbarimg reads back from
// the printer's picture, and the agent guard sees the open shift.
//
// The sale screen is not on this branch: the receipt goes to the core the way
// the fiscalization sends the receipt model (its lines with the
// calculation-method sign of their marks, the receipt's agent and buyer)
// through BIOS::receipt_send_rf_bios.
#include "EncodeConvertor.h"
#include "bios_fixture.h"
#include "menu_core.h"
#include "bsp.h"
#include "constants.h"
#include "menu.h"
#include "agentsDB.h"
#include "goods.h"
#include "receiptsDb.h"
#include "printer_events.h"
#include "sms_probe.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "convert.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using fiscal::Find;
using fiscal::Le;
using fiscal::Tlv;

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void PressKeys(const std::string& keys)
{
    static const uint8_t digit[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    for (char c : keys)
        Press(c == 'E' ? uint8_t(KEY_ENTER) : c == 'C' ? uint8_t(KEY_CANCEL) : digit[c - '0']);
}

std::string Text(const Tlv* t) { return t ? std::string(t->value.begin(), t->value.end()) : "<none>"; }

class SaleExtrasCore : public PrintedRegister {
protected:
    // Paying agents and attorneys are registered.
    uint8_t agentKinds() const override { return 4 | 16; }
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
        menu_->menu_tree_create();
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    template <class F>
    void dialog(F call)
    {
        auto f = std::async(std::launch::async, call);
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(15)));
    }
    void item(int id, const std::string& keys)
    {
        PressKeys(keys);
        dialog([&] { menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(id)); });
    }
    // A piece good in both records of the receipt in progress.
    void addLine(const std::string& name, uint64_t sum)
    {
        Positions& list = *menu_->goods->positions;
        list.setTaxes(menu_->taxes);
        Positions::Position line;
        line.goods.goods_type = GoodsData::GOODS_COUNTABLE;
        line.quantity = 1;
        line.price = line.goods.price = sum;
        line.total_sum_pos = sum;
        list.positions.push_back(line);
        Position_new pos;
        pos.goods_type = static_cast<uint64_t>(GoodsData::GOODS_COUNTABLE);
        pos.goods_name = toCp866(name);
        pos.quantity = 1;
        pos.pos_cost = pos.unit_price = sum;
        pos.total_pos_sum = sum;
        menu_->receipt.positions.push_back(pos);
        const unsigned n = static_cast<unsigned>(list.positions.size());
        list.calc_total_sum_receipt(n);
        menu_->receipt.TOTAL_SUM_RECEIPT = list.get_total_sum_receipt();
        menu_->setCurPosSale(n);
    }
    // The receipt model as the fiscalization sends it, paid in cash.
    BIOS::RUS::RECEIPT coreReceipt()
    {
        const Receipt_new& rec = menu_->receipt;
        BIOS::RUS::RECEIPT r;
        r.header.cashier = toCp866("Иванов");
        int number = 0;
        for (const Position_new& p : rec.positions) {
            BIOS::RUS::Position b;
            b.name = p.goods_name;
            b.quantity = 1;
            b.price = static_cast<double>(p.total_pos_sum) / 100.0;
            b.posNumber = ++number;
            b.calcMethod = Menu::calcMethodOf(p, rec);
            r.positions.push_back(b);
        }
        if (rec.agent.getAgentType() != Agent::WITHOUT_AGENT)
            r.agent = rec.agent;
        r.buyer = rec.LEGAL_ENTITY_NAME;
        r.buyerInn = rec.LEGAL_ENTITY_INN;
        r.payIndex = 0;
        r.paySum = static_cast<double>(menu_->goods->positions->get_total_sum_receipt());
        return r;
    }
    // Sends the receipt and starts the next one from empty.
    uint32_t send()
    {
        BIOS::RUS::RECEIPT r = coreReceipt();
        EXPECT_TRUE(menu_->bios->receipt_send_rf_bios(&r, menu_->config)) << menu_->bios->lastExtendedError;
        menu_->goods->positions->clean_receipt();
        menu_->receipt.positions.clear();
        menu_->receipt.clc_mthd_set(0, 0);
        return r.fdNumber;
    }
    // The calculation-method signs of a document's lines, in order.
    std::vector<uint64_t> signs(const std::vector<Tlv>& doc)
    {
        std::vector<uint64_t> out;
        for (const Tlv& t : doc)
            if (t.tag == 1059) {
                const std::vector<Tlv> line = fiscal::Parse(t.value);
                out.push_back(Find(line, 1214) ? Le(Find(line, 1214)->value) : 0);
            }
        return out;
    }
    std::unique_ptr<Menu> menu_;
};

TEST_F(SaleExtrasCore, PositionMarksReachTheStorageAsTheirCalculationMethods)
{
    // Full prepayment on the first line, a credit of 30.00 on the second.
    addLine("Товар 1", 10000);
    addLine("Товар 2", 5000);
    menu_->setCurPosSale(1);
    item(226, "");
    menu_->setCurPosSale(2);
    item(230, "30E");
    const uint32_t first = send();
    // The whole sum as credit: full credit.
    addLine("Товар 3", 2000);
    item(230, "20E");
    const uint32_t second = send();
    // A credit payment receipt.
    addLine("Оплата кредита", 4000);
    item(231, "40E");
    ASSERT_TRUE(menu_->receipt.CLC_CREDIT_PAY);
    const uint32_t third = send();
    menu_.reset();
    stopCore();
    EXPECT_EQ((std::vector<uint64_t>{1, 5}), signs(archived(first)));
    EXPECT_EQ((std::vector<uint64_t>{6}), signs(archived(second)));
    EXPECT_EQ((std::vector<uint64_t>{7}), signs(archived(third)));
}

TEST_F(SaleExtrasCore, TheSalesFiscalizationCarriesTheMarksToTheStorage)
{
    // The same marks as above, sent by the sale screen's own fiscalization.
    addLine("Товар 1", 10000);
    addLine("Товар 2", 5000);
    menu_->setCurPosSale(1);
    item(226, "");
    menu_->setCurPosSale(2);
    item(230, "30E");
    Receipt_new& rec = menu_->receipt;
    rec.payments = {{Receipt_new::PAYMENT_CASH, menu_->goods->positions->get_total_sum_receipt()}};
    ASSERT_EQ(0, menu_->receipt_send_rf(menu_->goods->positions.get(), &rec)) << menu_->bios->lastExtendedError;
    const uint32_t fd = static_cast<uint32_t>(rec.FD_NUMBER);
    ASSERT_NE(0u, fd);
    menu_.reset();
    stopCore();
    EXPECT_EQ((std::vector<uint64_t>{1, 5}), signs(archived(fd)));
}

TEST_F(SaleExtrasCore, ReceiptAgentOfKindFourAndTheLegalEntityBuyerReachTheStorage)
{
    Agent a(Agent::PAYING_AGENT);
    a.set(Agent::ATTR_AGENT_NAME, toCp866("Агент \"Юг\"; 1"));
    a.set(Agent::ATTR_AGENT_TEL_NUM, "+79161234567");
    a.set(Agent::ATTR_BILLING_OPERATOR_TEL_NUM, "+79161234568");
    a.set(Agent::ATTR_PROVIDER_TEL_NUM, "+79161234569");
    a.set(Agent::ATTR_PROVIDER_NAME, toCp866("Поставщик"));
    ASSERT_TRUE(menu_->agentsDb->add(a));
    menu_->config.AGENT_MASK = Agent::PAYING_AGENT;
    ASSERT_EQ(0, menu_->sqlWrapper->updateOptimized(0, ::AGENT_MASK, &menu_->config));
    addLine("Услуга", 15050);
    // Item 234 in the receipt mode: kind 1, its agent 1, the notice confirmed.
    menu_->specPayTree.current = menu_->specPayTree.root->FindItmById(234);
    item(234, "11E");
    ASSERT_EQ(Agent::PAYING_AGENT, menu_->receipt.agent.getAgentType());
    // Item 235: the INN, the name "А" (the keypad's first letter), the notice.
    item(235, "7707083893E8EE");
    EXPECT_EQ("7707083893", menu_->receipt.LEGAL_ENTITY_INN);
    EXPECT_EQ(toCp866("А"), menu_->receipt.LEGAL_ENTITY_NAME);
    // The receipt store keeps both.
    ASSERT_EQ(0, menu_->receiptsDb->createReceiptsDb());
    menu_->receipt.RECEIPT_NUM = 1;
    ASSERT_EQ(0, menu_->receiptsDb->saveReceipt(menu_->receipt));
    EXPECT_EQ("7707083893|" + toCp866("А") + "\n",
              SqliteRows(root_.at("/Varno/receiptsDb.db"), "SELECT LEGAL_ENTITY_INN, LEGAL_ENTITY_NAME FROM RECEIPTS;"));
    const uint32_t fd = send();
    menu_.reset();
    stopCore();
    const std::vector<Tlv> doc = archived(fd);
    ASSERT_NE(nullptr, Find(doc, 1057));
    EXPECT_EQ(4u, Le(Find(doc, 1057)->value));
    std::vector<uint16_t> order;
    for (const Tlv& t : doc)
        if (t.tag == 1057 || t.tag == 1073 || t.tag == 1074 || t.tag == 1171 || t.tag == 1226)
            order.push_back(t.tag);
    EXPECT_EQ((std::vector<uint16_t>{1057, 1073, 1074, 1171}), order);
    EXPECT_EQ("+79161234567", Text(Find(doc, 1073)));
    EXPECT_EQ("+79161234568", Text(Find(doc, 1074)));
    EXPECT_EQ("+79161234569", Text(Find(doc, 1171)));
    EXPECT_EQ(0u, Text(Find(doc, 1228)).find("7707083893"));
    EXPECT_EQ(toCp866("А"), Text(Find(doc, 1227)));
}

TEST_F(SaleExtrasCore, APaidReceiptGoesByTheBuyersTelephoneAndTheNextOneWithoutItDoesNot)
{
    auto* probe = new SmsProbe;
    delete menu_->net;
    menu_->net = probe;
    // Item 242: the buyer's telephone; then the card payment's completion
    // with its farewell confirmed.
    // The registration number the configuration of a registered register holds.
    menu_->config.KKT_REG_NUM = "0000000001023070";
    addLine("Товар", 15050);
    item(242, "9161234567E");
    ASSERT_EQ("+79161234567", menu_->receipt.TEL_NUMBER);
    PressKeys("E");
    dialog([&] { EXPECT_EQ(4, menu_->pay_by_card_success(Receipt_new::SALE, 15050, Receipt_new::PAYMENT_CASHLESS)); });
    ASSERT_EQ(1u, probe->sent.size());
    EXPECT_EQ("+79161234567", probe->sent[0].first);
    // The register's number and the total (the fiscal sign is checked
    // against the archive below).
    const std::string sms = probe->sent[0].second;
    EXPECT_EQ(0u, sms.find("KKT " + menu_->config.KKT_REG_NUM + " ")) << sms;
    EXPECT_NE(std::string::npos, sms.find("150.50")) << sms;
    // The next receipt starts without a telephone: nothing is sent.
    addLine("Товар", 2000);
    PressKeys("E");
    dialog([&] { EXPECT_EQ(4, menu_->pay_by_card_success(Receipt_new::SALE, 2000, Receipt_new::PAYMENT_CASHLESS)); });
    EXPECT_EQ(1u, probe->sent.size());
    menu_.reset();
    stopCore();
    // The first of the two receipts carries the telephone, the second none.
    const uint32_t second = lastFd();
    EXPECT_EQ("+79161234567", Text(Find(archived(second - 1), 1008)));
    // The text's fiscal sign is the receipt's own.
    int err = 0;
    const std::string sign = EncodeConvertor().UTF8toCP1251(" ФП " + std::to_string(FiscalSign(archived(second - 1))) + " ", &err);
    EXPECT_NE(std::string::npos, sms.find(sign)) << sms;
    EXPECT_EQ(nullptr, Find(archived(second), 1008));
}

TEST_F(SaleExtrasCore, CheckTextPrintedAsAQrCodeThatZbarReadsBack)
{
    JSON::JSON_PURCHASE_DOCUMENT_RESULT doc;
    doc.date = Convert::DATE_ISO_8601{5, 3, 2026, 9, 7, 0, 3};
    doc.sum = 150.5;
    doc.fn = "9999078902004567";
    doc.fd = 12;
    doc.fp = "3826001234";
    const size_t before = PaperFiles(root_, ".png").size();
    ASSERT_TRUE(menu_->OutQrCodeOnPrint(doc));
    // The printer simulator keeps a page at the long feed that ends a
    // document: a service message after the code ends it.
    menu_->printer->message_print("END");
    const std::string text = "t=20260305T0907&s=150.50&fn=9999078902004567&i=12&fp=3826001234&n=1";
    std::string read;
    // Polls printsim's pictures, written from its process.
    for (int i = 0; i < 250 && read != text; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::string> pngs = PaperFiles(root_, ".png");
        read.clear();
        for (size_t n = before; n < pngs.size(); ++n)
            read += Convert::execArgv({"zbarimg", "--quiet", "--raw", root_.at("/paper/" + pngs[n])});
    }
    EXPECT_EQ(text, read);
}

TEST_F(SaleExtrasCore, WithTheShiftOpenAnAgentOnAPositionKeepsTheAgentMenusShut)
{
    Agent a(Agent::ATTORNEY_AGENT);
    a.set(Agent::ATTR_AGENT_NAME, "A");
    ASSERT_TRUE(menu_->agentsDb->add(a));
    menu_->config.AGENT_MASK = Agent::ATTORNEY_AGENT;
    ASSERT_EQ(0, menu_->sqlWrapper->updateOptimized(0, ::AGENT_MASK, &menu_->config));
    addLine("Товар", 1000);
    menu_->goods->positions->positions[0].agent = a;
    ASSERT_TRUE(menu_->bios->rus()->isFnConnected());
    ASSERT_TRUE(menu_->bios->rus()->openShift(toCp866("Иванов")));
    for (int id : {135, 234}) {
        if (id == 135)
            menu_->mainTree.current = menu_->mainTree.root->FindItmById(135);
        else {
            menu_->mainTree.current = menu_->mainTree.root;
            menu_->specPayTree.current = menu_->specPayTree.root->FindItmById(234);
        }
        TakeEvents(*menu_->testApi);
        PressKeys("E");
        dialog([&] { menu_->agentsDataWrapper(); });
        std::vector<std::string> shown;
        for (const std::string& e : TakeEvents(*menu_->testApi))
            if (e.find("notificationScreen") != std::string::npos || e.find("listScreen") != std::string::npos)
                shown.push_back(e);
        ASSERT_EQ(1u, shown.size()) << id;
        for (const char* word : {"Выбран", "пл. агент", "для", "позиции"})
            EXPECT_NE(std::string::npos, shown[0].find(word)) << id << " " << word;
    }
    // The shift closed: the guard no longer applies and the kinds are listed.
    ASSERT_TRUE(menu_->bios->rus()->closeShift(toCp866("Иванов")));
    TakeEvents(*menu_->testApi);
    PressKeys("C");
    dialog([&] { menu_->agentsDataWrapper(); });
    bool listed = false;
    for (const std::string& e : TakeEvents(*menu_->testApi))
        listed = listed || e.find("listScreen") != std::string::npos;
    EXPECT_TRUE(listed);
}

}  // namespace
