// A cash payment of a Menu with its whole object graph against the real
// fiscal core and FN simulator of a registered register, with the customer
// display simulator on its serial line: the kind is chosen and the cash typed
// on the keyboard stand-in, the receipt data come from the core's cached
// status, and the farewell reaches both displays.
#include "EncodeConvertor.h"
#include "bios_fixture.h"
#include "bsp.h"
#include "menu.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

class MenuPaymentCore : public FiscalRegister {
protected:
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutVarnoDisplay(root_, LCD_ICO_PARENT);
        root_.mkdirs("/run");
        root_.mkdirs("/var/log");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(::chdir(root_.at("/Varno").c_str()), 0);
        // The customer display is on its line before the screen adapter opens it.
        ASSERT_TRUE(dispsim_.start("dispsim", {"--root", root_.path(), "--screen", root_.at("/buyer.txt")},
                                   root_.path(), {{"REGISTER_ROOT", root_.path()}}, root_.at("/dispsim.out")));
        // Polls for dispsim's device file, made in its process.
        for (int i = 0; i < 500 && !std::filesystem::exists(root_.at("/sys/class/tty/ttyACM0/device/uevent")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        set_keypad_mode(KEYPAD_MODE_FREE);

        menu_ = std::make_unique<Menu>();
        menu_->keypad->keyClick = false;
        menu_->testApi->eventsOpen();
        TakeEvents(*menu_->testApi);
        conn_.close();  // the core serves one client: the menu's takes over
        ConnectBios(*menu_->bios, port_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
    }
    void TearDown() override
    {
        menu_.reset();
        dispsim_.stop();
        setLogLevel_c(LOGSTORE_INFO);
    }
    // Runs a dialog of the menu thread; one still running after 10 s fails.
    template <class F>
    auto dialog(F call) -> decltype(call())
    {
        auto f = std::async(std::launch::async, call);
        EXPECT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(10)));
        return f.get();
    }
    std::string buyerScreen(const std::string& want)
    {
        std::string got;
        // Polls dispsim's screen file, written in its process.
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(root_.at("/buyer.txt"), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    ChildProcess dispsim_;
    std::unique_ptr<Menu> menu_;
};

}  // namespace

TEST_F(MenuPaymentCore, ACashPaymentTakesTheCoresShiftAndThanksTheBuyer)
{
    Menu& m = *menu_;
    m.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    ASSERT_TRUE(rus->openShift(fiscal::kCashier));
    ASSERT_TRUE(rus->fs_status_get());
    ASSERT_TRUE(rus->getFSshiftParam());
    ASSERT_TRUE(rus->isShiftOpen_get());
    m.printer->fiscal_data.receipt_type = 1;

    // Without a terminal: cash is entry 1.
    Press(KEY_1);
    const unsigned kind = dialog([&] { return m.payment_type_get(false); });
    ASSERT_EQ(1u, kind);
    m.fill_receipt_payment_method(kind);
    for (uint8_t k : {KEY_2, KEY_0, KEY_0, KEY_ENTER})
        Press(k);
    const std::string cash = dialog([&] { return m.get_cash_from_buyer(16450); });
    ASSERT_EQ("20000", cash);
    const uint64_t received = std::stoull(cash);
    m.fill_chech_data_struct(received, received - 16450);

    const Receipt::Fiscal_data& f = m.printer->fiscal_data;
    EXPECT_TRUE(f.cash);
    EXPECT_EQ(fiscal::kFnNumber, f.fn_number);
    EXPECT_EQ(fiscal::kFnNumber, m.receipt.FS_NUMBER);
    EXPECT_EQ(rus->shift_num_get(), f.shift_number);
    EXPECT_NE(0u, f.shift_number);
    EXPECT_EQ(static_cast<int32_t>(rus->shift_num_get()), m.receipt.SHIFT_NUM);
    EXPECT_EQ(1, f.shift_open);
    EXPECT_EQ(20000u, m.receipt.RECEIVED);
    EXPECT_EQ(3550u, m.receipt.DELIVERY);
    EXPECT_EQ(fiscal::kCashier, m.receipt.cashier.CASHIER_NAME);
    EXPECT_EQ(rus->fd_number_get(), f.fd_number);
    EXPECT_EQ(rus->fpd_number_get(), f.fiscal_sign);

    // The non-cash form: the same numbers, the cashier's block with the
    // digest of the PIN, which no event carries.
    TakeEvents(*m.testApi);
    m.fill_chech_data_struct();
    EXPECT_EQ(rus->fd_number_get(), f.fd_number);
    EXPECT_EQ(fiscal::kFnNumber, m.receipt.FS_NUMBER);
    EXPECT_EQ("3", m.receipt.cashier.CASHIER_TAB_NUMBER);
    EXPECT_EQ(Users::storedForm("1234567"), m.receipt.cashier.CASHIER_PASSWORD);
    EXPECT_EQ(rus->ofdDisconnect5Days ? 1 : 0, f.ofd_5days);

    EXPECT_TRUE(m.msg_enough_money(3550));
    const std::string events = [&] {
        std::string all;
        for (const std::string& e : TakeEvents(*m.testApi))
            all += e;
        return all;
    }();
    EXPECT_NE(std::string::npos, events.find("\"35,50 руб.\"")) << events;
    EXPECT_NE(std::string::npos, events.find("NOTIFICATION_SALE_FINISH_SUM"));
    EXPECT_EQ(std::string::npos, events.find(m.receipt.cashier.CASHIER_PASSWORD));
    const std::string thanks = std::string(6, ' ') + toCp866("Спасибо") + std::string(7, ' ') + "\n" +
                               std::string(4, ' ') + toCp866("за покупку!") + std::string(5, ' ') + "\n";
    EXPECT_EQ(thanks, buyerScreen(thanks));
}
