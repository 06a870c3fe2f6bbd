// Position entry with keys from the keyboard stand-in: the code entry and
// its keys, scanned codes handed over while it runs, the goods checks, the
// count and quantity changes, the split of free units and the cloud lookup.
#include "EncodeConvertor.h"
#include "events_peek.h"
#include "key_text.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "goods.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Goods names are compared in CP866, while the literals in this source are UTF-8. CP866 uses one
// byte for a letter, so taking one byte off "Хлеб" leaves "Хле".
std::string Cp(const char* utf8) { return toCp866(utf8); }

// One member of the LCD events, in order.
std::vector<json> LcdScreens(const std::vector<std::string>& events, const char* member)
{
    std::vector<json> out;
    for (const std::string& e : events) {
        // With exceptions turned off, text that is not JSON comes back as a discarded value. Such
        // an event is skipped, as is one without lcdData or without the wanted member.
        const json j = json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
            !j["data"]["lcdData"].contains(member))
            continue;
        out.push_back(j["data"]["lcdData"][member]);
    }
    return out;
}

// The count column of every sales list drawn, one text per screen.
std::vector<std::string> Counts(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const json& s : LcdScreens(events, "salesListScreen")) {
        std::string counts;
        // Joins the counts with commas, so a list of 1 and 12 units becomes "1,12". The count must
        // be a JSON string, since get<std::string>() throws on a number.
        for (const json& item : s["items"])
            counts += (counts.empty() ? "" : ",") + item["count"].get<std::string>();
        // A list without items still adds an empty text, which keeps the result in step with the
        // screens drawn.
        out.push_back(counts);
    }
    return out;
}

bool AnyOf(const std::vector<std::string>& events, const std::string& text)
{
    for (const std::string& e : events)
        if (e.find(text) != std::string::npos)
            return true;
    return false;
}

// A cloud whose server resolves; `found` makes the search fill the position.
class ReachableCloud : public HttpsExchange {
public:
    bool isSiteServerResolved() override { return true; }
    // Answers as the search does: 0 with the position's name filled in, or 255 with the position
    // untouched. Nothing but the name is set, so VAT has to come from a later step.
    int sendSearchProduct(std::string, Goods&, Position_new& position) override
    {
        // Counted before the outcome is decided, so a search that finds nothing is still seen as a
        // request.
        ++searches;
        if (!found)
            return 255;  // the answer held no product
        position.goods_name = name;
        return 0;
    }
    bool found = false;
    std::string name;
    int searches = 0;
};

}  // namespace

class MenuPositionTest : public MenuTest {
protected:
    // Receipt types used here are 1 for a sale, 2 for a return and 3 for a purchase. The tests
    // change the menu it returns through the same pointers that the methods under test use.
    Menu& makeSale(uint8_t receiptType = 1)
    {
        Menu& m = make();
        m.printer->fiscal_data.receipt_type = receiptType;
        m.goods->positions->setTaxes(m.taxes);
        return m;
    }
    // Returns a copy made under the scanner mutex, because some tests run the entry on another
    // thread while a code is handed over.
    std::string entry()
    {
        std::lock_guard<std::mutex> lock(menu->scannerMutex);
        return menu->scannedInput;
    }
    void setEntry(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(menu->scannerMutex);
        menu->scannedInput = text;
    }
    // A piece position in both lists: unit price, quantity, attribute word.
    void addPosition(const std::string& name, uint64_t price, uint64_t quantity, int32_t word = 1)
    {
        Positions::Position p;
        p.goods.name = name;
        p.goods.goods_type = word;
        // The older record has two prices, one in the goods and one in the position. They start
        // equal, and a test that needs a discounted price changes the goods' one alone.
        p.goods.price = p.price = price;
        p.goods.nds = TAX_WITHOUT_VAT;
        p.quantity = quantity;
        p.total_sum_pos = price * quantity;
        // Numbers start at 1 and are taken before the push, so the first position added to an
        // empty list gets 0 + 1. The receipt's record reuses the same number.
        p.pos_num = static_cast<uint32_t>(menu->goods->positions->positions.size() + 1);
        menu->goods->positions->positions.push_back(p);
        Position_new q;
        q.goods_name = name;
        q.goods_type = static_cast<uint64_t>(word);
        q.unit_price = q.pos_cost = price;
        q.quantity = quantity;
        q.total_pos_sum = price * quantity;
        q.tax_number = TAX_WITHOUT_VAT;
        q.pos_num = p.pos_num;
        menu->receipt.positions.push_back(q);
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }
};

