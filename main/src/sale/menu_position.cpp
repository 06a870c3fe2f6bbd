// Position entry of the sale and return screens: the code entry, the name
// entry, the search state, the goods checks, the count and quantity changes
// and the split of free units before payment.
//
// The code entry text (scannedInput) is also written by the scanner
// hand-over on its own thread, so it is read and written here only under
// scannerMutex.
#include "EncodeConvertor.h"
#include "goods.h"
#include "menu.h"
#include "not_built.h"
#include "utm.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Results of barcode_key_analyaze share one switch with real key codes in barcode_get, so this
// value must differ from the menu, delete, cancel, enter and double-zero keys.
constexpr int kDigitAdded = 241;
constexpr int kDoubleZeroAdded = KEY_DOUBLE_ZERO;
constexpr unsigned kCodeDigits = 13;   // the 13th digit ends the entry
constexpr size_t kQuantityDigits = 5;  // the multiply mode's quantity text

// The counts are unsigned, so a plain 3 - 5 would wrap to a huge quantity; here it gives 0.
uint64_t lessOrZero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Returns KEY_ENTER with the code left in scannedInput for the caller, or KEY_MENU or KEY_CANCEL
// with the text cleared. Enter is also returned without that key being pressed, once the
// thirteenth digit is in.
int Menu::barcode_get()
{
    if (!keypad || !lcd) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return KEY_CANCEL;
    }
    // The count follows the length of the entry text, which may already hold characters when the
    // entry begins, so it starts from the real size and not from zero.
    unsigned count = 0;
    {
        std::lock_guard<std::mutex> lock(scannerMutex);
        count = static_cast<unsigned>(scannedInput.size());
    }
    for (;;) {
        const uint8_t type = printer ? printer->fiscal_data.receipt_type : 0;
        draw_barcode(type);
        const int key = keypad->key1_get(0);
        if (key >= 0 && keypad->hotkey_exist(key)) {
            if (const Hotkey* hot = keypad->hotkey_get(key)) {
                // The lock ends with this block. The mutex is not recursive, and both the block
                // below and draw_barcode take it again, so it must not be held across the loop.
                std::lock_guard<std::mutex> lock(scannerMutex);
                scannedInput = hot->data;
                codeArrived = true;
            }
        }
        if (codeArrived && scanToInput) {
            // The flag is cleared before the size is read. In the other order, a code arriving
            // between the two steps would have its flag wiped and the count would stay old.
            codeArrived = false;
            std::lock_guard<std::mutex> lock(scannerMutex);
            count = static_cast<unsigned>(scannedInput.size());
        }
        // A pass without a key still goes through the refresh above and the redraw at the loop's
        // top, so an arrived code gets shown.
        if (key == -1)
            continue;
        switch (barcode_key_analyaze(key, count)) {
        case kDigitAdded: ++count; break;
        case kDoubleZeroAdded: count += 2; break;
        case KEY_MENU:
            // For receipt type 3 the menu key is ignored and the entry goes on with its text kept.
            if (type != 3) {
                product_barcode_reset();
                return KEY_MENU;
            }
            break;
        case KEY_DELETE: {
            std::lock_guard<std::mutex> lock(scannerMutex);
            if (!scannedInput.empty())
                scannedInput.pop_back();
            // The count is read back from the text, not decremented, so deleting from an empty
            // entry leaves 0 and the unsigned value does not wrap.
            count = static_cast<unsigned>(scannedInput.size());
            break;
        }
        case KEY_CANCEL: product_barcode_reset(); return KEY_CANCEL;
        case KEY_ENTER: return KEY_ENTER;
        default: break;
        }
    }
}

