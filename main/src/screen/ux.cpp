// UX: the process-wide dialogs on the bound screen, keypad and converter.
#include "ux.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

namespace {
// Null until the first instance() and again after releaseInstance().
UX* instance_ = nullptr;

// Enter is accepted from four digits on.
constexpr size_t kPinMin = 4;
// The seventh digit ends the entry by itself, without Enter.
constexpr size_t kPinMax = 7;
// Thirty seconds, in microseconds like the keypad's other waits.
constexpr uint64_t kConfirmTimeoutUs = 30000000;
constexpr uint64_t kZoneResultTimeoutUs = 5000000;

// The keypad's secret-entry switch for the life of a PIN entry.
class SecretEntry {
public:
    // Remembers the former setting and puts it back in the destructor, so that the returns of
    // enterPassword and an exception restore it alike, and an entry that began with the switch on
    // leaves it on.
    explicit SecretEntry(Keypad& kp) : kp_(kp), was_(kp.secretEntry()) { kp_.setSecretEntry(true); }
    ~SecretEntry() { kp_.setSecretEntry(was_); }
    SecretEntry(const SecretEntry&) = delete;
    SecretEntry& operator=(const SecretEntry&) = delete;

private:
    // A reference, so the keypad must outlive this object.
    Keypad& kp_;
    bool was_;
};

// Reads two characters as a number: "3107" at 2 gives 7. Both must be digits and at + 1 must lie
// inside the string, since neither is checked.
int twoDigits(const std::string& s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }
} // namespace

UX::~UX() = default;

UX* UX::instance()
{
    if (!instance_)
        instance_ = new UX();
    return instance_;
}

// Pointers taken from instance() earlier are dangling after this. The next instance() makes a new
// object, which needs its screen, keypad and converter bound again.
void UX::releaseInstance()
{
    delete instance_;
    instance_ = nullptr;
}

void UX::setLcd(const std::shared_ptr<Lcd>& lcd) { lcd_ = lcd; }
void UX::setKeypad(const std::shared_ptr<Keypad>& keypad) { keypad_ = keypad; }
void UX::setConvert(const std::shared_ptr<Convert>& convert) { convert_ = convert; }
void UX::setNtpd(Ntpd* ntpd) { ntpd_ = ntpd; }

// A daemon set by setNtpd goes before the process-wide one.
Ntpd* UX::ntpd() const { return ntpd_ ? ntpd_ : Ntpd::instance(); }

void UX::drawInfoMess(std::string l1, std::string l2, std::string l3, std::string l4)
{
    if (lcd_)
        lcd_->lcd_draw_info_mess(l1, l2, l3, l4, "");
}

// Without a keypad it returns 0 at once, so a dialog that ends on this wait doesn't block.
KEYS UX::wait(KEYS first, KEYS second, uint64_t timeoutUs)
{
    if (!keypad_)
        return static_cast<KEYS>(0);
    return keypad_->wait(first, second, timeoutUs);
}

// Shares loaderActive with the Loader class: switching on while a loader is shown changes nothing.
// Both branches take lcdMutex, so the caller must not hold it.
void UX::loader(const bool& on)
{
    if (!lcd_)
        return;
    Display::LoaderParam param;
    param.freq = 1;
    param.pos = 1;
    if (on) {
        std::lock_guard<std::mutex> lock(lcd_->lcdMutex);
        if (lcd_->loaderActive)
            return;
        lcd_->loaderActive = true;
        lcd_->displayLoaderUnlocked(Display::ON_UNDEFINED, param);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lcd_->lcdMutex);
        lcd_->displayLoaderUnlocked(Display::OFF, param);
        lcd_->loaderActive = false;
    }
    // The half-second pause comes after the unlock, so other threads can draw during it.
    Platform_SleepTicks(Platform_MsToTicks(500));
}

bool UX::getLoaderStatus()
{
    return lcd_ && lcd_->loaderActive;
}

