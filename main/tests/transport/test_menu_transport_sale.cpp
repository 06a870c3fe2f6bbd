// The bus edition's route sale and ticket payment with keys injected through
// the keyboard stand-in: a real goods catalogue holding the route's tariffs,
// real benefit, user, ticket-counter and configuration stores, and the
// purchase queue replaced by a recorder that can refuse. The payment
// terminals are test doubles in peripheryCalls; without paper the printer
// has no core to print on, so every printout here fails.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_atp.h"
#include "bsp.h"
#include "key_text.h"
#include "purchase_results.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "users.h"
#include "receiptsDb.h"
#include "sqlWrapper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Names go into the stores in code page 866, so literals bound for a store or compared with a
// stored field pass through here. Screen texts taken from the events are compared as plain UTF-8,
// without it.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// The queue as a recorder: every receipt handed over, accepted or refused.
class TicketMenu : public Menu {
public:
    bool addPurchaseInQueue(Receipt_new receipt) override
    {
        queued.push_back(receipt);
        return accept;
    }
    std::vector<Receipt_new> queued;
    // False makes the hand-over fail after the receipt has been recorded, so `queued` alone does
    // not tell whether the sale succeeded.
    bool accept = true;
};

// The whole text has to match, not a part of it; the lines of one notification are joined by "|"
// in a single string.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Runs the route sale from start to end with all its keys queued beforehand. SetUp() builds fresh
// stores and a Menu of the bus edition, sell() queues the keys and lets the sale run until the
// administrator's login ends it, and takeScreens() then collects what was shown. The ticket
// counters live in the ATPbase singleton and survive from one sell() to the next within a test, so
// a second sale meets the shift left by the first.
class TransportSaleTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // The open instance has to go before its file is deleted, so that the next use opens a new
        // store. A fresh one names driver "1", which is not the cashier's "7".
        AR::ATPbase::releaseInstance();
        ::unlink(LcdRoot().at(AR::ATPbase::_dB).c_str());
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
        // The article has to be stored before the Menu is made: the edition is looked up from the
        // `config.ARTICLE` that this Menu holds.
        storeArticle(AmI::_busArticles.front());
        AmI::releaseInstance();  // the user store's start made the ordinary edition
        TicketMenu& m = make<TicketMenu>();
        tm = &m;
        ASSERT_TRUE(AmI::instance(m.config.ARTICLE)->aBus());
        ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
        // The prices, articles and insertion order differ on purpose. By price the route's tariffs
        // are 2500, 4000, 6000, so key 2 means "Полный"; by article they begin with "Багаж". The
        // tariff of "Маршрут 6" costs 100 and would become number 1 by price if the route were not
        // respected.
        addTariff("r1", Cp("Полный"), 4000, "2");
        addTariff("r2", Cp("Детский"), 2500, "3");
        addTariff("r3", Cp("Багаж"), 6000, "1");
        addTariff("r4", Cp("Другой маршрут"), 100, "", Cp("Маршрут 6"));
        // A copy is handed to the store, so whatever setUser() does to its argument, `cashier` and
        // `admin` keep the PIN as typed for later logins.
        Users::User stored = cashier;
        ASSERT_TRUE(Users::instance()->setUser(stored, true));
        stored = admin;
        ASSERT_TRUE(Users::instance()->setUser(stored, true));
        m.user = cashier;  // the login leaves the PIN as typed
        m.config.CURRENT_ROUTE = Cp("Маршрут 5");
        m.config.SORT_TARIF = 0;
        m.config.FREE_PRICE_SALE = false;
        // In kopecks: 100000 is 1000.00 roubles, the limit the free fare tests go up to and one
        // kopeck beyond.
        m.config.FREE_PRICE_SALE_MAX_SUM = 100000;
        m.config.TERMINAL_MODE = 0;
        m.config.KKT_PLANT_NUM = "00100000012345";
        // This store is not recreated like the ticket counters, so it is emptied both here and in
        // TearDown(); a leftover benefit would shift the list that the benefit test walks through.
        clearBenefits();
        // The sale ends with a long press of "Меню" and an administrator's login.
        m.peripheryCalls.authorization = [this](bool& isAdmin, bool& changed) {
            ++logins;
            isAdmin = loginAdmin;
            changed = true;
            menu->user = loginAdmin ? admin : cashier;
            return true;
        };
        atp().ticketNumberText.clear();
        // Drops the events of the preparation, so that the first takeScreens() sees the sale only.
        TakeEvents(*m.testApi);
    }
    void TearDown() override
    {
        // The Menu may be absent here when SetUp() stopped at a failed assertion before making it.
        if (menu)
            clearBenefits();
        // The Menu is destroyed before the singletons it works with are released, and `tm`, which
        // points at the same object, is cleared with it.
        menu.reset();
        tm = nullptr;
        AR::ATPbase::releaseInstance();
        Users::releaseInstance();
        MenuTest::TearDown();
    }
    // The route is stored as the goods' department, and the sale picks its tariffs by that name.
    // The price is in kopecks. A failed assertion here leaves only this helper; the calling test
    // is marked as failed but goes on.
    void addTariff(const std::string& remId, const std::string& name, int32_t price, const std::string& article,
                   const std::string& route = Cp("Маршрут 5"))
    {
        GoodsStructure_new g;
        g.rem_id = remId;
        g.name = name;
        g.price = price;
        g.articul = article;
        g.dep_name = route;
        g.goods_type = "4";
        ASSERT_EQ(0, menu->goodsNew->addGood(&g));
    }
    static void clearBenefits()
    {
        // The list is read completely first and only then are the rows deleted, so nothing is
        // removed while the store is still being read.
        std::vector<Privileges::Privilege> all;
        Privileges::instance()->selectAll(all);
        for (const Privileges::Privilege& p : all)
            Privileges::instance()->del(p.id);
    }
    // Looked up at every call instead of being kept, because AmI::releaseInstance() may put
    // another edition object in its place.
    AmI::ATP& atp() { return AmI::instance(menu->config.ARTICLE)->atp; }
    static AR::ATPbase* row() { return AR::ATPbase::instance(); }
    static int64_t counter(AR::ATPbase::FIELD_ID id) { return row()->get<int64_t>(id); }

    // Queues the keys of `keys` ("^" before a key holds it), then the long
    // press of "Меню" that ends the sale, and runs the route sale. The same
    // driver is asked for a new shift first: `newShift` answers.
    void sell(const std::string& keys, char newShift = 'C')
    {
        menu->user = cashier;  // the last sale ended with the administrator's login
        // The question appears only if the counter already belongs to this cashier, and its answer
        // must then be the first key. In a fresh store the driver is "1", so the first sale asks
        // nothing; after it the driver is "7", and the next sale gets 'C' in front, which keeps
        // the counters. Without this the question would swallow the first key meant for the sale.
        const bool asked = row()->get<std::string>(AR::ATPbase::DRIVER_ID) == cashier.tabNumber;
        // The long press of "Меню" has to come last: with `loginAdmin` true it is what ends the
        // sale and lets the call return.
        queueKeys((asked ? std::string(1, newShift) : std::string()) + keys + "^M");
        withClock([&] { menu->saleRouteWrapper(); }, 20000);
    }
    static void queueKeys(const std::string& keys)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            // "^K" becomes one hold of the card key, and the second character is consumed with the
            // mark. A "^" at the very end has no key to hold and is treated as an ordinary
            // character.
            if (keys[i] == '^' && i + 1 < keys.size()) {
                KeyHold(KeysOfText(std::string(1, keys[++i])).front());
                continue;
            }
            press(KeysOfText(std::string(1, keys[i])).front());
        }
    }
    // The notification and list screens, and the input screens' texts.
    void takeScreens()
    {
        // Taking the events also removes them, so both lists come from one batch and cover only
        // what happened since the last call.
        const std::vector<std::string> events = TakeEvents(*menu->testApi);
        shown = ScreenLines(events);
        inputs = InputTexts(events);
    }

    Users::User admin{Cp("Админ"), "111111", "", "1", Users::RIGHTS_ADMIN};
    // The tab number "7" is what the sale compares with the stored DRIVER_ID to decide whether a
    // new shift begins.
    Users::User cashier{Cp("Петров П.П."), "777777", "7701234567", "7", Users::RIGHTS_CASHIER};
    TicketMenu* tm = nullptr;
    bool loginAdmin = true;
    int logins = 0;
    std::vector<std::string> shown;
    std::vector<std::string> inputs;
};