// Appends digits to the entry text itself but leaves the counting to barcode_get, which passes the
// length before this key. Other keys come back as they are, and unknown ones as -1, which the
// caller ignores.
int Menu::barcode_key_analyaze(int key, unsigned count)
{
    if (keypad && keypad->isInteger(key)) {
        const int digit = keypad->cmd_code_to_int_convert(key, false);
        {
            std::lock_guard<std::mutex> lock(scannerMutex);
            scannedInput += static_cast<char>('0' + digit);
        }
        // The digit is stored before this test, so none is lost when the entry ends. With 11
        // digits before it, 12 is below 13 and the entry goes on; with 12 before it, the
        // thirteenth digit acts as Enter.
        return count + 1 < kCodeDigits ? kDigitAdded : KEY_ENTER;
    }
    switch (key) {
    case KEY_DOUBLE_ZERO: {
        {
            std::lock_guard<std::mutex> lock(scannerMutex);
            scannedInput += "00";
        }
        // The same limit with two characters at once: from 10 digits the entry reaches 12 and goes
        // on, from 11 it reaches 13 and ends.
        return count + 2 < kCodeDigits ? kDoubleZeroAdded : KEY_ENTER;
    }
    case KEY_ENTER:
    case KEY_MENU:
    case KEY_DELETE: return key;
    case KEY_CANCEL: return KEY_CANCEL;
    default: return -1;
    }
}

void Menu::draw_barcode(unsigned char receiptKind)
{
    if (!lcd)
        return;
    // The text is copied under the lock and drawn after its release, so a slow display does not
    // hold up the scanner thread.
    std::string text;
    {
        std::lock_guard<std::mutex> lock(scannerMutex);
        text = scannedInput;
    }
    lcd->lcd_draw_goods_code(receiptKind, text);
}

// Clears the text only and leaves codeArrived alone; searchGoodsReset resets both. It takes
// scannerMutex itself, so a caller must not already hold it.
void Menu::product_barcode_reset()
{
    std::lock_guard<std::mutex> lock(scannerMutex);
    scannedInput.clear();
}

// The name is both the proposal and the result. It is overwritten only on Enter, so after any
// other key the caller still has the old one.
int Menu::name_goods_get(std::string& name)
{
    CorrectionData d;
    d.kind = 0;
    d.keypadMode = 7;
    d.maxLength = 256;
    d.value = name;
    d.caption = CP866_TEXT("Введите название");
    const int key = getDataPro(d, false);
    if (key == KEY_ENTER)
        name = d.value;
    return key;
}

// Brings the search back to its start: goods record, position, entry text and scan state. Without
// a goods object nothing is reset, not even the text.
void Menu::searchGoodsReset()
{
    if (!goods) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return;
    }
    goods->goods_clean();
    position.clear(Position_new::ALL_FIELDS);
    product_barcode_reset();
    // With the text gone, a flag left set would announce a code that no longer exists. The next
    // line lets barcode_get take scans again, for instance after the multiply mode.
    codeArrived = false;
    scanToInput = 1;
}

std::string Menu::getStepName(FIND_GOOD_STEPS step)
{
    // There is no default branch, so a compiler can warn when a new step lacks a name; a value
    // outside the list falls through to the text at the end.
    switch (step) {
    case FINDING_IN_DB: return "FINDING_IN_DB";
    case FINDING_IN_DB_BY_NAME: return "FINDING_IN_DB_BY_NAME";
    case NOT_FOUND: return "NOT_FOUND";
    case FOUND: return "FOUND";
    case GET_SIZES: return "GET_SIZES";
    case EXIT_NOT_FOUND: return "EXIT_NOT_FOUND";
    case EXIT_FOUND: return "EXIT_FOUND";
    case SCAN_CODE_MARK: return "SCAN_CODE_MARK";
    case FOUND_ALCOHOL: return "FOUND_ALCOHOL";
    case SCAN_ALCOHOL_MARK: return "SCAN_ALCOHOL_MARK";
    }
    return "UNDEFINED(!)";
}

bool Menu::isGoodsAvailable(Positions::Position& pos)
{
    // All four conditions must hold for a refusal. With the 36-month flag set and tax system 1,
    // ordinary goods are refused at stage 2 but pass at stage 1, and a service passes at every
    // stage.
    const bool refused = fs36Month && config.CUR_TAX_SYSTEM == 1 && pos.goods.goods_type != GoodsData::GOODS_SERVICE &&
                         config.STAGE >= 2;
    logDBG_c(0, "%s: %s %s", __PRETTY_FUNCTION__, CP866_TEXT("Продажа товаров"),
             refused ? CP866_TEXT("запрещена, ФН 36 мес!") : CP866_TEXT("разрешена"));
    return !refused;
}

