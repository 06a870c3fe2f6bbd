// The items of the special-payment-methods tree (position marks, receipt
// marks, agent, legal-entity buyer) and of receipt delivery (the buyer's
// telephone or e-mail). They change only the receipt being composed: the
// sale screen's position list and the receipt model, both in step. Menu
// thread only.
#include "EncodeConvertor.h"
#include "bios.h"
#include "goods.h"
#include "logstore/logstore.h"
#include "menu.h"

#include <cstdlib>

namespace {

// Turns menu choices into payment marks and buyer data on the receipt being composed.
// saleExtraItems dispatches on the numeric menu id: marks of one position go to the line picked
// earlier through setCurPosSale, marks of the whole receipt go to the position list and the
// receipt model together. Typed amounts are kept as text in the printer's fiscal data and parsed
// here into whole kopecks; text without leading digits gives 0. receiptDeliveryItems keeps one
// buyer contact, in the fiscal data and in the receipt model.
int64_t amountOf(const std::string& kopecks) { return std::strtoll(kopecks.c_str(), nullptr, 10); }

// Fields of Receipt_new::clear by their bit number.
constexpr uint64_t kTelNumberField = 1ULL << 37;
constexpr uint64_t kBuyerEmailField = 1ULL << 38;

}  // namespace

// n counts from 1. The sum stays 0 when there is no list or n lies outside it, and any prepayment
// or credit above 0 is then refused as too high. The sum is a copy taken now, so a later change of
// the position's total does not reach it until the next call.
void Menu::setCurPosSale(unsigned n)
{
    curPosSale = n;
    curPosSaleSum = 0;
    const Positions* list = goods ? goods->positions.get() : nullptr;
    if (list && n >= 1 && n <= list->positions.size())
        curPosSaleSum = static_cast<int64_t>(list->positions[n - 1].total_sum_pos);
}

// A credit payment set on the receipt overrides the position's own mark: 7 is returned whatever
// the position holds. Otherwise the position's code is returned and the sum that comes with it is
// dropped.
int Menu::calcMethodOf(const Position_new& pos, const Receipt_new& rec)
{
    if (rec.CLC_CREDIT_PAY)
        return 7;
    uint64_t sum = 0;
    return pos.clc_mthd_get(sum);
}