void UX::setLoaderString(std::string l1, std::string l2, std::string l3, const NOTIFICATIONS& kind)
{
    if (lcd_)
        lcd_->lcdSetLoaderStrings(l1, l2, l3, kind);
}

// Without a screen the three strings keep what the caller put in them.
void UX::getLoaderString(std::string& l1, std::string& l2, std::string& l3)
{
    if (lcd_)
        lcd_->lcd_get_custom_loader_strings(l1, l2, l3);
}

// A list with a moving cursor. chosen is counted from 1: it gives the starting row and is changed
// only when Enter is pressed. A result of 0 means Cancel, a missing screen or keypad, or a list
// that could not be drawn.
KEYS UX::radioButtonCursor(const std::string& caption, std::vector<Lcd::item_selection>& items, unsigned& chosen)
{
    if (!lcd_ || !keypad_)
        return static_cast<KEYS>(0);
    const size_t n = items.size();
    // A starting row outside the list falls back to the first: 0 or 6 in a list of five gives 1.
    size_t cursor = chosen >= 1 && chosen <= n ? chosen : 1;
    uint16_t first = 0;
    uint16_t last = 0;
    for (;;) {
        if (!lcd_->drawSingleSelectList(items, caption, static_cast<uint16_t>(cursor), first, last, false))
            return static_cast<KEYS>(0);
        switch (keypad_->key1_get(0)) {
        case KEY_CANCEL: return static_cast<KEYS>(0);
        // The cursor wraps at both ends: in a list of three, Down on row 3 goes to 1 and Up on row
        // 1 goes to 3.
        case KEY_ARROW_DOWN: cursor = cursor >= n ? 1 : cursor + 1; break;
        case KEY_ARROW_UP: cursor = cursor <= 1 ? n : cursor - 1; break;
        case KEY_ENTER: chosen = static_cast<unsigned>(cursor); return KEY_ENTER;
        default: break;
        }
    }
}

// Collects digits until Enter with at least kPinMin of them or until kPinMax is reached. Cancel
// empties the entry and stays in the dialog, so an empty result means a missing screen or keypad.
std::string UX::enterPassword()
{
    const char* missing = !lcd_ ? "lcd" : !keypad_ ? "keypad" : nullptr;
    if (missing) {
        logERR_c(0, CP866_TEXT("%s Нулевой указатель на объект %s!"), "enterPassword", missing);
        return std::string();
    }
    SecretEntry secret(*keypad_);
    std::string pin;
    for (;;) {
        // The screen is given the number of digits, not the digits.
        lcd_->drawStars(CP866_TEXT("Введите пароль"), static_cast<uint32_t>(pin.size()));
        const int key = keypad_->key1_get(0);
        if (key == KEY_DELETE) {
            if (!pin.empty())
                pin.pop_back();
        } else if (key == KEY_CANCEL) {
            pin.clear();
        } else if (key == KEY_ENTER) {
            if (pin.size() >= kPinMin)
                return pin;
        } else if (keypad_->isInteger(key)) {
            // Key codes are not digits; a key that does not convert to 0..9 is dropped without
            // changing the entry.
            const int digit = keypad_->cmd_code_to_int_convert(key, false);
            if (digit < 0 || digit > 9)
                continue;
            pin.push_back(static_cast<char>('0' + digit));
            if (pin.size() >= kPinMax)
                return pin;
        }
    }
}

