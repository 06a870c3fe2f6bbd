// TimeSyncAbstract: the services and the first-start flag; the
// synchronisation and its screens are placeholders answering failure.
#include "timeSyncAbstract.h"

#include "filesvo.h"
#include "logstore/logstore.h"

// Takes its services from the caller and, while being built, looks for the timestamp file to
// detect a first start. The members are initialised before the body runs, so the check can already
// use the file store.
TimeSyncAbstract::TimeSyncAbstract(const std::shared_ptr<Lcd>& lcd_, const std::shared_ptr<Keypad>& keypad_,
                                   const std::shared_ptr<FilesVO>& files_, const std::shared_ptr<Convert>& convert_,
                                   const std::shared_ptr<HttpsExchange>& exchange_)
    : lcd(lcd_), keypad(keypad_), files(files_), convert(convert_), exchange(exchange_)
{
    readFirstStartFlag();
}

void TimeSyncAbstract::readFirstStartFlag()
{
    // Without a file store the flag keeps its previous value, and the lookup below is never
    // reached through a null pointer.
    if (!files) {
        logERR_c(0, "%s Ошибка получения флага первого запуска!", __func__);
        return;
    }
    // Only an explicit "not exists" answer raises the flag; any other result leaves it unchanged,
    // never clears it.
    if (files->isFileExist("timestamp") == FilesVO::FILE_NOT_EXISTS)
        firstStart = true;
}

bool TimeSyncAbstract::sync(const std::string& fn, const bool& show)
{
    // Both arguments are kept although the call returns false.
    fnNumber = fn;
    showOnLoader = show;
    logWARN_c(0, "%s not built", "TimeSyncAbstract::sync");
    return false;
}

void TimeSyncAbstract::timeUpdate(Lcd::TIME_UPDATE_MODE)
{
    logWARN_c(0, "%s not built", "TimeSyncAbstract::timeUpdate");
}

void TimeSyncAbstract::timeZoneUpdate() { logWARN_c(0, "%s not built", "TimeSyncAbstract::timeZoneUpdate"); }

bool TimeSyncAbstract::fillTimeFromFS()
{
    logWARN_c(0, "%s not built", "TimeSyncAbstract::fillTimeFromFS");
    return false;
}

time_t TimeSyncAbstract::getTimeStamp()
{
    logWARN_c(0, "%s not built", "TimeSyncAbstract::getTimeStamp");
    // Zero would be a valid time_t, so failure is -1.
    return -1;
}

void TimeSyncAbstract::dateTimeEvent(int, time_t)
{
    logWARN_c(0, "%s not built", "TimeSyncAbstract::dateTimeEvent");
}