TEST_F(TransportSaleTest, TariffNumberEntry)
{
    const struct {
        const char* name;
        const char* keys;
        // An empty list demands nothing here, whereas an empty `sums` is strict: no input screen
        // at all may have appeared.
        std::vector<std::string> screens;  // those that must show
        std::vector<std::string> sums;     // input texts that must show
        size_t queued;
    } cases[] = {
        {"a first 0 changes nothing, 2 is the second tariff by price", "02", {}, {"40", "Полный"}, 0},
        {"24 is beyond the three tariffs", "24E",
         {"NOTIFICATION_WARNING:Тарифа|под номером \"24\"|нет"}, {"40"}, 0},
        {"Enter without a tariff does nothing", "E", {}, {}, 0},
        {"Cancel drops the tariff, then Enter pays nothing", "2CE", {}, {"40"}, 0},
        {"Enter with a tariff pays it", "3EE", {"NOTIFICATION_OK:Оплата|отправлена"}, {"60"}, 1},
    };
    // The cases share one counter store. Only the first sale starts a shift silently; the later
    // ones answer the shift question through sell().
    for (const auto& c : cases) {
        tm->queued.clear();
        sell(c.keys);
        takeScreens();
        for (const std::string& s : c.screens)
            EXPECT_TRUE(Has(shown, s)) << c.name << ": " << s;
        for (const std::string& s : c.sums)
            EXPECT_TRUE(Has(inputs, s)) << c.name << ": " << s;
        if (c.sums.empty()) {
            EXPECT_TRUE(inputs.empty()) << c.name;
        }
        EXPECT_EQ(c.queued, tm->queued.size()) << c.name;
        // Only the end of the text is compared, as the kind of screen in front of the colon does
        // not matter here.
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [](const std::string& s) { return s.find(":Укажите|тарифную зону") != std::string::npos; }))
            << c.name << ": the route screen";
    }
}