// Edits the date and time digit by digit and returns the new time, or 0 when nothing is to be set:
// Cancel, a mode other than TIME_EDIT, or a missing converter, screen or keypad. It does not set
// the clock itself.
time_t UX::timeUpdate(Lcd::TIME_UPDATE_MODE mode)
{
    if (!convert_) {
        logERR_c(0, "%s, null pointer _convert!", __func__);
        return 0;
    }
    if (!lcd_) {
        logERR_c(0, CP866_TEXT("%s Нулевой указатель на объект экрана!"), __func__);
        return 0;
    }
    tm t{};
    convert_->getDateTime(t);
    std::string digits = Convert::tmToStr(t);
    unsigned cursor = 1;
    for (;;) {
        const tm saved = t;
        lcd_->lcd_draw_date_update(cursor, digits, mode);
        // The other modes show the time once and leave on Enter or Cancel.
        if (mode != Lcd::TIME_EDIT) {
            wait(KEY_ENTER, KEY_CANCEL, 0);
            return 0;
        }
        // The system binds the keypad before this dialog runs.
        if (!keypad_) {
            logERR_c(0, CP866_TEXT("%s Нулевой указатель на объект %s!"), __func__, "keypad");
            return 0;
        }
        const int key = keypad_->key1_get(0);
        if (key == KEY_ARROW_UP) {
            // The cursor runs from 1 to 10 over day, month, year, hour and minute, two digits
            // each. Up moves it forward and Down back, wrapping at the ends.
            cursor = cursor >= 10 ? 1 : cursor + 1;
            continue;
        }
        if (key == KEY_ARROW_DOWN) {
            cursor = cursor <= 1 ? 10 : cursor - 1;
            continue;
        }
        if (key == KEY_CANCEL) {
            logERR_c(0, CP866_TEXT("%s ПОЛЬЗОВАТЕЛЬ отменил установку времени !!!"), __func__);
            return 0;
        }
        if (key == KEY_ENTER) {
            logINFO_c(0, CP866_TEXT("%s Установка времени ПОЛЬЗОВАТЕЛЕМ : %s !!!"), __func__,
                      Convert::getStrFullDateTime(t).c_str());
            t.tm_isdst = -1;  // the edited date may fall in the other season
            return mktime(&t);
        }
        const int digit = keypad_->cmd_code_to_int_convert(key, false);
        if (digit < 0 || digit > 9)
            continue;
        // The cursor counts from 1 and the string from 0. The change is tried on the text first
        // and reaches t only if the result is valid.
        digits[cursor - 1] = static_cast<char>('0' + digit);
        tm edited = t;
        edited.tm_mday = twoDigits(digits, 0);
        // tm_mon counts from 0 and tm_year from 1900: "0725" at positions 2 to 5 becomes month 6
        // and year 125, July 2025. Two year digits cover 2000 to 2099.
        edited.tm_mon = twoDigits(digits, 2) - 1;
        edited.tm_year = 100 + twoDigits(digits, 4);
        edited.tm_hour = twoDigits(digits, 6);
        edited.tm_min = twoDigits(digits, 8);
        bool valid = true;
        if (cursor <= 2) {
            // Lets a day begin with 0: typing 0 over the 1 of "10" gives "00", which is raised to
            // "01", and a 5 at the next position then makes "05".
            if (edited.tm_mday == 0)
                edited.tm_mday = 1;
            valid = Convert::checkDayMonth(edited);
        } else if (cursor <= 4) {
            // The same for the month: "00" gives -1 here and is raised to January.
            if (edited.tm_mon < 0)
                edited.tm_mon = 0;
            // A digit must leave a valid date at once: over month "07" a leading 1 would make 17,
            // so it is refused and the cursor stays where it is.
            valid = Convert::checkDayMonth(edited) && edited.tm_mon + 1 <= 12;
        } else if (cursor <= 6) {
            valid = Convert::checkDayMonth(edited);
        } else if (cursor <= 8) {
            valid = edited.tm_hour <= 23;
        } else {
            valid = edited.tm_min <= 59;
        }
        if (valid) {
            t = edited;
            cursor = cursor >= 10 ? 1 : cursor + 1;
        } else {
            t = saved;
        }
        // Rebuilt from t, so a refused digit disappears from the screen and a raised "00" shows as
        // "01".
        digits = Convert::tmToStr(t);
    }
}

