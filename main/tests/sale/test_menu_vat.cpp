// The VAT lists of free-price sales and of a good found in the cloud, and the
// Belarusian department and VAT tables: keys injected through the keyboard
// stand-in, the list screens read back from the test server's events, the
// choice read back from both configuration copies and configDb.db.
#include "EncodeConvertor.h"
#include "fcfake/fcfake.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "bios.h"
#include "sqlWrapper.h"

// The tests queue keys, run a list or an entry screen, and compare the screens drawn with exact
// LIST and NOTIFICATION lines, where > is the cursor and * the stored choice. A choice is then
// looked for everywhere it should land: the running configuration, the editable copy, the
// database, the position records or the commands sent to the control unit. The two static helpers
// reach the database without going through the menu.
class MenuVatTest : public MenuTest {
protected:
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    static int32_t storedNdsFreePrice()
    {
        sqlWrapper db;
        Config cfg;
        // None of the tests stores -1, so a read that left the field untouched would be noticed.
        cfg.NDS_FREE_PRICE = -1;
        // With 1 as its first argument the call reads the flagged field into cfg; the helper below
        // passes 0 to write it.
        EXPECT_EQ(0, db.updateOptimized(1, ::NDS_FREE_PRICE, &cfg));
        return cfg.NDS_FREE_PRICE;
    }
    // ASSERT needs a function returning void, and its failure leaves just this helper, not the
    // test that called it.
    static void storeNdsFreePrice(int32_t kind)
    {
        sqlWrapper db;
        Config cfg;
        cfg.NDS_FREE_PRICE = kind;
        ASSERT_EQ(0, db.updateOptimized(0, ::NDS_FREE_PRICE, &cfg));
    }
};

TEST_F(MenuVatTest, FreePriceVatList)
{
    struct Case {
        const char* name;
        // A tax kind, not a row number. The rows run 10%, 20%, no VAT, 0%, 10/110, which are kinds
        // 2, 1, 6, 5 and 4, so KEY_3 stores 6 and the stored kind 4 opens on row 5.
        int32_t stored;
        // A digit key chooses its row at once, and the list then returns KEY_ENTER as if Enter had
        // been pressed.
        std::vector<uint8_t> keys;
        int result;
        int32_t after;
        // Four rows fit on the screen, so opening on row 5 shows rows 2 to 5. A redraw after an
        // arrow key adds another entry.
        std::vector<std::string> screens;
    } cases[] = {
        {"opens on the stored kind, item 3 stores 6", 2, {KEY_3}, KEY_ENTER, 6,
         {"LIST:>1.НДС 10%     *|2.НДС 20%|3.БЕЗ НДС     |4.НДС 0%    "}},
        {"the cursor starts on the stored kind", 4, {KEY_ENTER}, KEY_ENTER, 4,
         {"LIST:2.НДС 20%|3.БЕЗ НДС     |4.НДС 0%    |>5.НДС 10/110  *"}},
        {"a value outside 1-6 marks nothing", 0, {KEY_ARROW_DOWN, KEY_ENTER}, KEY_ENTER, 1,
         {"LIST:>1.НДС 10%     |2.НДС 20%|3.БЕЗ НДС     |4.НДС 0%    ",
          "LIST:1.НДС 10%     |>2.НДС 20%|3.БЕЗ НДС     |4.НДС 0%    "}},
        {"cancel keeps the database and both copies", 5, {KEY_CANCEL}, KEY_CANCEL, 5,
         {"LIST:1.НДС 10%     |2.НДС 20%|3.БЕЗ НДС     |>4.НДС 0%    *"}},
        {"a value above 6 marks nothing", 7, {KEY_CANCEL}, KEY_CANCEL, 7,
         {"LIST:>1.НДС 10%     |2.НДС 20%|3.БЕЗ НДС     |4.НДС 0%    "}},
    };
    for (const Case& c : cases) {
        // The database and both copies start with the same value. After Cancel all three must
        // still hold it, and after a choice all three must hold the new one.
        storeNdsFreePrice(c.stored);
        Menu& m = make();
        m.config.NDS_FREE_PRICE = c.stored;
        m.editConfig.NDS_FREE_PRICE = c.stored;
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.nds_free_price(); })) << c.name;
        EXPECT_EQ(c.after, storedNdsFreePrice()) << c.name;
        EXPECT_EQ(c.after, m.config.NDS_FREE_PRICE) << c.name;
        EXPECT_EQ(c.after, m.editConfig.NDS_FREE_PRICE) << c.name;
        std::vector<std::string> got = screens();
        EXPECT_EQ(c.screens, got) << c.name;
    }
}

