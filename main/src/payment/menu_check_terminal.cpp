// The diagnostics' test of the PAX pinpad: the bridge made anew, the
// terminal asked for its identifier, the outcome appended to the
// diagnostics file and told on the screen. Returns the key that closed the
// last screen, so that a run of tests goes on (Enter) or stops (cancel).
#include "EncodeConvertor.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/root.h"
#include "smartSale.h"

namespace {

// In microseconds: the no-answer screen makes way for the closing screen after two seconds even if
// no key is pressed.
constexpr long long kNoAnswerUs = 2000000;

}  // namespace

// Without the file object there is nowhere to record an outcome, so the test ends with KEY_CANCEL,
// which stops the run.
KEYS Menu::checkTerminal()
{
    static const char* const op = "checkTerminal";
    const std::shared_ptr<FilesVO> vo = files;
    if (!vo) {
        logERR_c(0, "%s Null Vo object ptr!!!", op);
        return KEY_CANCEL;
    }
    const std::string path = Platform_Path("/Varno/diagnostics");
    // Each call appends its own line, so what was noted before a failing step remains in the file.
    const auto note = [&](const std::string& line) { vo->write(path, line, std::ios_base::app | std::ios_base::in); };
    const auto info = [&](const char* l1, const char* l2, const char* l3, const char* l4) {
        if (lcd)
            lcd->lcd_draw_info_mess(l1, l2, l3, l4, "");
    };

    note("TERMINAL TEST ...\n");
    if (lcd)
        lcd->lcdSetLoaderStrings(CP866_TEXT("Идет"), CP866_TEXT("проверка"), CP866_TEXT("терминала"),
                                 NOTIFICATION_LOADING);
    loader(true);
    try {
        TerminalAPI::SmartSale::Response response;
        // Dropping the old bridge first makes instance() connect again, so the result speaks of
        // the link as it is now.
        TerminalAPI::SmartSale::releaseInstance();
        const int connected = TerminalAPI::SmartSale::instance()->checkConnection(response);
        loader(false);
        // Two conditions must hold: the exchange itself succeeded and the terminal reported status
        // 1. A result of 1 with status 0 still counts as no connection.
        if (connected == 1 && response.status == 1) {
            info(CP866_TEXT("Терминал"), CP866_TEXT("успешно"), CP866_TEXT("подключен"), " ");
            note("TERMINAL TEST COMPLETE SUCCESS!!! ...\n");
            info(CP866_TEXT("Терминал"), CP866_TEXT("успешно"), CP866_TEXT("подключен"), " ");
            // A text sent along with a success is recorded as a warning and does not turn the test
            // into a failure.
            if (!response.textResponse.empty()) {
                note("TERMINAL TEST WARNING [ " + response.textResponse + " ] ...\n");
                note("TERMINAL TEST COMPLETE SUCCESS!!! ...\n");
            }
        } else {
            info(CP866_TEXT("Нет"), CP866_TEXT("связи"), CP866_TEXT("с"), CP866_TEXT("терминалом"));
            note("TERMINAL TEST FAILED!!! ...\n");
        }
        // Written for success and failure alike. An exception jumps past it, so the file then has
        // the opening line of the test without an outcome.
        note("TERMINAL RESPONSE: [" + response.textResponse + "] ...\n");
        // This key just closes the screen; the one that decides whether the tests go on is read at
        // the end.
        wait(KEY_CANCEL, KEY_ENTER, 0);
    } catch (const TerminalAPI::TerminalExc& e) {
        logERR_c(0, "%s Ops! Err: %d msg: %s", op, e.code(), e.text().c_str());
        loader(false);
        info(CP866_TEXT("Нет"), CP866_TEXT("ответа"), CP866_TEXT("от"), CP866_TEXT("терминала"));
        wait(KEY_CANCEL, KEY_ENTER, kNoAnswerUs);
    }
    if (lcd)
        lcd->lcd_draw_info_mess({CP866_TEXT("Тест"), CP866_TEXT("завершён"), CP866_TEXT("[Отмена]-Выход"),
                                 CP866_TEXT("[Ввод]-дальше")},
                                NOTIFICATION_OK, "");
    return wait(KEY_CANCEL, KEY_ENTER, 0);
}
