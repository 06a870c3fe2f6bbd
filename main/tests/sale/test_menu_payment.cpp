// The payment screens with keys injected through the keyboard stand-in: the
// list of payment kinds and what each choice returns, the cash entry (every
// text it showed, read back from its input-screen events, and the digits it
// gave), the recording of the kind, the receipt data filled below and at the
// fiscal stage, the prompts of the non-cash kinds and the farewell with the
// change on both displays.
#include "EncodeConvertor.h"
#include "gost3411.h"
#include "key_text.h"
#include "test_menu_fixture.h"
#include "bios.h"
#include "counters.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Turns each queued event text into a JSON document, keeping the order. A text that is not valid
// JSON makes json::parse throw, which fails the running test instead of dropping the event.
std::vector<json> Parsed(const std::vector<std::string>& events)
{
    std::vector<json> out;
    for (const std::string& e : events)
        out.push_back(json::parse(e));
    return out;
}

// The entry texts of the input screens, in order.
std::vector<std::string> Inputs(const std::vector<json>& events)
{
    std::vector<std::string> out;
    // The conditions run left to right and rely on that: on a const json, operator[] may only be
    // used with a key that exists, so contains() has to come before each deeper step. An LCD event
    // is expected to carry "data"; an event without "type" makes at() throw.
    for (const json& j : events)
        if (j.at("type") == "LCD" && j["data"].contains("lcdData") && j["data"]["lcdData"].contains("inputScreen"))
            out.push_back(j["data"]["lcdData"]["inputScreen"].at("inputValue").get<std::string>());
    return out;
}

// The captions of each list screen, in order.
std::vector<std::vector<std::string>> Lists(const std::vector<json>& events)
{
    std::vector<std::vector<std::string>> out;
    // Gives one inner vector per drawn list, so a redraw after a cursor key adds another entry.
    // Callers use the first element for the list as it opened and the last for the list as it
    // stood at the end.
    for (const json& j : events) {
        if (j.at("type") != "LCD" || !j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("listScreen"))
            continue;
        std::vector<std::string> captions;
        for (const json& item : j["data"]["lcdData"]["listScreen"].at("items"))
            captions.push_back(item.at("text").get<std::string>());
        out.push_back(captions);
    }
    return out;
}

// Both helpers read the events through the fixture's menu pointer, so a test calls make() before
// using them. Taking the events also removes them, so whatever was queued earlier comes out with
// the first call and is absent from the next.
class MenuPaymentTest : public MenuTest {
protected:
    // Presses the keys, runs the call, returns the events it made.
    template <class F>
    std::vector<json> run(const std::string& keys, F call)
    {
        // The keys are queued before the call because the screen under test reads them while the
        // call is running on this same thread. In the key text E is Enter, C Cancel, D Delete, v
        // down and Z the double zero. The text has to end with a key that closes the screen, or
        // the call would go on waiting for one.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        call();
        return Parsed(TakeEvents(*menu->testApi));
    }
    // Joins the raw event texts without parsing them, which is enough to search for a substring or
    // to compare two sequences of draws as a whole.
    std::string eventsText()
    {
        std::string all;
        for (const std::string& e : TakeEvents(*menu->testApi))
            all += e;
        return all;
    }
};

// The list without a terminal. The numbers in the captions are row numbers, not the values
// returned: the kinds keep fixed codes, 1 cash, 2 cashless, 3 advance, 4 credit, 5 other form.
// With the cashless row left out, row 2 returns 3 and row 4 returns 5.
const std::vector<std::string> kFourKinds = {"1. Наличными", "2. Аванс", "3. В кредит", "4. Иная форма"};

}  // namespace

