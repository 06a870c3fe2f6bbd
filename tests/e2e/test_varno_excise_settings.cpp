// The alcohol settings (items 179-189) and the tobacco price setting (143)
// of a running Varno, reached through its menus with keys from the keyboard
// stand-in: what the entries accept lands in configDb.db and in the item's
// value line, what they refuse changes neither; the connection check against
// utmsim up and down; a write the store refuses.
#include "varno_excise_fixture.h"

using namespace excise;

namespace {

const std::vector<std::string> kUtm = {"Настройки", "Правила торговли", "ЕГАИС", "Настроить УТМ"};

}  // namespace

class VarnoAlcoholSettings : public VarnoExcise {
protected:
    // Logged in, the sale screen left for the main menu.
    void startInMenu()
    {
        ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        startVarno();
        loginIntoMenu();
    }
    // The value line under `caption` in the last list.
    std::string subscriptOf(const std::string& caption) const
    {
        const auto rows = lastRows();
        for (const auto& r : rows)
            if (r.first.find(caption) != std::string::npos)
                return r.second;
        return "<no row " + caption + ">";
    }
    // The checked row of the last list (a choice's list).
    std::string checkedRow() const
    {
        const auto list = lastListJson();
        if (list.is_object())
            for (const auto& item : list["items"])
                if (item.value("imageId", "") == "CHECK_MARK")
                    return item.value("text", "");
        return "<none>";
    }
    // Until a list after `mark` shows a row with `caption`.
    bool waitRow(size_t mark, const std::string& caption, int seconds = 20)
    {
        // Polls the events: the recorder writes them from another process.
        for (int i = 0; i < seconds * 50; ++i) {
            if (eventsHoldAfter(mark, "listScreen"))
                for (const auto& r : lastRows())
                    if (r.first.find(caption) != std::string::npos)
                        return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Keys named and spaced, each taken before the next is pressed.
    void pressKeys(const std::string& keys)
    {
        size_t at = 0;
        while (at < keys.size()) {
            const size_t end = std::min(keys.find(' ', at), keys.size());
            const std::string key = keys.substr(at, end - at);
            ASSERT_TRUE(session_.pressTaken(key)) << key << diagnostics();
            at = end + 1;
        }
    }
    // Empties the entry on the screen and types `text` ("." with the comma),
    // each key seen in the entry before the next.
    void retype(const std::string& shown)
    {
        for (size_t n = shown.size(); n > 0; --n)
            ASSERT_TRUE(session_.pressInEntry("KEY_DELETE", "\"inputValue\":\"" + shown.substr(0, n - 1) + "\""))
                << diagnostics();
    }
    void type(const std::string& text)
    {
        std::string typed;
        for (char c : text) {
            typed += c;
            const std::string key = c == '.' ? "KEY_COMMA" : std::string("KEY_") + c;
            ASSERT_TRUE(session_.pressInEntry(key, "\"inputValue\":\"" + typed + "\"")) << typed << diagnostics();
        }
    }
};

TEST_F(VarnoAlcoholSettings, EntriesStoreWhatTheirChecksAcceptAndShowItInTheValueLine)
{
    prepareExciseStores();
    SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET UTM_PORT=0, UTM_TIMEOUT=60, CHECK_ALC_SALE_TIME=1;");
    startInMenu();
    ASSERT_TRUE(openMenu(kUtm)) << menuTrail_;
    // UTM_PORT 0 in the store: an empty value line after start-up.
    EXPECT_EQ("", subscriptOf("Порт сервера"));
    EXPECT_EQ("127.0.0.1", subscriptOf("Адрес сервера"));
    EXPECT_EQ("60 сек.", subscriptOf("Время ожидания"));

    const std::string address = "адрес IPv4", port = "[1-65535]", timeout = "[30-120] сек.";
    const struct {
        const char* item;
        const char* column;
        const char* typed;
        const char* stored;
        const char* shown;
        std::string warning;  // empty: none
    } cases[] = {
        {"Адрес сервера", "UTM_ADDRESS", "256.1.1.1", "256.1.1.1", "256.1.1.1", ""},
        {"Адрес сервера", "UTM_ADDRESS", "1.2.3", "256.1.1.1", "256.1.1.1", address},
        {"Адрес сервера", "UTM_ADDRESS", "1.2.3.4.5", "256.1.1.1", "256.1.1.1", address},
        {"Порт сервера", "UTM_PORT", "0", "0", "", port},
        {"Порт сервера", "UTM_PORT", "65536", "0", "", port},
        {"Порт сервера", "UTM_PORT", "1", "1", "1", ""},
        {"Порт сервера", "UTM_PORT", "65535", "65535", "65535", ""},
        {"Время ожидания", "UTM_TIMEOUT", "29", "60", "60 сек.", timeout},
        {"Время ожидания", "UTM_TIMEOUT", "121", "60", "60 сек.", timeout},
        {"Время ожидания", "UTM_TIMEOUT", "30", "30", "30 сек.", ""},
    };
    std::map<std::string, std::string> entry = {
        {"Адрес сервера", "127.0.0.1"}, {"Порт сервера", "0"}, {"Время ожидания", "60"}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.item) + " " + c.typed;
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({c.item})) << name << diagnostics();
        ASSERT_TRUE(waitEvents(mark, "\"inputValue\":\"" + entry[c.item] + "\"")) << name << diagnostics();
        retype(entry[c.item]);
        type(c.typed);
        const size_t typed = events().size();
        session_.press("KEY_ENTER");  // ends the entry: its warning or the list follows
        if (!c.warning.empty()) {
            ASSERT_TRUE(waitEvents(typed, c.warning)) << name << diagnostics();
            ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << name << diagnostics();
        }
        ASSERT_TRUE(waitEvents(typed, "listScreen")) << name << diagnostics();
        EXPECT_EQ(std::string(c.stored) + "\n", configColumn(c.column)) << name;
        EXPECT_EQ(c.shown, subscriptOf(c.item)) << name;
        if (c.warning.empty())
            entry[c.item] = c.stored;
    }