TEST_F(TransportSaleTest, CardKeyTogglesThePaymentHintOnlyWithATerminal)
{
    sell("2KK");
    takeScreens();
    EXPECT_FALSE(Has(inputs, "\"Ввод\" оплата (ЭЛЕКТРОННЫМИ)"));
    menu->config.TERMINAL_MODE = 1;
    sell("2KK");
    takeScreens();
    // "2KK" draws the sum three times: cash after the tariff, electronic after the first card key,
    // cash again after the second. That gives one electronic hint and two cash ones. The events of
    // the sale without a terminal were already taken above.
    const auto electronic = std::count(inputs.begin(), inputs.end(), "\"Ввод\" оплата (ЭЛЕКТРОННЫМИ)");
    const auto cash = std::count(inputs.begin(), inputs.end(), "\"Ввод\" оплата (НАЛИЧНЫМИ)");
    EXPECT_EQ(1, electronic);
    EXPECT_EQ(2, cash);
}

TEST_F(TransportSaleTest, SortByArticleNumbersTheTariffsByArticle)
{
    // By article the order is 1 "Багаж", 2 "Полный", 3 "Детский"; by price key 1 would have given
    // "Детский".
    menu->config.SORT_TARIF = 1;
    sell("1");
    takeScreens();
    EXPECT_TRUE(Has(inputs, "Багаж")) << "article 1 first";
}

TEST_F(TransportSaleTest, TariffOutsideTheListIsAnEmptyPosition)
{
    const Goods_new::DEPARTMENT_GOODS tariffs =
        menu->goodsNew->getGoodsFromDepartment(menu->config.CURRENT_ROUTE, 0);
    ASSERT_EQ(3u, tariffs.size());
    // Tariff numbers start at 1. Number 0 becomes index 0 - 1, which wraps to 4294967295 in 32
    // unsigned bits and is caught by the range check, as is number 4 in a list of three. Both give
    // a position without a name, which callers can test for.
    EXPECT_TRUE(menu->getTariff(tariffs, 0).goods_name.empty());
    EXPECT_TRUE(logged("getTariff Stack overflow!!! index : 4294967295"));
    EXPECT_TRUE(menu->getTariff(tariffs, 4).goods_name.empty());
    const Position_new second = menu->getTariff(tariffs, 2);
    EXPECT_EQ(Cp("Полный"), second.goods_name);
    EXPECT_EQ(4000u, second.pos_cost);
    EXPECT_EQ(4000u, second.total_pos_sum);
    EXPECT_EQ(4000u, second.pos_sum_display);
    EXPECT_EQ(4u, second.goods_type);
    // A step that the drawing code does not know must only be logged.
    menu->drawSaleRouteScreen(static_cast<Lcd::TRANSPORT_SCREEN>(2));
    EXPECT_TRUE(logged("drawSaleRouteScreen:: Неизвестный тип экрана! step = 2"));
}