// First in the suite: the display library keeps its screen state for the
// whole process, and the status bar of the list and the entry depends on it.
TEST_F(MenuPaymentTest, GoldenPicturesOfThePaymentScreens)
{
    Menu& m = make();
    unsigned kind = 0;
    // The cursor starts on the first row, so one step down and Enter choose "2. Аванс", whose code
    // is 3.
    run("vE", [&] { kind = withClock([&] { return m.payment_type_get(false); }); });
    EXPECT_EQ(3u, kind);
    ExpectGoldenScreen("payment_kind_list");

    std::string cash;
    // The 5 replaces the offered total of 150,00, and the entry ends as "5,5". The result is in
    // kopecks without the comma, the missing kopeck digit filled with a zero: "550".
    run("5,5E", [&] { cash = withClock([&] { return m.get_cash_from_buyer(15000); }); });
    EXPECT_EQ("550", cash);
    ExpectGoldenScreen("payment_cash_entry");

    // The amount is in kopecks, so 3550 is shown as 35,50. Zero selects the other form of the
    // screen, without a sum.
    m.msg_enough_money(3550);
    ExpectGoldenScreen("payment_change");
    m.msg_enough_money(0);
    ExpectGoldenScreen("payment_no_change");

    // Refused keys leave the screen of the entry before them; each picture is
    // the last one drawn before the call ended.
    struct Refusal {
        // What the call returns and what was last on the screen are separate things. After "5,,C"
        // the screen still shows "5,", but Cancel returns "0". After fourteen digits and Enter the
        // last digit has been refused, so the thirteen shown get "00" for the kopecks.
        std::string keys, result, shown, picture;
    } refusals[] = {
        {"5,555E", "555", "5,55", "payment_cash_third_kopeck"},
        {"5,,C", "0", "5,", "payment_cash_second_comma"},
        {"0DDC", "0", "", "payment_cash_empty"},
        {"12345678901234E", "123456789012300", "1234567890123", "payment_cash_full"},
    };
    for (const Refusal& r : refusals) {
        const std::vector<json> events =
            run(r.keys, [&] { cash = withClock([&] { return m.get_cash_from_buyer(15000); }); });
        EXPECT_EQ(r.result, cash) << r.picture;
        // The last entry text is checked along with the picture, so a mismatch tells whether the
        // entry or only its drawing differs. The emptiness check has to stop the test here, since
        // back() on an empty vector is undefined.
        const std::vector<std::string> shown = Inputs(events);
        ASSERT_FALSE(shown.empty()) << r.picture;
        EXPECT_EQ(r.shown, shown.back()) << r.picture;
        ExpectGoldenScreen(r.picture);
    }
    // A cancelled list: the list as it stood, nothing paid.
    m.lcd->lcd_draw_mess({"-"}, NOTIFICATION_SALE_FINISH, 0);
    // The cursor goes to the second row as in the first run, and Cancel does not redraw the list
    // differently, so the same golden picture applies. Cancel is reported as 255, outside the
    // codes of the kinds.
    run("vC", [&] { kind = withClock([&] { return m.payment_type_get(false); }); });
    EXPECT_EQ(255u, kind);
    ExpectGoldenScreen("payment_kind_list");
}

