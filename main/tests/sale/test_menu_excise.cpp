// Excise goods entry, the alcohol settings and the minimum price of a bottle
// on a Menu with the real goods catalogue (goodsDb.db) and price store
// (mrpDb.sqlite3): goods are found in the catalogue as the sale finds them,
// marking codes come through the test server's hand-over, keys from the
// keyboard stand-in, screens are read as events and settings back from
// configDb.db; the alcohol module is the utmsim stand-in on 127.0.0.1. Also
// the EAN-13 check and the paper-out checks of the printer.
#include "EncodeConvertor.h"
#include "clock_guards.h"
#include "constants.h"
#include "events_peek.h"
#include "excise_goods.h"
#include "key_text.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "text_files.h"
#include "utmsim/server.h"
#include "barcodeScanner.h"
#include "goods.h"
#include "mrp.h"
#include "sqlWrapper.h"

#include <nlohmann/json.hpp>

#include <future>
#include <unistd.h>

namespace {

// Takes marked, tobacco and alcohol goods through a Menu and checks what ends up in the receipt,
// the position list and the alcohol cheque, then the settings and the module exchange these depend
// on. The fixtures build on MenuExciseTest, which fills the catalogue; the settings tests add the
// menu tree, the module tests a server, and the search tests run the whole goods search. A mark is
// scanned first and held until a good takes it. Where a scan or key must meet an open dialog, the
// dialog runs on a second thread and the test waits for its event.
std::string Cp(const char* utf8) { return toCp866(utf8); }
Lcd::MENU_ID Item(int n) { return static_cast<Lcd::MENU_ID>(n); }

const std::string GS = "\x1D";
// The test server names the notification kinds up to 26 only: a message with
// its header (31) comes as UNDEFINED.
const std::string kHeaderMessage = "UNDEFINED:";
// Tobacco blocks: serial, MRC in kopecks as its six digits.
std::string Pack(const std::string& serial, const std::string& mrc)
{
    // A pack code: the goods number with a leading zero, the same digits as kTobacco, then the
    // serial, the price and a closing field. Pack("Xy12345", "015000") carries 15000 kopecks, the
    // catalogue price of the tobacco. The separator ends the fields of variable length.
    return "0104606203084623" "21" + serial + GS + "8005" + mrc + GS + "93ab+/";
}
// Has the same goods number as kClothesMark; the two differ in the serial and in the length of the
// last field, 88 characters against 44. A refusal for the wrong type therefore cannot come from
// the number.
const std::string kShoesMark = "0104600001234567" "21" "SERIAL0000001" + GS + "91KEY1" + GS + "92" + std::string(88, 'c');
// A 150-character excise mark of the new form; `tail` makes it unique.
std::string AlcoholMark(char tail) { return "123456" "00000001" "05" "20" "123" + std::string(129, tail); }
const std::string kClothesMark =
    "0104600001234567" "21" "SERIAL0000002" + GS + "91KEY1" + GS + "92" + std::string(44, 'k');

// Barcodes of the catalogue goods.
const char* const kOrdinary = "4600266005755";
// Goods are looked up by these texts, and Pack() repeats this one, so change the two together.
const char* const kTobacco = "4606203084623";
const char* const kShoes = "2900001234567";
const char* const kClothes = "4600001234567";
const char* const kTavrinMilk = "2400001234561";  // "240000", right check digit
const char* const kVodka = "4601234567893";
const char* const kBeer = "4609876543210";
const char* const kWeighed = "2200000000000";

// Month and day count from one as people write them; tm wants months from zero and years from
// 1900. With tm_isdst at -1 mktime works out summer time itself. The result depends on the
// process's time zone, so set a ZoneGuard before calling this.
time_t LocalTime(int year, int month, int day, int hour, int minute)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return ::mktime(&t);
}

}  // namespace

// Gives each test a Menu with eight goods, one for each rule: an ordinary one, tobacco, shoes,
// clothes, milk with a Tavrin code, an excise and a non-excise alcohol, and a weighed one. The
// helpers change the same receipt and position list that the sale uses.
class MenuExciseTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        ::unlink(LcdRoot().at("/Varno/mrpDb.sqlite3").c_str());
        // Made after the price store is deleted, so that a minimum price inserted by an earlier
        // test cannot decide a case here.
        Menu& m = make();
        ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
        m.goods->positions->setTaxes(m.taxes);
        // The third argument is the goods type as text and the price is in kopecks. Some expected
        // values follow from these prices: the bread at 5000 gives 10000 for two, and the vodka at
        // 50000 is compared with the minimum prices below.
        addGood("Хлеб", kOrdinary, "1", 5000);
        addGood("Сигареты", kTobacco, "32", 15000, true);
        addGood("Ботинки", kShoes, "30", 300000, true);
        addGood("Куртка", kClothes, "31", 100000, true);
        addGood("Молоко", kTavrinMilk, "256", 8000, true);
        addGood("Водка", kVodka, "128", 50000, false, true, "200", 0.5, 40);
        addGood("Пиво", kBeer, "128", 9000, false, true, "261", 0.5, 5);
        addGood("Яблоки", kWeighed, "64", 12000);
    }
    void addGood(const char* name, const char* barcode, const char* type, int32_t price, bool marked = false,
                 bool alcohol = false, const char* typeCode = "", double capacity = 0, double content = 0)
    {
        GoodsStructure_new g = ExciseGood(name, barcode, type, price, marked, alcohol, typeCode, capacity, content);
        ASSERT_EQ(0, menu->goodsNew->addGood(&g)) << name;
    }
    // A scan as the scanner hands it over, outside any dialog.
    void scan(const std::string& code)
    {
        // With scanToInput at 0 the code is not taken as the input of a dialog, and a marking code
        // is held for the next good.
        menu->scanToInput = 0;
        menu->scannerEmulate(code);
    }
    // The good found in the catalogue into the current lines, then the
    // checks with the keys pressed; an accepted line joins both lists.
    bool enter(const std::string& barcode, const std::string& keys = "", bool* rescanned = nullptr)
    {
        // Follows the order of the sale: findGood fills both current records, one unit is set in
        // both, the queued keys answer the questions, and an accepted line is added to both lists.
        // The two lists must grow together, because later checks compare entries at the same
        // index. Scan a mark before calling this.
        Menu& m = *menu;
        EXPECT_EQ(0, m.goodsNew->findGood(barcode, m.goods, &m.position)) << barcode;
        // One unit, priced as the sale prices a found good.
        m.position.quantity = 1;
        m.position.total_pos_sum = m.position.pos_cost;
        m.goods->positions->current.quantity = 1;
        m.goods->positions->current.price = m.goods->positions->current.goods.price;
        m.goods->positions->current.total_sum_pos = m.goods->positions->current.goods.price;
        for (uint8_t k : KeysOfText(keys))
            press(k);
        // Set when a question was ended by a new scan. The caller may leave out the pointer if
        // that does not matter to it.
        bool again = false;
        const bool ok = withClock([&] { return m.prepareExciseGoods(m.goods->positions->current, again); });
        if (rescanned)
            *rescanned = again;
        if (ok) {
            m.goods->positions->positions.push_back(m.goods->positions->current);
            m.receipt.positions.push_back(m.position);
        }
        return ok;
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    std::string held() { return menu->scannedMarkingCode() ? "held" : "none"; }
    void runItem(int n, const std::string& keys = "")
    {
        // Keys go in first because the item's action runs on this thread until its dialogs have
        // ended. An action returns -1 here whether it stored something or not, so the tests look
        // at the database and the value line instead.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        EXPECT_EQ(-1, withClock([&] { return menu->item_action_by_id(Item(n)); }, 3000)) << n;
    }
    std::string subscript(int id)
    {
        // A missing tree or item gives a text that matches no expected value, so the test fails
        // with a readable message instead of using a null pointer.
        const MenuItem* item = menu->mainTree.root ? menu->mainTree.root->FindItmById(id) : nullptr;
        return item ? Utf(item->subscript) : "<no item>";
    }
    // The keys of `mask` as configDb.db holds them.
    std::unique_ptr<Config> stored(const DYNAMIC_MASK& mask)
    {
        // Reads into a fresh Config, so the value comes from the database and not from the running
        // menu. The first argument 1 loads the masked keys; storeKpp below passes 0 to write them.
        auto cfg = std::make_unique<Config>();
        EXPECT_EQ(0, ::sqlWrapper().updateOptimized(1, mask, cfg.get()));
        return cfg;
    }
    static std::string ageScreen(const char* kind, const std::string& date)
    {
        // The date is the birthday of somebody who turns 18 today: on 17.12.2026 the question
        // shows 17.12.2008.
        return std::string(kHeaderMessage + "Проверьте паспорт|покупателя: ") + date +
               "|ФЗ РФ 22.11.95 №171-ФЗ.|Для продажи " + kind + " покупатель|должен быть совершеннолетним.";
    }
};

// ---- EAN-13 and Tavrin codes ----

