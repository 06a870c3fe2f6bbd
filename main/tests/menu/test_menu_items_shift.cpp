// The guards of the shift, document, expense and refund items on a Menu
// whose fiscal-core client flags are set by hand (no core is reached: every
// document it would send fails) and whose storage test and stick are
// counted stand-ins. What the items do on a real core is in the end-to-end
// tests.
#include "EncodeConvertor.h"
#include "ami.h"
#include "test_menu_fixture.h"
#include "bios.h"
#include "crpt_packet.h"
#include "flashMounter.h"
#include "goods.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A Menu whose storage test only counts its calls and answers false. The count tells whether an
// item ran the pre-check, and no real storage is asked.
class CountingMenu : public Menu {
public:
    bool valid_fn_test() override
    {
        ++fnTests;
        return false;
    }
    int fnTests = 0;
};

// A stick with no device behind it. Presence and writability are fixed by the constructor, and
// isMounted() returns the field as set, so the answer stays the same for the whole run of an item.
class StickStandIn : public FlashMounter {
public:
    StickStandIn(bool there, bool canWrite)
    {
        mounted = there;
        writable = canWrite;
    }
    bool isMounted() override { return mounted; }
};

// Each event ends with a newline, so a searched fragment without one cannot match across two
// events. Offsets in the joined text follow the order of the events, which the item 26 test uses
// to compare two messages.
std::string Joined(const std::vector<std::string>& events)
{
    std::string all;
    for (const std::string& e : events)
        all += e + "\n";
    return all;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

class MenuItemsShiftTest : public MenuTest {
protected:
    // Puts a CountingMenu in the fixture's place for the Menu. The events are opened and then
    // taken once, so what a test reads later comes from its own item. The returned reference is to
    // the object that `menu` owns and ends with it.
    CountingMenu& makeCounting()
    {
        auto m = std::make_unique<CountingMenu>();
        // Taken before the move, because `m` is null afterwards.
        CountingMenu& ref = *m;
        menu = std::move(m);
        menu->keypad->keyClick = false;
        menu->testApi->eventsOpen();
        TakeEvents(*menu->testApi);
        return ref;
    }
    // Runs the dispatcher for a plain item number and drops its result. The tests judge an item by
    // its events, log lines and changed fields. Keys must be pressed before this call, since it
    // returns only when the item has ended.
    void item(int n)
    {
        withClock([&] { return menu->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); });
    }
    // Takes the events as it reads them, so a test that makes several checks keeps the text in a
    // variable instead of calling this again.
    std::string events() { return Joined(TakeEvents(*menu->testApi)); }
    // One position put straight into the list is enough for the items to see an open receipt; no
    // goods database is involved.
    void receiptInProgress()
    {
        Positions::Position p;
        p.pos_num = 1;
        p.quantity = 1000;
        p.price = 100;
        menu->goods->positions->positions.push_back(p);
    }
    bool receiptEmpty() const { return menu->goods->positions->positions.empty(); }
    // Sets the stage together with the flags, because below the fiscal stage item 4 does not look
    // at postFiscalMode and would never reach the refusals.
    void fiscalFlags(bool fiscal, bool postFiscal)
    {
        menu->config.STAGE = 2;
        menu->bios->rus()->fiscalMode = fiscal;
        menu->bios->rus()->postFiscalMode = postFiscal;
    }
};

TEST_F(MenuItemsShiftTest, Item4RefusedByTheStorageStateStillEmptiesTheReceipt)
{
    // The last row has no fiscal mode but a closed storage and still expects the "closed" text, so
    // the postFiscalMode answer wins over the "not fiscal" one.
    const struct {
        bool fiscal, postFiscal;
        const char* l1;
        const char* l2;
    } cases[] = {{true, true, "ФН", "закрыт"}, {false, false, "Не фискальный", "режим"}, {false, true, "ФН", "закрыт"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.l1);
        make();
        fiscalFlags(c.fiscal, c.postFiscal);
        receiptInProgress();
        press(KEY_ENTER);
        item(4);
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, NotificationEvent("NOTIFICATION_WARNING", {c.l1, c.l2, " ", " "}))) << shown;
        EXPECT_FALSE(Has(shown, "SHIFT_CLOSED")) << shown;
        // The shift was not closed, yet the position added above is gone: the receipt is emptied
        // on this refusal too.
        EXPECT_TRUE(receiptEmpty());
    }
}

