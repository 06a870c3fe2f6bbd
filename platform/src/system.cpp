#include "platform/system.h"
#include "platform/root.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* kOffsetFile = "/var/lib/register_clock_offset";

std::mutex g_offsetMutex;
bool g_offsetLoaded = false;
long long g_offset = 0;

bool underRoot() { return !Platform_Root().empty(); }

long long offset()
{
    std::lock_guard<std::mutex> lk(g_offsetMutex);
    if (!g_offsetLoaded) {
        g_offsetLoaded = true;
        std::ifstream in(Platform_Path(kOffsetFile));
        long long v = 0;
        if (in >> v)
            g_offset = v;
    }
    return g_offset;
}

void mkdirs(const std::string& path)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

void recordEvent(const char* what)
{
    std::string f = Platform_EventFile();
    mkdirs(f);
    std::ofstream out(f, std::ios::app);
    out << what << "\n";
}
} // namespace

void Platform_Now(struct timespec* ts)
{
    clock_gettime(CLOCK_REALTIME, ts);
    if (underRoot())
        ts->tv_sec += static_cast<time_t>(offset());
}

time_t Platform_Time()
{
    struct timespec ts;
    Platform_Now(&ts);
    return ts.tv_sec;
}

int Platform_SetClock(time_t t)
{
    if (!underRoot()) {
        struct timespec ts{t, 0};
        return clock_settime(CLOCK_REALTIME, &ts);
    }
    long long off = static_cast<long long>(t) - static_cast<long long>(::time(nullptr));
    std::string f = Platform_Path(kOffsetFile);
    mkdirs(f);
    std::ofstream out(f, std::ios::trunc);
    out << off << "\n";
    if (!out) {
        errno = EIO;
        return -1;
    }
    std::lock_guard<std::mutex> lk(g_offsetMutex);
    g_offset = off;
    g_offsetLoaded = true;
    return 0;
}

std::string Platform_EventFile() { return Platform_Path("/var/log/register_events"); }

void Platform_Reboot()
{
    if (underRoot()) {
        recordEvent("reboot");
        std::_Exit(0);
    }
    ::sync();
    ::reboot(RB_AUTOBOOT);
    std::_Exit(1);
}

void Platform_PowerOff()
{
    if (underRoot()) {
        recordEvent("poweroff");
        std::_Exit(0);
    }
    ::sync();
    ::reboot(RB_POWER_OFF);
    std::_Exit(1);
}
