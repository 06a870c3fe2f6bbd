// The main menu cycle with keys injected through the keyboard stand-in: the
// levels it draws (read back from the list events of the test server, a row
// as its numbered caption, ">" before the cursor row), the messages of its
// guards, the sale screen at the main root, the return of the nested trees,
// and the status-bar title. The cycle on the main tree never returns, so its
// keypad ends it with an exception once the injected keys are used up.
#include "EncodeConvertor.h"
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"
#include "support/null_display.h"
#include "test_menu_fixture.h"
#include "users.h"
#include "bios.h"
#include "goods.h"
#include "scales.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

struct KeysUsedUp {};

// The real keypad (stand-in keys, platform clock), except that a wait
// without limit ends the test's cycle when no key comes for two seconds.
class EndingKeypad : public Keypad {
public:
    using Keypad::Keypad;
    struct Wait {
        long long timeoutUs;
        uint32_t ticks;
        int key;
    };
    int key1_get(long long timeoutUs) override
    {
        if (timeoutUs == 0) {
            const int key = Keypad::key1_get(kIdleUs);
            if (key == KEY_TIMEOUT)
                throw KeysUsedUp();
            return key;
        }
        const uint32_t start = Platform_Ticks();
        const int key = Keypad::key1_get(timeoutUs);
        waits.push_back({timeoutUs, Platform_Ticks() - start, key});
        return key;
    }
    static constexpr long long kIdleUs = 2000000;
    std::vector<Wait> waits;  // the limited waits, read after the cycle
};

// A scale whose answers follow a script; the last answer repeats.
class ScaleDouble : public Scales {
public:
    bool isConnected() override
    {
        const size_t i = std::min(calls++, answers.size() - 1);
        return answers[i];
    }
    std::vector<bool> answers{false};
    size_t calls = 0;
};

// The list screens among the events, each as one line.
std::vector<std::string> Screens(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const json j = json::parse(e);
        if (!j.contains("data") || !j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("listScreen"))
            continue;
        const json& list = j["data"]["lcdData"]["listScreen"];
        const int cursor = list.at("curPos").get<int>();
        std::string line;
        int row = 0;
        for (const json& item : list.at("items")) {
            ++row;
            if (!line.empty())
                line += " | ";
            if (row == cursor)
                line += ">";
            line += item.at("text").get<std::string>();
        }
        out.push_back(line);
    }
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string Joined(const std::vector<std::string>& events)
{
    std::string all;
    for (const std::string& e : events)
        all += e;
    return all;
}

// The main level of the test register (a registered one, administrator).
const std::string kMain = ">1. Смена | 2. Документы | 4. Система | 5. Настройки";

// The screen row (1-based) under the cursor.
int CursorRow(const std::string& screen)
{
    const size_t at = screen.find('>');
    return at == std::string::npos ? 0 : static_cast<int>(Count(screen.substr(0, at), " | ")) + 1;
}

// Records what the cycle asks of the status bar and the screen type.
class TitleDisplay : public NullDisplay {
public:
    LCD_ERRORS_T setStatusBar(const StatusBarParam& param, BAR_UPDATE_T what) override
    {
        int err = 0;
        if (what == BAR_UPDATE_TXT)
            titles.push_back(EncodeConvertor().CP866toUTF8(param.text, &err));
        return LCD_OK;
    }
    LCD_ERRORS_T setScreenType(uint8_t type) override
    {
        types.push_back(type);
        return LCD_OK;
    }
    std::vector<std::string> titles;
    std::vector<uint8_t> types;
};

}  // namespace

class MenuCycleTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
    }
    void TearDown() override
    {
        if (menu) {
            menu->keypad = realKeypad;
            Keypad::keypad = realKeypad.get();
        }
        Users::releaseInstance();
        MenuTest::TearDown();
        libSetTimeouts(3000, 30000);
    }

    // A registered register in fiscal mode with a closed shift, an
    // administrator logged in, the trees built. The status refreshes of the
    // fiscal guards go to a scripted fake core.
    Menu& makeCycle()
    {
        EXPECT_TRUE(fake.start());
        libSetIP("127.0.0.1");
        libSetPort(fake.port());
        libSetPasswd(COUNTRY_RUSSIA);
        libSetTimeouts(300, 500);
        Menu& m = make();
        m.bios->setConnected(true);
        realKeypad = m.keypad;
        keypad = std::make_shared<EndingKeypad>(m.keypadCv1, m.keypadCv2, m.testApi);
        keypad->keyClick = false;
        m.keypad = keypad;
        m.visibilityScales = &scale;
        m.revertVersionProbe = [] { return false; };
        m.user = Users::getDefaultAdministrator();
        m.config.STAGE = 2;
        m.config.SHIFT_TIMER = 0;
        m.config.CLOUD_REG_STATUS = 0;
        m.bios->rus()->fiscalMode = true;
        m.bios->rus()->postFiscalMode = false;
        m.bios->rus()->shiftOpen = false;
        m.createMenu();
        m.authRequired = false;
        TakeEvents(*m.testApi);
        return m;
    }

    // Presses the keys, runs the cycle on `tree` and moves the clock until it
    // ends; true when it returned by itself, false when the keys ran out.
    bool run(MenuTree& tree, const std::vector<uint8_t>& keys)
    {
        for (uint8_t k : keys)
            press(k);
        auto f = std::async(std::launch::async, [&] {
            try {
                menu->menuCycle(tree);
                return true;
            } catch (const KeysUsedUp&) {
                return false;
            }
        });
        for (int t = 0; f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++t) {
            if (t == 20000) {
                ADD_FAILURE() << "the cycle did not end";
                press(KEY_CANCEL);
            }
            Platform_TicksAdvance(1);
        }
        return f.get();
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }

    std::shared_ptr<Keypad> realKeypad;
    std::shared_ptr<EndingKeypad> keypad;
    ScaleDouble scale;
    fcfake::FakeCore fake;
};

// Up and Down wrap, hidden children keep their numbers, digits past nine
// and keys with no role only redraw, an empty level shows "NO ITEMS", key 4
// goes to the root, Cancel climbs and at the root of a nested tree returns.
// Without the goods service the dispatcher's frame logs this line once per
// leaf it is given and runs nothing: the tests count the leaves by it.
const char* const kDispatched = "int Menu::item_action_by_id(Lcd::MENU_ID) Null ptr!";

TEST_F(MenuCycleTest, WalksALevelByArrowsDigitsAndEnter)
{
    Menu& m = makeCycle();
    m.goodsNew.reset();
    MenuTree tree;
    tree.CreateSubMenu("A", ITEM_SUBMENU, 1001);
    tree.CreateSubMenu("B", ITEM_SUBMENU, 1002);
    tree.CreateSubMenu("C", ITEM_SUBMENU, 1003);
    tree.CreateSubMenu("D", ITEM_SUBMENU, 1004);
    tree.GoDown(1001);
    tree.CreateSubMenu("x", ITEM_ACTION, 1011);
    tree.GoUp();
    tree.GoDown(1003);
    for (int i = 1; i <= 12; ++i)
        tree.CreateSubMenu("c" + std::to_string(i), ITEM_ACTION, 1100 + i);
    tree.GoUp();
    tree.root->children[1]->visible = false;

    const std::string root = ">1. A | 3. C | 4. D";
    const std::string c1to4 = ">1. c1 | 2. c2 | 3. c3 | 4. c4";
    struct Case {
        const char* name;
        MenuId rootId;
        std::vector<uint8_t> keys;
        std::vector<std::string> screens;
    } cases[] = {
        {"Up and Down wrap", 240,
         {KEY_ARROW_UP, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_CANCEL},
         {root, "1. A | 3. C | >4. D", root, "1. A | >3. C | 4. D"}},
        {"hidden second child: digit 2 ignored, 3 enters", 258,
         {KEY_2, KEY_3, KEY_CANCEL, KEY_CANCEL},
         {root, root, c1to4, "1. A | >3. C | 4. D"}},
        {"past nine: Up to the last, Enter runs it, digit 0 and 9", 240,
         {KEY_3, KEY_ARROW_UP, KEY_ENTER, KEY_0, KEY_9, KEY_CANCEL, KEY_CANCEL},
         {root, c1to4, "9. c9 | 10. c10 | 11. c11 | >12. c12", "9. c9 | 10. c10 | 11. c11 | >12. c12",
          "9. c9 | 10. c10 | 11. c11 | >12. c12", "6. c6 | 7. c7 | 8. c8 | >9. c9", "1. A | >3. C | 4. D"}},
        {"an empty level: NO ITEMS, Enter does nothing", 240,
         {KEY_4, KEY_ENTER, KEY_CANCEL, KEY_CANCEL},
         {root, ">NO ITEMS", ">NO ITEMS", "1. A | 3. C | >4. D"}},
        {"keys with no role and digits past the children redraw; key 4 goes to the root", 240,
         {KEY_DELETE, KEY_COMMA, KEY_PLUS, KEY_CASH, KEY_7, KEY_1, KEY_MENU, KEY_CANCEL},
         {root, root, root, root, root, root, ">1. x", root}},
    };
    for (const Case& c : cases) {
        tree.root->id = c.rootId;
        tree.current = tree.root;
        EXPECT_TRUE(run(tree, c.keys)) << c.name;
        EXPECT_EQ(c.screens, Screens(events())) << c.name;
        EXPECT_EQ(c.rootId, m.curRootId) << c.name;
    }
    // Only the leaves reached the dispatcher: c12 and c9.
    EXPECT_EQ(2u, Count(logText(), kDispatched));
    EXPECT_EQ(0u, Count(logText(), "Menu::sale not built"));
}