TEST_F(MenuExciseTest, Ean13AndTavrinCodes)
{
    // For 460026600575 the digits in odd places add up to 19 and those in even places to 22; 19 +
    // 3 * 22 = 85, so the check digit is 5 and a final 6 is refused. A Tavrin code needs a right
    // check digit and the beginning 240000 as well: 2410001234560 is a good EAN-13 but no Tavrin
    // code.
    Menu& m = *menu;
    const struct {
        const char* code;
        bool ean13;
        bool tavrin;
    } cases[] = {
        {"4600266005755", true, false},  {"4600266005756", false, false}, {"2400001234561", true, true},
        {"2400001234562", false, false}, {"2410001234560", true, false},  {"240000123456", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // A fresh log for each code, so the size message found below belongs to this case.
        FreshLogDb(logPath());
        EXPECT_EQ(c.ean13, m.barcodeScanner.isEan13(c.code)) << c.code;
        EXPECT_EQ(c.tavrin, m.isTavrinCode(c.code)) << c.code;
        const std::string code = c.code;
        // A wrong length has to be logged and a right one must not be. For the empty text the
        // condition holds either way, because it has a message of its own.
        EXPECT_EQ(code.size() != 13, logged("Invalid size!") || code.empty()) << c.code;
    }
    EXPECT_TRUE(logged("isTavrinCode:: empty string!"));
    uint8_t digit = 9;
    EXPECT_TRUE(m.barcodeScanner.ean13Gs1Clc("460026600575", digit));  // twelve characters compute a digit
    EXPECT_EQ(5, digit);
    // Eleven characters are too few; the call fails and sets the digit to 0, replacing the 5
    // computed just before.
    EXPECT_FALSE(m.barcodeScanner.ean13Gs1Clc("46002660057", digit));
    EXPECT_EQ(0, digit);
}

// ---- marking codes against goods types ----

TEST_F(MenuExciseTest, MarkTypesAgainstGoodsTypes)
{
    // A mark decides against the type of the good: the ordinary good takes the type 30 of the
    // shoes mark, while tobacco and clothes refuse it and keep 32 and 31. The clothes line ends
    // with type 1 after its own mark. A mark refused for its type stays held, and an accepted one
    // is used up.
    Menu& m = *menu;
    m.receipt.setIsBuyer18yearsOld(true);  // the age question has its own test
    const struct {
        const char* name;
        const char* barcode;
        std::string mark;
        const char* keys;
        bool accepted;
        int64_t type;  // of the line afterwards
        std::string heldAfter;
        std::vector<std::string> shown;
    } cases[] = {
        {"shoes mark on tobacco", kTobacco, kShoesMark, "E", false, 32, "held",
         {"NOTIFICATION_WARNING:Тип товара| не совпадает|с типом|DataMatrix!"}},
        {"shoes mark on the ordinary good", kOrdinary, kShoesMark, "", true, 30, "none", {}},
        {"clothes mark on clothes", kClothes, kClothesMark, "", true, 1, "none", {}},
        {"shoes mark on clothes", kClothes, kShoesMark, "C", false, 31, "held",
         {"NOTIFICATION_WARNING:Тип товара| не совпадает|с типом|DataMatrix!"}},
    };
    for (const auto& c : cases) {
        // Both lists are emptied because the same shoes mark returns in several cases and would
        // otherwise be refused as already scanned.
        m.receipt.positions.clear();
        m.goods->positions->positions.clear();
        // Cleared by hand, so a product code found after the case was written by that case.
        m.position.product_code.clear();
        scan(c.mark);
        TakeEvents(*m.testApi);
        EXPECT_EQ(c.accepted, enter(c.barcode, c.keys)) << c.name;
        EXPECT_EQ(c.type, static_cast<int64_t>(m.position.goods_type)) << c.name;
        EXPECT_EQ(c.type, m.goods->positions->current.goods.goods_type) << c.name;
        EXPECT_EQ(c.heldAfter, held()) << c.name;
        EXPECT_EQ(c.shown, screens()) << c.name;
        // Only an accepted mark gives its product code.
        EXPECT_EQ(c.accepted, !m.position.product_code.empty()) << c.name;
    }
}

// ---- tobacco: the age question, the same pack twice, the linear barcode ----

TEST_F(MenuExciseTest, TobaccoAgeQuestionOncePerReceiptAndTheSamePackRefused)
{
    // The zone is fixed before the clock, because LocalTime converts through it and the date in
    // the question depends on both.
    ZoneGuard zone("UTC0");
    ClockGuard clock(LocalTime(2026, 12, 17, 14, 5));
    Menu& m = *menu;
    const std::string first = Pack("Xy12345", "015000");
    // The cases continue one receipt. Cancel does not remember an answer, so the first pack asks
    // again; after Enter the next pack asks nothing. The fourth scan repeats a code that is
    // already on the receipt and is refused without a key.
    const struct {
        const char* name;
        std::string mark;
        const char* keys;
        bool accepted;
        std::vector<std::string> shown;
    } cases[] = {
        {"first pack: the age question, Cancel", first, "C", false, {ageScreen("табака", "17.12.2008")}},
        {"first pack again: Enter adds it", first, "E", true, {ageScreen("табака", "17.12.2008")}},
        {"second pack asks nothing", Pack("Xy12346", "015000"), "", true, {}},
        {"the same pack again", first, "", false,
         {"NOTIFICATION_WARNING:Данный код|маркировки|уже|отсканирован!"}},
    };
    for (const auto& c : cases) {
        // Scanned anew in each case, since a mark taken by the previous one is gone even when the
        // sale of the pack was cancelled.
        scan(c.mark);
        TakeEvents(*m.testApi);
        EXPECT_EQ(c.accepted, enter(kTobacco, c.keys)) << c.name;
        EXPECT_EQ(c.shown, screens()) << c.name;
        EXPECT_EQ("none", held()) << c.name;  // a taken mark is not given back
    }
    // Two of the four attempts were accepted. Each added line carries its own product code, and
    // the receipt and the position list hold the same one.
    ASSERT_EQ(2u, m.receipt.positions.size());
    EXPECT_FALSE(m.receipt.positions[0].product_code.empty());
    EXPECT_NE(m.receipt.positions[0].product_code, m.receipt.positions[1].product_code);
    EXPECT_EQ(m.receipt.positions[0].product_code, m.goods->positions->positions[0].product_code);
    EXPECT_FALSE(m.receipt.positions[0].data_matrix.empty());
    EXPECT_FALSE(m.receipt.positions[0].product_code_bs64.empty());
    EXPECT_TRUE(m.receipt.getIsBuyer18yearsOld());
}

TEST_F(MenuExciseTest, AScanDuringTheAgeQuestionConfirmsItAndIsReported)
{
    Menu& m = *menu;
    scan(Pack("Xy12345", "015000"));
    ASSERT_EQ(0, m.goodsNew->findGood(kTobacco, m.goods, &m.position));
    bool rescanned = false;
    // The question blocks its thread, so it runs on a second one and leaves this thread free to
    // scan.
    auto f = std::async(std::launch::async,
                        [&] { return m.prepareExciseGoods(m.goods->positions->current, rescanned); });
    // Waits until the question is really open. A scan made earlier would only replace the held
    // mark and would not answer anything.
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Проверьте паспорт"));
    m.scannerEmulate(Pack("Xy12346", "015000"));  // its Enter answers the question
    EXPECT_TRUE(finish(f));
    // The flag tells the caller that a new scan ended the question. The buyer still counts as of
    // age, exactly as after the Enter key.
    EXPECT_TRUE(rescanned);
    EXPECT_TRUE(m.receipt.getIsBuyer18yearsOld());
}

TEST_F(MenuExciseTest, TobaccoByItsLinearBarcodeWarnsAndAScanDoesNotEndTheWarning)
{
    Menu& m = *menu;
    m.receipt.setIsBuyer18yearsOld(true);
    // Both answers are tried without a mark held. Enter accepts the pack with an empty product
    // code and Cancel refuses it.
    for (const char* answer : {"C", "E"}) {
        ASSERT_EQ("none", held());
        ASSERT_EQ(0, m.goodsNew->findGood(kTobacco, m.goods, &m.position));
        bool rescanned = false;
        TakeEvents(*m.testApi);
        auto f = std::async(std::launch::async,
                            [&] { return m.prepareExciseGoods(m.goods->positions->current, rescanned); });
        ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Считан линейный"));
        m.scannerEmulate(kOrdinary);  // a linear code: injects an Enter, holds no mark
        // Sent after the scan, and it is this key that has to end the warning. If the scan's own
        // Enter counted, the Cancel round would come back accepted.
        press(KeysOfText(answer)[0]);
        EXPECT_EQ(std::string(answer) == "E", finish(f)) << answer;
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Считан линейный|штрих-код,|а не Data Matrix|"
                                            "[Отмена]/[Ввод]"}),
                  screens())
            << answer;
        EXPECT_TRUE(m.position.product_code.empty()) << answer;
    }
    // Starts at Cancel, so the Enter checked below proves that isEan wrote the key itself.
    KEYS key = KEY_CANCEL;
    scan(Pack("Xy12345", "015000"));
    EXPECT_FALSE(m.isEan(key));  // a held mark: no warning
    EXPECT_EQ(KEY_ENTER, key);
}

// ---- tobacco price and its MRC ----