TEST_F(MenuPaymentTest, TheKindListFollowsTheTerminalAndTheReceipt)
{
    Menu& m = make();
    // The property of the receipt or its position that shortens the list; a case sets at most one.
    // Each of them removes advance, credit and other form. What is left is cash, plus cashless
    // when there is a terminal.
    enum Extra { NONE, EXCISE_DUTY, ORIGIN, FULL_PREPAYMENT, CREDIT, ADVANCE_OFFSET };
    struct Case {
        const char* name;
        uint8_t terminal;
        Extra extra;
        // A digit chooses its row at once, without Enter. A digit with no row behind it is
        // ignored: in "2E" on a list holding only cash, the 2 does nothing and Enter takes the
        // first row, so the result is 1.
        std::string keys;
        unsigned result;
        std::vector<std::string> captions;  // of the first screen
    } cases[] = {
        {"entry 2 without a terminal is the advance", 0, NONE, "2", 3, kFourKinds},
        {"entry 4 without a terminal is the other form", 0, NONE, "4", 5, kFourKinds},
        {"cash by Enter", 0, NONE, "E", 1, kFourKinds},
        {"down and Enter without a terminal", 0, NONE, "vvE", 4, kFourKinds},
        {"cashless with a terminal", 1, NONE, "2", 2,
         {"1. Наличными", "2. Безналичными", "3. Аванс", "4. В кредит", "5. Иная форма"}},
        {"other form with a terminal", 1, NONE, "5", 5,
         {"1. Наличными", "2. Безналичными", "3. Аванс", "4. В кредит", "5. Иная форма"}},
        {"excise duty: cash only", 0, EXCISE_DUTY, "2E", 1, {"1. Наличными"}},
        {"origin country: cash and cashless", 1, ORIGIN, "2", 2, {"1. Наличными", "2. Безналичными"}},
        {"full prepayment on a position", 0, FULL_PREPAYMENT, "E", 1, {"1. Наличными"}},
        {"credit on a position", 1, CREDIT, "3E", 1, {"1. Наличными", "2. Безналичными"}},
        {"offset of an advance on the receipt", 0, ADVANCE_OFFSET, "E", 1, {"1. Наличными"}},
        {"Cancel", 0, NONE, "vC", 255, kFourKinds},
        {"Cancel with a terminal", 1, EXCISE_DUTY, "C", 255, {"1. Наличными", "2. Безналичными"}},
    };
    for (const Case& c : cases) {
        // All cases share one menu, so everything a case may change is set again here. CLC_ADVANCE
        // belongs to the receipt and not to a position, so clearing the positions would not reset
        // it.
        m.config.TERMINAL_MODE = c.terminal;
        m.receipt.positions.clear();
        m.receipt.CLC_ADVANCE = false;
        Position_new p;
        p.goods_name = "Goods";
        switch (c.extra) {
        case EXCISE_DUTY: p.excise_duty_goods = 150; break;
        case ORIGIN: p.origin_country_code = "643"; break;
        case FULL_PREPAYMENT: p.clc_full_prepayment = true; break;
        case CREDIT: p.clc_credit = true; break;
        case ADVANCE_OFFSET: m.receipt.CLC_ADVANCE = true; break;
        case NONE: break;
        }
        // The position is added only after the switch has filled it, because push_back stores a
        // copy and later changes to p would not reach the receipt.
        m.receipt.positions.push_back(p);
        unsigned got = 0;
        const std::vector<json> events = run(c.keys, [&] { got = withClock([&] { return m.payment_type_get(false); }); });
        EXPECT_EQ(c.result, got) << c.name;
        const std::vector<std::vector<std::string>> lists = Lists(events);
        ASSERT_FALSE(lists.empty()) << c.name;
        // The screen holds four rows, so a list of five is compared by its first four captions.
        // The fifth can still be chosen by its digit while out of view, as the case with key 5
        // shows.
        EXPECT_EQ(c.captions.size() > 4 ? std::vector<std::string>(c.captions.begin(), c.captions.begin() + 4)
                                        : c.captions,
                  lists[0])
            << c.name;
    }
    // The log is looked at once after all the cases, so these two checks prove that the lines were
    // written, not which case wrote them.
    EXPECT_TRUE(logged("BANK TERMINAL IS NOT EXISTS!"));
    EXPECT_TRUE(logged("PAYMENT TYPE GET ..."));
}

TEST_F(MenuPaymentTest, TheKindListWithFiveEntriesScrollsToTheLast)
{
    Menu& m = make();
    m.config.TERMINAL_MODE = 1;
    unsigned got = 0;
    // Four steps down from the first row reach the fifth. The four-row window has then moved by
    // one, so the last list drawn starts with the second entry and ends with the fifth.
    const std::vector<json> events = run("vvvvE", [&] { got = withClock([&] { return m.payment_type_get(true); }); });
    EXPECT_EQ(5u, got);
    const std::vector<std::vector<std::string>> lists = Lists(events);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ((std::vector<std::string>{"2. Безналичными", "3. Аванс", "4. В кредит", "5. Иная форма"}),
              lists.back());
}

TEST_F(MenuPaymentTest, WithoutAPrinterTheListIsRefused)
{
    Menu& m = make();
    // The printer is put back before the log and the events are checked. Nothing between the two
    // assignments may leave the test early, so the result is checked with EXPECT, which carries on
    // after a failure, and not with ASSERT.
    Printer* const saved = m.printer;
    m.printer = nullptr;
    // No keys are queued and no clock is run, since the call returns before drawing or waiting.
    // The refusal is 0, which differs from the 255 of a cancelled list.
    EXPECT_EQ(0u, m.payment_type_get(false));
    m.printer = saved;
    EXPECT_TRUE(logged("Menu::payment_type_get(bool) nullptr!"));
    EXPECT_TRUE(Lists(Parsed(TakeEvents(*m.testApi))).empty());
}