// Entry stops at 13 characters, however they got there: 11 digits and a double zero make 13, and
// so do "12" already present and 11 typed digits. In the key texts Z is the double zero, D Delete,
// C Cancel and E Enter.
TEST_F(MenuPositionTest, CodeEntryEndsByItsKeysAndThe13thDigit)
{
    struct Case {
        const char* name;
        uint8_t receiptType;
        std::string before;  // the entry text when the screen starts
        std::vector<uint8_t> keys;
        int result;
        std::string text;
    } cases[] = {
        {"13 digits end it without Enter", 1, "", KeysOfText("1234567890123"), KEY_ENTER, "1234567890123"},
        {"double zero after 11 digits ends it", 1, "", KeysOfText("12345678901Z"), KEY_ENTER, "1234567890100"},
        {"double zero early adds two", 1, "", KeysOfText("1ZE"), KEY_ENTER, "100"},
        {"the count starts at the text's length", 1, "12", KeysOfText("34567890123"), KEY_ENTER, "1234567890123"},
        {"Enter keeps the text", 1, "", KeysOfText("46E"), KEY_ENTER, "46"},
        {"Delete takes one off", 1, "", KeysOfText("12D3E"), KEY_ENTER, "13"},
        {"Delete on nothing", 1, "", KeysOfText("DD7E"), KEY_ENTER, "7"},
        {"other keys ignored", 1, "", {KEY_1, KEY_COMMA, KEY_PLUS, KEY_ARROW_UP, KEY_2, KEY_ENTER}, KEY_ENTER, "12"},
        {"Cancel empties", 1, "99", KeysOfText("12C"), KEY_CANCEL, ""},
        {"Menu leaves a sale", 1, "", {KEY_1, KEY_MENU}, KEY_MENU, ""},
        {"Menu leaves a return", 2, "", {KEY_MENU}, KEY_MENU, ""},
        {"Menu does not leave a purchase", 3, "", {KEY_1, KEY_MENU, KEY_2, KEY_ENTER}, KEY_ENTER, "12"},
    };
    for (const Case& c : cases) {
        Menu& m = makeSale(c.receiptType);
        setEntry(c.before);
        // All keys are queued before the entry starts, so barcode_get reads them one after another
        // without a second thread.
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.barcode_get(); })) << c.name;
        EXPECT_EQ(c.text, entry()) << c.name;
        const std::vector<json> screens = LcdScreens(events(), "inputScreen");
        ASSERT_FALSE(screens.empty()) << c.name;
        EXPECT_EQ("Введите код товара", screens.front()["topLabel"].value("left", "")) << c.name;
        // The first screen is drawn before any key is handled, so it must show the text the entry
        // started with, not the final one.
        EXPECT_EQ(c.before, screens.front().value("inputValue", "")) << c.name;
    }
}

TEST_F(MenuPositionTest, CodeEntryScreenPicture)
{
    Menu& m = makeSale();
    m.updateStatusBarName("");  // no title left by an earlier screen of this process
    setEntry("46070");
    m.draw_barcode(1);
    ExpectGoldenScreen("position_code_entry");
}

TEST_F(MenuPositionTest, AHotKeyFillsTheEntry)
{
    Menu& m = makeSale();
    m.scanToInput = 1;
    ASSERT_EQ(0, m.keypad->hotkey_add(KEY_PLUS, "GOODS", "4601234567890"));
    // Plus has no effect in the code entry by itself, as the key table above shows, so the 13
    // digits can come only from the hot key bound to it.
    press(KEY_PLUS);
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.barcode_get(); }));
    EXPECT_EQ("4601234567890", entry());
    EXPECT_FALSE(m.codeArrived);
}

