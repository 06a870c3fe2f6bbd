// Process-wide dialogs for code outside the menu object: message, key wait,
// busy indicator, single-choice list, PIN entry, date and time entry and
// confirmation, time-zone choice. The screen, keypad and converter are bound
// during start-up (by the time synchronisation object); each dialog copes
// with a missing one as described beside it.
#pragma once
#include "convert.h"
#include "keypad.h"
#include "lcd.h"
#include "ntpd.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class UX {
public:
    virtual ~UX();

    // Created on first use with nothing bound; not locked (made during
    // start-up, before the flows that use it run).
    static UX* instance();
    static void releaseInstance();

    void setLcd(const std::shared_ptr<Lcd>& lcd);
    void setKeypad(const std::shared_ptr<Keypad>& keypad);
    void setConvert(const std::shared_ptr<Convert>& convert);
    // The time daemon whose zones the date and zone dialogs use; none (the
    // default) means Ntpd::instance(). Tests bind a stand-in.
    void setNtpd(Ntpd* ntpd);

    void drawInfoMess(std::string l1, std::string l2, std::string l3, std::string l4);
    // 0 at once without a keypad; a time-out answers `first`.
    KEYS wait(KEYS first, KEYS second, uint64_t timeoutUs);
    void loader(const bool& on);
    bool getLoaderStatus();
    void setLoaderString(std::string l1, std::string l2, std::string l3, const NOTIFICATIONS& kind);
    void getLoaderString(std::string& l1, std::string& l2, std::string& l3);

    // KEY_ENTER with `chosen` set, 0 otherwise.
    KEYS radioButtonCursor(const std::string& caption, std::vector<Lcd::item_selection>& items, unsigned& chosen);
    // The typed PIN (4 to 7 digits); empty without a screen or keypad. The
    // keypad's secret-entry switch is on while it reads.
    std::string enterPassword();
    // The time set by the cashier, 0 when nothing was set.
    time_t timeUpdate(Lcd::TIME_UPDATE_MODE mode);
    // KEY_ENTER when confirmed, 0 on Cancel or after 30 s.
    int verifyDateTime(const time_t& t);
    bool timeZoneUpdate();

private:
    UX() = default;
    UX(const UX&) = delete;
    UX& operator=(const UX&) = delete;

    std::shared_ptr<Lcd> lcd_;
    std::shared_ptr<Keypad> keypad_;
    std::shared_ptr<Convert> convert_;
    Ntpd* ntpd_ = nullptr;

    Ntpd* ntpd() const;
};
