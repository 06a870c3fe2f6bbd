// TimeSyncAbstract: the services and the first-start flag; the
// synchronisation and its screens are placeholders answering failure.
#include "timeSyncAbstract.h"

#include "filesvo.h"
#include "logstore/logstore.h"
#include "not_built.h"
#include "ux.h"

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
    if (files->isFileExist("timestamp") == FilesVO::FILE_NOT_EXISTS)
        firstStart = true;
}

bool TimeSyncAbstract::sync(const std::string& fn, const bool& show)
{
    fnNumber = fn;
    showOnLoader = show;
    notBuilt("TimeSyncAbstract::sync");
    return false;
}

void TimeSyncAbstract::timeUpdate(Lcd::TIME_UPDATE_MODE)
{
    notBuilt("TimeSyncAbstract::timeUpdate");
}

void TimeSyncAbstract::timeZoneUpdate() { notBuilt("TimeSyncAbstract::timeZoneUpdate"); }

bool TimeSyncAbstract::fillTimeFromFS()
{
    notBuilt("TimeSyncAbstract::fillTimeFromFS");
    return false;
}

time_t TimeSyncAbstract::getTimeStamp()
{
    notBuilt("TimeSyncAbstract::getTimeStamp");
    return -1;
}

void TimeSyncAbstract::dateTimeEvent(int, time_t)
{
    notBuilt("TimeSyncAbstract::dateTimeEvent");
}
