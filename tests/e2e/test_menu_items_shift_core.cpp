// The shift, document, expense and refund items of the main menu, chosen
// through the item dispatcher of a Menu linked to the real fiscal core with
// fnsim and printsim: keys on the keyboard stand-in, screens and shift events
// on the test server, documents on printsim's pages and in fnsim's archive,
// ages of the shift and of unsent documents made with the root's clock, the
// marking export on a stick directory under the root.
#include "ami.h"
#include "bsp.h"
#include "EncodeConvertor.h"
#include "config.h"
#include "goods_new.h"
#include "key_text.h"
#include "constants.h"
#include "crpt_file.h"
#include "events_peek.h"
#include "fiscal_doc_db.h"
#include "menu.h"
#include "counters.h"
#include "crpt_packet.h"
#include "filesvo.h"
#include "flashMounter.h"
#include "goods.h"
#include "menu_core.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "sqlite_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void Type(std::initializer_list<uint8_t> keys)
{
    for (uint8_t k : keys)
        Press(k);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

constexpr const char* kBarcode = "4600000000017";

// The sale screen's code entry: what item 3, 28, 30 and 31 go into.
const char* const kSaleEntry = "inputScreen";

class MenuItemsCore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        if (fiscal())
            restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        Goods_new goods;
        ASSERT_EQ(0, goods.makeGoodsDbReady());
        GoodsStructure_new good;
        good.name = "Bread";
        good.barcode = kBarcode;
        good.price = 3550;
        good.nds = TAX_VAT20;
        good.rem_id = "bread-1";
        ASSERT_EQ(0, goods.addGood(&good));
        set_keypad_mode(KEYPAD_MODE_FREE);
        beforeMenu();
        if (HasFatalFailure())
            return;
        conn_.close();  // the core serves one client: the menu's takes over
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        Menu& m = *menu_;
        m.config.STAGE = fiscal() ? 2 : 0;
        m.config.FREE_PRICE_SALE = false;
        m.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        ASSERT_TRUE(m.bios->rus()->fs_status_get());
        setLogLevel_c(LOGSTORE_DEBUG);
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
        AmI::releaseInstance();
    }
    void item(int n)
    {
        RunMenuFlow([&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); });
    }
    std::string events() { return MenuEventsText(*menu_); }
    bool coreShiftOpen()
    {
        EXPECT_TRUE(menu_->bios->rus()->getFSshiftParam());
        return menu_->bios->rus()->isShiftOpen_get();
    }
    // Waits until printsim's pages hold `text` after their first `from` bytes.
    bool printed(const std::string& text, size_t from = 0)
    {
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 200; ++i) {
            const std::string paper = PaperText(root_);
            if (paper.size() > from && paper.find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Whether `text` is on paper (after the first `from` bytes) once
    // everything printed so far is: a service line printed now comes out
    // after it, and is waited for.
    bool printedSoFar(const std::string& text, size_t from = 0)
    {
        EXPECT_EQ(0, menu_->printer->message_print("PAPER SO FAR"));
        EXPECT_TRUE(printed("PAPER SO FAR", from));
        const std::string paper = PaperText(root_);
        return paper.size() > from && paper.find(text, from) != std::string::npos;
    }
    size_t paperSize() { return PaperText(root_).size(); }
    // Waits until printsim's pages have grown beyond `before` bytes.
    bool grew(size_t before)
    {
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 200; ++i) {
            if (paperSize() > before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    // A receipt being composed in the sale screen's list.
    void receiptInProgress()
    {
        Positions::Position p;
        p.pos_num = 1;
        p.quantity = 1000;
        p.price = 1000;
        p.total_sum_pos = 1000;
        menu_->goods->positions->positions.push_back(p);
    }
    bool receiptEmpty() const { return menu_->goods->positions->positions.empty(); }
    // A delayed re-registration due on the day of `when`; its storage number
    // refuses it when `fsNumber` is not the core's.
    void storeDelayedRegistration(time_t when, const std::string& fsNumber)
    {
        JSON::JSON_REGISTRATION task;
        task.taskId = 9;
        task.regType = 2;
        task.regData = "{}";
        task.fsNumber = fsNumber;
        char day[16];
        struct tm t;
        localtime_r(&when, &t);
        std::strftime(day, sizeof day, "%Y-%m-%d", &t);
        task.executeDate = day;
        ASSERT_TRUE(menu_->sqlWrapper->storeDelayedRegistration(task));
    }
    std::string delayedStatus() { return SqliteRows(configDbPath(), "SELECT STATUS FROM DELAYED_REGISTRATIONS;"); }
    // Documents for the core to hold before the menu links to it, made over
    // the fixture's connection.
    virtual void beforeMenu() {}
    std::unique_ptr<Menu> menu_;
};

// Autonomous: nothing waits for an OFD, so the storage can be closed.
class MenuItemsCoreAutonomous : public MenuItemsCore {
protected:
    uint8_t workModes() const override { return 0x02; }
};

// A blank storage: the core has no fiscal mode.
class MenuItemsCoreBlank : public MenuItemsCore {
protected:
    bool fiscal() const override { return false; }
};

}  // namespace

TEST_F(MenuItemsCore, Item3OpensTheShiftAndGoesIntoTheSaleScreenItem4ClosesItAndEmptiesTheReceipt)
{
    Menu& m = *menu_;
    ASSERT_FALSE(coreShiftOpen());
    m.mainTree.current = nullptr;
    Type({KEY_ENTER, KEY_CANCEL});  // the date is right; the sale screen is left
    item(3);
    EXPECT_TRUE(coreShiftOpen());
    EXPECT_TRUE(printed("ОТЧЕТ ОБ ОТКР. СМ.")) << PaperText(root_);
    std::string shown = events();
    EXPECT_EQ(1u, Count(shown, "SHIFT_OPENED")) << shown;
    EXPECT_TRUE(Has(shown, kSaleEntry)) << shown;
    EXPECT_EQ(m.mainTree.root, m.mainTree.current) << "the menu shows its top level";
    EXPECT_EQ(0, m.scanToInput.load());
    EXPECT_EQ(Receipt_new::SALE, m.receipt.TYPE);
    EXPECT_EQ(Receipt_new::SALE, m.printer->operation_kind);
    const uint32_t shift = m.bios->rus()->shift_num_get();

    // Open already: the core's shift stays, no sale screen follows.
    Press(KEY_ENTER);
    item(3);
    shown = events();
    EXPECT_TRUE(Has(shown, "\"Смена уже\"")) << shown;
    EXPECT_FALSE(Has(shown, kSaleEntry)) << shown;
    EXPECT_EQ(0u, Count(shown, "SHIFT_OPENED"));
    EXPECT_TRUE(Has(logText(), "REOPEN SHIFT"));

    receiptInProgress();
    const size_t before = paperSize();
    item(4);
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_TRUE(printed("ОТЧ. О ЗАКР. СМ.", before)) << PaperText(root_);
    EXPECT_EQ(1u, Count(events(), "SHIFT_CLOSED"));
    EXPECT_TRUE(receiptEmpty());

    // The next opening is the next shift of the storage.
    Type({KEY_ENTER, KEY_CANCEL});
    item(3);
    EXPECT_TRUE(coreShiftOpen());
    EXPECT_EQ(shift + 1, m.bios->rus()->shift_num_get());
    item(4);

    menu_.reset();
    stopCore();
    uint16_t type = 0;
    archived(lastFd(), &type);
    EXPECT_EQ(5u, type);  // the closing report
}

TEST_F(MenuItemsCore, Item4WithoutAShiftIsToldAsAFailureAndStillEmptiesTheReceipt)
{
    receiptInProgress();
    item(4);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"Ошибка\"")) << shown;
    EXPECT_FALSE(Has(shown, "SHIFT_CLOSED")) << shown;
    EXPECT_TRUE(receiptEmpty());
}

