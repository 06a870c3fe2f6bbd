// The weighing screen and the scale information screen against the scale
// simulator in the test root: the net weight under the tare, zero, the tare
// choice, a silent scale, and a register without a scale.
#include "ar_tares.h"
#include "node_resolver.h"
#include "scales.h"
#include "scalesim/scalesim.h"
#include "test_sale_extras_fixture.h"

#include <algorithm>

namespace {

std::string Cp(const char* utf8) { return toCp866(utf8); }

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
    void TearDown() override
    {
        sim_.reset();
        NodeConflictResolver::releaseInstance();
        AR::ScaleTareBase::instance()->reset();
        AR::ScaleTareBase::releaseInstance();
        SaleExtrasTest::TearDown();
    }
    scalesim::ScaleSim& plug(scalesim::Kind kind)
    {
        LcdRoot().mkdirs("/dev");
        sim_ = std::make_unique<scalesim::ScaleSim>(scalesim::Config{LcdRoot().path(), 0, kind});
        EXPECT_TRUE(sim_->Start()) << sim_->error();
        return *sim_;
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
    EXPECT_TRUE(Has(ev, "\"inputValue\": \"200\""));
    EXPECT_TRUE(Has(ev, "\"left\": \"" + std::string("Яблоки") + "\""));
    EXPECT_TRUE(Has(ev, "Добавить в чек -\\\"Ввод\\\""));

    EXPECT_EQ(weigh("vvE" "E"), 1000);

    EXPECT_EQ(weigh("0EC"), 0);
    bool zeroSent = false;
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

    sim_.reset();
    pressKeys("E");
    withClock([&] { m.viewScaleInfo(); return true; });
    const std::vector<std::string> none = events();
    for (const char* text : {"Нет связи", "со взвешивающим", "модулем"})
        EXPECT_TRUE(Has(none, text)) << text;
}
