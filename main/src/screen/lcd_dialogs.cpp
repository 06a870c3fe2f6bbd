// Message and notification dialogs: one drawing path for every notification
// screen, the info, held and forced messages, the named dialogs and the
// older dialogs that write into the character frame.
#include "EncodeConvertor.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <cstdio>
#include <tuple>

namespace {

// For these four kinds the vector form of lcd_draw_info_mess throws away the caller's lines and
// passes an empty list, while the picture and the kind still go to the display. lcd_draw_mess does
// not ask this function, so the same kinds keep their lines there.
bool linesDropped(NOTIFICATIONS kind)
{
    return kind == NOTIFICATION_ERROR || kind == NOTIFICATION_ERROR_BY || kind == NOTIFICATION_SHIFT_IS_OVER ||
           kind == NOTIFICATION_PROMO;
}

// One text of the character frame: line, start column, CP866 text.
using FrameText = std::tuple<unsigned, Lcd::pos_t, const char*>;

void textFrameDialog(Lcd& lcd, const std::vector<FrameText>& texts, bool withPicture)
{
    // One lock covers the whole sequence, so no other holder of lcdMutex can draw between the
    // clearing and the last text. The mutex is a plain std::mutex, so nothing called below may
    // lock it again.
    std::lock_guard<std::mutex> lock(lcd.lcdMutex);
    lcd.lcd_loader_off();
    lcd.lcd_clear(Lcd::DISPLAY_CASHIER);
    if (withPicture)
        lcd.bmp_cashier_draw("");
    else
        lcd.lcd_clear(Lcd::DISPLAY_CASHIER);
    for (const FrameText& t : texts)
        lcd.string_draw(Lcd::DISPLAY_CASHIER, std::get<0>(t), std::get<1>(t), Lcd::BRIGHT_OFF, std::get<2>(t));
    // A single update after the loop serves the whole set of texts; a text added later has to be
    // drawn before this call.
    lcd.lcd_update(Lcd::MATRIX_CASHIER);
}

} // namespace

// Takes no lock itself: the callers in this file hold lcdMutex around it and call lcd_update
// afterwards.
Display::LCD_ERRORS_T Lcd::lcdDrawNotification(const Display::TextParam& text, NOTIFICATIONS kind)
{
    const Display::LCD_ERRORS_T rc = display->outMsg(text, kind);
    // A failed draw returns before the event is sent, so the test server is not told about a
    // notification that the display refused.
    if (rc != Display::LCD_OK) {
        logERR_c(0, "%s, Lcd error!", __PRETTY_FUNCTION__);
        return rc;
    }
    lcdEventNotification(text, kind);
    return Display::LCD_OK;
}

void Lcd::lcd_draw_info_mess(std::string l1, std::string l2, std::string l3, std::string l4, const char* picture)
{
    // The pointer is tested before the lock and before any text is built, so a null picture leaves
    // the screen as it was and gives just a log line.
    if (!picture) {
        logERR_c(0, "%s", "NULL FILE PTR!!!");
        return;
    }
    std::lock_guard<std::mutex> lock(lcdMutex);
    // While the loader is on the screen the message is dropped, not queued; the caller gets no
    // sign of it because the method returns nothing.
    if (loaderActive)
        return;
    lcdDrawNotification(getDisplayParam({l1, l2, l3, l4}, picture), NOTIFICATION_WARNING);
    lcd_update(MATRIX_CASHIER);
}

// Most named dialogs below come here with three arguments: a braced list of lines, a kind and a
// picture. The lock is taken inside, so a caller must not already hold lcdMutex.
void Lcd::lcd_draw_info_mess(const std::vector<std::string>& lines, NOTIFICATIONS kind, const std::string& picture)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    if (loaderActive)
        return;
    lcdDrawNotification(getDisplayParam(linesDropped(kind) ? std::vector<std::string>() : lines, picture), kind);
    lcd_update(MATRIX_CASHIER);
}

void Lcd::lcd_draw_mess(std::string l1, std::string l2, std::string l3, std::string l4, unsigned short seconds)
{
    // The braces build one vector, which selects the overload below; the four-string form is thus
    // always a NOTIFICATION_WARNING.
    lcd_draw_mess({l1, l2, l3, l4}, NOTIFICATION_WARNING, seconds);
}