TEST_F(MenuItemsCore, Item3After20DaysWarnsAndOpensWithoutTheDueReRegistration)
{
    const time_t now = Platform_Time();
    storeDelayedRegistration(now, fiscal::kFnNumber);
    // The registration report has waited for the OFD 21 days.
    ASSERT_EQ(0, Platform_SetClock(now + 21 * 86400L));
    Type({KEY_ENTER, KEY_ENTER, KEY_CANCEL});  // the warning, the date, the sale screen
    item(3);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"20 дней,\"")) << shown;
    EXPECT_FALSE(Has(shown, "\"Автоматическая\"")) << shown;
    EXPECT_TRUE(coreShiftOpen());
    EXPECT_EQ("0\n", delayedStatus()) << "still waiting";
}

TEST_F(MenuItemsCore, Item3After30DaysShowsOnlyThatMessageAndOpensNothing)
{
    ASSERT_EQ(0, Platform_SetClock(Platform_Time() + 31 * 86400L));
    Press(KEY_ENTER);
    item(3);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"30 дней,\"")) << shown;
    EXPECT_FALSE(Has(shown, "\"20 дней,\"")) << shown;
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_FALSE(Has(shown, "SHIFT_OPENED"));
}

TEST_F(MenuItemsCore, AFailedDueReRegistrationIsStoredAndTheCashierChoosesWhetherToOpen)
{
    const struct {
        uint8_t key;
        bool opened;
    } cases[] = {{KEY_CANCEL, false}, {KEY_ENTER, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened);
        // Another storage than the core's: the re-registration fails.
        storeDelayedRegistration(Platform_Time() - 86400, "9999078900009999");
        Press(c.key);
        if (c.opened)
            Type({KEY_ENTER, KEY_CANCEL});  // the date, the sale screen
        item(3);
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, "\"Автоматическая\"")) << shown;
        EXPECT_TRUE(Has(shown, "\"не удалась.\"")) << shown;
        EXPECT_TRUE(Has(shown, "\"открыть смену?\"")) << shown;
        EXPECT_EQ(c.opened, coreShiftOpen());
        EXPECT_EQ(c.opened, Has(shown, "SHIFT_OPENED"));
    }
    // Each failed task is marked 2 and tried no more.
    EXPECT_EQ("2\n2\n", delayedStatus());
}

