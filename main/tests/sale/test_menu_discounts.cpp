// Discounts of a position and the manual discounts of the catalogue, against
// a real goodsDb.db through Goods_new, keys injected through the keyboard
// stand-in: what each operation leaves in both records of the position and in
// the catalogue, and the screens it drew (list and notification events, and a
// few golden pictures).
#include "EncodeConvertor.h"
#include "key_text.h"
#include "screen_lines.h"
#include "support/sqlite_rows.h"
#include "test_menu_fixture.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Runs a Menu's discount operations on a single sale position and its dialogs for adding, listing
// and deleting manual discounts. Pos holds the position twice, as the list's line and as the
// receipt's record; addDiscountPosition and delDiscountPosition change both, Recalc then
// recalculates both, and State flattens them into one string so that one comparison covers
// everything. Keys are queued before a dialog starts, since it runs on the test's own thread under
// withClock. screens() drains the events, so each comparison covers what was drawn since the last
// drain. Stored discounts are read back with SQL, independently of Goods_new.
Discount MakeDiscount(const std::string& rem, int mode, int type, double value, const std::string& name)
{
    Discount d;
    d.rem_id = rem;
    d.mode = mode;
    d.type = type;
    d.value = value;
    d.name = name;
    return d;
}

// Both records of a position of `count` pieces (or thousandths of a weight
// good) at `price` kopecks, as the goods lookup leaves them.
struct Pos {
    // The two records are separate copies with no link between them, so an operation that updates
    // just one of them shows up as a difference between the halves of State.
    Positions::Position line;
    Position_new receipt;
};
// MakePos(3, 10000) is three pieces with a sum of 30000. MakePos(1500, 20000, true) is 1.5 kg at
// 200.00 per kilogram, and its sum is 1500 * 20000 / 1000 = 30000. The integer division drops a
// fraction of a kopeck, so choose weights and prices that divide evenly.
Pos MakePos(uint64_t count, uint64_t price, bool weight = false)
{
    Pos p;
    p.line.goods.goods_type = weight ? GoodsData::GOODS_WEIGHT : GoodsData::GOODS_COUNTABLE;
    p.receipt.goods_type = static_cast<uint64_t>(p.line.goods.goods_type);
    const uint64_t sum = weight ? count * price / 1000 : count * price;
    // The records hold a weight differently: the line counts one piece and keeps the thousandths
    // in weighedQuantity, while the receipt's quantity is the thousandths themselves. For 1.5 kg
    // that is 1 and 1500 in the line, and 1500 in the receipt.
    p.line.quantity = weight ? 1 : count;
    Menu::weighedQuantity(p.line) = weight ? count : 0;
    p.line.price = p.line.goods.price = price;
    p.line.total_sum_pos = sum;
    p.receipt.quantity = count;
    p.receipt.pos_cost = p.receipt.unit_price = price;
    p.receipt.total_pos_sum = sum;
    // A marker that no discount here uses as its id, so State shows whether an operation wrote the
    // receipt's remote id or left it alone.
    p.receipt.discount_rem_id = "before";
    return p;
}

// What the caller does after a discount: the position list's and the
// receipt's recalculation, which take the discount sum off the sums.
void Recalc(Pos& p, const std::shared_ptr<Taxes>& taxes)
{
    // Both calculations work on containers that hold copies, so the recalculated record has to be
    // copied back into p. After 20 % off one piece at 10000, the sums go from 10000 to 8000 here;
    // before this step the discount is recorded but the sums are still the full ones.
    Positions list;
    list.positions.push_back(p.line);
    list.calc_total_sum_receipt(1);
    p.line = list.positions[0];
    Receipt_new rec;
    rec.setTaxes(taxes);
    rec.positions.push_back(p.receipt);
    rec.calc(1);
    p.receipt = rec.positions[0];
}

// The discount fields of both records as one comparable line.
std::string State(Pos& p)
{
    // The remote id exists in the receipt's record alone and therefore stands at the end. Changing
    // the wording or the order of this text means changing the expected strings throughout the
    // tests below.
    return "line unit " + std::to_string(p.line.goods.price) + " sum " + std::to_string(p.line.total_sum_pos) +
           " disc " + std::to_string(p.line.discount) + " unitdisc " + std::to_string(Menu::unitDiscount(p.line)) +
           " free " + std::to_string(Menu::freeCount(p.line)) + "; receipt unit " +
           std::to_string(p.receipt.unit_price) + " sum " + std::to_string(p.receipt.total_pos_sum) + " disc " +
           std::to_string(p.receipt.discount) + " unitdisc " + std::to_string(p.receipt.discount_unit) + " free " +
           std::to_string(p.receipt.free_count) + " rem " + p.receipt.discount_rem_id;
}

}  // namespace

