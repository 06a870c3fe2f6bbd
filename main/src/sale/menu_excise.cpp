// Menu operations of the excise goods in the sale, the marking export, the
// alcohol module exchange, the alcohol settings and the minimum retail
// prices. Built: the excise checks of a position, the repeated-code count,
// the tobacco price, the alcohol module exchange, the alcohol settings
// dialogs and the minimum price of a bottle. Not built yet (the marking
// export, the price table request): each logs one line naming itself and
// answers failure.
#include "EncodeConvertor.h"
#include "barcodeScanner.h"
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "goods.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "mrp.h"
#include "platform/system.h"
#include "sqlWrapper.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Timeouts are handed to wait in microseconds, so 3000000 is three seconds.
constexpr long long kThreeSecondsUs = 3000000;
constexpr long long kFiveSecondsUs = 5000000;
const char* const kTavrinPrefix = "240000";  // eanProdCodeStart

// Tells whether a marked position belongs to the goods that take a marking code or a Tavrin code
// without the tobacco and shoes rules. Without the marked flag the type alone does not count.
bool isMarkedRegular(const Position_new& p)
{
    return p.marked && (p.goods_type == GoodsData::GOODS_COUNTABLE || p.goods_type == GoodsData::GOODS_CLOTHES ||
                        p.goods_type == GoodsData::GOODS_MILK);
}

// Pads to two digits, so hour 9 gives "09". The buffer holds any int with its sign and terminator,
// so the text is not cut.
std::string hourText(int hour)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", hour);
    return text;
}

// "10:00 - 22:00".
std::string saleWindowText(int start, int finish) { return hourText(start) + ":00 - " + hourText(finish) + ":00"; }

// Both yesNoSetting and updateEgaisMenu take their words from here, so a menu row reads the same
// after an edit and after a refresh.
std::string yesNo(bool on) { return on ? CP866_TEXT("Да") : CP866_TEXT("Нет"); }

}  // namespace

// ---- excise goods in the sale ----

void Menu::dropRefusedBottles()
{
    // A bottle added by the sale carries its mark: by the good's code the
    // bottles of the same good already on the receipt would go as well.
    if (!position.alc_mark.empty())
        removeExciseBottle(position);
    else
        receipt.utm_cheque.deleteBottle(position.mode_value);
}

