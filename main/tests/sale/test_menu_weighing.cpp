// The weighing screen and the scale information screen against the scale
// simulator in the test root: the net weight under the tare, zero, the tare
// choice, a silent scale, and a register without a scale; the sale's search
// taking a weighed good's weight from it.
#include "ar_tares.h"
#include "excise_goods.h"
#include "node_resolver.h"
#include "scales.h"
#include "scalesim/scalesim.h"
#include "test_sale_extras_fixture.h"

#include <algorithm>
#include <future>

namespace {

// Drives the menu's weighing code against a simulated scale living in the test root, and checks
// both the weight it returns and the events its screens emit. A test plugs in the simulator, or
// leaves it out, sets the configuration, and queues its keys before the call that consumes them
// under withClock(). The tare table outlives a single menu, so the fixture empties it and releases
// its instance before and after each test. Weights are whole grams, while keys type kilograms with
// a comma.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// Matches a substring, so a check can name one field or phrase of an event and ignore the rest.
bool Has(const std::vector<std::string>& events, const std::string& text)
{
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& e) { return e.find(text) != std::string::npos; });
}

}  // namespace

class WeighingTest : public SaleExtrasTest {
protected:
    void SetUp() override
    {
        SaleExtrasTest::SetUp();
        AR::ScaleTareBase::instance()->reset();
        AR::ScaleTareBase::releaseInstance();
        NodeConflictResolver::releaseInstance();
    }
    // The simulator goes first and the base fixture last, so the scale never outlives the root
    // whose path it was given.
    void TearDown() override
    {
        sim_.reset();
        NodeConflictResolver::releaseInstance();
        AR::ScaleTareBase::instance()->reset();
        AR::ScaleTareBase::releaseInstance();
        SaleExtrasTest::TearDown();
    }
    // A failed start is reported but does not end the test. Assigning to sim_ builds the new
    // simulator before the old one is destroyed, so a test that plugs in twice resets sim_ first.
    scalesim::ScaleSim& plug(scalesim::Kind kind)
    {
        LcdRoot().mkdirs("/dev");
        sim_ = std::make_unique<scalesim::ScaleSim>(scalesim::Config{LcdRoot().path(), 0, kind});
        EXPECT_TRUE(sim_->Start()) << sim_->error();
        return *sim_;
    }
    // The id is read back from the last row of selectAll(), which relies on the newest tare being
    // listed last.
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
    int weigh(const std::string& keys)
    {
        pressKeys(keys);
        return withClock([&] { return menu->weightFromScale(); });
    }
    std::unique_ptr<scalesim::ScaleSim> sim_;
};

TEST_F(WeighingTest, NetWeightUnderTheDefaultTareZeroAndTheTareChoice)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    sim.SetWeight(1500, 1);
    Menu& m = make();
    m.config.IS_TARE_USE = true;
    // The tare lookup takes this switch from the database, so setting it in the record alone would
    // not do. A first argument of 0 writes the masked fields; 1 reads them.
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::IS_TARE_USE, &m.config));
    m.config.TARE_DEFAULT = addTare(Cp("Лоток"), 200);
    const uint64_t box = addTare(Cp("Ящик"), 500);
    (void)box;
    m.position.goods_name = Cp("Яблоки");
    m.config.ENTER_WEIGHT = false;
    // "0" zeroes the scale, Down opens the tares (the second one chosen),
    // Enter on a net weight of 0 or less is ignored, Cancel leaves.
    EXPECT_EQ(weigh("E"), 1300);
    std::vector<std::string> ev = events();
    // The shown 200 is the tare, which explains the result above: 1500 - 200 = 1300.
    EXPECT_TRUE(Has(ev, "\"inputValue\": \"200\""));
    EXPECT_TRUE(Has(ev, "\"left\": \"" + std::string("Яблоки") + "\""));
    EXPECT_TRUE(Has(ev, "Добавить в чек -\\\"Ввод\\\""));

    // The first v opens the tares on the default, the second moves to the box, one Enter picks it
    // and the next accepts the weight: 1500 - 500 = 1000.
    EXPECT_EQ(weigh("vvE" "E"), 1000);

    // Once zeroed, the net weight is not above 0, so the Enter has no effect and it is the Cancel
    // that ends the call.
    EXPECT_EQ(weigh("0EC"), 0);
    bool zeroSent = false;
    // The length is tested before f[5] is read, so shorter frames are passed over.
    for (const auto& f : sim.Frames())
        zeroSent = zeroSent || (f.size() > 5 && f[5] == 0x72);
    EXPECT_TRUE(zeroSent);
    EXPECT_TRUE(sim.Zeroed());
}

TEST_F(WeighingTest, FailedReadingShowsTheScaleLines)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    Menu& m = make();
    m.config.ENTER_WEIGHT = false;
    sim.SetFault(scalesim::Fault::Silent);
    EXPECT_EQ(weigh("C"), 0);
    EXPECT_TRUE(Has(events(), "со взвешивающим"));
    // The scale answers again, but with an error, so the screen must name a different cause while
    // the result stays 0.
    sim.SetFault(scalesim::Fault::ScaleError, 0x15);
    EXPECT_EQ(weigh("C"), 0);
    EXPECT_TRUE(Has(events(), "наличия нагрузки"));
}