TEST_F(MenuPaymentTest, ACancelledListLeavesTheReceiptUnpaidAndWhole)
{
    Menu& m = make();
    for (uint32_t n = 1; n <= 2; ++n) {
        Position_new p;
        p.goods_name = "Goods " + std::to_string(n);
        p.pos_num = n;
        p.quantity = 1;
        // The sums are 1000 and 2000, which differ from each other, so swapped positions would be
        // noticed, and together they make the 3000 set as the total below.
        p.unit_price = p.pos_cost = p.total_pos_sum = 1000 * n;
        m.receipt.positions.push_back(p);
    }
    m.receipt.TOTAL_SUM_RECEIPT = 3000;
    // A full copy taken before the list opens; a reference would follow the changes and the
    // comparison would prove nothing.
    const Receipt_new before(m.receipt);
    unsigned got = 0;
    run("vC", [&] { got = withClock([&] { return m.payment_type_get(false); }); });
    EXPECT_EQ(255u, got);
    // The loop indexes both receipts by the size of the copy, so a difference in size has to end
    // the test first.
    ASSERT_EQ(before.positions.size(), m.receipt.positions.size());
    for (size_t i = 0; i < before.positions.size(); ++i) {
        EXPECT_EQ(before.positions[i].goods_name, m.receipt.positions[i].goods_name);
        EXPECT_EQ(before.positions[i].total_pos_sum, m.receipt.positions[i].total_pos_sum);
    }
    EXPECT_EQ(3000u, m.receipt.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(0u, m.receipt.RECEIVED);
    EXPECT_EQ(0u, m.receipt.DELIVERY);
    // Choosing from the list only returns a code. The kind and its flags are recorded by
    // fill_receipt_payment_method, which is not called here, so all of them keep their starting
    // values.
    EXPECT_EQ(0, m.paymentType);
    EXPECT_FALSE(m.paidCash);
    EXPECT_FALSE(m.paidCashless);
    const Receipt::Fiscal_data& f = m.printer->fiscal_data;
    EXPECT_FALSE(f.cash || f.cashless || f.prepaid || f.credit || f.other_consideration);
}

TEST_F(MenuPaymentTest, RecordingTheKindSetsOneFlagOfEachPair)
{
    Menu& m = make();
    // Kind 1 raises paidCash, kinds 2 to 5 raise paidCashless, and each of the five raises its own
    // flag in the fiscal data. The numbers on either side, 0 and 6, raise nothing and clear
    // everything.
    struct Case {
        unsigned kind;
        bool paidCash, paidCashless, cash, cashless, prepaid, credit, other;
    } cases[] = {
        {1, true, false, true, false, false, false, false},  {2, false, true, false, true, false, false, false},
        {3, false, true, false, false, true, false, false},  {4, false, true, false, false, false, true, false},
        {5, false, true, false, false, false, false, true},  {0, false, false, false, false, false, false, false},
        {6, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Every flag raised first: recording clears what the kind does not set.
        Receipt::Fiscal_data& f = m.printer->fiscal_data;
        f.cash = f.cashless = f.prepaid = f.credit = f.other_consideration = true;
        m.paidCash = m.paidCashless = true;
        m.fill_receipt_payment_method(c.kind);
        // The number is stored even when it is not a known kind, so 0 and 6 are kept in
        // paymentType although no flag goes with them.
        EXPECT_EQ(c.kind, m.paymentType) << c.kind;
        EXPECT_EQ(c.paidCash, m.paidCash) << c.kind;
        EXPECT_EQ(c.paidCashless, m.paidCashless) << c.kind;
        EXPECT_EQ(c.cash, f.cash) << c.kind;
        EXPECT_EQ(c.cashless, f.cashless) << c.kind;
        EXPECT_EQ(c.prepaid, f.prepaid) << c.kind;
        EXPECT_EQ(c.credit, f.credit) << c.kind;
        EXPECT_EQ(c.other, f.other_consideration) << c.kind;
    }
}

TEST_F(MenuPaymentTest, CashEntryTable)
{
    Menu& m = make();
    struct Case {
        const char* name;
        uint64_t total;
        std::string keys;
        // A refused key still redraws the entry, so its text appears twice in a row, as "5,55"
        // does after a third kopeck digit. Enter and Cancel add no draw. The first text is the
        // offered total, which a digit replaces but Delete starts to edit: after three Deletes
        // "150" is left, and a 7 makes it "1507".
        std::vector<std::string> shown;  // one per draw
        // The digits in kopecks: roubles followed by two kopeck digits, filled with zeros where
        // needed, so "5" gives "500". Leading zeros are not removed, and "0,05" gives "005". A
        // lone "0", an empty entry, a zero total and Cancel all give "0", so the text alone does
        // not tell them apart.
        std::string result;
    } cases[] = {
        {"Enter takes the total", 15000, "E", {"150,00"}, "15000"},
        {"the first digit replaces the total", 15000, "5E", {"150,00", "5"}, "500"},
        {"kopecks after the comma", 15000, "5,5E", {"150,00", "5", "5,", "5,5"}, "550"},
        {"a third kopeck digit", 15000, "5,555E", {"150,00", "5", "5,", "5,5", "5,55", "5,55"}, "555"},
        {"no digit after a leading zero", 15000, "07E", {"150,00", "0", "0"}, "0"},
        {"five kopecks", 15000, "0,05E", {"150,00", "0", "0,", "0,0", "0,05"}, "005"},
        {"Cancel at once", 15000, "C", {"150,00"}, "0"},
        {"Cancel after digits", 15000, "12,3C", {"150,00", "1", "12", "12,", "12,3"}, "0"},
        {"a second comma", 15000, "5,,5E", {"150,00", "5", "5,", "5,", "5,5"}, "550"},
        {"double zero on roubles", 15000, "5ZE", {"150,00", "5", "500"}, "50000"},
        {"double zero fills the kopecks", 15000, "5,5ZE", {"150,00", "5", "5,", "5,5", "5,50"}, "550"},
        {"double zero on the total", 15000, "ZE", {"150,00", "150,00"}, "15000"},
        {"double zero after a leading zero", 15000, "0ZE", {"150,00", "0", "0"}, "0"},
        {"Delete takes a kopeck of the total", 15000, "DE", {"150,00", "150,0"}, "15000"},
        {"Delete down to roubles, then a digit", 15000, "DDD7E",
         {"150,00", "150,0", "150,", "150", "1507"}, "150700"},
        {"Delete on an empty entry", 15000, "0DD5E", {"150,00", "0", "", "", "5"}, "500"},
        {"a comma on an empty entry", 15000, "0D,5E", {"150,00", "0", "", "", "5"}, "500"},
        {"Enter on an empty entry", 15000, "0DE", {"150,00", "0", ""}, "0"},
        {"a zero total", 0, "E", {"0,00"}, "0"},
        {"thirteen digits, then only the comma", 15000, "12345678901234,56E",
         {"150,00", "1", "12", "123", "1234", "12345", "123456", "1234567", "12345678", "123456789", "1234567890",
          "12345678901", "123456789012", "1234567890123", "1234567890123", "1234567890123,",
          "1234567890123,5", "1234567890123,56"},
         "123456789012356"},
        {"double zero at twelve digits adds one", 15000, "123456789012ZZE",
         {"150,00", "1", "12", "123", "1234", "12345", "123456", "1234567", "12345678", "123456789", "1234567890",
          "12345678901", "123456789012", "1234567890120", "1234567890120"},
         "123456789012000"},
    };
    for (const Case& c : cases) {
        std::string got;
        const std::vector<json> events =
            run(c.keys, [&] { got = withClock([&] { return m.get_cash_from_buyer(c.total); }); });
        EXPECT_EQ(c.result, got) << c.name;
        EXPECT_EQ(c.shown, Inputs(events)) << c.name;
    }
}

TEST_F(MenuPaymentTest, CashEntryScreenShowsTheTotalOnBothDisplays)
{
    Menu& m = make();
    std::string got;
    const std::vector<json> events = run("5,5E", [&] { got = withClock([&] { return m.get_cash_from_buyer(15000); }); });
    EXPECT_EQ("550", got);
    json input;
    std::vector<std::string> buyer;
    // Each input screen overwrites the one before, so what remains is the screen after the last
    // accepted key. The buyer's texts are all kept, in the order drawn.
    for (const json& j : events) {
        if (!j.contains("data") || !j["data"].contains("lcdData"))
            continue;
        const json& d = j["data"]["lcdData"];
        if (d.contains("inputScreen"))
            input = d["inputScreen"];
        if (d.at("display") == "DISPLAY_BUYER")
            buyer.push_back(d.at("string_draw").at("text").get<std::string>());
    }
    // Both sides are compared as parsed JSON, so the order of the keys does not matter, while an
    // extra or missing label does.
    EXPECT_EQ(json::parse(R"({"bottomLabel": {"center1": "Нажмите \"Ввод\" для оплаты"}, "inputValue": "5,5",
                              "middleLabel": {"left": "Сумма от покупателя:"},
                              "topLabel": {"left": "Итого:", "right": "150,00"}, "type": "INPUT_VALUE"})"),
              input);
    // The size is unsigned, so with fewer than two texts the subtraction below would wrap round
    // and read outside the vector.
    ASSERT_GE(buyer.size(), 2u);
    EXPECT_EQ("Оплата наличными", buyer[buyer.size() - 2]);
}