// Covers both sources of a code, with lengths from 13 to 5000 characters. The code must replace
// the text already typed, end the entry without a key and arrive byte for byte.
TEST_F(MenuPositionTest, AScannedCodeFillsAndEndsTheEntryWithoutOverrunningIt)
{
    // Built in pieces for two reasons: a zero byte inside a plain literal would end the text
    // there, and digits written directly after \x80 would be read as part of the hex escape. The
    // result is 5 + 1 + 2 + 7 = 15 bytes.
    const std::string unprintable = std::string("46\x01\x7F\x1B", 5) + std::string(1, '\0') + "\xFF\x80" + "1234567";
    struct Case {
        const char* name;
        bool emulated;  // the test server's scan, else the scanner thread's
        std::string code;
    } cases[] = {
        {"scanner, 13 digits", false, "4607001234567"},
        {"test server, 19 characters", true, "1234567890123456789"},
        {"5000 characters", true, std::string(5000, '7')},
        {"not printable", false, unprintable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Menu& m = makeSale();
        m.scanToInput = 1;
        // Text typed earlier shows that the code replaces it: the entry must end as the code
        // alone, without "12" in front.
        setEntry("12");
        // barcode_get does not return until something ends the entry, so it runs on its own thread
        // while this one plays the scanner.
        auto done = std::async(std::launch::async, [&] { return m.barcode_get(); });
        // The queued input screen is the sign that the entry is running. Handing the code over
        // sooner would not test an arrival during the entry.
        ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "inputScreen")) << c.name;
        m.scannerHandOver(c.code, c.emulated);
        int result = -1;
        for (int i = 0; i < 2000 && done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++i)
            Platform_TicksAdvance(1);
        // Readiness is checked before get(), which would wait without a limit.
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(2))) << c.name;
        result = done.get();
        EXPECT_EQ(KEY_ENTER, result) << c.name;
        EXPECT_EQ(c.code, entry()) << c.name;
        // A digit typed on such a text ends the entry at once: it never grows.
        press(KEY_5);
        EXPECT_EQ(KEY_ENTER, withClock([&] { return m.barcode_get(); })) << c.name;
        // The digit is appended before the length is looked at. All four codes have at least 13
        // characters, so one more key is enough to end the entry.
        EXPECT_EQ(c.code + "5", entry()) << c.name;
        EXPECT_FALSE(LcdScreens(events(), "inputScreen").empty()) << c.name;
    }
}

TEST_F(MenuPositionTest, SearchResetAndStepNames)
{
    Menu& m = makeSale();
    m.goods->data.name = "X";
    m.goods->data.barcode = "46";
    m.position.goods_name = "X";
    m.position.quantity = 3;
    setEntry("46");
    m.codeArrived = true;
    // The flag and the scan switch start at the opposite of their reset values, so the checks
    // below pass only if the reset writes them.
    m.scanToInput = 0;
    m.searchGoodsReset();
    EXPECT_TRUE(m.goods->data.name.empty() && m.goods->data.barcode.empty());
    EXPECT_TRUE(m.position.goods_name.empty());
    EXPECT_EQ(0u, m.position.quantity);
    EXPECT_EQ("", entry());
    EXPECT_FALSE(m.codeArrived);
    EXPECT_EQ(1, m.scanToInput.load());

    Goods* goods = m.goods;
    m.goods = nullptr;
    // Set to 0 again so that an untouched value can be told from a reset one: without goods the
    // method must log and return before it turns scanning on.
    m.scanToInput = 0;
    m.searchGoodsReset();
    // The pointer is put back before the checks, so the menu is whole again for whatever uses it
    // next.
    m.goods = goods;
    EXPECT_EQ(0, m.scanToInput.load());
    EXPECT_TRUE(logged("void Menu::searchGoodsReset() nullptr!"));

    const std::pair<int, const char*> names[] = {
        {0, "FINDING_IN_DB"}, {1, "FINDING_IN_DB_BY_NAME"}, {2, "UNDEFINED(!)"}, {3, "NOT_FOUND"},
        {4, "FOUND"}, {5, "GET_SIZES"}, {6, "EXIT_NOT_FOUND"}, {7, "EXIT_FOUND"}, {8, "SCAN_CODE_MARK"},
        {9, "FOUND_ALCOHOL"}, {10, "SCAN_ALCOHOL_MARK"}, {11, "UNDEFINED(!)"}, {-1, "UNDEFINED(!)"},
    };
    // The numbers 2, 11 and -1 have no step name: a gap in the middle, one past the last and one
    // below the first. Each must give the fallback text.
    for (const auto& n : names)
        EXPECT_EQ(n.second, Menu::getStepName(static_cast<Menu::FIND_GOOD_STEPS>(n.first))) << n.first;
}

// The name goes in by reference and is edited apart from the caller's string. After Delete and
// Cancel the caller still has the full "Хлеб", while Delete and Enter leave "Хле".
TEST_F(MenuPositionTest, NameEntryWritesBackOnlyOnEnter)
{
    Menu& m = makeSale();
    struct Case {
        std::vector<uint8_t> keys;
        int result;
        std::string name;
    } cases[] = {
        {{KEY_DELETE, KEY_ENTER}, KEY_ENTER, Cp("Хле")},
        {{KEY_ENTER}, KEY_ENTER, Cp("Хлеб")},
        {{KEY_DELETE, KEY_CANCEL}, KEY_CANCEL, Cp("Хлеб")},
    };
    for (const Case& c : cases) {
        std::string name = Cp("Хлеб");
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.name_goods_get(name); }));
        EXPECT_EQ(c.name, name);
    }
    EXPECT_TRUE(AnyOf(events(), "Введите название"));
}

