// Visibility rules over their inputs: configuration keys (the two re-read
// masks through the configuration database), the cached fiscal state, the
// users, benefits, tares and agents databases, the edition and the devices.
// The rule tables run on a probe tree that holds every id as a child of the
// root, so the hidden set is exactly what the rules name.
#include "ami.h"
#include "constants.h"
#include "privileges.h"
#include "ar_tares.h"
#include "test_menu_fixture.h"
#include "agentsDB.h"
#include "bios.h"
#include "scales.h"
#include "sqlWrapper.h"

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>

namespace {

using IdSet = std::set<MenuId>;

// Lets a test plug a scale in or out by setting a field. The visibility rules see it through the
// menu's visibilityScales pointer, and the kind of scale is set through the inherited scaleKind.
class ScaleDouble : public Scales {
public:
    bool isConnected() override { return connected; }
    bool connected = false;
};

// Each test puts the menu's inputs into a known state, calls Correct_tree_visibility and reads
// which items ended up hidden. base() sets the common starting state, a test changes one or more
// inputs after it, and run() applies the rules to a fresh flat tree. Tests further down use the
// real trees, where nesting, the current item and locking matter. The users and tares singletons
// are released before and after every test.
class MenuVisibilityTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        Users::releaseInstance();
        AR::ScaleTareBase::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
    }
    void TearDown() override
    {
        AR::ScaleTareBase::releaseInstance();
        Users::releaseInstance();
        MenuTest::TearDown();
    }

    // The menu gets the address of the fixture's scale and a probe that reads revertStored, so
    // changing those members later takes effect without building the menu again.
    Menu& makeMenu()
    {
        Menu& m = make();
        m.visibilityScales = &scale;
        m.revertVersionProbe = [this] { return revertStored; };
        return m;
    }

    // Every id a rule can name, as a child of the root.
    static void probeTree(MenuTree& t)
    {
        // Two values are skipped: the root's own id, which would otherwise occur twice in the
        // tree, and the one that means no item.
        for (MenuId id = 1; id <= 260; ++id) {
            if (id != MENU_ROOT_ID && id != MENU_NO_ITEM_ID)
                t.CreateSubMenu("item " + std::to_string(id), ITEM_ACTION, id);
        }
    }
    // Only direct children are looked at, which is enough because the probe trees are flat.
    static IdSet hiddenOf(const MenuTree& t)
    {
        IdSet hidden;
        for (const MenuItem* child : t.root->children) {
            if (!child->visible)
                hidden.insert(child->id);
        }
        return hidden;
    }
    // The rules re-read these two masks from the configuration database, so setting them in
    // m.config would not be enough. A failed ASSERT here leaves only this helper, and the test
    // itself goes on.
    static void storeMasks(Menu& m, uint8_t taxSystems, uint8_t agentMask)
    {
        Config c;
        c.TAX_SYSTEMS = taxSystems;
        c.AGENT_MASK = agentMask;
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::TAX_SYSTEMS, &c));
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::AGENT_MASK, &c));
    }
    // Writes the cached state directly, so a row can combine flags freely without a fiscal storage
    // taking part.
    static void fiscalState(Menu& m, bool fiscal, bool postFiscal, bool shiftOpen, bool ofdLost30 = false)
    {
        m.bios->rus()->fiscalMode = fiscal;
        m.bios->rus()->postFiscalMode = postFiscal;
        m.bios->rus()->shiftOpen = shiftOpen;
        m.bios->rus()->ofdDisconnect30Days = ofdLost30;
    }
    // A registered register with a closed shift, two tax systems, one agent
    // kind, the cabinet on, an administrator logged in, no scale.
    void base(Menu& m)
    {
        // Every field that a row may change is set again here, so rows do not inherit
        // configuration from each other. The benefit, tare, user and agent stores are not reset:
        // what one row adds is still there for the next, and the order of rows matters in the
        // tables that use them.
        m.config.STAGE = 2;
        m.config.FS_NUMBER_COUNT = 0;
        m.config.KKT_MODE = 0;
        m.config.TERMINAL_MODE = 3;
        m.config.FS_REPLACE_MODE = 0;
        m.config.SHIFT_TIMER = 0;
        m.config.CLOUD_REG_STATUS = 0;
        m.config.IS_CABINET_ENABLE = true;
        m.config.IS_2G_UP = false;
        m.config.BT_STATE = false;
        m.config.IS_TARE_USE = true;
        m.config.FREE_PRICE_SALE = true;
        m.config.SALE_ALCOHOL = false;
        m.config.CHECK_ALC_SALE_TIME = false;
        storeMasks(m, 0x03, 0x04);
        fiscalState(m, true, false, false);
        // A position left from an earlier case would hide the tax system item 133.
        m.receipt.positions.clear();
        m.user = Users::getDefaultAdministrator();
        scale.connected = false;
        scale.scaleKind = 0;
        revertStored = false;
    }
    // A new tree is built for every call, so no item carries its visibility over from an earlier
    // case.
    IdSet run(Menu& m)
    {
        MenuTree t;
        probeTree(t);
        m.Correct_tree_visibility(&t);
        return hiddenOf(t);
    }

    // The two sets are partial: an id in neither of them is not checked for that row.
    struct Row {
        const char* name;
        std::function<void(Menu&)> set;
        IdSet hidden;
        IdSet shown;
    };
    void checkRows(Menu& m, const std::vector<Row>& rows)
    {
        for (const Row& r : rows) {
            // The base state has to come before the row's own change, or it would overwrite that
            // change.
            base(m);
            r.set(m);
            const IdSet hidden = run(m);
            for (MenuId id : r.hidden)
                EXPECT_TRUE(hidden.count(id)) << r.name << ": " << id << " should be hidden";
            for (MenuId id : r.shown)
                EXPECT_FALSE(hidden.count(id)) << r.name << ": " << id << " should be shown";
        }
    }
    // The index goes into the name, number and password, so accounts from successive calls do not
    // collide: first 0 with n 7 makes numbers 700000 to 700006, and first 7 with n 1 then adds
    // 700007.
    static void addUsers(unsigned first, unsigned n)
    {
        for (unsigned i = first; i < first + n; ++i) {
            Users::User u("user" + std::to_string(i), std::to_string(700000 + i), "", std::to_string(9000 + i),
                          Users::RIGHTS_CASHIER);
            ASSERT_TRUE(Users::instance()->setUser(u, true));
        }
    }

    ScaleDouble scale;
    bool revertStored = false;
};