// Decides whether the position may go on in the sale; false means it was refused or cancelled. It
// keeps two copies in step: pos from the goods list and the member position for the receipt. The
// order is type check, marking code, buyer's age, duplicate code, tobacco price, Tavrin code, then
// the alcohol checks. rescanned is only ever raised here, so the caller must clear it before the
// call.
bool Menu::prepareExciseGoods(Positions::Position& pos, bool& rescanned)
{
    static const char* const kName = "prepareExciseGoods";
    logINFO_c(0, "%s:: START!", kName);
    // Taken before the switch below rewrites position.goods_type. A marked clothes position whose
    // code is for tobacco counts as regular here, but would not after the switch.
    const bool markedRegular = isMarkedRegular(position);
    // This shared pointer keeps the code alive for the whole method even if a new scan replaces
    // markingCode meanwhile, and later serves to tell the two apart.
    std::shared_ptr<DataMatrix> held = scannedMarkingCode();
    DataMatrix::Data mark;
    if (held) {
        logINFO_c(0, "%s:: DATAMATRIX EXIST!", kName);
        mark = held->data;
        const uint32_t t = static_cast<uint32_t>(pos.goods.goods_type);
        const uint32_t markType = static_cast<uint32_t>(mark.goodsType);
        // Only tobacco and shoes demand an equal type: a tobacco position with a shoes code is
        // refused. Other positions pass and take their type from the code in the switch below.
        if ((GoodsData::isGoodTobacco(t) || GoodsData::isGoodShoes(t)) && t != markType) {
            logWARN_c(0, "%s:: Wrong good type! Datamatrix type= %d, pos type = %d", kName,
                      static_cast<int>(mark.goodsType), static_cast<int>(t));
            lcd->lcd_draw_info_mess({CP866_TEXT("Тип товара"), CP866_TEXT(" не совпадает"), CP866_TEXT("с типом"),
                                     "DataMatrix!"},
                                    NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            return false;
        }
        // Both copies get the same type, since later steps read one or the other. A type not
        // listed leaves both as they were.
        switch (mark.goodsType) {
        case GoodsData::GOODS_FURS:
        case GoodsData::GOODS_PHOTO:
        case GoodsData::GOODS_CLOTHES:
        case GoodsData::GOODS_MILK:
            logINFO_c(0, "%s:: set as GOODS_TYPE::GOODS", kName);
            pos.goods.goods_type = GoodsData::GOODS_COUNTABLE;
            position.goods_type = GoodsData::GOODS_COUNTABLE;
            break;
        case GoodsData::GOODS_TOBACCO:
        case GoodsData::GOODS_SHOES:
            pos.goods.goods_type = mark.goodsType;
            position.goods_type = static_cast<uint64_t>(mark.goodsType);
            break;
        default: break;
        }
    }
    // Read after the switch, so the branches below follow the type the code has just set, not the
    // one the good came with.
    const uint32_t type = static_cast<uint32_t>(pos.goods.goods_type);
    const bool tob = GoodsData::isGoodTobacco(type);
    const bool shoes = GoodsData::isGoodShoes(type);
    // Tobacco and shoes enter even with no code held, because isEan has to warn about that. A
    // marked regular good enters only when there is a code to store.
    if (tob || shoes || (markedRegular && held)) {
        logINFO_c(0, "%s Try add excise good in purchase", kName);
        KEYS key = KEY_ENTER;
        // True means that no marking code is held and the operator has answered the warning. Enter
        // then skips the whole else branch, so no product code is taken from a mark.
        if (isEan(key)) {
            if (key == KEY_CANCEL)
                return false;
        } else {
            {
                // Used for one position only: the next scan brings its own.
                std::lock_guard<std::mutex> lock(scannerMutex);
                // Compares pointers, not contents: if another scan has replaced markingCode since
                // held was taken, the newer code stays for its own position.
                if (markingCode == held)
                    markingCode.reset();
            }
            // The answer is kept in the receipt, so a second pack on the same receipt brings no
            // new question.
            if (tob && !receipt.getIsBuyer18yearsOld()) {
                logINFO_c(0, "%s Checking buyer's years old", kName);
                // Armed before the question shows, so that no scan slips between.
                scanToInput = 1;
                {
                    // Lowered under the lock before the question shows, so that a raised flag
                    // afterwards can only mean a scan made while the question was open.
                    std::lock_guard<std::mutex> lock(scannerMutex);
                    scannedCodeReady = 0;
                }
                lcd->lcd_draw_info_mess({CP866_TEXT("Проверьте паспорт"),
                                         std::string(CP866_TEXT("покупателя: ")) + Convert::getDateYearsAgo(18),
                                         CP866_TEXT("ФЗ РФ 22.11.95 №171-ФЗ."),
                                         CP866_TEXT("Для продажи табака покупатель"),
                                         CP866_TEXT("должен быть совершеннолетним.")},
                                        NOTIFICATION_MSG_WITH_HEADER, "");
                // Cancel refuses the position after its marking code was already released above,
                // so another attempt needs a new scan.
                if (wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_CANCEL)
                    return false;
                {
                    // The flag is only read here, not lowered: rescanned tells the caller that a
                    // code arrived during the question, and the scan itself stays pending.
                    std::lock_guard<std::mutex> lock(scannerMutex);
                    if (scannedCodeReady)
                        rescanned = true;
                }
                // The alcohol branch tests the same flag, so a buyer confirmed for tobacco is not
                // asked again for alcohol.
                receipt.setIsBuyer18yearsOld(true);
            }
            // Emptied before the duplicate check, so a position refused as a duplicate leaves pos
            // with no product code.
            pos.product_code.clear();
            const std::string markCode = mark.productCode;
            const std::string code64 = mark.productCodeBs64;
            // Runs before the code is written to either copy of the position. With no goods list
            // there is nothing to compare with and the check is skipped.
            if (goods && goods->positions && goods->positions->isProductCodeExists(markCode)) {
                logWARN_c(0, "%s This product code is already exists in purchase", kName);
                lcd->lcd_draw_info_mess({CP866_TEXT("Данный код"), CP866_TEXT("маркировки"), CP866_TEXT("уже"),
                                         CP866_TEXT("отсканирован!")},
                                        NOTIFICATION_WARNING, "");
                wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
                return false;
            }
            logINFO_c(0, "%s Add product code in position :\t%s", kName, markCode.c_str());
            // The plain code goes to both copies, while the base64 form and the full barcode are
            // kept only in the receipt position.
            pos.product_code = markCode;
            position.product_code = markCode;
            position.product_code_bs64 = code64;
            position.data_matrix = mark.barcode;
            // The price is settled last, when the codes are already stored. A code without a
            // correct MRC leaves the price alone; Cancel in the price dialog refuses the position.
            if (tob && mark.isMRCCorrect() && !correctTobaccoByMRC(mark))
                return false;
        }
    }
    // Only a marked regular good takes a Tavrin code.
    if (markedRegular && !tavrinCode.empty()) {
        // Replaces whatever the mark wrote above and fills all the code fields alike. The member
        // is emptied afterwards, or the next marked good would take the same Tavrin code.
        logINFO_c(0, "%s Tavrin code: %s", kName, tavrinCode.c_str());
        pos.product_code = tavrinCode;
        position.product_code = tavrinCode;
        position.product_code_bs64 = tavrinCode;
        position.data_matrix = tavrinCode;
        tavrinCode.clear();
        return true;
    }
    if (GoodsData::isGoodAlcohol(static_cast<uint32_t>(pos.goods.goods_type))) {
        if (!receipt.getIsBuyer18yearsOld()) {
            logINFO_c(0, "%s Checking buyer's years old", kName);
            // A scan does not answer this question.
            scanToInput = 0;
            {
                // A code left over from before the question must not count as a scan made during
                // it.
                std::lock_guard<std::mutex> lock(scannerMutex);
                scannedCodeReady = 0;
            }
            lcd->lcd_draw_info_mess({CP866_TEXT("Проверьте паспорт"),
                                     std::string(CP866_TEXT("покупателя: ")) + Convert::getDateYearsAgo(18),
                                     CP866_TEXT("ФЗ РФ 22.11.95 №171-ФЗ."),
                                     CP866_TEXT("Для продажи алкоголя покупатель"),
                                     CP866_TEXT("должен быть совершеннолетним.")},
                                    NOTIFICATION_MSG_WITH_HEADER, "");
            const KEYS key = wait(KEY_ENTER, KEY_CANCEL, 0);
            // Scans become input again before the answer is looked at, so Cancel and Enter both
            // leave the scanner in the same state.
            scanToInput = 1;
            if (key == KEY_CANCEL) {
                // The bottle may already be in the UTM cheque by now, so a refusal has to take it
                // out, or the cheque would list a bottle that is not being sold.
                dropRefusedBottles();
                return false;
            }
            receipt.setIsBuyer18yearsOld(true);
        }
        if (config.CHECK_ALC_SALE_TIME) {
            const time_t now = Platform_Time();
            tm local{};
            localtime_r(&now, &local);
            const int start = config.ALC_SALE_HR_START;
            const int finish = config.ALC_SALE_HR_FINISH;
            // The window runs from the start hour through the first minute of the finish hour.
            // With 10 and 22, sale is allowed at 10:00, 21:59 and 22:00, and refused at 9:59 and
            // 22:01. It cannot span midnight: the start has to be below the finish, which
            // setAvailableAlcSaleTime enforces for the hours it stores.
            const bool allowed = (start <= local.tm_hour && local.tm_hour < finish) ||
                                 (local.tm_hour == finish && local.tm_min == 0);
            if (!allowed) {
                logWARN_c(0, "%s Sale alcohol available only between [%d - %d] hours!", kName, start, finish);
                lcd->lcd_draw_info_mess({CP866_TEXT("Продажа алкоголя"),
                                         std::string(CP866_TEXT("только ")) + CP866_TEXT("с ") + hourText(start) +
                                             ".00" + CP866_TEXT(" до ") + hourText(finish) + ".00!",
                                         CP866_TEXT("ФЗ РФ 22.11.95 №171-ФЗ."), CP866_TEXT("Точное время продажи"),
                                         CP866_TEXT("установлено властью региона.")},
                                        NOTIFICATION_MSG_WITH_HEADER, "");
                wait(KEY_ENTER, KEY_CANCEL, 0);
                // A refusal by the clock drops the bottle just as a refusal by age does, but the
                // confirmed age stays with the receipt.
                dropRefusedBottles();
                return false;
            }
        }
    }
    return true;
}

// Returns false at once, with key set to Enter and no message, when a marking code is held.
// Otherwise it warns, returns true and hands back the operator's answer in key, so key means
// something to the caller only after true.
bool Menu::isEan(KEYS& key)
{
    key = KEY_ENTER;
    if (scannedMarkingCode())
        return false;
    logWARN_c(0, "%s Try to sell tobacco or shoes without data matrix!", "isEan");
    {
        // Lowered before the warning shows; a flag left raised by an earlier scan would make the
        // loop below discard the operator's first key.
        std::lock_guard<std::mutex> lock(scannerMutex);
        scannedCodeReady = 0;
    }
    scanToInput = 1;
    lcd->lcd_draw_info_mess({CP866_TEXT("Считан линейный"), CP866_TEXT("штрих-код,"), CP866_TEXT("а не Data Matrix"),
                             CP866_TEXT("[Отмена]/[Ввод]")},
                            NOTIFICATION_WARNING, "");
    for (;;) {
        // The wait runs outside the lock, which is taken afterwards and released at the end of
        // each turn. Held during the wait, it would shut out the code that raises the flag. While
        // the flag is up any key is discarded, Cancel included.
        key = wait(KEY_ENTER, KEY_CANCEL, 0);
        std::lock_guard<std::mutex> lock(scannerMutex);
        // The Enter a scan injects is no answer to the warning.
        if (!scannedCodeReady)
            break;
        scannedCodeReady = 0;
    }
    return true;
}

// Brings the tobacco price in line with the MRC of its code, as TOBACCO_COST_FROM says: 1 takes
// the MRC without asking, 0 makes the operator enter it when the price differs, and any other
// value accepts the price as it is. False comes only from Cancel.
bool Menu::correctTobaccoByMRC(const DataMatrix::Data& mark)
{
    // May be null when there is no goods list; takeMrc then changes the receipt position alone.
    Positions::Position* pos = goods && goods->positions ? &goods->positions->current : nullptr;
    // Writes the MRC to both copies in one place, so that the automatic and the typed path cannot
    // leave the receipt and the goods list with different prices.
    auto takeMrc = [&] {
        position.unit_price = mark.mrc;
        position.pos_cost = mark.mrc;
        position.total_pos_sum = position.quantity * mark.mrc;
        if (pos) {
            pos->price = mark.mrc;
            pos->total_sum_pos = mark.mrc;
            pos->goods.price = mark.mrc;
        }
    };
    switch (config.TOBACCO_COST_FROM) {
    case 1: takeMrc(); return true;
    case 0: break;
    default: return true;
    }
    if (position.pos_cost == mark.mrc)
        return true;
    for (;;) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Цена не равна"), CP866_TEXT("МРЦ."), CP866_TEXT("Измените цену"),
                                 CP866_TEXT("[Отмена]/[Ввод]")},
                                NOTIFICATION_WARNING, "");
        if (wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_CANCEL)
            return false;
        char initial[16];
        // The entry gets the MRC itself as its initial text, so the operator need only confirm it.
        std::snprintf(initial, sizeof initial, "%u", mark.mrc);
        const std::string typed = get_cash(position.goods_name, initial, 7);
        // Anything but the exact MRC brings the warning back: with an MRC of 15000, "15000" ends
        // the loop, while "14999" or an empty entry repeats it. The way out without a match is
        // Cancel at the warning.
        if (!typed.empty() && std::strtoull(typed.c_str(), nullptr, 10) == mark.mrc) {
            takeMrc();
            return true;
        }
    }
}

