// TimeSync: the steps of the time synchronisation over the fiscal-core
// client and the configuration database (the stored offset of each fiscal
// storage module's clock). Whether NTP may be used is decided at the first
// sync from the shift state: the Menu makes this object before the link to
// the fiscal core is up.
#pragma once
#include "timeSyncAbstract.h"

#include <string>
#include <vector>

class BIOS;
class sqlWrapper;

class TimeSync : public TimeSyncAbstract {
public:
    TimeSync(const std::shared_ptr<Lcd>& lcd, const std::shared_ptr<Keypad>& keypad,
             const std::shared_ptr<FilesVO>& files, const std::shared_ptr<Convert>& convert,
             const std::shared_ptr<HttpsExchange>& exchange, const std::shared_ptr<BIOS>& bios,
             const std::shared_ptr<sqlWrapper>& sql);

    bool sync(const std::string& fn, const bool& showOnLoader) override;
    bool fillTimeFromFS() override;
    bool fsStatusGet();
    bool isNtpAllowed() const { return ntpAllowed; }
    time_t getWorkTime() const { return workTime; }
    time_t getFsOffset() const { return fsOffset; }

protected:
    int stepTimeZone() override;
    int stepDateFromNtp() override;
    int stepDateFromFs() override;
    int stepDateByUser() override;
    int stepDateSave() override;
    int stepDateOffset() override;
    int stepUpdateOffset() override;
    bool allInit() override;

    std::shared_ptr<BIOS> bios;
    std::shared_ptr<sqlWrapper> sql;
    time_t workTime = 0;
    time_t fsTime = 0;
    time_t fsOffset = 0;
    bool ntpAllowed = true;

private:
    // The busy indicator around a dialog: off before it, then back with
    // the step's caption (showOnLoader) or the lines it had.
    struct LoaderState {
        bool on = false;
        std::string l1, l2, l3;
    };
    LoaderState loaderOff();
    void loaderBack(const LoaderState& state, const std::string& l1, const std::string& l2);
    // allInit, logged for the step when it fails.
    bool servicesReady(const char* step);
    // The step's caption over the indicator, when it is shown and wanted.
    bool caption(const std::string& l1, const std::string& l2);
    // The stamp and the clock, both in UTC, in the log.
    void logStamp(const char* step, time_t stamp, time_t now);
    bool ntpDecided = false;
};
