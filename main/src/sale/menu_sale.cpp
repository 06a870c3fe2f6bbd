// The sale and refund screens in their least form: the sum entry
// (calculator), the key map of the screen, the goods search and the payment
// of the receipt. Kept in one place so that the screen's full form can
// replace it without touching what is built around it.
#include "EncodeConvertor.h"
#include "barcodeScanner.h"
#include "bios.h"
#include "goods.h"
#include "menu.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// A 13-digit goods code fits the entry.
constexpr size_t kCalcChars = 13;
// Whole roubles of a typed sum: at most 99 999 999.
constexpr size_t kSumDigits = 8;
// A code longer than any goods code is nobody's.
constexpr size_t kMaxCodeChars = 64;

// The typed text as kopecks; false when it cannot be a sum.
bool sumOfText(const std::string& text, int64_t& kopecks)
{
    // Cleared first, so a caller that ignores a false result still shows or uses 0, as the
    // calculator does for its display.
    kopecks = 0;
    if (text.empty())
        return true;
    // With no comma find gives npos, and substr(0, npos) is then the whole text. "12,5" splits
    // into "12" and "5". A text that starts with the comma has an empty whole part and is refused.
    const size_t comma = text.find(',');
    const std::string whole = text.substr(0, comma);
    std::string fraction = comma == std::string::npos ? "" : text.substr(comma + 1);
    if (whole.empty() || whole.size() > kSumDigits || fraction.size() > 2)
        return false;
    // Padding on the right makes a single digit mean tens of kopecks: "5" becomes "50", so "12,5"
    // gives 12 * 100 + 50 = 1250. "12," gives "00" and thus 1200.
    fraction.resize(2, '0');
    kopecks = std::stoll(whole) * 100 + std::stoll(fraction);
    return true;
}

// The reverse of sumOfText, used to preset the entry. Zero and negative sums give an empty text,
// which sumOfText reads back as 0.
std::string textOfSum(int64_t kopecks)
{
    if (kopecks <= 0)
        return "";
    std::string text = std::to_string(kopecks / 100);
    // Whole roubles get no fraction, and a rest below 10 needs its leading zero: 1200 gives "12",
    // 1250 gives "12,50" and 1205 gives "12,05". Without the zero, 1205 would read back as 1250.
    const int64_t rest = kopecks % 100;
    if (rest != 0)
        text += "," + std::string(rest < 10 ? "0" : "") + std::to_string(rest);
    return text;
}

// Counts the characters before the comma, or the whole text when there is none.
size_t wholeDigits(const std::string& text)
{
    const size_t comma = text.find(',');
    return comma == std::string::npos ? text.size() : comma;
}

// The extra 1 leaves the comma itself out: "12,5" has size 4 and the comma at 2, so 4 - 2 - 1 = 1.
// A text without a comma, or ending in it, gives 0.
size_t fractionDigits(const std::string& text)
{
    const size_t comma = text.find(',');
    return comma == std::string::npos ? 0 : text.size() - comma - 1;
}

// One more character fits: the entry's length, and after the comma two digits.
bool roomFor(const std::string& text)
{
    if (text.size() >= kCalcChars)
        return false;
    // Without a comma only the length limits the entry, so it can grow past the 8 digits of a sum
    // and hold a goods code.
    return text.find(',') == std::string::npos || fractionDigits(text) < 2;
}

// Printable ASCII only, of a length a goods code can have.
bool plausibleCode(const std::string& code)
{
    if (code.empty() || code.size() > kMaxCodeChars)
        return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
        // Spaces, control characters and DEL fail as well, so one such byte refuses the whole
        // code.
        return u > 0x20 && u < 0x7F;
    });
}

}  // namespace

// Does no null checks of its own: lcd, goods and goods->positions must be set before the call.
void Menu::drawSaleList()
{
    lcd->lcd_draw_sales_screen(*goods->positions, saleCurrent, receipt, saleFirst, saleLast, "");
}

