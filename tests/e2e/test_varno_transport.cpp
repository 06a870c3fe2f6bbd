// The bus edition on a running Varno: the driver's login into the route
// sale, a cash ticket printed by printsim and stored through the purchase
// queue, the queue's refusal of a ticket on a fiscal register, the route
// chosen by the administrator, the stored purchase results and their QR
// screen; the courier edition's sale item. Keys come from the keyboard
// stand-in, screens are read as events and pictures, stores as files.
#include "varno_transport_fixture.h"

#include <ctime>
#include <string>
#include <vector>

namespace {

// The clock box of the status bar.
const std::string kBarMask = "432,0,48,30";
// ... and the times of the purchase results (local time of their stamps).
const std::string kResultsMask = std::string(kBarMask) + " --mask 130,60,100,100";

}  // namespace


// A cash ticket of the second tariff by price (40.00): printed with its
// number, stored through the queue, counted in the ticket row and the
// counters; then the receipt list of the route screen and its QR screen.
TEST_F(VarnoTransport, DriverSellsACashTicketThatIsPrintedAndStored)
{
    prepareTransportStores(AmI::_busArticles.front());
    prepareResults();
    startVarno();
    driverIntoRouteSale();
    ASSERT_FALSE(HasFatalFailure());
    ExpectVarnoScreenSettles(root_, "transport_route_screen", kBarMask);

    size_t mark = events().size();
    ASSERT_TRUE(pressFor("KEY_2", "(НАЛИЧНЫМИ)")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "\"inputValue\":\"40\",\"topLabel\":{\"left\":\"Полный\"}"))
        << events().substr(mark);
    ExpectVarnoScreenSettles(root_, "transport_sum_screen", kBarMask);

    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_CASH", "\"Оплата\",\"отправлена\"")) << diagnostics();
    ExpectVarnoScreen(root_, "transport_paid", kBarMask);  // it goes after 2 s
    EXPECT_TRUE(pagesHold("БИЛЕТ № 17")) << pages();
    ASSERT_TRUE(letGo(mark, "тарифную зону", 2)) << diagnostics();

    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    EXPECT_EQ("17|17|1|1|0|4000|4000|0\n",
              SqliteRows(receiptsDb(), "SELECT RECEIPT_NUM, TICKET_NUMBER, TYPE, PAYMENT_TYPE, IS_BACKUP, "
                                       "TOTAL_SUM_RECEIPT, CASH_SUM, CASHLESS_SUM FROM RECEIPTS;"));
    EXPECT_EQ(toCp866("Водитель") + "\n", SqliteRows(receiptsDb(), "SELECT CASHIER_NAME FROM RECEIPTS;"));
    // The default cashier has no INN and the PIN as personnel number; the
    // zone is the register's local offset. The store keeps no password: the
    // receipt's digest of the PIN stays out of the file.
    const time_t now = ::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ("|" + pin(false) + "|" + std::to_string(local.tm_gmtoff / 3600) + "|\n",
              SqliteRows(receiptsDb(), "SELECT CASHIER_INN, CASHIER_TAB_NUMBER, TIMEZONE, CASHIER_PASSWORD FROM RECEIPTS;"));
    EXPECT_EQ("1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM POSITIONS;"));
    EXPECT_EQ("18\n", counters("CURR_RECEIPT_NUM"));
    // The cash sale in the counters: 40.00 in, one sale, all of it cash.
    EXPECT_EQ("4000|1|4000|1|4000\n", counters("ADVENT, ADVENT_CNT, CASH, CASH_CNT, CASH_IN_FINAL"));
    EXPECT_EQ(pin(false) + "|18|1|4000\n", ticketRow());
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find(pin(false))) << "the PIN is logged";

    // The stored purchase results, newest first; Enter shows its QR code.
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_GOODS", "listScreen")) << diagnostics();
    ASSERT_TRUE(waitEvents(mark, "40.00 руб")) << events().substr(mark);
    EXPECT_LT(events().find("25.50 руб", mark), events().find("40.00 руб", mark));
    EXPECT_TRUE(eventsHoldAfter(mark, "+7-916-***-**-67")) << events().substr(mark);
    ExpectVarnoScreenSettles(root_, "transport_receipt_list", kResultsMask);
    mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "transport_receipt_qr", kBarMask);
    ASSERT_TRUE(pressFor("KEY_CANCEL", "тарифную зону")) << diagnostics();
}