// In this table a refusal needs four things together: fs36Month on, tax system 1, stage 2 or 3,
// and a goods word other than 4. Changing one is enough to allow the sale: stage 2 with word 1 is
// refused, but with word 4, or under tax system 2, it is allowed.
TEST_F(MenuPositionTest, GoodsWithA36MonthStorage)
{
    struct Case {
        bool fs36;
        uint8_t taxSystem;
        int64_t stage;
        int32_t word;
        bool allowed;
    } cases[] = {
        {true, 1, 2, 1, false},  {true, 1, 2, 4, true},  {true, 1, 3, 1, false}, {true, 1, 0, 1, true},
        {true, 1, 0, 4, true},   {true, 2, 2, 1, true},  {false, 1, 2, 1, true}, {true, 1, 1, 1, true},
        {true, 1, 2, 128, false},
    };
    Menu& m = makeSale();
    for (const Case& c : cases) {
        // A new log for each case keeps a line written by an earlier case from satisfying the
        // checks below.
        FreshLogDb(logPath());
        setLogLevel_c(LOGSTORE_DEBUG);
        m.fs36Month = c.fs36;
        m.config.CUR_TAX_SYSTEM = c.taxSystem;
        m.config.STAGE = c.stage;
        Positions::Position p;
        p.goods.goods_type = c.word;
        EXPECT_EQ(c.allowed, m.isGoodsAvailable(p)) << c.fs36 << c.stage << " " << c.word;
        // The full name is the compiler's own text of the signature.
        EXPECT_TRUE(logged("Menu::isGoodsAvailable(Positions::Position"));
        EXPECT_TRUE(logged(std::string("): Продажа товаров ") + (c.allowed ? "разрешена" : "запрещена, ФН 36 мес!")))
            << logText();
    }
}

// The two methods differ on combined words: 65, 96 and 200 come back unchanged from
// isGoodsTypeValid, but as 1 from getRealGoodsType. Both leave other unknown words such as 33, 300
// and -3 as they are.
TEST_F(MenuPositionTest, CalculationObjectOfEveryAttributeWord)
{
    Menu& m = makeSale();
    struct Case {
        int word;
        bool signs;  // the excisable, gambling and lottery signs
        // Decides the result for word 128: 0.5 gives 1 and 0.7 gives 2. The other words are tried
        // with 0.
        long double value;
        int result;
        int real;  // getRealGoodsType
    } cases[] = {
        {0, false, 0, 1, 1},       {1, false, 0, 1, 1},       {2, false, 0, 1, 1},     {2, true, 0, 2, 2},
        {3, false, 0, 3, 3},       {4, false, 0, 4, 4},       {5, false, 0, 1, 1},     {5, true, 0, 5, 5},
        {6, true, 0, 6, 6},        {7, false, 0, 1, 1},       {7, true, 0, 7, 7},      {8, true, 0, 8, 8},
        {9, false, 0, 9, 9},       {29, false, 0, 29, 29},    {-3, false, 0, -3, -3},  {30, false, 0, 1, 1},
        {31, false, 0, 1, 1},      {32, false, 0, 2, 2},      {64, false, 0, 1, 1},    {128, false, 0.5L, 1, 1},
        {128, false, 0.7L, 2, 2},  {256, false, 0, 1, 1},     {33, false, 0, 33, 33},  {65, false, 0, 65, 1},
        {96, false, 0, 96, 1},     {200, false, 0, 200, 1},   {300, false, 0, 300, 300},
    };
    Config& cfg = m.config;
    for (const Case& c : cases) {
        // The three signs are switched together. With them off, words 2, 5 and 7 fall back to 1;
        // with them on they keep their own value. The table does not tell which sign admits which
        // word.
        cfg.EXCISABLE_SIGN = cfg.GAMBLING_SIGN = cfg.LOTTERY_SIGN = c.signs;
        EXPECT_EQ(c.result, m.isGoodsTypeValid(c.word, &cfg, c.value)) << c.word << " " << c.signs;
        EXPECT_EQ(c.real, m.getRealGoodsType(c.word, &cfg, c.value)) << c.word << " " << c.signs;
    }
    // Without a config the answer is -1 even for word 1, which needs none of the signs.
    EXPECT_EQ(-1, m.isGoodsTypeValid(1, nullptr, 0));
    EXPECT_EQ(-1, m.getRealGoodsType(64, nullptr, 0));
    EXPECT_TRUE(logged("NULL CONFIG POINTER!!!"));
}