// Runs the entry until a key ends it, and returns that key. The typed text goes to calculatorText
// and its sum in hundredths to value, so the caller can take the entry either as a sum or as a
// goods code. A true flag keeps the calculator drawn even when the entry is empty.
int Menu::calculator(const std::string& caption, int64_t& value, const bool& flag)
{
    if (!lcd || !keypad) {
        logERR_c(0, "%s Null ptr!", "calculator");
        return KEY_CANCEL;
    }
    std::string text;
    // The preset is for one call: the flag is dropped here, so the next entry starts empty unless
    // its caller sets the flag again.
    if (calculatorStartValue) {
        text = textOfSum(value);
        calculatorStartValue = false;
    }
    for (;;) {
        int64_t shown = 0;
        sumOfText(text, shown);
        // With nothing typed, the sale shows the receipt's list, and the first digit brings the
        // calculator up. The result of sumOfText is not needed here: a text too long for a sum is
        // drawn with the sum 0.
        if (text.empty() && !flag && goods && goods->positions && !receipt.positions.empty())
            drawSaleList();
        else
            lcd->lcd_draw_calculator(caption, text, shown, 0, receipt.TYPE, flag);
        const int key = keypad->key1_get(0);
        if (keypad->isInteger(key)) {
            const char digit = static_cast<char>('0' + keypad->cmd_code_to_int_convert(key, false));
            // A lone zero is replaced, not extended: "0" and then 5 gives "5". After "0," digits
            // are appended as usual.
            if (text == "0")
                text = std::string(1, digit);
            else if (roomFor(text))
                text += digit;
        } else if (key == KEY_DOUBLE_ZERO) {
            // Room is tested for each zero separately, so "12,5" takes one and becomes "12,50". On
            // an empty entry or a lone "0" the key does nothing, which keeps out leading zeros.
            for (int i = 0; i < 2 && !text.empty() && text != "0" && roomFor(text); ++i)
                text += '0';
        } else if (key == KEY_COMMA) {
            // One comma is allowed, and only after at most 8 whole digits, since a longer whole
            // part could not be a sum. On an empty entry it gives "0,", because sumOfText refuses
            // a text without a whole part.
            if (text.find(',') == std::string::npos && wholeDigits(text) <= kSumDigits && text.size() + 1 < kCalcChars)
                text = (text.empty() ? "0" : text) + ",";
        } else if (key == KEY_DELETE) {
            if (!text.empty())
                text.pop_back();
        } else if (key == KEY_ENTER) {
            std::string code;
            {
                // A code handed over by the scanner ends the entry as a code.
                std::lock_guard<std::mutex> lock(scannerMutex);
                // The code is taken and the ready mark dropped under one lock, so the same scan
                // cannot end a second entry. With scanToInput at 0 the scan is left where it is
                // and Enter works on the typed text.
                if (scannedCodeReady && scanToInput) {
                    code = scannedInput;
                    scannedCodeReady = 0;
                    scannedInput.clear();
                }
            }
            if (!code.empty()) {
                // The scan wins over anything typed before it. KEY_GOODS with a value of 0 makes
                // saleScreen search for the code and not book a sum.
                calculatorText = code;
                value = 0;
                return KEY_GOODS;
            }
            int64_t sum = 0;
            if (!sumOfText(text, sum))
                continue;  // too long for a sum: only a code search takes it
            calculatorText = text;
            value = sum;
            return KEY_ENTER;
        } else if (key == KEY_CANCEL || key == KEY_GOODS || key == KEY_CASH || key == KEY_MULTIPLY ||
                   key == KEY_ARROW_UP || key == KEY_ARROW_DOWN || key == KEY_MENU) {
            // The text is handed over even when it is no sum: a 13-digit code followed by
            // KEY_GOODS reaches the search through calculatorText, with value 0.
            calculatorText = text;
            if (!sumOfText(text, value))
                value = 0;
            return key;
        }
    }
}

// Books a typed sum as a line without a goods record: name and VAT rate are set here, and
// good_init gets both the goods list and the receipt. False means the sum was not positive, the
// goods data are absent or good_init failed.
bool Menu::addFreePricePosition(int64_t sum)
{
    if (sum <= 0 || !goods || !goods->positions)
        return false;
    Positions& list = *goods->positions;
    list.current.init();
    list.current.pos_num = static_cast<uint32_t>(list.positions.size());
    list.current.goods.nds = static_cast<uint8_t>(config.NDS_FREE_PRICE);
    list.current.goods.name = CP866_TEXT("Товар");
    Position_new pos;
    pos.goods_name = list.current.goods.name;
    pos.tax_number = static_cast<uint8_t>(config.NDS_FREE_PRICE);
    pos.goods_type = 1;
    isAddFromDbToSalesList = 0;
    if (goods->good_init(list, sum, &pos, &receipt) != 0)
        return false;
    // The selection counts from 1, so the receipt's size selects the line just added.
    saleCurrent = static_cast<unsigned>(receipt.positions.size());
    return true;
}

