// Excise goods on a running Varno: tobacco, shoes, clothes and milk marks,
// the tobacco price against its MRC, vodka's sale hours and the repeated
// code, entered through the sale screen with codes handed over by the test
// server's "SCANNER" task and keys from the keyboard stand-in; what the
// storage holds of a paid receipt.
#include "varno_excise_fixture.h"

using namespace excise;

namespace {

// The lines that show `name`.
size_t Count(const std::vector<std::string>& lines, const std::string& name)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(name) != std::string::npos;
    }));
}

}  // namespace

class VarnoExciseSale : public VarnoExcise {
protected:
    // The shift is opened at the platform clock, which a test may set first:
    // a shift of more than 24 hours is closed by the register.
    void startInSale(const std::string& config = "")
    {
        ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        prepareExciseStores();
        if (!config.empty())
            SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET " + config + ";");
        startVarno();
        loginIntoSale();
    }
    // A scan whose screen shows `expect`, then `key` (if any) until the sale
    // screen comes back; the lines of the receipt afterwards.
    std::vector<std::string> scanThen(const std::string& code, const std::string& expect, const std::string& key = "")
    {
        const size_t mark = events().size();
        EXPECT_TRUE(scanCode(code, expect)) << expect << diagnostics();
        if (!key.empty()) {
            EXPECT_TRUE(pressFor(key, "salesListScreen")) << key << diagnostics();
        }
        EXPECT_TRUE(waitEvents(mark, "salesListScreen")) << diagnostics();
        return saleLines();
    }
    // A warning past `mark` that goes by itself after its seconds of the
    // platform clock, until the sale screen is back.
    bool letGo(size_t mark)
    {
        return DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "salesListScreen"); }, 20);
    }
    // A text of the stored configuration in UTF-8 (the start-up takes the
    // organisation's name and address from the registration).
    std::string stored(const std::string& column) const
    {
        std::string text = configColumn(column);
        if (!text.empty())
            text.pop_back();
        int err = 0;
        return EncodeConvertor().CP866toUTF8(text, &err);
    }
    // The product codes (tag 1162) of the positions of an archived receipt,
    // empty for a position without one.
    std::vector<std::string> productCodes(uint32_t fd)
    {
        std::vector<std::string> codes;
        for (const fiscal::Tlv& t : archived(fd))
            if (t.tag == 1059) {
                const std::vector<fiscal::Tlv> inner = fiscal::Parse(t.value);
                const fiscal::Tlv* code = fiscal::Find(inner, 1162);
                codes.push_back(code ? std::string(code->value.begin(), code->value.end()) : "");
            }
        return codes;
    }
};

