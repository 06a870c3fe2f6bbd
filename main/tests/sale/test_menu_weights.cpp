// Weighed positions, the tare settings and choices against a real tare
// table and configuration database, the weight-typing switch and the goods
// size choice, keys through the keyboard stand-in.
#include "ar_tares.h"
#include "test_lcd_fixture.h"
#include "test_sale_extras_fixture.h"
#include "scales.h"
#include "sqlWrapper.h"

namespace {

// Checks how the menu computes weighed positions, picks and stores tares, switches weight typing
// and offers goods sizes. Settings live twice, in the menu's record and in the configuration
// database: store() writes both, Stored() reads the database afresh, and tests make the two differ
// to show which one the code uses. Screens are compared as recorded text, and reading the record
// with screens() empties it, so it is also called just to discard what came before. Keys are
// queued before the call that reads them.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// What the configuration database holds now.
std::unique_ptr<Config> Stored(const DYNAMIC_MASK& mask)
{
    // A wrapper and a Config of its own, so that nothing held in the menu's memory can pass for a
    // stored value. The 1 asks for a read.
    sqlWrapper db;
    auto c = std::make_unique<Config>();
    db.updateOptimized(1, mask, c.get());
    return c;
}

}  // namespace

class WeightsTest : public SaleExtrasTest {
protected:
    void SetUp() override
    {
        SaleExtrasTest::SetUp();
        AR::ScaleTareBase::instance()->reset();
        AR::ScaleTareBase::releaseInstance();
    }
    void TearDown() override
    {
        AR::ScaleTareBase::instance()->reset();
        AR::ScaleTareBase::releaseInstance();
        SaleExtrasTest::TearDown();
    }
    uint64_t addTare(const std::string& name, int64_t weight)
    {
        AR::ScaleTareBase::Tare t;
        t.name = name;
        t.weight = weight;
        AR::ScaleTareBase::instance()->insert(t);
        std::vector<AR::ScaleTareBase::Tare> all;
        AR::ScaleTareBase::instance()->selectAll(all);
        return all.back().id;
    }
    // Works on the fixture's menu, so make() has to come first. The assertion leaves only this
    // helper when it fails; the calling test goes on.
    void store(const DYNAMIC_MASK& mask, const std::function<void(Config&)>& set)
    {
        set(menu->config);
        ASSERT_EQ(0, menu->sqlWrapper->updateOptimized(0, mask, &menu->config));
    }
};

TEST_F(WeightsTest, WeightOfAPositionRoundsHalfUpToAKopeck)
{
    Menu& m = make();
    // The sum is price times grams over 1000, rounded half up: 12345 * 1500 / 1000 = 18517.5 gives
    // 18518, 499 * 1 / 1000 = 0.499 gives 0, and 500 * 1 / 1000 = 0.5 gives 1.
    struct Case {
        uint64_t price, weight, sum;
    } cases[] = {{12345, 1500, 18518}, {499, 1, 0}, {500, 1, 1}, {100000, 250, 25000}};
    for (const Case& c : cases) {
        Positions::Position line;
        line.goods.goods_type = GoodsData::GOODS_WEIGHT;
        line.price = c.price;
        Position_new pos;
        ASSERT_TRUE(m.SetPosWeight(pos, line, c.weight)) << c.price;
        EXPECT_EQ(c.sum, line.total_sum_pos) << c.price;
        // The weight is recovered from the line itself, and must come back exact even where the
        // sum was rounded to 0.
        EXPECT_EQ(c.weight, Menu::weighedQuantity(line)) << c.price;
        EXPECT_EQ(c.price, line.price) << c.price;
        EXPECT_EQ(c.weight, pos.quantity) << c.price;
        EXPECT_EQ(c.price, pos.pos_cost) << c.price;
        EXPECT_EQ(c.sum, pos.total_pos_sum) << c.price;
    }
    // A piece good and a zero weight leave both records alone.
    Positions::Position piece;
    piece.goods.goods_type = GoodsData::GOODS_COUNTABLE;
    piece.price = 500;
    // The sums start at nonzero values, so that a refused call which still wrote a 0 would be
    // noticed.
    piece.total_sum_pos = 500;
    Position_new pos;
    pos.total_pos_sum = 500;
    EXPECT_FALSE(m.SetPosWeight(pos, piece, 1000));
    Positions::Position weighed;
    weighed.goods.goods_type = GoodsData::GOODS_WEIGHT;
    weighed.total_sum_pos = 7;
    EXPECT_FALSE(m.SetPosWeight(pos, weighed, 0));
    EXPECT_EQ(500u, piece.total_sum_pos);
    EXPECT_EQ(7u, weighed.total_sum_pos);
    EXPECT_EQ(500u, pos.total_pos_sum);
    EXPECT_TRUE(logged("SetPosWeight:: WEIGHT = 1500"));
}