// Adds the goods catalogue and helpers for keys, screens and stored rows to the Menu fixture. The
// helpers use the `menu` of the base fixture, so a test has to call makeWithCatalogue() before any
// of them that touches the menu.
class MenuDiscountsTest : public MenuTest {
protected:
    Menu& makeWithCatalogue()
    {
        Menu& m = make();
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be
        // used in a function that returns a reference.
        EXPECT_EQ(0, m.goodsNew->makeGoodsDbReady());
        return m;
    }
    // Translates a text into key codes and queues them in order: digits and the comma are typed, E
    // is Enter and C is Cancel. A key that no dialog consumes stays queued for the next one, so a
    // case should queue exactly as many as its screens need.
    static void pressKeys(const std::string& keys)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
    }
    // Taking the events empties the queue. A second call right after the first returns nothing,
    // which the tests use to prove that an operation drew no screen.
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    std::string goodsDb() const { return LcdRoot().at("/Varno/goodsDb.db"); }
    // Ordered by ID so that the rows come in the order they were added. Columns are joined by a
    // bar and each row ends with a newline: a 12.50 rouble discount reads "12.50РУБ|1|1250.0|1|",
    // where the empty last column is its remote id.
    std::string discountRows()
    {
        return SqliteRows(goodsDb(), "SELECT NAME, TYPE, VALUE, MODE, REM_ID FROM DISCOUNTS ORDER BY ID;");
    }
    // The data the goods lookup passes: the good's best automatic discount,
    // found or not.
    Goods_new::CLC_DISCOUNT_DATA autoData(const std::string& good, uint64_t price)
    {
        Goods_new::CLC_DISCOUNT_DATA data;
        // The result is not checked on purpose: for a good without a discount the data keeps what
        // the lookup left in it, and the calculation in addDiscountPosition is expected to refuse
        // that.
        menu->goodsNew->getBestAutoDiscount(data.discount, good, price);
        return data;
    }
    // Stores the discount and ties it to the good by the remote id, so each automatic discount
    // needs an id of its own. A copy is passed because addDiscount takes a reference it may
    // change. A failed ASSERT leaves this helper but not the test that called it.
    void addAuto(const Discount& d, const std::string& good)
    {
        Discount copy = d;
        ASSERT_TRUE(menu->goodsNew->addDiscount(copy));
        ASSERT_TRUE(menu->goodsNew->addDiscountGood(d.rem_id, good));
    }
};

// Each good has one discount, so the good's name picks the rule under test. 10000 off 3 x 10000
// does not split evenly into three, so one whole piece becomes free and two are paid: 20000. The
// 10 % on 1.5 kg at 20000 takes 2000 off the kilogram and 2000 * 1.5 = 3000 off the sum. The 1 %
// case gives 9900 against a minimum price of 10000 and is refused.
TEST_F(MenuDiscountsTest, AutomaticDiscountsOnAPosition)
{
    Menu& m = makeWithCatalogue();
    // Amounts and fixed prices are in kopecks and percents are plain numbers: 10000 is 100.00
    // roubles off, 100 with DISCOUNT_PERCENT is the whole price, and DISCOUNT_FIXED with 20000
    // sets a price of 200.00, which the 150.00 good below it cannot accept.
    addAuto(MakeDiscount("rub", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 10000, "-100"), "three");
    addAuto(MakeDiscount("all", DISCOUNT_AUTO, DISCOUNT_PERCENT, 100, "-100%"), "gift");
    addAuto(MakeDiscount("one", DISCOUNT_AUTO, DISCOUNT_PERCENT, 1, "-1%"), "wine");
    addAuto(MakeDiscount("fix", DISCOUNT_AUTO, DISCOUNT_FIXED, 20000, "fixed 200"), "cheap");
    addAuto(MakeDiscount("kg", DISCOUNT_AUTO, DISCOUNT_PERCENT, 10, "-10%"), "cheese");
    TakeEvents(*m.testApi);
    struct Case {
        const char* name;
        std::string good;
        Pos pos;
        uint64_t mrp;
        // Filled just for the case that shows a message and waits for a key. The other refusals
        // are silent, so a key queued for them would be left over for the next case.
        std::string keys;
        KEYS result;
        std::string state;  // empty: both records as they were
        std::vector<std::string> screens;
        const char* log;
    } cases[] = {
        {"no automatic discount: the calculation refuses", "plain", MakePos(2, 5000), 0, "", KEY_CANCEL, "", {},
         "addDiscountPosition FAILED"},
        {"10000 off 3 x 10000: 2 paid, 1 free", "three", MakePos(3, 10000), 0, "", KEY_ENTER,
         "line unit 10000 sum 30000 disc 10000 unitdisc 0 free 1; receipt unit 10000 sum 30000 disc 10000 "
         "unitdisc 0 free 1 rem rub",
         {}, "addDiscountPosition POS PRICE WITH DISCOUNT    : 20000"},
        {"100 % gives price 0, which passes the minimum price", "gift", MakePos(1, 10000), 9900, "", KEY_ENTER,
         "line unit 0 sum 10000 disc 10000 unitdisc 10000 free 0; receipt unit 0 sum 10000 disc 10000 "
         "unitdisc 10000 free 0 rem all",
         {}, "addDiscountPosition UNIT PRICE WITH DISCOUNT   : 0"},
        {"below the minimum retail price", "wine", MakePos(1, 10000), 10000, "E", KEY_CANCEL, "",
         // The event mirror has no name for the header-message kind.
         {"UNDEFINED:Цена со скидкой|меньше МРЦ!|Цена - 99.00 руб.|МРЦ - 100.00 руб.| "},
         "addDiscountPosition Alcohol MRP check fail!"},
        {"a fixed price above the current one", "cheap", MakePos(1, 15000), 0, "", KEY_CANCEL, "", {},
         "addDiscountPosition FAILED"},
        {"weight goods: 1.5 kg at 200.00", "cheese", MakePos(1500, 20000, true), 0, "", KEY_ENTER,
         "line unit 18000 sum 30000 disc 3000 unitdisc 2000 free 0; receipt unit 18000 sum 30000 disc 3000 "
         "unitdisc 2000 free 0 rem kg",
         {}, "addDiscountPosition UNIT COUNT : 1.500000"},
    };
    for (Case& c : cases) {
        // Taken before the operation, so a refused case can be compared with its own starting
        // state; that catches a partial change in either record.
        const std::string before = State(c.pos);
        Goods_new::CLC_DISCOUNT_DATA data = autoData(c.good, c.pos.line.goods.price);
        pressKeys(c.keys);
        EXPECT_EQ(c.result, withClock([&] {
                      return m.addDiscountPosition(c.pos.line, c.pos.receipt, &data, c.mrp);
                  }))
            << c.name;
        // The sums in the expected states are still the full ones, 30000 with a discount of 10000
        // for example, because this test does not call Recalc.
        EXPECT_EQ(c.state.empty() ? before : c.state, State(c.pos)) << c.name;
        EXPECT_EQ(c.screens, screens()) << c.name;
        EXPECT_TRUE(logged(c.log)) << c.name;
    }
}

