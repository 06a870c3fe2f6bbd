// The diagnostics of the built-in modules: one check per module of the
// article, its prompts, its lines in /Varno/diagnostics, and the checks of
// the keypad, the NAND, the printer, the drawer, the built-in scanner and the
// fiscal storage. On a finished register (UUID set) the operator may skip a
// module or stop; in the production run (UUID empty) nothing is asked and a
// failed check runs again until it passes, or until a long press of Cancel
// gives the module up (a broken key must not trap the operator in the very
// test meant to find it).
#include "barcodeScanner.h"
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "flashMounter.h"
#include "menu.h"
#include "platform/root.h"
#include "toolrun/tool_runner.h"

#include <sys/stat.h>

namespace {

const char* const kDiagnostics = "/Varno/diagnostics";
const char* const kPrinterTest = "/Varno/connect/heatprint_test";
const char* const kPrinterLine = "/dev/ttyS10";
// How long Cancel is held to give a module up; the keypad reports the hold.
constexpr long kCancelHoldUs = 2000000;

// While it lives a hold of Cancel comes back from the key reads as Cancel
// with the keypad's hold state (an enclosing one already registered it).
class CancelHold {
public:
    explicit CancelHold(Keypad* keypad)
        : keypad_(keypad && keypad->key_hold_init(KEY_CANCEL, kCancelHoldUs) == 0 ? keypad : nullptr)
    {
    }
    ~CancelHold()
    {
        if (keypad_)
            keypad_->key_hold_deinit(KEY_CANCEL);
    }
    CancelHold(const CancelHold&) = delete;
    CancelHold& operator=(const CancelHold&) = delete;

private:
    Keypad* keypad_;
};

bool cancelHeld(const Keypad* keypad, int key)
{
    return keypad && key == KEY_CANCEL && keypad->keyState == KEYPAD_HOLD;
}

}  // namespace

void Menu::diagnosticsLine(const std::string& line)
{
    if (files)
        files->write(Platform_Path(kDiagnostics), line, std::ios_base::app);
}

int Menu::diagnostics(const std::string& article)
{
    logWARN_c(0, "%s", "diagnostics");
    if (!files) {
        logERR_c(0, "%s FilesVO is NULL!", "diagnostics");
        return 0;
    }
    const std::string path = Platform_Path(kDiagnostics);
    ::unlink(path.c_str());
    if (files->fileCreateIfNotExist(path) == FilesVO::FILE_CREATE_ERROR) {
        logERR_c(0, "%s DIAGNOSTICS FILE NOT CREATE!!!", "diagnostics");
        return 0;
    }
    std::vector<Equipment::Module> modules;
    Equipment::getModules(article, modules);
    for (const Equipment::Module& module : modules)
        if (checkModule(module) == 0)
            return 0;
    lcd->lcd_draw_info_mess({CP866_TEXT("Диагностика"), CP866_TEXT("завершена!")}, NOTIFICATION_OK, "");
    return wait(KEY_CANCEL, KEY_ENTER, 10000000);
}

int Menu::checkModule(const Equipment::Module& module)
{
    if (!files) {
        logERR_c(0, "%s FilesVO is NULL!", "checkModule");
        return 0;
    }
    logWARN_c(0, "%s [%s]", "checkModule", module.name.c_str());
    updateStatusBarName(module.name);
    const bool finished = !config.UUID.empty();
    const std::string tag = "[" + module.code + "] ";
    const std::string title = "[" + module.name + "]";
    const CancelHold hold(finished ? nullptr : keypad.get());
    int result = KEY_ENTER;
    if (finished) {
        lcd->lcd_draw_info_mess({"", title, CP866_TEXT("[Отмена]-пропустить"), CP866_TEXT("[Ввод]-тест")},
                                NOTIFICATION_INFO, "");
        if (wait(KEY_CANCEL, KEY_ENTER, 0) == KEY_CANCEL) {
            diagnosticsLine(tag + "TEST CANCELED\n");
            updateStatusBarName("");
            return KEY_ENTER;
        }
    }
    for (;;) {
        diagnosticsLine(tag + "TEST START ...\n");
        checkGivenUp = false;
        bool passed = false;
        const auto check = checkFunc.find(module.id);
        if (check == checkFunc.end()) {
            logERR_c(0, "%s Unknown module check function!", "checkModule");
        } else if (!check->second) {
            logERR_c(0, "%s Check function is NULL!", "checkModule");
            return KEY_ENTER;
        } else {
            passed = check->second();
        }
        diagnosticsLine(tag + "TEST COMPLETE " + (passed ? "SUCCESS\n" : "FAIL!\n"));
        lcd->lcd_draw_info_mess({"", title, passed ? CP866_TEXT("без ошибок") : CP866_TEXT("ошибка")},
                                passed ? NOTIFICATION_OK : NOTIFICATION_WARNING, "");
        const int key = wait(KEY_CANCEL, KEY_ENTER, 0);
        if (finished) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Тест"), CP866_TEXT("завершён"), CP866_TEXT("[Отмена]-Выход"),
                                     CP866_TEXT("[Ввод]-дальше")},
                                    NOTIFICATION_OK, "");
            result = wait(KEY_CANCEL, KEY_ENTER, 0);
            break;
        }
        if (passed || checkGivenUp || cancelHeld(keypad.get(), key)) {
            if (!passed)
                logWARN_c(0, "%s [%s] given up", "checkModule", module.code.c_str());
            break;
        }
    }
    updateStatusBarName("");
    return result;
}