// Shows t with the current time zone and asks for confirmation. Returns KEY_ENTER only for Enter;
// Cancel, thirty seconds without an answer, a missing screen or keypad and a zone index outside
// the list give 0.
int UX::verifyDateTime(const time_t& t)
{
    if (!lcd_ || !keypad_)
        return 0;
    Ntpd* daemon = ntpd();
    const std::vector<Ntpd::Zone> zones = daemon->getZoneinfo();
    const uint32_t current = daemon->getCurrentZoneIndex();
    if (current >= zones.size())
        return 0;
    tm local{};
    localtime_r(&t, &local);
    lcd_->lcd_draw_mess(Convert::getStrDate(local), Convert::getStrTime(local), zones[current].name,
                        CP866_TEXT("[Отмена]/[Ввод]"), 0);
    // lcdMutex stays free through the wait: a thread that locked the keypad
    // and then draws would otherwise wait for this answer for ever.
    lcd_->drawerRefresh = false;
    const KEYS key = keypad_->wait(KEY_CANCEL, KEY_ENTER, kConfirmTimeoutUs);
    lcd_->drawerRefresh = true;
    return key == KEY_ENTER ? KEY_ENTER : 0;
}

// Lets the user pick a zone, applies it and shows the outcome. False means cancelled, not possible
// or failed. The screen and keypad need no check of their own here, since radioButtonCursor
// returns 0 without them.
bool UX::timeZoneUpdate()
{
    if (!convert_) {
        logERR_c(0, "%s, null pointer _convert!", __func__);
        return false;
    }
    Ntpd* daemon = ntpd();
    const time_t now = convert_->cur_unixtime_get();
    const uint32_t current = daemon->getCurrentZoneIndex();
    const std::vector<Ntpd::Zone> zones = daemon->getZoneinfo();
    std::vector<Lcd::item_selection> rows;
    for (size_t i = 0; i < zones.size(); ++i) {
        // Shifting the time and breaking it down with gmtime_r gives the zone's wall clock without
        // the process's own zone: at 12:00 UTC an offset of 3 shows 15:00.
        const time_t zoneTime = now + static_cast<time_t>(zones[i].offset) * 3600;
        tm broken{};
        gmtime_r(&zoneTime, &broken);
        rows.emplace_back(std::to_string(i + 1) + "." + zones[i].name + "  (" + Convert::getStrTime(broken) + ")", 0);
    }
    // The daemon counts zones from 0 and the list from 1: zone 2 starts on row 3, and chosen - 1
    // turns the answer back.
    unsigned chosen = current + 1;
    if (radioButtonCursor(CP866_TEXT("Часовой пояс:"), rows, chosen) != KEY_ENTER)
        return false;
    const Ntpd::Zone& zone = zones.at(chosen - 1);
    // Set before the loader is switched on, so its texts are in place while the zone is being
    // changed.
    setLoaderString(CP866_TEXT("Установка"), CP866_TEXT("часового"), CP866_TEXT("пояса"), NOTIFICATION_UNDEFINED);
    loader(true);
    const bool applied = daemon->changeTimeZone(chosen - 1);
    loader(false);
    tm after{};
    // Read again after the change, so the log line carries the time as it stands afterwards.
    convert_->getDateTime(after);
    const std::string when = Convert::getStrFullDateTime(after);
    if (applied) {
        drawInfoMess(CP866_TEXT("Часовой"), CP866_TEXT("пояс"), CP866_TEXT("установлен"), " ");
        logINFO_c(0, CP866_TEXT("%s Установка часового пояса : %s прошла успешно! Время %s"), __func__,
                  zone.name.c_str(), when.c_str());
    } else {
        drawInfoMess(CP866_TEXT("Ошибка"), CP866_TEXT("установки!"), " ", " ");
        logERR_c(0, CP866_TEXT("%s Ошибка установки часового пояса : %s !!! Время %s"), __func__, zone.name.c_str(),
                 when.c_str());
    }
    // The message stays until Enter, Cancel or five seconds; the key pressed does not affect the
    // result.
    wait(KEY_ENTER, KEY_CANCEL, kZoneResultTimeoutUs);
    return applied;
}
