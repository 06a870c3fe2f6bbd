// TimeSync: the steps of the time synchronisation. Each returns the next
// state; a source that fails hands over to the next one, and the user's
// entry is the last resort.
#include "timeSync.h"

#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "convert.h"
#include "filesvo.h"
#include "https_exchange.h"
#include "logstore/logstore.h"
#include "ntpd.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "ux.h"

#include <condition_variable>
#include <mutex>

namespace {

// Contains the steps of a state machine that finds the right time and sets the clocks. A step puts
// its result into the shared workTime and returns the state to go to next. After NTP or the user's
// entry, stepUpdateOffset stores how far the FS time is from workTime; when the FS is the source,
// stepDateOffset takes that stored difference off again. Both ways end in stepDateSave, so
// workTime must be set before TIME_SYNC_SAVE is returned.
const char* const kFs = "ФН";

// One second on the tick source between two attempts to reach the core.
void pauseSecond()
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // The condition is constantly false and nothing notifies cv, so the wait ends by its timeout.
    Platform_TickWaitFor(cv, lock, Platform_MsToTicks(1000), [] { return false; });
}

void logStep(const char* step, const char* state)
{
    logERR_c(20, CP866_TEXT("%s Шаг синхронизации : %s"), step, state);
}

bool transportEdition()
{
    const AmI* edition = AmI::instance(std::string());
    return edition->aBus() || edition->aCourier();
}

}  // namespace

TimeSync::TimeSync(const std::shared_ptr<Lcd>& lcd_, const std::shared_ptr<Keypad>& keypad_,
                   const std::shared_ptr<FilesVO>& files_, const std::shared_ptr<Convert>& convert_,
                   const std::shared_ptr<HttpsExchange>& exchange_, const std::shared_ptr<BIOS>& bios_,
                   const std::shared_ptr<sqlWrapper>& sql_)
    : TimeSyncAbstract(lcd_, keypad_, files_, convert_, exchange_), bios(bios_), sql(sql_)
{
}

bool TimeSync::sync(const std::string& fn, const bool& show)
{
    if (!ntpDecided && bios && bios->rus()) {
        // Asked once the core is reached: a shift open then keeps NTP off
        // for the program's whole run.
        ntpDecided = true;
        // The decision is already marked as made: if the status cannot be read, ntpAllowed keeps
        // its value and is not looked at again here.
        if (bios->rus()->fs_status_get() && bios->rus()->isShiftOpen_get()) {
            ntpAllowed = false;
            logERR_c(20, CP866_TEXT("%s Синхронизация времени недоступна при открытой смене!!"), __PRETTY_FUNCTION__);
        }
    }
    return TimeSyncAbstract::sync(fn, show);
}

bool TimeSync::allInit()
{
    // The exchange is not in this list: stepDateFromNtp tests it on its own and can go on to
    // another source without it.
    return lcd && keypad && files && convert && bios && bios->rus() && bios->bel() && sql;
}

bool TimeSync::servicesReady(const char* step)
{
    if (allInit())
        return true;
    logERR_c(20, CP866_TEXT("%s Ошибка! Нулевые указатели!"), step);
    return false;
}

bool TimeSync::fsStatusGet() { return bios && bios->rus() && bios->rus()->fs_status_get(); }

// Returns true when the text was put on a loader that is already running; it does not start one.
bool TimeSync::caption(const std::string& l1, const std::string& l2)
{
    UX* ux = UX::instance();
    if (!showOnLoader || !ux->getLoaderStatus())
        return false;
    ux->setLoaderString(l1, l2, "", NOTIFICATION_LOAD_SCREEN);
    return true;
}

// Keeps the loader's state and rows before switching it off, so that loaderBack can restore them
// after a step that uses the screen.
TimeSync::LoaderState TimeSync::loaderOff()
{
    UX* ux = UX::instance();
    LoaderState s;
    s.on = ux->getLoaderStatus();
    ux->getLoaderString(s.l1, s.l2, s.l3);
    if (s.on)
        ux->loader(false);
    return s;
}