TEST_F(MenuVisibilityTest, EditionAndDeviceRules)
{
    Menu& m = makeMenu();
    Privileges* benefits = Privileges::instance();
    std::vector<Privileges::Privilege> all;
    benefits->selectAll(all);
    // Benefits that are already stored would make the first row false, so they are all deleted
    // beforehand.
    for (const Privileges::Privilege& p : all)
        benefits->del(p.id);
    // Rows that add to a store come after the rows that need it empty: the benefit follows "no
    // benefit", and the tare is in the last row. The scale rows show that 94 needs a connected
    // scale of kind 2; kind 1 hides it just as no scale does. The 2G rows swap 88 and 89, while
    // 200 is hidden in both.
    checkRows(m, {
        {"no benefit", [](Menu&) {}, {55, 56}, {}},
        {"a benefit", [&](Menu&) { benefits->insert({0, "Студент", 30}); }, {}, {55, 56}},
        {"2G up", [](Menu& mm) { mm.config.IS_2G_UP = true; }, {88, 200}, {89}},
        {"2G down", [](Menu&) {}, {89, 200}, {88}},
        {"Bluetooth off", [](Menu&) {}, {129, 130}, {128}},
        {"Bluetooth on", [](Menu& mm) { mm.config.BT_STATE = true; }, {128}, {129, 130}},
        {"no stored version", [](Menu&) {}, {46}, {}},
        {"a stored version", [this](Menu&) { revertStored = true; }, {}, {46}},
        {"no scale", [](Menu&) {}, {94}, {96, 98, 99}},
        {"scale of kind 1", [this](Menu&) { scale.connected = true; scale.scaleKind = 1; }, {94}, {}},
        {"scale of kind 2, tare used, no tare", [this](Menu&) { scale.connected = true; scale.scaleKind = 2; },
         {98, 99}, {94, 96}},
        {"scale of kind 2, tare not used", [this](Menu& mm) {
             // With tares switched off, 96 is hidden; with tares on but none stored, 98 and 99 are
             // hidden instead.
             scale.connected = true;
             scale.scaleKind = 2;
             mm.config.IS_TARE_USE = false;
         }, {96}, {94}},
        {"scale of kind 2 and a tare", [this](Menu&) {
             // A kind 2 scale, tares in use and one stored tare together leave all four scale ids
             // shown.
             scale.connected = true;
             scale.scaleKind = 2;
             AR::ScaleTareBase::instance()->insert({0, "Ящик", 500});
         }, {}, {94, 96, 98, 99}},
    });
    // This fixture's TearDown releases the users and the tares but not the benefits, so the test
    // removes its own.
    benefits->selectAll(all);
    for (const Privileges::Privilege& p : all)
        benefits->del(p.id);
}