TEST_F(MenuExciseTest, TobaccoPriceAgainstTheMrc)
{
    Menu& m = *menu;
    // Taken as already answered, so the age question neither draws a screen nor eats one of the
    // keys.
    m.receipt.setIsBuyer18yearsOld(true);
    const std::string notEqual = "NOTIFICATION_WARNING:Цена не равна|МРЦ.|Измените цену|[Отмена]/[Ввод]";
    const struct {
        const char* name;
        // With 0 the catalogue price stays and is compared with the price on the pack; with 1 the
        // price on the pack is used straight away without a message.
        uint8_t costFrom;
        const char* mrc;
        // In the first case the field offers 155,00; five D keys leave the 1, and 50,00 makes it
        // 150,00. That still differs from the pack, so the message returns, and Enter then accepts
        // the offered 155,00. Only an equal price ends the loop without Cancel.
        const char* keys;
        bool accepted;
        uint64_t price;
        size_t messages;
    } cases[] = {
        // the message, 150,00 typed, the message again, 155,00 as offered
        {"catalogue price, MRC 155.00", 0, "015500", "EDDDDD50,00EEE", true, 15500, 2},
        {"catalogue price, Cancel", 0, "015500", "C", false, 15000, 1},
        {"catalogue price, an empty entry asks again", 0, "015500", "ECC", false, 15000, 2},
        {"the MRC at once", 1, "015500", "", true, 15500, 0},
        {"an MRC of 0 skips the check", 0, "000000", "", true, 15000, 0},
        {"an MRC above 500000 skips the check", 0, "500001", "", true, 15000, 0},
        {"the price equals the MRC", 0, "015000", "", true, 15000, 0},
    };
    // Gives each pack a new serial, because accepted packs stay on the receipt and a repeated code
    // would be refused before the price is looked at.
    int serial = 0;
    for (const auto& c : cases) {
        m.config.TOBACCO_COST_FROM = c.costFrom;
        scan(Pack("Xy" + std::to_string(10000 + ++serial), c.mrc));
        TakeEvents(*m.testApi);
        EXPECT_EQ(c.accepted, enter(kTobacco, c.keys)) << c.name;
        // The price is kept in six places of the two records. A change that reaches only some of
        // them would make the receipt and the position list disagree.
        EXPECT_EQ(c.price, m.position.unit_price) << c.name;
        EXPECT_EQ(c.price, m.position.pos_cost) << c.name;
        EXPECT_EQ(c.price, m.position.total_pos_sum) << c.name;
        EXPECT_EQ(c.price, m.goods->positions->current.price) << c.name;
        EXPECT_EQ(c.price, m.goods->positions->current.total_sum_pos) << c.name;
        EXPECT_EQ(c.price, m.goods->positions->current.goods.price) << c.name;
        size_t messages = 0;
        for (const std::string& s : screens())
            messages += s == notEqual;
        EXPECT_EQ(c.messages, messages) << c.name;
    }
}

// ---- alcohol: age and sale hours ----

TEST_F(MenuExciseTest, AlcoholSaleHours)
{
    // Both ends of the window are inside it: 10:00 and 22:00 sell, 9:59 and 22:01 do not. A start
    // later than the finish is not read as a window across midnight, since 22 to 10 refuses 23:00.
    ZoneGuard zone("UTC0");
    Menu& m = *menu;
    m.receipt.setIsBuyer18yearsOld(true);
    m.config.CHECK_ALC_SALE_TIME = true;
    const std::string refusedAt10 = kHeaderMessage + "Продажа алкоголя|только с 10.00 до 22.00!|ФЗ РФ "
                                    "22.11.95 №171-ФЗ.|Точное время продажи|установлено властью региона.";
    const struct {
        int start, finish, hour, minute;
        bool accepted;
        std::string shown;
    } cases[] = {
        {10, 22, 22, 0, true, ""},
        {10, 22, 10, 0, true, ""},
        {10, 22, 22, 1, false, refusedAt10},
        {10, 22, 9, 59, false, refusedAt10},
        {9, 22, 8, 0, false,
         kHeaderMessage + "Продажа алкоголя|только с 09.00 до 22.00!|ФЗ РФ 22.11.95 №171-ФЗ.|"
         "Точное время продажи|установлено властью региона."},
        {22, 10, 23, 0, false,
         kHeaderMessage + "Продажа алкоголя|только с 22.00 до 10.00!|ФЗ РФ 22.11.95 №171-ФЗ.|"
         "Точное время продажи|установлено властью региона."},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.hour) + ":" + std::to_string(c.minute);
        ClockGuard clock(LocalTime(2026, 12, 17, c.hour, c.minute));
        m.config.ALC_SALE_HR_START = c.start;
        m.config.ALC_SALE_HR_FINISH = c.finish;
        // A new cheque for each case, as all of them use the same mark and a cheque takes a mark
        // once.
        m.receipt.utm_cheque = EGAIS::Utm::Cheque();
        ASSERT_EQ(0, m.goodsNew->findGood(kVodka, m.goods, &m.position));
        // The bottle goes into the cheque before the checks, as in the sale. A refusal therefore
        // has to take it out again, which the count at the end of the case verifies.
        EGAIS::Utm::Cheque::Bottle bottle;
        bottle.barcode = AlcoholMark('A');
        bottle.ean = m.position.mode_value;
        bottle.price = 50000;
        bottle.volume = 0.5;
        bottle.goodsName = m.position.goods_name;
        ASSERT_EQ(EGAIS::Utm::Cheque::Err::OK, m.receipt.utm_cheque.addBottle(bottle, m.position.alc_code)) << name;
        TakeEvents(*m.testApi);
        if (!c.accepted)
            press(KEY_ENTER);
        bool again = false;
        EXPECT_EQ(c.accepted, withClock([&] { return m.prepareExciseGoods(m.goods->positions->current, again); }))
            << name;
        const std::vector<std::string> shown = screens();
        EXPECT_EQ(c.accepted ? std::vector<std::string>{} : std::vector<std::string>{c.shown}, shown) << name;
        EXPECT_EQ(c.accepted ? 1u : 0u, m.receipt.utm_cheque.bottles.size()) << name;
    }
}

TEST_F(MenuExciseTest, AlcoholAgeQuestionCancelRemovesTheBottle)
{
    ZoneGuard zone("UTC0");
    ClockGuard clock(LocalTime(2026, 3, 1, 12, 0));
    Menu& m = *menu;
    // Cancel has to come first: Enter is remembered on the receipt, and the question would then
    // not appear in the other round.
    for (const char* keys : {"C", "E"}) {
        m.receipt.utm_cheque = EGAIS::Utm::Cheque();
        ASSERT_EQ(0, m.goodsNew->findGood(kVodka, m.goods, &m.position));
        EGAIS::Utm::Cheque::Bottle bottle;
        bottle.barcode = AlcoholMark('B');
        bottle.ean = m.position.mode_value;
        bottle.price = 50000;
        bottle.volume = 0.5;
        ASSERT_EQ(EGAIS::Utm::Cheque::Err::OK, m.receipt.utm_cheque.addBottle(bottle, m.position.alc_code));
        TakeEvents(*m.testApi);
        press(KeysOfText(keys)[0]);
        bool again = false;
        const bool ok = withClock([&] { return m.prepareExciseGoods(m.goods->positions->current, again); });
        EXPECT_EQ(std::string(keys) == "E", ok) << keys;
        EXPECT_EQ((std::vector<std::string>{ageScreen("алкоголя", "01.03.2008")}), screens()) << keys;
        EXPECT_EQ(ok ? 1u : 0u, m.receipt.utm_cheque.bottles.size()) << keys;
        // The question leaves scanToInput at 1 whichever key ended it, so the next scan is again
        // taken as input.
        EXPECT_EQ(1, m.scanToInput.load()) << keys;
    }
    EXPECT_TRUE(m.receipt.getIsBuyer18yearsOld());
}

// ---- Tavrin codes and the repeated code ----

TEST_F(MenuExciseTest, TheTavrinMilkGoodTakesItsCodeOnce)
{
    Menu& m = *menu;
    ASSERT_TRUE(m.isTavrinCode(kTavrinMilk));
    // The search normally sets this code; here it is set directly. The milk takes it unchanged
    // into every code field, the base64 one included, and empties it, so the next good cannot get
    // it as well.
    m.tavrinCode = kTavrinMilk;
    EXPECT_TRUE(enter(kTavrinMilk));
    EXPECT_EQ(kTavrinMilk, m.position.product_code);
    EXPECT_EQ(kTavrinMilk, m.position.product_code_bs64);
    EXPECT_EQ(kTavrinMilk, m.position.data_matrix);
    EXPECT_EQ(kTavrinMilk, m.goods->positions->current.product_code);
    EXPECT_TRUE(m.tavrinCode.empty());
    // An ordinary good leaves a Tavrin code alone.
    m.tavrinCode = kTavrinMilk;
    EXPECT_TRUE(enter(kOrdinary));
    EXPECT_TRUE(m.position.product_code.empty());
    EXPECT_EQ(kTavrinMilk, m.tavrinCode);
}