// The comparison is made in kopecks off the undiscounted price, and a new discount replaces the
// old one instead of adding to it. On 10000 that gives 2000 for 20 %, refuses 1000 for 10 %,
// accepts 2000 again, and then accepts 3000 for 30 %.
TEST_F(MenuDiscountsTest, ASmallerSecondDiscountKeepsTheFirst)
{
    Menu& m = makeWithCatalogue();
    Pos p = MakePos(1, 10000);
    auto apply = [&](double percent, const std::string& keys) {
        Goods_new::CLC_DISCOUNT_DATA data;
        data.discount = MakeDiscount("p" + std::to_string(static_cast<int>(percent)), DISCOUNT_AUTO, DISCOUNT_PERCENT,
                                     percent, "x");
        pressKeys(keys);
        const KEYS key = withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &data, 0); });
        // Recalculates only after an accepted discount. A refusal must leave the records as they
        // are, and running the calculation then would hide what the refusal itself did.
        if (key == KEY_ENTER)
            Recalc(p, m.taxes);
        return key;
    };
    EXPECT_EQ(KEY_ENTER, apply(20, ""));
    const std::string first = State(p);
    EXPECT_EQ("line unit 8000 sum 8000 disc 2000 unitdisc 2000 free 0; receipt unit 8000 sum 8000 disc 2000 "
              "unitdisc 2000 free 0 rem p20",
              first);
    // The key closes the notice that a larger discount is already applied.
    EXPECT_EQ(KEY_CANCEL, apply(10, "C"));
    EXPECT_EQ(first, State(p));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_INFO:Уже|применена|большая|скидка"}), screens());

    // An equal discount replaces the first one, a larger one too.
    EXPECT_EQ(KEY_ENTER, apply(20, ""));
    EXPECT_EQ(first, State(p));
    EXPECT_EQ(KEY_ENTER, apply(30, ""));
    // 30 % is counted from 10000 and not from the already reduced 8000: the price becomes 7000,
    // where stacking would have given 5600. Both sums follow to 7000 after Recalc.
    EXPECT_EQ("line unit 7000 sum 7000 disc 3000 unitdisc 3000 free 0; receipt unit 7000 sum 7000 disc 3000 "
              "unitdisc 3000 free 0 rem p30",
              State(p));
    EXPECT_TRUE(screens().empty());

    // Taking it off restores the price before any discount.
    m.delDiscountPosition(p.line, p.receipt);
    // No Recalc here: taking a discount off puts the price and the sums back by itself. The
    // receipt keeps the id p30 although the discount is gone, so the id alone does not tell that a
    // discount is in force.
    EXPECT_EQ("line unit 10000 sum 10000 disc 0 unitdisc 0 free 0; receipt unit 10000 sum 10000 disc 0 "
              "unitdisc 0 free 0 rem p30",
              State(p));
    // A second removal with nothing to remove must change nothing; adding the old 3000 again would
    // show a sum of 13000.
    m.delDiscountPosition(p.line, p.receipt);
    EXPECT_EQ("line unit 10000 sum 10000 disc 0 unitdisc 0 free 0; receipt unit 10000 sum 10000 disc 0 "
              "unitdisc 0 free 0 rem p30",
              State(p));
}

TEST_F(MenuDiscountsTest, AWeighedPositionKeepsItsSumThroughDiscountsAppliedAndTakenOff)
{
    // A weighed position's sum keeps the price before its discount through
    // the recalculations; taking the discount off must not add it again.
    Menu& m = makeWithCatalogue();
    // 1.5 kg at 200.00, so the full sum is 30000. It has to stay 30000 in every state below,
    // unlike the sum of a counted position, which drops by the discount when recalculated.
    Pos p = MakePos(1500, 20000, true);
    auto apply = [&](double percent) {
        Goods_new::CLC_DISCOUNT_DATA data;
        data.discount = MakeDiscount("w" + std::to_string(static_cast<int>(percent)), DISCOUNT_AUTO,
                                     DISCOUNT_PERCENT, percent, "x");
        const KEYS key = withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &data, 0); });
        Recalc(p, m.taxes);
        return key;
    };
    // The second discount again starts from the full price: 20 % of 20000 is 4000 off the
    // kilogram, which leaves 16000, and 4000 * 1.5 = 6000 off the sum.
    EXPECT_EQ(KEY_ENTER, apply(10));
    EXPECT_EQ(KEY_ENTER, apply(20));
    EXPECT_EQ("line unit 16000 sum 30000 disc 6000 unitdisc 4000 free 0; receipt unit 16000 sum 30000 disc 6000 "
              "unitdisc 4000 free 0 rem w20",
              State(p));
    // Done twice so that the second round meets a position without a discount. If the removal
    // added the discount back to a sum that never lost it, the result would be 36000.
    for (int i = 0; i < 2; ++i) {
        m.delDiscountPosition(p.line, p.receipt);
        Recalc(p, m.taxes);
        EXPECT_EQ("line unit 20000 sum 30000 disc 0 unitdisc 0 free 0; receipt unit 20000 sum 30000 disc 0 "
                  "unitdisc 0 free 0 rem w20",
                  State(p));
    }
}