// With seconds above zero the calling thread sleeps here: 5 gives a wait of 5000 ms converted to
// ticks. With 0 the method returns right after the update and the message stays until something
// else draws. If the loader is active it returns at once, without the wait.
void Lcd::lcd_draw_mess(const std::vector<std::string>& lines, NOTIFICATIONS kind, unsigned short seconds)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    if (loaderActive)
        return;
    lcdDrawNotification(getDisplayParam(lines, ""), kind);
    lcd_update(MATRIX_CASHIER);
    // The lock is kept: no other screen replaces the message before its time.
    if (seconds > 0)
        waitTicks(Platform_MsToTicks(1000ull * seconds));
}

void Lcd::lcd_draw_force_mess(std::string l1, std::string l2, std::string l3, std::string l4,
                              unsigned short seconds)
{
    // The flag is raised before the lock is taken and before the loader test in lcd_draw_mess, so
    // it stays set even when that call returns without drawing.
    drawerRefresh = true;
    lcd_draw_mess(l1, l2, l3, l4, seconds);
}

// ---- named dialogs ----

void Lcd::lcd_draw_fiscal_mode_err()
{
    lcd_draw_info_mess({CP866_TEXT("Не"), CP866_TEXT("фискальный"), CP866_TEXT("режим")}, NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_pay_high()
{
    lcd_draw_info_mess({CP866_TEXT("Превышает"), CP866_TEXT("сумму"), CP866_TEXT("товара")}, NOTIFICATION_WARNING,
                       "");
}

void Lcd::lcd_need_change_date_time()
{
    lcd_draw_info_mess({CP866_TEXT("Неверная"), CP866_TEXT("дата."), CP866_TEXT("Исправьте в"),
                        CP866_TEXT("настройках")},
                       NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_fs_connect_error()
{
    lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции")},
                       NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_email_error()
{
    lcd_draw_info_mess({CP866_TEXT("Неверный"), CP866_TEXT("формат"), CP866_TEXT("эл. адреса")},
                       NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_kkt_mode_error()
{
    // The empty first entry moves the two texts to the second and third places of the list.
    lcd_draw_info_mess({"", CP866_TEXT("Автономный"), CP866_TEXT("режим")}, NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_fs_doc_unload_error()
{
    lcd_draw_info_mess({"", CP866_TEXT("Документ"), CP866_TEXT("не найден")}, NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_credit_disable()
{
    lcd_draw_info_mess({CP866_TEXT("Оплата"), CP866_TEXT("кредита"), CP866_TEXT("невозможна")},
                       NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_spec_clc_disable()
{
    lcd_draw_info_mess({CP866_TEXT("Способ"), CP866_TEXT("расчёта"), CP866_TEXT("невозможен")},
                       NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_credit_error()
{
    lcd_draw_info_mess({"", CP866_TEXT("Превышает"), CP866_TEXT("цену товара")}, NOTIFICATION_WARNING, "");
}

void Lcd::lcd_draw_price_error()
{
    lcd_draw_info_mess({CP866_TEXT("Слишком"), CP866_TEXT("большая"), CP866_TEXT("сумма")}, NOTIFICATION_WARNING,
                       "");
}

// The whole count is shown in every document-count question: a fiscal
// storage holds far more than 9999 documents.
void Lcd::lcd_draw_fs_all_doc_unload_dialog(unsigned count)
{
    // The number is joined to its word in one entry, so a count of 12000 becomes the single line
    // "12000 документов" and the question keeps to four lines.
    lcd_draw_info_mess({CP866_TEXT("Хотите"), CP866_TEXT("распечатать"),
                        std::to_string(count) + CP866_TEXT(" документов"), CP866_TEXT("из ФН?")},
                       NOTIFICATION_INFO, "");
}

void Lcd::lcd_draw_fs_res_all_doc_unload_dialog(unsigned count)
{
    lcd_draw_info_mess({CP866_TEXT("Хотите"), CP866_TEXT("распечатать"), std::to_string(count) + CP866_TEXT(" итогов"),
                        CP866_TEXT("из ФН?")},
                       NOTIFICATION_INFO, "");
    // The lock can be taken here because lcd_draw_info_mess has already released its own on
    // return; taking it before that call would block the thread on itself.
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_update(MATRIX_CASHIER);
}

void Lcd::lcd_draw_fs_all_doc_bin_dialog(unsigned count)
{
    lcd_draw_info_mess({CP866_TEXT("Хотите"), CP866_TEXT("записать"), std::to_string(count) + CP866_TEXT(" документов"),
                        CP866_TEXT("из ФН?")},
                       NOTIFICATION_INFO, "");
}

// ---- cloud cabinet ----

void Lcd::lcd_draw_external_registration_email(std::string email)
{
    // The address takes the third line as the caller passed it. When the message is drawn, the
    // call blocks for 5 seconds with lcdMutex held.
    lcd_draw_mess(CP866_TEXT("Подключен к"), CP866_TEXT("Кабинет Орвика"), email, "", 5);
}

void Lcd::lcd_draw_external_registration()
{
    // Counts 5, 4, 3, 2, 1. The unsigned counter is compared with 1, so the loop ends when it
    // reaches 0 and does not wrap round.
    for (unsigned n = 5; n >= 1; --n) {
        lcd_draw_mess(CP866_TEXT("Регистрация"), CP866_TEXT("из"), CP866_TEXT("Кабинет Орвика"),
                      std::to_string(n) + CP866_TEXT(" сек"), 0);
        // The pause is made here and not through the seconds argument, so lcdMutex is free between
        // two redraws. Five pauses of 800 ms make about 4 seconds, and they run even if the loader
        // keeps the message from being drawn.
        waitTicks(Platform_MsToTicks(800));
    }
}

void Lcd::lcd_draw_cabinet_pass(const std::vector<std::string>& lines, const std::string& code)
{
    // This screen goes straight to outCabinetScreen instead of lcdDrawNotification, so the loader
    // flag is not tested here.
    std::lock_guard<std::mutex> lock(lcdMutex);
    display->outCabinetScreen(getDisplayParam(lines, ""), code);
    lcd_update(MATRIX_CASHIER);
}

void Lcd::cabPswdGet(std::string code)
{
    lcd_draw_cabinet_pass({CP866_TEXT("Введите пин-код"), CP866_TEXT("из кабинета")}, code);
}

void Lcd::msg2userCashless(const unsigned& kind)
{
    // Kind 2 asks the cashier to hand over the receipt and the card; any other value mentions the
    // receipt alone. Zero seconds means no wait, so the buyer's thanks follow immediately.
    lcd_draw_mess({CP866_TEXT("Отдайте"), CP866_TEXT("покупателю"),
                   kind == 2 ? CP866_TEXT("чек и карту") : CP866_TEXT("чек")},
                  NOTIFICATION_SALE_FINISH, 0);
    lcd_draw_buyer_mess(CP866_TEXT("Спасибо"), CP866_TEXT("за покупку!"));
}

// ---- character-frame dialogs ----

void Lcd::user_insert_complite()
{
    textFrameDialog(*this, {{1, 8, CP866_TEXT("Пользо-")}, {2, 8, CP866_TEXT("ватель")}, {3, 8, CP866_TEXT("добавлен")}},
                    true);
}

void Lcd::user_edit_complite()
{
    textFrameDialog(*this, {{1, 8, CP866_TEXT("Пользо-")}, {2, 8, CP866_TEXT("ватель")}, {3, 8, CP866_TEXT("изменён")}},
                    true);
}

void Lcd::user_delete_dialog()
{
    textFrameDialog(*this, {{1, 8, CP866_TEXT("Удалить")}, {2, 8, CP866_TEXT("пользо-")}, {3, 7, CP866_TEXT("вателя?")}},
                    true);
}

void Lcd::user_delete_complite()
{
    textFrameDialog(*this, {{1, 8, CP866_TEXT("Пользо-")}, {2, 8, CP866_TEXT("ватель")}, {3, 8, CP866_TEXT("удалён")}},
                    true);
}

void Lcd::user_passwd_unable()
{
    textFrameDialog(*this, {{2, 8, CP866_TEXT("Пароль")}, {3, 8, CP866_TEXT("занят")}}, true);
}

void Lcd::user_delete_unable()
{
    textFrameDialog(*this, {{1, 8, CP866_TEXT("Текущий")}, {2, 8, CP866_TEXT("пользо-")}, {3, 8, CP866_TEXT("ватель")}},
                    true);
}

void Lcd::goodsDb_clear()
{
    // Start columns are set by hand to centre the words: with one column per letter, 4 letters
    // from 10 end at 13, 7 from 9 end at 15 and 5 from 10 end at 14. A changed word needs its
    // column worked out again.
    textFrameDialog(*this, {{1, 10, CP866_TEXT("База")}, {2, 9, CP866_TEXT("товаров")}, {3, 10, CP866_TEXT("пуста")}},
                    true);
}

void Lcd::invalid_host()
{
    textFrameDialog(*this, {{2, 7, CP866_TEXT("Адрес ОФД")}, {3, 6, CP866_TEXT("не найден!")}}, true);
}

void Lcd::lcd_draw_item_action_plug(std::string name)
{
    textFrameDialog(*this,
                    {{1, 1, CP866_TEXT("Действие для ")}, {2, 1, CP866_TEXT("пункта меню")}, {4, 1, name.c_str()}},
                    false);
}