TEST_F(MenuCycleTest, AnyActionEndsTheSpecialMethodsTree)
{
    Menu& m = makeCycle();
    m.goodsNew.reset();
    setLogLevel_c(LOGSTORE_DEBUG);
    EXPECT_TRUE(run(m.specPayTree, {KEY_1, KEY_2}));
    EXPECT_EQ((std::vector<std::string>{">1. На позицию | 2. На чек", ">1. Скидка | 2. Предопл. 100% | 3. Предоплата | 4. Аванс"}),
              Screens(events()));
    EXPECT_TRUE(logged("Выход после действия из SPEC_CLC_METHOD дерева!"));
    EXPECT_EQ(1u, Count(logText(), kDispatched));
    // Left at the level of the leaf, as the cycle leaves every leaf.
    EXPECT_EQ(224, m.specPayTree.current->id);
}

TEST_F(MenuCycleTest, CancelAtTheMainRootEntersTheSaleOnlyWithAnOpenShift)
{
    Menu& m = makeCycle();
    // Without its goods store the sale screen answers -1 at once.
    m.goodsNew.reset();
    struct Case {
        const char* name;
        int64_t stage;
        uint8_t shiftTimer;
        bool coreShiftOpen;
        size_t sales;
    } cases[] = {
        {"fiscal, shift closed", 2, 1, false, 0},
        {"fiscal, shift open", 2, 0, true, 1},
        {"study stage, shift timer on", 0, 1, false, 1},
        {"ENVD stage, shift timer off", 1, 0, false, 0},
    };
    size_t sales = 0;
    for (const Case& c : cases) {
        m.config.STAGE = c.stage;
        m.config.SHIFT_TIMER = c.shiftTimer;
        m.bios->rus()->shiftOpen = c.coreShiftOpen;
        m.receipt.type_set(Receipt_new::RETURN);
        // The sale screen answers -1 (a service missing): the menu comes back.
        m.mainTree.current = m.mainTree.root;
        EXPECT_FALSE(run(m.mainTree, {KEY_ARROW_DOWN, KEY_CANCEL, KEY_ARROW_DOWN})) << c.name;
        const std::vector<std::string> screens = Screens(events());
        ASSERT_EQ(4u, screens.size()) << c.name;
        // After the sale screen the cursor starts at the top again; without it
        // Cancel at the root changes nothing.
        std::vector<int> rows;
        for (const std::string& s : screens)
            rows.push_back(CursorRow(s));
        EXPECT_EQ((c.sales ? std::vector<int>{1, 2, 1, 2} : std::vector<int>{1, 2, 2, 3}), rows) << c.name;
        sales += c.sales;
        EXPECT_EQ(sales, Count(logText(), "Menu::sale Null ptr!")) << c.name;
        EXPECT_EQ(static_cast<int>(c.sales ? Receipt_new::SALE : Receipt_new::RETURN), static_cast<int>(m.receipt.TYPE)) << c.name;
        EXPECT_EQ(0, m.scanToInput.load()) << c.name;
    }
}

TEST_F(MenuCycleTest, NotFiscalModeRefusesShiftOnceThenTheSameDigitEnters)
{
    Menu& m = makeCycle();
    // The storage state comes from the scripted core: ready, not in fiscal
    // mode, no shift.
    fake.push(0x78, {0, {"1", "9999078900001234"}});
    fake.push(0x78, {0, {"2", "1", "0", "0"}});
    ASSERT_TRUE(withClock([&] { return m.bios->rus()->fs_status_get(); }));
    ASSERT_FALSE(m.bios->rus()->isFiscalMode_get());
    fake.clearRecord();

    const int threads = ThreadCount();
    EXPECT_FALSE(run(m.mainTree, {KEY_1, KEY_ENTER, KEY_1}));
    const std::vector<std::string> all = events();
    const std::vector<std::string> screens = Screens(all);
    ASSERT_EQ(3u, screens.size());
    EXPECT_EQ(kMain, screens[0].substr(0, kMain.size()));
    EXPECT_EQ(kMain, screens[1].substr(0, kMain.size()));
    EXPECT_EQ(0u, screens[2].find(">1. Открыть смену"));
    const std::string text = Joined(all);
    EXPECT_EQ(1u, Count(text, NotificationEvent("NOTIFICATION_WARNING", {"Не фискальный", "режим", " ", " "})))
        << text;
    // The status refresh ran on its own thread, once: the second entry was
    // not checked again. Every thread the entries started has ended first.
    ASSERT_TRUE(ThreadsDownTo(threads));
    const std::vector<fcfake::Received> got = fake.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x00, got[0].code);
}