TEST_F(TransportSaleTest, CashTicketWithoutPaperIsRecordedAndCounted)
{
    row()->set(AR::ATPbase::TICKET_NUMBER, int64_t(17));
    // With the cashier already the driver, the shift goes on and the prepared ticket number is
    // used.
    row()->set(AR::ATPbase::DRIVER_ID, std::string("7"));
    sell("2EE");
    ASSERT_EQ(1u, tm->queued.size());
    const Receipt_new& r = tm->queued.front();
    // The receipt takes the counter's value before it moves on: 17 here, 18 in the store
    // afterwards. The text field TICKET_NUMBER stays empty, as no paper ticket was printed.
    EXPECT_EQ(17, r.RECEIPT_NUM);
    EXPECT_EQ("", r.TICKET_NUMBER);
    EXPECT_EQ(Receipt_new::SALE, r.TYPE);
    // 1 stands for cash; the electronic payment tests expect 2. The two IS_PAID flags have to
    // agree with it.
    EXPECT_EQ(1, r.PAYMENT_TYPE);
    EXPECT_TRUE(r.IS_PAID_CASH);
    EXPECT_FALSE(r.IS_PAID_CARD);
    EXPECT_EQ(1, r.CUR_TAX_SYSTEM);
    EXPECT_EQ("00100000012345", r.KKT_PLANT_NUM);
    ASSERT_EQ(1u, r.positions.size());
    EXPECT_EQ(1u, r.positions[0].quantity);
    EXPECT_EQ(1u, r.positions[0].pos_num);
    EXPECT_EQ(4000u, r.TOTAL_SUM_RECEIPT);
    ASSERT_EQ(1u, r.payments.size());
    EXPECT_EQ(Receipt_new::PAYMENT_CASH, r.payments[0].type);
    EXPECT_EQ(4000u, r.payments[0].sum);
    EXPECT_EQ(cashier.name, r.cashier.CASHIER_NAME);
    EXPECT_EQ(cashier.inn, r.cashier.CASHIER_INN);
    EXPECT_EQ("7", r.cashier.CASHIER_TAB_NUMBER);
    // The user in the Menu holds the typed PIN, but the receipt must carry the stored form of 64
    // characters, and the log must not show even that.
    EXPECT_EQ(Users::storedForm("777777"), r.cashier.CASHIER_PASSWORD);
    EXPECT_EQ(64u, r.cashier.CASHIER_PASSWORD.size());
    EXPECT_EQ(menu->convert->getTimeZone(), r.TIMEZONE);
    EXPECT_NE(0, r.YEAR);
    EXPECT_FALSE(logged(r.cashier.CASHIER_PASSWORD));
    EXPECT_EQ(18, counter(AR::ATPbase::TICKET_NUMBER));
    EXPECT_EQ(1, counter(AR::ATPbase::TICKETS_AMOUNT));
    EXPECT_EQ(4000, counter(AR::ATPbase::TICKETS_SUM));
    takeScreens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_OK:Оплата|отправлена"));
    // The next ticket starts from nothing.
    EXPECT_TRUE(atp().tariff.goods_name.empty());
    EXPECT_FALSE(atp().paperTicket);
    EXPECT_FALSE(atp().electronicPayment);
}

// "$" asks for a paper ticket. With cash a failed printout stops the ticket before it is recorded:
// nothing is queued and number 17 stays free for the next attempt. A card payment behaves
// differently, see the test where the printout fails after the card was charged.
TEST_F(TransportSaleTest, CashTicketWhosePrintoutFailsIsNotRecorded)
{
    row()->set(AR::ATPbase::TICKET_NUMBER, int64_t(17));
    sell("2$E");
    takeScreens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Ошибка|печати|билета"));
    EXPECT_TRUE(logged("payTicket Print ticket FAILED!"));
    EXPECT_TRUE(tm->queued.empty());
    EXPECT_EQ(17, counter(AR::ATPbase::TICKET_NUMBER));
    EXPECT_EQ(0, counter(AR::ATPbase::TICKETS_AMOUNT));
}

TEST_F(TransportSaleTest, BenefitsReduceFromTheFullPrice)
{
    Privileges::instance()->insert({0, Cp("Студент"), 50});
    Privileges::instance()->insert({0, Cp("Пенсионер"), 10});
    // The second tariff, "X" with the first benefit, "X" with the second, Enter.
    sell("2XEXvEEE");
    takeScreens();
    EXPECT_TRUE(Has(inputs, "20")) << "50 % of 40.00";
    EXPECT_TRUE(Has(inputs, "36")) << "10 % of 40.00";
    ASSERT_EQ(1u, tm->queued.size());
    // The second benefit replaces the first: 4000 less 10 % is 3600. Applied on top of the 2000
    // left by the first one it would have been 1800.
    EXPECT_EQ(3600u, tm->queued[0].TOTAL_SUM_RECEIPT);
    EXPECT_EQ(3600u, tm->queued[0].payments[0].sum);
    EXPECT_EQ(3600, counter(AR::ATPbase::TICKETS_SUM));
}

TEST_F(TransportSaleTest, PhoneNumberPaysAndAnEmptyEntryReturnsToTheSum)
{
    sell("2M9161234567EE");
    takeScreens();
    ASSERT_EQ(1u, tm->queued.size());
    // The ten digits are typed without the country code; the sale puts "+7" in front.
    EXPECT_EQ("+79161234567", tm->queued[0].TEL_NUMBER);
    EXPECT_TRUE(Has(shown, "NOTIFICATION_OK:Оплата успешно|совершена. Чек|будет отправлен|на номер."));

    tm->queued.clear();
    sell("2MCEE");
    takeScreens();
    ASSERT_EQ(1u, tm->queued.size()) << "the tariff stays after an empty entry";
    // Also shows that the number of the previous ticket is not carried over to this one.
    EXPECT_EQ("", tm->queued[0].TEL_NUMBER);
    // The sum is drawn once for the tariff and once more on the return from the phone entry.
    EXPECT_EQ(2, std::count(inputs.begin(), inputs.end(), "40"));
}

