// TimeSync: holds the fiscal-core client and the configuration database
// beside the services of its base.
#include "timeSync.h"

TimeSync::TimeSync(const std::shared_ptr<Lcd>& lcd_, const std::shared_ptr<Keypad>& keypad_,
                   const std::shared_ptr<FilesVO>& files_, const std::shared_ptr<Convert>& convert_,
                   const std::shared_ptr<HttpsExchange>& exchange_, const std::shared_ptr<BIOS>& bios_,
                   const std::shared_ptr<sqlWrapper>& sql_)
    : TimeSyncAbstract(lcd_, keypad_, files_, convert_, exchange_), bios(bios_), sql(sql_)
{
}