TEST_F(MenuItemsCoreBlank, Item3WithoutAFiscalModeOpensTheOwnShiftWithoutChecks)
{
    Menu& m = *menu_;
    m.fsOk = 1;
    storeDelayedRegistration(Platform_Time() - 86400, fiscal::kFnNumber);
    m.config.SHIFT_TIMER = 0;
    Type({KEY_ENTER, KEY_CANCEL});
    item(3);
    const std::string shown = events();
    EXPECT_FALSE(Has(shown, "\"Автоматическая\"")) << shown;
    EXPECT_FALSE(Has(shown, "ОФД")) << shown;
    EXPECT_EQ(1, m.config.SHIFT_TIMER);
    EXPECT_TRUE(Has(shown, kSaleEntry)) << shown;
    EXPECT_EQ("0\n", delayedStatus());

    // Open already: the message, and the sale screen all the same.
    Type({KEY_ENTER, KEY_CANCEL});
    item(3);
    const std::string again = events();
    EXPECT_TRUE(Has(again, "\"Смена уже\"")) << again;
    EXPECT_TRUE(Has(again, kSaleEntry)) << again;
    EXPECT_EQ(0u, Count(again, "SHIFT_OPENED"));

    // Item 4 below the fiscal stage closes the own shift, no checks.
    receiptInProgress();
    item(4);
    EXPECT_EQ(0, m.config.SHIFT_TIMER);
    EXPECT_EQ(1u, Count(events(), "SHIFT_CLOSED"));
    EXPECT_TRUE(receiptEmpty());
}

TEST_F(MenuItemsCoreAutonomous, OnAClosedStorageItems3And4CloseNothingAndItem4EmptiesTheReceipt)
{
    Menu& m = *menu_;
    std::string when;
    uint32_t fd = 0, fp = 0;
    ASSERT_TRUE(m.bios->rus()->closeFN(fiscal::kCashier, when, fd, fp));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    ASSERT_TRUE(m.bios->rus()->isPostFiscalMode_get());
    const size_t before = paperSize();

    receiptInProgress();
    Press(KEY_ENTER);
    item(4);
    std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"ФН\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"закрыт\"")) << shown;
    EXPECT_FALSE(Has(shown, "SHIFT_CLOSED")) << shown;
    EXPECT_TRUE(receiptEmpty());

    Press(KEY_ENTER);
    item(3);
    shown = events();
    EXPECT_FALSE(Has(shown, "SHIFT_OPENED")) << shown;
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_EQ(before, paperSize()) << "nothing printed";
}