TEST_F(MenuVatTest, FreePriceVatWithoutServices)
{
    Menu& m = make();
    m.taxes.reset();
    // No key is queued: without the tax service the call must return at once and draw nothing.
    EXPECT_EQ(KEY_CANCEL, m.nds_free_price());
    EXPECT_TRUE(logged("nds_free_price, nullptr!"));
    uint8_t kind = 6;
    EXPECT_EQ(KEY_CANCEL, m.nds_choose_f(kind));
    EXPECT_EQ(6, kind);
    EXPECT_TRUE(logged("nds_choose_f, nullptr!"));
    EXPECT_TRUE(screens().empty());
}

TEST_F(MenuVatTest, CloudGoodVatList)
{
    Menu& m = make();
    struct Case {
        std::vector<uint8_t> keys;
        int result;
        uint8_t kind;
    } cases[] = {
        {{KEY_ENTER}, KEY_ENTER, 1},
        {{KEY_5}, KEY_ENTER, 5},
        {{KEY_ARROW_UP, KEY_ENTER}, KEY_ENTER, 6},
        {{KEY_CANCEL}, KEY_CANCEL, 6},
    };
    for (const Case& c : cases) {
        // In this list the row number is the kind itself. It opens on row 1 without a mark
        // although kind is 6, and an arrow up from there wraps to row 6.
        uint8_t kind = 6;
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.nds_choose_f(kind); }));
        EXPECT_EQ(c.kind, kind);
        const std::vector<std::string> got = screens();
        ASSERT_FALSE(got.empty());
        // The first screen is compared because the arrow case draws a second one.
        EXPECT_EQ("LIST:>1.НДС 20%|2.НДС 10%     |3.НДС 20/120|4.НДС 10/110  ", got.front());
    }
    // The last two kinds, scrolled to.
    uint8_t kind = 6;
    // Five steps down from row 1 reach row 6 and scroll the window to rows 3 to 6; Cancel then
    // leaves kind as it was.
    for (uint8_t k : {KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_CANCEL})
        press(k);
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.nds_choose_f(kind); }));
    EXPECT_EQ(6, kind);
    const std::vector<std::string> got = screens();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("LIST:3.НДС 20/120|4.НДС 10/110  |5.НДС 0%    |>6.БЕЗ НДС     ", got.back());
}

