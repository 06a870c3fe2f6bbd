// Value-entry dialogs of the menu: the general text entry and its variants
// for registration items, phone numbers, access codes and hours, plus the
// small date helpers. Each dialog loops on the menu thread: draw the input
// screen, read one key, edit the text, until a key ends it. The multi-tap
// cursor is the index of the pending (last-typed) character.
#include "EncodeConvertor.h"
#include "ami.h"
#include "menu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

namespace {

// What the one editing step of the entry dialogs does with the keys that
// differ between them.
struct EntryRules {
    uint32_t maxLength = 0;
    bool digits = false;       // keypad mode 4: the comma key arrives as a character
    bool commaPoint = false;   // in digit mode the comma appends a point
    bool pointPerGroup = false; // ... unless the text ends with one (an IPv4 address)
    bool commaIgnored = false; // the comma key is never a character
    bool menuCancels = false;  // KEY_MENU ends the entry like KEY_CANCEL
    std::vector<int> fullKeys{KEY_CANCEL, KEY_ENTER, KEY_DELETE};  // keys still handled on a full text
    std::function<bool(const std::string&)> enterEnds;
    int enterAlias = -1;          // an action key that ends the entry as Enter does
    std::string keptOnDelete;     // a prefix that Delete leaves in place
    bool multiTap = false;        // letters by repeated presses of one key
};

void writeChar(std::string& text, size_t cursor, char ch)
{
    if (cursor < text.size())
        text[cursor] = ch;
    else
        text.push_back(ch);
}

// Reads one key and applies it to the text. Returns the key that ends the
// entry, or -1 to draw again and read the next key.
int editStep(Keypad& kp, std::string& text, size_t& cursor, const EntryRules& r)
{
    uint8_t key = 0, aux = 0;
    kp.get(kp.dialogKeyState, key, aux, 0);
    const g_keypad_t state = kp.dialogKeyState;

    // A letter committed by the timer is no key; it must be taken even on a
    // full text, or the keypad would answer the same commit at once again.
    if (state == KEYPAD_COMMITTED) {
        kp.dialogKeyState = KEYPAD_HANDLED;
        ++cursor;
        return -1;
    }
    const bool action = state == KEYPAD_ACTION;
    if (action && key == KEY_ENTER && text.empty() && r.enterEnds(text))
        return KEY_ENTER;
    // A further press of the same letter key only changes the last letter:
    // a full text still takes it, or its last character could never be typed.
    const bool cycles = r.multiTap && state == KEYPAD_PRESSED && cursor < text.size();
    if (text.size() >= r.maxLength && !cycles &&
        !(action && std::find(r.fullKeys.begin(), r.fullKeys.end(), key) != r.fullKeys.end()))
        return -1;
    // In digit mode the comma key arrives as the character ','.
    const bool comma = !action && (key == KEY_COMMA || (r.digits && return_value == ','));
    if (comma && (r.digits || r.commaIgnored)) {
        // One point at most: a number with two is no number.
        const bool point = r.pointPerGroup ? text.empty() || text.back() != '.'
                                           : text.find('.') == std::string::npos;
        if (r.digits && r.commaPoint && point) {
            text.push_back('.');
            cursor = text.size();
        }
        return -1;
    }
    switch (state) {
    case KEYPAD_ACTION:
        if (key_count != 0)
            ++cursor;
        key_count = 0;
        key_count_add = 0;
        if (key == KEY_ENTER || key == r.enterAlias)
            return r.enterEnds(text) ? key : -1;
        if (key == KEY_DELETE) {
            if (!text.empty() && text != r.keptOnDelete)
                text.pop_back();
            cursor = text.size();
            return -1;
        }
        if (key == KEY_CANCEL || (key == KEY_MENU && r.menuCancels)) {
            text.clear();
            return key;
        }
        return -1;
    case KEYPAD_NEW_CHAR:
        ++cursor;
        writeChar(text, cursor, static_cast<char>(return_value));
        return -1;
    case KEYPAD_PRESSED:
        // In digit mode every digit is a new character; a plain press there
        // is a key the mode does not offer.
        if (!r.digits)
            writeChar(text, cursor, static_cast<char>(return_value));
        return -1;
    default:
        return -1;
    }
}

bool isDigitMode(uint16_t keypadMode) { return keypadMode == KEYPAD_MODE_DIGITS; }

// The loop every entry dialog runs in its keypad mode: draw, then one editing
// step, until a key ends it; the keypad goes back to free input after.
template <class Draw>
int runEntry(Keypad& kp, uint16_t keypadMode, std::string& text, const EntryRules& r, Draw draw)
{
    size_t cursor = text.size();
    set_keypad_mode(static_cast<uint8_t>(keypadMode & 0xFF));
    int ending = -1;
    while (ending < 0) {
        draw();
        ending = editStep(kp, text, cursor, r);
    }
    set_keypad_mode(KEYPAD_MODE_FREE);
    return ending;
}

const char* const kParseError = "Menu::strptime error: can't parse date!";

}  // namespace