// Accepts an EAN-13 that begins with the Tavrin prefix. The prefix is compared only after isEan13
// has passed, so a short or foreign code stops at the first test.
bool Menu::isTavrinCode(const std::string& code)
{
    if (code.empty()) {
        logERR_c(0, "%s:: empty string!", "isTavrinCode");
        return false;
    }
    const bool tavrin = barcodeScanner.isEan13(code) && code.compare(0, 6, kTavrinPrefix) == 0;
    logINFO_c(0, "%s:: %s is %sa Tavrin code", "isTavrinCode", code.c_str(), tavrin ? "" : "not ");
    return tavrin;
}

// Tries to add one unit to a line already on the receipt. True means the quantity has been raised
// and no new line is needed; false leaves both lists untouched. The pair holds two alternative
// codes of the good, and either may match.
bool Menu::isIncreaseCount(std::pair<std::string, std::string> codes, Goods& list, Receipt_new& rec)
{
    static const char* const kName = "isIncreaseCount";
    if (config.INC_POS == 0 || (codes.first.empty() && codes.second.empty()) || !list.positions ||
        rec.positions.empty())
        return false;
    std::vector<Positions::Position>& old = list.positions->positions;
    // The two lists are paired by index, so they must stay in the same order; the smaller size
    // keeps i valid in both.
    const size_t n = std::min(old.size(), rec.positions.size());
    for (size_t i = 0; i < n; ++i) {
        Position_new& line = rec.positions[i];
        Positions::Position& pos = old[i];
        // A free-price line has no code. Without this skip it would match whenever one code of the
        // pair is empty, and the unit would land on an unrelated line.
        if (line.mode_value.empty()) {
            logINFO_c(0, "%s free price", kName);
            continue;
        }
        // A held marking code belongs to one unit, so the good needs a line of its own.
        if (scannedMarkingCode())
            return false;
        if (line.mode_value != codes.first && line.mode_value != codes.second)
            continue;
        // Excise bottles each carry their own mark and cannot share a line, so a match here ends
        // the search instead of moving on to later lines.
        if (line.goods_type == GoodsData::GOODS_ALCOHOL && pos.goods.alcohol &&
            EGAIS::Utm::isExciseAlcohol(std::atoi(pos.goods.alc_type_code.c_str()), true)) {
            logINFO_c(0, "%s excise alcohol!", kName);
            return false;
        }
        // A matching line with one of these payment flags, a weighed good or a stored product code
        // is passed over, and a later line with the same code may still take the unit.
        const bool method = line.clc_full_prepayment || line.clc_prepayment || line.clc_imprest ||
                            line.clc_full_credit || line.clc_credit || line.clc_pl_agent;
        if (!method && !GoodsData::isGoodsWeight(static_cast<uint32_t>(line.goods_type)) &&
            line.product_code.empty()) {
            // Quantity and total move together in both lists: 2 units at 5000 with a total of
            // 10000 become 3 units and 15000.
            pos.quantity += 1;
            pos.total_sum_pos += pos.goods.price;
            line.quantity += 1;
            line.total_pos_sum += line.unit_price;
            return true;
        }
    }
    return false;
}