// True only after the cashier agreed to the search, the cloud returned 0, the name was confirmed
// and a VAT rate was chosen. The early refusals, such as a disabled or unreachable cloud, leave
// the search state alone; the later ones reset it.
bool Menu::goodsFromCloud(const std::string& code)
{
    static const char* kName = __PRETTY_FUNCTION__;
    logDBG_c(0, "%s", kName);
    if (!cloud || !goods || !lcd) {
        logERR_c(0, "%s nullptr!", kName);
        return false;
    }
    if (!config.CLOUD_GOODS)
        return false;
    if (!config.IS_CABINET_ENABLE || !cloud->isSiteServerResolved()) {
        logWARN_c(0, "%s Cloud is unavailable!", kName);
        return false;
    }
    // The search is handed the goods record and the position to fill, so every later refusal
    // clears them; otherwise a rejected product could stay behind as the current one.
    auto fail = [this] {
        lcd->displayClear();
        searchGoodsReset();
        return false;
    };
    // Set before the answer is known, so a declined question counts as asked too.
    cloudSearchAsked = true;
    lcd->lcd_draw_mess({CP866_TEXT("Товар не найден!"), CP866_TEXT("Добавить из"), CP866_TEXT("облака?"),
                        CP866_TEXT("[Отмена]/[Ввод]")},
                       NOTIFICATION_WARNING, 0);
    if (wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_CANCEL)
        return fail();

    loader(true);
    const int result = cloud->sendSearchProduct(code, *goods, position);
    loader(false);
    if (result != 0) {
        logWARN_c(0, "%s Good not found!", kName);
        return fail();
    }

    const size_t width = lcd->symbolSize;
    const std::string& name = position.goods_name;
    // The name is cut into two lines of the display's width: at a width of 20, characters 0 to 19
    // and 20 to 39, with the rest not shown. The size test matters because substr throws when its
    // start lies past the end.
    const std::string first = name.substr(0, width);
    const std::string second = name.size() > width ? name.substr(width, width) : std::string();
    lcd->lcd_draw_mess(CP866_TEXT("Название товара:"), first, second, CP866_TEXT("[Отмена]/[Ввод]"), 0);
    bool found = false;
    if (wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_CANCEL) {
        logWARN_c(0, "%s Goods is not found in cloud!", kName);
    } else {
        uint8_t kind = TAX_WITHOUT_VAT;
        // Leaving the rate choice with anything but Enter counts as not found, even though the
        // name was confirmed.
        if (nds_choose_f(kind) == KEY_ENTER) {
            logDBG_c(0, "%s Goods is found in cloud", kName);
            // The rate goes to both the goods record and the position, which must agree on the
            // tax.
            goods->data.nds = kind;
            position.tax_number = kind;
            found = true;
        }
    }
    if (!found)
        return fail();
    lcd->displayClear();
    return true;
}

// Maps a goods type word to the type this register may sell. Excisable, gambling and lottery words
// fall back to 1 when their sign is off in the configuration. A null configuration gives -1.
int Menu::isGoodsTypeValid(int word, const Config* cfg, long double value)
{
    if (!cfg) {
        logERR_c(0, "%s", "NULL CONFIG POINTER!!!");
        return -1;
    }
    switch (word) {
    case 0: return 1;
    case 2: return cfg->EXCISABLE_SIGN ? 2 : 1;
    case 4: return 4;
    case 5:
    case 6: return cfg->GAMBLING_SIGN ? word : 1;
    case 7:
    case 8: return cfg->LOTTERY_SIGN ? word : 1;
    case 30:
    case 31: return 1;
    // Unlike word 2, this one becomes 2 whatever the excisable sign says.
    case 32: return 2;
    case 64: return 1;
    // The only word that looks at the value, and the limit itself is not above it: 0.5 gives 1,
    // 0.51 gives 2.
    case 128: return value > 0.5L ? 2 : 1;
    case 256: return 1;
    default: return word;  // 1, 3, 9 to 29, negative words and any other above 32
    }
}