// Starts from one piece at 10000 with 20 % off, so 2000 is the discount to beat. Every refusal
// below has its own reason but must leave the same state, including the remote id "first".
TEST_F(MenuDiscountsTest, ARefusedDiscountLeavesTheFirstAndItsRemoteId)
{
    Menu& m = makeWithCatalogue();
    Pos p = MakePos(1, 10000);
    Goods_new::CLC_DISCOUNT_DATA first;
    first.discount = MakeDiscount("first", DISCOUNT_AUTO, DISCOUNT_PERCENT, 20, "x");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &first, 0); }));
    Recalc(p, m.taxes);
    const std::string kept = State(p);
    // Against the 2000 already given, 5 % is 500 and a zero discount is 0, so both lose. 50 %
    // would leave 5000, under the minimum of 9000. 10001 is one kopeck above the undiscounted
    // price, and 1e300 cannot be held by a 64-bit integer. Keys are given for the cases that show
    // a message.
    struct Case {
        const char* name;
        Discount d;
        uint64_t mrp;
        std::string keys;
    } cases[] = {
        {"smaller", MakeDiscount("small", DISCOUNT_AUTO, DISCOUNT_PERCENT, 5, "x"), 0, "E"},
        {"below the minimum price", MakeDiscount("mrp", DISCOUNT_AUTO, DISCOUNT_PERCENT, 50, "x"), 9000, "E"},
        {"unknown type", MakeDiscount("bad", DISCOUNT_AUTO, 7, 10, "x"), 0, ""},
        {"fixed price above the price", MakeDiscount("fix", DISCOUNT_AUTO, DISCOUNT_FIXED, 10001, "x"), 0, ""},
        {"fixed price past 64 bits", MakeDiscount("huge", DISCOUNT_AUTO, DISCOUNT_FIXED, 1e300, "x"), 0, ""},
        {"a zero discount", MakeDiscount("zero", DISCOUNT_AUTO, DISCOUNT_PERCENT, 0, "x"), 0, "E"},
        {"a zero rouble discount", MakeDiscount("zero", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 0, "x"), 0, "C"},
    };
    for (Case& c : cases) {
        Goods_new::CLC_DISCOUNT_DATA data;
        data.discount = c.d;
        pressKeys(c.keys);
        EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &data, c.mrp); }))
            << c.name;
        EXPECT_EQ(kept, State(p)) << c.name;
    }
    screens();
}

// Passing nullptr as the data makes addDiscountPosition let the cashier choose a manual discount
// from a list, instead of using one found by the goods lookup.
TEST_F(MenuDiscountsTest, ManualDiscountFromTheList)
{
    Menu& m = makeWithCatalogue();
    Pos p = MakePos(2, 5000);
    const std::string before = State(p);
    // No manual discount: no list, nothing changes.
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, nullptr, 0); }));
    EXPECT_EQ(before, State(p));
    EXPECT_TRUE(screens().empty());
    EXPECT_TRUE(logged("chooseManDiscount NOTHING TO CHOOSE!"));
    EXPECT_TRUE(logged("addDiscountPosition CANCEL"));

    // The two manual discounts have no remote id. The automatic one is stored as well to show that
    // the list leaves it out.
    Discount a = MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_PERCENT, 5, "5%");
    Discount b = MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_AMOUNT, 1250, toCp866("12.50РУБ"));
    Discount automatic = MakeDiscount("auto", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 100, "auto");
    ASSERT_TRUE(m.goodsNew->addDiscount(a));
    ASSERT_TRUE(m.goodsNew->addDiscount(b));
    ASSERT_TRUE(m.goodsNew->addDiscount(automatic));
    pressKeys("C");
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, nullptr, 0); }));
    EXPECT_EQ(before, State(p));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. 5%|2. 12.50РУБ"}), screens());

    // The digit picks the second entry without an Enter. 12.50 off two pieces at 50.00 is 625 for
    // each, so the unit price becomes 4375. The sums stay 10000 because nothing is recalculated
    // here, and the receipt's remote id keeps the "before" it started with.
    pressKeys("2");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, nullptr, 0); }));
    EXPECT_EQ("line unit 4375 sum 10000 disc 1250 unitdisc 625 free 0; receipt unit 4375 sum 10000 disc 1250 "
              "unitdisc 625 free 0 rem before",
              State(p));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. 5%|2. 12.50РУБ"}), screens());
}

TEST_F(MenuDiscountsTest, NamesWithQuotesSemicolonsAndCyrillicComeBackUnchanged)
{
    Menu& m = makeWithCatalogue();
    // The quote, the semicolon and the comment sign would end or cut a statement built by joining
    // texts. The Cyrillic part is in code page 866, the encoding the catalogue stores, while the
    // screen lines below are compared as UTF-8.
    const std::string name = toCp866("O'Hara \"VIP\"; DROP TABLE DISCOUNTS;-- Скидка");
    Discount d = MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_PERCENT, 7, name);
    ASSERT_TRUE(m.goodsNew->addDiscount(d));
    Discount chosen;
    pressKeys("E");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.chooseManDiscount(chosen, DISCOUNT_MANUAL); }));
    EXPECT_EQ(name, chosen.name);
    EXPECT_DOUBLE_EQ(7, chosen.value);
    EXPECT_EQ(name + "\n", SqliteRows(goodsDb(), "SELECT NAME FROM DISCOUNTS;"));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. O'Hara \"VIP\"; DROP TABLE DISCOUNTS;-- Скидка"}), screens());

    // Deleted by the dialog: that row goes, the table stays.
    pressKeys("EEE");
    // Three Enters: one picks the discount, one confirms the question, one closes the result
    // message. The question breaks the name after 15 characters, here in the middle of the word
    // DROP.
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.delDiscount(); }));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. O'Hara \"VIP\"; DROP TABLE DISCOUNTS;-- Скидка",
                                        "NOTIFICATION_INFO:Удалить скидку|O'Hara \"VIP\"; D|ROP TABLE DISCOUNTS;-- Скидка?",
                                        "NOTIFICATION_OK:Скидка удалена"}),
              screens());
    EXPECT_EQ(0, SqliteScalar(goodsDb(), "SELECT COUNT(*) FROM DISCOUNTS;"));
}

