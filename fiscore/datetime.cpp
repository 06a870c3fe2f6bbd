/*
 * Translates between the seven-byte date record and the platform clock, always in local time.
 * Reading breaks the platform's time down into the record's bytes; setting overlays a checked
 * record on the current local time, turns it back into a time stamp and moves the clock. Only
 * after that does a child process copy the system time to the hardware clock, and the caller waits
 * until that child ends.
 */
#include "datetime.h"

#include "CLogHelper.h"
#include "non_volatile_memory.h"
#include "platform/root.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeHardwareClock()
{
    char prog[] = "hwclock", utc[] = "-u", write[] = "-w";
    char* argv[] = {prog, utc, write, nullptr};
    pid_t pid = -1;
    int r = ::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
    if (r != 0) {
        CLOG(LOG_ERROR, "hwclock not started: %s", std::strerror(r));
        return;
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            CLOG(LOG_ERROR, "hwclock not awaited: %s", std::strerror(errno));
            return;
        }
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        CLOG(LOG_ERROR, "hwclock -u -w failed, status %d", st);
}

// The local time. With REGISTER_CORE_ZONE=root (a PC's whole register) in
// the zone of the root's link, which the main program changes while the
// core runs, as the board's libc reads the board's own.
void localTime(time_t now, struct tm& t)
{
    // Read from the environment once, at the first call; a later change of the variable has no
    // effect.
    static const bool followRoot = [] {
        const char* zone = std::getenv("REGISTER_CORE_ZONE");
        return zone != nullptr && std::strcmp(zone, "root") == 0;
    }();
    if (followRoot)
        Platform_FollowRootZone();
    localtime_r(&now, &t);
}

} // namespace

bool DateTime_Set(const uint8_t* date)
{
    const uint16_t year = GetLE16(date + 2);
    if (date[6] > 59 || date[5] > 59 || date[4] > 23 || date[0] < 1 || date[0] > 31 || date[1] < 1 ||
        date[1] > 12 || year < 1900)
        return false;
    time_t now = Platform_Time();
    struct tm t;
    localTime(now, t);
    t.tm_mday = date[0];
    t.tm_mon = date[1] - 1;
    t.tm_year = year - 1900;
    t.tm_hour = date[4];
    t.tm_min = date[5];
    t.tm_sec = date[6];
    // The copied flag belongs to today's date. With -1 mktime works out daylight saving for the
    // new date, so a summer date set in winter keeps its hour.
    t.tm_isdst = -1;
    time_t target = mktime(&t);
    if (target == static_cast<time_t>(-1) || Platform_SetClock(target) != 0) {
        CLOG(LOG_ERROR, "clock not set: %s", std::strerror(errno));
        return false;
    }
    // A failure here is only logged: the system clock has already moved, so the result stays true.
    writeHardwareClock();
    return true;
}

void DateTime_Get(uint8_t* date)
{
    time_t now = Platform_Time();
    struct tm t;
    localTime(now, t);
    date[0] = static_cast<uint8_t>(t.tm_mday);
    date[1] = static_cast<uint8_t>(t.tm_mon + 1);
    PutLE16(date + 2, static_cast<uint16_t>(t.tm_year + 1900));
    date[4] = static_cast<uint8_t>(t.tm_hour);
    date[5] = static_cast<uint8_t>(t.tm_min);
    date[6] = static_cast<uint8_t>(t.tm_sec);
}
