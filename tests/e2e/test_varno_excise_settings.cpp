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
    // Empties the entry on the screen and types `text` ("." with the comma).
    void retype(const std::string& shown)
    {
        for (size_t n = shown.size(); n > 0; --n)
            ASSERT_TRUE(pressUntil("KEY_DELETE", "\"inputValue\":\"" + shown.substr(0, n - 1) + "\"")) << diagnostics();
    }
    void type(const std::string& text)
    {
        std::string typed;
        for (char c : text) {
            typed += c;
            ASSERT_TRUE(pressUntil(c == '.' ? "KEY_COMMA" : std::string("KEY_") + c, "\"inputValue\":\"" + typed + "\""))
                << typed << diagnostics();
        }
    }
};

TEST_F(VarnoAlcoholSettings, EntriesStoreWhatTheirChecksAcceptAndShowItInTheValueLine)
{
    prepareExciseStores();
    SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET UTM_PORT=0, UTM_TIMEOUT=60;");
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
        press("KEY_ENTER");
        if (!c.warning.empty()) {
            ASSERT_TRUE(waitEvents(typed, c.warning)) << name << diagnostics();
            press("KEY_ENTER");
        }
        ASSERT_TRUE(waitEvents(typed, "listScreen")) << name << diagnostics();
        EXPECT_EQ(std::string(c.stored) + "\n", configColumn(c.column)) << name;
        EXPECT_EQ(c.shown, subscriptOf(c.item)) << name;
        if (c.warning.empty())
            entry[c.item] = c.stored;
    }
}