TEST_F(MenuVatTest, BelarusianDepartmentAndVatChoice)
{
    Menu& m = make();
    // The table is shared with the menu, so rows added through this pointer appear in its lists.
    std::shared_ptr<BIOS::BEL> bel = m.bios->bel();
    // An empty table: the message, then 0.
    press(KEY_ENTER);
    EXPECT_EQ(0u, withClock([&] { return m.dep_choose(nullptr, nullptr); }));
    press(KEY_ENTER);
    EXPECT_EQ(0u, withClock([&] { return m.nds_choose_rb(); }));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Таблица|отделов|пуста| ",
                                        "NOTIFICATION_WARNING:Таблица|НДС|пуста| "}),
              screens());

    for (const char* name : {"Бакалея   ", "", "Молоко  "}) {
        BIOS::BEL::DEP dep;
        // The index counts from 1, so the three departments get 1, 2 and 3.
        dep.index = static_cast<uint8_t>(bel->deps.size() + 1);
        dep.name = toCp866(name);
        bel->deps.push_back(dep);
    }
    m.config.CUR_DEPARTMENT = 3;
    // A cancel gives the current one; a choice for the position records.
    press(KEY_CANCEL);
    EXPECT_EQ(3u, withClock([&] { return m.dep_choose(nullptr, nullptr); }));
    // The unnamed department 2 is left out and the rows are numbered anew, so row 2 stands for
    // department 3. The padding after the names is cut as well.
    EXPECT_EQ((std::vector<std::string>{"LIST:1.Бакалея|>2.Молоко*"}), screens());
    Positions::Position line;
    Position_new pos;
    press(KEY_1);
    EXPECT_EQ(1u, withClock([&] { return m.dep_choose(&line, &pos); }));
    EXPECT_EQ(1, line.dep_num);
    EXPECT_EQ(1, pos.dep_num);
    // With both records given the choice goes to them, and the current department stays 3.
    EXPECT_EQ(3, m.config.CUR_DEPARTMENT);
    // Without position records the choice goes to the configuration.
    press(KEY_1);
    // One missing record is enough to send the choice to the configuration.
    EXPECT_EQ(1u, withClock([&] { return m.dep_choose(nullptr, &pos); }));
    EXPECT_EQ(1, m.config.CUR_DEPARTMENT);
    screens();

    bel->ndss = {{toCp866("НДС 20%  "), 20}, {toCp866("Без НДС"), 0}};
    m.config.CUR_TAX_SYSTEM = 1;
    press(KEY_2);
    EXPECT_EQ(2u, withClock([&] { return m.nds_choose_rb(); }));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1.НДС 20%*|2.Без НДС"}), screens());
    EXPECT_EQ(2, m.config.CUR_TAX_SYSTEM);
    // One choice sets two fields, the tax system and the free-price VAT, in memory and in the
    // database.
    EXPECT_EQ(2, m.config.NDS_FREE_PRICE);
    sqlWrapper db;
    Config cfg;
    // Flags joined with | read both fields in one call.
    ASSERT_EQ(0, db.updateOptimized(1, ::CUR_TAX_SYSTEM | ::NDS_FREE_PRICE, &cfg));
    EXPECT_EQ(2, cfg.CUR_TAX_SYSTEM);
    EXPECT_EQ(2, cfg.NDS_FREE_PRICE);
}

TEST_F(MenuVatTest, BelarusianTableIndexesOutOfRange)
{
    Menu& m = make();
    // Both indexes lie past the end of their tables, so the calls return without waiting for a
    // key.
    EXPECT_EQ(KEY_CANCEL, m.dep_man_get(16));
    EXPECT_EQ(KEY_CANCEL, m.nds_man_get(6));
    EXPECT_TRUE(logged("WRONG DEPARTMENT NUM!!!"));
    EXPECT_TRUE(logged("WRONG NDS NUM!!!"));
    // A cancelled name changes nothing.
    press(KEY_CANCEL);
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.dep_man_get(2); }));
    EXPECT_TRUE(logged("DEPARTMENT MAN GET"));
    // The table may be empty or hold unnamed rows; either way the cancelled entry must have stored
    // no name.
    for (const BIOS::BEL::DEP& d : m.bios->bel()->deps)
        EXPECT_TRUE(d.name.empty());
    screens();
}