TEST_F(WeighingTest, WithoutAScaleTheWeightIsTypedOrNothingIsAdded)
{
    Menu& m = make();
    m.config.ENTER_WEIGHT = false;
    EXPECT_EQ(weigh("E"), 0);
    const std::vector<std::string> ev = events();
    EXPECT_TRUE(Has(ev, "Нет связи"));
    EXPECT_TRUE(Has(ev, "модулем"));
    // With typing allowed, the same missing scale leads to typed input: 1,25 kg gives 1250 g.
    m.config.ENTER_WEIGHT = true;
    EXPECT_EQ(weigh("1,25E"), 1250);
}

TEST_F(WeighingTest, ScaleInformationShowsNameAndTexts)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    sim.SetName(4711, "MK-15.2");
    Menu& m = make();
    pressKeys("vvvvvvvvvC");  // down through the ten lines
    withClock([&] { m.viewScaleInfo(); return true; });
    const std::vector<std::string> ev = events();
    for (const char* text : {"MK-15.2", "4711", "15.000kg", "0.040kg", "0.005kg", "6kg", "77", "v1.02", "A5C3"})
        EXPECT_TRUE(Has(ev, text)) << text;

    // Unplugged between two views of the same menu, so the second must notice the missing scale
    // and not repeat what the first one read.
    sim_.reset();
    pressKeys("E");
    withClock([&] { m.viewScaleInfo(); return true; });
    const std::vector<std::string> none = events();
    for (const char* text : {"Нет связи", "со взвешивающим", "модулем"})
        EXPECT_TRUE(Has(none, text)) << text;
}

// A weighed good found by its code is weighed on the scale, typed without
// one when typing is allowed, else not added; a weight barcode's weight
// needs no scale.
TEST_F(WeighingTest, TheSaleTakesAWeighedGoodsWeightFromTheScale)
{
    const char* const kWeighing = "\"inputValue\": \"200\"";  // the default tare under its caption
    const struct {
        const char* name;
        bool scale;
        bool typing;
        const char* code;
        const char* keys;
        uint64_t grams;  // 0: nothing added
        // Text that must appear; when empty, the check turns round and the weighing screen must
        // not appear. The barcode case is such a one: 2147113002502 splits into 21, the good's
        // code 47113, the weight 00250 and a check digit, hence 250 g.
        const char* shown;
    } cases[] = {
        {"weighed under the default tare", true, false, "2200000000000", "E", 1300, kWeighing},
        {"left on the weighing screen", true, true, "2200000000000", "C", 0, kWeighing},
        {"typed on the weighing screen", true, true, "2200000000000", "D0,4E", 400, kWeighing},
        {"a weight barcode", true, false, "2147113002502", "", 250, ""},
        {"typed without a scale", false, true, "2200000000000", "1,25E", 1250, "Вес, кг"},
        {"no scale and no typing", false, false, "2200000000000", "E", 0, "Нет связи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a scale must not find the one plugged in by the case before.
        sim_.reset();
        NodeConflictResolver::releaseInstance();
        if (c.scale)
            plug(scalesim::Kind::Massak).SetWeight(1500, 1);
        Menu& m = make();
        ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
        m.goods->positions->setTaxes(m.taxes);
        for (const GoodsStructure_new& g : {ExciseGood("Яблоки", "2200000000000", "64", 12000),
                                             ExciseGood("Сыр", "47113", "64", 40000)}) {
            // addGood() takes a pointer to a non-const good, hence the copy.
            GoodsStructure_new good = g;
            m.goodsNew->addGood(&good);  // already there after the first case
        }
        m.config.IS_TARE_USE = true;
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::IS_TARE_USE, &m.config));
        // Each case adds one more 200 g row, and the default follows the newest.
        m.config.TARE_DEFAULT = addTare(Cp("Лоток"), 200);
        m.config.ENTER_WEIGHT = c.typing;
        m.receipt.positions.clear();
        m.goods->positions->positions.clear();
        // Drops the events of the preparation, so the checks see those of the search alone.
        events();
        pressKeys(c.keys);
        withClock([&] { m.search_goods(c.code); return true; });
        const std::vector<std::string> ev = events();
        if (*c.shown)
            EXPECT_TRUE(Has(ev, c.shown));
        else
            EXPECT_FALSE(Has(ev, kWeighing));
        // Has to be an assertion, because positions[0] is read next.
        ASSERT_EQ(c.grams != 0 ? 1u : 0u, m.receipt.positions.size());
        if (c.grams != 0) {
            EXPECT_EQ(c.grams, m.receipt.positions[0].quantity);
            ASSERT_EQ(1u, m.goods->positions->positions.size());
        }
    }
}