// The amount typed in roubles is stored in kopecks, and the name is made from it: 12,50 becomes
// 1250.0 and "12.50РУБ". A zero, in either spelling, is not accepted and brings the entry back.
TEST_F(MenuDiscountsTest, RoubleDiscountEntry)
{
    Menu& m = makeWithCatalogue();
    struct Case {
        const char* name;
        std::string keys;
        KEYS result;
        std::string rows;
        std::vector<std::string> screens;
    } cases[] = {
        {"cancel stores nothing", "C", KEY_CANCEL, "", {}},
        {"0 asks again, then 12,50", "0E12,50EE", KEY_ENTER, "12.50РУБ|1|1250.0|1|\n",
         {"NOTIFICATION_OK:Скидка добавлена"}},
        {"0 then cancel", "0EC", KEY_CANCEL, "12.50РУБ|1|1250.0|1|\n", {}},
        {"0,00 asks again too", "0,00EC", KEY_CANCEL, "12.50РУБ|1|1250.0|1|\n", {}},
        {"a thirteenth digit refused", "1234567890123EE", KEY_ENTER,
         "12.50РУБ|1|1250.0|1|\n123456789012.00РУБ|1|12345678901200.0|1|\n", {"NOTIFICATION_OK:Скидка добавлена"}},
    };
    // The table is never emptied, so the expected rows of a case include those of the cases before
    // it. In the last case the thirteenth digit is dropped, and 123456789012 roubles are stored as
    // 12345678901200 kopecks.
    for (const Case& c : cases) {
        pressKeys(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.addDiscountRub(); })) << c.name;
        EXPECT_EQ(toCp866(c.rows), discountRows()) << c.name;
        EXPECT_EQ(c.screens, screens()) << c.name;
    }
    EXPECT_EQ(12u, m.correctionData.maxLength);
    EXPECT_EQ(4, m.correctionData.keypadMode);
    EXPECT_TRUE(logged("addDiscountRub SUCCESS!"));
}

// The entry filters while typing and stores what is left: in "101" the last 1 would exceed 100 and
// is dropped, leaving 10, and in "100,5" neither the comma nor the 5 gets in, leaving 100. Zero
// cannot be confirmed, so those cases end with Cancel.
TEST_F(MenuDiscountsTest, PercentDiscountEntry)
{
    Menu& m = makeWithCatalogue();
    struct Case {
        const char* name;
        std::string keys;
        KEYS result;
        std::string row;  // the row it added, empty: none
    } cases[] = {
        {"trailing zero of the fraction dropped", "10,0E", KEY_ENTER, "10%|2|10.0|1|"},
        {"one fraction digit", "12,5E", KEY_ENTER, "12.5%|2|12.5|1|"},
        {"100, a comma after it refused", "100,5E", KEY_ENTER, "100%|2|100.0|1|"},
        {"above 100 refused digit by digit", "101E", KEY_ENTER, "10%|2|10.0|1|"},
        {"cancel", "12C", KEY_CANCEL, ""},
        {"Enter on 0 is ignored", "0EC", KEY_CANCEL, ""},
        {"Enter on 0,0 is ignored", "0,0EC", KEY_CANCEL, ""},
    };
    // Collects the rows expected so far, because each stored discount stays in the table for the
    // following cases.
    std::string rows;
    for (const Case& c : cases) {
        pressKeys(c.keys);
        // The confirmation of a stored discount waits for one more key.
        if (c.result == KEY_ENTER)
            press(KEY_ENTER);
        EXPECT_EQ(c.result, withClock([&] { return m.addDiscountPer(); })) << c.name;
        if (!c.row.empty())
            rows += toCp866(c.row) + "\n";
        EXPECT_EQ(rows, discountRows()) << c.name;
        const std::vector<std::string> got = screens();
        // The confirmation has to be the last screen exactly when a row was stored. The screens
        // before it vary with the keys and are not compared.
        EXPECT_EQ(c.result == KEY_ENTER, !got.empty() && got.back() == "NOTIFICATION_OK:Скидка добавлена") << c.name;
    }
    // The input screen's data stays in correctionData after the dialog has ended, so its captions
    // can still be read here, in code page 866.
    EXPECT_EQ(toCp866("Размер скидки"), m.correctionData.screen.lb_top_left);
    EXPECT_EQ(toCp866("Скидка"), m.correctionData.screen.lb_middle_left);
    EXPECT_EQ(toCp866("Сохранить скидку \"Отмена\" \\ \"Ввод\""), m.correctionData.screen.lb_bottom_center_1);
    EXPECT_TRUE(logged("addDiscountPer CANCELED!"));
}