TEST_F(MenuVisibilityTest, EditionsDecideBenefitsAndFreePriceItems)
{
    // The table calls front() on both lists, which is undefined on an empty one.
    ASSERT_FALSE(AmI::_busArticles.empty());
    ASSERT_FALSE(AmI::_courierArticles.empty());
    struct Case {
        std::string article;
        IdSet hidden;
        IdSet shown;
    } cases[] = {
        {"", {55, 56}, {194, 150}},
        {AmI::_busArticles.front(), {55, 56, 194, 150}, {}},
        {AmI::_courierArticles.front(), {}, {55, 56, 194, 150}},
    };
    for (const Case& c : cases) {
        // The article is stored before the menu is made, and the menu is dropped at the end of the
        // pass, so each menu lives entirely under one edition.
        storeArticle(c.article);
        Menu& m = makeMenu();
        base(m);
        // The base state allows free price sale, so it is switched off here. Only then do the
        // editions differ on 194 and 150: the bus edition hides them, the other two still show
        // them.
        m.config.FREE_PRICE_SALE = false;
        const IdSet hidden = run(m);
        for (MenuId id : c.hidden)
            EXPECT_TRUE(hidden.count(id)) << c.article << ": " << id;
        for (MenuId id : c.shown)
            EXPECT_FALSE(hidden.count(id)) << c.article << ": " << id;
        menu.reset();
    }
}