bool Menu::checkKeyboardBeeper()
{
    if (!files) {
        logERR_c(0, "%s FilesVO is NULL!", "checkKeyboardBeeper");
        return false;
    }
    std::vector<Lcd::KEY_SCREEN> tiles = {
        {"Отмена", KEY_CANCEL, 1, 1, true}, {"v", 2, 1, 3},       {"^", 3, 1, 4},
        {"Меню", 4, 1, 5, true},           {"7", 6, 2, 1},       {"8", 7, 2, 2},
        {"9", 8, 2, 3},                    {"Стереть", 9, 2, 4}, {"Товары", 10, 2, 5},
        {"4", 12, 3, 1},                   {"5", 13, 3, 2},      {"6", 14, 3, 3},
        {"+", 15, 3, 4},                   {"Картой", 16, 3, 5}, {"1", 18, 4, 1},
        {"2", 19, 4, 2},                   {"3", 20, 4, 3},      {"-", 21, 4, 4},
        {"Наличными", 22, 4, 5},           {"0", 24, 5, 1, true}, {",", 26, 5, 3},
        {"X", 27, 5, 4},                   {"Ввод", KEY_ENTER, 5, 5, true},
    };
    lcd->drawKeys(tiles);
    const CancelHold hold(keypad.get());
    size_t pressed = 0;
    while (pressed < tiles.size()) {
        const int key = keypad->key1_get(0);
        if (cancelHeld(keypad.get(), key)) {
            // A key that does not work leaves the test failed, not stuck.
            logWARN_c(0, "%s given up after %u keys", "checkKeyboardBeeper", static_cast<unsigned>(pressed));
            checkGivenUp = true;
            return false;
        }
        for (Lcd::KEY_SCREEN& tile : tiles) {
            if (tile.keyCode != key || tile.bright != Lcd::BRIGHT_OFF)
                continue;
            ++pressed;
            tile.bright = Lcd::BRIGHT_ON;
            lcd->drawKeyTest(tile, true);
            diagnosticsLine("\tPRESS KEY\t" + std::to_string(key) + "\tSUCCESS\n");
            break;
        }
    }
    return true;
}

bool Menu::checkNAND()
{
    lcd->lcdSetLoaderStrings({CP866_TEXT("Тест"), "NAND", ""}, NOTIFICATION_LOADING);
    loader(true);
    const bool written = flashMounter.testFlash(FlashMounter::FLASH_NAND);
    loader(false);
    return written;
}

bool Menu::checkPrinter()
{
    lcd->lcdSetLoaderStrings({CP866_TEXT("Печать"), CP866_TEXT("тестового"), CP866_TEXT("чека")},
                             NOTIFICATION_PRINT);
    loader(true);
    // The system image's test program prints the page; the operator judges it.
    const std::string program = Platform_Path(kPrinterTest);
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0)
        ::chmod(program.c_str(), st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);
    toolrun::RunTool({program, Platform_Path(kPrinterLine)});
    loader(false);
    return true;
}

bool Menu::checkDrawer()
{
    lcd->lcdSetLoaderStrings({CP866_TEXT("Тест разъёма"), CP866_TEXT("денежного"), CP866_TEXT("ящика")},
                             NOTIFICATION_LOADING);
    loader(true);
    const bool opened = openDrawer() == 0;
    loader(false);
    return opened;
}

bool Menu::checkIntegratedScanner()
{
    lcd->lcdSetLoaderStrings({CP866_TEXT("Тест"), CP866_TEXT("интегрированного"), CP866_TEXT("сканера")},
                             NOTIFICATION_LOADING);
    loader(true);
    const bool answered = barcodeScanner.getStatusLomvikScanner();
    loader(false);
    return answered;
}

bool Menu::checkFS()
{
    lcd->lcdSetLoaderStrings({CP866_TEXT("Тест"), CP866_TEXT("ФН"), ""}, NOTIFICATION_LOADING);
    loader(true);
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    bool read = false;
    if (rus) {
        rus->powerOnFS();
        read = rus->fs_status_get();
    }
    if (read) {
        const std::string number = rus->fs_number_get();
        if (cloud) {
            // The cloud threads read the request fields under this lock.
            std::lock_guard<std::mutex> lock(cabinetMutex);
            cloud->fnNumber = number;
        }
        logWARN_c(0, "%s FS: %s", "checkFS", number.c_str());
        lcd->lcd_draw_buyer_mess(CP866_TEXT("Номер ФН:"), number);
    }
    loader(false);
    return read;
}