TEST_F(MenuPaymentTest, ReceiptDataBelowAndAtTheFiscalStage)
{
    Menu& m = make();
    m.user = Users::User(toCp866("Иванов"), "1234", "770123456789", "17", Users::RIGHTS_CASHIER);
    // The counter's shift, 41, differs from the 12 set below in the fiscal data, so the number
    // found in the receipt shows which source was used.
    ASSERT_EQ(0, m.counters->set(CURR_SHIFT_NUM, 41));
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    rus->shiftNumber = 12;
    rus->fdNumber = 345;
    rus->fiscalSign = 67890;
    rus->fnNumber = "9999078900001234";
    rus->shiftOpen = true;
    rus->ofdDisconnect5Days = true;
    // Stages 0 and 1 take the shift number from the counter and the open flag from SHIFT_TIMER,
    // and leave the document number, sign and storage number blank. Stage 2 takes all of them from
    // the fiscal data: with SHIFT_TIMER at 0 the shift still counts as open, because shiftOpen is
    // true.
    struct Case {
        int64_t stage;
        uint8_t shiftTimer;
        uint64_t shift;
        uint32_t fd, sign;
        std::string fs;
        uint8_t open;
    } cases[] = {
        {0, 1, 41, 0, 0, "", 1},
        {1, 0, 41, 0, 0, "", 0},
        {2, 0, 12, 345, 67890, "9999078900001234", 1},
    };
    for (const Case& c : cases) {
        for (bool cash : {false, true}) {
            const std::string what = std::to_string(c.stage) + (cash ? " cash" : " non-cash");
            m.config.STAGE = c.stage;
            m.config.SHIFT_TIMER = c.shiftTimer;
            // Both structures start afresh for each run, then get marker values. "old" must be
            // gone after either form of the call, even when the new number is blank; "sur" and
            // "mid" show which form clears the names.
            m.receipt = Receipt_new();
            m.receipt.cashier.CASHIER_SUR_NAME = "sur";
            m.receipt.cashier.CASHIER_MID_NAME = "mid";
            m.printer->fiscal_data = Receipt::Fiscal_data();
            m.printer->fiscal_data.fn_number = "old";
            if (cash)
                m.fill_chech_data_struct(20000, 3550);
            else
                m.fill_chech_data_struct();
            const Receipt::Fiscal_data& f = m.printer->fiscal_data;
            EXPECT_EQ(c.shift, f.shift_number) << what;
            EXPECT_EQ(c.fd, f.fd_number) << what;
            EXPECT_EQ(c.sign, f.fiscal_sign) << what;
            EXPECT_EQ(c.fs, f.fn_number) << what;
            EXPECT_EQ(c.open, f.shift_open) << what;
            EXPECT_EQ(toCp866("Иванов"), f.cashier_name) << what;
            EXPECT_EQ("770123456789", f.cashier_inn) << what;
            // SHIFT_NUM is signed and the expected value is not, so the cast keeps the comparison
            // between like types.
            EXPECT_EQ(static_cast<int32_t>(c.shift), m.receipt.SHIFT_NUM) << what;
            EXPECT_EQ(c.fs, m.receipt.FS_NUMBER) << what;
            const Receipt_new::Cashier& k = m.receipt.cashier;
            EXPECT_EQ(toCp866("Иванов"), k.CASHIER_NAME) << what;
            EXPECT_EQ("770123456789", k.CASHIER_INN) << what;
            // The two forms differ in more than the sums. The one with sums blanks the surname and
            // middle name and fills neither staff number nor PIN; the one without keeps the
            // surname and fills both.
            if (cash) {
                EXPECT_EQ(20000u, f.received) << what;
                EXPECT_EQ(3550u, f.change) << what;
                EXPECT_EQ(20000u, m.receipt.RECEIVED) << what;
                EXPECT_EQ(3550u, m.receipt.DELIVERY) << what;
                EXPECT_EQ("", k.CASHIER_SUR_NAME) << what;
                EXPECT_EQ("", k.CASHIER_MID_NAME) << what;
                EXPECT_EQ("", k.CASHIER_TAB_NUMBER) << what;
                EXPECT_EQ("", k.CASHIER_PASSWORD) << what;
                // Stays 0 although the fiscal data reports the five-day disconnection: only the
                // form without sums copies that mark, and it does so at every stage.
                EXPECT_EQ(0, f.ofd_5days) << what;
            } else {
                EXPECT_EQ(0u, f.received) << what;
                EXPECT_EQ(0u, m.receipt.RECEIVED) << what;
                EXPECT_EQ("sur", k.CASHIER_SUR_NAME) << what;
                EXPECT_EQ("17", k.CASHIER_TAB_NUMBER) << what;
                // The stored form of the PIN, as the user accounts keep it.
                EXPECT_EQ(Users::storedForm("1234"), k.CASHIER_PASSWORD) << what;
                // The stored form is 64 upper-case hexadecimal digits, so the four-digit PIN
                // itself does not get into the receipt.
                EXPECT_EQ(64u, k.CASHIER_PASSWORD.size()) << what;
                EXPECT_EQ(std::string::npos, k.CASHIER_PASSWORD.find_first_not_of("0123456789ABCDEF")) << what;
                EXPECT_EQ(1, f.ofd_5days) << what;
            }
        }
    }
}

