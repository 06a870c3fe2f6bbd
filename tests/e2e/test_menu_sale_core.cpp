// The refund screen of a Menu with its whole object graph against the real
// fiscal core and FN simulator of a registered register: a good sold before
// is found by its code and returned for cash; the storage holds the return
// receipt and the cash-return screens of the screen layer were shown. Keys
// come from the keyboard stand-in.
#include "EncodeConvertor.h"
#include "bios_fixture.h"
#include "menu_core.h"
#include "bsp.h"
#include "goods_new.h"
#include "key_text.h"
#include "menu.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kBarcode = "4600000000017";

class MenuSaleCore : public FiscalRegister {
protected:
    // Autonomous: the core closes a receipt without a place of settlement.
    uint8_t workModes() const override { return 0x02; }
    void SetUp() override
    {
        FiscalRegister::SetUp();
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
        // The bread sold earlier, its shift open.
        ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        ASSERT_EQ(0, command(0x30, {"2", "1", fiscal::kCashier}).error);
        ASSERT_EQ(0, command(0x42, {"Bread", "", "1", "35.50", "0"}).error);
        ASSERT_EQ(0, command(0x44, {}).error);
        ASSERT_EQ(0, command(0x47, {"0", "35.50"}).error);
        ASSERT_EQ(0, command(0x31, {}).error);
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
        ASSERT_TRUE(menu_->bios->rus()->fs_status_get());
        ASSERT_TRUE(menu_->bios->rus()->getFSshiftParam());
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    template <class F>
    auto flow(F call) -> decltype(call())
    {
        return RunMenuFlow(call);
    }
    std::string events() { return MenuEventsText(*menu_); }
    std::unique_ptr<Menu> menu_;
};

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

}  // namespace

TEST_F(MenuSaleCore, RevertReturnsASoldGoodForCash)
{
    Menu& m = *menu_;
    m.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
    const uint32_t sold = static_cast<uint32_t>(m.getLastPurchaseNumBios());
    m.config.FREE_PRICE_SALE = false;  // the code entry
    m.receipt.type_set(Receipt_new::RETURN);
    // The code's 13 digits end the entry; Enter on the empty entry, cash
    // (entry 1), the total confirmed, the return notice; Cancel leaves.
    for (uint8_t k : KeysOfText(kBarcode))
        Press(k);
    for (uint8_t k : {KEY_ENTER, KEY_1, KEY_ENTER, KEY_ENTER, KEY_CANCEL})
        Press(k);
    EXPECT_EQ(4, flow([&] { return m.revert(); }));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("Bread")) << shown;
    for (const char* text : {"Оформить возврат", "прихода наличными", "35,50", "покупателю чек", "возврата и сумму"})
        EXPECT_NE(std::string::npos, shown.find(text)) << text << "\n" << shown;
    EXPECT_TRUE(m.receipt.positions.empty()) << "the next receipt starts empty";
    EXPECT_EQ(Receipt_new::RETURN, m.receipt.TYPE) << "and stays a return";

    const uint32_t fd = static_cast<uint32_t>(m.getLastPurchaseNumBios());
    ASSERT_EQ(sold + 1, fd);
    menu_.reset();
    stopCore();
    const std::vector<fiscal::Tlv> tlvs = archived(fd);
    const fiscal::Tlv* sign = fiscal::Find(tlvs, 1054);
    ASSERT_NE(nullptr, sign);
    EXPECT_EQ(2u, fiscal::Le(sign->value)) << "a return of income";
    ASSERT_NE(nullptr, fiscal::Find(tlvs, 1031));
    EXPECT_EQ(3550u, fiscal::Le(fiscal::Find(tlvs, 1031)->value));
}
