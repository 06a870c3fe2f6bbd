// The support logs from the service menu (item 43): the question, the
// upload with the log level held at errors only, and the log number to
// tell the support staff.
#include "EncodeConvertor.h"
#include "https_exchange.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "menu.h"

void Menu::log_to_server_send()
{
    if (!lcd || !cloud) {
        logERR_c(0, "%s, nullptr!", "void Menu::log_to_server_send()");
        return;
    }
    lcd->lcd_draw_mess({CP866_TEXT("Отправить"), CP866_TEXT("лог в"), CP866_TEXT("тех.поддержку?")}, NOTIFICATION_INFO,
                       0);
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
        return;
    lcd->lcdSetLoaderStrings({CP866_TEXT("Лог"), CP866_TEXT("отправляется"), CP866_TEXT("в поддержку")},
                             NOTIFICATION_LOADING);
    loader(true);
    const int level = getLogLevel_c();
    setLogLevel_c(LOGSTORE_ERROR);
    std::string number;
    const int result = cloud->sendLog(config, number);
    setLogLevel_c(level);
    loader(false);
    if (result == 0)
        lcd->lcd_draw_mess({CP866_TEXT("Сообщите в"), CP866_TEXT("поддержку"), CP866_TEXT("номер лога"), number},
                           NOTIFICATION_OK, 0);
    else if (result == 255)
        lcd->lcd_draw_info_mess(CP866_TEXT("Отсутствует"), CP866_TEXT("связь с"), CP866_TEXT("сервером"), " ", "");
    else
        lcd->lcd_draw_info_mess(CP866_TEXT("Ошибка"), CP866_TEXT("отправки"), CP866_TEXT("лога"), " ", "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
}