int Menu::getRealGoodsType(int word, const Config* cfg, long double value)
{
    // The sign is tested before the cast, since -1 would turn into 4294967295 and be checked as a
    // type of its own. Every weight type is folded into one before the mapping.
    if (word > 0 && GoodsData::isGoodsWeight(static_cast<uint32_t>(word)))
        word = GoodsData::GOODS_WEIGHT;
    return isGoodsTypeValid(word, cfg, value);
}

// Adds one unit to line n, counted from 1, in both the goods list and the receipt. Both lengths
// are checked before either is touched, so a failure cannot leave the two lists apart.
bool Menu::increasePosition(unsigned n)
{
    if (!goods || !goods->positions || n == 0)
        return false;
    std::vector<Positions::Position>& list = goods->positions->positions;
    if (n > list.size() || n > receipt.positions.size()) {
        logERR_c(0, "%s Ops!", "increasePosition");
        return false;
    }
    Positions::Position& pos = list[n - 1];
    pos.quantity += 1;
    // The total grows by the full price and the discount is summed beside it, not subtracted: at
    // price 100 with 10 off per unit, going from 2 to 3 units moves the total from 200 to 300 and
    // the discount from 20 to 30.
    pos.total_sum_pos += pos.goods.price;
    pos.discount += unitDiscount(pos);
    Position_new& line = receipt.positions[n - 1];
    line.quantity += 1;
    line.total_pos_sum += line.unit_price;
    line.discount += line.discount_unit;
    return true;
}

// Refuses a quantity change for weighed goods, tobacco, shoes and excise alcohol. With a bad line
// number or missing objects the type check is skipped, and pos_multiply_mode does its own checks
// and ends at once.
void Menu::checkMultiply(unsigned n, uint16_t& line, uint16_t& first)
{
    if (goods && goods->positions && n >= 1 && n <= goods->positions->positions.size() && lcd) {
        const GoodsData& g = goods->positions->positions[n - 1].goods;
        const uint32_t type = static_cast<uint32_t>(g.goods_type);
        // The excise test runs only for alcohol types. An empty or non-numeric type code reaches
        // it as 0, which is what atoi gives.
        const bool excise = GoodsData::isGoodAlcohol(type) &&
                            EGAIS::Utm::isExciseAlcohol(std::atoi(g.alc_type_code.c_str()), g.alcohol);
        if (GoodsData::isGoodsWeight(type) || GoodsData::isGoodTobacco(type) || GoodsData::isGoodShoes(type) ||
            excise) {
            lcd->lcd_draw_info_mess(CP866_TEXT("Изменение"), CP866_TEXT("количества"), CP866_TEXT("не доступно"),
                                    " ", "");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            return;
        }
    }
    pos_multiply_mode(n, line, first);
}

