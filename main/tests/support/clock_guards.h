// Fixed time zone and register clock for one test, put back afterwards.
// Zones are POSIX TZ strings, so no tz database is needed.
#pragma once

#include "platform/system.h"

#include <cstdlib>
#include <ctime>
#include <string>

class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz)
    {
        if (const char* p = std::getenv("TZ")) {
            saved_ = p;
            had_ = true;
        }
        set(tz);
    }
    ~ZoneGuard() { set(had_ ? saved_.c_str() : nullptr); }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

    static void set(const char* tz)
    {
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Sets the register's clock (Platform_Time) for the test.
class ClockGuard {
public:
    explicit ClockGuard(time_t now) { Platform_SetClock(now); }
    ~ClockGuard() { Platform_SetClock(::time(nullptr)); }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;
};
