// The least-form sale screen with keys injected through the keyboard
// stand-in: the calculator's entry rules, its start value, and the screen's
// key map (a free-price position, a code no good has, scanned codes that no
// good can have, leaving with the receipt kept).
#include "EncodeConvertor.h"
#include "goods.h"
#include "key_text.h"
#include "test_menu_fixture.h"

namespace {

// Each test queues its keys first and then runs the screen call inside withClock, so a script has
// to contain the key that ends the screen. The outcome is read in three ways: the returned code,
// the receipt model, and the screen events joined into one text by eventsText(). Events already
// taken do not come back, so a test takes them once per run and does all its counting in that one
// text.
class MenuSaleTest : public MenuTest {
protected:
    // In these texts E is Enter, C is Cancel, D is Delete and Z is the double zero. Keys without a
    // letter here, such as KEY_GOODS, are sent with press().
    void keys(const std::string& text)
    {
        for (uint8_t k : KeysOfText(text))
            press(k);
    }
    std::string eventsText()
    {
        std::string all;
        // The line break keeps a searched text from matching across the end of one event and the
        // start of the next.
        for (const std::string& e : TakeEvents(*menu->testApi))
            all += e + "\n";
        return all;
    }
    static size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        // The search resumes one byte after the last match, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

}  // namespace

TEST_F(MenuSaleTest, CalculatorKeysBuildTheSumWithinTheEntry)
{
    Menu& m = make();
    struct Case {
        const char* name;
        std::string keys;
        uint8_t last;  // pressed after the keys
        // The code calculator() returns, which is the key that ended the entry.
        int ending;
        // In kopecks: "150,00" gives 15000 and a bare "7" gives 700. Endings that do not make a
        // sum, such as KEY_GOODS after a code, give 0.
        int64_t value;
        // What calculatorText keeps after the refused keys are dropped: "1,234" leaves "1,23" and
        // "05" leaves "5".
        std::string text;
    } cases[] = {
        {"roubles, comma, kopecks", "150,00", KEY_ENTER, KEY_ENTER, 15000, "150,00"},
        {"double zero after the roubles", "15Z", KEY_ENTER, KEY_ENTER, 150000, "1500"},
        {"double zero after the comma", "1,Z", KEY_ENTER, KEY_ENTER, 100, "1,00"},
        {"roubles only", "7", KEY_ENTER, KEY_ENTER, 700, "7"},
        {"a leading comma is a zero", ",5", KEY_ENTER, KEY_ENTER, 50, "0,5"},
        {"third kopeck digit refused", "1,234", KEY_ENTER, KEY_ENTER, 123, "1,23"},
        {"Delete takes the last character", "12D3", KEY_ENTER, KEY_ENTER, 1300, "13"},
        {"a leading zero is replaced", "05", KEY_ENTER, KEY_ENTER, 500, "5"},
        {"empty Enter", "", KEY_ENTER, KEY_ENTER, 0, ""},
        {"14 digits: the entry keeps 13, Enter is not a sum", "12345678901234", KEY_GOODS, KEY_GOODS, 0,
         "1234567890123"},
        {"a sum beyond 8 roubles digits cannot be typed with a comma", "123456789,", KEY_CANCEL, KEY_CANCEL, 0,
         "123456789"},
        {"Товары ends with the digits", "4600000000017", KEY_GOODS, KEY_GOODS, 0, "4600000000017"},
        {"Наличными", "12", KEY_CASH, KEY_CASH, 1200, "12"},
        {"X", "", KEY_MULTIPLY, KEY_MULTIPLY, 0, ""},
        {"Up", "", KEY_ARROW_UP, KEY_ARROW_UP, 0, ""},
        {"Меню", "", KEY_MENU, KEY_MENU, 0, ""},
    };
    // One menu serves all the cases, so each must use up its own keys; one left over would open
    // the next entry. The extra Enter goes to the 14-digit case alone, since "4600000000017" has
    // exactly 13 characters. There 13 digits are kept, Enter does not end the entry, and KEY_GOODS
    // then does.
    for (const Case& c : cases) {
        keys(c.keys);
        // Enter on a text too long for a sum is ignored: Cancel ends it.
        if (c.last == KEY_GOODS && c.keys.size() > 13)
            press(KEY_ENTER);
        press(c.last);
        // No case expects -1, so an expected 0 also proves that calculator() wrote the value.
        int64_t value = -1;
        const bool flag = false;
        const int ending = withClock([&] { return m.calculator("", value, flag); });
        EXPECT_EQ(c.ending, ending) << c.name;
        EXPECT_EQ(c.value, value) << c.name;
        EXPECT_EQ(c.text, m.calculatorText) << c.name;
    }
}

TEST_F(MenuSaleTest, CalculatorStartsWithTheGivenValueOnce)
{
    Menu& m = make();
    m.calculatorStartValue = true;
    int64_t value = 12345;
    const bool flag = false;
    keys("E");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.calculator("", value, flag); }));
    EXPECT_EQ(12345, value);
    EXPECT_FALSE(m.calculatorStartValue);
    // value still holds 12345 here. The 0 below therefore shows that the second call ignored it,
    // because the first one had cleared calculatorStartValue.
    keys("E");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.calculator("", value, flag); }));
    EXPECT_EQ(0, value);
}