TEST_F(MenuItemsCore, Items5To10PrintTheXReportTheCashDocumentsAndTheStoredCopies)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    size_t before = paperSize();
    item(5);
    EXPECT_TRUE(printed("ОТЧЕТ X", before)) << PaperText(root_).substr(before);

    const long long cash = m.counters->get(CASH_IN_FINAL);
    before = paperSize();
    Type({KEY_5, KEY_0, KEY_0, KEY_ENTER});  // 500,00 in
    item(7);
    EXPECT_TRUE(printed("ВНЕСЕНИЕ", before)) << PaperText(root_).substr(before);
    before = paperSize();
    Type({KEY_2, KEY_0, KEY_0, KEY_ENTER});  // 200,00 out
    item(6);
    EXPECT_TRUE(printed("ИНКАССАЦИЯ", before)) << PaperText(root_).substr(before);
    EXPECT_EQ(cash + 30000, m.counters->get(CASH_IN_FINAL));

    // Item 10 asks the number; Cancel reprints nothing.
    before = paperSize();
    Press(KEY_CANCEL);
    item(10);
    EXPECT_EQ(before, paperSize());

    // The stored copies: item 9 the last one, item 10 the one asked for.
    FiscalDocDb* store = FiscalDocDb::instance();
    store->createTable();
    for (uint64_t n : {16u, 17u}) {
        std::vector<fiscal_doc> lines(1);
        lines[0].text = toCp866("КОПИЯ ЧЕКА " + std::to_string(n));
        ASSERT_EQ(0, store->saveFiscalDoc(lines, n));
    }
    item(9);
    EXPECT_TRUE(printed("КОПИЯ ЧЕКА 17", before)) << PaperText(root_).substr(before);
    before = paperSize();
    Type({KEY_1, KEY_6, KEY_ENTER});
    item(10);
    EXPECT_TRUE(printed("КОПИЯ ЧЕКА 16", before)) << PaperText(root_).substr(before);
    FiscalDocDb::releaseInstance();
}

TEST_F(MenuItemsCore, Item17PrintsTheStateReportAndKeepsTheStorageStateInThePrinter)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    const size_t before = paperSize();
    item(17);
    EXPECT_FALSE(Has(events(), "\"Ошибка\""));
    EXPECT_TRUE(grew(before));
    const Printer::FsState& s = m.printer->fs_state;
    EXPECT_EQ(fiscal::kFnNumber, s.fs_number);
    EXPECT_EQ(m.bios->rus()->fd_number_get(), s.last_fd_number);
    EXPECT_EQ(m.bios->rus()->shift_num_get(), s.shift_number);
    EXPECT_EQ(m.bios->rus()->getUndelegatedDocsCnt(), s.unsent_count);
    EXPECT_GE(s.unsent_count, 1u) << "no OFD: the documents wait";
    EXPECT_EQ(1u, s.first_unsent_number);

    menu_.reset();
    stopCore();
    uint16_t type = 0;
    archived(lastFd(), &type);
    EXPECT_EQ(21u, type);  // the report on the state of settlements
}

TEST_F(MenuItemsCore, Item17After30DaysPrintsNothing)
{
    ASSERT_EQ(0, Platform_SetClock(Platform_Time() + 31 * 86400L));
    const size_t before = paperSize();
    Press(KEY_ENTER);
    item(17);
    EXPECT_TRUE(Has(events(), "\"30 дней,\""));
    EXPECT_EQ(before, paperSize());
}

TEST_F(MenuItemsCore, Items19And20PrintFromTheArchiveAnd25TheTotals)
{
    Menu& m = *menu_;
    m.fsOk = 0;  // item 20 tests the storage all the same
    size_t before = paperSize();
    Type({KEY_1, KEY_ENTER});
    item(19);
    EXPECT_TRUE(printed("ОТЧЕТ О РЕГ", before)) << PaperText(root_).substr(before);

    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    before = paperSize();
    Press(KEY_ENTER);
    item(20);
    EXPECT_TRUE(printed("ОТЧЕТ О РЕГ", before));
    EXPECT_TRUE(printed("ОТЧЕТ ОБ ОТКР. СМ.", before));

    before = paperSize();
    item(25);
    EXPECT_FALSE(Has(events(), "\"Ошибка\""));
    EXPECT_TRUE(grew(before));
    EXPECT_TRUE(Has(logText(), "DOCS_ID_DOC_FISCAL_RESULT_ALL"));
}