// "Меню" held in the route sale asks for a login: the driver's own PIN
// keeps the sale, the administrator's ends it for the menu.
TEST_F(VarnoTransport, AHeldMenuKeyLeavesTheRouteSaleOnlyForAnAdministrator)
{
    prepareTransportStores(AmI::_busArticles.front());
    startVarno();
    driverIntoRouteSale();
    ASSERT_FALSE(HasFatalFailure());
    size_t mark = 0;
    ASSERT_NO_FATAL_FAILURE(loginByHeldMenu(false, &mark));
    // The same driver again: the shift question, kept with Cancel.
    ASSERT_TRUE(letGo(mark, "\"Начать\",\"новую\",\"смену?\"", 10)) << tail(events().substr(mark));
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "тарифную зону")) << tail(events().substr(mark));
    EXPECT_EQ(pin(false) + "|17|0|0\n", ticketRow()) << "the counters are kept";

    ASSERT_NO_FATAL_FAILURE(loginByHeldMenu(true, &mark));
    ASSERT_TRUE(letGo(mark, "listScreen", 10)) << tail(events().substr(mark));
    EXPECT_FALSE(eventsHoldAfter(mark, "тарифную зону")) << tail(events().substr(mark));
}

// On a fiscal register the queue takes only receipts with fiscal data: the
// ticket is refused, its number still advances and nothing is counted.
TEST_F(VarnoTransportFiscal, TheQueueRefusesTheTicket)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareTransportStores(AmI::_busArticles.front());
    startVarno();
    driverIntoRouteSale();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pressFor("KEY_2", "(НАЛИЧНЫМИ)")) << diagnostics();
    const size_t mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();  // no paper ticket
    ASSERT_TRUE(waitEvents(mark, "\"Ошибка\",\"выполнения\",\"операции\"")) << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(mark, "отправлена"));
    ExpectVarnoScreen(root_, "transport_refused", kBarMask);  // it goes after 2 s
    ASSERT_TRUE(letGo(mark, "тарифную зону", 2)) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "addPurchaseInQueue invalid purchase!")) << diagnostics();
    EXPECT_EQ(pin(false) + "|18|0|0\n", ticketRow());
    EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
}

// The administrator chooses the route through "Маршрут" and is sent back to
// the password entry; the driver then lands in the route sale.
TEST_F(VarnoTransport, AdministratorChoosesTheRouteAndIsSentBackToLogIn)
{
    prepareTransportStores(AmI::_busArticles.front());
    ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET CURRENT_ROUTE='';"));
    startVarno();
    toPinEntry();
    ASSERT_FALSE(HasFatalFailure());
    size_t mark = events().size();
    typePin(true);
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(letGo(mark, "listScreen", 6)) << diagnostics();
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_1", "\"" + kRoute + "\"")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "transport_route_choice", kBarMask);
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
    EXPECT_EQ(toCp866(kRoute) + "\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT CURRENT_ROUTE FROM CONFIG;"));
    mark = events().size();
    typePin(false);
    ASSERT_TRUE(letGo(mark, "тарифную зону", 6)) << diagnostics();
}

// The courier edition: "Продажа" asks for the PIN and opens the ordinary
// sale screen, which Cancel leaves for the menu.
TEST_F(VarnoTransport, CourierSaleItemLogsInAndOpensTheOrdinarySale)
{
    prepareTransportStores(AmI::_courierArticles.front());
    startVarno();
    toPinEntry();
    ASSERT_FALSE(HasFatalFailure());
    size_t mark = events().size();
    typePin(false);
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(letGo(mark, "listScreen", 6)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_1", "INPUT_PASSWORD")) << diagnostics();
    mark = events().size();
    typePin(false);
    ASSERT_TRUE(letGo(mark, "lcdData", 6)) << diagnostics();
    // The greeting goes by itself: the clock moved on until the sale is set.
    const auto sale = [&] { return VarnoLog(root_).find("RECEIPT TYPE SET AT SALE") != std::string::npos; };
    ASSERT_TRUE(DriveClockUntil(root_, sale, 20)) << diagnostics();
    ExpectVarnoScreenSettles(root_, "transport_courier_sale", kBarMask);
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
}