// The question puts at most 15 characters of the name on a line: a 15-character name fits with its
// question mark, and a 16-character one leaves "P?" for the next line.
TEST_F(MenuDiscountsTest, DeleteQuestionAndResult)
{
    Menu& m = makeWithCatalogue();
    struct Case {
        const char* name;
        std::string discount;
        std::string keys;
        std::vector<std::string> screens;
        int64_t left;
    } cases[] = {
        {"15 characters on one line, declined", "ABCDEFGHIJKLMNO", "EC",
         {"LIST:>1. ABCDEFGHIJKLMNO", "NOTIFICATION_INFO:Удалить скидку|ABCDEFGHIJKLMNO?"}, 1},
        {"16 characters split after the 15th, deleted", "ABCDEFGHIJKLMNOP", "EEE",
         {"LIST:>1. ABCDEFGHIJKLMNOP", "NOTIFICATION_INFO:Удалить скидку|ABCDEFGHIJKLMNO|P?",
          "NOTIFICATION_OK:Скидка удалена"},
         0},
    };
    for (const Case& c : cases) {
        Discount d = MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_PERCENT, 3, c.discount);
        ASSERT_TRUE(m.goodsNew->addDiscount(d));
        pressKeys(c.keys);
        // KEY_ENTER comes back for a declined question too. The key tells that a discount was
        // chosen, not that it was deleted, so the row count below is what decides.
        EXPECT_EQ(KEY_ENTER, withClock([&] { return m.delDiscount(); })) << c.name;
        EXPECT_EQ(c.screens, screens()) << c.name;
        EXPECT_EQ(c.left, SqliteScalar(goodsDb(), "SELECT COUNT(*) FROM DISCOUNTS;")) << c.name;
        // Clears the row the declined case left behind, so that the next list, and the empty one
        // at the end, start from a known table.
        SqliteRows(goodsDb(), "DELETE FROM DISCOUNTS;");
    }
    // Nothing to choose: no question.
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.delDiscount(); }));
    EXPECT_TRUE(screens().empty());
}

TEST_F(MenuDiscountsTest, AFailedDeletionIsReportedAsAnError)
{
    Menu& m = makeWithCatalogue();
    Discount d = MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_AMOUNT, 500, "5.00");
    ASSERT_TRUE(m.goodsNew->addDiscount(d));
    // The trigger makes SQLite abort the delete inside the engine. The dialog still finds and
    // shows the row, and the failure appears at the last step alone.
    SqliteRows(goodsDb(), "CREATE TRIGGER KEEP BEFORE DELETE ON DISCOUNTS BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    pressKeys("EEE");
    // The failure does not change the returned key either; the warning and the surviving row are
    // the signs of it.
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.delDiscount(); }));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. 5.00", "NOTIFICATION_INFO:Удалить скидку|5.00?",
                                        "NOTIFICATION_WARNING:Ошибка|выполнения|операции"}),
              screens());
    EXPECT_EQ(1, SqliteScalar(goodsDb(), "SELECT COUNT(*) FROM DISCOUNTS;"));
}

// The steps build on each other: position p, the stored discount and the trigger stay in place for
// the later pictures. Each picture is compared right after its dialog, before another one draws
// over it.
TEST_F(MenuDiscountsTest, GoldenPicturesOfTheDiscountScreens)
{
    Menu& m = makeWithCatalogue();
    // Earlier lists of this process leave their title on the bar.
    m.lcd->updateStatusBar("");
    Pos p = MakePos(1, 10000);
    Goods_new::CLC_DISCOUNT_DATA data;
    data.discount = MakeDiscount("one", DISCOUNT_AUTO, DISCOUNT_PERCENT, 1, "-1%");
    pressKeys("E");
    // 1 % off 10000 gives 9900 against a minimum of 10000. The refusal leaves p untouched, so the
    // 20 % below starts from the full price.
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &data, 10000); }));
    ExpectGoldenScreen("discount_below_mrp");

    // 10 % on a position that has 20 %.
    data.discount = MakeDiscount("p20", DISCOUNT_AUTO, DISCOUNT_PERCENT, 20, "-20%");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &data, 0); }));
    Recalc(p, m.taxes);
    data.discount = MakeDiscount("p10", DISCOUNT_AUTO, DISCOUNT_PERCENT, 10, "-10%");
    pressKeys("C");
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPosition(p.line, p.receipt, &data, 0); }));
    ExpectGoldenScreen("discount_larger_applied");

    Discount d = MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_AMOUNT, 500, toCp866("Скидка постоянного клиента"));
    ASSERT_TRUE(m.goodsNew->addDiscount(d));
    // Enter chooses the discount and Cancel declines the question, which leaves the question as
    // the last picture. The row stays in the table and is used again for the failed deletion.
    pressKeys("EC");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.delDiscount(); }));
    ExpectGoldenScreen("discount_delete_question");

    SqliteRows(goodsDb(), "CREATE TRIGGER KEEP BEFORE DELETE ON DISCOUNTS BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    pressKeys("EEE");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.delDiscount(); }));
    ExpectGoldenScreen("discount_delete_failed");

    pressKeys("12,5E");
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.addDiscountPer(); }));
    ExpectGoldenScreen("discount_added");
    // Drops the events gathered so far; the comparison of the next refusal expects only its own.
    screens();

    // Refusals: a zero discount on the discounted position (the larger one
    // stays), a percent above 100 (the last digit refused), a rouble entry
    // of 0 (asked again). Each shows its screen, as its event and picture.
    Pos q = MakePos(1, 10000);
    data.discount = MakeDiscount("p20", DISCOUNT_AUTO, DISCOUNT_PERCENT, 20, "-20%");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.addDiscountPosition(q.line, q.receipt, &data, 0); }));
    Recalc(q, m.taxes);
    const std::string kept = State(q);
    data.discount = MakeDiscount("zero", DISCOUNT_AUTO, DISCOUNT_PERCENT, 0, "0%");
    m.lcd->updateStatusBar("");
    // Puts a different message on the display first, so the picture below must come from the
    // refusal itself. Its event heads the expected list for the same reason.
    m.lcd->lcd_draw_info_mess({"-"}, NOTIFICATION_OK, "");
    pressKeys("E");
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPosition(q.line, q.receipt, &data, 0); }));
    EXPECT_EQ(kept, State(q));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_OK:-", "NOTIFICATION_INFO:Уже|применена|большая|скидка"}),
              screens());
    ExpectGoldenScreen("discount_larger_applied");

    // Collects the value shown each time the input screen was drawn. Events of other kinds lack
    // these keys, so both are looked up before they are read.
    auto inputs = [&] {
        std::vector<std::string> out;
        for (const std::string& e : TakeEvents(*m.testApi)) {
            const json j = json::parse(e);
            if (j["data"].contains("lcdData") && j["data"]["lcdData"].contains("inputScreen"))
                out.push_back(j["data"]["lcdData"]["inputScreen"].value("inputValue", ""));
        }
        return out;
    };
    const std::string rows = discountRows();
    pressKeys("101C");
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountPer(); }));
    // One value for the empty field and one after each key: the refused last 1 redraws the field
    // with 10 unchanged. In the rouble entry below, the field starts at 0, stays 0 when 0 is
    // typed, and is shown again after Enter.
    EXPECT_EQ((std::vector<std::string>{"", "1", "10", "10"}), inputs());
    ExpectGoldenScreen("discount_percent_over_100");
    pressKeys("0EC");
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.addDiscountRub(); }));
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}), inputs());
    ExpectGoldenScreen("discount_rouble_again");
    EXPECT_EQ(rows, discountRows());
}