namespace {

// A stick mounted at /mnt/usb of the root.
class WritableStick : public FlashMounter {
public:
    WritableStick()
    {
        mounted = true;
        writable = true;
        mountDir = std::string(kStickDir) + "/";
    }
    static constexpr const char* kStickDir = "/mnt/usb";
    bool isMounted() override { return mounted; }
};

}  // namespace

TEST_F(MenuItemsCore, Item21CopiesOnlyWhenDocumentsWereWritten)
{
    Menu& m = *menu_;
    WritableStick stick;
    m.usbStick = &stick;
    const std::string copy = root_.at(std::string(WritableStick::kStickDir) + "/Fiscal_Docs_Bin/1_type1.bin");
    root_.mkdirs(WritableStick::kStickDir);

    Press(KEY_CANCEL);  // the save declined: it answers 0
    item(21);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(Has(events(), "\"Чтобы записать\""));

    Press(KEY_ENTER);
    Press(KEY_ENTER);  // closes the copy's result
    item(21);
    EXPECT_TRUE(std::filesystem::exists(root_.at("/Varno/Fiscal_Docs_Bin/1_type1.bin")));
    EXPECT_EQ(ReadWholeFile(root_.at("/Varno/Fiscal_Docs_Bin/1_type1.bin")), ReadWholeFile(copy));
    EXPECT_TRUE(Has(events(), "\"сохранены\""));
    m.usbStick = nullptr;
}

TEST_F(MenuItemsCore, Item26MakesACorrectionReceiptInTheStorage)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->getFSshiftParam());
    m.printer->tax_systems = 1;  // general, as registered
    m.printer->cur_tax_system = 1;
    const size_t before = paperSize();
    // Income; the tax system; 100,00 cash; no cashless; VAT 20 %; self-
    // initiated; the basis of 15.03.24 numbered 17.
    Type({KEY_ENTER, KEY_ENTER, KEY_1, KEY_0, KEY_0, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
    Type({KEY_1, KEY_5, KEY_0, KEY_3, KEY_2, KEY_4, KEY_ENTER, KEY_1, KEY_7, KEY_ENTER});
    EXPECT_TRUE(RunMenuFlow([&] { return m.receipt_correction_mode(); }));
    EXPECT_TRUE(printed("ЧЕК КОРРЕКЦИИ (ПРИХОД)", before)) << PaperText(root_).substr(before);
    EXPECT_TRUE(printed("15.03.24 17", before));
    EXPECT_EQ("10000", m.printer->fiscal_data.cor_cash);
    EXPECT_EQ(1, m.printer->fiscal_data.cor_receipt_type);

    menu_.reset();
    stopCore();
    const uint32_t fd = lastFd();
    std::vector<fiscal::Tlv> doc;
    uint16_t type = 0;
    doc = archived(fd, &type);
    EXPECT_EQ(31u, type);  // the correction receipt
    ASSERT_NE(nullptr, fiscal::Find(doc, 1031));
    EXPECT_EQ(10000u, fiscal::Le(fiscal::Find(doc, 1031)->value));
    ASSERT_NE(nullptr, fiscal::Find(doc, 1173));
    EXPECT_EQ(0u, fiscal::Le(fiscal::Find(doc, 1173)->value));  // self-initiated
    ASSERT_NE(nullptr, fiscal::Find(doc, 1102));
    EXPECT_EQ(1667u, fiscal::Le(fiscal::Find(doc, 1102)->value));
}

TEST_F(MenuItemsCore, ACorrectionTheCoreRefusesIsToldAsAFailure)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    m.printer->tax_systems = 2;  // a system the storage was not registered with
    const size_t before = paperSize();
    Type({KEY_ENTER, KEY_ENTER, KEY_1, KEY_0, KEY_0, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
    Type({KEY_1, KEY_5, KEY_0, KEY_3, KEY_2, KEY_4, KEY_ENTER, KEY_1, KEY_ENTER});
    EXPECT_FALSE(RunMenuFlow([&] { return m.receipt_correction_mode(); }));
    EXPECT_TRUE(Has(events(), "\"выполнения\""));
    EXPECT_FALSE(printedSoFar("ЧЕК КОРРЕКЦИИ", before));
}

TEST_F(MenuItemsCore, Item26WithAClosedShiftAndAReceiptInProgressEndsOnOneKey)
{
    receiptInProgress();
    Press(KEY_CANCEL);
    item(26);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"Открыт\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"продажи\"")) << shown;
    EXPECT_FALSE(Has(shown, "Коррекция прихода")) << shown;
    EXPECT_FALSE(coreShiftOpen());
}

