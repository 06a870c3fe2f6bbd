// TimeSyncAbstract: the loop of the time synchronisation, the time stamp,
// the TIME event and the dialogs it forwards to the screen layer.
#include "timeSyncAbstract.h"

#include "EncodeConvertor.h"
#include "constants.h"
#include "convert.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "ntpd.h"
#include "ux.h"
#include "varno_test_api.h"

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

// Runs the time synchronisation as a state machine: sync() calls one step at a time, and the value
// a step returns is the state to run next. The dialogs go through the shared UX object, which gets
// its display, keypad and converter from the constructor and loses them in the destructor. The
// time stamp file is read as a number by getTimeStamp(), while its absence marks a first start.
// dateTimeEvent() reports a time and its source to the test API when there is one.
TimeSyncAbstract::TimeSyncAbstract(const std::shared_ptr<Lcd>& lcd_, const std::shared_ptr<Keypad>& keypad_,
                                   const std::shared_ptr<FilesVO>& files_, const std::shared_ptr<Convert>& convert_,
                                   const std::shared_ptr<HttpsExchange>& exchange_)
    : lcd(lcd_), keypad(keypad_), files(files_), convert(convert_), exchange(exchange_)
{
    // Made during the menu's start-up: the dialogs are ready before any flow uses them.
    UX* ux = UX::instance();
    ux->setLcd(lcd);
    ux->setKeypad(keypad);
    ux->setConvert(convert);
    readFirstStartFlag();
}

TimeSyncAbstract::~TimeSyncAbstract()
{
    UX* ux = UX::instance();
    ux->setLcd(nullptr);
    ux->setKeypad(nullptr);
    ux->setConvert(nullptr);
}

void TimeSyncAbstract::readFirstStartFlag()
{
    if (!files) {
        logERR_c(0, "%s Ошибка получения флага первого запуска!", __func__);
        return;
    }
    // Only a definite "not exists" sets the flag; any other answer leaves it as it was, and
    // nothing here sets it back to false.
    if (files->isFileExist(TIMESTAMP_FILE) == FilesVO::FILE_NOT_EXISTS)
        firstStart = true;
}

// A pointer set in ntpd_ takes precedence over the shared instance.
Ntpd* TimeSyncAbstract::ntpd() const { return ntpd_ ? ntpd_ : Ntpd::instance(); }

bool TimeSyncAbstract::sync(const std::string& fn, const bool& show)
{
    fnNumber = fn;
    showOnLoader = show;
    int state = TIME_SYNC_TIME_ZONE;
    // Ends on TIME_SYNC_EXIT and also on any value outside the step range, so a step can stop the
    // loop with either.
    while (state >= TIME_SYNC_TIME_ZONE && state <= TIME_SYNC_UPDATE_OFFSET && state != TIME_SYNC_EXIT) {
        switch (state) {
        case TIME_SYNC_TIME_ZONE: state = stepTimeZone(); break;
        case TIME_SYNC_FROM_NTP: state = stepDateFromNtp(); break;
        case TIME_SYNC_FROM_FS: state = stepDateFromFs(); break;
        case TIME_SYNC_BY_USER: state = stepDateByUser(); break;
        case TIME_SYNC_SAVE: state = stepDateSave(); break;
        case TIME_SYNC_OFFSET: state = stepDateOffset(); break;
        case TIME_SYNC_UPDATE_OFFSET: state = stepUpdateOffset(); break;
        default: state = TIME_SYNC_EXIT; break;
        }
    }
    stepDateExit();
    // The result is true whichever way the loop ended, so it does not tell whether a time was
    // obtained.
    return true;
}

int TimeSyncAbstract::stepDateExit()
{
    logERR_c(20, CP866_TEXT("%s Шаг синхронизации : TIME_SYNC_EXIT"), __PRETTY_FUNCTION__);
    logERR_c(20, CP866_TEXT("%s Выход из цикла получения времени! "), __PRETTY_FUNCTION__);
    return TIME_SYNC_EXIT;
}

void TimeSyncAbstract::timeUpdate(Lcd::TIME_UPDATE_MODE mode) { UX::instance()->timeUpdate(mode); }

void TimeSyncAbstract::timeZoneUpdate() { UX::instance()->timeZoneUpdate(); }

time_t TimeSyncAbstract::askTime()
{
    time_t t = 0;
    // 0 means no time was entered, so the dialog comes up again; any other value, even a negative
    // one, is returned.
    while (t == 0)
        t = UX::instance()->timeUpdate(Lcd::TIME_EDIT);
    return t;
}

time_t TimeSyncAbstract::getTimeStamp()
{
    if (!files)
        return -1;
    std::string text;
    if (files->strFromFile(TIMESTAMP_FILE, text) != FilesVO::FILE_READ_OK)
        return -1;
    // Wholly decimal digits: "12ab" or " 12" is a damaged stamp, not 12.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    // At most 18 digits reach this call, and the largest such number is below the 64-bit limit of
    // about 9.22e18, so strtoll cannot overflow.
    return static_cast<time_t>(std::strtoll(text.c_str(), nullptr, 10));
}

void TimeSyncAbstract::dateTimeEvent(int source, time_t value)
{
    if (!testApi)
        return;
    const int zone = convert ? convert->getTimeZone() : 3;
    nlohmann::json timeData;
    switch (source) {
    case SOURCE_NTPD: timeData["source"] = "NTPD"; break;
    case SOURCE_FS: timeData["source"] = "FS"; break;
    case SOURCE_USER: timeData["source"] = "USER"; break;
    default: timeData["status"] = "ERROR"; break;
    }
    // The date is sent shifted to local time: 1700000000 with zone 3 becomes 1700010800. Without a
    // converter there is no shift.
    timeData["dateUnix"] = static_cast<long long>(value) + 3600LL * (convert ? zone : 0);
    timeData["timezone"] = zone;
    nlohmann::json event;
    event["type"] = VARNO_TEST_API::EVENT_TIME;
    event["data"]["timeData"] = timeData;
    testApi->addEvent(event.dump(4));
}