TEST_F(VarnoExciseSale, TobaccoPacksTheirAgeQuestionAndTheLinearBarcode)
{
    startInSale();
    setClockAt(::time(nullptr) + 60);
    const std::string tobacco = "Сигареты";
    const std::string first = Pack("Xy12345", "015000");
    // The first pack asks for the age with the date 18 years back.
    size_t mark = events().size();
    ASSERT_TRUE(scanCode(first, "Проверьте паспорт")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "покупателя: " + yearsBack(18))) << events().substr(mark);
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    EXPECT_EQ(1u, Count(saleLines(), tobacco)) << events().substr(events().rfind("salesListScreen"));
    // A second pack asks nothing; the same pack again is refused for 3 s.
    mark = events().size();
    EXPECT_EQ(2u, Count(scanThen(Pack("Xy12346", "015000"), "salesListScreen"), tobacco));
    EXPECT_FALSE(eventsHoldAfter(mark, "Проверьте паспорт"));
    mark = events().size();
    ASSERT_TRUE(scanCode(first, "отсканирован!")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "\"Данный код\",\"маркировки\",\"уже\",\"отсканирован!\""));
    ASSERT_TRUE(letGo(mark)) << diagnostics();
    EXPECT_EQ(2u, Count(saleLines(), tobacco));

    // By its linear barcode: the warning, which a scan does not end; Cancel
    // adds nothing, Enter adds the pack without a product code.
    for (const char* key : {"KEY_CANCEL", "KEY_ENTER"}) {
        mark = events().size();
        ASSERT_TRUE(scanCode(kTobacco, "Считан линейный")) << key << diagnostics();
        EXPECT_TRUE(eventsHoldAfter(mark, "\"штрих-код,\"")) << key;
        const size_t warned = events().size();
        ASSERT_TRUE(scan(kOrdinary, "KEY")) << key << diagnostics();
        // The warning's wait takes the key after the scan: nothing came between.
        const size_t pressed = events().size();
        ASSERT_TRUE(pressFor(key, "salesListScreen")) << key << diagnostics();
        const size_t taken = session_.keyEnd(pressed, key);
        EXPECT_EQ(std::string::npos, events().substr(0, taken).find("salesListScreen", warned))
            << key << events().substr(warned);
        EXPECT_EQ(std::string(key) == "KEY_ENTER" ? 3u : 2u, Count(saleLines(), tobacco)) << key;
    }

    // Paid in cash: the storage holds the packs' product codes.
    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    const uint32_t fd = static_cast<uint32_t>(std::stoul(SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;")));
    varno_.kill();
    stopCore();
    const std::vector<std::string> codes = productCodes(fd);
    ASSERT_EQ(3u, codes.size());
    EXPECT_FALSE(codes[0].empty());
    EXPECT_FALSE(codes[1].empty());
    EXPECT_NE(codes[0], codes[1]);
    EXPECT_EQ("", codes[2]);
}

TEST_F(VarnoExciseSale, MarksAgainstGoodsTypesTheMilkCodeAndTheRepeatedCode)
{
    startInSale("INC_POS=1");
    const std::string typeMessage = "\"Тип товара\",\" не совпадает\",\"с типом\",\"DataMatrix!\"";
    const struct {
        const char* name;
        std::string code;
        std::string shown;      // awaited after the scan
        const char* key;        // then pressed until the sale screen, if any
        const char* line;       // the good whose lines are counted
        size_t lines;
    } cases[] = {
        {"ordinary good", kOrdinary, "salesListScreen", "", "Хлеб", 1},
        {"ordinary good again: its count goes up", kOrdinary, "salesListScreen", "", "Хлеб", 1},
        {"shoes mark on the ordinary good: a new shoes line", ShoesMark(kOrdinary), "salesListScreen", "", "Хлеб", 2},
        {"shoes mark on the tobacco good", ShoesMark(kTobacco), typeMessage, "KEY_ENTER", "Сигареты", 0},
        {"clothes mark on the clothes good", ClothesMark(kClothes), "salesListScreen", "", "Куртка", 1},
        {"shoes mark on the clothes good", ShoesMark(kClothes, "SERIAL0000003"), typeMessage, "KEY_ENTER", "Куртка", 1},
        {"the Tavrin milk good", kTavrinMilk, "salesListScreen", "", "Молоко", 1},
        {"the milk good again: a line with a product code is not counted up", kTavrinMilk, "salesListScreen", "",
         "Молоко", 2},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = scanThen(c.code, c.shown, c.key);
        EXPECT_EQ(c.lines, Count(lines, c.line)) << c.name;
    }
    EXPECT_TRUE(WaitForVarnoLog(root_, "count increased")) << diagnostics();
}

TEST_F(VarnoExciseSale, VodkaTakesItsExciseMarkWithinTheSaleHours)
{
    setClockDaysOn(1, 21, 0);
    startInSale("CHECK_ALC_SALE_TIME=1, ALC_SALE_HR_START=9, ALC_SALE_HR_FINISH=22");
    const std::string vodka = "Водка";
    const std::string refused = "только с 09.00 до 22.00!";
    setClockDaysOn(1, 22, 0);
    // The prompt for the mark; Cancel adds nothing.
    ASSERT_TRUE(scanCode(kVodka, "\"Отсканируйте\",\"акцизную марку\"")) << diagnostics();
    // The receipt is still empty: the sum entry again.
    ASSERT_TRUE(pressFor("KEY_CANCEL", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    EXPECT_EQ(0u, Count(saleLines(), vodka));
    // A mark, the age question, the bottle at 22:00.
    ASSERT_TRUE(scanCode(kVodka, "акцизную марку")) << diagnostics();
    ASSERT_TRUE(scanCode(AlcoholMark('A'), "Проверьте паспорт")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    EXPECT_EQ(1u, Count(saleLines(), vodka));

    const struct {
        const char* name;
        int day, hour, minute;
        std::string mark;
        std::string shown;  // empty: the bottle joins the receipt
        size_t lines;
    } cases[] = {
        {"22:01", 1, 22, 1, AlcoholMark('B'), refused, 1},
        // The refused bottle left the cheque: its mark is not "already added".
        {"08:59", 2, 8, 59, AlcoholMark('B'), refused, 1},
        {"the same mark", 2, 9, 30, AlcoholMark('A'), "\"товар уже добавлен в чек!\",\"Алкогольный товар:\",\"Водка\"", 1},
        {"no mark", 2, 9, 31, "0123456789", "\"не алкогольная марка!\"", 1},
        {"09:32", 2, 9, 32, AlcoholMark('B'), "", 2},
    };
    for (const auto& c : cases) {
        setClockDaysOn(c.day, c.hour, c.minute);
        ASSERT_TRUE(scanCode(kVodka, "акцизную марку")) << c.name << diagnostics();
        const size_t mark = events().size();
        ASSERT_TRUE(scanCode(c.mark, c.shown.empty() ? "salesListScreen" : c.shown)) << c.name << diagnostics();
        if (!c.shown.empty()) {
            ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << c.name << diagnostics();
        }
        EXPECT_EQ(c.lines, Count(saleLines(), vodka)) << c.name << diagnostics();
        EXPECT_FALSE(eventsHoldAfter(mark, "Проверьте паспорт")) << c.name << ": asked once a receipt";
    }

    // Paying probes the module first; stopped, it is offered again, and
    // Cancel ends the payment with nothing in the storage.
    const size_t probes = utmRequests().size();
    payCash("KEY_ENTER", {"KEY_1", "KEY_0", "KEY_0", "KEY_0"});
    EXPECT_GT(utmRequests().size(), probes);
    ASSERT_TRUE(pressFor("KEY_CANCEL", "salesListScreen")) << diagnostics();
    stopUtm();
    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "Повторить тест соединения?", 3 * kUtmTimeout + 10)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "salesListScreen")) << diagnostics();
    EXPECT_EQ(2u, Count(saleLines(), vodka));
    EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    EXPECT_EQ(-1, varno_.exitCode(0));
    varno_.kill();
    stopCore();
    EXPECT_EQ(2u, lastFd()) << "the registration and the shift's opening only";
}

TEST_F(VarnoExciseSale, AVodkaReceiptGoesToTheModuleBeforeTheCoreAndOnlyThen)
{
    setClockDaysOn(1, 12, 0);
    startInSale("PRINT_EGAIS=1");
    // A receipt without bottles never reaches the module.
    EXPECT_TRUE(scanCode(kOrdinary, "salesListScreen")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_5", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    EXPECT_TRUE(utmRequests().empty());

    // The vodka: the module gets the cheque, then the core closes the receipt.
    const uint64_t lastFd = std::stoull(configColumn("LAST_FD"));
    ASSERT_TRUE(scanCode(kVodka, "акцизную марку")) << diagnostics();
    ASSERT_TRUE(scanCode(AlcoholMark('A'), "Проверьте паспорт")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 30)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "send UTM(EGAIS) cheque")) << diagnostics();
    std::string cheque;
    for (const auto& e : std::filesystem::directory_iterator(root_.at("/utm")))
        if (e.path().filename().string().rfind("part-", 0) == 0)
            cheque = ReadWholeFile(e.path().string());
    for (const std::string& attribute : std::vector<std::string>{std::string("inn=\"") + kInn + "\"", std::string("kpp=\"") + kKpp + "\"",
          std::string("kassa=\"") + fiscal::kFnNumber + "\"", "number=\"" + std::to_string(lastFd + 1) + "\"",
          "address=\"" + stored("CALCULATION_ADDRESS") + "\"", "name=\"" + stored("ORGANIZATION_NAME") + "\"", "barcode=\"" + AlcoholMark('A') + "\""})
        EXPECT_NE(std::string::npos, cheque.find(attribute)) << attribute << "\n" << cheque;
    const size_t date = cheque.find("datetime=\"");
    ASSERT_NE(std::string::npos, date) << cheque;
    const time_t day = platformDay_;
    struct tm tm;
    localtime_r(&day, &tm);
    char ddmmyy[16];
    std::strftime(ddmmyy, sizeof ddmmyy, "%d%m%y12", &tm);
    EXPECT_EQ(ddmmyy, cheque.substr(date + 10, 8)) << cheque;
    size_t bottles = 0;
    for (size_t at = cheque.find("<Bottle"); at != std::string::npos; at = cheque.find("<Bottle", at + 1))
        ++bottles;
    EXPECT_EQ(1u, bottles) << cheque;
    EXPECT_EQ(0u, utmCheques().rfind(std::to_string(lastFd + 1) + " 1 accepted ", 0)) << utmCheques();
    // The slip with the module's URL follows the receipt.
    waitForPage("utmsim");
    EXPECT_NE(std::string::npos, pages().find("utmsim")) << pages();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    varno_.kill();
    stopCore();
    EXPECT_EQ(lastFd + 1, this->lastFd());
}

