// Ntpd: the singleton and its flag; the daemon, clock and zone operations
// are placeholders that log one line and answer failure.
#include "ntpd.h"

#include "logstore/logstore.h"

std::atomic<Ntpd*> Ntpd::instance_{nullptr};

Ntpd* Ntpd::instance()
{
    Ntpd* cur = instance_.load();
    if (cur == nullptr) {
        Ntpd* made = new Ntpd();
        if (instance_.compare_exchange_strong(cur, made))
            return made;
        delete made;  // another thread made it first
    }
    return cur;
}

void Ntpd::releaseInstance() { delete instance_.exchange(nullptr); }

void Ntpd::startNtpd() { logWARN_c(0, "%s not built", "Ntpd::startNtpd"); }

int Ntpd::stopNtpd()
{
    logWARN_c(0, "%s not built", "Ntpd::stopNtpd");
    return -1;
}

int Ntpd::setHardwareClock()
{
    logWARN_c(0, "%s not built", "Ntpd::setHardwareClock");
    return -1;
}

int Ntpd::setSystemClock(const time_t&)
{
    logWARN_c(0, "%s not built", "Ntpd::setSystemClock");
    return -1;
}

std::vector<Ntpd::Zone> Ntpd::getZoneinfo() const
{
    logWARN_c(0, "%s not built", "Ntpd::getZoneinfo");
    return {};
}

uint32_t Ntpd::getCurrentZoneIndex()
{
    logWARN_c(0, "%s not built", "Ntpd::getCurrentZoneIndex");
    return 0;
}

bool Ntpd::changeTimeZone(uint32_t)
{
    logWARN_c(0, "%s not built", "Ntpd::changeTimeZone");
    return false;
}