// Adds one unit or one weighing of the good to the sale. It first tries to raise the count of a
// line already there, then looks the good up locally and in the cloud, and then settles weight,
// excise mark and discount. The two lists grow only near the end, so an earlier return leaves no
// half-added line.
void Menu::search_goods(const std::string& code)
{
    static const char* kName = "search_goods";
    if (!goods || !goods->positions || !goodsNew || !lcd) {
        logERR_c(0, "%s Null ptr!", kName);
        return;
    }
    logDBG_c(0, "%s %s", kName, getStepName(FINDING_IN_DB).c_str());
    Positions& list = *goods->positions;
    // A marking code came with the code when the held mark is one (types 0 to
    // 6); its whole scanned text is then the second code a position may have
    // been entered under.
    const std::shared_ptr<DataMatrix> held = scannedMarkingCode();
    const bool markScanned = held && held->getDatamatrixType() != DataMatrix::DM_UNKNOWN;
    const std::string scannedText = markScanned ? held->code : std::string();
    if (config.INC_POS && isIncreaseCount({code, scannedText}, *goods, receipt)) {
        recalcSaleReceipt();
        logDBG_c(0, "%s count increased", kName);
        return;
    }
    // A Tavrin code belongs to the good found with it, never to a later one.
    tavrinCode.clear();
    if (!code.empty() && isTavrinCode(code))
        tavrinCode = code;

    position = Position_new();
    list.current.init();
    uint64_t barcodeWeight = 0;
    const bool plausible = plausibleCode(code);
    if (!plausible || !findScannedGood(code, barcodeWeight)) {
        // Reset before goodsFromCloud, and read afterwards to decide on the not-found message. An
        // implausible code never reaches the cloud, so the flag stays false and the message is
        // shown.
        cloudSearchAsked = false;
        if (plausible && goodsFromCloud(code)) {
            // The cashier's VAT choice holds for the line as for the position.
            list.current.goods.nds = position.tax_number;
        } else {
            tavrinCode.clear();
            logINFO_c(0, "%s %s", kName, getStepName(EXIT_NOT_FOUND).c_str());
            if (!cloudSearchAsked) {
                lcd->lcd_draw_info_mess({CP866_TEXT("Товар не найден!")}, NOTIFICATION_WARNING, "");
                wait(KEY_ENTER, KEY_CANCEL, 0);
            }
            return;
        }
    }
    // A reference to the member position, not a copy: what is set below is also seen by methods
    // that read position.
    Position_new& found = position;
    Positions::Position& cur = list.current;
    const bool weight = GoodsData::isGoodsWeight(static_cast<uint32_t>(found.goods_type));
    uint64_t quantity = 1;
    if (weight) {
        // The scale weighs (or the cashier types) only what the barcode did not.
        if (barcodeWeight != 0) {
            quantity = barcodeWeight;
        } else {
            const int grams = weightFromScale();
            quantity = grams > 0 ? static_cast<uint64_t>(grams) : 0;
        }
        // No weight from the barcode or the scale ends the search. Nothing has been added yet, so
        // nothing has to be undone.
        if (quantity == 0)
            return;
        weighedQuantity(cur) = quantity;
    }
    // A weighed good counts as one piece in the goods list and its grams go through
    // weighedQuantity, while the receipt's position holds the grams as its quantity.
    cur.quantity = weight ? 1 : quantity;
    cur.price = cur.goods.price;
    // The price of a weighed good is per 1000 g. At 25000 kopecks, 350 g cost 25000 * 350 / 1000 =
    // 8750. Multiplying first keeps the precision; the division then drops any part of a kopeck.
    cur.total_sum_pos = weight ? cur.goods.price * quantity / 1000 : cur.goods.price;
    cur.tax_sum = taxes ? taxes->calc_tax_sum(static_cast<E_TAXES>(cur.goods.nds), cur.total_sum_pos) : 0;
    found.quantity = quantity;
    found.total_pos_sum = cur.total_sum_pos;
    if (found.goods_name.empty())
        found.goods_name = cur.goods.name;

    // The bottle enters the excise cheque before the position enters the receipt. Each later exit
    // without a position therefore has to take it out again, as the one after prepareExciseGoods
    // does.
    if (EGAIS::Utm::isExciseAlcohol(std::atoi(found.alc_type_code.c_str()), found.alcohol) && !addExciseBottle(found))
        return;

    bool rescanned = false;
    if (!prepareExciseGoods(cur, rescanned)) {
        logINFO_c(0, "EXIT_FOUND:: prepareExciseGoods FALSE! Exit");
        removeExciseBottle(found);
        return;
    }
    logINFO_c(0, "EXIT_FOUND:: prepareExciseGoods OK");

    Goods_new::CLC_DISCOUNT_DATA discount;
    uint64_t price = found.unit_price;
    goodsNew->getBestAutoDiscount(discount.discount, found.rem_id, price);
    addDiscountPosition(cur, found, &discount, getAlcoholMRP(found));

    // Both lists get their line together, because saleCurrent indexes the two alike. The totals
    // are calculated only after both have grown.
    list.positions.push_back(cur);
    receipt.add_position(&found);
    recalcSaleReceipt();
    logDBG_c(0, "%s %s", kName, getStepName(EXIT_FOUND).c_str());
    if (rescanned) {
        // The code that answered the age question is the next good.
        std::string next;
        {
            // The lock ends before search_goods is called again: the nested call can reach this
            // same block, and a std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> lock(scannerMutex);
            next.swap(scannedInput);
            scannedCodeReady = 0;
        }
        if (!next.empty())
            search_goods(next);
    }
}

