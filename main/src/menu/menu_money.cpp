// Money and decimal entry: a sum in kopecks, a decimal number of a given
// precision, and a number with a fraction kept as text. Each is a loop on the
// menu thread (draw, read one key, edit) in whatever input mode is current;
// digits are recognised by the keypad, "," is the separator the cashier sees.
#include "constants.h"
#include "bios.h"
#include "counters.h"
#include "menu.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// An empty text counts as all zeros too, so get_cash answers "0" when Enter comes after everything
// was deleted.
bool allZero(const std::string& digits)
{
    return digits.find_first_not_of('0') == std::string::npos;
}

// True for an empty text as well; a caller that needs at least one digit must test for that
// itself.
bool allDigits(const std::string& text)
{
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// The value of a digit text; saturates instead of overflowing.
uint64_t digitsValue(const std::string& digits)
{
    // An empty text gives 0, and reading stops at the first character that is not a digit, so
    // "12,5" gives 12.
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            break;
        // Tested before the multiplication: up to this bound v * 10 + 9 still fits in 64 bits. A
        // saturated value compares above any ordinary limit, so an over-long entry is refused
        // instead of wrapping to a small number.
        if (v > (UINT64_MAX - 9) / 10)
            return UINT64_MAX;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Counts digits without the sign: 999 gives 3, and 0 gives 1 because it is written as "0".
size_t decimalDigits(int64_t v)
{
    return std::to_string(v < 0 ? -v : v).size();
}

// Integer and fraction part of a text, split at its first comma.
struct Parts {
    std::string integer;
    std::string fraction;
};
// Both "12" and "12," give an integer part "12" and an empty fraction. The entry loops therefore
// keep their own comma flag instead of judging by the fraction.
Parts split(const std::string& text)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return {text, ""};
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// Fraction digits typed after the shown comma.
size_t kopeckDigits(const std::string& shown)
{
    const size_t comma = shown.find(',');
    // For "15,5" this is 4 - 2 - 1 = 1; a comma at the very end gives 0.
    return comma == std::string::npos ? 0 : shown.size() - comma - 1;
}

}  // namespace

// Fills the shared correctionData and runs the loop on it, so the edited sum also stays in
// correctionData.value after the return, and a caption or value left there earlier is overwritten.
std::string Menu::get_cash(std::string caption, std::string kopecks, uint32_t maxDigits)
{
    correctionData.caption = std::move(caption);
    correctionData.keypadMode = 4;
    correctionData.maxLength = maxDigits;
    correctionData.value = std::move(kopecks);
    return get_cash(correctionData);
}

// Edits two texts in step: value holds digits only, shown holds the same digits plus the comma.
// Until Enter a value without a comma means whole roubles; Enter turns it into kopecks. Typing 15
// returns "1500", and typing 15,5 holds "155" and returns "1550". The result may carry leading
// zeros ("0,05" returns "005"). Cancel returns an empty text, which differs from the "0" of a zero
// sum.
std::string Menu::get_cash(CorrectionData& d)
{
    logINFO_c(0, "GET CASH");
    std::string& value = d.value;
    std::string shown;
    // True while the "0" on the screen is only a placeholder that the first digit replaces.
    bool fresh = false;
    bool comma = false;
    if (value.empty() || !allDigits(value) || allZero(value)) {
        value = "0";
        shown = "0";
        fresh = true;
    } else {
        // The comma goes before the two kopeck digits; a shorter sum is
        // padded so that it shows as "0,05".
        if (value.size() < 3)
            value.insert(0, 3 - value.size(), '0');
        // The starting sum is in kopecks: "12345" is shown as "123,45", and "5", padded to "005",
        // as "0,05".
        shown = value.substr(0, value.size() - 2) + "," + value.substr(value.size() - 2);
        comma = true;
    }

    // The core's drawer sum is shown only on a fiscal device; asked once.
    const bool fiscal = !(config.STAGE == 0 || config.STAGE == 1);
    // Stays 0 on the screen when there is no core to ask.
    int64_t drawerCash = 0;
    if (const std::shared_ptr<BIOS::RUS> rus = fiscal && bios ? bios->rus() : nullptr)
        rus->getCashInDrawer(drawerCash);

    for (;;) {
        std::string cashLine;
        if (fiscal)
            cashLine = Convert::sumToString(drawerCash);
        else
            cashLine = Convert::sumToString(static_cast<int64_t>(counters ? counters->get(CASH_IN_FINAL) : 0));
        lcd->lcd_draw_receipt_correction_data(shown, d.caption, cashLine);

        const int key = keypad->key1_get(0);
        // The length limit holds for the rouble part only; after the comma the two kopeck places
        // are the limit, so value may end up longer than maxLength. Comma, Delete, Enter and
        // Cancel must pass, or a full entry could not be finished or corrected.
        if (value.size() >= d.maxLength && !comma && key != KEY_DELETE && key != KEY_ENTER && key != KEY_CANCEL &&
            key != KEY_COMMA)
            continue;

        if (key == KEY_CANCEL) {
            // value refers to d.value, so Cancel also wipes the sum that the caller passed in.
            value.clear();
            lcd->displayClear();
            return value;
        }
        if (keypad->isInteger(key)) {
            if (comma && kopeckDigits(shown) >= 2)
                continue;
            const char digit = static_cast<char>('0' + keypad->cmd_code_to_int_convert(key, false));
            if (fresh) {
                value = std::string(1, digit);
                shown = value;
                fresh = false;
            } else if (value != "0" || comma) {
                // A typed lone "0" takes no further digit, which keeps out entries such as "05";
                // after a comma digits are accepted again.
                value += digit;
                shown += digit;
            }
        } else if (key == KEY_COMMA) {
            // Clearing fresh keeps the placeholder zero, so comma and 5 give "0,5" and not "5".
            if (!comma && !value.empty()) {
                shown += ",";
                comma = true;
                fresh = false;
            }
        } else if (key == KEY_DOUBLE_ZERO) {
            if (value.empty() || (value == "0" && !comma))
                continue;
            size_t zeros = 2;
            if (comma) {
                // Fills only the free kopeck places: "15,5" gets one zero, "15,50" none.
                zeros = 2 - std::min<size_t>(2, kopeckDigits(shown));
            } else if (d.maxLength - value.size() < 3) {
                // The subtraction cannot wrap, because a full rouble part was already turned away
                // above. With maxLength 3 and "12" one zero is added.
                zeros = d.maxLength - value.size();
            }
            value.append(zeros, '0');
            shown.append(zeros, '0');
        } else if (key == KEY_DELETE) {
            if (value.empty())
                continue;
            // value has no comma in it, so removing the comma touches shown alone; any other
            // character goes from both texts, or they would drift apart.
            if (shown.back() == ',') {
                shown.pop_back();
                comma = false;
            } else {
                value.pop_back();
                shown.pop_back();
            }
        } else if (key == KEY_ENTER) {
            if (allZero(value)) {
                value = "0";
            } else if (comma) {
                // Pads to whole kopecks: "15," gets two zeros, "15,5" one, "15,50" none.
                const size_t missing = 2 - std::min<size_t>(2, kopeckDigits(shown));
                value.append(missing, '0');
            } else {
                value += "00";
            }
            lcd->displayClear();
            return value;
        }
    }
}

// Edits one text with a comma and converts it on Enter. Cancel and a zero entry both return 0; the
// caller tells them apart by cfg->key, which holds the last key read. With a null cfg it returns 0
// at once.
double Menu::get_value(GET_SCREEN_CFG* cfg)
{
    if (!cfg) {
        logERR_c(0, "NULL SCREEN CFG POINTER!!!");
        return 0;
    }
    GET_SCREEN_CFG& r = *cfg;
    logDBG_c(0, "GET DOUBLE VALUE WITH PREC : %d", r.precision);
    // The number of places comes from the length of the limits: 999 allows three digits, and a
    // limit of 0 still gives one.
    const size_t intDigits = decimalDigits(r.maxInteger);
    const size_t fracDigits = decimalDigits(r.maxFraction);
    const uint64_t maxInteger = r.maxInteger < 0 ? 0 : static_cast<uint64_t>(r.maxInteger);
    const uint64_t maxFraction = r.maxFraction < 0 ? 0 : static_cast<uint64_t>(r.maxFraction);

    std::string text;
    bool fresh = true;
    if (r.value != 0) {
        // A non-zero starting value is edited as it stands: digits go on at its end and do not
        // replace it. Zero starts as an empty text.
        text = Convert::double2str(r.value, static_cast<int>(fracDigits));
        const size_t dot = text.find('.');
        if (dot != std::string::npos)
            text[dot] = ',';
        fresh = false;
    }
    bool comma = text.find(',') != std::string::npos;
    logDBG_c(0, comma ? "COMMA" : "NOT COMMA");

    for (;;) {
        logDBG_c(0, "VALUE_STR %s", text.c_str());
        lcd->lcd_draw_receipt_correction_data_(text, r.caption);
        Parts p = split(text);
        logDBG_c(0, "INT %s", p.integer.c_str());
        logDBG_c(0, "FRAC %s", p.fraction.c_str());

        const int key = keypad->key1_get(0);
        r.key = key;
        if (key == KEY_CANCEL)
            return 0;
        // Only the part being typed counts: before the comma the integer places, after it the
        // fraction places.
        const bool full = comma ? p.fraction.size() >= fracDigits : p.integer.size() >= intDigits;
        if (full && key != KEY_DELETE && key != KEY_COMMA && key != KEY_ENTER)
            continue;

        if (keypad->isInteger(key)) {
            const int digit = keypad->cmd_code_to_int_convert(key, false);
            if (!comma && text == "0" && !fresh)
                continue;
            if (fresh && static_cast<uint64_t>(digit) > maxInteger)
                continue;
            text += static_cast<char>('0' + digit);
            fresh = false;
        } else if (key == KEY_COMMA) {
            // A comma needs a digit before it, so the integer part is not empty once a comma
            // stands in the text.
            if (!comma && !text.empty()) {
                text += ",";
                comma = true;
                fresh = false;
            }
        } else if (key == KEY_DOUBLE_ZERO) {
            if (text.empty() || (text == "0" && !comma))
                continue;
            if (comma) {
                // The size test keeps the unsigned subtraction below from wrapping. The fraction
                // is also shorter than fracDigits here, since a full one was turned away above.
                if (digitsValue(p.fraction) < maxFraction && p.fraction.size() <= r.precision) {
                    const size_t missing = r.precision - p.fraction.size();
                    // Never past the fraction digits that may be typed.
                    const size_t zeros = std::min<size_t>(missing < intDigits ? 1 : 2, fracDigits - p.fraction.size());
                    text.append(zeros, '0');
                }
            } else {
                // Each zero keeps the integer part within its digits.
                for (size_t i = 0; i < intDigits && p.integer.size() < intDigits &&
                                   digitsValue(p.integer) < maxInteger;
                     ++i) {
                    // p is a copy split off before the key, so the zero goes into both: the loop
                    // tests p.integer, the screen and the result use text.
                    p.integer += '0';
                    text += '0';
                }
            }
        } else if (key == KEY_DELETE) {
            if (text.empty())
                continue;
            if (text.back() == ',')
                comma = false;
            text.pop_back();
            // An emptied text is fresh again, so the next digit is once more checked against
            // maxInteger.
            if (text.empty())
                fresh = true;
        } else if (key == KEY_ENTER) {
            double result = 0;
            if (!text.empty() && (digitsValue(p.integer) != 0 || digitsValue(p.fraction) != 0)) {
                if (comma) {
                    // Pads the fraction to the precision: with precision 3 and a maxFraction of
                    // 999, "1,5" becomes "1,500". The number itself does not change.
                    while (digitsValue(p.fraction) <= maxFraction && p.fraction.size() < r.precision) {
                        p.fraction += '0';
                        text += '0';
                    }
                } else {
                    text += "," + std::string(fracDigits, '0');
                }
                // Both branches above leave a comma in the text, so find succeeds. strtod reads
                // the decimal point of the C locale, which by default is '.', not the comma shown.
                text[text.find(',')] = '.';
                char* end = nullptr;
                result = std::strtod(text.c_str(), &end);
                // A text that was not read to its end, or a result that is not finite, gives 0 and
                // not a partly read number.
                if (end == text.c_str() || *end != '\0' || !std::isfinite(result)) {
                    logERR_c(0, "Invalid  = %f", result);
                    result = 0;
                }
            }
            logWARN_c(0, "GET DOUBLE VALUE RESULT = %f", result);
            return result;
        }
    }
}

// Leaves the number as text in d.value and returns KEY_ENTER or KEY_CANCEL. The limits are digit
// texts: their length gives the places, their value the largest entry. d.screen.input_value holds
// the text last drawn, without the zeros that Enter adds, so read the result from d.value.
int Menu::getFracNumber(CorrectionData& d, const std::string& maxInteger, const std::string& maxFraction,
                        int commaLimit)
{
    const uint64_t maxInt = digitsValue(maxInteger);
    const uint64_t maxFrac = digitsValue(maxFraction);
    const size_t intDigits = maxInteger.size();
    const size_t fracDigits = maxFraction.size();
    const std::string saved = d.value;
    bool fresh = d.value.empty();
    bool comma = d.value.find(',') != std::string::npos;

    for (;;) {
        d.screen.input_value = d.value;
        lcd->lcdDrawFracNumber(d.screen);

        const int key = keypad->key1_get(0);
        Parts p = split(d.value);
        const bool digit = keypad->isInteger(key);

        if (digit || key == KEY_DOUBLE_ZERO) {
            const std::string added =
                digit ? std::string(1, static_cast<char>('0' + keypad->cmd_code_to_int_convert(key, false))) : "00";
            const size_t typed = comma ? p.fraction.size() : p.integer.size();
            const size_t room = comma ? fracDigits : intDigits;
            const bool onePlaceLeft = typed + 1 == room;
            bool refused;
            if (!comma) {
                // The key is tried before it is applied: with maxInteger "150", "15" takes a 0
                // (150) but refuses a 1 (151).
                const std::string next = p.integer + added;
                refused = next.size() > intDigits || digitsValue(next) > maxInt;
            } else if (digitsValue(p.integer) != maxInt) {
                refused = p.fraction.size() + added.size() > fracDigits;
            } else {
                // maxFraction binds by value only when the integer part is at its maximum. The
                // trial fraction is padded to full length first, so that places compare rightly:
                // against "500", a 5 counts as 500 and passes, a 6 counts as 600 and is refused.
                std::string next = p.fraction + added;
                if (next.size() < fracDigits)
                    next.append(fracDigits - next.size(), '0');
                refused = !(digitsValue(next) <= maxFrac && p.fraction.size() < fracDigits);
            }
            // A double zero with one place left passes here even when refused; its own branch
            // below then adds a single zero if the limit allows.
            if (refused && !(key == KEY_DOUBLE_ZERO && onePlaceLeft))
                continue;
        }

        if (key == KEY_CANCEL) {
            // Undoes all edits, so the caller finds the text it passed in.
            d.value = saved;
            return KEY_CANCEL;
        }
        if (digit) {
            const char c = static_cast<char>('0' + keypad->cmd_code_to_int_convert(key, false));
            if (fresh) {
                d.value = std::string(1, c);
                fresh = false;
            } else if (comma || d.value != "0") {
                d.value += c;
            }
        } else if (key == KEY_COMMA) {
            // commaLimit is exclusive: with 100 a comma is taken after 99 but not after 100, and
            // zero or less allows no fraction at all. An empty maxFraction does the same.
            if (!comma && !maxFraction.empty() && !d.value.empty() && commaLimit > 0 &&
                digitsValue(p.integer) < static_cast<uint64_t>(commaLimit)) {
                d.value += ",";
                comma = true;
                fresh = false;
            }
        } else if (key == KEY_DOUBLE_ZERO) {
            if (d.value.empty() || (d.value == "0" && !comma))
                continue;
            if (!comma) {
                // Each zero keeps the integer part within its digits and its largest value.
                for (int i = 0; i < 2; ++i) {
                    // With maxInteger "150", "1" becomes "100", while "15" becomes "150" and stops
                    // there, as "1500" is too long.
                    const std::string next = p.integer + "0";
                    if (next.size() > intDigits || digitsValue(next) > maxInt)
                        break;
                    p.integer = next;
                    d.value += '0';
                }
            } else if (digitsValue(p.fraction) < maxFrac && p.fraction.size() <= fracDigits) {
                const size_t left = fracDigits - p.fraction.size();
                d.value.append(left < 2 ? left : 2, '0');
            }
        } else if (key == KEY_DELETE) {
            if (d.value.empty())
                continue;
            if (d.value.back() == ',')
                comma = false;
            d.value.pop_back();
        } else if (key == KEY_ENTER) {
            // Enter on an empty or zero number is ignored and the loop goes on, so KEY_ENTER is
            // returned only for a number above zero.
            if (d.value.empty() || (digitsValue(p.integer) == 0 && digitsValue(p.fraction) == 0))
                continue;
            if (!comma) {
                d.value += ",000";
            } else {
                while (digitsValue(p.fraction) <= maxFrac && p.fraction.size() < fracDigits) {
                    p.fraction += '0';
                    d.value += '0';
                }
            }
            return KEY_ENTER;
        }
    }
}
