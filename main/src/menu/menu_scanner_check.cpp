// The scanner check: the operator scans a fixed tobacco marking code and is
// told whether the scanner delivered it whole, group separator included.
#include "EncodeConvertor.h"
#include "bios.h"
#include "dataMatrix.h"
#include "keypad.h"
#include "lcd.h"
#include "menu.h"

namespace {
// The fields checked by readyForMarkedGoods can be read off this text: 4600266005755 after the
// leading 010, then serial gj*yyZC, and behind the separator 172000 and HtTO. The separator is a
// char of its own because "\x1D8005" in one literal would be read as a single long hex escape.
// Change this text and the expected fields together.
const std::string kTestCode = std::string("010460026600575521gj*yyZC") + '\x1D' + "800517200093HtTO24010078104";

// A null mark, meaning no parsed code was left behind the scan, counts as not ready. One differing
// field is enough to fail.
bool readyForMarkedGoods(const DataMatrix* mark)
{
    return mark != nullptr && mark->data.goodsType == static_cast<GoodsData::GOODS_TYPE>(32) &&
           mark->data.ean13 == "4600266005755" && mark->data.serial == "gj*yyZC" && mark->data.mrcCode == "172000" &&
           mark->data.crypto == "HtTO";
}
}  // namespace

// Returns true only for a scan whose parsed fields all match; a cancel and a wrong scan both give
// false.
bool Menu::checkScanner(bool onScreen)
{
    logDBG_c(0, "Check Scanner start!");
    if (!onScreen) {
        // A failed print is only logged; the loop below still runs, so the operator can leave with
        // cancel.
        if (!bios->rus()->printQRcode(kTestCode))
            logERR_c(0, "%s:: Error wile print QR code, Exit!", "checkScanner");
        lcd->lcd_draw_mess(CP866_TEXT("Отсканируйте"), CP866_TEXT("datamatrix для"), CP866_TEXT("проверки сканера"),
                           CP866_TEXT("[Отмена] назад"), 0);
    } else {
        lcd->lcdDrawQRcode(kTestCode);
    }
    for (;;) {
        {
            // The lock covers just the reset of the input and ends before the key wait, which may
            // last indefinitely.
            std::lock_guard<std::mutex> lock(scannerMutex);
            scannedCode.clear();
            scanToInput = 1;
        }
        const int key = keypad->key1_get(0);
        std::unique_lock<std::mutex> lock(scannerMutex);
        if (key == KEY_CANCEL) {
            logDBG_c(0, "%s:: KEY_CANCEL, Exit!", "checkScanner");
            scannedCode.clear();
            scanToInput = 0;
            return false;
        }
        if (key != KEY_ENTER) {
            logDBG_c(0, "%s:: Unknown key, skip", "checkScanner");
            continue;
        }
        // ENTER alone proves nothing: with no scanned text it was a plain key press, so the wait
        // starts again.
        if (scannedCode.empty()) {
            logDBG_c(0, "%s:: KEY_ENTER, skip", "checkScanner");
            continue;
        }
        logDBG_c(0, "%s:: barcode read!", "checkScanner");
        scanToInput = 0;
        // The check consumes the parsed code.
        const std::shared_ptr<DataMatrix> mark = std::move(markingCode);
        markingCode.reset();
        // Released before the result screens, so that scannerMutex is not held while they wait for
        // a key.
        lock.unlock();
        const bool ready = readyForMarkedGoods(mark.get());
        if (ready) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Сканер готов"), CP866_TEXT("к работе c"), CP866_TEXT("маркированным"),
                                     CP866_TEXT("товаром")},
                                    NOTIFICATION_OK, "");
            wait(KEY_ENTER, KEY_CANCEL, 5000000);
        } else {
            scrollScreen({CP866_TEXT("Сканер не готов к"), CP866_TEXT("работе с маркированным"),
                          CP866_TEXT("товаром. Требуется"), CP866_TEXT("настройка сканера")},
                         Lcd::scrollScreenParam_t{true, false, false, 4});
        }
        return ready;
    }
}