TEST_F(WeightsTest, TareForTheWeighingScreen)
{
    Menu& m = make();
    const uint64_t box = addTare("Box", 120);
    // A tare is found only in the first case, with scale kind 2, tares in use and a nonzero id.
    // The others each spoil one of these conditions.
    struct Case {
        uint8_t scaleKind;
        bool use;
        uint64_t id;
        bool result;
        std::string name;
    } cases[] = {
        {2, true, box, true, "Box"},  {1, true, box, false, ""}, {0, true, box, false, ""},
        {2, false, box, false, ""},   {2, true, 0, false, ""},
    };
    for (const Case& c : cases) {
        store(::IS_TARE_USE, [&](Config& cfg) { cfg.IS_TARE_USE = c.use; });
        // The setting is read again from the database, not from the record.
        m.config.IS_TARE_USE = !c.use;
        m.scales.scaleKind = c.scaleKind;
        AR::ScaleTareBase::Tare tare;
        // Filled with leftovers, because a refused lookup must clear the id, name and weight and
        // not leave the caller with an old tare.
        tare.id = 99;
        tare.name = "stale";
        tare.weight = 5;
        EXPECT_EQ(c.result, m.setScaleTare(tare, c.id)) << int(c.scaleKind) << c.use << c.id;
        EXPECT_EQ(c.result ? box : 0u, tare.id);
        EXPECT_EQ(c.name, tare.name);
        EXPECT_EQ(c.result ? 120 : 0, tare.weight);
    }
}

TEST_F(WeightsTest, AnEmptyTareTableGivesTheEmptyTareAndKeepsTheDefault)
{
    Menu& m = make();
    // No tare has the id 7, yet the stored default must survive a choice that had nothing to
    // offer.
    store(::TARE_DEFAULT, [](Config& cfg) { cfg.TARE_DEFAULT = 7; });
    screens();
    // No key is queued: with an empty table the choice must return by itself, without drawing a
    // list.
    EXPECT_EQ(0u, withClock([&] { return m.chooseTare(0); }).id);
    withClock([&] {
        m.chooseDefaultTare();
        return 0;
    });
    EXPECT_EQ(7u, Stored(::TARE_DEFAULT)->TARE_DEFAULT);
    EXPECT_TRUE(screens().empty());
}

TEST_F(WeightsTest, ChoiceOfATareStartsOnTheDefault)
{
    Menu& m = make();
    const uint64_t box = addTare("Box", 120);
    // Quotes, a semicolon and an apostrophe must pass through the database and the list unchanged.
    const uint64_t crate = addTare(Cp("Ящик \"большой\"; 2'"), 900);
    store(::TARE_DEFAULT, [&](Config& cfg) { cfg.TARE_DEFAULT = crate; });
    // Now only the database knows the default, so a cursor on the second line proves that it was
    // read from there.
    m.config.TARE_DEFAULT = 0;
    screens();
    pressKeys("E");
    // A cursor of 0 means none given, so the list opens on the default tare.
    const AR::ScaleTareBase::Tare chosen = withClock([&] { return m.chooseTare(0); });
    EXPECT_EQ(crate, chosen.id);
    EXPECT_EQ(Cp("Ящик \"большой\"; 2'"), chosen.name);
    EXPECT_EQ(900, chosen.weight);
    EXPECT_EQ((std::vector<std::string>{"LIST:1.Box|>2.Ящик \"большой\"; 2'"}), screens());
    // A given cursor wins; Cancel gives the empty tare.
    pressKeys("C");
    EXPECT_EQ(0u, withClock([&] { return m.chooseTare(1); }).id);
    EXPECT_EQ((std::vector<std::string>{"LIST:>1.Box|2.Ящик \"большой\"; 2'"}), screens());
    // The default tare: the chosen one is stored; Cancel keeps it.
    pressKeys("1");
    withClock([&] {
        m.chooseDefaultTare();
        return 0;
    });
    EXPECT_EQ(box, Stored(::TARE_DEFAULT)->TARE_DEFAULT);
    pressKeys("C");
    withClock([&] {
        m.chooseDefaultTare();
        return 0;
    });
    EXPECT_EQ(box, Stored(::TARE_DEFAULT)->TARE_DEFAULT);
}