TEST_F(TransportSaleTest, SumModeMakesAFreeFareTariff)
{
    menu->config.FREE_PRICE_SALE = true;
    // Of this value only the 6 may reach the position's tax number; the 0x100 part must be
    // dropped.
    menu->config.NDS_FREE_PRICE = 0x106;
    // The sum is typed with a comma, becomes 2500 kopecks in every price field and appears with a
    // point in the tariff's name.
    sell("25,00EEE");
    ASSERT_EQ(1u, tm->queued.size());
    const Position_new& p = tm->queued[0].positions.at(0);
    EXPECT_EQ(Cp("Тариф 25.00 руб."), p.goods_name);
    EXPECT_EQ(2500u, p.unit_price);
    EXPECT_EQ(2500u, p.pos_cost);
    EXPECT_EQ(2500u, p.total_pos_sum);
    EXPECT_EQ(2500u, p.pos_sum_display);
    EXPECT_EQ(6u, p.tax_number);
    EXPECT_EQ(Cp("Маршрут 5"), p.dep_name);
    EXPECT_EQ(4u, p.goods_type);
    EXPECT_TRUE(logged("call createFreePriceTariff"));
}

TEST_F(TransportSaleTest, FreeFareLimit)
{
    menu->config.FREE_PRICE_SALE = true;
    const struct {
        // The limit itself is still allowed: 1000,00 is 100000 kopecks and passes, while 1000,01
        // is 100001 and is refused with the excess of 0.01 roubles on the screen.
        const char* keys;
        bool accepted;
    } cases[] = {{"1000,00EEE", true}, {"1000,01EE", false}};
    for (const auto& c : cases) {
        tm->queued.clear();
        sell(c.keys);
        takeScreens();
        EXPECT_EQ(c.accepted ? 1u : 0u, tm->queued.size()) << c.keys;
        EXPECT_EQ(!c.accepted, Has(shown, "NOTIFICATION_WARNING:Макс. сумма|тарифа|превышена на|0.01 руб.")) << c.keys;
    }
    EXPECT_FALSE(menu->isFreePriceSaleMaxSumOver(100000));
}

TEST_F(TransportSaleTest, FreeFareLimitSetting)
{
    const auto stored = [&] {
        // Reads into a new Config, so the result comes from the database and not from the Menu's
        // copy in memory. The first argument 1 makes updateOptimized() read.
        Config c;
        menu->sqlWrapper->updateOptimized(1, ::FREE_PRICE_SALE_MAX_SUM, &c);
        return c.FREE_PRICE_SALE_MAX_SUM;
    };
    const uint64_t before = stored();
    queueKeys("C");
    withClock([&] { menu->item_action_by_id(static_cast<Lcd::MENU_ID>(194)); });
    EXPECT_EQ(before, stored());
    // Enter on 0,00 asks again; 12,29 is 1229 kopecks, not truncated.
    queueKeys("DDDDDDDDDDE12,29E");
    withClock([&] { menu->item_action_by_id(static_cast<Lcd::MENU_ID>(194)); });
    EXPECT_EQ(1229u, stored());
    EXPECT_EQ(1229u, menu->config.FREE_PRICE_SALE_MAX_SUM);
    // A refused write shows the error and leaves every copy as it was.
    SqliteRows(LcdRoot().at("/Varno/configDb.db"),
               "CREATE TRIGGER refuse BEFORE UPDATE ON CONFIG BEGIN SELECT RAISE(ABORT, 'refused'); END;", {});
    // Removes the screens of the successful change, so that the error found below belongs to the
    // refused write.
    TakeEvents(*menu->testApi);
    queueKeys("DDDDDDDD5E");
    // This Enter is for the error screen.
    press(KEY_ENTER);
    withClock([&] { menu->item_action_by_id(static_cast<Lcd::MENU_ID>(194)); });
    takeScreens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Ошибка|выполнения|операции"));
    EXPECT_EQ(1229u, stored());
    EXPECT_EQ(1229u, menu->config.FREE_PRICE_SALE_MAX_SUM);
}