TEST_F(VarnoExciseSale, TobaccoPriceAgainstThePacksMrc)
{
    startInSale("TOBACCO_COST_FROM=0");
    const std::string notEqual = "\"Цена не равна\",\"МРЦ.\"";
    // An MRC of 155,00 against the price of 150,00: the message, the MRC
    // offered; 150,00 typed gives the message again, 155,00 is taken.
    ASSERT_TRUE(scanCode(Pack("Xy20001", "015500"), "Проверьте паспорт")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", notEqual)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "\"inputValue\":\"155,00\"")) << diagnostics();
    for (const char* erased : {"155,0", "155,", "155", "15", "1"})
        typeSum({{"KEY_DELETE", erased}});
    typeSum({{"KEY_5", "15"}, {"KEY_0", "150"}, {"KEY_COMMA", "150,"}, {"KEY_0", "150,0"}, {"KEY_0", "150,00"}});
    const size_t typed = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", notEqual)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "\"inputValue\":\"155,00\"")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    EXPECT_NE(std::string::npos, events().find("\"price\":\"155,00\"", typed)) << events().substr(typed);
    // An MRC of 0 or above 500000 skips the check.
    int serial = 20002;
    for (const char* mrc : {"000000", "500001"}) {
        const size_t mark = events().size();
        ASSERT_TRUE(scanCode(Pack("Xy" + std::to_string(serial++), mrc), "salesListScreen")) << mrc << diagnostics();
        EXPECT_FALSE(eventsHoldAfter(mark, "Цена не равна")) << mrc;
    }
    EXPECT_EQ(3u, Count(saleLines(), "Сигареты"));
}