int Menu::getDataPro(CorrectionData& d, bool enterEndsEmpty)
{
    logINFO_c(0, "GET DATA INT PRO");
    const std::shared_ptr<Keypad> kp = keypad;
    EntryRules r;
    r.maxLength = d.maxLength;
    r.digits = isDigitMode(d.keypadMode);
    r.commaPoint = d.dataId == 111 || d.dataId == 222 || d.dataId == 333 || d.dataId == 444 || d.dataId == 555 ||
                   d.dataId == 666 || d.kind == 111;
    r.pointPerGroup = d.kind == 111;
    r.menuCancels = true;
    r.multiTap = (d.keypadMode & (KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_SYMBOLS)) != 0;
    const bool emptyEnds = enterEndsEmpty || d.kind == 3 || d.dataId == 555 || d.dataId == 666 || d.dataId == 777;
    r.enterEnds = [emptyEnds](const std::string& t) { return !t.empty() || emptyEnds; };
    if (!d.masked)
        return runEntry(*kp, d.keypadMode, d.value, r,
                        [&] { lcd->lcd_draw_receipt_correction_data_(d.value, d.caption); });
    // The screen, its picture and its event show only the length.
    const bool wasSecret = kp->secretEntry();
    kp->setSecretEntry(true);
    const int key = runEntry(*kp, d.keypadMode, d.value, r, [&] {
        lcd->lcd_draw_receipt_correction_data_(std::string(d.value.size(), '*'), d.caption);
    });
    kp->setSecretEntry(wasSecret);
    return key;
}

int Menu::getDataProWrapper(CorrectionData& d)
{
    int key;
    do
        key = getDataPro(d, false);
    while (key == KEY_ENTER && d.value.size() < d.minLength);
    return key;
}

int Menu::getNumberParam(CorrectionData& d, int64_t& number)
{
    d.keypadMode = KEYPAD_MODE_DIGITS;
    lcd->updateStatusBar(d.caption);
    const int key = getDataPro(d, false);
    if (key != KEY_ENTER)
        return key;
    number = std::strtoll(d.value.c_str(), nullptr, 10);
    return KEY_ENTER;
}

std::string Menu::get_data_int(uint16_t dataId, uint16_t keypadMode, uint32_t maxLength, const std::string& caption)
{
    std::string text;
    if (printer) {
        const Receipt::Fiscal_data& f = printer->fiscal_data;
        switch (dataId) {
        case 112: text = f.organization_name; break;
        case 113: text = f.calculation_address; break;
        case 114: text = f.calculation_place; break;
        case 115: text = f.kkt_plant_num; break;
        case 116: text = f.kkt_reg_num; break;
        case 121:
            text = f.ofd_inn;
            text.erase(text.find_last_not_of(' ') + 1);
            break;
        case 122: text = f.ofd_server_address; break;
        case 123: text = f.ofd_server_port; break;
        case 124: text = f.check_receipt_address; break;
        default: break;
        }
    }
    switch (dataId) {
    case 133: text = editConfig.ORGANIZATION_INN; break;
    case 134: text = editConfig.ORGANIZATION_KPP; break;
    case 135: text = editConfig.CASHIER_INN; break;
    case 136: text = editConfig.OFD_NAME; break;
    default: break;
    }
    const std::shared_ptr<Keypad> kp = keypad;
    EntryRules r;
    r.maxLength = maxLength;
    r.digits = isDigitMode(keypadMode);
    r.enterEnds = [dataId](const std::string& t) {
        if (dataId == 116)
            return t.size() > 15;
        if (dataId == 121)
            return t.size() > 9;
        return !t.empty();
    };
    runEntry(*kp, keypadMode, text, r, [&] { lcd->lcd_draw_reg_ofd_data(101, text, 0, caption); });
    return text;
}

std::string Menu::get_data_int(uint16_t dataId, uint16_t keypadMode, const std::string& caption, uint32_t maxLength)
{
    return get_data_int(dataId, keypadMode, maxLength, caption);
}