TEST_F(MenuVatTest, BelarusianTableEntriesAreStored)
{
    Menu& m = make();
    // The entries are written to a control unit: fcfake's model of it.
    fcfake::FakeCore fake;
    fake.enableBelarus();
    ASSERT_TRUE(fake.start());
    // These limits belong to the library and not to m.bios, so they are set again at the end for
    // the tests that follow.
    libSetTimeouts(500, 2000);
    m.bios->setIP("127.0.0.1");
    m.bios->setPort(fake.port());
    m.bios->setPass(COUNTRY_BELARUS);
    m.bios->setErrors(COUNTRY_BELARUS);
    ASSERT_TRUE(m.bios->initConnection());
    // Drops the commands exchanged while connecting, so written() starts from an empty record.
    fake.clearRecord();
    // Keeps the 0xC8 commands, joins the fields of each with |, and clears the record so that the
    // next check sees new writes alone. An empty last field shows as a trailing bar, as in
    // "50|6|".
    auto written = [&] {
        std::vector<std::string> out;
        for (const fcfake::Received& r : fake.received())
            if (r.code == 0xC8) {
                std::string line;
                for (const std::string& f : r.fields)
                    line += (line.empty() ? "" : "|") + f;
                out.push_back(line);
            }
        fake.clearRecord();
        return out;
    };
    std::shared_ptr<BIOS::BEL> bel = m.bios->bel();
    bel->deps.clear();
    // A later department may be left without a name; the table grows to it.
    press(KEY_ENTER);
    // The argument counts from 0 while the stored and sent index counts from 1: entry 5 grows the
    // empty table to six rows and goes out as number 6.
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.dep_man_get(5); }));
    ASSERT_EQ(6u, bel->deps.size());
    EXPECT_EQ("", bel->deps[5].name);
    EXPECT_EQ(6, bel->deps[5].index);
    EXPECT_EQ((std::vector<std::string>{"50|6|"}), written());
    // The stored name is offered without its padding; Enter keeps it.
    bel->deps[1].name = toCp866("Молоко   ");
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.dep_man_get(1); }));
    EXPECT_EQ(toCp866("Молоко"), bel->deps[1].name);
    EXPECT_EQ((std::vector<std::string>{"50|2|" + toCp866("Молоко")}), written());
    // The first four departments must have a name: Enter on none is ignored.
    bel->deps[1].name.clear();
    press(KEY_ENTER);
    // The ignored Enter leaves the entry open, so Cancel is needed to end it.
    press(KEY_CANCEL);
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.dep_man_get(1); }));
    EXPECT_TRUE(written().empty());
    // Delete empties a later one.
    bel->deps[5].name = "x";
    // Delete takes one character, which is all the name "x" has.
    press(KEY_DELETE);
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.dep_man_get(5); }));
    EXPECT_EQ("", bel->deps[5].name);
    EXPECT_EQ((std::vector<std::string>{"50|6|"}), written());

    bel->ndss = {{toCp866("НДС 20%  "), 20}, {toCp866("Ноль"), 0}};
    // Name kept, rate kept.
    press(KEY_ENTER);
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.nds_man_get(0); }));
    EXPECT_EQ(toCp866("НДС 20%"), bel->ndss[0].name);
    EXPECT_DOUBLE_EQ(20, bel->ndss[0].value);
    // Name and rate go out as two commands, 40 and 41. The index is sent from 0 here, unlike the
    // departments, and the rate has six decimals.
    EXPECT_EQ((std::vector<std::string>{"40|0|" + toCp866("НДС 20%"), "41|0|20.000000"}), written());
    // A rate of 0 asks both again; then 5.
    for (uint8_t k : {KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_5, KEY_ENTER})
        press(k);
    // The five keys make two rounds: name kept and rate 0 kept, which is not accepted, then name
    // kept again and 5 entered.
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.nds_man_get(1); }));
    EXPECT_EQ(toCp866("Ноль"), bel->ndss[1].name);
    EXPECT_DOUBLE_EQ(5, bel->ndss[1].value);
    // A single pair of commands shows that the round with rate 0 sent nothing.
    EXPECT_EQ((std::vector<std::string>{"40|1|" + toCp866("Ноль"), "41|1|5.000000"}), written());
    // A cancelled name stores nothing.
    press(KEY_CANCEL);
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.nds_man_get(1); }));
    EXPECT_DOUBLE_EQ(5, bel->ndss[1].value);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(logged("NDS 1 MAN GET"));
    screens();
    libSetTimeouts(3000, 30000);
}

TEST_F(MenuVatTest, GoldenPictureOfTheFreePriceVatList)
{
    storeNdsFreePrice(2);
    Menu& m = make();
    // Earlier screens of this process: the renderer redraws only what changed.
    m.lcd->displayClear();
    m.lcd->updateStatusBar("");
    // Moves the cursor off the row it opened on before Cancel, so the picture shows the list after
    // one redraw. The comparison runs once the list has returned and relies on its last drawing
    // still being on the display.
    press(KEY_ARROW_DOWN);
    press(KEY_CANCEL);
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.nds_free_price(); }));
    ExpectGoldenScreen("vat_free_price_list");
    screens();
}
