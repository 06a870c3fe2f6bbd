// Ntpd: the process-wide owner of the clock settings: the time-zone table,
// the local-time link, the system's NTP daemon (through its init script),
// one-shot NTP synchronisation and the hardware clock. Every command runs
// from an argument vector, never as a shell line. Under REGISTER_ROOT all
// paths are the root's and the clock is the root's: the host is never touched.
// The singleton is made on the start-up thread before other threads ask.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// One row of the zone table.
struct TimeZone {
    TimeZone(std::string gmt_, std::string name_, std::string file_, int8_t offset_)
        : gmt(std::move(gmt_)), name(std::move(name_)), file(std::move(file_)), offset(offset_)
    {
    }
    std::string gmt;     // "GMT+3"
    std::string name;    // shown in the zone chooser (CP866)
    std::string file;    // the zone file (a board path) the local-time link points at
    int8_t offset = 0;   // whole hours from UTC
};

class Ntpd {
public:
    using Zone = TimeZone;

    static Ntpd* instance();
    static void releaseInstance();
    virtual ~Ntpd() = default;

    void setFlagNtpdUse(const bool& use) { useNtpd.store(use); }
    bool getFlagNtpdUse() const { return useNtpd.load(); }

    virtual void startNtpd();
    // Exit status of the last command (killall), -1 when it could not run.
    virtual int stopNtpd();
    void restartNtpd();
    // ntpdate into /Varno/ntpd.log, then the hardware clock; false when
    // the NTP use is off or either step failed.
    virtual bool forceTimeSync();
    // Exit status of hwclock -w -u, -1 when it could not run.
    virtual int setHardwareClock();
    // 0, or -1 with errno set.
    virtual int setSystemClock(const time_t& seconds);
    virtual std::vector<TimeZone> getZoneinfo() const;
    // The row the local-time link points at, 0 when it points at none.
    virtual uint32_t getCurrentZoneIndex();
    virtual bool changeTimeZone(uint32_t index);
    bool updateZone(std::string file);
    bool updateZoneDefault();
    bool updateZoneDefaultWrapper();

    // Under REGISTER_ROOT: points TZ at the zone file the root's local-time
    // link names, so this program's local time follows the root's zone.
    static void followRootZone();

    static const char* ntpServer();
    static constexpr const char* kNtpLog = "/Varno/ntpd.log";
    static constexpr const char* kNtpdate = "/usr/bin/ntpdate";
    static constexpr const char* kHwclock = "/sbin/hwclock";
    static constexpr const char* kNtpScript = "/etc/init.d/S49ntp";
    static constexpr const char* kLocaltime = "/etc/localtime";
    static constexpr const char* kTzFile = "/etc/TZ";
    static constexpr const char* kDefaultZone = "/usr/share/zoneinfo/posix/Europe/Moscow";

protected:
    Ntpd();

private:
    enum class Relink { Done, NotRemoved, NotMade };
    // Replaces the local-time link by one to `file` (logged when it fails).
    Relink relink(const std::string& file);

    std::mutex mutex;
    std::vector<TimeZone> zones;
    std::atomic<bool> useNtpd{true};
    static std::atomic<Ntpd*> instance_;
};