TEST_F(MenuExciseTest, RepeatedCodeIncreasesOnlyAPlainPosition)
{
    Menu& m = *menu;
    m.config.INC_POS = 1;
    // The pair holds two texts to match against the last line, and a match in either one is
    // enough. The result is true when the count was raised and false when the caller has to add a
    // new line.
    auto repeat = [&](const char* code) {
        return m.isIncreaseCount({code, ""}, *m.goods, m.receipt);
    };
    EXPECT_FALSE(repeat(kOrdinary));  // an empty receipt
    ASSERT_TRUE(enter(kOrdinary));
    EXPECT_TRUE(repeat(kOrdinary));
    // Both records move together: two at 5000 make 10000 in the receipt and in the position list.
    EXPECT_EQ(2u, m.receipt.positions[0].quantity);
    EXPECT_EQ(10000u, m.receipt.positions[0].total_pos_sum);
    EXPECT_EQ(2u, m.goods->positions->positions[0].quantity);
    EXPECT_EQ(10000u, m.goods->positions->positions[0].total_sum_pos);
    EXPECT_TRUE(m.isIncreaseCount({"", kOrdinary}, *m.goods, m.receipt));  // the second text matches too
    EXPECT_EQ(3u, m.receipt.positions[0].quantity);

    // Every entry breaks one condition for counting up, so the repeated code must be turned down
    // and no quantity may change.
    const struct {
        const char* name;
        std::function<void()> setUp;
        const char* code;
    } newLine[] = {
        {"INC_POS off", [&] { m.config.INC_POS = 0; }, kOrdinary},
        {"both codes empty", [] {}, ""},
        {"a mark held", [&] { scan(Pack("Xy12345", "015000")); }, kOrdinary},
        {"a weight good", [&] { ASSERT_TRUE(enter(kWeighed)); }, kWeighed},
        {"a line with a product code", [&] { m.receipt.positions[0].product_code = "$44$4D"; }, kOrdinary},
        {"a line paid in advance", [&] { m.receipt.positions[0].clc_full_prepayment = true; }, kOrdinary},
        {"excise vodka", [&] {
             m.receipt.setIsBuyer18yearsOld(true);
             ASSERT_TRUE(enter(kVodka));
         },
         kVodka},
    };
    for (const auto& c : newLine) {
        // Undoes what the previous entries changed: the setting, the first line's product code and
        // prepayment, and the held mark. The mark is reset under its mutex because the scanner
        // shares it.
        m.config.INC_POS = 1;
        m.receipt.positions[0].product_code.clear();
        m.receipt.positions[0].clc_full_prepayment = false;
        { std::lock_guard<std::mutex> lock(m.scannerMutex); m.markingCode.reset(); }
        c.setUp();
        // Copied after setUp, since some of the entries add a line of their own first.
        const std::vector<Position_new> before = m.receipt.positions;
        EXPECT_FALSE(m.isIncreaseCount({c.code, ""}, *m.goods, m.receipt)) << c.name;
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(before[i].quantity, m.receipt.positions[i].quantity) << c.name;
    }
    EXPECT_TRUE(logged("isIncreaseCount excise alcohol!"));
}

// ---- the tobacco price setting (item 143's operation; the item's row is
// another branch's) ----

TEST_F(MenuExciseTest, TobaccoPriceSettingOpensOnTheStoredChoice)
{
    // The asterisk marks the stored choice and the arrow the selected row; the list opens with
    // both on the same entry. The cases form a chain: the value stored by one decides how the next
    // list opens, so their order matters.
    Menu& m = *menu;
    const struct {
        const char* keys;
        int stored;
        std::string list;
    } cases[] = {
        {"E", 0, "LIST:>1.Из кабинета*|2.Согласно МРЦ"},
        {"2E", 1, "LIST:>1.Из кабинета*|2.Согласно МРЦ"},
        {"E", 1, "LIST:1.Из кабинета|>2.Согласно МРЦ*"},
        {"1C", 1, "LIST:1.Из кабинета|>2.Согласно МРЦ*"},
        {"1E", 0, "LIST:1.Из кабинета|>2.Согласно МРЦ*"},
    };
    for (const auto& c : cases) {
        TakeEvents(*m.testApi);
        for (uint8_t k : KeysOfText(c.keys))
            press(k);
        // The lambda returns 0 just to give withClock a value; the outcome is read from the
        // database and from the running configuration, which must agree.
        withClock([&] { m.selectTobaccoCostFrom(); return 0; });
        EXPECT_EQ(c.stored, stored(::TOBACCO_COST_FROM)->TOBACCO_COST_FROM) << c.keys;
        EXPECT_EQ(c.stored, m.config.TOBACCO_COST_FROM) << c.keys;
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty()) << c.keys;
        EXPECT_EQ(c.list, shown.front()) << c.keys;
    }
}

// ---- the alcohol settings through their menu items ----

class MenuAlcoholSettingsTest : public MenuExciseTest {
protected:
    // The items are found by number in the menu tree, so the tree has to exist before runItem or
    // subscript is used.
    void SetUp() override
    {
        MenuExciseTest::SetUp();
        menu->menu_tree_create();
    }
    // Erases at least as much as the field can hold: 15 characters for an address, 5 for a port, 3
    // for a time-out. Extra presses on an empty field do nothing.
    static std::string erase(size_t n) { return std::string(n, 'D'); }
    void storeKpp(const std::string& kpp)
    {
        // Writes straight to the database and leaves the running menu's configuration alone, so an
        // item that reacts to the value must have read the store. The mask limits the write to
        // this one key.
        Config cfg;
        cfg.ORGANIZATION_KPP = kpp;
        ASSERT_EQ(0, ::sqlWrapper().updateOptimized(0, ::ORGANIZATION_KPP, &cfg));
    }
    static std::string configDb() { return LcdRoot().at("/Varno/configDb.db"); }
    // Every later write of CONFIG fails, as a full or broken store does.
    static void refuseWrites()
    {
        // The engine aborts each later update while reading still works, so the dialogs open
        // normally and fail when they save. Do the preparing writes before this call.
        SqliteRows(configDb(), "CREATE TRIGGER refuse_writes BEFORE UPDATE ON CONFIG BEGIN SELECT RAISE(ABORT, "
                               "'refused'); END;");
    }
    // The stored text of one column.
    static std::string column(const std::string& name) { return SqliteRows(configDb(), "SELECT " + name + " FROM CONFIG;"); }
};

// The cases run on one store, so a refused or cancelled entry is expected to show the value an
// earlier case left. In "EE" the first Enter sends the entry and the second closes the warning.
// Commas become the points of the address, and 3 or 5 groups are refused. Ports 1 and 65535 and
// time-outs 30 and 120 are the accepted ends.
TEST_F(MenuAlcoholSettingsTest, NumberEntriesStoreOnlyWhatTheirChecksAccept)
{
    const std::string address = "NOTIFICATION_WARNING:Введите|адрес IPv4|xxx.xxx.xxx.xxx";
    const std::string port = "NOTIFICATION_WARNING:Введите|порт|[1-65535]";
    const std::string timeout = "NOTIFICATION_WARNING:Введите|таймаут|[30-120] сек.";
    const struct {
        int item;
        std::string keys;
        const char* column;
        const char* stored;
        const char* subscript;
        std::string warning;  // empty: none
    } cases[] = {
        {181, erase(15) + "256,1,1,1E", "UTM_ADDRESS", "256.1.1.1\n", "256.1.1.1", ""},
        {181, erase(15) + "1,2,3EE", "UTM_ADDRESS", "256.1.1.1\n", "256.1.1.1", address},
        {181, erase(15) + "1,2,3,4,5EE", "UTM_ADDRESS", "256.1.1.1\n", "256.1.1.1", address},
        {181, erase(15) + "10,0,0,7C", "UTM_ADDRESS", "256.1.1.1\n", "256.1.1.1", ""},
        {181, erase(15) + "10,,0,0,7E", "UTM_ADDRESS", "10.0.0.7\n", "10.0.0.7", ""},  // one point per comma run
        {182, erase(5) + "0EE", "UTM_PORT", "0\n", "", port},
        {182, erase(5) + "65536EE", "UTM_PORT", "0\n", "", port},
        {182, erase(5) + "1E", "UTM_PORT", "1\n", "1", ""},
        {182, erase(5) + "65535E", "UTM_PORT", "65535\n", "65535", ""},
        {182, erase(5) + "8080C", "UTM_PORT", "65535\n", "65535", ""},
        {183, erase(3) + "29EE", "UTM_TIMEOUT", "60\n", "60 сек.", timeout},
        {183, erase(3) + "121EE", "UTM_TIMEOUT", "60\n", "60 сек.", timeout},
        {183, erase(3) + "30E", "UTM_TIMEOUT", "30\n", "30 сек.", ""},
        {183, erase(3) + "120E", "UTM_TIMEOUT", "120\n", "120 сек.", ""},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.item) + " " + c.keys;
        TakeEvents(*menu->testApi);
        runItem(c.item, c.keys);
        EXPECT_EQ(c.stored, column(c.column)) << name;
        EXPECT_EQ(c.subscript, subscript(c.item)) << name;
        const std::vector<std::string> shown = screens();
        // An accepted or cancelled entry must draw no message at all, so the whole list is
        // compared and not just its last element.
        EXPECT_EQ(c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning}, shown)
            << name;
    }
    // The live configuration follows the stored one.
    EXPECT_EQ("10.0.0.7", menu->config.UTM_ADDRESS);
    EXPECT_EQ(65535u, menu->config.UTM_PORT);
    EXPECT_EQ(120, menu->config.UTM_TIMEOUT);
}

TEST_F(MenuAlcoholSettingsTest, SaleHoursAskAgainUntilTheWindowIsSound)
{
    // start 22 against the stored finish 22, then 9; finish 9, then 23
    runItem(188, "DD22E" "E" "DD9E" "DD9E" "E" "DD23E");
    // The first message names the finish, because start 22 does not lie before the stored finish
    // 22; the second names the start, because finish 9 does not lie after start 9. Each wrong hour
    // is asked again on its own until the pair 9 and 23 fits.
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Время|окончания|продажи 22:00",
                                        "NOTIFICATION_WARNING:Время|начала|продажи 09:00"}),
              screens());
    EXPECT_EQ("9|23\n", column("ALC_SALE_HR_START, ALC_SALE_HR_FINISH"));
    EXPECT_EQ(9, menu->config.ALC_SALE_HR_START);
    EXPECT_EQ(23, menu->config.ALC_SALE_HR_FINISH);
    EXPECT_EQ("09:00 - 23:00", subscript(188));
    // Cancel at the start stores nothing; Cancel at the finish goes back to the start.
    runItem(188, "DD5EC" "C");
    // The 5 typed as a start was accepted by its own step but not saved: the two hours are written
    // together after the finish is entered.
    EXPECT_EQ("9|23\n", column("ALC_SALE_HR_START, ALC_SALE_HR_FINISH"));
    EXPECT_EQ("09:00 - 23:00", subscript(188));
}