TEST_F(TransportSaleTest, LongPressOfMenuLeavesOnlyForAnAdministrator)
{
    // Set beforehand to show that the sale clears the phone number when it ends.
    atp().buyerPhone = "+70000000000";
    loginAdmin = false;
    queueKeys("^M");
    std::atomic<int> tid{0};
    // The sale runs on its own thread because a refused login must leave it waiting, and the test
    // has to look at it in that state; sell() would return only after the end.
    auto sale = AsyncTracked(tid, [&] { menu->saleRouteWrapper(); });
    const auto ended = [&] { return FutureReady(sale); };
    // A tick at a time, each once the sale sleeps again, until it asks for a login.
    for (int i = 0; i < 20000 && logins == 0; ++i) {
        AsleepOrDone(tid, [&] { return logins != 0 || ended(); });
        Platform_TicksAdvance(1);
    }
    EXPECT_EQ(1, logins);
    AsleepOrDone(tid, ended);  // past the refused login: it waits for a key
    EXPECT_NE(std::future_status::ready, sale.wait_for(std::chrono::milliseconds(0))) << "a cashier stays";
    loginAdmin = true;
    queueKeys("C^M");  // the cashier's login asked for a new shift
    finish(sale, 20000, &tid);
    EXPECT_EQ(2, logins);
    // Leaving the sale has to clear the buyer's number, or it would be there for the next one.
    EXPECT_TRUE(atp().buyerPhone.empty());
    // Armed only while the sale runs.
    EXPECT_EQ(nullptr, menu->keypad->key_hold_search(KEY_MENU));
    EXPECT_EQ(nullptr, menu->keypad->key_hold_search(KEY_CARD));
}

TEST_F(TransportSaleTest, LongPressOfCardOpensTheBankTerminalMenu)
{
    menu->config.TERMINAL_MODE = 4;
    // The long press goes into the menu tree, so the tree has to exist before the sale starts.
    menu->menu_transport_tree_create();
    menu->authRequired = false;  // the cashier has logged in
    // The held card key opens the terminal's menu, Cancel leaves it, and the tariff is then paid
    // in cash, as the short card key was not pressed.
    sell("^KC2EE");
    takeScreens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_OK:Оплата|отправлена")) << "back in the sale";
    EXPECT_EQ(258, menu->curRootId);
    EXPECT_EQ(1u, tm->queued.size());
}

TEST_F(TransportSaleTest, ElectronicPayment)
{
    struct Case {
        const char* name;
        // The value for TERMINAL_MODE: in this table 1 is the external terminal, 2 and 3 are PAX
        // and 4 is Brisel.
        uint8_t mode;
        int pax;           // PAX's result
        // Here 2 counts as paid and 91 as not connected. Like the two fields around it, it is used
        // only when `doubles` is true.
        int brisel;        // Brisel's code
        KEYS external;     // the external terminal's key
        bool doubles;      // false: the Menu's own terminal screens and bridges
        bool recorded;
    };
    const Case cases[] = {
        {"PAX without a pinpad: no answer", 2, 0, 0, KEY_ENTER, false, false},
        {"Brisel without a bridge: not connected", 4, 0, 0, KEY_ENTER, false, false},
        {"external terminal's own message, Cancel", 1, 0, 0, KEY_ENTER, false, false},
        {"PAX paid", 3, 7, 0, KEY_ENTER, true, true},
        {"Brisel paid with 2", 4, 0, 2, KEY_ENTER, true, true},
        {"Brisel not connected", 4, 0, 91, KEY_ENTER, true, false},
        {"external Enter", 1, 0, 0, KEY_ENTER, true, true},
        {"external Cancel", 1, 0, 0, KEY_CANCEL, true, false},
    };
    for (const Case& c : cases) {
        tm->queued.clear();
        // The shift continues from case to case, so without this the count would add up and the
        // expected 0 or 1 would not hold.
        row()->set(AR::ATPbase::TICKETS_AMOUNT, 0);
        menu->config.TERMINAL_MODE = c.mode;
        std::vector<std::string> calls;
        Brisel::TermFuncData request(Brisel::TEST_CONNECTION);
        if (c.doubles) {
            // The doubles refer to variables of this round of the loop, so they may be called only
            // until it ends; the next round replaces all three.
            menu->peripheryCalls.payByPax = [&](int op, uint64_t sum) {
                calls.push_back("pax " + std::to_string(op) + " " + std::to_string(sum));
                return c.pax;
            };
            menu->peripheryCalls.briselWrapper = [&](const Brisel::TermFuncData& d) {
                calls.push_back("brisel");
                request = d;
                Brisel::Response r;
                r.code = c.brisel;
                return r;
            };
            menu->peripheryCalls.extTermMsg = [&] {
                calls.push_back("external");
                return c.external;
            };
        } else {
            // An empty function makes the Menu use its own terminal code, so doubles of an earlier
            // case must not stay in place.
            menu->peripheryCalls.payByPax = nullptr;
            menu->peripheryCalls.briselWrapper = nullptr;
            menu->peripheryCalls.extTermMsg = nullptr;
        }
        // Without doubles the terminal's own screen takes a key too: Enter
        // closes the no-answer of a missing pinpad or bridge, the cashier
        // refuses the external terminal's message.
        const std::string terminalKey = c.doubles ? "" : c.mode == 1 ? "C" : "E";
        // A recorded ticket is followed by the success notification, which takes the second Enter.
        sell(std::string(c.recorded ? "2KEE" : "2KE") + terminalKey);
        takeScreens();
        if (!c.doubles && c.mode == 2) {
            EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Нет|ответа|от|терминала")) << c.name;
        }
        if (!c.doubles && c.mode == 1) {
            EXPECT_TRUE(Has(shown, "NOTIFICATION_INTEG_TERM_MSG:Следуйте|инструкциям|на терминале")) << c.name;
        }
        ASSERT_EQ(c.recorded ? 1u : 0u, tm->queued.size()) << c.name;
        EXPECT_EQ(c.recorded ? 1 : 0, counter(AR::ATPbase::TICKETS_AMOUNT)) << c.name;
        // The choice of electronic payment must be dropped after a failure too, or the next ticket
        // would start with it.
        EXPECT_FALSE(atp().electronicPayment) << c.name;
        if (c.recorded) {
            EXPECT_EQ(2, tm->queued[0].PAYMENT_TYPE) << c.name;
            EXPECT_TRUE(tm->queued[0].IS_PAID_CARD) << c.name;
            EXPECT_FALSE(tm->queued[0].IS_PAID_CASH) << c.name;
            EXPECT_EQ(Receipt_new::PAYMENT_CASHLESS, tm->queued[0].payments.at(0).type) << c.name;
        }
        if (c.doubles && c.mode == 4) {
            EXPECT_EQ(6, request.func);
            // In the smallest unit: 4000 with an exponent of 2 is 40.00 roubles.
            EXPECT_EQ(4000, request.amount);
            EXPECT_EQ(643, request.currencyCode);
            EXPECT_EQ("RUB", request.currencyName);
            EXPECT_EQ(2, request.currencyExp);
        }
        if (c.doubles) {
            // Exactly one call is expected, to the terminal of the chosen mode; a repeated call
            // could charge the buyer twice.
            EXPECT_EQ(std::vector<std::string>{c.mode == 3 ? "pax 1 4000" : c.mode == 4 ? "brisel" : "external"}, calls)
                << c.name;
        }
    }
    EXPECT_TRUE(logged("payTicket unknown pinpad type!"));
}