TEST_F(MenuItemsShiftTest, Item4WithThePaperOutKeepsTheReceipt)
{
    Menu& m = make();
    m.config.STAGE = 0;
    // At stage 0 this value marks the register's own shift as open; it must still be 1 after the
    // refusal.
    m.config.SHIFT_TIMER = 1;
    LcdRoot().writeFile("/run/board_status", "8 1250");  // the paper is out
    receiptInProgress();
    press(KEY_0);  // the "insert paper" message waits for 0
    item(4);
    EXPECT_TRUE(logged("No paper! Shift can't be open!!!"));
    EXPECT_EQ(1, m.config.SHIFT_TIMER);
    // Unlike a refusal by the storage state, a refusal for paper ends the item before the receipt
    // is emptied.
    EXPECT_FALSE(receiptEmpty());
    ::unlink(LcdRoot().at("/run/board_status").c_str());
}

TEST_F(MenuItemsShiftTest, Item4BelowTheFiscalStageClosesTheOwnShiftWithoutThePreCheck)
{
    CountingMenu& m = makeCounting();
    m.config.STAGE = 0;
    m.config.SHIFT_TIMER = 1;
    // With the flag at 0 some items skip the storage test anyway. It is set here so that a count
    // of 0 comes from the stage and not from the flag.
    m.fsOk = 1;
    m.bios->rus()->postFiscalMode = true;  // not looked at below the fiscal stage
    receiptInProgress();
    item(4);
    EXPECT_EQ(0, m.fnTests);
    // Closing the own shift takes the value from 1 to 0, with no document needed from a fiscal
    // core.
    EXPECT_EQ(0, m.config.SHIFT_TIMER);
    EXPECT_TRUE(Has(events(), "SHIFT_CLOSED"));
    EXPECT_TRUE(receiptEmpty());
}

TEST_F(MenuItemsShiftTest, Item3OnAClosedStorageTellsSoAndAsksNoDate)
{
    make();
    fiscalFlags(true, true);
    press(KEY_ENTER);
    item(3);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, NotificationEvent("NOTIFICATION_WARNING", {"ФН", "закрыт", " ", " "}))) << shown;
    EXPECT_FALSE(Has(shown, "SHIFT_OPENED")) << shown;
    // A value other than 0 would mean that an input step had been left switched on.
    EXPECT_EQ(0, menu->scanToInput.load());
}

TEST_F(MenuItemsShiftTest, Items19And25TestTheStorageOnlyWithTheFnOkFlagItem20Always)
{
    // Each row is the item, the flag and the expected count. With the flag at 0, items 19 and 25
    // give 0 tests, while item 20 gives 1 with either value.
    const struct {
        int item;
        uint8_t fsOk;
        int tests;
    } cases[] = {{19, 0, 0}, {19, 1, 1}, {25, 0, 0}, {25, 1, 1}, {20, 0, 1}, {20, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        CountingMenu& m = makeCounting();
        m.fsOk = c.fsOk;
        if (c.item == 19)
            press(KEY_CANCEL);  // the number question
        item(c.item);
        EXPECT_EQ(c.tests, m.fnTests) << int(c.fsOk);
        TakeEvents(*m.testApi);
    }
    EXPECT_TRUE(logged("DOCS_ID_DOC_FISCAL_RESULT_ALL"));
}

TEST_F(MenuItemsShiftTest, Item17OnAClosedStorageOrAfter30DaysPrintsNoReport)
{
    // The first row sets both the closed storage and the 30 days, and expects only the "closed"
    // message, so that check comes first and ends the item. The 20 days row only warns, and the
    // report is still tried.
    const struct {
        bool postFiscal, days30, days20;
        std::vector<std::string> shown;  // the first message
        bool report;
    } cases[] = {
        {true, true, false, {"ФН", "закрыт", " ", " "}, false},
        {false, true, false, {"Документы", "не уходят в ОФД", "30 дней,", "проверьте настройки"}, false},
        {false, false, true, {"Документы", "не уходят в ОФД", "20 дней,", "проверьте настройки"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown[0]);
        Menu& m = make();
        m.bios->rus()->postFiscalMode = c.postFiscal;
        m.bios->rus()->ofdDisconnect30Days = c.days30;
        m.bios->rus()->ofdDisconnect20Days = c.days20;
        press(KEY_ENTER);
        // The first Enter closes the 20 days warning. The report that follows fails without a core
        // and shows a message of its own, which needs a second key.
        if (c.report)
            press(KEY_ENTER);  // the refusal's message
        item(17);
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, NotificationEvent("NOTIFICATION_WARNING", c.shown))) << shown;
        if (c.postFiscal) {
            EXPECT_FALSE(Has(shown, "ОФД")) << shown;
        }
        // No core: a report tried is a report refused.
        EXPECT_EQ(c.report, Has(shown, "\"выполнения\"")) << shown;
        if (c.days30) {
            EXPECT_FALSE(Has(shown, "20 дней")) << shown;
        }
    }
}

