// The USB screens: the software, log and fiscal document exports onto the
// stick, the stick check of the diagnostics, and the configuration backup
// that start-up keeps and restores.
#include "EncodeConvertor.h"
#include "config.h"
#include "filesvo.h"
#include "flashMounter.h"
#include "menu.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"

#include <condition_variable>
#include <mutex>

namespace {

const char* const kDiagnosticsFile = "/Varno/diagnostics";
// The stick check's attempts before it asks whether to go on.
const int kStickSearches = 5;

// A pause on the tick source: a test's clock (manual ticks, regclock's
// jumps) ends it as it ends every other time-out.
void pauseMs(uint64_t ms)
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    Platform_TickWaitFor(cv, lock, Platform_MsToTicks(ms), [] { return false; });
}

}  // namespace

FlashMounter& Menu::stickInUse() { return usbStick ? *usbStick : flashMounter; }

// The shape the software and log exports share: no stick, a stick the
// system did not mount, then the copy under the busy indicator.
namespace {

struct ExportTexts {
    std::vector<std::string> noStick;
    std::string what;  // the indicator's second line
    std::vector<std::string> saved, notSaved;
};

void runExport(Menu& menu, Lcd& lcd, FlashMounter& stick, const ExportTexts& t, bool (FlashMounter::*copy)(),
               bool noStickAsList)
{
    if (!stick.isMounted()) {
        if (noStickAsList)
            lcd.lcd_draw_info_mess(t.noStick, NOTIFICATION_INFO, "");
        else
            lcd.lcd_draw_info_mess(t.noStick[0], t.noStick[1], t.noStick[2], t.noStick[3], "");
    } else if (!stick.getModeWrite()) {
        lcd.lcd_draw_mess(CP866_TEXT("Формат"), CP866_TEXT("накопителя не"), CP866_TEXT("поддерживается"), " ", 0);
    } else {
        lcd.lcdSetLoaderStrings({CP866_TEXT("Сохранение"), t.what, ""}, NOTIFICATION_LOADING);
        menu.loader(true);
        pauseMs(500);
        if ((stick.*copy)()) {
            pauseMs(500);
            menu.loader(false);
            lcd.lcd_draw_info_mess(t.saved, NOTIFICATION_OK, "");
        } else {
            menu.loader(false);
            lcd.lcd_draw_info_mess(t.notSaved[0], t.notSaved[1], t.notSaved[2], t.notSaved[3], "");
        }
    }
    menu.wait(KEY_ENTER, KEY_CANCEL, 0);
}

}  // namespace

void Menu::lib_in_flash_save()
{
    if (!lcd)
        return;
    runExport(*this, *lcd, stickInUse(),
              {{CP866_TEXT("Вставьте флешку"), CP866_TEXT("чтобы"), CP866_TEXT("сохранить ПО")},
               CP866_TEXT("ПО"),
               {"", CP866_TEXT("Файл"), CP866_TEXT("сохранён")},
               {CP866_TEXT("Файл"), CP866_TEXT("не"), CP866_TEXT("сохранён"), " "}},
              &FlashMounter::storyLIBToFlash, true);
}

void Menu::log_in_flash_save()
{
    if (!lcd)
        return;
    runExport(*this, *lcd, stickInUse(),
              {{CP866_TEXT("Чтобы сохранить"), CP866_TEXT("лог, вставьте"), CP866_TEXT("флешку"), " "},
               CP866_TEXT("лога"),
               {"", CP866_TEXT("Лог"), CP866_TEXT("сохранён")},
               {CP866_TEXT("Лог"), CP866_TEXT("не"), CP866_TEXT("сохранён"), " "}},
              &FlashMounter::storyLogToFlash, false);
}

