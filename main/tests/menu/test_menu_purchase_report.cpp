// The report of stored receipts to the cabinet on a real receiptsDb.db: the
// receipt query loads one at a time, the purchase report step marks it sent
// on the cabinet's "OK", posts a refused one again while later ones wait,
// and passes over one that cannot make a document.
#include "https_exchange.h"
#include "receiptsDb.h"
#include "support/sqlite_rows.h"
#include "tax.h"
#include "test_menu_fixture.h"

#include <memory>
#include <vector>

namespace {

// The cabinet's verdicts in turn (the last repeats) and the receipts posted.
class ScriptedCabinet : public HttpsExchange {
public:
    bool isSiteServerResolved() override { return false; }
    int sendReceipt(Config*, Receipt_new* receipt) override
    {
        posted.push_back(receipt->RECEIPT_NUM);
        const int verdict = verdicts.empty() ? 0 : verdicts.front();
        if (verdicts.size() > 1)
            verdicts.erase(verdicts.begin());
        return verdict;
    }
    std::vector<int> verdicts;
    std::vector<int32_t> posted;
};

Receipt_new Stored(int32_t number, uint64_t quantity = 1)
{
    Receipt_new r;
    r.TYPE = Receipt_new::SALE;
    r.SHIFT_NUM = 3;
    r.RECEIPT_NUM = number;
    r.IS_PAID_CASH = true;
    r.PAYMENT_TYPE = Receipt_new::PAYMENT_CASH;
    r.TOTAL_SUM_RECEIPT = 1500;
    Position_new p;
    p.goods_name = "Goods";
    p.pos_num = 1;
    p.quantity = quantity;
    p.goods_type = 1;
    p.unit_price = p.pos_cost = p.total_pos_sum = 1500;
    r.positions.push_back(p);
    return r;
}

class MenuPurchaseReportTest : public MenuTest {
protected:
    std::string sentMarks()
    {
        return SqliteRows(LcdRoot().at("/Varno/receiptsDb.db"),
                          "SELECT RECEIPT_NUM, IS_CABINET_SEND FROM RECEIPTS ORDER BY ID;");
    }
    int step(Menu& m)
    {
        std::lock_guard<std::mutex> lock(m.cabinetMutex);
        return m.purchaseReport();
    }
};

}  // namespace

TEST_F(MenuPurchaseReportTest, OneReceiptAtATimeUntilTheCabinetTakesIt)
{
    Menu& m = make();
    ASSERT_EQ(0, m.receiptsDb->createReceiptsDb());
    auto cabinet = std::make_shared<ScriptedCabinet>();
    cabinet->setTaxes(std::make_shared<Taxes>());
    cabinet->verdicts = {5, 0};
    m.cloud = cabinet;
    EXPECT_EQ(0, m.receipts_query());  // nothing stored yet
    for (int32_t n : {1, 2, 3}) {
        Receipt_new r = Stored(n, n == 2 ? 0 : 1);  // the second cannot make a document
        ASSERT_EQ(0, m.receiptsDb->updateReceiptsDb(&r, 0));
    }

    ASSERT_EQ(1, m.receipts_query());
    EXPECT_EQ(1, m.cabinetReceipt.RECEIPT_NUM);
    EXPECT_EQ(Menu::TASK_PURCHASE_REPORT, m.cabinetTask);
    EXPECT_EQ(5, step(m));  // refused: it waits, the step stays armed
    EXPECT_EQ(1, m.receiptSendWait);
    EXPECT_EQ(0, m.receipts_query());
    EXPECT_EQ(1, m.cabinetReceipt.RECEIPT_NUM);
    EXPECT_EQ(Menu::TASK_PURCHASE_REPORT, m.cabinetTask);
    EXPECT_EQ("1|0\n2|0\n3|0\n", sentMarks());
    EXPECT_EQ(0, step(m));
    EXPECT_EQ(0, m.receiptSendWait);
    EXPECT_EQ(Menu::TASK_IDLE, m.cabinetTask);
    EXPECT_EQ("1|1\n2|0\n3|0\n", sentMarks());

    ASSERT_EQ(1, m.receipts_query());
    EXPECT_EQ(2, m.cabinetReceipt.RECEIPT_NUM);
    EXPECT_EQ(-6, step(m));  // passed over for the run, its row as it was
    EXPECT_EQ(Menu::TASK_IDLE, m.cabinetTask);
    ASSERT_EQ(1, m.receipts_query());
    EXPECT_EQ(3, m.cabinetReceipt.RECEIPT_NUM);
    EXPECT_EQ(0, step(m));
    EXPECT_EQ("1|1\n2|0\n3|1\n", sentMarks());
    EXPECT_EQ(0, m.receipts_query());
    EXPECT_EQ((std::vector<int32_t>{1, 1, 3}), cabinet->posted);
    EXPECT_TRUE(logged("RECEIPT SEND WAIT  1"));
    EXPECT_TRUE(logged("PURCHASE REPORT SUCCESS"));
    EXPECT_TRUE(logged("int HttpsExchange::sendReceiptRequest(Receipt_new*) Wrong position quantity!"));
}

TEST_F(MenuPurchaseReportTest, ReadinessWithoutTheStorageAnswersInUtf8)
{
    Menu& m = make();
    std::string reason = "untouched";
    EXPECT_FALSE(m.isPurchaseAvailable(reason));
    EXPECT_EQ("Обрыв связи с ФН", reason);
    EXPECT_FALSE(m.ofdDisconnected30Days);
    EXPECT_TRUE(logged("bool Menu::isPurchaseAvailable(std::string&)"));
}
