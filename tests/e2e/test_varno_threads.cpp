// Varno's other threads at work while the cashier sells: the background
// events' close of a shift past 24 hours with the sale screen up, and the
// receipts query thread of a cabinet-enabled register through a whole sale.
// CI runs these under ThreadSanitizer with the sale from keys.
#include "varno_sale_fixture.h"

#include <ctime>

namespace {

class VarnoThreads : public VarnoSale {
protected:
    // The sale stores, with the cabinet switched on or not.
    void prepareStoresWithCabinet(bool cabinet)
    {
        prepareStores();
        if (HasFatalFailure() || !cabinet)
            return;
        sqlWrapper db;
        Config cfg;
        cfg.IS_CABINET_ENABLE = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::IS_CABINET_ENABLE, &cfg));
    }
};

}  // namespace

// The shift is 25 hours old once the cashier is in the sale screen: the
// link's next status read tells so, and the background thread closes the
// shift (its report printed, its event sent) under the open screen.
TEST_F(VarnoThreads, TheBackgroundThreadClosesAnOverdueShiftWhileTheSaleScreenIsUp)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareStoresWithCabinet(false);
    startVarno();
    loginIntoSale();
    ASSERT_TRUE(waitEvents(started_, "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    typeSum({{"KEY_1", "1"}});
    const size_t mark = events().size();
    setClock(::time(nullptr) + 25 * 3600);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "SHIFT_CLOSED"); })) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "extCloseShift close shift ...")) << diagnostics();
    EXPECT_EQ(1u, countOf(events().substr(mark), "SHIFT_CLOSED"));
    waitForPage("ОТЧ. О ЗАКР. СМ.");
    EXPECT_NE(std::string::npos, pages().find("ОТЧ. О ЗАКР. СМ.")) << pages();
    // The sale screen's entry goes on with what was typed before the close.
    ASSERT_TRUE(pressFor("KEY_2", "\"inputValue\":\"12\"")) << diagnostics();
    // The core's shift was closed: it opens a new one.
    varno_.kill();
    ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
    EXPECT_EQ(0, command(0x23, {fiscal::kCashier}).error);
}

// A register with the cabinet on sells from keys while the receipts query
// thread checks the receipt store every two seconds of the clock.
TEST_F(VarnoThreads, TheReceiptsQueryThreadRunsThroughACashSale)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareStoresWithCabinet(true);
    startVarno();
    loginIntoSale();
    ASSERT_TRUE(WaitForVarnoLog(root_, "RECEIPTS QUERY")) << diagnostics();
    addTwoLines();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    // The thread went on through the sale: more of its passes after it.
    const size_t before = countOf(VarnoLog(root_), "RECEIPTS QUERY");
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        return countOf(VarnoLog(root_), "RECEIPTS QUERY") > before;
    })) << diagnostics();
    const std::string rows = SqliteRows(receiptsDb(), "SELECT IS_BACKUP FROM RECEIPTS;");
    EXPECT_EQ("0\n", rows);
    EXPECT_EQ("18550|1\n", counters("CASH, CASH_CNT"));
}