TEST_F(MenuPaymentTest, TheCashierDigestIsNeverLoggedShownOrSent)
{
    Menu& m = make();
    setLogLevel_c(LOGSTORE_DEBUG);
    m.user = Users::User("Cashier", "246813", "770123456789", "5", Users::RIGHTS_CASHIER);
    m.config.STAGE = 2;
    m.receipt.positions.push_back(Position_new());
    // The form without sums is the one that puts the stored PIN into the receipt, so it has to run
    // before the digest is read.
    m.fill_chech_data_struct();
    const std::string digest = m.receipt.cashier.CASHIER_PASSWORD;
    // An empty text is found at the start of any string, so the searches below mean something only
    // once the digest is known to be there in full length.
    ASSERT_EQ(64u, digest.size());
    m.fill_receipt_payment_method(1);
    m.fill_chech_data_struct(10000, 0);
    std::string got;
    run("E", [&] { got = withClock([&] { return m.get_cash_from_buyer(10000); }); });
    m.msg_enough_money(0);
    // The form with sums ran in between and left the field as it was. It is blank in the table of
    // receipt data only because the receipt there was new.
    EXPECT_EQ(digest, m.receipt.cashier.CASHIER_PASSWORD);
    const std::string events = eventsText();
    EXPECT_EQ(std::string::npos, events.find(digest));
    EXPECT_EQ(std::string::npos, events.find("246813"));
    // Both the PIN as typed and its stored form are searched for, since either could be written
    // without the other.
    const std::string log = logText();
    EXPECT_EQ(std::string::npos, log.find(digest));
    EXPECT_EQ(std::string::npos, log.find("246813"));
}