// A number chooses and Enter stores, while Cancel keeps the old value. The alcohol item looks at
// the stored KPP first: eight digits or a letter among nine characters show the message instead of
// the list, and nine zeros are accepted.
TEST_F(MenuAlcoholSettingsTest, YesNoChoicesAndTheKppThatAlcoholSaleNeeds)
{
    const std::string kppMessage = kHeaderMessage +
                                   "Введите КПП |организации.|Для работы с ЕГАИС|необходим КПП.|Для ИП КПП "
                                   "\"000000000\"";
    const struct {
        int item;
        const char* kpp;  // null: leave it
        const char* keys;
        const char* column;
        const char* stored;
        const char* subscript;
        std::string first;  // the first screen
    } cases[] = {
        {185, nullptr, "1E", "PRINT_EGAIS", "1\n", "Да", "LIST:1. Да|>2. Нет*"},
        {185, nullptr, "2C", "PRINT_EGAIS", "1\n", "Да", "LIST:>1. Да*|2. Нет"},
        {185, nullptr, "2E", "PRINT_EGAIS", "0\n", "Нет", "LIST:>1. Да*|2. Нет"},
        {187, nullptr, "1E", "CHECK_ALC_SALE_TIME", "1\n", "Да", "LIST:1. Да|>2. Нет*"},
        {179, "12345678", "E", "SALE_ALCOHOL", "0\n", "Нет", kppMessage},
        {179, "12345678A", "C", "SALE_ALCOHOL", "0\n", "Нет", kppMessage},
        {179, "000000000", "1E", "SALE_ALCOHOL", "1\n", "Да", "LIST:1. Да|>2. Нет*"},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.item) + " " + c.keys;
        // Stored before the item runs, because the item checks it on opening. A null entry leaves
        // the last KPP in place.
        if (c.kpp)
            storeKpp(c.kpp);
        TakeEvents(*menu->testApi);
        runItem(c.item, c.keys);
        EXPECT_EQ(c.stored, column(c.column)) << name;
        EXPECT_EQ(c.subscript, subscript(c.item)) << name;
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty()) << name;
        EXPECT_EQ(c.first, shown.front()) << name;
    }
    EXPECT_TRUE(menu->config.SALE_ALCOHOL);
    EXPECT_FALSE(menu->config.PRINT_EGAIS);
    EXPECT_TRUE(menu->config.CHECK_ALC_SALE_TIME);
}

TEST_F(MenuAlcoholSettingsTest, ValueLinesAfterStartUp)
{
    // The defaults of a fresh store: no port, 60 s, 10 to 22.
    EXPECT_EQ("Нет", subscript(179));
    EXPECT_EQ("", subscript(181));
    EXPECT_EQ("", subscript(182));
    EXPECT_EQ("60 сек.", subscript(183));
    EXPECT_EQ("Нет", subscript(185));
    EXPECT_EQ("Нет", subscript(187));
    EXPECT_EQ("10:00 - 22:00", subscript(188));
    // Written past the menu, so the value lines are out of date until updateEgaisMenu reads the
    // store again. A time-out of 0 shows an empty line, and an hour below ten gets a leading zero:
    // 8 reads 08:00.
    SqliteRows(configDb(), "UPDATE CONFIG SET UTM_ADDRESS='10.0.0.7', UTM_PORT=8080, UTM_TIMEOUT=0, PRINT_EGAIS=1, "
                           "ALC_SALE_HR_START=8;");
    menu->updateEgaisMenu();
    EXPECT_EQ("10.0.0.7", subscript(181));
    EXPECT_EQ("8080", subscript(182));
    EXPECT_EQ("", subscript(183));
    EXPECT_EQ("Да", subscript(185));
    EXPECT_EQ("08:00 - 22:00", subscript(188));
    EXPECT_EQ(8080u, menu->config.UTM_PORT);
}

TEST_F(MenuAlcoholSettingsTest, ARefusedWriteShowsTheErrorAndChangesNothing)
{
    Menu& m = *menu;
    // Brings the value lines and the running configuration in step with the store before the
    // writes start to fail, so the expected values are the defaults.
    m.updateEgaisMenu();
    refuseWrites();
    const std::string error = "NOTIFICATION_WARNING:Ошибка|выполнения|операции";
    const struct {
        int item;
        std::string keys;
        const char* column;
        const char* stored;
        const char* subscript;
    } cases[] = {
        {181, erase(15) + "10,0,0,7E", "UTM_ADDRESS", "\n", ""},
        {182, erase(5) + "8080E", "UTM_PORT", "0\n", ""},
        {183, erase(3) + "90E", "UTM_TIMEOUT", "60\n", "60 сек."},
        {185, "1E", "PRINT_EGAIS", "0\n", "Нет"},
        {188, "DD8E" "DD20E", "ALC_SALE_HR_START, ALC_SALE_HR_FINISH", "10|22\n", "10:00 - 22:00"},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.item) + " " + c.keys;
        TakeEvents(*m.testApi);
        // A failed save must leave three things alone: the column, the value line and the running
        // configuration, which is checked after the loop. The error has to be the last screen.
        runItem(c.item, c.keys + "E");  // the last Enter ends the error message
        EXPECT_EQ(c.stored, column(c.column)) << name;
        EXPECT_EQ(c.subscript, subscript(c.item)) << name;
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty()) << name;
        EXPECT_EQ(error, shown.back()) << name;
    }
    EXPECT_EQ("", m.config.UTM_ADDRESS);
    EXPECT_EQ(0u, m.config.UTM_PORT);
    EXPECT_EQ(60, m.config.UTM_TIMEOUT);
    EXPECT_FALSE(m.config.PRINT_EGAIS);
    EXPECT_EQ(10, m.config.ALC_SALE_HR_START);
    EXPECT_EQ(22, m.config.ALC_SALE_HR_FINISH);

    // The tobacco price setting: the same choice writes nothing, so no error.
    for (const char* keys : {"E", "2EE"}) {
        TakeEvents(*m.testApi);
        for (uint8_t k : KeysOfText(keys))
            press(k);
        withClock([&] { m.selectTobaccoCostFrom(); return 0; });
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty()) << keys;
        // Enter on the stored choice saves nothing and so meets no error; choosing the other entry
        // tries to write and fails.
        EXPECT_EQ(std::string(keys) != "E", shown.back() == error) << keys;
        EXPECT_EQ("0\n", column("TOBACCO_COST_FROM")) << keys;
        EXPECT_EQ(0, m.config.TOBACCO_COST_FROM) << keys;
    }
}

// ---- the minimum price of a bottle ----

TEST_F(MenuExciseTest, MinimumPriceOfABottleFromThePriceStore)
{
    ZoneGuard zone("UTC0");
    ClockGuard clock(LocalTime(2026, 6, 1, 12, 0));
    Menu& m = *menu;
    // One table with one row of strength, above 28 and up to 40 per cent. Its prices are kopecks
    // for half a litre and are scaled by capacity: 33000 * 0.7 / 0.5 = 46200 and 33000 * 0.375 /
    // 0.5 = 24750. The 0.45 l bottle pays the full half litre, and 45 per cent finds no row and
    // gives 0.
    MRP::MRPtables tables;
    tables = nlohmann::json::parse(R"([
      {"start_date": "2025-01-01", "data": [
        {"cond": {"gt": 28, "lte": 40}, "price": {"vodka": 33000, "cognac": 44000, "brandy": 38000, "liquor": 22000, "champagne": 28000}}]}
    ])");
    ASSERT_EQ(0, m.mrpDb->insert(tables));
    auto bottle = [](const char* typeCode, double capacity, double content, bool alcohol = true) {
        Position_new p;
        p.goods_type = GoodsData::GOODS_ALCOHOL;
        p.alcohol = alcohol;
        p.alc_type_code = typeCode;
        p.capacity = capacity;
        p.alc_content = content;
        return p;
    };
    const struct {
        const char* name;
        Position_new position;
        uint64_t mrp;
        // Tells whether the store was asked at all. A price of 0 alone cannot show that, since it
        // also stands for a missing row.
        bool queried;
    } cases[] = {
        {"vodka 0.7 l", bottle("200", 0.7, 40), 46200, true},
        {"vodka 0.5 l", bottle("200", 0.5, 40), 33000, true},
        {"vodka 0.45 l counts as 0.5 l", bottle("200", 0.45, 40), 33000, true},
        {"vodka 0.375 l", bottle("200", 0.375, 40), 24750, true},
        {"vodka of 45 % has no row", bottle("200", 0.5, 45), 0, true},
        {"beer 261 is not excise alcohol", bottle("261", 0.5, 5), 0, false},
        {"no alcohol flag", bottle("200", 0.5, 40, false), 0, false},
    };
    for (const auto& c : cases) {
        FreshLogDb(logPath());
        // The static result is set to a value the table cannot give; if it is still there after
        // the call, no query was made.
        MRP::MRPdb::mrp = 777;  // a query always sets it
        EXPECT_EQ(c.mrp, m.getAlcoholMRP(c.position)) << c.name;
        EXPECT_EQ(c.queried, MRP::MRPdb::mrp != 777) << c.name;
        EXPECT_EQ(!c.queried, logged("getAlcoholMRP Not excise alcohol!")) << c.name;
        EXPECT_EQ(c.queried, logged("getAlcoholMRP Date: 2026-06-01 AlcTypeCode: 200")) << c.name;
    }
    // The catalogue's vodka as the sale finds it.
    ASSERT_EQ(0, m.goodsNew->findGood(kVodka, m.goods, &m.position));
    EXPECT_EQ(33000u, m.getAlcoholMRP(m.position));
    // A day before the first table knows no price.
    ClockGuard before(LocalTime(2024, 12, 31, 12, 0));
    // The second guard replaces the date for the rest of the test. The table starts on 2025-01-01,
    // so a day in 2024 gets 0.
    EXPECT_EQ(0u, m.getAlcoholMRP(m.position));
}