TEST_F(MenuPositionTest, IncreasePositionRaisesBothRecordsOrNothing)
{
    Menu& m = makeSale();
    addPosition("A", 5000, 2);
    // unitDiscount returns a reference into the position, so this assignment changes the record
    // itself. The value is the discount of one unit, and the 200 on the next line is that for two.
    Menu::unitDiscount(m.goods->positions->positions[0]) = 100;
    m.goods->positions->positions[0].discount = 200;
    m.receipt.positions[0].discount_unit = 100;
    m.receipt.positions[0].discount = 200;
    // One more unit at 5000 takes the quantity from 2 to 3, the total from 10000 to 15000 and the
    // discount from 200 to 300. The total stays gross: the discount is not taken off it.
    EXPECT_TRUE(m.increasePosition(1));
    const Positions::Position& p = m.goods->positions->positions[0];
    const Position_new& q = m.receipt.positions[0];
    EXPECT_EQ(3u, p.quantity);
    EXPECT_EQ(15000u, p.total_sum_pos);
    EXPECT_EQ(300u, p.discount);
    EXPECT_EQ(3u, q.quantity);
    EXPECT_EQ(15000u, q.total_pos_sum);
    EXPECT_EQ(300u, q.discount);

    // The older list one longer than the receipt: its last position is
    // beyond the receipt.
    Positions::Position extra = p;
    // Growing the vector may move its elements, so p must not be used from here on and the checks
    // index the list again. q stays valid because the receipt's list does not change.
    m.goods->positions->positions.push_back(extra);
    // Numbers count from 1: 0 is below the range, 2 exists in the older list but not in the
    // receipt, and 3 is beyond both.
    for (unsigned n : {0u, 2u, 3u})
        EXPECT_FALSE(m.increasePosition(n)) << n;
    // The extra position was copied after the raise, so it starts with 3 units and must still have
    // 3.
    EXPECT_EQ(3u, m.goods->positions->positions[1].quantity);
    EXPECT_EQ(3u, q.quantity);
    EXPECT_EQ(1u, m.receipt.positions.size());
    EXPECT_TRUE(logged("increasePosition Ops!"));
}

// A position with free units becomes two: the paid part keeps the price and the free part follows
// directly behind it at price 0. B with 3 units and 1 free gives 2 and 1; W with 1500 and 500 free
// gives 1000 and 500.
TEST_F(MenuPositionTest, FreeUnitsBecomeZeroPricePositions)
{
    Menu& m = makeSale();
    addPosition("A", 1000, 1);
    addPosition("B", 10000, 3);
    addPosition("C", 500, 2);
    addPosition("W", 20000, 1, 64);  // weighed: 1,500 kg with 0,500 free
    Positions::Position& b = m.goods->positions->positions[1];
    Menu::freeCount(b) = 1;
    b.discount = 10000;
    b.clc_full_credit = true;
    m.receipt.positions[1].free_count = 1;
    m.receipt.positions[1].discount_unit = 0;
    // A tax sum that is not zero shows that the new position's tax is cleared and not copied from
    // its source.
    m.receipt.positions[1].tax_sum = 77;
    Positions::Position& w = m.goods->positions->positions[3];
    Menu::weighedQuantity(w) = 1500;
    Menu::freeCount(w) = 500;
    // The receipt keeps a weighed amount in the ordinary quantity, while the older list is checked
    // through amount1. The quantity of 1 set by addPosition has to be replaced here.
    m.receipt.positions[3].quantity = 1500;
    m.receipt.positions[3].free_count = 500;

    EXPECT_EQ(0, m.addZeroPositions(*m.goods->positions, m.receipt.positions));
    // These refer to the vectors, not to elements, so they stay valid when the lists grow. The
    // element references b and w must not be used after the split.
    const std::vector<Positions::Position>& older = m.goods->positions->positions;
    const std::vector<Position_new>& list = m.receipt.positions;
    ASSERT_EQ(6u, older.size());
    ASSERT_EQ(6u, list.size());
    struct Row {
        const char* name;
        uint64_t quantity;  // the weighed quantity for W
        uint64_t price;
    } rows[] = {{"A", 1, 1000}, {"B", 2, 10000}, {"B", 1, 0}, {"C", 2, 500}, {"W", 1000, 20000}, {"W", 500, 0}};
    for (size_t i = 0; i < 6; ++i) {
        const bool weight = rows[i].name[0] == 'W';
        // Inserting in the middle shifts what follows, so both lists are numbered anew: C goes
        // from 3 to 4 and the paid part of W from 4 to 5.
        EXPECT_EQ(i + 1, older[i].pos_num) << i;
        EXPECT_EQ(i + 1, list[i].pos_num) << i;
        EXPECT_EQ(rows[i].name, older[i].goods.name) << i;
        EXPECT_EQ(rows[i].name, list[i].goods_name) << i;
        EXPECT_EQ(rows[i].quantity, weight ? older[i].amount1 : older[i].quantity) << i;
        EXPECT_EQ(rows[i].quantity, list[i].quantity) << i;
        EXPECT_EQ(rows[i].price, older[i].goods.price) << i;
        EXPECT_EQ(rows[i].price, list[i].unit_price) << i;
        // The free count is cleared on the source as well as on the new position. That is what
        // lets a second pass find nothing to split.
        EXPECT_EQ(0u, older[i].amount3) << i;
        EXPECT_EQ(0u, list[i].free_count) << i;
    }
    // The zero-price one carries the kind, VAT and method of its source.
    EXPECT_EQ(0u, older[2].price);
    EXPECT_EQ(0u, older[2].discount);
    EXPECT_EQ(TAX_WITHOUT_VAT, older[2].goods.nds);
    EXPECT_TRUE(older[2].clc_full_credit);
    EXPECT_EQ(64, older[5].goods.goods_type);
    EXPECT_EQ(64u, list[5].goods_type);
    EXPECT_EQ(TAX_WITHOUT_VAT, list[2].tax_number);
    EXPECT_EQ(0u, list[2].tax_sum);
    EXPECT_EQ(0u, list[2].discount_unit);

    // A second pass (a payment begun again) splits nothing more.
    EXPECT_EQ(0, m.addZeroPositions(*m.goods->positions, m.receipt.positions));
    EXPECT_EQ(6u, older.size());
    EXPECT_EQ(6u, list.size());

    // Lists of different lengths are left alone.
    m.receipt.positions.pop_back();
    // Gives the pass something it could split, so the unchanged lengths below come from the length
    // check and not from a lack of free units.
    Menu::freeCount(m.goods->positions->positions[0]) = 1;
    m.addZeroPositions(*m.goods->positions, m.receipt.positions);
    EXPECT_EQ(6u, older.size());
    EXPECT_EQ(5u, list.size());
}