// Each typed digit is previewed in both records, but the sums are recalculated only on Enter.
// Cancel puts the old quantity back, so nothing else has to be undone.
void Menu::pos_multiply_mode(unsigned n, uint16_t& line, uint16_t& first)
{
    logINFO_c(0, "%s", " MULTIPLY MODE START ");
    scanToInput = 0;
    // The test server's scan writes the entry text even while scans are not
    // taken; what came during the mode is dropped.
    std::string entryBefore;
    {
        std::lock_guard<std::mutex> lock(scannerMutex);
        entryBefore = scannedInput;
    }
    // Every exit after this point has to run it, the early return included. Otherwise scanToInput
    // stays 0 and barcode_get no longer picks up arrived codes.
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(scannerMutex);
            scannedInput = entryBefore;
        }
        codeArrived = false;
        scanToInput = 1;
        logINFO_c(0, "%s", " MULTIPLY MODE FINISHED ");
    };
    if (!goods || !goods->positions || goods->positions->positions.empty() || !lcd || !keypad || n == 0 ||
        n > goods->positions->positions.size()) {
        finish();
        return;
    }
    Positions& list = *goods->positions;
    Positions::Position& pos = list.positions[n - 1];
    // Stands in when no receipt position is selected: the writes below then go to a local record
    // that is dropped at the end, and the code needs no null checks.
    Position_new none;
    Position_new& selected = selectedPosition ? *selectedPosition : none;
    const uint64_t oldQuantity = pos.quantity;
    const uint8_t type = printer ? printer->fiscal_data.receipt_type : 0;
    auto redraw = [&](const std::string& agentLine) {
        if (type == 1 || type == 3)
            draw_pos(n, line, first, agentLine);
        else
            lcd->lcd_draw_revert_screen(list, n, line, first, receipt.TYPE, agentLine);
    };
    auto agentLine = [this]() -> std::string {
        if (currentAgent.getAgentType() == Agent::WITHOUT_AGENT)
            return std::string();
        return currentAgent.getAgentName() + " - " + currentAgent.get(Agent::ATTR_AGENT_NAME);
    };
    // Changes the quantities alone; the totals still belong to the old quantity until Enter.
    auto setQuantity = [&](uint64_t quantity) {
        pos.quantity = quantity;
        selected.quantity = quantity;
    };
    auto number = [](const std::string& digits) -> uint64_t {
        // No digits means one unit, so deleting the whole entry previews 1 and not 0. With at most
        // five digits the largest value is 99999, far from any overflow.
        return digits.empty() ? 1 : std::strtoull(digits.c_str(), nullptr, 10);
    };

    std::string text;
    // Set before the first redraw, and cleared before the last one, so the display is drawn in the
    // matching mode each time.
    lcd->multiplyMode = true;
    redraw(currentAgent.getFullName());
    for (;;) {
        const int key = keypad->key1_get(0);
        const int digit = keypad->cmd_code_to_int_convert(key, false);
        if (key != KEY_DOUBLE_ZERO && digit >= 0 && digit <= 9) {
            // A leading zero is refused, so a typed quantity cannot be 0 or begin with one. The
            // double-zero key is ruled out by its code, whatever digit the converter gives for it.
            if (text.size() >= kQuantityDigits || (text.empty() && digit == 0))
                continue;
            text += static_cast<char>('0' + digit);
            setQuantity(number(text));
            redraw(agentLine());
        } else if (key == KEY_DELETE) {
            if (text.empty())
                continue;
            text.pop_back();
            setQuantity(number(text));
            redraw(agentLine());
        } else if (key == KEY_CANCEL) {
            setQuantity(oldQuantity);
            text.clear();
            lcd->multiplyMode = false;
            redraw(currentAgent.getFullName());
            break;
        } else if (key == KEY_ENTER && !text.empty()) {
            // Enter gets here only with digits typed; on an empty entry it is ignored, and Cancel
            // is the way out.
            const uint64_t quantity = number(text);
            // The discount is dropped before the sums are worked out, so one given for the old
            // quantity does not enter the new totals. Each record then gets its quantity before
            // its own recalculation, which covers line n.
            delDiscountPosition(pos, selected);
            pos.quantity = quantity;
            list.calc_total_sum_receipt(n);
            selected.quantity = quantity;
            receipt.calc(n);
            text.clear();
            lcd->multiplyMode = false;
            draw_pos(n, line, first, currentAgent.getFullName());
            break;
        }
    }
    finish();
}