// ---- settings: one read into the working copy, one write, then the live copy ----

namespace {

// The message of a settings write the database refused; nothing was changed.
void writeFailed(Menu& m)
{
    m.lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции")},
                              NOTIFICATION_WARNING, "");
    m.wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

}  // namespace

// Writes the masked fields of editConfig to the database and only then copies the same fields into
// the live config, so a failed write leaves config as it was. On false the caller must put the old
// value back into editConfig.
bool Menu::storeSetting(const DYNAMIC_MASK& mask, const char* name)
{
    if (sqlWrapper->updateOptimized(0, mask, &editConfig) != 0) {
        logERR_c(0, "%s write fail!", name);
        writeFailed(*this);
        return false;
    }
    // mask is const and cfg_data_copy gets a local copy, so the caller's mask stays as it was.
    DYNAMIC_MASK copy = mask;
    FilesVO::cfg_data_copy(&config, &editConfig, copy);
    return true;
}

void Menu::selectTobaccoCostFrom()
{
    static const char* const kName = "selectTobaccoCostFrom";
    if (!readSetting(::TOBACCO_COST_FROM, kName, "%s read TOBACCO_COST_FROM fail!"))
        return;
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Из кабинета"), 0}, {CP866_TEXT("2.Согласно МРЦ"), 0}};
    // The list counts from 1 and the setting from 0: a stored 0 opens on row 1 and a stored 1 on
    // row 2. The cast below turns the choice back.
    unsigned chosen = editConfig.TOBACCO_COST_FROM + 1u;
    if (choose_radio_button(CP866_TEXT("Цена табака:"), items, chosen) != KEY_ENTER)
        return;
    // Choosing the stored value again ends here without a database write.
    if (chosen - 1 == editConfig.TOBACCO_COST_FROM)
        return;
    // Kept for the failure path: editConfig is changed before the write, so a refused write would
    // otherwise leave a value there that the database does not hold.
    const uint8_t was = editConfig.TOBACCO_COST_FROM;
    editConfig.TOBACCO_COST_FROM = static_cast<uint8_t>(chosen - 1);
    if (!storeSetting(::TOBACCO_COST_FROM, kName))
        editConfig.TOBACCO_COST_FROM = was;
}

// ---- alcohol settings ----

void Menu::yesNoSetting(const char* name, const char* title, const DYNAMIC_MASK& key, bool Config::*field,
                        MenuId item, const char* readFail)
{
    // Reads first, so the list opens on the stored value and not on whatever an earlier dialog
    // left in editConfig.
    if (!readSetting(key, name, readFail))
        return;
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1. Да"), 0}, {CP866_TEXT("2. Нет"), 0}};
    // Row 1 stands for true and row 2 for false; the comparison with 1 further down is the reverse
    // step.
    unsigned chosen = editConfig.*field ? 1 : 2;
    if (choose_radio_button(title, items, chosen) != KEY_ENTER)
        return;
    const bool was = editConfig.*field;
    editConfig.*field = chosen == 1;
    if (!storeSetting(key, name)) {
        editConfig.*field = was;
        return;
    }
    // Shows the live config, which storeSetting has just updated, so the row never displays a
    // value that failed to be stored.
    mainTree.updateSubscriptById(item, yesNo(config.*field));
}