TEST_F(WeightsTest, UseOfTaresAndTypingOfWeights)
{
    Menu& m = make();
    store(::IS_TARE_USE, [](Config& cfg) { cfg.IS_TARE_USE = false; });
    screens();
    pressKeys("E");
    withClock([&] {
        m.useTareSwitch();
        return 0;
    });
    EXPECT_TRUE(Stored(::IS_TARE_USE)->IS_TARE_USE);
    pressKeys("C");
    withClock([&] {
        m.useTareSwitch();
        return 0;
    });
    EXPECT_TRUE(Stored(::IS_TARE_USE)->IS_TARE_USE);
    pressKeys("E");
    withClock([&] {
        m.useTareSwitch();
        return 0;
    });
    EXPECT_FALSE(Stored(::IS_TARE_USE)->IS_TARE_USE);
    EXPECT_EQ((std::vector<std::string>{"LIST:>1.Включить|2.Выключить", "LIST:1.Включить|>2.Выключить",
                                        "LIST:1.Включить|>2.Выключить"}),
              screens());

    // Each run inverts ENTER_WEIGHT; two leave it as it was.
    store(::ENTER_WEIGHT, [](Config& cfg) { cfg.ENTER_WEIGHT = true; });
    for (bool expected : {false, true}) {
        pressKeys("E");
        withClock([&] {
            m.chooseEnterWeight();
            return 0;
        });
        EXPECT_EQ(expected, Stored(::ENTER_WEIGHT)->ENTER_WEIGHT);
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_OK:Настройка|сохранена"}), screens());
    }
}

TEST_F(WeightsTest, GoldenPictureOfTheSizeChoiceWithALongName)
{
    Menu& m = make();
    m.lcd->updateStatusBar("");
    std::vector<std::pair<int, std::string>> none;
    // An empty list gives -1 without waiting for a key, which keeps it apart from the 0 of a
    // Cancel.
    EXPECT_EQ(-1, m.chooseGoodsSize("Shoes", none));
    std::vector<std::pair<int, std::string>> sizes = {{41, "38"}, {42, "39"}, {47, "40"}};
    // 40 characters: the title keeps the first 32.
    const std::string name = Cp("Кроссовки беговые мужские ABCDEFGHIJKLMN");
    // Guards the premise of the test: in CP866 a character is one byte, so the size is the number
    // of characters.
    ASSERT_EQ(40u, name.size());
    // Each step down redraws the list, so the walk leaves three recorded screens before the
    // Cancel.
    pressKeys("vvC");
    EXPECT_EQ(0, withClock([&] { return m.chooseGoodsSize(name, sizes); }));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1.38|2.39|3.40", "LIST:1.38|>2.39|3.40", "LIST:1.38|2.39|>3.40"}),
              screens());
    pressKeys("2");
    EXPECT_EQ(42, withClock([&] { return m.chooseGoodsSize(name, sizes); }));
    ExpectGoldenScreen("goods_size_choice");
    screens();
    pressKeys("C");
    EXPECT_EQ(0, withClock([&] { return m.chooseGoodsSize(name, sizes); }));
    EXPECT_TRUE(logged("SELECTED ID = 42"));
    EXPECT_TRUE(logged("KEY_CANCEL !"));
}

TEST(CutToCharacters, CutsWholeCharacters)
{
    // Two limits apply together, and SIZE_MAX lifts the second. The UTF-8 word has three letters
    // of two bytes: with count 3 and maxBytes 5 the third letter would end at byte 6, so the cut
    // falls after byte 4.
    struct Case {
        std::string text;
        size_t count, maxBytes;
        std::string cut;
    } cases[] = {
        {"abcdef", 4, SIZE_MAX, "abcd"},
        {toCp866("Ромашка"), 3, SIZE_MAX, toCp866("Ром")},     // CP866: a byte a character
        {"\xD0\xA0\xD0\xBE\xD0\xBC", 2, SIZE_MAX, "\xD0\xA0\xD0\xBE"},  // UTF-8 "Ром": two characters
        {"\xD0\xA0\xD0\xBE\xD0\xBC", 3, 5, "\xD0\xA0\xD0\xBE"},         // never half a character
        {"ab", 5, SIZE_MAX, "ab"},
        {"", 3, SIZE_MAX, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cut, Menu::cutToCharacters(c.text, c.count, c.maxBytes)) << c.text;
}
