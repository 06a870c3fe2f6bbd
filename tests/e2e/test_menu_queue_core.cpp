// The paper watchdog beside a real fiscalization, as the sale flow runs it:
// the core closes a receipt while the printer simulator, in the test
// process, holds its printing flag for 12 s of the platform clock; and the
// purchase backup bringing LAST_FD up to date from the core.
#include "../../main/tests/support/receipt_samples.h"
#include "bios_fixture.h"
#include "menu_core.h"
#include "menu.h"
#include "receiptsDb.h"
#include "platform/ticks.h"
#include "printer_events.h"
#include "printsim/printsim.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class MenuQueueCore : public FiscalRegister {
protected:
    // The receipt samples carry agents of these kinds.
    uint8_t agentKinds() const override { return 4 | 16; }
    std::vector<std::string> coreArgs() const override { return {}; }
    void prepareRoot() override
    {
        printsim::Options options;
        options.logToStderr = false;
        printer_ = std::make_unique<printsim::PrinterSim>(options);
        std::string error;
        ASSERT_TRUE(printer_->start(root_.at("/dev/ttyS10"), &error)) << error;
    }
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        libSetTimeouts(3000, 30000);
        menu_ = std::make_unique<Menu>();
        menu_->testApi->eventsOpen();
        conn_.close();  // the core serves one client: the menu's takes over
        ConnectBios(*menu_->bios, port_);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0, menu_->receiptsDb->createReceiptsDb());
        menu_->setPrintReceiptLoaderMessage();
        menu_->loader(true);
        TakeEvents(*menu_->testApi);
        Platform_TicksSetManual(true);
    }
    void TearDown() override
    {
        Platform_TicksSetManual(false);
        // A bar that another thread started would hold up the next screen.
        if (menu_)
            menu_->loader(false);
        menu_.reset();
        printer_->holdPrinting(false);
        setLogLevel_c(LOGSTORE_INFO);
    }
    // The fiscalization as the sale flow makes it: the watchdog started, the
    // core's call, the watchdog told that the call has returned.
    std::future<bool> fiscalize(BIOS::RUS::RECEIPT& receipt, std::weak_ptr<Menu::PaperWatch>& watched)
    {
        std::shared_ptr<Menu::PaperWatch> watch = menu_->paperWatchStart();
        watched = watch;
        return std::async(std::launch::async, [this, &receipt, watch] {
            const bool ok = menu_->bios->receipt_send_rf_bios(&receipt, menu_->config);
            Menu::paperWatchFinish(*watch);
            return ok;
        });
    }
    // Real time, a few seconds at most, for what another program does.
    template <class P>
    static bool eventually(P pred, int ms = 10000)
    {
        // Polls what another program writes.
        for (int i = 0; i < ms / 5 && !pred(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pred();
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu_->testApi)); }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }

    std::unique_ptr<printsim::PrinterSim> printer_;
    std::unique_ptr<Menu> menu_;
    const std::vector<std::string> paperMessage = {"NOTIFICATION_WARNING:Замените|бумагу и|ожидайте"};
};

TEST_F(MenuQueueCore, AClosingHeldByThePrinterForTwelveSecondsAsksForPaperAndTheReceiptIsClosed)
{
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    menu_->bios->rus()->payments = samples::TwoPositionsPayments();
    // The printer goes on printing from the moment the closing begins (the
    // core waits for the end of printing before each document it prints).
    std::atomic<bool> held{false};
    std::thread holder([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!IsCloseFunctionRun && std::chrono::steady_clock::now() < end) {
        }
        printer_->holdPrinting(true);
        held = true;
    });
    std::weak_ptr<Menu::PaperWatch> watch;
    std::future<bool> call = fiscalize(r, watch);
    holder.join();
    ASSERT_TRUE(held);
    // 12 s of the platform clock while the printer goes on printing.
    for (int t = 0; t < 1200; ++t) {
        // The clock's own pace, not a wait: the link's waits for the core,
        // which works in real time, must not all end at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Platform_TicksAdvance(1);
    }
    ASSERT_TRUE(eventually([&] { return logText().find("Check the paper") != std::string::npos; }));
    EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(0)));
    printer_->holdPrinting(false);
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(call.get()) << menu_->bios->lastExtendedError;
    EXPECT_NE(0u, r.fdNumber);
    EXPECT_EQ(paperMessage, screens());
    EXPECT_TRUE(menu_->lcd->loaderActive);
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST_F(MenuQueueCore, AReceiptClosedAtOnceShowsNothing)
{
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    menu_->bios->rus()->payments = samples::TwoPositionsPayments();
    std::weak_ptr<Menu::PaperWatch> watch;
    std::future<bool> call = fiscalize(r, watch);
    // The core's own waits run on its clock; ours moves only a little.
    for (int t = 0; t < 200 && call.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++t)
        Platform_TicksAdvance(1);
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(call.get()) << menu_->bios->lastExtendedError;
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
    EXPECT_EQ(std::vector<std::string>(), screens());
    EXPECT_EQ(std::string::npos, logText().find("Check the paper"));
}

TEST_F(MenuQueueCore, AReceiptRefusedBeforeClosingEndsTheWatchdogWithoutAnyTick)
{
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
    r.positions[0].taxNumber = 6;  // the core refuses the position
    std::weak_ptr<Menu::PaperWatch> watch;
    const uint32_t start = Platform_Ticks();
    std::future<bool> call = fiscalize(r, watch);
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(20)));
    EXPECT_FALSE(call.get());
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
    EXPECT_EQ(start, Platform_Ticks());
    EXPECT_EQ(std::vector<std::string>(), screens());
}

TEST_F(MenuQueueCore, ThePurchaseBackupBringsLastFdUpToDateFromTheCore)
{
    Menu& m = *menu_;
    ASSERT_EQ(0, m.setLastPurchaseNum(0));
    const uint64_t before = m.getLastPurchaseNumBios();
    ASSERT_NE(0u, before);
    Receipt_new pending;
    pending.REM_ID = "pending";
    EXPECT_EQ(0, m.createPurchaseBackup(pending));
    EXPECT_EQ(before, m.getLastPurchaseNumCfg());

    // A document the sale flow did not see (a receipt here): the next
    // backup knows it.
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    m.bios->rus()->payments = samples::TwoPositionsPayments();
    ASSERT_TRUE(m.bios->receipt_send_rf_bios(&r, m.config)) << m.bios->lastExtendedError;
    EXPECT_EQ(before, m.getLastPurchaseNumCfg());
    EXPECT_EQ(0, m.createPurchaseBackup(pending));
    EXPECT_EQ(r.fdNumber, m.getLastPurchaseNumCfg());
    EXPECT_FALSE(pending.IS_BACKUP);
}

}  // namespace