TEST_F(MenuSaleTest, FreePriceKeyMapAddsPositionsRefusesUnknownCodesAndLeavesWithTheReceipt)
{
    Menu& m = make();
    m.config.FREE_PRICE_SALE = true;
    m.config.NDS_FREE_PRICE = TAX_VAT10;
    m.receipt.type_set(Receipt_new::SALE);
    // A sum and Enter: one free-price line; then a code of no good.
    keys("150,00E");
    // A second free-price line of 5,00: 15000 + 500 makes the total of 15500 checked below.
    keys("5E");
    // Ended by KEY_GOODS instead of Enter, the digits are looked up as a code and not taken as a
    // price.
    keys("999");
    press(KEY_GOODS);
    keys("E");  // the notice
    press(KEY_CANCEL);
    // Leaving by Cancel returns 4 whether the receipt has lines, as here, or none, as in the
    // empty-receipt test below.
    ASSERT_EQ(4, withClock([&] { return m.sale(); }, 2000));
    ASSERT_EQ(2u, m.receipt.positions.size());
    EXPECT_EQ(15000u, m.receipt.positions[0].total_pos_sum);
    EXPECT_EQ(TAX_VAT10, m.receipt.positions[0].tax_number);
    EXPECT_EQ(15500u, m.receipt.TOTAL_SUM_RECEIPT);
    // The flag is 0 once sale() has returned, which is why the loop below sets it before each
    // scan.
    EXPECT_EQ(0, m.scanToInput.load());
    std::string events = eventsText();
    // Each line shows the list again, the second one too.
    EXPECT_LE(3u, count(events, "salesListScreen"));
    EXPECT_EQ(1u, count(events, "Товар не найден!"));

    // Scanned codes no good can have: 5000 characters, bytes not printable.
    for (const std::string& code : {std::string(5000, '7'), std::string("46\x01\x02" "00017")}) {
        // The hand-over queues an Enter only while scanToInput is set, so the flag must come
        // first. The key queue then holds the scan's Enter, an Enter for the notice and Cancel to
        // leave.
        m.scanToInput = 1;
        m.scannerHandOver(code, true);  // its Enter ends the entry
        keys("E");
        press(KEY_CANCEL);
        ASSERT_EQ(4, withClock([&] { return m.sale(); }, 2000));
        // The receipt carries over from the first run, so two lines mean the scan added nothing.
        EXPECT_EQ(2u, m.receipt.positions.size());
        events = eventsText();
        EXPECT_EQ(1u, count(events, "Товар не найден!")) << code.size();
    }
}

TEST_F(MenuSaleTest, EnterOnAnEmptyReceiptDoesNotPay)
{
    Menu& m = make();
    m.config.FREE_PRICE_SALE = true;
    m.receipt.type_set(Receipt_new::SALE);
    // Enter and KEY_CASH each get a chance to open the payment-method screen, whose heading must
    // not appear in the events.
    keys("E");
    press(KEY_CASH);
    press(KEY_CANCEL);
    ASSERT_EQ(4, withClock([&] { return m.sale(); }, 2000));
    EXPECT_TRUE(m.receipt.positions.empty());
    EXPECT_EQ(std::string::npos, eventsText().find("Способ расчёта:"));
}