// Below the fiscal stage "Расход и Возврат" needs the shift timer and no sale
// receipt left unfinished; a refusal ends at the root with the cursor at 1.
TEST_F(MenuCycleTest, ReturnCheckGuardsTheExpenseAndReturnSubmenu)
{
    Menu& m = makeCycle();
    m.config.STAGE = 0;
    MenuTree tree;
    tree.root->id = 240;
    tree.CreateSubMenu("A", ITEM_SUBMENU, 1001);
    tree.CreateSubMenu("E", ITEM_SUBMENU, 27);
    tree.GoDown(27);
    tree.CreateSubMenu("e", ITEM_ACTION, 1027);
    tree.GoUp();
    const std::string closed = NotificationEvent("NOTIFICATION_WARNING", {"Смена", "закрыта", " ", " "});
    const std::string open = NotificationEvent("NOTIFICATION_WARNING", {"Открыт", "чек", "продажи", " "});
    struct Case {
        const char* name;
        uint8_t shiftTimer;
        bool unfinished;
        std::vector<uint8_t> keys;
        size_t closedShown, openShown;
        std::vector<std::string> screens;
    } cases[] = {
        {"shift closed", 0, false, {KEY_2, KEY_ENTER, KEY_ENTER, KEY_CANCEL}, 1, 0, {">1. A | 2. E", ">1. A | 2. E"}},
        {"shift closed, receipt unfinished", 0, true, {KEY_2, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_CANCEL}, 1, 1,
         {">1. A | 2. E", ">1. A | 2. E"}},
        {"shift open, receipt unfinished", 1, true, {KEY_ARROW_DOWN, KEY_2, KEY_ENTER, KEY_ENTER, KEY_CANCEL}, 0, 1,
         {">1. A | 2. E", "1. A | >2. E", ">1. A | 2. E"}},
        {"shift open, no receipt", 1, false, {KEY_2, KEY_CANCEL, KEY_CANCEL}, 0, 0,
         {">1. A | 2. E", ">1. e", "1. A | >2. E"}},
    };
    for (const Case& c : cases) {
        m.config.SHIFT_TIMER = c.shiftTimer;
        m.goods->positions->positions.clear();
        if (c.unfinished)
            m.goods->positions->positions.emplace_back();
        tree.current = tree.root;
        EXPECT_TRUE(run(tree, c.keys)) << c.name;
        const std::vector<std::string> all = events();
        EXPECT_EQ(c.screens, Screens(all)) << c.name;
        const std::string text = Joined(all);
        EXPECT_EQ(c.closedShown, Count(text, closed)) << c.name;
        EXPECT_EQ(c.openShown, Count(text, open)) << c.name;
    }
    m.goods->positions->positions.clear();
}

TEST_F(MenuCycleTest, RegistrationRowFollowsTheCloudRegistrationState)
{
    Menu& m = makeCycle();
    // A study register with a closed shift offers the registration.
    m.config.STAGE = 0;
    m.Correct_tree_visibility(nullptr);
    struct Case {
        int32_t status;
        const char* row;
    } cases[] = {{0, "Регистрация"}, {1, "Регистрация"}, {2, "Продолжить"}, {5, "Продолжить"}};
    for (const Case& c : cases) {
        m.config.CLOUD_REG_STATUS = c.status;
        m.mainTree.current = m.mainTree.root;
        // Настройки, then Регистрация ККТ.
        EXPECT_FALSE(run(m.mainTree, {KEY_5, KEY_1}));
        const std::vector<std::string> screens = Screens(events());
        ASSERT_EQ(3u, screens.size()) << c.status;
        EXPECT_EQ(0u, screens[2].find(std::string(">1. ") + c.row + " |")) << c.status << " " << screens[2];
    }
}

