// TimeSyncAbstract: the register's time synchronisation (NTP, the fiscal
// storage clock, the user), with the services it draws on. The services and
// the first-start flag are built; the synchronisation itself is not yet: it
// logs one line and answers that it did not run.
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

class TimeSyncAbstract {
public:
    TimeSyncAbstract(const std::shared_ptr<Lcd>& lcd, const std::shared_ptr<Keypad>& keypad,
                     const std::shared_ptr<FilesVO>& files, const std::shared_ptr<Convert>& convert,
                     const std::shared_ptr<HttpsExchange>& exchange);
    // Unbinds the dialogs it bound, so they never outlive the objects they use.
    virtual ~TimeSyncAbstract();
    TimeSyncAbstract(const TimeSyncAbstract&) = delete;
    TimeSyncAbstract& operator=(const TimeSyncAbstract&) = delete;

    // Runs the synchronisation once for the storage number: false while not built.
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

    // The date-time entry and the zone chooser of the screen layer.
    virtual void timeUpdate(Lcd::TIME_UPDATE_MODE mode);
    virtual void timeZoneUpdate();
    // Reads the storage clock: false while not built.
    virtual bool fillTimeFromFS();
    // The time stamp, or -1.
    virtual time_t getTimeStamp();
    // Reports the time set and its source (0 NTP, 1 storage, 2 user) to the test server.
    virtual void dateTimeEvent(int source, time_t value);

protected:
    std::shared_ptr<Lcd> lcd;
    std::shared_ptr<Keypad> keypad;
    std::shared_ptr<FilesVO> files;
    std::shared_ptr<Convert> convert;
    std::shared_ptr<HttpsExchange> exchange;
    std::shared_ptr<VARNO_TEST_API> testApi;
    bool firstStart = false;
    bool showOnLoader = false;
    std::string fnNumber;
};