TEST_F(MenuItemsCoreAutonomous, Item30RefundsASoldGoodAsAReturnReceiptAndItem31IsAPurchaseReturn)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->getFSshiftParam());
    Type({KEY_5, KEY_0, KEY_0, KEY_ENTER});  // the drawer's cash the return is paid from
    item(7);
    const uint32_t before = static_cast<uint32_t>(m.getLastPurchaseNumBios());
    // The code's 13 digits end the entry; Enter on the empty entry, cash
    // (entry 1), the total confirmed, the return notice; Cancel leaves.
    for (uint8_t k : KeysOfText(kBarcode))
        Press(k);
    Type({KEY_ENTER, KEY_1, KEY_ENTER, KEY_ENTER, KEY_CANCEL});
    item(30);
    EXPECT_EQ(Receipt_new::RETURN, m.receipt.TYPE);
    const uint32_t fd = static_cast<uint32_t>(m.getLastPurchaseNumBios());

    Press(KEY_CANCEL);
    item(31);
    EXPECT_EQ(Receipt_new::RETURN_PURHASE, m.receipt.TYPE);
    EXPECT_EQ(Receipt_new::RETURN_PURHASE, m.printer->operation_kind);

    ASSERT_EQ(before + 1, fd) << events();
    menu_.reset();
    stopCore();
    const std::vector<fiscal::Tlv> tlvs = archived(fd);
    const fiscal::Tlv* sign = fiscal::Find(tlvs, 1054);
    ASSERT_NE(nullptr, sign);
    EXPECT_EQ(2u, fiscal::Le(sign->value)) << "a return of income";
}

TEST_F(MenuItemsCore, Item28OpensTheSaleScreenForAnExpense)
{
    Menu& m = *menu_;
    Press(KEY_CANCEL);
    item(28);
    EXPECT_TRUE(Has(events(), kSaleEntry));
    EXPECT_EQ(Receipt_new::PURHASE, m.receipt.TYPE);
    EXPECT_EQ(Receipt_new::PURHASE, m.printer->operation_kind);
}

TEST_F(MenuItemsCore, GuardsThatRefuseChangeNothingInTheStorage)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->last_fd_num_ask());
    const uint32_t last = m.bios->rus()->getLastFdNum();
    receiptInProgress();
    Press(KEY_ENTER);
    item(26);  // shift closed, receipt in progress
    Press(KEY_ENTER);
    item(30);  // receipt in progress
    item(4);  // no shift: refused by the core
    Press(KEY_0);
    item(3);  // the date refused
    ASSERT_TRUE(m.bios->rus()->last_fd_num_ask());
    EXPECT_EQ(last, m.bios->rus()->getLastFdNum());
    EXPECT_FALSE(coreShiftOpen());
}

// ---- item 22: the marking export onto the stick ----

namespace {

using Bytes8 = std::vector<uint8_t>;

// Every file under `dir` whose name holds `part`, as paths below it.
std::vector<std::string> FilesNamed(const std::string& dir, const std::string& part)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(part) != std::string::npos)
            found.push_back(it->path().string().substr(dir.size()));
    }
    return found;
}