    // The sale hours: a start of 22 against the finish 22 asks again, then 9
    // to 23 is stored.
    ASSERT_TRUE(pressFor("KEY_CANCEL", "Контроль продажи")) << diagnostics();
    ASSERT_TRUE(openMenu({"Контроль продажи"})) << menuTrail_;
    ASSERT_TRUE(waitRow(0, "Разрешённое время")) << diagnostics();
    EXPECT_EQ("10:00 - 22:00", subscriptOf("Разрешённое время"));
    const struct {
        const char* shown;
        const char* typed;
        const char* then;  // what comes after Enter
    } hours[] = {
        {"10", "22", "продажи 22:00"},
        {"22", "9", "Время окончания продажи"},
        {"22", "23", "listScreen"},
    };
    size_t mark = events().size();
    ASSERT_TRUE(openMenu({"Разрешённое время"})) << menuTrail_;
    for (const auto& h : hours) {
        ASSERT_TRUE(waitEvents(mark, "\"inputValue\":\"" + std::string(h.shown) + "\"")) << h.typed << diagnostics();
        retype(h.shown);
        type(h.typed);
        mark = events().size();
        session_.press("KEY_ENTER");  // ends the entry: what follows is awaited
        ASSERT_TRUE(waitEvents(mark, h.then)) << h.typed << diagnostics();
        if (std::string(h.then) == "продажи 22:00") {
            mark = events().size();
            // The start is asked again.
            ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << h.typed << diagnostics();
        }
    }
    ASSERT_TRUE(waitRow(mark, "Разрешённое время")) << diagnostics();
    EXPECT_EQ("9|23\n", configColumn("ALC_SALE_HR_START, ALC_SALE_HR_FINISH"));
    EXPECT_EQ("09:00 - 23:00", subscriptOf("Разрешённое время"));
}

