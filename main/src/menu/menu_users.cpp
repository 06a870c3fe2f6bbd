// The user editing screens: the choice of an account and the four-step entry
// of a name, personnel number, INN and login PIN. Storing is the caller's.
// The PIN step runs with the keypad's secret entry on; no log line carries a
// PIN or its digest.
#include "EncodeConvertor.h"
#include "keypad.h"
#include "menu.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr long long kFiveSecondsUs = 5000000;
constexpr uint16_t kTextMode = KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS;

// An empty string passes, since all_of finds no character to refuse, so each caller checks the
// length or emptiness itself. The unsigned char parameter matters because isdigit is undefined for
// negative values, which CP866 Cyrillic bytes would be where char is signed.
bool allDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

// The result is valid only with KEY_ENTER: position is zeroed first, so after a cancel it reads
// the same as a choice of the first user.
KEYS Menu::chooseUser(std::vector<Users::User> users, unsigned& position)
{
    position = 0;
    if (users.empty())
        return KEY_CANCEL;  // nothing to choose from
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < users.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + "." + users[i].name, 0);
    unsigned chosen = 0;
    const int key = radio_button_cursor(CP866_TEXT("Пользователи"), items, chosen, false);
    // The list counts rows from 1 and 0 means no row, so row 3 becomes position 2. KEY_ENTER with
    // a row outside the list turns into KEY_CANCEL; another key goes back to the caller as it is.
    if (key != KEY_ENTER || chosen < 1 || chosen > users.size())
        return static_cast<KEYS>(key == KEY_ENTER ? KEY_CANCEL : key);
    position = chosen - 1;
    return KEY_ENTER;
}

// Collects the answers in copy and assigns record once, after the last step is accepted, so a
// cancelled entry leaves the caller's account untouched. Each step is prefilled from record, not
// from copy: going back shows the account's original value again.
KEYS Menu::user_init(Users::User& record)
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "KEYS Menu::user_init(Users::User&)");
        return KEY_CANCEL;
    }
    Users* users = Users::instance();
    Users::User copy;
    copy.id = record.id;
    int step = 1;
    // A break inside a case leaves only the switch. With step unchanged the same question is asked
    // again with a fresh d; step 0 ends the loop as a cancel.
    while (step >= 1) {
        CorrectionData d;
        d.dataId = 0;
        d.keypadMode = KEYPAD_MODE_DIGITS;
        const std::string count = "4";
        switch (step) {
        case 1: {
            d.caption = "1/" + count + CP866_TEXT(" Введите имя пользователя:");
            d.kind = 1;
            d.keypadMode = kTextMode;
            d.maxLength = 256;
            d.value = record.name;
            if (getDataPro(d, false) != KEY_ENTER) {
                step = 0;
                break;
            }
            copy.name = d.value;
            step = 2;
            break;
        }
        case 2: {
            d.caption = "2/" + count + CP866_TEXT(" Табельный номер:");
            d.kind = 4;
            d.maxLength = 12;
            d.value = record.tabNumber;
            if (getDataPro(d, true) != KEY_ENTER) {
                step = 1;
                break;
            }
            // Together with maxLength this accepts 4 to 12 digits: "123" or "12a4" repeats the
            // step without a message.
            if (d.value.size() < 4 || !allDigits(d.value))
                break;
            Users::User other;
            // The account being edited may find itself under its own number; only a match with a
            // different id is a duplicate.
            if (users->getUser(d.value, Users::FIELD_TAB_NUMBER, other) && other.id != record.id) {
                logERR_c(0, "User with this TAB_NUMBER exists!");
                confirmedMessage(CP866_TEXT("Задайте другой"), CP866_TEXT("табельный номер"), CP866_TEXT("для этого"),
                                 CP866_TEXT("пользователя"));
                break;
            }
            // A number can be set once. A new account, whose number is still empty, takes the
            // typed one; otherwise a different number is dropped with a notice and the entry still
            // moves on to step 3.
            if (record.tabNumber.empty() || record.tabNumber == d.value) {
                copy.tabNumber = d.value;
            } else {
                // The personnel number is the key of the stored account.
                logERR_c(0, "Can't change TAB_NUMER for user, skip change of tab number!");
                message(CP866_TEXT("Табельный номер "), CP866_TEXT("не будет изменен"), CP866_TEXT("для данного"),
                        CP866_TEXT("пользователя!"));
                wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
                copy.tabNumber = record.tabNumber;
            }
            step = 3;
            break;
        }
        case 3: {
            d.caption = "3/" + count + CP866_TEXT(" Введите ИНН:");
            d.kind = 3;
            d.maxLength = 12;
            d.value = record.inn;
            if (getDataPro(d, false) != KEY_ENTER) {
                step = 2;
                break;
            }
            // The INN is optional: empty is accepted, anything else must be exactly 12 digits.
            if (!d.value.empty() && (d.value.size() != 12 || !allDigits(d.value)))
                break;
            copy.inn = d.value;
            step = 4;
            break;
        }
        case 4: {
            d.caption = "4/" + count + CP866_TEXT(" Введите пароль для входа:");
            d.kind = 2;
            d.maxLength = 7;
            // The earlier secret mode is put back right after the entry and before the key is
            // examined, so no way out of this step leaves the keypad in the wrong mode.
            const bool wasSecret = keypad && keypad->secretEntry();
            if (keypad)
                keypad->setSecretEntry(true);
            const int key = getDataPro(d, false);
            if (keypad)
                keypad->setSecretEntry(wasSecret);
            if (key != KEY_ENTER) {
                step = 3;
                break;
            }
            // Accepts 4 to 7 digits. The field is not prefilled, so the PIN has to be typed anew
            // on each edit.
            if (d.value.size() < 4 || !allDigits(d.value))
                break;
            Users::User other;
            if (users->getUser(d.value, Users::FIELD_PASSWORD, other) && other.id != record.id) {
                logINFO_c(0, "User with this passwd exists!");
                confirmedMessage(CP866_TEXT("Задайте"), CP866_TEXT("другой пароль"), CP866_TEXT("для этого"),
                                 CP866_TEXT("пользователя"));
                break;
            }
            copy.password = d.value;
            // The rights are set here whatever record held before; they are not carried over into
            // copy.
            copy.rights = Users::RIGHTS_CASHIER;
            record = copy;
            return KEY_ENTER;
        }
        default: step = 0; break;
        }
    }
    return KEY_CANCEL;
}