// ---- the paper-out checks of the printer ----

class PaperOutTest : public MenuExciseTest {
protected:
    // The old file is removed first and a new one written, so each case reads only its own
    // content. The tests tell the paper state from the first number: 4 has paper and 12 has not,
    // and the two differ in the bit worth 8.
    void boardStatus(const std::string& content)
    {
        const std::string path = LcdRoot().at("/run/board_status");
        ::unlink(path.c_str());
        LcdRoot().writeFile("/run/board_status", content);
    }
    void TearDown() override
    {
        ::unlink(LcdRoot().at("/run/board_status").c_str());
        // The status file is removed before the base fixture cleans up, so that the missing paper
        // does not carry over to another test.
        MenuExciseTest::TearDown();
    }
    // The next key the keypad gives, to see where a key wait stopped.
    int nextKey()
    {
        press(KEY_9);
        return withClock([&] { return menu->keypad->key1_get(0); });
    }
};

TEST_F(PaperOutTest, NoPaperBitAsksForPaperUntilTheCancelKey)
{
    Menu& m = *menu;
    boardStatus("12 1250");  // no paper, printer off
    // This check looks and logs but draws nothing and waits for no key; isPaperOut below adds the
    // message and the wait.
    EXPECT_EQ(1, Printer::isPaperOutSimple());
    EXPECT_TRUE(logged("================> Paper is out"));
    EXPECT_TRUE(screens().empty());

    FreshLogDb(logPath());
    m.lcd->displayClear();
    // Enter and 1 do not end the message, Cancel does, and the 5 has to remain in the queue for
    // whoever reads next.
    for (uint8_t k : KeysOfText("E1C5"))
        press(k);
    EXPECT_EQ(1, withClock([&] { return Printer::isPaperOut(m.lcd.get(), m.keypad.get()); }));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Вставьте|бумагу| | "}), screens());
    EXPECT_TRUE(logged("================> Paper is out key pressed"));
    EXPECT_EQ(KEY_5, withClock([&] { return m.keypad->key1_get(0); }));  // the key after Cancel is left
    ExpectGoldenScreen("paper_out");
}

TEST_F(PaperOutTest, WithPaperNothingIsShownAndWaitkeyStopsOnItsKey)
{
    Menu& m = *menu;
    for (const char* status : {"0 1250", "4 1250", "16 1250"}) {
        boardStatus(status);
        FreshLogDb(logPath());
        EXPECT_EQ(0, Printer::isPaperOutSimple()) << status;
        EXPECT_EQ(0, Printer::isPaperOut(m.lcd.get(), m.keypad.get())) << status;
        EXPECT_TRUE(screens().empty()) << status;
        EXPECT_FALSE(logged("Paper is out")) << status;
    }
    // waitkey drops keys until it meets the one it was given: Cancel is skipped, 1 ends the wait,
    // and Enter is left for nextKey.
    for (uint8_t k : KeysOfText("C1E"))
        press(k);
    withClock([&] { Printer::waitkey(KEY_1, m.keypad.get()); return 0; });
    EXPECT_EQ(KEY_ENTER, nextKey());
}

// ---- the alcohol module exchange against utmsim ----

class MenuUtmTest : public MenuAlcoholSettingsTest {
protected:
    void TearDown() override
    {
        // The server is stopped before the base fixture takes away the menu and its files.
        utm.reset();
        MenuAlcoholSettingsTest::TearDown();
    }
    // A module in `mode` on a free port, configured with a short time-out.
    void startUtm(utmsim::Mode mode = utmsim::Mode::Normal)
    {
        utmsim::Config c;
        c.mode = mode;
        // Replaces an earlier server, so its counters and cheques start empty. The port is known
        // after Start, so the settings are written last.
        utm = std::make_unique<utmsim::Server>(c);
        ASSERT_TRUE(utm->Start()) << utm->error();
        configure("127.0.0.1", utm->port());
    }
    static void configure(const std::string& address, unsigned port)
    {
        // The time-out of one second is below the 30 the menu accepts and is therefore written
        // with SQL; it keeps the unanswered cases short. LAST_FD=41 makes 42 the number of the
        // next document.
        SqliteRows(configDb(), "UPDATE CONFIG SET UTM_ADDRESS=?, UTM_PORT=" + std::to_string(port) +
                                   ", UTM_TIMEOUT=1, ORGANIZATION_INN='7701234567', ORGANIZATION_KPP='770101001', "
                                   "LAST_FD=41;",
                   {address});
    }
    // A port that nothing listens on.
    static unsigned closedPort()
    {
        // Starting a server gets a free port from the system, and stopping it leaves a number that
        // refuses connections.
        utmsim::Server probe(utmsim::Config{});
        EXPECT_TRUE(probe.Start());
        const unsigned port = probe.port();
        probe.Stop();
        return port;
    }
    // Builds a filled cheque with one bottle for each character in marks. Use different
    // characters, as a cheque does not take the same mark twice. The prices are in kopecks, and
    // the sign stays empty until the module has answered.
    EGAIS::Utm::Cheque saleCheque(uint64_t number, std::initializer_list<char> marks)
    {
        EGAIS::Utm::Cheque c;
        c.inn = "7701234567";
        c.kpp = "770101001";
        c.address = Cp("г. Москва");
        c.name = Cp("ООО Ромашка");
        c.kassa = "9999078900001234";
        c.shift = 3;
        c.number = number;
        c.datetime = "1712261530";
        for (char m : marks) {
            EGAIS::Utm::Cheque::Bottle b;
            b.price = 50000;
            b.barcode = AlcoholMark(m);
            b.ean = kVodka;
            b.volume = 0.5;
            EXPECT_EQ(EGAIS::Utm::Cheque::Err::OK, c.addBottle(b, "0123456789012345678"));
        }
        return c;
    }
    std::unique_ptr<utmsim::Server> utm;
};

// The address given to the test server wins only while that server runs and only as http with a
// numeric IPv4 address and a port from 1 to 65535. Otherwise the configured one is used, and a log
// entry is made just when the server was running. The configured values are put together as they
// stand, even an empty address or port 0.
TEST_F(MenuUtmTest, UrlOfTheConfigurationAndOfTheTestServer)
{
    Menu& m = *menu;
    const struct {
        const char* address;
        unsigned port;
        bool server;  // the test server runs (-t)
        const char* given;
        const char* url;
        bool ignoredLogged;
    } cases[] = {
        {"10.0.0.7", 8080, false, "", "http://10.0.0.7:8080", false},
        {"10.0.0.7", 0, false, "", "http://10.0.0.7:0", false},
        {"", 8080, false, "", "http://:8080", false},
        {"10.0.0.7", 8080, true, "http://127.0.0.1:9000", "http://127.0.0.1:9000", false},
        {"10.0.0.7", 8080, true, "http://name:80", "http://10.0.0.7:8080", true},
        {"10.0.0.7", 8080, true, "ftp://1.2.3.4:80", "http://10.0.0.7:8080", true},
        {"10.0.0.7", 8080, true, "http://1.2.3.4:0", "http://10.0.0.7:8080", true},
        {"10.0.0.7", 8080, true, "http://1.2.3.4:65536", "http://10.0.0.7:8080", true},
        {"10.0.0.7", 8080, false, "http://127.0.0.1:9000", "http://10.0.0.7:8080", false},
    };
    for (const auto& c : cases) {
        configure(c.address, c.port);
        FreshLogDb(logPath());
        m.testApiEnabled = c.server;
        m.testApi->setUtmUrl(c.given);
        EXPECT_EQ(c.url, m.getUtmUrl()) << c.given;
        EXPECT_EQ(c.ignoredLogged, logged("UTM url of the test server ignored")) << c.given;
    }
    // Takes the override back, so the rest of the fixture works with the configured address again.
    m.testApi->setUtmUrl("");
    m.testApiEnabled = false;
}

TEST_F(MenuUtmTest, ProbeBeforePaymentAndTheCheckItem)
{
    Menu& m = *menu;
    // A cheque without bottles reaches no module.
    startUtm();
    EXPECT_TRUE(m.isAlcoholPayExit(EGAIS::Utm::Cheque()));
    // No request may arrive for a cheque without bottles, so a sale without excise goods does not
    // depend on the module. The cheque with a bottle below makes exactly one.
    EXPECT_EQ(0u, utm->requests());
    const EGAIS::Utm::Cheque cheque = saleCheque(42, {'A'});
    EXPECT_TRUE(withClock([&] { return m.isAlcoholPayExit(cheque); }));
    EXPECT_EQ(1u, utm->requests());

    TakeEvents(*m.testApi);
    runItem(184, "E");
    EXPECT_EQ(kHeaderMessage + "Связь с УТМ|установлена.|Возможна продажа|подакцизного алкоголя|через ЕГАИС.",
              screens().back());

    // The module gone: Cancel, or no answer for 10 s, ends the payment.
    const unsigned gone = closedPort();
    configure("127.0.0.1", gone);
    const std::string retry = kHeaderMessage +
                              "Нет связи с УТМ.|Для продажи|алкогольной продукции|необходимо соединение с "
                              "УТМ.|Повторить тест соединения?";
    // The key 1 does not answer the question and Cancel ends it. With no key at all the question
    // ends by itself, which needs the longer limit given to withClock.
    for (const char* keys : {"1C", ""}) {
        TakeEvents(*m.testApi);
        for (uint8_t k : KeysOfText(keys))
            press(k);
        EXPECT_FALSE(withClock([&] { return m.isAlcoholPayExit(cheque); }, 20000)) << keys;
        EXPECT_EQ(retry, screens().back()) << keys;
    }
    TakeEvents(*m.testApi);
    runItem(184, "E");
    EXPECT_EQ(kHeaderMessage +
                  "Нет связи с УТМ.|Для продажи|алкогольной продукции|необходимо соединение с УТМ.| ",
              screens().back());

    // Enter after the module is back goes on.
    auto f = std::async(std::launch::async, [&] { return m.isAlcoholPayExit(cheque); });
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Повторить тест соединения?"));
    // Changed while the question is open. The retry succeeds only if it reads the address from the
    // store again instead of keeping the one it started with.
    configure("127.0.0.1", utm->port());
    press(KEY_ENTER);
    EXPECT_TRUE(finish(f));
}