TEST_F(MenuCycleTest, ALogLevelLeavesTheCursorOnItsLevelItem)
{
    Menu& m = makeCycle();
    setLogLevel_c(LOGSTORE_DEBUG);
    // Система, Логирование, Уровень, then "Предупреждения".
    EXPECT_FALSE(run(m.mainTree, {KEY_4, KEY_4, KEY_1, KEY_2}));
    const std::vector<std::string> screens = Screens(events());
    ASSERT_EQ(5u, screens.size());
    // Inside "Уровень" the cursor starts on the active level.
    EXPECT_EQ("1. Ошибки | 2. Предупреждения | 3. Информация | >4. Отладка", screens[3]);
    EXPECT_EQ(0u, screens[4].find(">1. Уровень | 2. Записать лог на флешку")) << screens[4];
    EXPECT_EQ(36, m.mainTree.current->id);
}

TEST_F(MenuCycleTest, ScalesWithoutAScaleWarnFiveSecondsAndStayOnEquipment)
{
    Menu& m = makeCycle();
    struct Case {
        const char* name;
        std::vector<bool> answers;  // trees built, Оборудование entered, Весы entered
        MenuId current;
        size_t warnings;
    } cases[] = {
        {"unplugged after the level was shown", {true, true, false}, 93, 1},
        {"connected", {true}, 94, 0},
    };
    for (const Case& c : cases) {
        scale.answers = c.answers;
        scale.calls = 0;
        m.Correct_tree_visibility(nullptr);
        m.mainTree.current = m.mainTree.root;
        keypad->waits.clear();
        // Настройки, Оборудование, Весы.
        EXPECT_FALSE(run(m.mainTree, {KEY_5, KEY_4, KEY_2})) << c.name;
        const std::string text = Joined(events());
        EXPECT_EQ(c.warnings,
                  Count(text, NotificationEvent("NOTIFICATION_WARNING", {"Подключите", "весы", "для работы"})))
            << c.name;
        EXPECT_EQ(c.current, m.mainTree.current->id) << c.name;
        ASSERT_EQ(c.warnings, keypad->waits.size()) << c.name;
        for (const EndingKeypad::Wait& w : keypad->waits) {
            EXPECT_EQ(5000000, w.timeoutUs);
            EXPECT_EQ(KEY_TIMEOUT, w.key);
            EXPECT_GE(w.ticks, Platform_MsToTicks(5000));
        }
    }
}

TEST_F(MenuCycleTest, TitleIsTheMainMenuAtTheRootAndTheCaptionElsewhere)
{
    Menu& m = makeCycle();
    TitleDisplay titles;
    Display* const real = m.lcd->display;
    m.lcd->display = &titles;
    // Документы, Отчёт о текущем состоянии (a leaf: its report is refused
    // without a core, Enter on the message, back to Документы), up.
    EXPECT_FALSE(run(m.mainTree, {KEY_2, KEY_1, KEY_ENTER, KEY_CANCEL}));
    m.lcd->display = real;
    // Every level's draw hands the bar an empty text of its own in between.
    std::vector<std::string> set;
    for (const std::string& t : titles.titles)
        if (!t.empty())
            set.push_back(t);
    EXPECT_EQ((std::vector<std::string>{"Главное меню", "Документы", "Документы", "Главное меню"}), set);
    EXPECT_EQ(std::vector<uint8_t>(4, SCREEN_MAIN_MENU), titles.types);
    events();
}

TEST_F(MenuCycleTest, GoldenPicturesOfTheMainLevelAndTheShiftLevel)
{
    Menu& m = makeCycle();
    EXPECT_FALSE(run(m.mainTree, {}));
    ExpectGoldenScreen("menu_cycle_main");
    EXPECT_FALSE(run(m.mainTree, {KEY_1}));
    ExpectGoldenScreen("menu_cycle_shift");
    events();
}

// Only an item opened by its number key counts: not a hidden item's digit,
// not the arrows and Enter.
TEST_F(MenuCycleTest, NumberKeyOpeningCountsInTheFastKeyFile)
{
    makeCycle();
    MenuTree tree;
    tree.CreateSubMenu("A", ITEM_SUBMENU, 1001);
    tree.CreateSubMenu("B", ITEM_SUBMENU, 1002);
    tree.CreateSubMenu("C", ITEM_SUBMENU, 1003);
    tree.root->children[1]->visible = false;
    tree.root->id = 240;
    LcdRoot().mkdirs("/Varno/stat");
    LcdRoot().writeFile("/Varno/stat/FastKeyCnt", "7");
    tree.current = tree.root;
    EXPECT_TRUE(run(tree, {KEY_2, KEY_3, KEY_CANCEL, KEY_ARROW_DOWN, KEY_ENTER, KEY_CANCEL, KEY_CANCEL}));
    EXPECT_EQ("8", ReadWholeFile(LcdRoot().at("/Varno/stat/FastKeyCnt")));
}