TEST_F(MenuItemsShiftTest, StickItemsWithoutAWritableStickTellSoAndWriteNothing)
{
    const struct {
        int item;
        bool there, canWrite;
        std::vector<std::string> shown;
    } cases[] = {
        {21, false, false, {"Чтобы записать", "информацию,", "нужно вставить", "флеш накопитель"}},
        {22, false, false, {"Hужно", "вставить", "флеш", "накопитель"}},
        {21, true, false, {"Формат", "накопителя не", "поддерживается", " "}},
        {22, true, false, {"Формат", "накопителя не", "поддерживается", " "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        Menu& m = make();
        StickStandIn stick(c.there, c.canWrite);
        m.usbStick = &stick;
        press(KEY_ENTER);
        item(c.item);
        const std::string shown = events();
        // The quotes make the match cover a whole message line: "флеш" in quotes is not found in
        // "флеш накопитель", which keeps the texts of items 21 and 22 apart.
        EXPECT_TRUE(Has(shown, "\"" + c.shown[0] + "\"")) << shown;
        EXPECT_TRUE(Has(shown, "\"" + c.shown[2] + "\"")) << shown;
        m.usbStick = nullptr;
    }
    EXPECT_FALSE(logged("fiscal_docs_bin_in_flash_save"));
    EXPECT_FALSE(logged("createCRPTPacket"));
}

TEST_F(MenuItemsShiftTest, Item22WithAStickTellsAFailedPacketOnlyInTheLog)
{
    Menu& m = make();
    StickStandIn stick(true, true);
    m.usbStick = &stick;
    // No key is queued, since the failed packet is expected in the log and not in a message that
    // waits for an answer.
    item(22);
    EXPECT_TRUE(logged("ERROR! FAIL WHILE CREATING CRPT PACKET!"));
    EXPECT_TRUE(m.crptPacket.empty());
    m.usbStick = nullptr;
}

TEST_F(MenuItemsShiftTest, Item26StartsBelowTheFiscalStageWhateverTheShiftAndReceipt)
{
    Menu& m = make();
    m.config.STAGE = 0;
    receiptInProgress();
    press(KEY_CANCEL);  // the first step of the correction
    item(26);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "Коррекция прихода")) << shown;
    // The quoted word is a line of the open receipt warning. It must be absent although a receipt
    // is in progress, because this stage does not check for one.
    EXPECT_FALSE(Has(shown, "\"продажи\"")) << shown;
}

TEST_F(MenuItemsShiftTest, Item26InTheFiscalStageNeedsAnOpenShiftAndNoReceipt)
{
    // `told` is the message expected for the row. With the shift closed and a receipt open both
    // warnings appear, and the row names the receipt's, which comes last.
    const struct {
        bool shiftOpen, inProgress;
        const char* told;  // null: the correction starts
    } cases[] = {{false, true, "\"продажи\""}, {false, false, "\"закрыта\""}, {true, true, "\"продажи\""},
                 {true, false, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shiftOpen) + std::to_string(c.inProgress));
        Menu& m = make();
        fiscalFlags(true, false);
        m.bios->rus()->shiftOpen = c.shiftOpen;
        if (c.inProgress)
            receiptInProgress();
        press(KEY_CANCEL);  // one key ends the item, or leaves the first step
        item(26);
        const std::string shown = events();
        EXPECT_EQ(c.told == nullptr, Has(shown, "Коррекция прихода")) << shown;
        if (c.told) {
            EXPECT_TRUE(Has(shown, c.told)) << shown;
        }
        // If the shift message were missing, find() would give npos, the largest value, and the
        // comparison would fail as well.
        if (c.shiftOpen == false && c.inProgress) {
            // The receipt's message is the one left on the screen.
            EXPECT_LT(shown.find("\"закрыта\""), shown.find("\"продажи\"")) << shown;
        }
    }
}

