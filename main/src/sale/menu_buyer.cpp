// The buyer's side of a receipt: the receipt by SMS, the buyer's telephone
// entry, the check text as a printed or shown QR code, and the legal-entity
// buyer's INN and name. Menu thread only.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "goods.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "net.h"

#include <cstdio>

// Returns true on each path, so the result does not tell the caller whether a message was sent. An
// empty buyer phone means that no SMS is wanted.
bool Menu::send_receipt_in_sms()
{
    if (!printer || printer->fiscal_data.buyer_phone.empty())
        return true;
    const Positions* list = goods ? goods->positions.get() : nullptr;
    if (!list || !net) {
        logERR_c(0, "%s Null ptr!", "send_receipt_in_sms");
        return true;
    }
    // The text names the receipt just fiscalised: the register's number and
    // the receipt's own fiscal sign (the data filled before the close held
    // the document before it).
    printer->fiscal_data.kkt_reg_num = config.KKT_REG_NUM;
    // Zero counts as no sign being known, and the field then keeps its value.
    if (receipt.FPD_NUMBER != 0)
        printer->fiscal_data.fiscal_sign = receipt.FPD_NUMBER;
    const std::string text = printer->prepareTextForSMS(*list);
    net->sendSMSreq(printer->fiscal_data.buyer_phone, text);
    return true;
}

// Both the cash key and Enter accept the number; any other key yields an empty string.
// phoneByCashKey records which key it was and is reset to 0 in the other cases, cancelling
// included.
std::string Menu::getBuyerPhoneNumber()
{
    CorrectionData d;
    d.caption = CP866_TEXT("Введите номер телефона");
    d.keypadMode = KEYPAD_MODE_DIGITS;
    d.maxLength = 12;
    d.screen.lb_bottom_center_1 = CP866_TEXT("Введите и нажмите \"Ввод\"");
    const int key = tel_num_get(d);
    if (AmI* ami = AmI::instance(config.ARTICLE))
        ami->phoneByCashKey = key == KEY_CASH ? 1 : 0;
    return key == KEY_CASH || key == KEY_ENTER ? d.value : std::string();
}

// Builds the text for the QR code: 5 March 2024, 14:07 and a sum of 150.5 begin it as
// "t=20240305T1407&s=150.50". The parts of variable length are appended as strings, outside the
// fixed buffer, which snprintf cannot overrun.
std::string Menu::receiptCheckText(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& r)
{
    char head[64];
    std::snprintf(head, sizeof head, "t=%04d%02d%02dT%02d%02d&s=%.2f", static_cast<int>(r.date.year),
                  static_cast<int>(r.date.month), static_cast<int>(r.date.day), static_cast<int>(r.date.hours),
                  static_cast<int>(r.date.minutes), r.sum);
    return std::string(head) + "&fn=" + r.fn + "&i=" + std::to_string(r.fd) + "&fp=" + r.fp + "&n=1";
}

bool Menu::OutQrCodeOnPrint(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result) const
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", "OutQrCodeOnPrint");
        return false;
    }
    return rus->printQRcode(receiptCheckText(result));
}

void Menu::OutQrCodeOnScreen(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result)
{
    if (!lcd) {
        logERR_c(0, "%s Null ptr!", "OutQrCodeOnScreen");
        return;
    }
    // Waits for a key just when the code was drawn; otherwise it returns at once.
    if (lcd->lcdDrawQRcode(receiptCheckText(result)))
        wait(KEY_CANCEL, KEY_ENTER, 0);
}

// Two steps, INN and then name. Leaving step 1 returns a pair of empty strings, while leaving step
// 2 goes back to step 1 with both texts kept.
std::pair<std::string, std::string> Menu::getLegalEntityParam()
{
    std::string inn, name;
    for (;;) {
        CorrectionData step1;
        step1.caption = CP866_TEXT("Шаг 1/2 - ИНН организации");
        step1.keypadMode = KEYPAD_MODE_DIGITS;
        step1.minLength = 10;
        step1.maxLength = 12;
        step1.value = inn;
        if (getDataProWrapper(step1) != KEY_ENTER)
            return {};
        inn = step1.value;

        CorrectionData step2;
        step2.caption = CP866_TEXT("Шаг 2/2 - название организации");
        step2.keypadMode = KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS;
        step2.maxLength = 128;
        step2.dataId = 777;
        step2.value = name;
        const int key = getDataProWrapper(step2);
        // Saved before the key is examined, so that a name typed before going back is offered
        // again.
        name = step2.value;
        if (key == KEY_ENTER) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("юридического"), CP866_TEXT("лица добавлены")},
                                    NOTIFICATION_OK, "");
            wait(KEY_ENTER, KEY_CANCEL, 800000);
            return {inn, name};
        }
    }
}