bool Menu::fiscal_docs_bin_in_flash_save(const std::string& dir)
{
    if (!lcd)
        return false;
    const bool saved = !dir.empty() && stickInUse().storyDirToFlash(dir);
    if (saved)
        pauseMs(500);
    loader(false);
    if (saved)
        lcd->lcd_draw_info_mess({"", CP866_TEXT("ФД"), CP866_TEXT("сохранены")}, NOTIFICATION_OK, "");
    else
        lcd->lcd_draw_info_mess(CP866_TEXT("ФД"), CP866_TEXT("не"), CP866_TEXT("сохранены"), " ", "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
    return saved;
}

bool Menu::checkFlash()
{
    if (!files || !lcd) {
        logERR_c(0, "%s FilesVO is NULL!", "checkFlash");
        return false;
    }
    const std::string diagnostics = Platform_Path(kDiagnosticsFile);
    files->write(diagnostics, std::string("\tSEARCHING FLASH ...\n"), std::ios_base::app);
    lcd->lcdSetLoaderStrings({CP866_TEXT("Поиск"), CP866_TEXT("накопителя"), ""}, NOTIFICATION_LOADING);
    loader(true);
    FlashMounter& stick = stickInUse();
    for (;;) {
        bool found = false;
        for (int attempt = 0; attempt < kStickSearches && !found; ++attempt) {
            found = stick.isMounted();
            if (!found) {
                stick.rebootUSB();
                pauseMs(1000);
            }
        }
        if (found)
            break;
        files->write(diagnostics, std::string("\tFLASH NOT FOUND!!!\n"), std::ios_base::app);
        loader(false);
        lcd->lcd_draw_info_mess({CP866_TEXT("Накопитель"), CP866_TEXT("не найден"), CP866_TEXT("продолжить поиск"),
                                 CP866_TEXT("[Отмена]/[Ввод]")},
                                NOTIFICATION_WARNING, "");
        if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
            return false;
        lcd->lcdSetLoaderStrings({"", CP866_TEXT("Поиск"), CP866_TEXT("накопителя")}, NOTIFICATION_LOADING);
        loader(true);
    }
    files->write(diagnostics, std::string("\tFLASH IS FOUND\n"), std::ios_base::app);
    loader(false);
    lcd->lcd_set_loader_strings_default();
    loader(true);
    const bool written = stick.testFlash(FlashMounter::FLASH_USB);
    loader(false);
    return written;
}

void Menu::createBackup()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "void Menu::createBackup()");
        return;
    }
    if (sqlWrapper->sizeConfigDb() >= 1) {
        pauseMs(1000);
        createBackupConfig();
        pauseMs(1000);
        return;
    }
    logERR_c(0, "ConfigDb not FOUND!");
    // The start-up's loader runs on the thread that waits for this one: a
    // screen drawn over it would wait for its end for ever, and the message
    // would not be seen.
    loader(false);
    if (lcd)
        lcd->lcd_draw_info_mess({CP866_TEXT("Критическая"), CP866_TEXT("ошибка"), CP866_TEXT("ККТ")},
                                NOTIFICATION_ERROR, "");
    logERR_c(0, "CONFIGURATION READ ERROR!!!!!!!!!");
    pauseMs(2000);
    if (isBackupConfigExist()) {
        if (lcd)
            lcd->lcdSetLoaderStrings({CP866_TEXT("Идет"), CP866_TEXT("восста-"), CP866_TEXT("новление")},
                                     NOTIFICATION_LOADING);
        loader(true);
        restoreConfig();
        pauseMs(1000);
        if (lcd)
            lcd->lcdSetLoaderStrings({CP866_TEXT("Идет"), CP866_TEXT("перезапуск"), CP866_TEXT("ККТ")},
                                     NOTIFICATION_LOADING);
        loader(false);
        // The restored file is read by the next start. Platform_Reboot does
        // not return; a test's stand-in does, and the start goes no further.
        if (systemCalls.reboot)
            systemCalls.reboot();
        else
            Platform_Reboot();
        return;
    }
    if (sqlWrapper->createConfigDb() == 0) {
        logERR_c(0, "--== CLEAR CONFIG created successfully ==--");
        return;
    }
    logERR_c(0, "ERROR CREATE TABLE CONFIG!!!!!!!!!");
    // Start-up joins this thread: it goes no further with no configuration,
    // and the critical-error screen stays up.
    for (;;)
        pauseMs(60000);
}