TEST_F(MenuVisibilityTest, StateRules)
{
    Menu& m = makeMenu();
    // The ids of the state tables that no other rule names in the base state
    // (8 is always hidden, 208 follows the cabinet rule).
    const IdSet stateIds = {2, 3, 4, 5, 6, 7, 16, 17, 18, 22, 23, 26, 27, 30, 68, 69, 70, 71, 73, 75, 76, 78,
                            133, 135, 136};
    // One row is a full set of inputs for the state rules. The stage is signed so that -1 can be
    // stored, and tax and agents are bit masks: 3 means two tax systems, 0 means no agent kind.
    struct Case {
        const char* name;
        int64_t stage;
        uint16_t fsCount;
        bool fiscal, postFiscal, open;
        uint8_t kktMode, shiftTimer, fsReplace, tax, agents;
        bool positions, ofdLost30;
        IdSet hidden;  // within stateIds
    } cases[] = {
        {"fiscal, post-fiscal, storage replaced", 2, 1, true, true, false, 0, 0, 0, 3, 4, false, false,
         {22, 2, 17, 26, 27, 68, 133, 135, 136}},
        {"storage closed, storage replaced", 2, 1, false, false, true, 0, 0, 0, 3, 4, false, false,
         {22, 2, 27, 69, 70, 71, 75, 78, 76, 16, 133, 135}},
        {"shift open, two taxes, agent kind", 2, 0, true, false, true, 0, 0, 0, 3, 4, false, false,
         {3, 69, 70, 73, 75, 78, 76, 17, 22, 71}},
        {"shift open, autonomous, one tax, no agent, OFD lost 30 days", 2, 1, true, false, true, 1, 0, 0, 2, 0,
         false, true, {3, 69, 70, 73, 75, 78, 76, 17, 133, 135}},
        {"shift open, receipt with a position", 2, 0, true, false, true, 1, 0, 0, 3, 4, true, false,
         {3, 69, 70, 73, 75, 78, 76, 17, 133, 71}},
        {"shift closed, two taxes, agent kind", 2, 0, true, false, false, 0, 0, 0, 3, 4, false, false,
         {4, 5, 6, 7, 30, 26, 27, 69, 22}},
        {"shift closed, autonomous, one tax, no agent", 2, 0, true, false, false, 1, 0, 0, 0x101 & 0xFF, 0, false,
         false, {4, 5, 6, 7, 30, 26, 27, 69, 133, 135, 71}},
        {"fiscal stage, not fiscal", 2, 0, false, false, false, 0, 0, 0, 3, 4, false, false,
         {16, 70, 71, 75, 78, 76, 73}},
        {"fiscal stage, post-fiscal, storage replacement", 2, 0, true, true, false, 0, 0, 1, 3, 4, false, false,
         {16, 70, 71, 75, 78, 76, 69}},
        {"STAGE -1 compares as unsigned: fiscal stage", -1, 0, false, false, false, 0, 0, 0, 3, 4, false, false,
         {16, 70, 71, 75, 78, 76, 73}},
        {"study, no shift", 0, 0, false, false, false, 0, 0, 0, 3, 4, false, false,
         {22, 16, 4, 5, 6, 7, 27, 70, 71, 73, 75, 78, 76}},
        {"ENVD, no shift, one tax, no agent", 1, 0, false, false, false, 0, 0, 2, 1, 0, false, false,
         {22, 16, 4, 5, 6, 7, 27, 70, 71, 73, 75, 78, 76, 26, 133, 135}},
        {"study, shift open", 0, 0, false, false, false, 0, 1, 1, 3, 4, false, false,
         {3, 16, 68, 17, 18, 23, 70, 71, 73, 75, 78, 76}},
        {"ENVD, shift open, one tax, no agent", 1, 0, false, false, false, 0, 1, 0, 0, 0, false, false,
         {3, 16, 68, 17, 18, 23, 70, 71, 73, 75, 78, 76, 26, 133, 135}},
        {"study, no shift, storage replacement", 0, 0, false, false, false, 0, 0, 1, 3, 4, false, false,
         {16, 70, 71, 75, 78, 76, 69}},
        {"study, shift timer 2", 0, 0, false, false, false, 0, 2, 0, 3, 4, false, false,
         {16, 70, 71, 75, 78, 76, 73}},
    };
    for (const Case& c : cases) {
        base(m);
        // The row with -1 expects exactly the same ids as stage 2 outside fiscal mode, so a
        // negative stage must not fall in with the study stages 0 and 1.
        m.config.STAGE = c.stage;
        m.config.FS_NUMBER_COUNT = c.fsCount;
        fiscalState(m, c.fiscal, c.postFiscal, c.open, c.ofdLost30);
        // In the fiscal rows with a shift open or closed, 22 is hidden while KKT_MODE is 0 and
        // shown while it is 1.
        m.config.KKT_MODE = c.kktMode;
        // In the study stage an open shift outranks storage replacement. With timer 1 and replace
        // mode 1 the row expects the open-shift set, which hides 3, 17 and 18; with timer 0 the
        // same mode expects 69 hidden and the shift items left alone.
        m.config.SHIFT_TIMER = c.shiftTimer;
        m.config.FS_REPLACE_MODE = c.fsReplace;
        // The masks decide 133 and 135. In fiscal mode with the shift closed, tax 3 and agents 4
        // leave both shown, while tax 1 (0x101 cut to its low byte) and agents 0 hide both.
        storeMasks(m, c.tax, c.agents);
        // One empty position is enough: that row hides 133 although its mask holds two tax
        // systems.
        if (c.positions)
            m.receipt.positions.emplace_back();
        IdSet got;
        for (MenuId id : run(m)) {
            // Ids outside the state tables are dropped, because other rules hide some of them in
            // the base state. What remains is compared as a whole, so an extra hidden id fails the
            // row just as a missing one does.
            if (stateIds.count(id))
                got.insert(id);
        }
        EXPECT_EQ(c.hidden, got) << c.name;
    }
}