// Tries the code as a weight barcode first and as a plain code second. The result is left in
// position and goods->positions->current; barcodeWeight is nonzero only if the barcode carried a
// weight for a good sold by weight.
bool Menu::findScannedGood(const std::string& code, uint64_t& barcodeWeight)
{
    barcodeWeight = 0;
    BarcodeScanner::WeightBarcode weighed;
    if (barcodeScanner.weightBarcodeParse(code, weighed) && goodsNew->findGood(weighed.first, goods, &position) == 0 &&
        GoodsData::isGoodsWeight(static_cast<uint32_t>(position.goods_type))) {
        barcodeWeight = weighed.second;
        return true;
    }
    // The first lookup may have found a good that is not sold by weight. Its data are wiped, so
    // that nothing of it mixes with the good found under the full code.
    position = Position_new();
    goods->positions->current.init();
    return goodsNew->findGood(code, goods, &position) == 0;
}

// Renumbers the lines from 1, recalculates both totals over all positions and moves the selection
// to the last line. goods->positions must be set.
void Menu::recalcSaleReceipt()
{
    Positions& list = *goods->positions;
    const unsigned n = static_cast<unsigned>(receipt.positions.size());
    uint32_t number = 0;
    for (Positions::Position& line : list.positions)
        line.pos_num = ++number;
    list.calc_total_sum_receipt(n);
    receipt.calc(n);
    saleCurrent = n;
}