TEST_F(MenuUtmTest, ChequeHeaderFromTheConfigurationAndTheKind)
{
    ZoneGuard zone("UTC0");
    ClockGuard clock(LocalTime(2026, 12, 17, 15, 30));
    Menu& m = *menu;
    configure("127.0.0.1", 1);
    SqliteRows(configDb(), "UPDATE CONFIG SET ORGANIZATION_NAME=?, CALCULATION_ADDRESS=?;",
               {Cp("ООО Ромашка"), Cp("г. Москва")});
    // Loads the four keys into the running configuration, as they were written to the database
    // behind the menu's back.
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(
                     1, ::ORGANIZATION_INN | ::ORGANIZATION_KPP | ::ORGANIZATION_NAME | ::CALCULATION_ADDRESS,
                     &m.config));
    for (int kind : {1, 2, 3, 4}) {
        EGAIS::Utm::Cheque c = saleCheque(0, {'A', 'B'});
        // Emptied so that the value checked below must come from the configuration; the number 0
        // passed above serves the same purpose.
        c.inn.clear();
        m.prepareUtmCheque(c, static_cast<Receipt_new::REC_TYPE>(kind));
        EXPECT_EQ("7701234567", c.inn) << kind;
        EXPECT_EQ("770101001", c.kpp) << kind;
        EXPECT_EQ(Cp("ООО Ромашка"), c.name) << kind;
        EXPECT_EQ(Cp("г. Москва"), c.address) << kind;
        EXPECT_EQ(42u, c.number) << kind;  // LAST_FD + 1
        EXPECT_EQ("1712261530", c.datetime) << kind;
        // Kinds 2 and 3 turn the price negative, 1 and 4 leave it positive. The date is written as
        // day, month, year, hour and minute with two digits each, so 17.12.2026 15:30 is
        // 1712261530.
        const int64_t price = kind == 2 || kind == 3 ? -50000 : 50000;
        for (const auto& b : c.bottles)
            EXPECT_EQ(price, b.price) << kind;
    }
}

// What counts is a signature in the answer: with one the cheque is sent even at status 500, and
// without one it fails. No answer at all and a refused connection show the message about the link,
// while an unusable answer shows the one about the module's error.
TEST_F(MenuUtmTest, SendingTheChequeAndItsCounterpart)
{
    Menu& m = *menu;
    const std::string noLink = kHeaderMessage +
                               "Нет связи|с УТМ.|Для продажи алкогольной продукции|необходимо соединение с "
                               "УТМ.|Проверьте ваши настройки ЕГАИС";
    const std::string utmError = kHeaderMessage +
                                 "Ошибка|УТМ!|Для продажи алкогольной продукции|необходима передача чека в "
                                 "УТМ.|Проверьте ваши настройки ЕГАИС.";
    const struct {
        const char* name;
        utmsim::Mode mode;
        bool sent;
        std::string shown;
    } cases[] = {
        {"accepted", utmsim::Mode::Normal, true, ""},
        {"status 500 with a signature", utmsim::Mode::Status500, true, ""},
        {"an empty signature", utmsim::Mode::EmptySign, false, utmError},
        {"an answer that is no XML", utmsim::Mode::NotXml, false, utmError},
        {"never answered", utmsim::Mode::Silent, false, noLink},
        {"refused", utmsim::Mode::Refuse, false, noLink},
    };
    for (const auto& c : cases) {
        startUtm(c.mode);
        EGAIS::Utm::Cheque cheque = saleCheque(42, {'A'});
        TakeEvents(*m.testApi);
        if (!c.sent)
            press(KEY_ENTER);
        EXPECT_EQ(c.sent, withClock([&] { return m.sendUtmCheque(cheque); }, 20000)) << c.name;
        // The signature is kept in the cheque only after success, so an empty one marks a cheque
        // that was not sent.
        EXPECT_EQ(c.sent, !cheque.sign.empty()) << c.name;
        const std::vector<std::string> shown = screens();
        if (c.shown.empty())
            EXPECT_TRUE(shown.empty() || shown.back().find("УТМ") == std::string::npos) << c.name;
        else
            EXPECT_EQ(c.shown, shown.back()) << c.name;
        if (c.mode == utmsim::Mode::Normal) {
            ASSERT_EQ(1u, utm->cheques().count(42)) << c.name;
            EXPECT_EQ(1u, utm->cheques().at(42).bottles.size());
            // The cancelling counterpart: number + 1000000, negative prices.
            ~cheque;
            // The operator changed the cheque in place: number 42 became 1000042 and the price
            // -50000, which the module receives as -500.00. Applying it a second time restores 42.
            // The module then holds both cheques and has marked the first as cancelled.
            EXPECT_TRUE(withClock([&] { return m.sendUtmCheque(cheque); }));
            ~cheque;
            EXPECT_EQ(42u, cheque.number);
            const auto held = utm->cheques();
            ASSERT_EQ(1u, held.count(1000042));
            EXPECT_EQ("-500.00", held.at(1000042).bottles.at(0).price);
            EXPECT_TRUE(held.at(42).cancelled);
        }
    }
    // An empty address makes the transfer fail.
    startUtm();
    configure("", utm->port());
    EGAIS::Utm::Cheque cheque = saleCheque(43, {'B'});
    TakeEvents(*m.testApi);
    press(KEY_ENTER);
    EXPECT_FALSE(withClock([&] { return m.sendUtmCheque(cheque); }, 20000));
    EXPECT_EQ(noLink, screens().back());
    // Without an address nothing reaches the running module, although its port is right; the
    // message is the one for a missing link.
    EXPECT_EQ(0u, utm->requests());
}

TEST_F(MenuUtmTest, TheExciseMarkComesFromTheScanner)
{
    Menu& m = *menu;
    const std::vector<std::string> prompt = {Cp("Отсканируйте"), Cp("акцизную марку"), Cp("Данный алкоголь является"),
                                             Cp("подакцизным"), Cp("товаром")};
    // Enter without a scanned mark does not end the prompt. Cancel does and gives an empty text,
    // so callers can treat an empty result as no mark.
    TakeEvents(*m.testApi);
    press(KEY_ENTER);  // Enter with nothing scanned waits on
    press(KEY_CANCEL);
    EXPECT_EQ("", withClock([&] { return m.getAlcoholMark(prompt); }));
    EXPECT_EQ((std::vector<std::string>{kHeaderMessage +
                                        "Отсканируйте|акцизную марку|Данный алкоголь является|подакцизным|товаром"}),
              screens());
    EXPECT_EQ(0, m.scanToInput.load());

    auto f = std::async(std::launch::async, [&] { return m.getAlcoholMark(prompt); });
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Отсканируйте"));
    press(KEY_ENTER);
    // This time the prompt is already open, so the scan goes to it as input. The Enter pressed
    // before it has no effect again.
    m.scannerEmulate(AlcoholMark('C'));
    EXPECT_EQ(AlcoholMark('C'), finish(f));
    // Both pieces of scanner state are back at rest after the prompt; a text left in scannedInput
    // could be taken for the answer to the next one.
    EXPECT_EQ(0, m.scanToInput.load());
    EXPECT_TRUE(m.scannedInput.empty());
}

// ---- the goods search of the sale with its excise and alcohol steps ----

class SaleSearchTest : public MenuExciseTest {
protected:
    void SetUp() override
    {
        MenuExciseTest::SetUp();
        menu->scanToInput = 1;  // as the sale screen holds it
    }
    // The minimum price of 0.5 l vodka of 40 % is `kopecks` per 0.5 l.
    void minimumPrice(int kopecks, const std::string& from = "2025-01-01")
    {
        // Only the vodka price matters here and the others are fillers. Tables pile up in the
        // store, and the start date decides which one applies, so a later call needs a later date
        // to take over.
        MRP::MRPtables tables;
        tables = nlohmann::json::parse(R"([{"start_date": ")" + from + R"(", "data": [{"cond": {"gt": 28, "lte": 40},
            "price": {"vodka": )" + std::to_string(kopecks) +
                                       R"(, "cognac": 1, "brandy": 1, "liquor": 1, "champagne": 1}}]}])");
        ASSERT_EQ(0, menu->mrpDb->insert(tables));
    }
    // The search of `code` on the menu thread; `mark` scanned at the mark's
    // prompt (nothing: the cashier cancels it), then `keys`.
    void search(const std::string& code, const std::string& mark = "", const std::string& keys = "")
    {
        Menu& m = *menu;
        TakeEvents(*m.testApi);
        FreshLogDb(logPath());
        // The search runs on a second thread because the mark has to be scanned while its prompt
        // is open.
        auto f = std::async(std::launch::async, [&] { m.search_goods(code); return 0; });
        // Vodka is the one good here that asks for a mark. Waiting for the prompt first keeps the
        // scan and the keys from arriving too early, and the remaining keys are queued after it to
        // answer the later messages.
        if (code == kVodka) {
            EXPECT_TRUE(EventsPeek::waitQueued(*m.testApi, "Отсканируйте")) << code;
            if (mark.empty())
                press(KEY_CANCEL);
            else
                m.scannerEmulate(mark);
        }
        for (uint8_t k : KeysOfText(keys))
            press(k);
        finish(f);
    }
    // Joins all screens into one text, so a test can look for a message without knowing what was
    // drawn around it. It empties the event queue like screens().
    std::string shown()
    {
        std::string all;
        for (const std::string& s : screens())
            all += s + "\n";
        return all;
    }
    size_t lines() const { return menu->receipt.positions.size(); }
    size_t bottles() const { return menu->receipt.utm_cheque.bottles.size(); }
};