void TimeSync::loaderBack(const LoaderState& s, const std::string& l1, const std::string& l2)
{
    // A loader that was off before the step is not switched on by it.
    if (!s.on)
        return;
    UX* ux = UX::instance();
    if (showOnLoader)
        ux->setLoaderString(l1, l2, "", NOTIFICATION_LOAD_SCREEN);
    else
        ux->setLoaderString(s.l1, s.l2, s.l3, NOTIFICATION_UNDEFINED);
    ux->loader(true);
}

void TimeSync::logStamp(const char* step, time_t stamp, time_t now)
{
    logERR_c(20, CP866_TEXT("%s Время из timestamp : %s (GMT)"), step, Convert::getStrFullDateTimeUtc(stamp).c_str());
    logERR_c(20, CP866_TEXT("%s Время текущее      : %s (GMT)"), step, Convert::getStrFullDateTimeUtc(now).c_str());
}

int TimeSync::stepTimeZone()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_TIME_ZONE");
    if (caption(CP866_TEXT("Определение"), CP866_TEXT("час. пояса")))
        UX::instance()->loader(true);
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    // The zone is offered until the first successful pass through stepDateSave, which clears
    // firstStart.
    if (!firstStart)
        return TIME_SYNC_FROM_NTP;
    const LoaderState s = loaderOff();
    timeZoneUpdate();
    loaderBack(s, CP866_TEXT("Установка"), CP866_TEXT("час. пояса"));
    return TIME_SYNC_FROM_NTP;
}

int TimeSync::stepDateFromNtp()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_FROM_NTP");
    const bool transport = transportEdition();
    caption(CP866_TEXT("Синхронизация"), CP866_TEXT("с NTP серверами"));
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    if (!ntpAllowed) {
        logERR_c(20, CP866_TEXT("%s Отрыта смена при попытке синхронизации через NTP!"), __PRETTY_FUNCTION__);
        return TIME_SYNC_FROM_FS;
    }
    logERR_c(20, CP866_TEXT("%s Попытка получения времени NTP"), __PRETTY_FUNCTION__);
    bool synced = false;
    // Without a resolved site server no attempt is made, and synced stays false as after a failed
    // one.
    if (exchange && exchange->isSiteServerResolved()) {
        Ntpd* clock = ntpd();
        // The daemon is stopped for the forced synchronisation and started again whatever its
        // result.
        clock->stopNtpd();
        synced = clock->forceTimeSync();
        clock->startNtpd();
    }
    // Read after the attempt, so on success it is the corrected clock.
    workTime = convert->cur_unixtime_get();
    if (synced) {
        logERR_c(20, CP866_TEXT("%s Получение времени NTP : %s !!!"), __PRETTY_FUNCTION__,
                 Convert::getStrFullDateTime(workTime).c_str());
        dateTimeEvent(SOURCE_NTPD, workTime);
        // Transport editions save at once and leave the FS offset alone; the others first bring it
        // in line with the new time. On failure the former end here and the latter turn to the FS.
        if (transport) {
            AmI::instance(std::string())->timeSynchronised = true;
            return TIME_SYNC_SAVE;
        }
        return TIME_SYNC_UPDATE_OFFSET;
    }
    logERR_c(20, CP866_TEXT("%s ОШИБКА получения времени NTP"), __PRETTY_FUNCTION__);
    return transport ? TIME_SYNC_EXIT : TIME_SYNC_FROM_FS;
}

int TimeSync::stepDateFromFs()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_FROM_FS");
    // Stands before the general check on purpose of order: a missing bios leads to the user step,
    // whose own check then ends the run, and without fiscal mode the user is asked.
    if (!bios || !bios->rus() || !bios->rus()->isFiscalMode_get())
        return TIME_SYNC_BY_USER;
    caption(CP866_TEXT("Синхронизация"), std::string(CP866_TEXT("с ")) + CP866_TEXT(kFs));
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    if (fsStatusGet())
        return TIME_SYNC_OFFSET;
    logERR_c(20, CP866_TEXT("%s Ошибка получения статуса %s !!!"), __PRETTY_FUNCTION__, CP866_TEXT(kFs));
    return TIME_SYNC_BY_USER;
}

