// The correction receipt, least form: the cashier gives its data step by
// step (kind of receipt, tax system, the cash and electronic sums, VAT rate,
// kind of correction, date and number of its basis), the data go into the
// printer's correction block, the core forms, stores and prints the receipt
// in one command, and the configuration is saved. Menu thread only.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "sqlWrapper.h"

#include <string>
#include <vector>

namespace {

constexpr unsigned kSteps = 8;

std::string caption(unsigned step, const char* name)
{
    return toCp866("Шаг ") + std::to_string(step) + "/" + std::to_string(kSteps) + " " + toCp866(name);
}

// A single choice among `names`; the chosen index, -1 when left.
int choose(Menu& m, unsigned step, const char* title, const std::vector<const char*>& names)
{
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < names.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + "." + toCp866(names[i]), i == 0 ? 1 : 0);
    if (m.radio_button(items, caption(step, title)) != KEY_ENTER)
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].selected)
            return static_cast<int>(i);
    return -1;
}

// A text between minLength and maxLength characters, of digits only when
// `digits`; false when left.
bool entry(Menu& m, unsigned step, const char* title, std::string& value, uint32_t minLength, uint32_t maxLength,
           bool digits)
{
    for (;;) {
        Menu::CorrectionData d;
        d.caption = caption(step, title);
        d.value = value;
        d.maxLength = maxLength;
        d.keypadMode = digits ? KEYPAD_MODE_DIGITS : KEYPAD_MODE_LATIN;
        if (m.getDataPro(d, true) != KEY_ENTER)
            return false;
        const bool onlyDigits = d.value.find_first_not_of("0123456789") == std::string::npos;
        if (d.value.size() >= minLength && d.value.size() <= maxLength && (!digits || onlyDigits)) {
            value = d.value;
            return true;
        }
    }
}

// The tax system's bit (1, 2, 4, ... 32) as its index 0 to 5.
unsigned bitIndex(uint8_t bit)
{
    unsigned i = 0;
    while (i < 5 && (bit >> i) != 1)
        ++i;
    return i;
}

}  // namespace

bool Menu::receipt_correction_mode()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !printer || !lcd || !keypad || !sqlWrapper) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    Receipt::Fiscal_data& d = printer->fiscal_data;
    CorrectionReceipt c;
    c.cashier = user.name;

    const int kind = choose(*this, 1, "Тип чека", {"Коррекция прихода", "Коррекция расхода"});
    if (kind < 0)
        return false;
    c.purchase = kind == 1;

    dialogHeader = caption(2, "Система налогообложения");
    if (tax_sys_cor_rec() != KEY_ENTER || printer->chosen_tax_system == 0)
        return false;
    c.taxSystem = bitIndex(printer->chosen_tax_system);

    const std::string cash = get_cash(caption(3, "Наличными"), "", 12);
    if (cash.empty())
        return false;
    const std::string cashless = get_cash(caption(4, "Безналичными"), "", 12);
    if (cashless.empty())
        return false;
    c.sums[0] = std::stoull(cash);
    c.sums[1] = std::stoull(cashless);

    const int rate = choose(*this, 5, "Ставка НДС",
                            {"НДС 20%", "НДС 10%", "НДС 0%", "Без НДС", "НДС 20/120", "НДС 10/110"});
    if (rate < 0)
        return false;
    c.taxRate = static_cast<unsigned>(rate);

    const int order = choose(*this, 6, "Тип коррекции", {"Самостоятельная", "По предписанию"});
    if (order < 0)
        return false;
    c.byOrder = order == 1;

    std::string date;
    if (!entry(*this, 7, "Дата основания ДДММГГ", date, 6, 6, true))
        return false;
    std::string number;
    if (!entry(*this, 8, "Номер документа основания", number, 1, 44, true))
        return false;
    c.basisDate = date;
    c.basisNumber = number;

    // The printer's correction block, as the pre-check and the copies read it.
    d.cor_receipt_type = c.purchase ? 2 : 1;
    d.cor_type = c.byOrder ? 2 : 1;
    d.cor_tax_systems = printer->chosen_tax_system;
    d.cor_cash = cash;
    d.cor_cashless = cashless;
    d.cor_advance = d.cor_credit = d.cor_consideration = "0";
    const std::string total = std::to_string(c.sums[0] + c.sums[1]);
    std::string* rates[] = {&d.cor_nds18, &d.cor_nds10, &d.cor_nds0, &d.cor_nds_free, &d.cor_nds18_118,
                            &d.cor_nds10_110};
    for (int i = 0; i < 6; ++i)
        *rates[i] = i == rate ? total : "0";
    d.cor_basis_date = date.substr(0, 2) + "." + date.substr(2, 2) + "." + date.substr(4, 2);
    d.cor_basis_number = number;

    lcd->lcd_draw_info_mess({toCp866("Идет"), toCp866("печать")}, NOTIFICATION_PRINT, "");
    if (!rus->correctionReceipt(c)) {
        lcd->lcd_draw_mess({toCp866("Ошибка"), toCp866("выполнения"), toCp866("операции")}, NOTIFICATION_WARNING, 2);
        return false;
    }
    rus->getFSshiftParam();
    sqlWrapper->updateOptimized(0, RECEIPT_CORRECTION_MASK, &config);
    return true;
}