TEST_F(SaleSearchTest, ARepeatedOrdinaryCodeCountsAndATavrinCodeGoesOnItsGood)
{
    Menu& m = *menu;
    m.config.INC_POS = 1;
    search(kOrdinary);
    search(kOrdinary);
    // The second search raised the count of the first line to 2 and the receipt to 2 * 5000 =
    // 10000 without adding a line.
    ASSERT_EQ(1u, lines());
    EXPECT_EQ(2u, m.receipt.positions[0].quantity);
    EXPECT_EQ(10000u, m.receipt.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(1u, m.saleCurrent);

    // The milk's own barcode is a Tavrin code: it becomes the product code
    // and is used up.
    search(kTavrinMilk);
    ASSERT_EQ(2u, lines());
    EXPECT_EQ(kTavrinMilk, m.receipt.positions[1].product_code);
    EXPECT_EQ(kTavrinMilk, m.goods->positions->positions[1].product_code);
    EXPECT_TRUE(m.tavrinCode.empty());
    EXPECT_TRUE(logged("EXIT_FOUND:: prepareExciseGoods OK"));
    // A line with a product code is never counted up.
    search(kTavrinMilk);
    EXPECT_EQ(3u, lines());

    // A refused marked good logs the refusal and adds nothing.
    scan(kShoesMark);
    // The held shoes mark does not fit tobacco, so the search ends after the message that the
    // Enter closes, and the three lines stay.
    search(kTobacco, "", "E");
    EXPECT_EQ(3u, lines());
    EXPECT_TRUE(logged("EXIT_FOUND:: prepareExciseGoods FALSE! Exit"));
}

TEST_F(SaleSearchTest, AnExciseBottleIsAskedForAndChecked)
{
    ZoneGuard zone("UTC0");
    ClockGuard clock(LocalTime(2026, 6, 1, 12, 0));
    Menu& m = *menu;
    // 330.00 lies under the vodka's price of 500.00, so the minimum price lets each bottle through
    // and the refusals below have other causes.
    minimumPrice(33000);
    m.config.INC_POS = 1;  // a bottle is never counted up

    // Cancel at the mark's prompt adds nothing.
    search(kVodka);
    EXPECT_EQ(0u, lines());
    EXPECT_EQ(0u, bottles());
    EXPECT_NE(std::string::npos, shown().find("Отсканируйте|акцизную марку|Данный алкоголь является|подакцизным|товаром"));

    // A mark adds the bottle: price, mark, the good's code, capacity, name.
    search(kVodka, AlcoholMark('A'), "E");  // Enter: the age question
    // The line and the bottle have to appear together, as one without the other would leave the
    // receipt and the alcohol cheque in disagreement.
    ASSERT_EQ(1u, lines());
    ASSERT_EQ(1u, bottles());
    const EGAIS::Utm::Cheque::Bottle& b = m.receipt.utm_cheque.bottles[0];
    EXPECT_EQ(50000, b.price);
    EXPECT_EQ(AlcoholMark('A'), b.barcode);
    EXPECT_EQ(kVodka, b.ean);
    EXPECT_DOUBLE_EQ(0.5, b.volume);
    EXPECT_EQ(Cp("Водка"), b.goodsName);
    EXPECT_EQ(AlcoholMark('A'), m.receipt.positions[0].alc_mark);

    // The first bottle stays on the receipt for all three refusals. Each has its own message: a
    // mark that is already used, a text that is no excise mark, and an old-form mark whose alcohol
    // code does not belong to the good.
    const struct {
        const char* name;
        std::string mark;
        const char* lines;
    } refused[] = {
        {"the same mark", AlcoholMark('A'),
         "Данный подакцизный|товар уже добавлен в чек!|Алкогольный товар:|Водка| "},
        {"no mark", std::string(150, '?'),
         "Считана|не алкогольная марка!|Данный товар|является подакцизным.| "},
        {"an old mark of another alcohol code", "22N1a2B00000000000Zc3D41012" "0123456789" "abcdefghijABCDEFGHIJ0123456789Z",
         "Неверный|алкокод товара!|Проверьте алкокод данного|товара в Кабинете Орвика.| "},
    };
    for (const auto& c : refused) {
        search(kVodka, c.mark, "E");
        EXPECT_NE(std::string::npos, shown().find(c.lines)) << c.name;
        EXPECT_EQ(1u, lines()) << c.name;
        EXPECT_EQ(1u, bottles()) << c.name;
    }
}

// Mark A is tried three times: without a price table, against a minimum of 60000 above the price
// of 50000, and against 33000. The third attempt can succeed only because both refusals took their
// bottle out of the cheque again.
TEST_F(SaleSearchTest, TheMinimumPriceDecidesAndARefusalTakesOnlyItsOwnBottle)
{
    ZoneGuard zone("UTC0");
    ClockGuard clock(LocalTime(2026, 6, 1, 12, 0));
    Menu& m = *menu;
    m.receipt.setIsBuyer18yearsOld(true);

    // No table: the bottle goes, the table request is made without screens.
    search(kVodka, AlcoholMark('A'), "E");
    EXPECT_EQ(0u, lines());
    EXPECT_EQ(0u, bottles());
    EXPECT_NE(std::string::npos, shown().find("МРЦ|не найдена!"));
    EXPECT_TRUE(logged("Menu::requestMRPtables"));

    // Above the price of the good: refused with both prices.
    minimumPrice(60000);
    search(kVodka, AlcoholMark('A'), "E");
    EXPECT_EQ(0u, lines());
    EXPECT_EQ(0u, bottles());
    EXPECT_NE(std::string::npos, shown().find("Цена|меньше МРЦ!|Цена - 500.00 руб.|МРЦ - 600.00 руб."));

    // The first bottle sold within the hours; the second refused by the
    // clock leaves the first one in the cheque.
    minimumPrice(33000, "2026-01-01");  // the newer table holds
    m.config.CHECK_ALC_SALE_TIME = true;
    m.config.ALC_SALE_HR_START = 10;
    m.config.ALC_SALE_HR_FINISH = 22;
    search(kVodka, AlcoholMark('A'));
    ASSERT_EQ(1u, lines());
    // The second guard moves the time to one minute past the end of the sale hours, while the line
    // sold before stays on the receipt.
    ClockGuard late(LocalTime(2026, 6, 1, 22, 1));
    search(kVodka, AlcoholMark('B'), "E");
    EXPECT_EQ(1u, lines());
    ASSERT_EQ(1u, bottles());
    // A refusal must remove the bottle it has just added, B, and not empty the cheque or take the
    // first one.
    EXPECT_EQ(AlcoholMark('A'), m.receipt.utm_cheque.bottles[0].barcode);
}

// A weight barcode of a weighed good adds it with the barcode's weight; one
// whose goods code finds no weighed good is looked up whole, as any code.
TEST_F(SaleSearchTest, AWeightBarcodeOfAWeighedGoodAddsItWithItsWeight)
{
    Menu& m = *menu;
    // The barcode field holds the five-digit goods code that the weight barcodes contain. The
    // cheese is weighed, type 64; the salt is not, so its code inside a weight barcode must not be
    // accepted.
    addGood("Сыр", "47113", "64", 40000);
    addGood("Соль", "12345", "1", 3000);
    // 2147113002502 splits into 21, the goods code 47113, the weight 00250 and the check digit 2.
    // At 40000 per kilogram, 250 g cost 250 * 40000 / 1000 = 10000. The beginning 30 works the
    // same way.
    const struct {
        const char* code;
        bool added;
        uint64_t grams;
        uint64_t sum;
    } cases[] = {
        {"2147113002502", true, 250, 10000},
        {"3047113002504", true, 250, 10000},
        {"2147113000003", false, 0, 0},  // zero weight
        {"2112345999999", false, 0, 0},  // the goods code is no weighed good
        {"2199999002503", false, 0, 0},  // no such goods code
        {"21H7113002502", false, 0, 0},  // letters
    };
    for (const auto& c : cases) {
        m.receipt.positions.clear();
        m.goods->positions->positions.clear();
        // A code that adds nothing shows a message, and the Enter closes it. Both lists were
        // emptied just before, so the line count speaks for this code alone.
        search(c.code, "", c.added ? "" : "E");
        ASSERT_EQ(c.added ? 1u : 0u, lines()) << c.code;
        if (c.added) {
            EXPECT_EQ(c.grams, m.receipt.positions[0].quantity) << c.code;
            EXPECT_EQ(c.sum, m.receipt.positions[0].total_pos_sum) << c.code;
            EXPECT_EQ("Сыр", Utf(m.receipt.positions[0].goods_name)) << c.code;
        } else {
            EXPECT_TRUE(logged("search_goods")) << c.code;
        }
    }
}
