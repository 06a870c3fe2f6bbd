// regclock --root DIR (--jump SECONDS | --set "YYYY-MM-DD hh:mm:ss" | --show)
// Moves the time of a root's running programs: --jump moves their ticks
// forward, --set sets the root's wall clock (never the host's), --show
// prints both.
#include "platform/root.h"
#include "platform/system.h"
#include "platform/ticks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {
// Returns 2, the code also used for a value that cannot be parsed; 1 is kept for a change that
// could not be made.
int usage()
{
    std::fprintf(stderr,
                 "usage: regclock --root DIR (--jump SECONDS | --set \"YYYY-MM-DD hh:mm:ss\" | --show)\n");
    return 2;
}

bool parseSeconds(const char* s, unsigned long long& out)
{
    // strtoull accepts a minus sign and wraps the number round, so signs are refused up front.
    if (!*s || *s == '-' || *s == '+')
        return false;
    char* end = nullptr;
    // strtoull reports an overflow only through errno, which has to be cleared first.
    errno = 0;
    out = std::strtoull(s, &end, 10);
    // The cap of 100 years is 3,153,600,000 seconds, so the multiplication by 100 in main stays
    // far inside 64 bits.
    return !errno && *end == 0 && out <= 100ull * 365 * 86400;
}

bool parseDate(const char* s, time_t& out)
{
    struct tm tm{};
    const char* end = strptime(s, "%Y-%m-%d %H:%M:%S", &tm);
    // Text left over after the seconds is refused as well as a date that does not match.
    if (!end || *end)
        return false;
    // With -1, mktime works out itself whether daylight saving time applies. The text is read as
    // local time, the same way --show prints it.
    tm.tm_isdst = -1;
    out = mktime(&tm);
    return out != static_cast<time_t>(-1);
}
} // namespace

int main(int argc, char** argv)
{
    std::string root, action, value;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if ((a == "--jump" || a == "--set") && i + 1 < argc && action.empty()) {
            // A second action finds `action` already filled and ends in usage(), so one call does
            // one thing.
            action = a;
            value = argv[++i];
        } else if (a == "--show" && action.empty())
            action = a;
        else
            return usage();
    }
    if (root.empty() || action.empty())
        return usage();
    // Only ever the root's clock: the host's is never set from here.
    ::setenv("REGISTER_ROOT", root.c_str(), 1);
    if (action == "--jump") {
        unsigned long long s = 0;
        if (!parseSeconds(value.c_str(), s)) {
            std::fprintf(stderr, "regclock: --jump wants a whole number of seconds, forward only: %s\n", value.c_str());
            return 2;
        }
        // Ticks are hundredths of a second: --jump 90 passes 9000.
        if (Platform_TicksJump(s * 100) != 0) {
            std::fprintf(stderr, "regclock: cannot write %s\n", Platform_TicksJumpFile().c_str());
            return 1;
        }
        return 0;
    }
    if (action == "--set") {
        time_t t = 0;
        if (!parseDate(value.c_str(), t)) {
            std::fprintf(stderr, "regclock: --set wants \"YYYY-MM-DD hh:mm:ss\": %s\n", value.c_str());
            return 2;
        }
        if (Platform_SetClock(t) != 0) {
            std::fprintf(stderr, "regclock: cannot set the clock of %s: %s\n", root.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    }
    // Only --show is left here. It reads the clock through the platform after REGISTER_ROOT was
    // set, so it shows the time of the chosen root.
    time_t now = Platform_Time();
    struct tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // The total is split into seconds and hundredths: 9050 ticks print as 90.50.
    unsigned long long jump = Platform_TicksJumpTotal();
    std::printf("clock %s\nticks jumped %llu.%02llu s\n", buf, jump / 100, jump % 100);
    return 0;
}