int Menu::tel_num_get(CorrectionData& d)
{
    logINFO_c(0, "TEL NUM GET");
    if (d.value.empty())
        d.value = "+7";
    const std::shared_ptr<Keypad> kp = keypad;
    EntryRules r;
    r.maxLength = d.maxLength;
    r.digits = isDigitMode(d.keypadMode);
    r.commaIgnored = true;
    r.fullKeys = {KEY_CASH, KEY_CANCEL, KEY_DELETE, KEY_ENTER};
    r.enterEnds = [](const std::string& t) { return t.size() == 12; };
    if (AmI::instance(config.ARTICLE)->aBus())
        r.enterAlias = KEY_CASH;
    r.keptOnDelete = "+7";
    const int ending = runEntry(*kp, d.keypadMode, d.value, r, [&] {
        std::string shown = d.value;
        if (d.value.size() > 2)
            shown.insert(2, " ");
        if (d.value.size() > 5)
            shown.insert(6, " ");
        lcd->drawInputPhoneNumber(shown, d.caption, d.screen.lb_bottom_center_1);
    });
    return static_cast<uint8_t>(ending);
}

int Menu::code_get(std::string& code)
{
    logDBG_c(0, "CODE GET");
    code.clear();
    uint32_t count = 0;
    const std::shared_ptr<Keypad> kp = keypad;
    const char* caption = CP866_TEXT(" Введите  код");
    // The code is a secret: the key path logs no key values meanwhile.
    const bool wasSecret = kp->secretEntry();
    kp->setSecretEntry(true);
    int result = KEY_CANCEL;
    for (;;) {
        lcd->drawStars(caption, count);
        const int key = kp->key1_get(0);
        if (key == KEY_DELETE) {
            if (count != 0) {
                --count;
                code.pop_back();
            }
        } else if (key == KEY_CANCEL) {
            code.clear();
            break;
        } else if (kp->isInteger(key)) {
            ++count;
            code += std::to_string(kp->cmd_code_to_int_convert(key, false));
            if (count == 4) {
                lcd->drawStars(caption, 4);
                result = KEY_ENTER;
                break;
            }
        }
    }
    kp->setSecretEntry(wasSecret);
    return result;
}

int Menu::getHour(const std::string& caption, int& hour)
{
    CorrectionData d;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    d.maxLength = 2;
    d.caption = caption;
    for (;;) {
        d.value = std::to_string(hour);
        const int key = getDataPro(d, false);
        if (key != KEY_ENTER)
            return key;
        const int typed = std::atoi(d.value.c_str());
        if (typed < 24) {
            hour = typed;
            return KEY_ENTER;
        }
        lcd->lcd_draw_info_mess({CP866_TEXT("Введите"), CP866_TEXT("часы"), "[0-23]"}, NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 5000000);
    }
}

bool Menu::date_str_valid(std::string text)
{
    return text.size() == 8 && std::count(text.begin(), text.end(), '.') <= 2 && text[2] == '.' && text[5] == '.';
}

bool Menu::isStringDateFormat(const std::string& text)
{
    static const std::regex format("^(\\d{2}\\.){2}\\d{4} \\d{2}:\\d{2}$");
    return std::regex_match(text, format);
}

uint32_t Menu::date_to_unix_convert(std::string text)
{
    // DDMMYYhhmm: a shorter text has nothing to read at the missing places.
    if (text.size() < 10) {
        logINFO_c(0, "%s", kParseError);
        return 0;
    }
    const std::string iso = "20" + text.substr(4, 2) + "-" + text.substr(2, 2) + "-" + text.substr(0, 2) + " " +
                            text.substr(6, 2) + ":" + text.substr(8, 2);
    struct tm tm {};
    const char* end = strptime(iso.c_str(), "%Y-%m-%d %H:%M", &tm);
    if (end == nullptr || *end != '\0') {
        logINFO_c(0, "%s", kParseError);
        return 0;
    }
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t < 0 ? 0 : static_cast<uint32_t>(t);
}

std::string Menu::date_time_to_str_prs(const char* bytes)
{
    const auto b = [bytes](int i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    char out[32];
    std::snprintf(out, sizeof out, "%02u_%02u_%02u_%02u_%02u_", b(2), b(1), b(0), b(3), b(4));
    return out;
}

void Menu::draw_string(std::string text, int line)
{
    lcd->lcd_clear(Lcd::DISPLAY_CASHIER);
    lcd->string_draw(Lcd::DISPLAY_CASHIER, static_cast<unsigned>(line), 1, Lcd::BRIGHT_OFF, text.c_str());
    lcd->lcd_update(Lcd::MATRIX_CASHIER);
}
