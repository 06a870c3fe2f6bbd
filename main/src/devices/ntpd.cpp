// Ntpd: the singleton and its flag; the daemon, clock and zone operations
// are placeholders that log one line and answer failure.
#include "ntpd.h"

#include "not_built.h"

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

void Ntpd::startNtpd() { notBuilt("Ntpd::startNtpd"); }

int Ntpd::stopNtpd()
{
    notBuilt("Ntpd::stopNtpd");
    return -1;
}

int Ntpd::setHardwareClock()
{
    notBuilt("Ntpd::setHardwareClock");
    return -1;
}

int Ntpd::setSystemClock(const time_t&)
{
    notBuilt("Ntpd::setSystemClock");
    return -1;
}

std::vector<Ntpd::Zone> Ntpd::getZoneinfo() const
{
    notBuilt("Ntpd::getZoneinfo");
    return {};
}

uint32_t Ntpd::getCurrentZoneIndex()
{
    notBuilt("Ntpd::getCurrentZoneIndex");
    return 0;
}

bool Ntpd::changeTimeZone(uint32_t)
{
    notBuilt("Ntpd::changeTimeZone");
    return false;
}