// Asks for the excise mark and puts the bottle into the receipt's excise cheque. On true the
// bottle is in the cheque and found.alc_mark names it; on false this call leaves no bottle behind,
// and the cashier has been told the reason unless no mark was given.
bool Menu::addExciseBottle(Position_new& found)
{
    static const char* kName = "addExciseBottle";
    const std::string mark = getAlcoholMark({CP866_TEXT("Отсканируйте"), CP866_TEXT("акцизную марку"),
                                             CP866_TEXT("Данный алкоголь является"), CP866_TEXT("подакцизным"),
                                             CP866_TEXT("товаром")});
    if (mark.empty())
        return false;
    EGAIS::Utm::Cheque::Bottle bottle;
    bottle.price = static_cast<int64_t>(found.unit_price);
    bottle.barcode = mark;
    bottle.ean = found.mode_value;
    bottle.volume = found.capacity;
    bottle.goodsName = found.goods_name;
    const EGAIS::Utm::Cheque::Err err = receipt.utm_cheque.addBottle(bottle, found.alc_code);
    if (err != EGAIS::Utm::Cheque::OK) {
        logWARN_c(0, "%s bottle refused: %d", kName, static_cast<int>(err));
        std::vector<std::string> lines = EGAIS::Utm::Cheque::getErrMsg(err);
        if (err == EGAIS::Utm::Cheque::MARK_EXISTS) {
            // For a mark already in the cheque, the message also names the good it was entered
            // with.
            lines.push_back(receipt.utm_cheque.findBottle(mark).goodsName);
            lines.push_back(" ");
        }
        lcd->lcd_draw_info_mess(lines, NOTIFICATION_MSG_WITH_HEADER, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return false;
    }
    // The position takes its bottle with it when it leaves the receipt.
    found.alc_mark = mark;
    // alc_mark has to be set before the price checks, since removeExciseBottle finds the bottle by
    // it.
    const uint64_t mrp = getAlcoholMRP(found);
    if (mrp == 0) {
        logWARN_c(0, "%s no minimum price", kName);
        removeExciseBottle(found);
        requestMRPtables(false);
        lcd->lcd_draw_info_mess({CP866_TEXT("МРЦ"), CP866_TEXT("не найдена!")}, NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return false;
    }
    // A price equal to the minimum passes. With 29900 against a minimum of 33900 the bottle is
    // taken out and both are shown in roubles, 299.00 and 339.00.
    if (bottle.price < static_cast<int64_t>(mrp)) {
        logWARN_c(0, "%s price below the minimum price", kName);
        removeExciseBottle(found);
        lcd->lcd_draw_info_mess(
            {CP866_TEXT("Цена"), CP866_TEXT("меньше МРЦ!"),
             CP866_TEXT("Цена - ") + Convert::double2str(static_cast<double>(bottle.price) / 100.0, 2) +
                 CP866_TEXT(" руб."),
             CP866_TEXT("МРЦ - ") + Convert::double2str(static_cast<double>(mrp) / 100.0, 2) + CP866_TEXT(" руб.")},
            NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return false;
    }
    return true;
}

void Menu::removeExciseBottle(Position_new& found)
{
    // By the bottle's own mark: the good's code would also take the bottles of
    // the positions of the same good already on the receipt.
    if (!found.alc_mark.empty())
        receipt.utm_cheque.deleteBottle(found.alc_mark);
    // Emptying the mark makes a second call, or one for a good without a bottle, do nothing.
    found.alc_mark.clear();
}

// Changes the quantity of the selected line. The goods list and the receipt keep their own copies,
// so both are checked for the index and both are updated.
void Menu::goods_display()
{
    if (!goods || !goods->positions || saleCurrent == 0 || saleCurrent > receipt.positions.size() ||
        saleCurrent > goods->positions->positions.size())
        return;
    Positions& list = *goods->positions;
    Positions::Position& line = list.positions[saleCurrent - 1];
    Position_new& pos = receipt.positions[saleCurrent - 1];
    // The calculator works in hundredths, so 3 pieces go in as 300 and show as "3". A typed "2,5"
    // comes back as 250 and is cut to 2; "0,5" gives 50, which is below one piece and changes
    // nothing.
    int64_t count = static_cast<int64_t>(pos.quantity) * 100;
    calculatorStartValue = true;
    if (calculator(CP866_TEXT("Количество"), count, true) != KEY_ENTER || count < 100)
        return;
    // The discount is taken off while the line still has its old quantity; the sums below are then
    // built from the unit prices.
    delDiscountPosition(line, pos);
    line.quantity = pos.quantity = static_cast<uint64_t>(count / 100);
    line.total_sum_pos = line.goods.price * line.quantity;
    pos.total_pos_sum = pos.pos_cost * pos.quantity;
    list.calc_total_sum_receipt(saleCurrent);
    receipt.calc(saleCurrent);
}

void Menu::goods_display_revert() { goods_display(); }

// Takes the cash, fills in the payment and sends the receipt. False leaves the receipt uncleared,
// so salePayment keeps it on the screen for another try.
bool Menu::payCash()
{
    const uint64_t total = receipt.TOTAL_SUM_RECEIPT;
    // Every type other than SALE counts as a payout here.
    const bool refund = receipt.TYPE != Receipt_new::SALE;
    // Excise alcohol is paid only while the alcohol module answers.
    if (!isAlcoholPayExit(receipt.utm_cheque))
        return false;
    for (;;) {
        // A refund pays the total out: the cashier confirms it, nothing is typed.
        if (refund) {
            draw_total_summ_for_cash_payment_revert(total);
            if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
                return false;
        }
        // A refund uses the total itself as the sum given, so the change below is 0. An empty text
        // or "0" from the cash entry ends the payment.
        const std::string given = refund ? std::to_string(total) : get_cash_from_buyer(total);
        if (given == "0" || given.empty())
            return false;
        const unsigned long long received = std::stoull(given);
        if (!enough_money(total, received)) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Недостаточно"), CP866_TEXT("денег")}, NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            continue;
        }
        // Unsigned, so it must follow the enough_money check: a smaller sum received would wrap to
        // a huge change.
        const unsigned long long change = received - total;
        fill_receipt_payment_method(Receipt_new::PAYMENT_CASH);
        fill_chech_data_struct();
        fill_chech_data_struct(received, change);
        // The payment is the total, not the cash handed over: for 45000 due and 50000 received it
        // records 45000, and the 5000 change goes only to the cheque data and the message. These
        // fields have to be set before receipt_send_rf gets the receipt.
        receipt.payments = {{Receipt_new::PAYMENT_CASH, total}};
        receipt.PAYMENT_TYPE = Receipt_new::PAYMENT_CASH;
        receipt.CASH_SUM = total;
        receipt.CASHLESS_SUM = 0;
        receipt.IS_PAID_CASH = true;
        if (receipt_send_rf(goods->positions.get(), &receipt) != 0)
            return false;
        send_receipt_in_sms();
        if (!refund)
            msg_enough_money(change);
        else
            msg_return_receipt_cash_return(total);
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return true;
    }
}

// Pays the receipt by the given kind and returns whether it was paid. An empty receipt or a kind
// outside the known range is refused. The alcohol module is asked here for the other kinds, as
// payCash asks it itself.
bool Menu::salePayment(unsigned kind)
{
    if (receipt.positions.empty())
        return false;
    bool paid = false;
    if (kind == Receipt_new::PAYMENT_CASH) {
        paid = payCash();
    } else if (kind >= Receipt_new::PAYMENT_CASHLESS && kind <= Receipt_new::PAYMENT_CONSIDERATION) {
        if (!isAlcoholPayExit(receipt.utm_cheque))
            return false;
        if (kind == Receipt_new::PAYMENT_CASHLESS) {
            // A card payment is fiscalised only after a terminal took it: the
            // cashier confirms an external one, an integrated one approves
            // inside its card step.
            if (config.TERMINAL_MODE == 0) {
                logDBG_c(0, "BANK TERMINAL IS NOT EXISTS!\n ELECTRON PAYMENT IS NOT AVAILABLE!");
                return false;
            }
            // Modes from 2 up leave the whole payment to the integrated terminal, with separate
            // calls for refund and sale. Mode 1 goes on to the cashier's confirmation below.
            if (config.TERMINAL_MODE >= 2) {
                const bool refund = receipt.TYPE == Receipt_new::RETURN ||
                                    receipt.TYPE == Receipt_new::RETURN_PURHASE;
                return refund ? pay_by_card_revert_integ_term() == 4 : pay_by_card_integ_term() == 242;
            }
        }
        const uint64_t total = receipt.TOTAL_SUM_RECEIPT;
        lcd->draw_total_summ_for_card_payment(receipt.TYPE, total, payment_msg_get(kind));
        if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
            return false;
        paid = pay_by_card_success(receipt.TYPE, total, kind) == 4;
        return paid;  // the completion starts the next receipt itself
    }
    // Only a cash payment gets here as paid. The selection and the visible range are reset along
    // with the lists, since they would otherwise point at lines that are gone.
    if (paid) {
        clean_receipt();
        goods->positions->clean_receipt();
        saleCurrent = 0;
        saleFirst = saleLast = 0;
    }
    return paid;
}

// One round of the screen: reads an entry or a key, acts on it and returns. 4 means leave and 0
// means call again, which also redraws the screen. FREE_PRICE_SALE selects the sum entry;
// otherwise the entry takes goods codes.
int Menu::saleScreen(bool refund)
{
    int64_t sum = 0;
    std::string code;
    int key;
    if (config.FREE_PRICE_SALE) {
        key = calculator("", sum, false);
        code = calculatorText;
    } else {
        bool entryEmpty;
        {
            std::lock_guard<std::mutex> lock(scannerMutex);
            entryEmpty = scannedInput.empty();
        }
        // -1 stands for "no key yet" and leads to the code entry below.
        key = -1;
        if (entryEmpty && !receipt.positions.empty()) {
            // The receipt's list stays shown until a digit opens the code
            // entry; the list's own keys act on it.
            drawSaleList();
            const int first = keypad->key1_get(0);
            if (first == -1 || first == KEY_DELETE)
                return 0;
            // The digit that opened the entry is passed on so it is not lost; key stays -1, so
            // barcode_get goes on from there.
            if (keypad->isInteger(first) || first == KEY_DOUBLE_ZERO)
                barcode_key_analyaze(first, 0);
            else
                key = first == KEY_MENU ? KEY_CANCEL : first;  // Меню leaves, as in the code entry
        }
        if (key == -1) {
            key = barcode_get();
            if (key == KEY_MENU)
                key = KEY_CANCEL;  // the entry was left
        }
        {
            // The code is taken and cleared under one lock, so the next round does not search for
            // it again.
            std::lock_guard<std::mutex> lock(scannerMutex);
            code = scannedInput;
            scannedInput.clear();
            scannedCodeReady = 0;
        }
        // Enter after a code means a search; Enter on an empty entry goes on to the payment.
        if (key == KEY_ENTER)
            key = code.empty() ? KEY_ENTER : KEY_GOODS;
    }
    const bool any = !receipt.positions.empty();
    switch (key) {
    case KEY_ENTER:
        // A typed sum is booked as a line, while an empty entry with lines on the receipt starts
        // the payment. A typed "0" is neither: the text is not empty and the sum is 0, so nothing
        // happens.
        if (!code.empty() && sum > 0)
            addFreePricePosition(sum);
        else if (code.empty() && any)
            salePayment(payment_type_get(false));
        break;
    case KEY_GOODS:
        if (!code.empty())
            search_goods(code);
        break;
    case KEY_CASH:
        if (any)
            salePayment(Receipt_new::PAYMENT_CASH);
        break;
    case KEY_MULTIPLY:
        // With no line selected the key does nothing. A refund changes the quantity directly
        // instead of opening the multiply mode.
        if (saleCurrent != 0 && !refund)
            pos_multiply_mode(saleCurrent, saleFirst, saleLast);
        else if (saleCurrent != 0)
            goods_display_revert();
        break;
    case KEY_ARROW_UP:
        // The arrows keep the selection between 1 and the number of lines; 0 is left for an empty
        // receipt.
        if (saleCurrent > 1)
            --saleCurrent;
        break;
    case KEY_ARROW_DOWN:
        if (saleCurrent < receipt.positions.size())
            ++saleCurrent;
        break;
    case KEY_MENU:
        spec_clc_method_mode();
        break;
    case KEY_CANCEL: return 4;
    default: break;
    }
    return 0;
}

// Runs the sale screen until it is left and returns 4, or -1 when a needed part is absent. The
// check covers the whole loop: drawSaleList, recalcSaleReceipt and others use these pointers
// unchecked.
int Menu::sale()
{
    if (!lcd || !keypad || !goods || !goods->positions || !goodsNew || !bios || !bios->rus() || !printer ||
        !counters || !receiptsDb || !taxes) {
        logERR_c(0, "%s Null ptr!", "Menu::sale");
        return -1;
    }
    // A type already set is kept, so an open receipt is not turned into another kind on re-entry.
    if (receipt.TYPE == 0)
        receipt.type_set(Receipt_new::SALE);
    printer->fiscal_data.receipt_type = receipt.TYPE;
    // A selection past the end, or none on a receipt with lines, moves to the last line.
    if (saleCurrent > receipt.positions.size() || (saleCurrent == 0 && !receipt.positions.empty()))
        saleCurrent = static_cast<unsigned>(receipt.positions.size());
    // While this is set, the calculator accepts scanned codes as entries; it is taken back when
    // the screen is left.
    scanToInput = 1;
    for (;;) {
        if (saleScreen(false) == 4)
            break;
    }
    scanToInput = 0;
    return 4;
}

// The refund counterpart of sale: the same checks and loop, but a receipt without a type becomes a
// RETURN, and saleScreen is told to use the refund's quantity entry.
int Menu::revert()
{
    if (!lcd || !keypad || !goods || !goods->positions || !goodsNew || !bios || !bios->rus() || !printer ||
        !counters || !receiptsDb || !taxes) {
        logERR_c(0, "%s Null ptr!", "Menu::revert");
        return -1;
    }
    if (receipt.TYPE == 0)
        receipt.type_set(Receipt_new::RETURN);
    printer->fiscal_data.receipt_type = receipt.TYPE;
    if (saleCurrent > receipt.positions.size())
        saleCurrent = static_cast<unsigned>(receipt.positions.size());
    scanToInput = 1;
    for (;;) {
        if (saleScreen(true) == 4)
            break;
    }
    scanToInput = 0;
    return 4;
}