TEST_F(MenuVisibilityTest, GeneralRules)
{
    Menu& m = makeMenu();
    // Base values count as inputs too: a row with an empty change tests cabinet on, terminal mode
    // 3, cloud status 0 and alcohol off. Item 208 needs the cabinet on together with plain fiscal
    // mode; switching the cabinet off, going post-fiscal or leaving fiscal mode each hides it.
    checkRows(m, {
        {"cabinet on, fiscal mode", [](Menu&) {}, {8, 237}, {208, 238, 239}},
        {"cabinet off", [](Menu& mm) { mm.config.IS_CABINET_ENABLE = false; }, {208, 238, 239}, {237}},
        {"cabinet on, post-fiscal", [](Menu& mm) { fiscalState(mm, true, true, false); }, {208}, {}},
        {"cabinet on, not fiscal", [](Menu& mm) { fiscalState(mm, false, false, false); }, {208}, {}},
        {"fiscal stage, with OFD", [](Menu&) {}, {}, {72, 74}},
        {"fiscal stage, autonomous", [](Menu& mm) { mm.config.KKT_MODE = 1; }, {72}, {74}},
        {"study stage", [](Menu& mm) { mm.config.STAGE = 0; }, {72, 74}, {}},
        {"cloud status 0", [](Menu&) {}, {77}, {191, 2}},
        {"cloud status 3, fiscal", [](Menu& mm) { mm.config.CLOUD_REG_STATUS = 3; }, {191, 2, 77}, {}},
        {"cloud status 3, not fiscal", [](Menu& mm) {
             // Leaving fiscal mode brings 77 back for status 3, while 191 and 2 stay hidden in
             // both modes.
             mm.config.CLOUD_REG_STATUS = 3;
             fiscalState(mm, false, false, false);
         }, {191, 2}, {77}},
        {"cloud status 5, not fiscal", [](Menu& mm) {
             // Status 5 differs from 3 in both items: 2 is shown, and 77 is hidden even outside
             // fiscal mode.
             mm.config.CLOUD_REG_STATUS = 5;
             fiscalState(mm, false, false, false);
         }, {191, 77}, {2}},
        {"cloud status 6, not fiscal", [](Menu& mm) {
             // With status 6 outside fiscal mode only 191 of the three is hidden.
             mm.config.CLOUD_REG_STATUS = 6;
             fiscalState(mm, false, false, false);
         }, {191}, {2, 77}},
        {"cloud status -1, fiscal", [](Menu& mm) { mm.config.CLOUD_REG_STATUS = -1; }, {77}, {191, 2}},
        {"terminal mode 0", [](Menu& mm) { mm.config.TERMINAL_MODE = 0; }, {103, 104}, {113, 105}},
        {"terminal mode 1", [](Menu& mm) { mm.config.TERMINAL_MODE = 1; }, {104}, {103, 113}},
        {"terminal mode 2", [](Menu& mm) { mm.config.TERMINAL_MODE = 2; }, {113, 107, 106, 111}, {103, 104, 105}},
        {"terminal mode 4", [](Menu& mm) { mm.config.TERMINAL_MODE = 4; }, {105, 109, 110, 111, 112},
         {113, 103, 104}},
        {"terminal mode 3", [](Menu&) {}, {113}, {103, 104, 105, 106, 107, 109, 110, 111, 112}},
        {"free price off, standard edition", [](Menu& mm) { mm.config.FREE_PRICE_SALE = false; }, {}, {194, 150}},
        {"no alcohol", [](Menu&) {}, {180, 186, 189}, {188}},
        {"alcohol, no sale-time check", [](Menu& mm) { mm.config.SALE_ALCOHOL = true; }, {188}, {180, 186, 189}},
        {"alcohol, sale-time check", [](Menu& mm) {
             // The sale-time check matters for 188 once alcohol is sold: 188 is hidden with
             // alcohol on and the check off, and shown again when both are on. With alcohol off it
             // is shown and the other three are hidden.
             mm.config.SALE_ALCOHOL = true;
             mm.config.CHECK_ALC_SALE_TIME = true;
         }, {}, {180, 186, 188, 189}},
    });
}

TEST_F(MenuVisibilityTest, UserCountDecidesAddAndDelete)
{
    Menu& m = makeMenu();
    // The default store holds an administrator and a cashier.
    struct Case {
        // The steps build on one store, so their order is fixed: two default accounts, less the
        // cashier is one, plus seven is eight, plus one is nine. Adding (50) disappears at nine
        // and deleting (52) at one.
        const char* name;
        std::function<void()> set;
        IdSet hidden;
        IdSet shown;
    } cases[] = {
        {"two users", [] {}, {}, {50, 52}},
        {"one user", [] { ASSERT_TRUE(Users::instance()->deleteUser(Users::storedForm(
                              Users::getDefaultCashier().password))); }, {52}, {50}},
        {"eight users", [] { addUsers(0, 7); }, {}, {50, 52}},
        {"nine users", [] { addUsers(7, 1); }, {50}, {52}},
        {"unreadable store: a failed count", [] {
             // Overwriting the file with plain text makes the count fail. The result must be the
             // same as with a single account: adding stays possible and deleting does not.
             std::ofstream(Users::dbPath(), std::ios::trunc) << "not a database file at all, not at all";
         }, {52}, {50}},
    };
    for (const Case& c : cases) {
        // The store is changed before the rules run, and base() leaves it alone because it touches
        // no accounts.
        c.set();
        base(m);
        const IdSet hidden = run(m);
        for (MenuId id : c.hidden)
            EXPECT_TRUE(hidden.count(id)) << c.name << ": " << id;
        for (MenuId id : c.shown)
            EXPECT_FALSE(hidden.count(id)) << c.name << ": " << id;
    }
}