TEST_F(MenuPositionTest, MultiplyModeQuantityEntry)
{
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> counts;  // the second position's count on each drawing
        uint64_t quantity;
    } cases[] = {
        // Delete to empty gives 1; Enter on the empty text is ignored.
        {"1 2 D D then E ignored", "12DDE3E", {"2", "1", "12", "1", "1", "3", "3"}, 3},
        {"Cancel puts the old quantity back", "45C", {"2", "4", "45", "2"}, 2},
        {"no leading 0, at most 5 digits", "0123456E", {"2", "1", "12", "123", "1234", "12345", "12345"}, 12345},
        {"double zero ignored", "7ZE", {"2", "7", "7"}, 7},
    };
    // The list is drawn once at the start and again after each key that is accepted. "0123456E"
    // gives 2, 1, 12, 123, 1234, 12345 and, for Enter, 12345 again: the leading 0 and the sixth
    // digit draw nothing.
    for (const Case& c : cases) {
        Menu& m = makeSale();
        addPosition("A", 1000, 1);
        addPosition("B", 2500, 2);
        m.goods->positions->positions[1].discount = 500;
        // The goods' price is the discounted one, 2500 - 250 = 2250, and the discount of 500 is
        // 250 for each of two units. The position's own price stays 2500, and the new total is
        // built on that: 3 units give 7500.
        m.goods->positions->positions[1].goods.price = 2250;
        Menu::unitDiscount(m.goods->positions->positions[1]) = 250;
        // Points into the receipt's vector, so it is set after both positions are added; a later
        // push_back could move the element away.
        m.selectedPosition = &m.receipt.positions[1];
        for (uint8_t k : KeysOfText(c.keys))
            press(k);
        uint16_t line = 0, first = 0;
        withClock([&] { m.checkMultiply(2, line, first); });
        std::vector<std::string> counts;
        // Cuts off the first position's count and the comma, so "1,12" becomes "12".
        for (const std::string& all : Counts(events()))
            counts.push_back(all.substr(all.find(',') + 1));
        EXPECT_EQ(c.counts, counts) << c.name;
        EXPECT_EQ(c.quantity, m.goods->positions->positions[1].quantity) << c.name;
        EXPECT_EQ(c.quantity, m.receipt.positions[1].quantity) << c.name;
        EXPECT_EQ(1u, m.goods->positions->positions[0].quantity) << c.name;
        // Both ways out, Enter and Cancel, must leave the mode and let scanned codes in again.
        EXPECT_FALSE(m.lcd->multiplyMode) << c.name;
        EXPECT_EQ(1, m.scanToInput.load()) << c.name;
        if (c.keys.back() == 'E') {  // applied: the discount is taken off
            EXPECT_EQ(0u, m.goods->positions->positions[1].discount) << c.name;
            EXPECT_EQ(c.quantity * 2500, m.goods->positions->positions[1].total_sum_pos) << c.name;
        }
    }
}