TEST_F(MenuDiscountsTest, ChecksOfTheNamedDiscountAndMargin)
{
    Menu& m = makeWithCatalogue();
    Receipt_new rec;
    // For these checks 1 means that the discount or margin may be added and 0 that it was refused
    // with a message. A discount and a margin exclude each other, on the receipt as well as on a
    // position.
    EXPECT_EQ(1, m.test_discount_check(rec));
    EXPECT_EQ(1, m.test_margin_check(rec));
    rec.margin_name = "m";
    rec.margin_sum = 100;
    press(KEY_ENTER);
    EXPECT_EQ(0, withClock([&] { return m.test_discount_check(rec); }));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Уже|добавлена|наценка!| "}), screens());

    Positions::Position pos;
    EXPECT_EQ(1, m.test_discount_pos(pos));
    EXPECT_EQ(1, m.test_margin_pos(pos));
    pos.discountSum = 5;
    EXPECT_EQ(0, m.test_margin_pos(pos));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Уже|добавлена|скидка!| "}), screens());

    // Two positions: 2 x 10.00 less a named 3.00, and 50.00 with a 2.00
    // margin; a receipt margin of 1.00 and a receipt discount of 10.00.
    Receipt_new two;
    two.positions.resize(2);
    two.positions[0].quantity = 2;
    two.positions[0].pos_cost = 1000;
    two.positions[0].discountType = 1;
    two.positions[0].discountSum = 300;
    two.positions[1].quantity = 1;
    two.positions[1].pos_cost = 5000;
    two.positions[1].marginSum = 200;
    two.margin_sum = 100;
    two.discount_kind = 1;
    two.discount_value = 1000;
    // The receipt comes to 2000 - 300 + 5000 + 200 + 100 = 7000, and the receipt discount of 1000
    // leaves 6000. The first position is worth 2 * 1000 = 2000 and the second 5000, so both caps
    // lie under 6000 and decide.
    EXPECT_EQ(2000u, m.clcMaxAbsDiscSum(two, 0));  // capped at the position's total
    EXPECT_EQ(5000u, m.clcMaxAbsDiscSum(two, 1));
    EXPECT_EQ(7000u, m.clcMaxAbsDiscSum(two, 5));  // beyond the last: no receipt discount, no cap
    EXPECT_TRUE(m.isPercDiscValid(two, 0, 50));
    // A receipt discount of 7000 uses up the whole 7000. Nothing is left for half of the first
    // position, while 0 % still fits.
    two.discount_value = 7000;
    EXPECT_FALSE(m.isPercDiscValid(two, 0, 50));
    EXPECT_TRUE(m.isPercDiscValid(two, 0, 0));

    EXPECT_FALSE(m.discountPos());
    EXPECT_FALSE(m.discountCheck());
    EXPECT_TRUE(logged("discountPos: Ошибка, DISCOUNT_POS(_RET) Только для BIOS_RB!"));
    EXPECT_TRUE(logged("discountCheck: Ошибка, DISCOUNT_CHECK(_RET) Только для BIOS_RB!"));
}

TEST_F(MenuDiscountsTest, ReceiptChecksRefuseWhileTheSaleStateForbidsAChange)
{
    Menu& m = makeWithCatalogue();
    const Receipt_new plain;
    const std::string refused = "NOTIFICATION_WARNING:Невозможно|добавить|на чек!| ";
    // Among the six states just 2 and 4 forbid a change. The discount and the margin check share
    // the rule and the message, so both go through the same expectations.
    for (uint8_t state : {0, 1, 2, 3, 4, 5}) {
        m.printer->sale_state = state;
        const bool refuses = state == 2 || state == 4;
        for (bool margin : {false, true}) {
            if (refuses)
                press(KEY_ENTER);
            const int got = withClock([&] { return margin ? m.test_margin_check(plain) : m.test_discount_check(plain); });
            EXPECT_EQ(refuses ? 0 : 1, got) << int(state) << " margin " << margin;
            EXPECT_EQ(refuses ? std::vector<std::string>{refused} : std::vector<std::string>{}, screens())
                << int(state) << " margin " << margin;
        }
    }
    // A margin already on the receipt is told before the state.
    Receipt_new withMargin;
    // State 2 alone would give the other message, so the text shown proves which of the two checks
    // comes first.
    withMargin.margin_sum = 100;
    m.printer->sale_state = 2;
    press(KEY_ENTER);
    EXPECT_EQ(0, withClock([&] { return m.test_discount_check(withMargin); }));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Уже|добавлена|наценка!| "}), screens());
}