TEST_F(MenuVisibilityTest, OnlyAnAdministratorSeesUsersAndAgentData)
{
    Menu& m = makeMenu();
    // Administrator rights in the logged-in record are not enough: the last row has them, but its
    // password belongs to no account, and both items stay hidden.
    struct Case {
        const char* name;
        Users::User user;
        uint8_t agents;
        bool usersShown, agentDataShown;
    } cases[] = {
        {"administrator", Users::getDefaultAdministrator(), 4, true, true},
        {"administrator, no agent kind", Users::getDefaultAdministrator(), 0, true, false},
        {"cashier", Users::getDefaultCashier(), 4, false, false},
        {"nobody logged in", Users::User(), 4, false, false},
        {"a password of no account", Users::User("x", "1234", "", "1", Users::RIGHTS_ADMIN), 4, false, false},
    };
    for (const Case& c : cases) {
        base(m);
        // base() has just stored agent mask 4, so the row's own mask has to be written after it.
        storeMasks(m, 0x03, c.agents);
        m.user = c.user;
        const IdSet hidden = run(m);
        EXPECT_EQ(c.usersShown, !hidden.count(49)) << c.name;
        // Agent data needs both conditions: an administrator with mask 0 sees the users item 49
        // but not 135.
        EXPECT_EQ(c.agentDataShown, !hidden.count(135)) << c.name;
    }
}

TEST_F(MenuVisibilityTest, SpecialPaymentMethodsTree)
{
    Menu& m = makeMenu();
    // The discount rows count and add records in the goods database, so it has to be ready first.
    ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
    // Agents and discounts stay stored from one row to the next, so the rows without them come
    // first. Item 225 needs a stored discount; 234 needs an agent kind in the mask and a stored
    // agent as well, which is why the fourth row hides it with mask 0 although an agent exists.
    struct Case {
        const char* name;
        bool discount;
        uint8_t agentMask;
        bool agent;
        IdSet hidden;
    } cases[] = {
        {"no discount, no agent sign", false, 0, false, {225, 234}},
        {"agent kind but no agent stored", false, 4, false, {225, 234}},
        {"agent kind and an agent", false, 4, true, {225}},
        {"a discount, no agent sign", true, 0, true, {234}},
        {"a discount and an agent", true, 4, true, {}},
    };
    for (const Case& c : cases) {
        base(m);
        storeMasks(m, 0x03, c.agentMask);
        // Added only when there is none, so the later rows use the agent the third row stored.
        if (c.agent && m.agentsDb->getAgentsByTypeCnt(Agent::PAYING_AGENT) == 0) {
            Agent a(Agent::PAYING_AGENT);
            a.set(Agent::ATTR_AGENT_NAME, "ООО Агент");
            ASSERT_TRUE(m.agentsDb->add(a));
        }
        int discounts = 0;
        if (c.discount && m.goodsNew->isDiscountsDbEmpty(discounts)) {
            Discount d;
            d.rem_id = "d1";
            d.mode = DISCOUNT_MANUAL;
            d.type = DISCOUNT_PERCENT;
            d.value = 5;
            d.name = "Скидка";
            ASSERT_TRUE(m.goodsNew->addDiscount(d)) << c.name;
        }
        MenuTree t;
        // The root's id selects the rules for the special payment methods, so it has to be set
        // before the call.
        t.root->id = 223;
        for (MenuId id : {224, 225, 226, 232, 233, 234, 235})
            t.CreateSubMenu("item " + std::to_string(id), ITEM_ACTION, id);
        m.Correct_tree_visibility(&t);
        EXPECT_EQ(c.hidden, hiddenOf(t)) << c.name;
    }
}

}  // namespace