TEST_F(MenuItemsShiftTest, Item30WithAReceiptInProgressWarnsAndStartsNoScreen)
{
    for (const bool courier : {false, true}) {
        SCOPED_TRACE(courier);
        CountingMenu& m = makeCounting();
        // The instance keeps the article it was created with, so it is released first and the next
        // call builds it for this pass.
        AmI::releaseInstance();
        AmI::instance(courier ? AmI::_courierArticles[0] : "");
        m.config.STAGE = courier ? 2 : 0;
        // This flag and the 24 hour flag below are set so that either check would leave a trace, a
        // count of 1 or a shift message. Their absence shows that the receipt is looked at first.
        m.fsOk = 1;
        m.bios->KKT_IS_SHIFT_24H = true;
        receiptInProgress();
        press(KEY_ENTER);
        item(30);
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, NotificationEvent("NOTIFICATION_WARNING", {"Открыт", "чек", "продажи"}))) << shown;
        EXPECT_FALSE(Has(shown, "NOTIFICATION_SHIFT_IS_OVER")) << "no shift-age check";
        EXPECT_EQ(0, m.fnTests) << "no pre-check";
        EXPECT_EQ(0, m.scanToInput.load());
    }
    EXPECT_TRUE(logged("REVERT_ID_REV_COM"));
    // Drops the courier instance so that it does not stay for the tests that follow.
    AmI::releaseInstance();
}

TEST_F(MenuItemsShiftTest, ExpenseAndRefundItemsSetTheirKindAndRunTheirScreen)
{
    const struct {
        int item;
        Receipt_new::REC_TYPE kind;
        const char* line;
    } cases[] = {{28, Receipt_new::PURHASE, "CONSUMPTION_ID"},
                 {30, Receipt_new::RETURN, "REVERT_ID_REV_COM"},
                 {31, Receipt_new::RETURN_PURHASE, "REVERT_ID_REV_CON"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        Menu& m = make();
        m.config.STAGE = 0;
        m.config.FREE_PRICE_SALE = false;
        // Item 30 refuses an open receipt, so it gets none here. Items 28 and 31 get one and must
        // still reach their screen without the "продажи" warning.
        if (c.item != 30)
            receiptInProgress();  // no check of their own
        press(KEY_CANCEL);        // leaves the screen
        item(c.item);
        // The kind is kept in two places, the receipt and the printer. Both must agree, and both
        // still hold it after Cancel has left the screen.
        EXPECT_EQ(c.kind, m.receipt.TYPE);
        EXPECT_EQ(c.kind, m.printer->operation_kind);
        EXPECT_EQ(0, m.scanToInput.load());
        EXPECT_FALSE(Has(events(), "\"продажи\""));
        EXPECT_TRUE(logged(c.line));
    }
}

TEST_F(MenuItemsShiftTest, ExpenseAndRefundItemsInTheFiscalStageStopOnAnOldShift)
{
    for (const int n : {28, 30, 31}) {
        SCOPED_TRACE(n);
        CountingMenu& m = makeCounting();
        fiscalFlags(true, false);
        m.fsOk = 1;
        m.bios->KKT_IS_SHIFT_24H = true;
        item(n);
        // In the fiscal stage with the flag set the pre-check runs once. The counting Menu answers
        // it with false, and the item still goes on to the shift age check.
        EXPECT_EQ(1, m.fnTests);
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, "NOTIFICATION_SHIFT_IS_OVER")) << shown;
        // The kind is still 0, so the item stopped before the step that sets it.
        EXPECT_EQ(0, m.printer->operation_kind) << "no screen started";
    }
}