// Three receipts after the registration; the export file that the test's
// own reader builds from fnsim's archive is kept for the comparison.
class CrptExportCore : public MenuItemsCore {
protected:
    // Faults of fnsim from the menu's start on (none: every read works).
    virtual std::vector<std::string> faults() const { return {}; }
    std::vector<std::string> fnArgs() const override { return fnArgs_; }
    void beforeMenu() override
    {
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
        for (int i = 0; i < 3; ++i)
            sale();
        if (HasFatalFailure())
            return;
        stopCore();
        last_ = lastFd();
        for (uint32_t n = 1; n <= last_; ++n) {
            uint16_t type = 0;
            const std::vector<fiscal::Tlv> tlvs = archived(n, &type);
            Bytes8 content;
            for (const fiscal::Tlv& t : tlvs) {
                const Bytes8 tlv = crptfile::Entry(t.tag, t.value);
                content.insert(content.end(), tlv.begin(), tlv.end());
            }
            entries_[n] = crptfile::Entry(type, content);
            if (type == 1 || type == 11)
                reg_ = n;
        }
        if (!faults().empty()) {
            fnsim_.stop();
            fnArgs_ = faults();
            startFn();
        }
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
        root_.mkdirs(WritableStick::kStickDir);
    }
    void SetUp() override
    {
        MenuItemsCore::SetUp();
        if (HasFatalFailure())
            return;
        menu_->config.FS_NUMBER = fiscal::kFnNumber;
        menu_->usbStick = &stick_;
    }
    void TearDown() override
    {
        if (menu_)
            menu_->usbStick = nullptr;
        MenuItemsCore::TearDown();
    }
    // The reader's file: the registration report, then the documents
    // `from` to the last one but the registration report.
    Bytes8 expectedFile(uint32_t from = 1) const
    {
        std::vector<Bytes8> order = {entries_.at(reg_)};
        for (uint32_t n = from; n <= last_; ++n)
            if (n != reg_)
                order.push_back(entries_.at(n));
        return crptfile::File(order);
    }
    std::string fileName(uint32_t minFd, uint32_t maxFd) const
    {
        return "Arc_" + std::string(fiscal::kFnNumber) + "_" + std::to_string(minFd) + "_" + std::to_string(maxFd) +
               ".crpt";
    }
    std::string onStick(const std::string& name) const
    {
        return root_.at(std::string(WritableStick::kStickDir) + "/" + name);
    }
    Bytes8 read(const std::string& path) const
    {
        const std::string text = ReadWholeFile(path);
        return Bytes8(text.begin(), text.end());
    }
    // No export file anywhere in the root, nor a part of one.
    void expectNoFile()
    {
        EXPECT_TRUE(FilesNamed(root_.path(), "Arc_").empty());
        EXPECT_TRUE(FilesNamed(root_.path(), ".part").empty());
    }

    std::vector<std::string> fnArgs_;
    std::map<uint32_t, Bytes8> entries_;
    uint32_t last_ = 0, reg_ = 0;
    WritableStick stick_;
};

// Reading a document fails: the first read (document L) or the second.
class CrptExportReadFailsAtLast : public CrptExportCore {
protected:
    std::vector<std::string> faults() const override { return {"--error", "0x45:0x02"}; }
};
class CrptExportReadFailsBelowLast : public CrptExportCore {
protected:
    std::vector<std::string> faults() const override { return {"--error", "0x45:0x02:-1:1:1"}; }
};
// The registration report's content cannot be read.
class CrptExportRegContentFails : public CrptExportCore {
protected:
    std::vector<std::string> faults() const override { return {"--error", "0x47:0x02"}; }
};

// Writes half of the bytes, then fails as a full disk does.
class HalfWritingFiles : public FilesVO {
public:
    int save_in_file(std::string path, const uint8_t* data, unsigned length, bool doSync) override
    {
        FilesVO::save_in_file(path, data, length / 2, doSync);
        return -2;
    }
    using FilesVO::save_in_file;
};

}  // namespace

TEST_F(CrptExportCore, Item22PutsTheStoragesDocumentsOnTheStickReplacingAnOlderFile)
{
    ASSERT_GE(last_, 4u);
    ASSERT_NE(0u, reg_);
    const std::string name = fileName(1, last_);
    root_.writeFile(std::string(WritableStick::kStickDir) + "/" + name, "an older export");

    item(22);
    const std::string shown = events();
    EXPECT_EQ(expectedFile(), read(onStick(name)));
    EXPECT_TRUE(Has(shown, "\"документ\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"1/" + std::to_string(last_) + "\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"" + std::to_string(last_ - 1) + "/" + std::to_string(last_) + "\"")) << shown;
    EXPECT_FALSE(Has(shown, "\"Ошибка")) << shown;
    EXPECT_EQ(std::vector<std::string>{std::string(WritableStick::kStickDir) + "/" + name},
              FilesNamed(root_.path(), "Arc_"));
    EXPECT_TRUE(FilesNamed(root_.path(), ".part").empty());
    EXPECT_TRUE(Has(logText(), "CRPT to flash upload OK!"));
}

