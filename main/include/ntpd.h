// Ntpd: the process-wide time daemon control and the time-zone table. The
// NTP-use flag is built (start-up stores the inverse of the -n option and the
// menus read it); the operations that act on the system are not built yet:
// each logs that it is not there and answers failure. The singleton is made
// on the start-up thread before other threads ask.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class Ntpd {
public:
    // One entry of the zone table.
    struct Zone {
        std::string name;   // shown in the zone chooser
        int8_t offset = 0;  // whole hours from UTC
        std::string path;   // the zone file the local-time link points at
    };

    static Ntpd* instance();
    static void releaseInstance();
    virtual ~Ntpd() = default;

    void setFlagNtpdUse(const bool& use) { useNtpd.store(use); }
    bool getFlagNtpdUse() const { return useNtpd.load(); }

    virtual void startNtpd();
    // Shell status of the last command: -1 while not built.
    virtual int stopNtpd();
    virtual int setHardwareClock();
    virtual int setSystemClock(const time_t& seconds);
    virtual std::vector<Zone> getZoneinfo() const;
    virtual uint32_t getCurrentZoneIndex();
    virtual bool changeTimeZone(uint32_t index);

protected:
    Ntpd() = default;

private:
    std::atomic<bool> useNtpd{true};
    static std::atomic<Ntpd*> instance_;
};