TEST_F(MenuPositionTest, MultiplyModeTakesNoScannedCodeAndItsPicture)
{
    for (bool emulated : {true, false}) {
        Menu& m = makeSale();
        m.updateStatusBarName("");
        addPosition("A", 1000, 1);
        m.selectedPosition = &m.receipt.positions[0];
        m.scanToInput = 1;
        uint16_t line = 0, first = 0;
        auto done = std::async(std::launch::async, [&] { m.pos_multiply_mode(1, line, first); });
        ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "salesListScreen"));
        // By the time the list is drawn the mode must already have closed the entry to scanned
        // codes; otherwise one arriving now could land in the quantity or wait for the next entry.
        EXPECT_EQ(0, m.scanToInput.load());
        EXPECT_TRUE(m.lcd->multiplyMode);
        if (emulated)
            ExpectGoldenScreen("position_multiply_mode");
        // The code comes before the keys, so a mode that took it would not end with the quantity
        // of 3 typed below.
        m.scannerHandOver("4607001234567", emulated);
        press(KEY_3);
        press(KEY_ENTER);
        for (int i = 0; i < 2000 && done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++i)
            Platform_TicksAdvance(1);
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(2)));
        done.get();
        EXPECT_EQ(3u, m.receipt.positions[0].quantity) << emulated;
        EXPECT_EQ("", entry()) << emulated;
        EXPECT_FALSE(m.codeArrived) << emulated;
        EXPECT_EQ(1, m.scanToInput.load()) << emulated;
        EXPECT_TRUE(logged(" MULTIPLY MODE START ") && logged(" MULTIPLY MODE FINISHED "));
    }
}

// For word 128 the alcohol kind alone does not decide: "200" is refused with the alcohol mark set
// and accepted without it. Words 64, 32 and 30 are refused by the word itself.
TEST_F(MenuPositionTest, MultiplyRefusedForWeighedTobaccoShoesAndExciseAlcohol)
{
    struct Case {
        int32_t word;
        std::string alcKind;
        bool alcohol;
        bool refused;
    } cases[] = {
        {64, "", false, true},  {32, "", false, true},     {30, "", false, true},
        {128, "200", true, true}, {128, "200", false, false}, {1, "", false, false},
    };
    for (const Case& c : cases) {
        Menu& m = makeSale();
        addPosition("A", 1000, 2, c.word);
        m.goods->positions->positions[0].goods.alc_type_code = c.alcKind;
        m.goods->positions->positions[0].goods.alcohol = c.alcohol;
        m.selectedPosition = &m.receipt.positions[0];
        // The digit is typed only where the quantity may change, and 5 then replaces 2. A refused
        // case gets just the Enter and must keep its 2 units.
        if (!c.refused)
            press(KEY_5);
        press(KEY_ENTER);
        uint16_t line = 0, first = 0;
        withClock([&] { m.checkMultiply(1, line, first); });
        const std::vector<std::string> lines = ScreenLines(events());
        const bool refusal =
            std::find(lines.begin(), lines.end(), "NOTIFICATION_WARNING:Изменение|количества|не доступно| ") !=
            lines.end();
        EXPECT_EQ(c.refused, refusal) << c.word << " " << testing::PrintToString(lines);
        EXPECT_EQ(c.refused ? 2u : 5u, m.goods->positions->positions[0].quantity) << c.word;
    }
}

// The conditions are checked before the cashier is asked: cloud goods off ends the call without
// one of the expected log lines, while a closed cabinet or an unresolved server logs that the
// cloud is unavailable. All cases return false.
TEST_F(MenuPositionTest, GoodsFromTheCloudRefusalsAndCancel)
{
    struct Case {
        const char* name;
        bool cloudGoods, cabinet, resolved;
        std::vector<uint8_t> keys;
        const char* log;
        bool asked;
    } cases[] = {
        {"cloud goods off", false, true, true, {}, nullptr, false},
        {"cabinet off", true, false, true, {}, "Cloud is unavailable!", false},
        {"server does not resolve", true, true, false, {}, "Cloud is unavailable!", false},
        {"cashier cancels", true, true, true, {KEY_CANCEL}, nullptr, true},
        {"the cloud finds nothing", true, true, true, {KEY_ENTER}, "Good not found!", true},
    };
    for (const Case& c : cases) {
        Menu& m = makeSale();
        auto cloud = std::make_shared<ReachableCloud>();
        // In the unresolved case the menu keeps the cloud it was made with. The local object is
        // then not attached, and its search count must stay 0.
        if (c.resolved)
            m.cloud = cloud;
        m.config.CLOUD_GOODS = c.cloudGoods;
        m.config.IS_CABINET_ENABLE = c.cabinet;
        // Scanning off and a filled entry make the reset visible: cases without a question leave
        // both alone, while cases with one empty the entry and turn scanning on.
        m.scanToInput = 0;
        setEntry("4600000000008");
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_FALSE(withClock([&] { return m.goodsFromCloud("4600000000008"); })) << c.name;
        const std::vector<std::string> lines = ScreenLines(events());
        const std::string question = "NOTIFICATION_WARNING:Товар не найден!|Добавить из|облака?|[Отмена]/[Ввод]";
        EXPECT_EQ(c.asked, std::find(lines.begin(), lines.end(), question) != lines.end()) << c.name;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.name;
        }
        // Asked and refused: the search starts again.
        EXPECT_EQ(c.asked ? "" : "4600000000008", entry()) << c.name;
        EXPECT_EQ(c.asked ? 1 : 0, m.scanToInput.load()) << c.name;
        // Only an Enter on the question asks the cloud.
        EXPECT_EQ(c.keys == std::vector<uint8_t>{KEY_ENTER} ? 1 : 0, cloud->searches) << c.name;
    }
    Menu& m = makeSale();
    // With no cloud object at all the method logs and returns false. It shows no question, so it
    // is called without the clock helper.
    m.cloud.reset();
    EXPECT_FALSE(m.goodsFromCloud("1"));
    EXPECT_TRUE(logged("bool Menu::goodsFromCloud("));
    EXPECT_TRUE(logged(") nullptr!"));
}