void Menu::saleExtraItems(Lcd::MENU_ID id)
{
    const int item = static_cast<int>(id);
    // Items 234 and 235 need neither the position list nor the printer, so they are served before
    // the null check below.
    if (item == 234) {
        agentsDataWrapper();
        return;
    }
    if (item == 235) {
        lcd->updateStatusBar(CP866_TEXT("Продажа юр. лицу"));
        const std::pair<std::string, std::string> buyer = getLegalEntityParam();
        receipt.LEGAL_ENTITY_INN = buyer.first;
        receipt.LEGAL_ENTITY_NAME = buyer.second;
        lcd->updateStatusBar("");
        return;
    }
    Positions* list = goods ? goods->positions.get() : nullptr;
    if (!list || !printer) {
        logERR_c(0, "%s Null ptr!", "saleExtraItems");
        return;
    }
    // Counts from 1: 0 or a number past the end makes inList false, and the model then falls back
    // to the position member.
    const unsigned n = curPosSale;
    const bool inList = n >= 1 && n <= list->positions.size();
    // The position model is the receipt's line of the current position.
    Position_new& model = inList && n <= receipt.positions.size() ? receipt.positions[n - 1] : position;
    // Writes the same code and sum to the list and to the model; a mark set in only one of them
    // would let the screen and the receipt disagree.
    auto markPosition = [&](int code, uint64_t sum) {
        list->pos_clc_mthd_set(n, code, sum);
        model.clc_mthd_set(code, sum);
    };
    auto refused = [&](void (Lcd::*screen)()) {
        ((*lcd).*screen)();
        wait(KEY_ENTER, KEY_CANCEL, 0);
    };
    // A receipt marked with code 11, the payment of a credit, takes no prepayment or credit marks
    // on its positions. True means the refusal has been shown and the caller only has to leave its
    // case.
    auto creditPayRefused = [&] {
        if (!list->is_receipt(11))
            return false;
        refused(&Lcd::lcd_draw_spec_clc_disable);
        return true;
    };
    Receipt::Fiscal_data& texts = printer->fiscal_data;

    switch (item) {
    case 225:
        logDBG_c(0, "DISCOUNT_POSITION");
        if (inList)
            addDiscountPosition(list->positions[n - 1], model, nullptr, getAlcoholMRP(model));
        break;
    case 226:
    case 228:
    case 229: {
        logDBG_c(0, item == 226 ? "FULL_PREPAYMENT" : item == 228 ? "IMPREST" : "FULL_CREDIT");
        if (creditPayRefused())
            break;
        // Items 226, 228 and 229 become codes 5, 7 and 9. They carry no amount, hence the 0,
        // unlike codes 6 and 10 below.
        markPosition(item == 226 ? 5 : item == 228 ? 7 : 9, 0);
        break;
    }
    case 227: {
        logDBG_c(0, "PREPAYMENT");
        if (creditPayRefused())
            break;
        texts.prepayment_sum.clear();
        texts.prepayment_sum = get_cash(CP866_TEXT("Сумма предоплаты"), "", 8);
        const int64_t amount = amountOf(texts.prepayment_sum);
        // The prepayment may equal the position's sum but not exceed it: for a position of 50000
        // kopecks, 50000 passes and 50001 is refused.
        if (amount > curPosSaleSum) {
            lcd->lcd_draw_info_mess(CP866_TEXT("Превышает"), CP866_TEXT("сумму"), CP866_TEXT("товаров"), " ", "");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            break;
        }
        if (amount == 0)
            break;
        logDBG_c(0, "PREPAYMENT = %ld", static_cast<long>(amount));
        markPosition(6, static_cast<uint64_t>(amount));
        break;
    }
    case 230: {
        logDBG_c(0, "PREPAYMENT_CREDIT");
        if (creditPayRefused())
            break;
        logDBG_c(0, "%s", JSON::CREDIT.c_str());
        texts.credit_sum.clear();
        texts.credit_sum = get_cash(CP866_TEXT("Сумма кредита"), "", 8);
        const int64_t amount = amountOf(texts.credit_sum);
        if (amount > curPosSaleSum) {
            refused(&Lcd::lcd_draw_credit_error);
            break;
        }
        logDBG_c(0, "CREDIT = %ld", static_cast<long>(amount));
        // A credit for the whole position is the same as item 229, so it gets code 9 without a
        // sum; a smaller one gets code 10 with its amount. For a position of 50000, an entry of
        // 50000 gives code 9, 20000 gives code 10, and 0 leaves the marks alone.
        if (amount == curPosSaleSum)
            markPosition(9, 0);
        else if (amount != 0)
            markPosition(10, static_cast<uint64_t>(amount));
        break;
    }
    case 231: {
        logDBG_c(0, "CREDIT_PAY");
        // Code 11 marks the receipt as a whole, so it is refused once the list holds more than one
        // position.
        if (list->positions.size() > 1) {
            refused(&Lcd::lcd_draw_credit_disable);
            break;
        }
        bool marked = false;
        // These are the codes the position items above can set. The check is the counterpart of
        // creditPayRefused: whichever kind of mark comes first shuts out the other.
        for (int code : {5, 6, 7, 9, 10})
            marked = marked || list->is_receipt(code);
        if (marked) {
            refused(&Lcd::lcd_draw_credit_disable);
            break;
        }
        texts.credit_pay_sum = get_cash(CP866_TEXT("Введите сумму оплаты"), "", 13);
        const uint64_t amount = static_cast<uint64_t>(amountOf(texts.credit_pay_sum));
        const uint64_t total = list->get_total_sum_receipt();
        // Code 8 is the advance set by item 233 and already covers part of the total. With a total
        // of 100000 and an advance of 30000 the rest is 70000, so a payment of 70000 passes and
        // 70001 is refused.
        const uint64_t offset = list->sum_get(8);
        // An offset above the total (item 233 allows one) leaves nothing to pay.
        const uint64_t rest = offset < total ? total - offset : 0;
        if (amount > rest || total == 0) {
            refused(&Lcd::lcd_draw_pay_high);
            break;
        }
        if (amount == 0)
            break;
        logDBG_c(0, "CREDIT_PAY = %ld", static_cast<long>(amount));
        list->rec_clc_mthd_set(11, amount);
        receipt.clc_mthd_set(11, amount);
        break;
    }
    case 233: {
        logDBG_c(0, "ADVANCE");
        texts.advance_sum = get_cash(CP866_TEXT("Ранее внесённая сумма"), "", 13);
        const uint64_t amount = static_cast<uint64_t>(amountOf(texts.advance_sum));
        const uint64_t total = list->get_total_sum_receipt();
        // The amount is limited only when a credit payment is set: with a total of 100000 and a
        // payment of 60000, an advance of up to 40000 passes. A receipt with a total of 0 is
        // refused whatever the amount.
        if ((list->is_receipt(11) && amount > total - list->sum_get(11)) || total == 0) {
            refused(&Lcd::lcd_draw_pay_high);
            break;
        }
        if (amount == 0)
            break;
        logDBG_c(0, "ADVANCE = %ld", static_cast<long>(amount));
        list->rec_clc_mthd_set(8, amount);
        receipt.clc_mthd_set(8, amount);
        break;
    }
    default: break;
    }
}

