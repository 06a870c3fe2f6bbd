// The bus edition's stores on a running Varno (varno_sale_fixture.h): the
// route with its tariffs, the current route and the driver's ticket row; the
// driver's login into the route sale; the printed pages and the ticket row.
#pragma once
#include "ami.h"
#include "testsupport/poll.h"
#include "ar_atp.h"
#include "purchase_results.h"
#include "receiptsDb.h"
#include "varno_sale_fixture.h"

#include <string>
#include <vector>

inline const std::string kRoute = "Маршрут 5";

class VarnoTransport : public VarnoSale {
protected:
    // STAGE follows the core's fiscal mode at start-up: a register whose
    // module is not registered works below the fiscal stage.
    bool fiscal() const override { return false; }

    // The edition of `article`, the route "Маршрут 5" with its three tariffs
    // (goods of the route's department), the current route, and the ticket
    // row of another driver with the next ticket number 17.
    void prepareTransportStores(const std::string& article)
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET ARTICLE=?, CURRENT_ROUTE=?, FREE_PRICE_SALE=0;",
                                 {article, toCp866(kRoute)}));
        Goods_new goods;
        ASSERT_EQ(0, goods.makeGoodsDbReady());
        const struct {
            const char* remId;
            const char* name;
            int32_t price;
            const char* article;
        } tariffs[] = {{"t1", "Полный", 4000, "2"}, {"t2", "Детский", 2500, "3"}, {"t3", "Багаж", 6000, "1"}};
        for (const auto& t : tariffs) {
            GoodsStructure_new g;
            g.rem_id = t.remId;
            g.name = toCp866(t.name);
            g.price = t.price;
            g.articul = t.article;
            g.dep_name = toCp866(kRoute);
            g.goods_type = "4";
            ASSERT_EQ(0, goods.addGood(&g)) << t.name;
        }
        AR::ATPbase* atp = AR::ATPbase::instance();
        atp->set(AR::ATPbase::DRIVER_ID, std::string("1"));
        atp->set(AR::ATPbase::TICKET_NUMBER, static_cast<int64_t>(17));
        AR::ATPbase::releaseInstance();
    }
    // Two results of fiscalized purchases, written through the receipts store.
    void prepareResults()
    {
        ReceiptsDb store;
        ASSERT_EQ(0, store.createPurchaseResultsDb());
        const auto [older, newer] = TwoPurchaseResults();
        ASSERT_EQ(0, store.savePurchaseResultDb(older));
        ASSERT_EQ(0, store.savePurchaseResultDb(newer));
    }
    static std::string pin(bool admin)
    {
        const Config defaults;
        return admin ? defaults.EDITION_ADMIN_PASSWORD : defaults.DEFAULT_CASHIER_PASSWORD;
    }
    // The PIN typed at the password entry (Enter after a short one).
    void typePin(bool admin)
    {
        const std::string p = pin(admin);
        for (char digit : p)
            ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + digit)) << digit << diagnostics();
        if (p.size() < 7) {
            ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        }
    }
    // "Меню" held, then the PIN at the login it asks for; `mark` is where
    // the events stood before the PIN.
    void loginByHeldMenu(bool admin, size_t* mark)
    {
        const size_t before = events().size();
        ASSERT_TRUE(pressFor("hold:KEY_MENU", "INPUT_PASSWORD")) << tail(events().substr(before));
        *mark = events().size();
        typePin(admin);
    }
    // A message that goes by itself after up to `seconds` of platform clock,
    // until the events past `mark` hold `next` (the clock moved on meanwhile).
    bool letGo(size_t mark, const std::string& next, int seconds)
    {
        return DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, next); }, seconds + 15);
    }
    // Past the start-up's notice (no free-fare warning: that mode is off) to
    // the password entry.
    void toPinEntry()
    {
        ASSERT_TRUE(startUpTo("отсутствует")) << diagnostics();
        ASSERT_TRUE(waitLogCount("thread update_statusbar_ started", 1)) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
    }
    // The route screen of the sale after the driver's login and greeting.
    void driverIntoRouteSale()
    {
        toPinEntry();
        if (HasFatalFailure())
            return;
        const size_t mark = events().size();
        typePin(false);
        ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
        ASSERT_TRUE(letGo(mark, "тарифную зону", 6)) << tail(events().substr(mark)) << tail(diagnostics());
    }
    static std::string tail(const std::string& text, size_t n = 6000)
    {
        return text.size() > n ? text.substr(text.size() - n) : text;
    }
    // Until a finished page of printsim holds `text` (20 s at most).
    bool pagesHold(const std::string& text) const
    {
        // Polls the paper: printsim finishes its pages in another process.
        return PollUntil([&] { return pages().find(text) != std::string::npos; }, 20000, std::chrono::milliseconds(20));
    }
    std::string ticketRow() const
    {
        return SqliteRows(root_.at(AR::ATPbase::_dB),
                          "SELECT DRIVER_ID, TICKET_NUMBER, TICKETS_AMOUNT, TICKETS_SUM FROM ATP;");
    }
};

// The same on a register whose module is registered: the fiscal stage.
class VarnoTransportFiscal : public VarnoTransport {
protected:
    bool fiscal() const override { return true; }
};