namespace {

// A reachable cloud whose search finds `name` at `price` as the real search
// fills the records, or nothing.
class SearchCloud : public HttpsExchange {
public:
    bool isSiteServerResolved() override { return true; }
    int sendSearchProduct(std::string code, Goods& goods, Position_new& position) override
    {
        // Counted before the price is looked at, so a search that finds nothing still counts as
        // one.
        ++searches;
        if (price == 0)
            return 255;
        // The good goes into two records that must agree, the list's current one and the receipt
        // position. The tax number 5 is a placeholder in both that the cashier's VAT choice has to
        // replace.
        GoodsData& g = goods.positions->current.goods;
        g.name = position.goods_name = toCp866("Сок яблочный");
        g.price = position.unit_price = position.pos_cost = price;
        g.barcode = position.barcode = position.mode_value = code;
        g.goods_type = 1;
        position.goods_type = 1;
        position.mode = 1;
        g.nds = position.tax_number = 5;
        return 0;
    }
    uint64_t price = 0;
    int searches = 0;
};

}  // namespace

TEST_F(MenuSaleTest, ACodeTheCatalogueLacksIsAskedOfTheCloud)
{
    struct Case {
        const char* name;
        bool cloudGoods;
        uint64_t price;       // 0: the cloud finds nothing
        std::string answers;  // to the question, the name, the VAT list
        size_t notFound;      // plain "Товар не найден!" notices
        // Zero for a declined question shows that the cashier is asked before the search is sent.
        int searches;
        size_t positions;
    } cases[] = {
        {"found, confirmed, VAT chosen", true, 4550, "EEE", 0, 1, 1},
        {"the cashier declines", true, 4550, "C", 0, 0, 0},
        {"the cloud finds nothing", true, 0, "E", 0, 1, 0},
        {"cloud goods off", false, 4550, "E", 1, 0, 0},
    };
    for (const Case& c : cases) {
        // A new menu per case gives an empty receipt, so a line added by the first case cannot
        // satisfy a later one.
        Menu& m = make();
        auto cloud = std::make_shared<SearchCloud>();
        cloud->price = c.price;
        m.cloud = cloud;
        m.config.CLOUD_GOODS = c.cloudGoods;
        m.config.IS_CABINET_ENABLE = true;
        m.receipt.type_set(Receipt_new::SALE);
        keys("4600000000008");
        press(KEY_GOODS);
        keys(c.answers);
        press(KEY_CANCEL);
        ASSERT_EQ(4, withClock([&] { return m.sale(); }, 2000)) << c.name;
        const std::string events = eventsText();
        EXPECT_EQ(c.searches, cloud->searches) << c.name;
        // The question also contains "Товар не найден!", so the number of questions is taken off
        // the count of plain notices: 1 - 1 = 0 with cloud goods on, 1 - 0 = 1 with them off.
        const size_t asked = count(events, "Добавить из");
        EXPECT_EQ(c.cloudGoods ? 1u : 0u, asked) << c.name;
        EXPECT_EQ(c.notFound, count(events, "Товар не найден!") - asked) << c.name;
        // An ASSERT, because the block below reads element 0.
        ASSERT_EQ(c.positions, m.receipt.positions.size()) << c.name;
        if (c.positions == 1) {
            const Position_new& p = m.receipt.positions[0];
            EXPECT_EQ(toCp866("Сок яблочный"), p.goods_name);
            EXPECT_EQ(4550u, p.total_pos_sum);
            // The third E took the first VAT item, kind 1, which replaced the cloud's 5 both here
            // and in the goods record.
            EXPECT_EQ(1, p.tax_number);
            EXPECT_EQ(1, m.goods->positions->positions[0].goods.nds);
            EXPECT_EQ(4550u, m.receipt.TOTAL_SUM_RECEIPT);
        }
    }
}