TEST_F(VarnoAlcoholSettings, ChoicesTheConnectionCheckAndARefusedWrite)
{
    prepareExciseStores();
    startInMenu();
    const std::vector<std::string> rules = {"Настройки", "Правила торговли"};
    // 143 opens on the stored choice; the other one is stored, Cancel keeps it.
    const struct {
        const char* checked;  // when the list opens
        const char* keys;
        const char* stored;
    } tobacco[] = {
        {"1.Из кабинета", "KEY_ENTER", "0"},
        {"1.Из кабинета", "KEY_2 KEY_ENTER", "1"},
        {"2.Согласно МРЦ", "KEY_1 KEY_CANCEL", "1"},
        {"2.Согласно МРЦ", "KEY_ENTER", "1"},
    };
    ASSERT_TRUE(openMenu(rules)) << menuTrail_;
    for (const auto& t : tobacco) {
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({"Цена табака"})) << t.keys << menuTrail_;
        ASSERT_TRUE(waitEvents(mark, "Согласно МРЦ")) << t.keys << diagnostics();
        EXPECT_EQ(t.checked, checkedRow()) << t.keys;
        const size_t chosen = events().size();
        pressKeys(t.keys);
        ASSERT_TRUE(waitRow(chosen, "Цена табака")) << t.keys << diagnostics();
        EXPECT_EQ(std::string(t.stored) + "\n", configColumn("TOBACCO_COST_FROM")) << t.keys;
    }

    // 184 against utmsim up, then down: each text goes by itself after 3 s.
    ASSERT_TRUE(pressFor("KEY_MENU", "listScreen")) << diagnostics();
    ASSERT_TRUE(openMenu(kUtm)) << menuTrail_;
    for (const char* text : {"установлена.", "Нет связи с УТМ."}) {
        if (std::string(text) != "установлена.")
            stopUtm();
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({"Проверить соединение"})) << text << menuTrail_;
        ASSERT_TRUE(waitEvents(mark, text, 3 * kUtmTimeout + 10)) << text << diagnostics();
        const size_t shown = events().size();
        EXPECT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(shown, "listScreen"); }, 20))
            << text << diagnostics();
    }
    startUtm();

    // A write the store refuses: the error, nothing stored, the value line kept.
    SqliteRows(root_.at("/Varno/configDb.db"),
               "CREATE TRIGGER refuse_writes BEFORE UPDATE ON CONFIG BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::string port = std::to_string(utmPort_);
    {
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({"Порт сервера"})) << menuTrail_;
        ASSERT_TRUE(waitEvents(mark, "\"inputValue\":\"" + port + "\"")) << diagnostics();
        retype(port);
        type("8080");
        const size_t typed = events().size();
        session_.press("KEY_ENTER");  // ends the entry: the error follows
        ASSERT_TRUE(waitEvents(typed, "\"Ошибка\",\"выполнения\",\"операции\"")) << diagnostics();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        ASSERT_TRUE(waitEvents(typed, "listScreen")) << diagnostics();
        EXPECT_EQ(port + "\n", configColumn("UTM_PORT"));
        EXPECT_EQ(port, subscriptOf("Порт сервера"));
    }
    // The same tobacco choice writes nothing, so no error; the other one fails.
    ASSERT_TRUE(pressFor("KEY_MENU", "listScreen")) << diagnostics();
    ASSERT_TRUE(openMenu(rules)) << menuTrail_;
    for (const char* keys : {"KEY_ENTER", "KEY_1 KEY_ENTER"}) {
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({"Цена табака"})) << keys << menuTrail_;
        ASSERT_TRUE(waitEvents(mark, "Согласно МРЦ")) << keys << diagnostics();
        const size_t chosen = events().size();
        pressKeys(keys);
        if (std::string(keys) != "KEY_ENTER") {
            ASSERT_TRUE(waitEvents(mark, "\"выполнения\"")) << diagnostics();
            ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        }
        ASSERT_TRUE(waitRow(chosen, "Цена табака")) << keys << diagnostics();
        EXPECT_EQ(std::string(keys) != "KEY_ENTER", eventsHoldAfter(mark, "\"выполнения\"")) << keys;
        EXPECT_EQ("1\n", configColumn("TOBACCO_COST_FROM")) << keys;
    }
    SqliteRows(root_.at("/Varno/configDb.db"), "DROP TRIGGER refuse_writes;");

    // 179 needs a KPP of nine digits; "000000000" is one.
    ASSERT_TRUE(openMenu({"ЕГАИС"})) << menuTrail_;
    for (const char* kpp : {"12345678", "12345678A"}) {
        SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET ORGANIZATION_KPP=?;", {kpp});
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({"Продажа алкоголя"})) << kpp << menuTrail_;
        ASSERT_TRUE(waitEvents(mark, "Для ИП КПП")) << kpp << diagnostics();
        const size_t shown = events().size();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << kpp << diagnostics();
        ASSERT_TRUE(waitRow(shown, "Продажа алкоголя")) << kpp << diagnostics();
        EXPECT_EQ("1\n", configColumn("SALE_ALCOHOL")) << kpp;
    }
    SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET ORGANIZATION_KPP='000000000';");
    const size_t mark = events().size();
    ASSERT_TRUE(openMenu({"Продажа алкоголя"})) << menuTrail_;
    ASSERT_TRUE(waitEvents(mark, "2. Нет")) << diagnostics();
    EXPECT_EQ("1. Да", checkedRow());
    const size_t chosen = events().size();
    pressKeys("KEY_2 KEY_ENTER");
    ASSERT_TRUE(waitRow(chosen, "Продажа алкоголя")) << diagnostics();
    EXPECT_EQ("0\n", configColumn("SALE_ALCOHOL"));
    EXPECT_EQ("Нет", subscriptOf("Продажа алкоголя"));
    EXPECT_EQ(-1, varno_.exitCode(0));
}