namespace {

// Takes direct children only, in tree order, so it can be compared with a plain list of ids.
std::vector<MenuId> visibleChildren(const MenuItem* item)
{
    std::vector<MenuId> ids;
    for (const MenuItem* c : item->children) {
        if (c->visible)
            ids.push_back(c->id);
    }
    return ids;
}

// Walks the tree from the root down, each item before its children. Two walks over the same tree
// give the ids in the same order, so their results can be compared element by element.
void collectVisibility(const MenuItem* item, std::vector<std::pair<MenuId, bool>>& out)
{
    out.emplace_back(item->id, item->visible);
    for (const MenuItem* c : item->children)
        collectVisibility(c, out);
}

TEST_F(MenuVisibilityTest, StudyStageWithNoShiftLeavesOnlyOpenShift)
{
    Menu& m = makeMenu();
    // The real tree is used because the point is what remains under item 2, which the flat probe
    // cannot show.
    m.menu_tree_create();
    base(m);
    m.config.STAGE = 0;
    m.config.SHIFT_TIMER = 0;
    m.config.FS_REPLACE_MODE = 0;
    fiscalState(m, false, false, false);
    m.Correct_tree_visibility(nullptr);
    MenuItem* shift = m.mainTree.root->FindItmById(2);
    ASSERT_NE(nullptr, shift);
    EXPECT_TRUE(shift->visible);
    // The other children of 2 are all hidden, and the parent stays visible because 3 does.
    EXPECT_EQ(std::vector<MenuId>{3}, visibleChildren(shift));
}

TEST_F(MenuVisibilityTest, ReceiptPositionsHideTheTaxSystemItem)
{
    Menu& m = makeMenu();
    m.menu_tree_create();
    base(m);
    // The shift is open and the base mask holds two tax systems, so 133 starts visible and only
    // the position added below can hide it.
    fiscalState(m, true, false, true);
    m.Correct_tree_visibility(&m.mainTree);
    ASSERT_NE(nullptr, m.mainTree.root->FindItmById(133));
    EXPECT_TRUE(m.mainTree.root->FindItmById(133)->visible);
    m.receipt.positions.emplace_back();
    m.Correct_tree_visibility(&m.mainTree);
    EXPECT_FALSE(m.mainTree.root->FindItmById(133)->visible);
}

TEST_F(MenuVisibilityTest, CurrentItemClimbsOutOfScalesWhenTheScaleIsGone)
{
    Menu& m = makeMenu();
    m.menu_tree_create();
    base(m);
    // Item 94 is shown only with a connected kind 2 scale, so the current item could not be placed
    // there without it.
    scale.connected = true;
    scale.scaleKind = 2;
    m.Correct_tree_visibility(nullptr);
    m.mainTree.current = m.mainTree.root;
    // GoDown moves one level at a time, so each step has to succeed for the current item to end up
    // at 94.
    ASSERT_TRUE(m.mainTree.GoDown(67));
    ASSERT_TRUE(m.mainTree.GoDown(93));
    ASSERT_TRUE(m.mainTree.GoDown(94));
    ASSERT_TRUE(m.mainTree.current->visible);
    scale.connected = false;
    m.Correct_tree_visibility(nullptr);
    EXPECT_FALSE(m.mainTree.root->FindItmById(94)->visible);
    // Once 94 is hidden the current item may not stay on it; it moves up to 93, the nearest item
    // still shown.
    EXPECT_EQ(93, m.mainTree.current->id);
}

TEST_F(MenuVisibilityTest, NullTreeIsTheMainTree)
{
    Menu& m = makeMenu();
    m.menu_tree_create();
    base(m);
    // A cashier hides more items than the base administrator, item 49 among them, so the two
    // results have something to agree on.
    m.user = Users::getDefaultCashier();
    m.Correct_tree_visibility(&m.mainTree);
    std::vector<std::pair<MenuId, bool>> byPointer, byNull;
    collectVisibility(m.mainTree.root, byPointer);
    // All items are made visible again, so the second result has to come from the call with null
    // and not from what the first call left.
    m.mainTree.root->SetVisibleRecursiveDown();
    m.Correct_tree_visibility(nullptr);
    collectVisibility(m.mainTree.root, byNull);
    EXPECT_EQ(byPointer, byNull);
    EXPECT_FALSE(m.mainTree.root->FindItmById(49)->visible) << "a cashier";
}

TEST_F(MenuVisibilityTest, BuyerAndBankTerminalTreesNeverHide)
{
    Menu& m = makeMenu();
    m.menu_tree_create();
    base(m);
    MenuTree bank;
    // Like 223 above, the root's id tells the rules which tree they have been given.
    bank.root->id = 258;
    bank.CreateSubMenu("Сверка", ITEM_ACTION, 8);  // an id the main tree's rules always hide
    for (MenuTree* t : {&m.buyerTree, &bank}) {
        // With no children the loop below would pass without checking any real item.
        ASSERT_FALSE(t->root->children.empty());
        // The items are hidden beforehand, so the call passes only if it makes them visible
        // itself; merely leaving the tree alone would fail. The root is set back by hand because
        // the check covers it too.
        t->root->SetInvisibleRecursiveDown();
        t->root->visible = true;
        m.Correct_tree_visibility(t);
        std::vector<std::pair<MenuId, bool>> all;
        collectVisibility(t->root, all);
        for (const auto& item : all)
            EXPECT_TRUE(item.second) << t->root->id << ": " << item.first;
    }
}

TEST_F(MenuVisibilityTest, MissingServiceChangesNothing)
{
    Menu& m = makeMenu();
    m.menu_tree_create();
    base(m);
    // One missing service is enough to stop the rules. In the base state they would hide item 8 at
    // least, so a tree with everything visible shows that they stopped before changing anything.
    m.goodsNew.reset();
    m.Correct_tree_visibility(nullptr);
    EXPECT_TRUE(logged("Correct_tree_visibility Null ptr!"));
    std::vector<std::pair<MenuId, bool>> all;
    collectVisibility(m.mainTree.root, all);
    for (const auto& item : all)
        EXPECT_TRUE(item.second) << item.first;
}

// Whether the item or one of its ancestors is in `hidden`.
bool underHidden(const MenuItem* item, const IdSet& hidden)
{
    // The item itself is tested first, then each parent up to and including the root, whose parent
    // ends the loop.
    for (; item; item = item->parent) {
        if (hidden.count(item->id))
            return true;
    }
    return false;
}

TEST_F(MenuVisibilityTest, NumbersTheTreeLacksChangeNothing)
{
    // The courier tree lacks most numbers the rules name: those are only
    // logged, and every item it has follows the rules as on the probe.
    ASSERT_FALSE(AmI::_courierArticles.empty());
    // The article is stored before the menu is made, so the edition is already the courier one
    // when the menu and its tree are built.
    storeArticle(AmI::_courierArticles.front());
    Menu& m = makeMenu();
    m.menu_transport_tree_create();
    base(m);
    m.user = Users::getDefaultCashier();
    // The base state names 22 as hidden, so its absence here makes sure the case of an unknown
    // number really occurs.
    ASSERT_EQ(nullptr, m.mainTree.root->FindItmById(22));
    std::vector<std::pair<MenuId, bool>> before;
    collectVisibility(m.mainTree.root, before);
    // The same menu state is run over the probe tree, which gives the ids the rules name; the
    // courier tree is then checked against that set.
    const IdSet probeHidden = run(m);
    // The message about a number that is not found is expected at debug level, so the level is
    // changed before the call.
    setLogLevel_c(LOGSTORE_DEBUG);
    m.Correct_tree_visibility(nullptr);
    std::vector<std::pair<MenuId, bool>> after;
    collectVisibility(m.mainTree.root, after);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(before[i].first, after[i].first) << "the tree keeps its items";
        const MenuItem* item = m.mainTree.root->FindItmById(after[i].first);
        if (item != m.mainTree.root) {
            // Hiding an item also hides everything below it. An item is therefore expected to be
            // visible exactly when neither it nor any ancestor is in the probe's set.
            EXPECT_EQ(!underHidden(item, probeHidden), after[i].second) << after[i].first;
        }
    }
    EXPECT_TRUE(logged("MenuTree::TreeSetInvisibleItems: Can't find ID = 22"));
    // The current item was at the root and must not be moved by numbers that do not exist.
    EXPECT_EQ(m.mainTree.root, m.mainTree.current);
}