TEST_F(MenuPositionTest, GoodsFoundInTheCloudTakeTheChosenVat)
{
    struct Case {
        const char* name;
        // The first Enter accepts adding the goods from the cloud, the second key answers the name
        // question and the third the VAT list. Refusing the name leaves no list to answer, so that
        // case has two keys.
        std::vector<uint8_t> keys;  // name question, VAT list
        bool result;
    } cases[] = {
        {"name confirmed, VAT chosen", {KEY_ENTER, KEY_ENTER, KEY_ENTER}, true},
        {"name refused", {KEY_ENTER, KEY_CANCEL}, false},
        {"VAT list left", {KEY_ENTER, KEY_ENTER, KEY_CANCEL}, false},
    };
    for (const Case& c : cases) {
        Menu& m = makeSale();
        auto cloud = std::make_shared<ReachableCloud>();
        cloud->found = true;
        cloud->name = Cp("Молоко пастеризованное 3,2% 930 мл");
        m.cloud = cloud;
        m.config.CLOUD_GOODS = true;
        m.config.IS_CABINET_ENABLE = true;
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.goodsFromCloud("4600000000008"); })) << c.name;
        const std::vector<std::string> lines = ScreenLines(events());
        // The name is broken after 16 characters, even inside a word, and gets two lines. Its 34
        // characters therefore lose the last two, "мл", on the screen.
        EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                      return l.find("Название товара:|Молоко пастеризо|ванное 3,2% 930 |[Отмена]/[Ввод]") !=
                             std::string::npos;
                  }))
            << c.name;
        if (c.result) {
            // Enter without moving takes the entry the VAT list opens on. The choice must reach
            // both the new position and the goods data.
            EXPECT_EQ(1, m.position.tax_number);
            EXPECT_EQ(1, m.goods->data.nds);
            EXPECT_TRUE(logged("Goods is found in cloud"));
        } else {
            EXPECT_TRUE(m.position.goods_name.empty()) << c.name;  // the search was reset
        }
    }
}

TEST_F(MenuPositionTest, OperationsNoFlowCalls)
{
    Menu& m = makeSale(3);
    setLogLevel_c(LOGSTORE_DEBUG);
    addPosition("A", 1000, 1);
    m.receipt.TYPE = 2;
    uint16_t line = 0, first = 0;
    m.draw_first_sale_msg();
    m.draw_first_revert_msg();
    m.draw_name_goods(1, "77");
    m.product_barcode_reset();
    const std::vector<json> inputs = LcdScreens(events(), "inputScreen");
    // Three input screens from four calls: "77" is the last of them, so product_barcode_reset,
    // called after it, draws none.
    ASSERT_EQ(3u, inputs.size());
    // The default "x" differs from the expected empty text, so a screen without an input value
    // fails here.
    EXPECT_EQ("", inputs[0].value("inputValue", "x"));
    EXPECT_EQ("77", inputs[2].value("inputValue", ""));
    m.draw_pos_revert(1, line, first, "");
    m.draw_pos(1, line, first, "");
    EXPECT_EQ(2u, Counts(events()).size());
    EXPECT_TRUE(logged("draw_pos"));
    EXPECT_EQ(-1, m.receipt_send_rb(m.goods->positions.get(), &m.receipt));
    EXPECT_EQ(-1, m.receipt_send_rb_ext(&m.receipt));
}