// Splits each position that has free units into a paid one and a zero-price one right after it, in
// both lists. Lists of different length, or empty ones, are left as they are, and the result is 0
// in every case.
int Menu::addZeroPositions(Positions& positions, std::vector<Position_new>& list)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    std::vector<Positions::Position>& older = positions.positions;
    if (older.size() != list.size() || older.empty())
        return 0;
    std::vector<Positions::Position> newOlder;
    std::vector<Position_new> newList;
    for (size_t i = 0; i < older.size(); ++i) {
        Positions::Position& p = older[i];
        // Each list is split by its own free count, so the two stay matched line by line only if
        // those counts agree on entry.
        const uint64_t free = freeCount(p);
        if (free == 0) {
            newOlder.push_back(p);
        } else {
            const bool weight = GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods.goods_type));
            Positions::Position paid = p;
            // A reference to whichever count the goods use, weight or pieces, so the subtraction
            // below changes the copy itself. A quantity of 5 with 2 free leaves 3 paid and 2 in
            // the zero-price position; more free than sold leaves 0 paid.
            uint64_t& paidCount = weight ? weighedQuantity(paid) : paid.quantity;
            paidCount = lessOrZero(paidCount, free);
            // Its free units now live in the zero-price position; a second
            // pass must not split them off again.
            freeCount(paid) = 0;
            newOlder.push_back(paid);
            // Built from a new record and not from a copy, so sums and discounts of the paid
            // position do not come along. Only the name, type, tax rate and the calculation method
            // flags below are carried over.
            Positions::Position zero;
            zero.goods.name = p.goods.name;
            zero.goods.goods_type = p.goods.goods_type;
            zero.goods.nds = p.goods.nds;
            zero.goods.price = 0;
            zero.clc_full_prepayment = p.clc_full_prepayment;
            zero.clc_imprest = p.clc_imprest;
            zero.clc_prepayment = p.clc_prepayment;
            zero.clc_full_credit = p.clc_full_credit;
            zero.clc_credit = p.clc_credit;
            zero.clc_pl_agent = p.clc_pl_agent;
            (weight ? weighedQuantity(zero) : zero.quantity) = free;
            newOlder.push_back(zero);
        }

        Position_new& q = list[i];
        if (q.free_count == 0) {
            newList.push_back(q);
        } else {
            Position_new paid = q;
            paid.quantity = lessOrZero(paid.quantity, q.free_count);
            paid.free_count = 0;
            newList.push_back(paid);
            Position_new zero;
            zero.goods_name = q.goods_name;
            zero.tax_number = q.tax_number;
            zero.goods_type = q.goods_type;
            zero.quantity = q.free_count;
            zero.unit_price = 0;
            zero.discount_unit = 0;
            zero.tax_sum = 0;
            newList.push_back(zero);
        }
    }
    // The lists are replaced only after the loop, because p and q refer to their elements;
    // inserting into them on the way could move the elements and leave the references dangling.
    older = std::move(newOlder);
    list = std::move(newList);
    // The added positions shift those behind them, so both lists are numbered again from 1: of two
    // positions with the first one split, the former second becomes number 3.
    uint32_t number = 0;
    for (Positions::Position& p : older)
        p.pos_num = ++number;
    number = 0;
    for (Position_new& q : list)
        q.pos_num = ++number;
    return 0;
}

void Menu::draw_pos(unsigned n, uint16_t& line, uint16_t& first, const std::string& agentLine)
{
    logDBG_c(0, "%s", "draw_pos");
    if (!lcd || !goods || !goods->positions)
        return;
    lcd->lcd_draw_sales_screen(*goods->positions, n, receipt, line, first, agentLine);
}

void Menu::draw_name_goods(unsigned char kind, const std::string& text)
{
    if (lcd)
        lcd->lcd_draw_goods_code(kind, text);
}

void Menu::draw_first_sale_msg()
{
    if (lcd)
        lcd->lcd_draw_goods_code(printer ? printer->fiscal_data.receipt_type : 0, std::string());
}

// Makes the same call as draw_first_sale_msg, with an empty code; only the receipt type tells the
// display which screen to show.
void Menu::draw_first_revert_msg()
{
    if (lcd)
        lcd->lcd_draw_goods_code(printer ? printer->fiscal_data.receipt_type : 0, std::string());
}

void Menu::draw_pos_revert(unsigned n, uint16_t& line, uint16_t& first, const std::string& agentLine)
{
    if (!lcd || !goods || !goods->positions)
        return;
    lcd->lcd_draw_revert_screen(*goods->positions, n, line, first, receipt.TYPE, agentLine);
}

// This and the next two do nothing with their arguments and report failure, so a caller must not
// take the document as sent or queued.
int Menu::receipt_send_rb(Positions*, Receipt_new*) { return -1; }
int Menu::receipt_send_rb_ext(Receipt_new*) { return -1; }
bool Menu::addCancelDocInQueue(const DocFromKL&) { return false; }