int TimeSync::stepDateByUser()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_BY_USER");
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    const time_t stamp = getTimeStamp();
    // A stamp of -1 skips the comparison and goes straight to the question.
    if (stamp != -1) {
        const time_t now = convert->cur_unixtime_get();
        logStamp(__PRETTY_FUNCTION__, stamp, now);
        // A clock ahead of the stamp is taken without asking: stamp 1000 and clock 1500 give
        // workTime 1500. An equal or earlier clock is moved to the stamp and the user is asked.
        if (now > stamp) {
            logERR_c(20, CP866_TEXT("%s Установка текущего времени (timestamp < текущего)"), __PRETTY_FUNCTION__);
            workTime = now;
            // The offset is updated when the number is valid and the FS status can be read;
            // otherwise the time is saved directly.
            if (!convert->isFnNumberValid(bios->rus()->fs_number_get()))
                return TIME_SYNC_SAVE;
            return fsStatusGet() ? TIME_SYNC_UPDATE_OFFSET : TIME_SYNC_SAVE;
        }
        // The clock is behind the last saved time: start the entry from there.
        ntpd()->setSystemClock(stamp);
    }
    LoaderState s = loaderOff();
    const time_t t = askTime();
    loaderBack(s, CP866_TEXT("Установка"), CP866_TEXT("времени"));

    // Starts above 0, so the advice depends on a successful reading of 0 or less.
    int millivolts = 1;
    if (bios->getBatteryVoltage(millivolts) && millivolts <= 0) {
        UX* ux = UX::instance();
        s = loaderOff();
        ux->drawInfoMess(CP866_TEXT("Рекомендуем"), CP866_TEXT("заменить"), CP866_TEXT("батарейку"), " ");
        ux->wait(KEY_ENTER, KEY_CANCEL, 5000000);
        // Restored by hand because loaderBack would replace the rows by a new caption when
        // showOnLoader is set; here the previous rows return in both cases.
        if (s.on) {
            ux->setLoaderString(s.l1, s.l2, s.l3, showOnLoader ? NOTIFICATION_LOAD_SCREEN : NOTIFICATION_UNDEFINED);
            ux->loader(true);
        }
    }
    workTime = t;
    dateTimeEvent(SOURCE_USER, t);
    return fsStatusGet() ? TIME_SYNC_UPDATE_OFFSET : TIME_SYNC_SAVE;
}

int TimeSync::stepDateSave()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_SAVE");
    caption(CP866_TEXT("Сохранение"), CP866_TEXT("изменений"));
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    files->save_in_file(TIMESTAMP_FILE, std::to_string(static_cast<long>(workTime)));
    // The zone was chosen and the time saved: the periodic synchronisation
    // of the transport editions must not offer the zone again over a sale.
    firstStart = false;
    Ntpd* clock = ntpd();
    // The system clock is set before the hardware clock, whose call is given no time of its own.
    clock->setSystemClock(workTime);
    clock->setHardwareClock();
    logERR_c(20, CP866_TEXT("%s Установка времени в систему : %s (текущий часовой пояс)"), __PRETTY_FUNCTION__,
             Convert::getStrFullDateTime(workTime).c_str());
    logERR_c(20, CP866_TEXT("%s Переинициализация общения по протоколу Солум"), __PRETTY_FUNCTION__);
    // The connection is marked as down and then built up again with a second between attempts.
    // There is no limit on them, so the step returns once the core is reached.
    bios->setConnected(false);
    while (!bios->initConnection())
        pauseSecond();
    return TIME_SYNC_EXIT;
}