TEST_F(MenuPaymentTest, NonCashPromptsByKindAndReceiptType)
{
    Menu& m = make();
    // Receipt types 1 and 3 have wordings of their own; the other types tried here, 0, 2 and 4,
    // get the refund wording. Kinds without a prompt, cash among them, give an empty text whatever
    // the type.
    struct Case {
        unsigned kind;
        uint8_t type;
        const char* text;
    } cases[] = {
        {2, 1, "Оплатите\nна терминале\nсумму:"},
        {2, 3, "Проведите расход\nна терминале,\nсумма:"},
        {2, 2, "Оформите возврат\nна терминале,\nсумма:"},
        {3, 1, "Оформить\nаванс\nна сумму:"},
        {3, 3, "Проведите расход\nаванса,\nсумма:"},
        {3, 4, "Оформить возврат\nаванса\nна сумму:"},
        {4, 1, "Оформить\nкредит\nна сумму:"},
        {4, 3, "Проведите расход\nкредита,\nсумма:"},
        {4, 0, "Оформить возврат\nкредита\nна сумму:"},
        {5, 1, "Оформить\nиную форму\nоплаты на сумму?"},
        {5, 3, "Проведите расход\nиной формы\nоплаты, сумма:"},
        {5, 2, "Оформить возврат\nиной формы\nоплаты на сумму:"},
        {1, 1, ""},
        {6, 1, ""},
        {0, 3, ""},
    };
    for (const Case& c : cases) {
        // The call takes only the kind. The receipt type is read from the printer's fiscal data,
        // so it has to be set before each call.
        m.printer->fiscal_data.receipt_type = c.type;
        EXPECT_EQ(toCp866(c.text), m.payment_msg_get(c.kind)) << c.kind << "/" << int(c.type);
    }
}