TEST_F(MenuVisibilityTest, AnotherThreadsCallWaitsForTheTreeLock)
{
    // The menu thread walks or draws under the tree lock; a call from the
    // task manager's thread changes nothing until the lock is let go.
    Menu& m = makeMenu();
    m.menu_tree_create();
    base(m);
    // Item 8 is hidden in every state, so its visibility tells whether the other call has got
    // through yet.
    MenuItem* copy = m.mainTree.root->FindItmById(8);
    ASSERT_NE(nullptr, copy);
    // The mutex is recursive, so a second lock from this thread would succeed; only a call from
    // another thread can show the waiting.
    std::unique_lock<std::recursive_mutex> walk(m.treeMutex);
    auto other = std::async(std::launch::async, [&] { m.Correct_tree_visibility(nullptr); });
    // This check and the next must not return early. The future is destroyed before the lock, and
    // a future from std::async waits for its thread when destroyed, so leaving here with the lock
    // held would hang the test.
    EXPECT_EQ(std::future_status::timeout, other.wait_for(std::chrono::milliseconds(100)));
    EXPECT_TRUE(copy->visible) << "changed under the walk";
    // The lock has to go before the wait below, or the other thread could never finish.
    walk.unlock();
    // The limit turns a call that stays blocked into a failed check; a normal one ends much
    // sooner.
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(copy->visible);
}

}  // namespace