// Id 242 asks for a telephone, any other id for an e-mail. Data is written only after the entry
// has been accepted, so a cancelled or invalid one keeps the earlier contact.
void Menu::receiptDeliveryItems(Lcd::MENU_ID id)
{
    const bool phone = static_cast<int>(id) == 242;
    logDBG_c(0, phone ? "RECEIPT_TO_SMS" : "EMAIL");
    if (!printer) {
        logERR_c(0, "%s Null ptr!", "receiptDeliveryItems");
        return;
    }
    if (config.KKT_MODE != 0) {
        lcd->lcd_draw_kkt_mode_error();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    if (belowFiscalStage()) {
        lcd->lcd_draw_fiscal_mode_err();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    Receipt::Fiscal_data& data = printer->fiscal_data;
    // d refers to a member that outlives this call, so each branch sets the caption, keypad mode,
    // length and value anew before asking.
    CorrectionData& d = correctionData;
    if (phone) {
        d.caption = CP866_TEXT("Введите номер   телефона:");
        d.keypadMode = KEYPAD_MODE_DIGITS;
        d.maxLength = 12;
        d.value = data.buyer_phone;
        d.screen.lb_bottom_center_1 = CP866_TEXT("Для отправки чека нажмите \"Ввод\"");
        // The length must be exactly 12, so a partly typed number changes nothing.
        if (tel_num_get(d) != KEY_ENTER || d.value.size() != 12)
            return;
        data.buyer_address.clear();
        data.buyer_phone = d.value;
        // One contact per receipt: the telephone replaces an e-mail.
        receipt.clear(kBuyerEmailField);
        receipt.TEL_NUMBER = d.value;
        return;
    }
    d.caption = CP866_TEXT("Эл. адрес       покупателя");
    d.keypadMode = KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS;
    d.maxLength = 64;
    d.value = data.buyer_address;
    if (getDataPro(d, false) != KEY_ENTER)
        return;
    if (!BIOS::is_email_valid(d.value)) {
        lcd->lcd_draw_email_error();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    // The telephone gives way to the address in both places, the fiscal data and the receipt
    // model.
    data.buyer_phone.clear();
    data.buyer_address = d.value;
    receipt.clear(kTelNumberField);
    receipt.BYER_EMAIL = d.value;
}