int TimeSync::stepDateOffset()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_OFFSET");
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    if (!fillTimeFromFS()) {
        logERR_c(20, CP866_TEXT("%s Ошибка получения времени из %s!"), __PRETTY_FUNCTION__, CP866_TEXT(kFs));
        return TIME_SYNC_BY_USER;
    }
    workTime = convert->cur_unixtime_get();
    long offset = 0;
    if (!sql->getFsTime(fnNumber, offset)) {
        logERR_c(20, CP866_TEXT("%s Ошибка получения смещения времени %s!"), __PRETTY_FUNCTION__, CP866_TEXT(kFs));
        return TIME_SYNC_BY_USER;
    }
    fsOffset = static_cast<time_t>(offset);
    const time_t stamp = getTimeStamp();
    logStamp(__PRETTY_FUNCTION__, stamp, workTime);
    // With NTP barred by an open shift, a clock that is not behind the stamp is kept; the FS time
    // is used when it is behind.
    if (!ntpAllowed && stamp <= workTime) {
        workTime = convert->cur_unixtime_get();
        return TIME_SYNC_SAVE;
    }
    // Reverses stepUpdateOffset: an FS time of 10000 with a stored offset of 300 gives 9700.
    workTime = fsTime - fsOffset;
    logERR_c(20, CP866_TEXT("%s Смещение времени %s : %d"), __PRETTY_FUNCTION__, CP866_TEXT(kFs),
             static_cast<int>(fsOffset));
    logERR_c(20, CP866_TEXT("%s Время %s            : %d"), __PRETTY_FUNCTION__, CP866_TEXT(kFs),
             static_cast<int>(fsTime));
    logERR_c(20, CP866_TEXT("%s Время из %s с учетом смещения : %d"), __PRETTY_FUNCTION__, CP866_TEXT(kFs),
             static_cast<int>(workTime));
    dateTimeEvent(SOURCE_FS, workTime);
    return TIME_SYNC_SAVE;
}

int TimeSync::stepUpdateOffset()
{
    logStep(__PRETTY_FUNCTION__, "TIME_SYNC_UPDATE_OFFSET");
    if (!servicesReady(__PRETTY_FUNCTION__))
        return TIME_SYNC_EXIT;
    if (fillTimeFromFS()) {
        // Positive when the FS is ahead: 10000 against a workTime of 9700 gives 300.
        fsOffset = fsTime - workTime;
    } else {
        logERR_c(20, CP866_TEXT("%s Ошибка получения времени из %s, offset = 0, НЕ РАСЧИТАН!"), __PRETTY_FUNCTION__,
                 CP866_TEXT(kFs));
        // The 0 is stored below as well and replaces an earlier offset, so stepDateOffset would
        // then take the FS time unchanged.
        fsOffset = 0;
    }
    logERR_c(20, CP866_TEXT("%s Смещение времени %s (%d)"), __PRETTY_FUNCTION__, CP866_TEXT(kFs),
             static_cast<int>(fsOffset));
    sql->setFsTime(fnNumber, static_cast<long>(fsOffset));
    return TIME_SYNC_SAVE;
}

bool TimeSync::fillTimeFromFS()
{
    if (!bios || !bios->rus()) {
        logERR_c(20, CP866_TEXT("%s Нулевой указатель на объект BIOS !!!"), __PRETTY_FUNCTION__);
        return false;
    }
    if (!fsStatusGet()) {
        logERR_c(20, CP866_TEXT("%s Ошибка получения статуса %s !!!"), __PRETTY_FUNCTION__, CP866_TEXT(kFs));
        return false;
    }
    Convert::DATE_ISO_8601 date{};
    // Returns before fsTime is written, so after a failure it still holds its former value and
    // callers must go by the result.
    if (!bios->rus()->getFNDateTime(date))
        return false;
    // The value is kept as the FS gives it; applying the offset is left to stepDateOffset.
    fsTime = convert ? convert->dateISO8601toTimeT(date) : 0;
    logERR_c(20, CP866_TEXT("%s Полученное время из %s : %s (без изменения)!!!"), __PRETTY_FUNCTION__,
             CP866_TEXT(kFs), Convert::getStrFullDateTimeUtc(fsTime).c_str());
    return true;
}