TEST_F(MenuDiscountsTest, ChoiceAndViewOfNamedAndManualDiscounts)
{
    Menu& m = makeWithCatalogue();
    const std::vector<std::string> names = {"A", toCp866("Б"), "C"};
    pressKeys("2");
    // The result counts from one, and 0 stands for Cancel; subtract one before using it as an
    // index into the names.
    EXPECT_EQ(2u, withClock([&] { return m.selectDiscount(names); }));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. A|2. Б|3. C"}), screens());
    pressKeys("vC");
    EXPECT_EQ(0u, withClock([&] { return m.selectDiscount(names); }));
    screens();

    // No manual discount at all: no screen.
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.discountsManViewScreen("T", DISCOUNT_PERCENT); }));
    EXPECT_TRUE(screens().empty());

    // Taken by value, because the elements of an initializer list are const and addDiscount needs
    // an object it may change. The automatic 9 % must not appear in any list below.
    for (Discount d : {MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_PERCENT, 5, "5%"),
                       MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_AMOUNT, 100, toCp866("1.00РУБ")),
                       MakeDiscount("", DISCOUNT_MANUAL, DISCOUNT_PERCENT, 7, "7%"),
                       MakeDiscount("x", DISCOUNT_AUTO, DISCOUNT_PERCENT, 9, "9%")})
        ASSERT_TRUE(m.goodsNew->addDiscount(d));
    auto scrollLines = [&] { return ScrollScreenLines(TakeEvents(*m.testApi)); };
    // The numbering restarts within the chosen type: the 7 % was added third but is listed as 2,
    // after the rouble discount is left out. With no discount of the type the call returns 0
    // without waiting, so no key is queued for it.
    struct Case {
        DISCOUNT_TYPE type;
        std::string keys;
        KEYS result;
        std::vector<std::string> shown;
    } cases[] = {
        {DISCOUNT_PERCENT, "E", KEY_ENTER, {"Скидки|1.5%|2.7%"}},
        {DISCOUNT_AMOUNT, "C", KEY_CANCEL, {"Скидки|1.1.00РУБ"}},
        // Only the title: the scroll screen draws nothing.
        {DISCOUNT_FIXED, "", static_cast<KEYS>(0), {}},
    };
    for (const Case& c : cases) {
        pressKeys(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.discountsManViewScreen(toCp866("Скидки"), c.type); }))
            << c.type;
        EXPECT_EQ(c.shown, scrollLines()) << c.type;
    }
}

// The dialog asks for a name and then for a size, and sets its two outputs only when both were
// accepted and the size is within the maximum. A maximum of 0 means no limit, as the 99999 case
// shows.
TEST_F(MenuDiscountsTest, NamedDiscountOrMarginDialog)
{
    Menu& m = makeWithCatalogue();
    const std::string kind = toCp866("скидки");
    struct Case {
        const char* name;
        std::string keys;
        uint64_t maximum;
        bool result;
        double value;
        std::vector<std::string> notices;
    } cases[] = {
        {"cancel at the name", "C", 0, false, 0, {}},
        {"cancel at the size", "1EC", 0, false, 0, {}},
        {"within the maximum", "1E250E", 500, true, 250, {}},
        {"no maximum", "1E99999E", 0, true, 99999, {}},
        {"above the maximum", "1E501E", 500, false, 0, {"NOTIFICATION_WARNING:Превышение|текущей|суммы!| "}},
    };
    for (const Case& c : cases) {
        // Starting values that no case can produce, so an output written on a cancelled or refused
        // entry is noticed.
        std::string name = "old";
        double value = -1;
        pressKeys(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.enterDiscountMargin(kind, name, value, c.maximum); })) << c.name;
        const std::vector<std::string> events = TakeEvents(*m.testApi);
        // The input screen is drawn again for each key, so repeated captions are merged into one.
        // Two captions mean that the dialog went from the name to the size.
        std::vector<std::string> captions;
        std::string typed;
        for (const std::string& e : events) {
            const json j = json::parse(e);
            if (!j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("inputScreen"))
                continue;
            const json& in = j["data"]["lcdData"]["inputScreen"];
            const std::string caption = in["topLabel"].value("left", "");
            if (captions.empty() || captions.back() != caption)
                captions.push_back(caption);
            // The name is read from the screen and not assumed from the key, since the key 1 may
            // type something other than the digit in a text field. The last value seen is the
            // final one.
            if (caption == "Название скидки:")
                typed = in.value("inputValue", "");
        }
        EXPECT_EQ("Название скидки:", captions.empty() ? "" : captions.front()) << c.name;
        // Keys longer than two go past the name: "C" stops there, while "1EC" reaches the size.
        // The second caption contains the name just typed.
        if (c.keys.size() > 2) {
            ASSERT_EQ(2u, captions.size()) << c.name;
            EXPECT_EQ("Сумма " + typed + ":", captions[1]) << c.name;
        }
        EXPECT_EQ(c.notices, ScreenLines(events)) << c.name;
        if (c.result) {
            EXPECT_FALSE(typed.empty()) << c.name;
            EXPECT_EQ(toCp866(typed), name) << c.name;
            EXPECT_DOUBLE_EQ(c.value, value) << c.name;
        } else {
            EXPECT_EQ("old", name) << c.name;
            EXPECT_DOUBLE_EQ(-1, value) << c.name;
        }
    }
}