// The card has been charged before the printer fails, so the ticket must be queued and counted all
// the same: the number goes from 17 to 18.
TEST_F(TransportSaleTest, PaidByCardThenThePrintoutFailsTheTicketIsStillRecorded)
{
    menu->config.TERMINAL_MODE = 1;
    menu->peripheryCalls.extTermMsg = [] { return KEY_ENTER; };
    row()->set(AR::ATPbase::TICKET_NUMBER, int64_t(17));
    // Filled in beforehand to show that after a failed printout the receipt does not carry the
    // number of a paper ticket.
    atp().ticketNumberText = "17";
    sell("2K$EE");
    takeScreens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Ошибка|печати|билета"));
    ASSERT_EQ(1u, tm->queued.size());
    EXPECT_EQ("", tm->queued[0].TICKET_NUMBER);
    EXPECT_EQ(2, tm->queued[0].PAYMENT_TYPE);
    EXPECT_EQ(18, counter(AR::ATPbase::TICKET_NUMBER));
}

// The number is used up although the queue refused the ticket: 17 becomes 18, while the shift's 12
// tickets and 54000 kopecks stay as they were.
TEST_F(TransportSaleTest, RefusedByTheQueueShowsTheErrorAndCountsNothingButTheNumber)
{
    row()->set(AR::ATPbase::DRIVER_ID, std::string("7"));  // the same driver's shift goes on
    row()->set(AR::ATPbase::TICKET_NUMBER, int64_t(17));
    row()->set(AR::ATPbase::TICKETS_AMOUNT, 12);
    row()->set(AR::ATPbase::TICKETS_SUM, int64_t(54000));
    tm->accept = false;
    sell("2EE");
    takeScreens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Ошибка|выполнения|операции"));
    EXPECT_FALSE(Has(shown, "NOTIFICATION_OK:Оплата|отправлена"));
    EXPECT_EQ(18, counter(AR::ATPbase::TICKET_NUMBER));
    EXPECT_EQ(12, counter(AR::ATPbase::TICKETS_AMOUNT));
    EXPECT_EQ(54000, counter(AR::ATPbase::TICKETS_SUM));
    EXPECT_TRUE(logged("saleTicket failed!"));
}