TEST_F(MenuPaymentTest, FarewellWithAndWithoutChange)
{
    Menu& m = make();
    struct Case {
        uint64_t change;
        const char* kind;
        std::vector<std::string> lines;
    } cases[] = {
        {3550, "NOTIFICATION_SALE_FINISH_SUM", {"Отдайте", "покупателю", "чек и сдачу", "35,50 руб."}},
        {0, "NOTIFICATION_SALE_FINISH", {"Отдайте", "покупателю", "чек"}},
        {5, "NOTIFICATION_SALE_FINISH_SUM", {"Отдайте", "покупателю", "чек и сдачу", "0,05 руб."}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(m.msg_enough_money(c.change));
        const std::vector<std::string> got = TakeEvents(*m.testApi);
        // Exactly three events are expected, the notification first and then the two lines for the
        // buyer. ASSERT is needed since the checks below index all three.
        ASSERT_EQ(3u, got.size()) << c.change;
        EXPECT_EQ(NotificationEvent(c.kind, c.lines), got[0]) << c.change;
        EXPECT_EQ(StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 1, "Спасибо"), got[1]) << c.change;
        EXPECT_EQ(StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 2, "за покупку!"), got[2]) << c.change;
    }
}

TEST_F(MenuPaymentTest, OperationsNoMenuPathCalls)
{
    Menu& m = make();
    setLogLevel_c(LOGSTORE_DEBUG);
    struct Case {
        uint64_t due, given;
        bool enough;
    } cases[] = {{100, 100, true}, {100, 99, false}, {0, 0, true}, {100, 101, true}};
    // Paying exactly the sum due is enough, including 0 for 0; one kopeck less is not.
    for (const Case& c : cases)
        EXPECT_EQ(c.enough, m.enough_money(c.due, c.given)) << c.due << "/" << c.given;

    // The starting value is neither zero nor the sum, so reading 0 afterwards proves that the
    // refused call wrote to its reference argument.
    long long part = 777;
    EXPECT_EQ(0u, m.part_pay(1000, part, 1));
    EXPECT_EQ(0, part);
    EXPECT_EQ(0u, m.pay_by_mixed_mode_main());
    EXPECT_TRUE(logged("Ошибка, частичная оплата доступна только для РБ!"));
    EXPECT_TRUE(logged("pay_by_mixed_mode_main:: Выход, данный способ оплаты только для РБ!"));

    // The refund screens take the receipt type of the printer's data.
    TakeEvents(*m.testApi);
    // The menu's own calls get only the sum and use this type, while the display calls below are
    // given the same 2 directly. Equal events show that the type was passed on. Each eventsText()
    // empties the queue, so each text holds just one drawing.
    m.printer->fiscal_data.receipt_type = 2;
    m.draw_total_summ_for_cash_payment_revert(12345);
    const std::string revert = eventsText();
    m.lcd->lcd_draw_total_summ_for_cash_payment_revert(12345, 2);
    EXPECT_EQ(eventsText(), revert);
    // Two empty texts would also be equal, so the drawing is checked to have produced something.
    EXPECT_FALSE(revert.empty());
    m.msg_return_receipt_cash_return(12345);
    const std::string back = eventsText();
    m.lcd->lcd_draw_rev_receipt_and_cash_return(12345, 2);
    EXPECT_EQ(eventsText(), back);
    EXPECT_FALSE(back.empty());
}