TEST_F(CrptExportReadFailsAtLast, NoDocumentReadMeansNoFile)
{
    item(22);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"Ни один\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"не выгружен!\"")) << shown;
    EXPECT_TRUE(Has(logText(), "error upload doc #" + std::to_string(last_) + " stlv"));
    expectNoFile();
    EXPECT_TRUE(menu_->crptPacket.empty());
}

TEST_F(CrptExportReadFailsBelowLast, AReadFailureBelowTheLastWritesWhatWasReadAndWarns)
{
    item(22);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"Выгружены\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"не все\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"документы\"")) << shown;
    // The registration report and the last document; the registration report
    // was not met, so only the last one names the range.
    EXPECT_EQ(expectedFile(last_), read(onStick(fileName(last_, last_))));
    EXPECT_TRUE(Has(logText(), "documents 1.." + std::to_string(last_ - 1) + " are not in the packet"));
}

TEST_F(CrptExportRegContentFails, AnUnreadableRegistrationReportStopsTheExport)
{
    item(22);
    const std::string shown = events();
    EXPECT_TRUE(Has(shown, "\"Ошибка выгрузки\"")) << shown;
    EXPECT_TRUE(Has(shown, "\"о регистрации\"")) << shown;
    EXPECT_FALSE(Has(shown, "\"Ошибка получения\"")) << shown;  // the report's number was read
    EXPECT_FALSE(Has(shown, "\"документ\"")) << shown;
    expectNoFile();
    EXPECT_TRUE(Has(logText(), "ERROR! FAIL WHILE CREATING CRPT PACKET!"));
}

TEST_F(CrptExportCore, AStorageNumberThatIsNoNumberWritesNothingAnywhere)
{
    for (const char* number : {"12/../x", "", "../../Varno/x", "9999 0789"}) {
        SCOPED_TRACE(number);
        menu_->config.FS_NUMBER = number;
        // The warning waits two seconds of the platform clock for a key: once
        // it is up, the test's clock moves them (a tick each millisecond).
        auto f = std::async(std::launch::async,
                            [&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(22)); });
        // Polls the event queue, filled by the menu's thread.
        EXPECT_TRUE(WaitUntil([&] { return EventsPeek::queued(*menu_->testApi, "\"формировании\""); }, 20000));
        Platform_TicksSetManual(true);
        for (int t = 0; t < 2000 && f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++t)
            Platform_TicksAdvance(1);
        Platform_TicksSetManual(false);
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20)));
        f.get();
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, "\"формировании\"")) << shown;
        expectNoFile();
        EXPECT_FALSE(std::filesystem::exists(root_.at("/Varno/x")));
        EXPECT_FALSE(std::filesystem::exists(root_.at("/x")));
    }
}

TEST_F(CrptExportCore, AFailedWriteOrMoveLeavesNoFileAnywhere)
{
    const struct {
        const char* name;
        bool halfWrite, stickIsAFile;
    } cases[] = {
        {"the local write stops half-way", true, false},
        {"the stick's directory cannot be written", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stick = root_.at(WritableStick::kStickDir);
        std::filesystem::remove_all(stick);
        if (c.stickIsAFile)
            root_.writeFile(WritableStick::kStickDir, "");
        else
            root_.mkdirs(WritableStick::kStickDir);
        const std::shared_ptr<FilesVO> files = menu_->files;
        if (c.halfWrite)
            menu_->files = std::make_shared<HalfWritingFiles>();
        item(22);
        menu_->files = files;
        const std::string shown = events();
        EXPECT_TRUE(Has(shown, "\"Ошибкасохранения нафлеш накопитель\"")) << shown;
        EXPECT_TRUE(FilesNamed(root_.path(), "Arc_").empty());
        EXPECT_TRUE(FilesNamed(root_.path(), ".part").empty());
        EXPECT_TRUE(Has(logText(), "ERROR! FAIL WHILE SAVEING CRPT PACKET!"));
        EXPECT_TRUE(menu_->crptPacket.empty());
    }
}