void Menu::setSaleAlcoholMode()
{
    // The KPP is read along with the switch because it decides whether the dialog opens at all.
    const DYNAMIC_MASK keys = ::SALE_ALCOHOL | ::ORGANIZATION_KPP;
    if (!readSetting(keys, "setSaleAlcoholMode", "%s read SALE_ALCOHOL and ORGANIZATION_KPP fail!"))
        return;
    // Without a nine-digit KPP the method stops here, whether the operator wanted to turn the sale
    // on or off.
    if (!Convert::isKpp(editConfig.ORGANIZATION_KPP)) {
        logWARN_c(0, "%s Need set KPP, pattern: \\d{9}", "setSaleAlcoholMode");
        lcd->lcd_draw_info_mess({CP866_TEXT("Введите КПП "), CP866_TEXT("организации."),
                                 CP866_TEXT("Для работы с ЕГАИС"), CP866_TEXT("необходим КПП."),
                                 CP866_TEXT("Для ИП КПП \"000000000\"")},
                                NOTIFICATION_MSG_WITH_HEADER, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    // yesNoSetting reads SALE_ALCOHOL once more and writes that key alone, so the KPP is only
    // checked here, never stored.
    yesNoSetting("setSaleAlcoholMode", CP866_TEXT("Продажа алкоголя"), ::SALE_ALCOHOL, &Config::SALE_ALCOHOL, 179,
                 "%s read SALE_ALCOHOL and ORGANIZATION_KPP fail!");
}

void Menu::setPrintEgais()
{
    yesNoSetting("setPrintEgais", CP866_TEXT("Печатать слип ЕГАИС"), ::PRINT_EGAIS, &Config::PRINT_EGAIS, 185,
                 "%s read PRINT_EGAIS fail!");
}

void Menu::setCheckAlcSaleTime()
{
    yesNoSetting("setCheckAlcSaleTime", CP866_TEXT("Контролировать время продажи"), ::CHECK_ALC_SALE_TIME,
                 &Config::CHECK_ALC_SALE_TIME, 187, "%s read CHECK_ALC_SALE_TIME fail!");
}

// Loads the fields into editConfig and leaves the live config alone. readFail is used as the
// format string of the log and must hold exactly one %s, for name.
bool Menu::readSetting(const DYNAMIC_MASK& key, const char* name, const char* readFail)
{
    if (sqlWrapper->updateOptimized(1, key, &editConfig) == 0)
        return true;
    logERR_c(0, readFail, name);
    return false;
}

// text is both the initial value and the result. It changes only when the entry ends with Enter,
// so after false the caller still has its own text.
bool Menu::digitEntry(const char* caption, uint32_t maxLength, uint16_t kind, std::string& text)
{
    CorrectionData d;
    d.caption = caption;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    d.maxLength = maxLength;
    d.kind = kind;
    d.value = text;
    if (getDataPro(d, false) != KEY_ENTER)
        return false;
    text = d.value;
    return true;
}

void Menu::settingRefused(const std::vector<std::string>& lines)
{
    lcd->lcd_draw_info_mess(lines, NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

void Menu::setUtmAddress()
{
    if (!readSetting(::UTM_ADDRESS, "setUtmAddress", "%s read UTM_ADDRESS fail!"))
        return;
    // Editing works on a copy, so a cancelled or refused address never reaches editConfig. The
    // limit of 15 fits the longest dotted IPv4 address, four groups of three digits with three
    // points.
    std::string text = editConfig.UTM_ADDRESS;
    // Kind 111: the comma types the point between the groups.
    if (!digitEntry(CP866_TEXT("Адрес сервера:"), 15, 111, text))
        return;
    // A malformed address closes the dialog after the message; the operator has to open it again
    // to retry.
    if (!Convert::isIp(text)) {
        settingRefused({CP866_TEXT("Введите"), CP866_TEXT("адрес IPv4"), "xxx.xxx.xxx.xxx"});
        return;
    }
    const std::string was = editConfig.UTM_ADDRESS;
    editConfig.UTM_ADDRESS = text;
    if (!storeSetting(::UTM_ADDRESS, "setUtmAddress")) {
        editConfig.UTM_ADDRESS = was;
        return;
    }
    mainTree.updateSubscriptById(181, config.UTM_ADDRESS);
}

namespace {

// Digits only, as the number entry types them; an empty or longer text fails.
bool decimalOf(const std::string& text, long long& value)
{
    // Eighteen digits always fit in a long long, so strtoll cannot overflow. Leading zeros pass:
    // "00080" gives 80. On failure value is left untouched.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

void Menu::setUtmPort()
{
    if (!readSetting(::UTM_PORT, "setUtmPort", "%s read UTM_PORT fail!"))
        return;
    std::string text = std::to_string(editConfig.UTM_PORT);
    if (!digitEntry(CP866_TEXT("Порт сервера:"), 5, 0, text))
        return;
    long long port = 0;
    // decimalOf comes first, so the range is tested only on a number that was really read. An
    // empty entry is refused like 0 or 65536.
    if (!decimalOf(text, port) || port < 1 || port > 65535) {
        settingRefused({CP866_TEXT("Введите"), CP866_TEXT("порт"), "[1-65535]"});
        return;
    }
    const uint32_t was = editConfig.UTM_PORT;
    editConfig.UTM_PORT = static_cast<uint32_t>(port);
    if (!storeSetting(::UTM_PORT, "setUtmPort")) {
        editConfig.UTM_PORT = was;
        return;
    }
    mainTree.updateSubscriptById(182, std::to_string(config.UTM_PORT));
}

void Menu::setUtmTimeout()
{
    if (!readSetting(::UTM_TIMEOUT, "setUtmTimeout", "%s read UTM_TIMEOUT fail!"))
        return;
    std::string text = std::to_string(editConfig.UTM_TIMEOUT);
    if (!digitEntry(CP866_TEXT("Время ожидания, сек.:"), 3, 0, text))
        return;
    long long seconds = 0;
    // Both ends are allowed: 30 and 120 pass, 29 and 121 are refused.
    if (!decimalOf(text, seconds) || seconds < 30 || seconds > 120) {
        settingRefused({CP866_TEXT("Введите"), CP866_TEXT("таймаут"), CP866_TEXT("[30-120] сек.")});
        return;
    }
    const long was = editConfig.UTM_TIMEOUT;
    editConfig.UTM_TIMEOUT = static_cast<long>(seconds);
    if (!storeSetting(::UTM_TIMEOUT, "setUtmTimeout")) {
        editConfig.UTM_TIMEOUT = was;
        return;
    }
    mainTree.updateSubscriptById(183, std::to_string(config.UTM_TIMEOUT) + CP866_TEXT(" сек."));
}

// Asks for the start and then the finish, and stores them as a pair. Cancel at the start leaves
// without a change, while Cancel at the finish goes back to the start, with the hours typed so far
// kept as initial values.
void Menu::setAvailableAlcSaleTime()
{
    const DYNAMIC_MASK keys = ::ALC_SALE_HR_START | ::ALC_SALE_HR_FINISH;
    if (!readSetting(keys, "setAvailableAlcSaleTime", "%s read ALC_SALE_HR_START and ALC_SALE_HR_FINISH fail!"))
        return;
    // Serves twice: as the upper bound for the new start, and as the value to restore if the write
    // fails.
    const int storedFinish = editConfig.ALC_SALE_HR_FINISH;
    int start = editConfig.ALC_SALE_HR_START;
    int finish = storedFinish;
    for (;;) {
        if (getHour(CP866_TEXT("Время начала продажи"), start) != KEY_ENTER)
            return;
        // The start is held against the stored finish, not one still to be typed. With 10 to 12
        // stored, a start of 14 is refused until a later finish has been saved.
        if (start < 0 || start >= storedFinish) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Время"), CP866_TEXT("окончания"),
                                     std::string(CP866_TEXT("продажи ")) + hourText(storedFinish) + ":00"},
                                    NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
            continue;
        }
        bool back = false;
        for (;;) {
            if (getHour(CP866_TEXT("Время окончания продажи"), finish) != KEY_ENTER) {
                back = true;
                break;
            }
            // The finish is held against the start just entered. Equal hours are refused, so the
            // window is at least one hour long.
            if (finish > start)
                break;
            lcd->lcd_draw_info_mess({CP866_TEXT("Время"), CP866_TEXT("начала"),
                                     std::string(CP866_TEXT("продажи ")) + hourText(start) + ":00"},
                                    NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        }
        if (!back)
            break;
    }
    const int wasStart = editConfig.ALC_SALE_HR_START;
    editConfig.ALC_SALE_HR_START = start;
    editConfig.ALC_SALE_HR_FINISH = finish;
    // Both hours go under one mask in a single write, and both are restored together on failure,
    // so editConfig does not end up with one new and one old bound.
    if (!storeSetting(keys, "setAvailableAlcSaleTime")) {
        editConfig.ALC_SALE_HR_START = wasStart;
        editConfig.ALC_SALE_HR_FINISH = storedFinish;
        return;
    }
    mainTree.updateSubscriptById(188, saleWindowText(config.ALC_SALE_HR_START, config.ALC_SALE_HR_FINISH));
}

// Refreshes the subscripts of the alcohol menu from the database. Unlike the dialogs it reads
// straight into the live config, and a failed read leaves the rows as they were.
void Menu::updateEgaisMenu()
{
    const DYNAMIC_MASK keys = ::SALE_ALCOHOL | ::UTM_ADDRESS | ::UTM_PORT | ::UTM_TIMEOUT | ::PRINT_EGAIS |
                              ::CHECK_ALC_SALE_TIME | ::ALC_SALE_HR_START | ::ALC_SALE_HR_FINISH;
    if (sqlWrapper->updateOptimized(1, keys, &config) != 0) {
        logERR_c(0, "%s read EGAIS data failed!", "updateEgaisMenu");
        return;
    }
    // These item numbers must match the ones the dialogs pass for the same setting, such as 179 in
    // setSaleAlcoholMode, or an edit and a refresh would change different rows.
    mainTree.updateSubscriptById(179, yesNo(config.SALE_ALCOHOL));
    mainTree.updateSubscriptById(181, config.UTM_ADDRESS);
    // A port of 0 shows as an empty row instead of "0"; the timeout below does the same for values
    // under 1.
    mainTree.updateSubscriptById(182, config.UTM_PORT == 0 ? std::string() : std::to_string(config.UTM_PORT));
    mainTree.updateSubscriptById(183, config.UTM_TIMEOUT < 1
                                          ? std::string()
                                          : std::to_string(config.UTM_TIMEOUT) + CP866_TEXT(" сек."));
    mainTree.updateSubscriptById(185, yesNo(config.PRINT_EGAIS));
    mainTree.updateSubscriptById(187, yesNo(config.CHECK_ALC_SALE_TIME));
    mainTree.updateSubscriptById(188, saleWindowText(config.ALC_SALE_HR_START, config.ALC_SALE_HR_FINISH));
}

// ---- minimum retail prices ----

uint64_t Menu::getAlcoholMRP(const Position_new& p)
{
    static const char* const kName = "getAlcoholMRP";
    logWARN_c(0, "%s", kName);
    // Both tests must pass before a price is looked up. atoi turns a missing or non-numeric type
    // code into 0, so it is judged as type 0. The result 0 also stands for a missing price
    // database, so it cannot be read as a real price.
    if (!GoodsData::isGoodAlcohol(static_cast<uint32_t>(p.goods_type)) ||
        !EGAIS::Utm::isExciseAlcohol(std::atoi(p.alc_type_code.c_str()), p.alcohol)) {
        logERR_c(0, "%s Not excise alcohol!", kName);
        return 0;
    }
    if (!mrpDb)
        return 0;
    const std::string date = Convert::getDate_YYYY_MM_DD();
    // The date is part of the key, along with the type code, strength and volume, so the same
    // bottle may have a different minimum on another day.
    const uint64_t price = mrpDb->getMRP(date, p.alc_type_code, p.alc_content, p.capacity);
    logWARN_c(0, "%s Date: %s AlcTypeCode: %s AlcContend: %f Capacity: %f [MRP] = %llu", kName, date.c_str(),
              p.alc_type_code.c_str(), p.alc_content, p.capacity, static_cast<unsigned long long>(price));
    return price;
}

// ---- the alcohol module exchange ----

namespace {

// "http://" + an IPv4 address + ":" + a port 1-65535, as the settings allow.
bool isUtmUrl(const std::string& url)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    // Searches from the end for the colon before the port. In an address without a port the only
    // colon is that of "http:" at index 4, which is below the scheme length of 7, so it is
    // refused.
    const size_t colon = url.rfind(':');
    if (colon < scheme.size())
        return false;
    const std::string host = url.substr(scheme.size(), colon - scheme.size());
    const std::string port = url.substr(colon + 1);
    // A path after the port fails the digits test, which matters because sendUtmCheque appends
    // "/xml" itself. At most five digits also keep strtol from overflowing.
    if (!Convert::isIp(host) || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

// Plain literals, unlike the CP866_TEXT ones elsewhere, so noUtmLines converts them before they
// reach the display.
const char* const kNoUtmLines[] = {"Нет связи с УТМ.", "Для продажи", "алкогольной продукции",
                                   "необходимо соединение с УТМ."};

// The closing line is the caller's: checkUtmServer passes a blank, isAlcoholPayExit its question
// about a retry.
std::vector<std::string> noUtmLines(const char* last)
{
    std::vector<std::string> lines;
    for (const char* l : kNoUtmLines)
        lines.push_back(toCp866(l));
    lines.push_back(toCp866(last));
    return lines;
}

constexpr long long kTenSecondsUs = 10000000;

}  // namespace

// Reads the address and port from the database on each call, so a changed setting works at the
// next attempt without a restart. The result is empty when that read fails.
std::string Menu::getUtmUrl()
{
    static const char* const kName = "getUtmUrl";
    if (sqlWrapper->updateOptimized(1, ::UTM_ADDRESS | ::UTM_PORT, &config) != 0) {
        logERR_c(0, "%s read UTM address and port failed!", kName);
        return {};
    }
    std::string url = "http://" + config.UTM_ADDRESS + ":" + std::to_string(config.UTM_PORT);
    // The test server's address, only while the server runs and only in the
    // form the settings would accept.
    if (testApiEnabled && testApi) {
        // Fetched once into a local, so the text that was checked is the very text used. An empty
        // one is passed over silently; a malformed one is logged, and the stored address stays in
        // force.
        const std::string given = testApi->utmUrl();
        if (isUtmUrl(given))
            url = given;
        else if (!given.empty())
            logWARN_c(0, "%s UTM url of the test server ignored: %s", kName, given.c_str());
    }
    logINFO_c(0, "%s UTM : %s", kName, url.c_str());
    return url;
}

// Tests the link on request and only shows the outcome; nothing is stored, and isAlcoholPayExit
// runs its own test at payment.
void Menu::checkUtmServer()
{
    static const char* const kName = "checkUtmServer";
    if (sqlWrapper->updateOptimized(1, ::UTM_TIMEOUT, &config) != 0) {
        logERR_c(0, "%s read UTM timeout fail!", kName);
        return;
    }
    lcd->lcdSetLoaderStrings(CP866_TEXT("Пробуем"), CP866_TEXT("соединиться"), CP866_TEXT("с УТМ"),
                             NOTIFICATION_LOADING);
    loader(true);
    const bool up = HttpsExchange::checkWebSite(getUtmUrl(), config.UTM_TIMEOUT);
    // The loader is taken down before either message is drawn.
    loader(false);
    if (up)
        lcd->lcd_draw_info_mess({CP866_TEXT("Связь с УТМ"), CP866_TEXT("установлена."), CP866_TEXT("Возможна продажа"),
                                 CP866_TEXT("подакцизного алкоголя"), CP866_TEXT("через ЕГАИС.")},
                                NOTIFICATION_MSG_WITH_HEADER, "");
    else
        lcd->lcd_draw_info_mess(noUtmLines(" "), NOTIFICATION_MSG_WITH_HEADER, "");
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

// True means payment may go ahead: either the cheque has no bottles and needs no UTM, or the UTM
// answered. False means the link is missing and the operator gave up, or the timeout could not be
// read.
bool Menu::isAlcoholPayExit(const EGAIS::Utm::Cheque& cheque)
{
    static const char* const kName = "isAlcoholPayExit";
    logINFO_c(0, "%s", kName);
    if (cheque.bottles.empty()) {
        logINFO_c(0, "%s Alcohol bottles is not exists in cheque", kName);
        return true;
    }
    logINFO_c(0, "%s Alcohol bottles is exists in cheque", kName);
    if (sqlWrapper->updateOptimized(1, ::UTM_TIMEOUT, &config) != 0) {
        logERR_c(0, "%s read UTM timeout fail!", kName);
        return false;
    }
    for (;;) {
        loader(true);
        // getUtmUrl is called on every turn and reads the address anew, while the timeout is read
        // once before the loop.
        const bool up = HttpsExchange::checkWebSite(getUtmUrl(), config.UTM_TIMEOUT);
        loader(false);
        if (up)
            return true;
        logERR_c(0, "%s Disconnect with UTM(EGAIS)!", kName);
        lcd->lcd_draw_info_mess(noUtmLines("Повторить тест соединения?"), NOTIFICATION_MSG_WITH_HEADER, "");
        // Only Enter starts another test. Cancel, or no Enter within ten seconds, ends the loop
        // and refuses the payment.
        if (wait(KEY_ENTER, KEY_CANCEL, kTenSecondsUs) != KEY_ENTER)
            return false;
    }
}

std::string Menu::getAlcoholMark(std::vector<std::string> lines)
{
    // Armed before the prompt shows: a mark scanned as soon as it is seen
    // is not lost.
    {
        // Drops input from an earlier scan, which would otherwise be returned as this bottle's
        // mark.
        std::lock_guard<std::mutex> lock(scannerMutex);
        scannedInput.clear();
    }
    // The sale screen keeps its scans as input after the mark is taken.
    const uint8_t wasScanToInput = scanToInput.exchange(1);
    lcd->lcd_draw_info_mess(lines, NOTIFICATION_MSG_WITH_HEADER, "");
    std::string mark;
    for (;;) {
        // Waits without the lock, so a scan can deliver its text meanwhile. Cancel leaves mark
        // empty, which is how the caller learns that nothing was scanned.
        if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
            break;
        std::lock_guard<std::mutex> lock(scannerMutex);
        // Enter with no scanned text is ignored and the wait starts again, so pressing the key by
        // hand cannot produce an empty mark.
        if (!scannedInput.empty()) {
            mark = scannedInput;
            break;
        }
    }
    scanToInput = wasScanToInput;
    {
        // Clears the flag and the text on both ways out, so the mark just taken is not picked up
        // again as the next input.
        std::lock_guard<std::mutex> lock(scannerMutex);
        scannedCodeReady = 0;
        scannedInput.clear();
    }
    logINFO_c(0, "%s : %s", "getAlcoholMark", mark.c_str());
    return mark;
}

// Fills the cheque header and must run before sendUtmCheque, which builds its XML from the cheque.
// The organisation data come from the live config as it stands, with no fresh read.
void Menu::prepareUtmCheque(EGAIS::Utm::Cheque& cheque, Receipt_new::REC_TYPE kind)
{
    logINFO_c(0, "%s", "prepareUtmCheque");
    cheque.inn = config.ORGANIZATION_INN;
    cheque.kpp = config.ORGANIZATION_KPP;
    cheque.address = config.CALCULATION_ADDRESS;
    cheque.name = config.ORGANIZATION_NAME;
    // Without a BIOS or its RUS object, kassa and shift keep whatever the cheque held before.
    if (const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr) {
        cheque.kassa = rus->fs_number_get();
        cheque.shift = rus->shift_num_get();
    }
    // One past the last purchase number, because the receipt this cheque belongs to has not been
    // counted yet.
    cheque.number = getLastPurchaseNumCfg() + 1;
    cheque.datetime = convert->time_str_get(Platform_Time());
    // The operator ~ is used for its effect on the bottle itself, as its result is discarded. A
    // second call on the same cheque would apply it to each bottle again.
    if (kind == 2 || kind == 3)
        for (EGAIS::Utm::Cheque::Bottle& b : cheque.bottles)
            ~b;
}

// Sends the cheque and returns true only when its parse method accepts the answer. A failed
// timeout read returns false with a log line alone; the other failures also show a message.
bool Menu::sendUtmCheque(EGAIS::Utm::Cheque& cheque)
{
    static const char* const kName = "sendUtmCheque";
    logINFO_c(0, "%s", kName);
    if (sqlWrapper->updateOptimized(1, ::UTM_TIMEOUT, &config) != 0) {
        logERR_c(0, "%s Read UTM(EGAIS) timeout fail!", kName);
        return false;
    }
    std::string answer;
    // A non-zero result means the exchange itself failed and there is no answer to parse, hence
    // the separate message about the connection.
    if (HttpsExchange::sendBuffer(getUtmUrl() + "/xml", cheque.getXml(), config.UTM_TIMEOUT, answer) != 0) {
        logERR_c(0, "%s Send cheque to UTM(EGAIS) fail!", kName);
        // The failure branches take down a loader that this method did not start, so the message
        // can be seen. On success it is left as it was for the caller.
        loader(false);
        lcd->lcd_draw_info_mess({CP866_TEXT("Нет связи"), CP866_TEXT("с УТМ."),
                                 CP866_TEXT("Для продажи алкогольной продукции"),
                                 CP866_TEXT("необходимо соединение с УТМ."),
                                 CP866_TEXT("Проверьте ваши настройки ЕГАИС")},
                                NOTIFICATION_MSG_WITH_HEADER, "");
    } else if (cheque.parse(answer)) {  // only a signature counts, whatever the status
        return true;
    } else {
        loader(false);
        lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("УТМ!"),
                                 CP866_TEXT("Для продажи алкогольной продукции"),
                                 CP866_TEXT("необходима передача чека в УТМ."),
                                 CP866_TEXT("Проверьте ваши настройки ЕГАИС.")},
                                NOTIFICATION_MSG_WITH_HEADER, "");
    }
    // Reached only by the two failure branches, since success has already returned. The key does
    // not matter here: both Enter and Cancel just close the message.
    wait(KEY_ENTER, KEY_CANCEL, kTenSecondsUs);
    return false;
}
