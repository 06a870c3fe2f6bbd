// TimeSyncAbstract: the register's time synchronisation (NTP, the fiscal
// storage clock corrected by its stored offset, the saved time stamp, the
// user), a small state machine whose steps the subclass implements, with
// the services it draws on.
#pragma once
#include "lcd.h"

#include <ctime>
#include <memory>
#include <string>

class Keypad;
class FilesVO;
class Convert;
class HttpsExchange;
class VARNO_TEST_API;
class Ntpd;

class TimeSyncAbstract {
public:
    enum TIME_SYNC_CASE : int {
        TIME_SYNC_TIME_ZONE = 1,
        TIME_SYNC_FROM_NTP = 2,
        TIME_SYNC_FROM_FS = 3,
        TIME_SYNC_BY_USER = 4,
        TIME_SYNC_SAVE = 5,
        TIME_SYNC_EXIT = 6,
        TIME_SYNC_OFFSET = 7,
        TIME_SYNC_UPDATE_OFFSET = 8,
    };
    // The source a TIME event names.
    enum EVENT_TIME_SOURCE : int { SOURCE_NTPD = 0, SOURCE_FS = 1, SOURCE_USER = 2 };

    TimeSyncAbstract(const std::shared_ptr<Lcd>& lcd, const std::shared_ptr<Keypad>& keypad,
                     const std::shared_ptr<FilesVO>& files, const std::shared_ptr<Convert>& convert,
                     const std::shared_ptr<HttpsExchange>& exchange);
    // Unbinds the dialogs it bound, so they never outlive the objects they use.
    virtual ~TimeSyncAbstract();
    TimeSyncAbstract(const TimeSyncAbstract&) = delete;
    TimeSyncAbstract& operator=(const TimeSyncAbstract&) = delete;

    // Runs the state machine once for the storage number; always true.
    virtual bool sync(const std::string& fn, const bool& showOnLoader);
    // Sets firstStart when the time stamp file "timestamp" is missing.
    void readFirstStartFlag();
    std::string getFnNumber() const { return fnNumber; }
    bool isFirstStart() const { return firstStart; }

    void setLcd(const std::shared_ptr<Lcd>& p) { lcd = p; }
    void setKeypad(const std::shared_ptr<Keypad>& p) { keypad = p; }
    void setFg(const std::shared_ptr<FilesVO>& p) { files = p; }
    void setConvert(const std::shared_ptr<Convert>& p) { convert = p; }
    void setHe(const std::shared_ptr<HttpsExchange>& p) { exchange = p; }
    void setFtapi(const std::shared_ptr<VARNO_TEST_API>& p) { testApi = p; }
    std::shared_ptr<VARNO_TEST_API> getFtapi() const { return testApi; }
    // The clock control the steps use; null (the default): Ntpd::instance().
    void setNtpd(Ntpd* p) { ntpd_ = p; }

    // The date-time entry and the zone chooser of the screen layer.
    virtual void timeUpdate(Lcd::TIME_UPDATE_MODE mode);
    virtual void timeZoneUpdate();
    // Reads the storage clock into the subclass's time.
    virtual bool fillTimeFromFS() = 0;
    // The time stamp, or -1 when it is missing or not wholly a decimal number.
    virtual time_t getTimeStamp();
    // Reports the time set and its source to the test server.
    virtual void dateTimeEvent(int source, time_t value);

protected:
    virtual int stepTimeZone() = 0;
    virtual int stepDateFromNtp() = 0;
    virtual int stepDateFromFs() = 0;
    virtual int stepDateByUser() = 0;
    virtual int stepDateSave() = 0;
    virtual int stepDateExit();
    virtual int stepDateOffset() = 0;
    virtual int stepUpdateOffset() = 0;
    virtual bool allInit() = 0;

    Ntpd* ntpd() const;
    // The entry the user gives: repeated until it yields a time.
    time_t askTime();

    std::shared_ptr<Lcd> lcd;
    std::shared_ptr<Keypad> keypad;
    std::shared_ptr<FilesVO> files;
    std::shared_ptr<Convert> convert;
    std::shared_ptr<HttpsExchange> exchange;
    std::shared_ptr<VARNO_TEST_API> testApi;
    bool firstStart = false;
    bool showOnLoader = false;
    std::string fnNumber;

private:
    Ntpd* ntpd_ = nullptr;
};
