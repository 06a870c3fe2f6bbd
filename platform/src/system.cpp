#include "platform/system.h"
#include "platform/root.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <mutex>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* kOffsetFile = "/var/lib/register_clock_offset";

// The offset in force, re-read whenever the root's file changes, so that a
// clock set by any program of the root is followed by all of them.
std::mutex g_offsetMutex;
struct OffsetCache {
    std::string path;
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime{};
    off_t size = 0;
    long long value = 0;
    bool read = false;  // the file was looked at since the path was set
} g_cache;

bool underRoot() { return !Platform_Root().empty(); }

bool parseOffset(const std::string& text, long long& out)
{
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s || errno)
        return false;
    while (*end == '\n' || *end == ' ')
        ++end;
    if (*end)
        return false;
    out = v;
    return true;
}

// Changes in the offset file's directory. While none came, the value read
// last still holds: one read of a non-blocking descriptor instead of a stat
// of the path on every reading of the clock. The writer's rename or close
// queues its event before it returns, so a change is never missed by a
// reading that follows it. Guarded by g_offsetMutex.
struct OffsetWatch {
    int fd = -1;

    void drop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    enum Seen { Unchanged, Changed, Unwatched };

    // Watches the directory of `path`; false when it cannot (no directory).
    bool set(const std::string& path)
    {
        drop();
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const std::string dir = path.substr(0, path.rfind('/'));
        const uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(), mask) < 0) {
            drop();
            return false;
        }
        return true;
    }

    // What happened in the watched directory since the last call;
    // Unwatched when no watch is set.
    Seen look()
    {
        if (fd < 0)
            return Unwatched;
        bool changed = false, gone = false;
        alignas(struct inotify_event) char buf[1024];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            changed = true;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
                if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW))
                    gone = true;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            }
        }
        if (gone)
            drop();
        return changed ? Changed : Unchanged;
    }
} g_watch;

// A child made by fork shares the parent's descriptor, so a reading of one
// would take the other's events: the child watches on its own.
const int g_watchForkHandler = [] {
    return pthread_atfork(nullptr, nullptr, [] {
        g_watch.fd = -1;  // the parent's: left open for it
    });
}();

long long offset()
{
    std::string path = Platform_Path(kOffsetFile);
    std::lock_guard<std::mutex> lk(g_offsetMutex);
    if (path != g_cache.path) {
        g_cache = OffsetCache();
        g_cache.path = path;
        g_watch.drop();  // another root
    }
    OffsetWatch::Seen seen = g_watch.look();
    if (seen == OffsetWatch::Unchanged && g_cache.read)
        return g_cache.value;
    g_cache.read = true;
    struct stat st;
    bool present = ::stat(path.c_str(), &st) == 0;
    if (!present) {
        if (g_cache.present)
            g_cache.value = 0;
        g_cache.present = false;
        return g_cache.value;
    }
    // Watched from the first time the file is there (its directory then is
    // too); until then one stat per reading, as without a watch.
    if (seen == OffsetWatch::Unwatched && g_watch.set(path))
        seen = OffsetWatch::Changed;
    // A change the watch saw is read even when the file looks the same: a
    // rewrite in place within one tick of the file clock keeps its size and
    // its time.
    if (seen == OffsetWatch::Unwatched && g_cache.present && st.st_dev == g_cache.dev && st.st_ino == g_cache.ino &&
        st.st_size == g_cache.size && st.st_mtim.tv_sec == g_cache.mtime.tv_sec &&
        st.st_mtim.tv_nsec == g_cache.mtime.tv_nsec)
        return g_cache.value;
    g_cache.present = true;
    g_cache.dev = st.st_dev;
    g_cache.ino = st.st_ino;
    g_cache.size = st.st_size;
    g_cache.mtime = st.st_mtim;
    std::string text;
    if (S_ISREG(st.st_mode)) {
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buf[64];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            text.assign(buf, n);
        }
    }
    long long v = 0;
    if (parseOffset(text, v))
        g_cache.value = v;
    else
        std::fprintf(stderr, "clock offset file %s holds no number: ignored\n", path.c_str());
    return g_cache.value;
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

// Clock changes made by this process (callers that keep the offset).
std::atomic<unsigned> g_clockChanges{0};

} // namespace

void Platform_Now(struct timespec* ts)
{
    clock_gettime(CLOCK_REALTIME, ts);
    if (underRoot())
        ts->tv_sec += static_cast<time_t>(offset());
}

long long Platform_ClockOffset() { return underRoot() ? offset() : 0; }

unsigned Platform_ClockChanges() { return g_clockChanges.load(); }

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
        const int r = clock_settime(CLOCK_REALTIME, &ts);
        ++g_clockChanges;
        return r;
    }
    long long off = static_cast<long long>(t) - static_cast<long long>(::time(nullptr));
    std::string f = Platform_Path(kOffsetFile);
    mkdirs(f);
    // Written whole under another name and renamed, so that another program
    // of the root never reads half a number.
    std::string tmp = f + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << off << "\n";
        out.flush();
        if (!out) {
            ::unlink(tmp.c_str());
            errno = EIO;
            return -1;
        }
    }
    if (::rename(tmp.c_str(), f.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    ++g_clockChanges;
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
