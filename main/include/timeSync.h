// TimeSync: the time synchronisation with the fiscal-core client and the
// configuration database. Whether NTP may be used is decided from the shift
// state, which is not asked yet: until then NTP counts as not allowed.
#pragma once
#include "timeSyncAbstract.h"

class BIOS;
class sqlWrapper;

class TimeSync : public TimeSyncAbstract {
public:
    TimeSync(const std::shared_ptr<Lcd>& lcd, const std::shared_ptr<Keypad>& keypad,
             const std::shared_ptr<FilesVO>& files, const std::shared_ptr<Convert>& convert,
             const std::shared_ptr<HttpsExchange>& exchange, const std::shared_ptr<BIOS>& bios,
             const std::shared_ptr<sqlWrapper>& sql);

    bool isNtpAllowed() const { return ntpAllowed; }

protected:
    std::shared_ptr<BIOS> bios;
    std::shared_ptr<sqlWrapper> sql;
    bool ntpAllowed = false;
};