TEST_F(VarnoExciseSale, VodkaSaleHoursFromTenToTwentyTwo)
{
    setClockDaysOn(1, 21, 0);
    startInSale("CHECK_ALC_SALE_TIME=1, ALC_SALE_HR_START=10, ALC_SALE_HR_FINISH=22");
    const std::string refused = "\"Продажа алкоголя\",\"только с 10.00 до 22.00!\"";
    const struct {
        const char* name;
        int day, hour, minute;
        char mark;
        bool taken;
    } cases[] = {
        {"22:00", 1, 22, 0, 'A', true},
        {"22:01", 1, 22, 1, 'B', false},
        {"09:59", 2, 9, 59, 'B', false},
        // The refused bottle left nothing held: its mark is taken now.
        {"10:00", 2, 10, 0, 'B', true},
    };
    size_t bottles = 0;
    for (const auto& c : cases) {
        setClockDaysOn(c.day, c.hour, c.minute);
        ASSERT_TRUE(scanCode(kVodka, "акцизную марку")) << c.name << diagnostics();
        const std::string shown = c.taken ? (bottles == 0 ? "Проверьте паспорт" : "salesListScreen") : refused;
        ASSERT_TRUE(scanCode(AlcoholMark(c.mark), shown)) << c.name << diagnostics();
        if (shown != "salesListScreen") {
            ASSERT_TRUE(pressFor("KEY_ENTER", bottles == 0 && !c.taken ? "NOTIFICATION_SALE_ENTER_SUM"
                                                                          : "salesListScreen"))
                << c.name << diagnostics();
        }
        bottles += c.taken ? 1 : 0;
        EXPECT_EQ(bottles, Count(saleLines(), "Водка")) << c.name;
    }
}

TEST_F(VarnoExciseSale, TobaccoCostFromTheMrcTakesItAtOnce)
{
    startInSale("TOBACCO_COST_FROM=1");
    const size_t mark = events().size();
    ASSERT_TRUE(scanCode(Pack("Xy30001", "015500"), "Проверьте паспорт")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(mark, "Цена не равна")) << events().substr(mark);
    EXPECT_NE(std::string::npos, events().find("\"price\":\"155,00\"", mark)) << events().substr(mark);
    EXPECT_EQ(1u, Count(saleLines(), "Сигареты"));
}