TEST_F(TransportSaleTest, DriverCheckStartsAShiftForANewDriverAndAsksTheSameOne)
{
    // The driver of a fresh store is not the cashier, so the sale below takes the silent way: the
    // driver becomes "7" and the count of 3 is cleared.
    EXPECT_EQ("1", row()->get<std::string>(AR::ATPbase::DRIVER_ID));
    row()->set(AR::ATPbase::TICKETS_AMOUNT, 3);
    sell("");
    EXPECT_EQ("7", row()->get<std::string>(AR::ATPbase::DRIVER_ID));
    EXPECT_EQ(0, counter(AR::ATPbase::TICKETS_AMOUNT)) << "cleared without a question";
    for (const char answer : {'C', 'E'}) {
        row()->set(AR::ATPbase::TICKETS_AMOUNT, 3);
        TakeEvents(*menu->testApi);
        // The same driver is asked now. Cancel keeps the 3 tickets, Enter starts a new shift and
        // clears them.
        sell("", answer);
        takeScreens();
        EXPECT_TRUE(Has(shown, "NOTIFICATION_CLOSE_SHIFT:Начать|новую|смену?")) << answer;
        EXPECT_EQ(answer == 'E' ? 0 : 3, counter(AR::ATPbase::TICKETS_AMOUNT)) << answer;
    }
}

TEST_F(TransportSaleTest, PlusShowsTheShiftReport)
{
    // Makes the cashier the current driver; otherwise the sale would begin a new shift and clear
    // the 12 tickets before the report is opened.
    row()->set(AR::ATPbase::DRIVER_ID, std::string("7"));
    row()->set(AR::ATPbase::TICKET_NUMBER, int64_t(30));
    row()->set(AR::ATPbase::TICKETS_AMOUNT, 12);
    row()->set(AR::ATPbase::TICKETS_SUM, int64_t(54000));
    sell("+C");
    EXPECT_EQ(12, counter(AR::ATPbase::TICKETS_AMOUNT)) << "Cancel keeps them";
    sell("+EE");
    EXPECT_EQ(0, counter(AR::ATPbase::TICKETS_AMOUNT));
    EXPECT_EQ(0, counter(AR::ATPbase::TICKETS_SUM));
    // Closing the shift clears the count and the sum, but ticket numbers run on across shifts.
    EXPECT_EQ(30, counter(AR::ATPbase::TICKET_NUMBER));
}

TEST_F(TransportSaleTest, TicketCounterThatCannotBeOpenedEndsTheSaleAndKeepsItsPlace)
{
    // The open store has to be released first; otherwise the sale would go on using it and not
    // notice the directory.
    AR::ATPbase::releaseInstance();
    const std::string path = LcdRoot().at(AR::ATPbase::_dB);
    ::unlink(path.c_str());
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));  // a directory where the file should be
    withClock([&] { menu->saleRouteWrapper(); });  // the driver check ends it at once
    EXPECT_TRUE(logged("ATPbase::saleRoute exception:"));
    // Called directly, as the sale ended before reaching any ticket. The exception has to turn
    // into a false result, with nothing queued.
    EXPECT_FALSE(menu->saleTicket());
    EXPECT_TRUE(logged("ATPbase::saleTicket exception:"));
    EXPECT_TRUE(logged("saleTicket failed!"));
    EXPECT_TRUE(tm->queued.empty());
    EXPECT_EQ(nullptr, menu->keypad->key_hold_search(KEY_MENU)) << "disarmed after the exception";
    ::rmdir(path.c_str());
}

TEST_F(TransportSaleTest, ReceiptListShowsTheStoredResultsNewestFirst)
{
    const auto [older, newer] = TwoPurchaseResults();
    menu->receiptsDb->startUp(AmI::instance(menu->config.ARTICLE));
    // The older result is saved first, so a list in the order of saving would begin with the other
    // sum and fail the check below.
    ASSERT_EQ(0, menu->receiptsDb->savePurchaseResultDb(older));
    ASSERT_EQ(0, menu->receiptsDb->savePurchaseResultDb(newer));
    sell("GEC");
    takeScreens();
    const auto list = std::find_if(shown.begin(), shown.end(), [](const std::string& s) { return s.rfind("LIST:", 0) == 0; });
    ASSERT_NE(shown.end(), list);
    EXPECT_EQ(0u, list->find("LIST:>25.50 руб|40.00 руб")) << *list;
}

TEST_F(TransportSaleTest, CourierEditionOpensTheOrdinarySale)
{
    // The bus Menu from SetUp() goes before the article is changed and the edition released, so
    // that the new Menu starts as the courier edition.
    menu.reset();
    storeArticle(AmI::_courierArticles.front());
    AmI::releaseInstance();
    TicketMenu& m = make<TicketMenu>();
    tm = &m;
    ASSERT_TRUE(AmI::instance(m.config.ARTICLE)->aCourier());
    press(KEY_CANCEL);
    // Not run through sell(): the ordinary sale has no shift question or administrator's login
    // here, and the one Cancel queued above ends it.
    withClock([&] { m.saleRouteWrapper(); });
    EXPECT_EQ(Receipt_new::SALE, m.receipt.TYPE);
    EXPECT_EQ(0, m.scanToInput.load());
}

