/*
 * Supplies a 32-bit count of 10 ms ticks and the waits built on it. The count comes from the
 * steady clock, from a manual counter, or, in jump mode, from the steady clock plus an offset that
 * other programs raise through a file watched by a thread. Waits register their condition and
 * mutex in a shared list, so that a move of the ticks can wake them to check their deadline again.
 * A wait must be entered with the caller's lock held.
 */
#include "platform/ticks.h"
#include "platform/root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
const char* kJumpFile = "/run/register_ticks_jump";

std::atomic<bool> g_manual{false};
std::atomic<uint32_t> g_manualTicks{0};
// Forward offset of jump mode, in ticks; only ever grows.
std::atomic<uint32_t> g_jumpTicks{0};

uint32_t realTicks()
{
    using namespace std::chrono;
    // Counting starts at the first call, not at process start; 1234 ms after it the result is 123.
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count() / 10);
}

// Every tick wait in progress, so that a move of the ticks can wake it.
struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
};
std::mutex g_waitersMutex;
std::list<Waiter> g_waiters;

void wakeAll()
{
    // Taking each waiter's mutex before the notify closes the gap between its
    // deadline check and its wait; waiters never hold their mutex while
    // taking g_waitersMutex, so the order is always registry, then waiter.
    std::lock_guard<std::mutex> lk(g_waitersMutex);
    for (Waiter& w : g_waiters) {
        std::lock_guard<std::mutex> wl(*w.mutex);
        w.cv->notify_all();
    }
}

// Leaves out untouched on failure, so callers preset it to 0 and a missing file counts as a total
// of 0.
bool readTotal(const std::string& path, uint64_t& out)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[32] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(buf, &end, 10);
    if (end == buf || errno || (*end && *end != '\n') || buf[0] == '-')
        return false;
    out = v;
    return true;
}

void mkdirs(const std::string& path)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

struct JumpWatch {
    bool enabled = false;
    uint64_t base = 0;  // the file's total when this program started
    std::string path;

    // The offset is the total's growth since start: base 500 and total 800 give 300 ticks. The
    // exchange loop only raises the value, and on success cur keeps the old one, so the test after
    // the loop wakes the waiters just when this call raised it.
    void follow()
    {
        uint64_t total = 0;
        if (!readTotal(path, total) || total < base)
            return;
        uint64_t d = std::min<uint64_t>(total - base, UINT32_MAX);
        uint32_t cur = g_jumpTicks.load();
        while (d > cur && !g_jumpTicks.compare_exchange_weak(cur, static_cast<uint32_t>(d))) {
        }
        if (d > cur)
            wakeAll();
    }

    void run(int fd)
    {
        alignas(struct inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            follow();
        }
    }
};

JumpWatch& jumpWatch()
{
    static JumpWatch* w = [] {
        auto* jw = new JumpWatch;  // lives as long as the watcher thread
        const char* mode = std::getenv("REGISTER_TICKS");
        if (!mode || std::strcmp(mode, "jump") != 0)
            return jw;
        if (Platform_Root().empty()) {
            std::fprintf(stderr, "REGISTER_TICKS=jump ignored: no REGISTER_ROOT\n");
            return jw;
        }
        jw->path = Platform_Path(kJumpFile);
        mkdirs(jw->path);
        // The base is read before the watch is set, so a jump falling between the two shows up in
        // the follow() below instead of being lost.
        readTotal(jw->path, jw->base);
        int fd = ::inotify_init1(IN_CLOEXEC);
        std::string dir = jw->path.substr(0, jw->path.rfind('/'));
        if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
            std::fprintf(stderr, "REGISTER_TICKS=jump: cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return jw;
        }
        jw->enabled = true;
        jw->follow();  // a jump made before the watch was set
        std::thread([jw, fd] { jw->run(fd); }).detach();
        return jw;
    }();
    return *w;
}

// The signed difference survives the wrap of the 32-bit count: ticks 5 and deadline 0xFFFFFFFE
// give 7, which is reached. Deadlines must therefore lie less than 2^31 ticks ahead.
bool reached(uint32_t deadline) { return static_cast<int32_t>(Platform_Ticks() - deadline) >= 0; }
} // namespace

uint32_t Platform_Ticks()
{
    if (g_manual.load())
        return g_manualTicks.load();
    if (!jumpWatch().enabled)
        return realTicks();
    return realTicks() + g_jumpTicks.load();
}

void Platform_SleepTicks(uint32_t n)
{
    if (g_manual.load() || n == 0)
        return;
    if (!jumpWatch().enabled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10ull * n));
        return;
    }
    // The false predicate leaves the deadline as the one way out. Going through the registered
    // wait lets a jump shorten the sleep, which sleep_for would not notice.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    Platform_TickWaitFor(cv, lk, n, [] { return false; });
}

void Platform_TicksSetManual(bool manual)
{
    // Only the switch into manual mode copies the real count; a repeated call with true keeps the
    // ticks advanced so far.
    if (manual && !g_manual.load())
        g_manualTicks.store(realTicks());
    g_manual.store(manual);
    wakeAll();
}

bool Platform_TicksManual() { return g_manual.load(); }

void Platform_TicksAdvance(uint32_t n)
{
    g_manualTicks.fetch_add(n);
    wakeAll();
}

// Rounds up, so that a wait is not cut short: 1 to 10 ms give 1 tick, 11 ms give 2. Results too
// large for 32 bits are capped.
uint32_t Platform_MsToTicks(uint64_t ms) { return static_cast<uint32_t>(std::min<uint64_t>((ms + 9) / 10, UINT32_MAX)); }

uint32_t Platform_UsToTicks(uint64_t us)
{
    return static_cast<uint32_t>(std::min<uint64_t>((us + 9999) / 10000, UINT32_MAX));
}

bool Platform_TickWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t deadline,
                            const std::function<bool()>& pred)
{
    // wakeAll takes the registry mutex and then the waiter's, so registering with the caller's
    // lock still held could deadlock. The predicate is first checked after the lock is retaken,
    // which covers changes made in between.
    lock.unlock();
    std::list<Waiter>::iterator self;
    {
        std::lock_guard<std::mutex> lk(g_waitersMutex);
        self = g_waiters.insert(g_waiters.end(), Waiter{&cv, lock.mutex()});
    }
    lock.lock();
    bool ok;
    for (;;) {
        ok = pred();
        if (ok)
            break;
        if (g_manual.load()) {
            if (reached(deadline))
                break;
            // No timeout is needed here: manual ticks move only through calls that end in wakeAll.
            cv.wait(lock);
            continue;
        }
        // One reading of the clock: a tick that passes between a check and
        // the wait's length would make the length wrap round.
        const int32_t left = static_cast<int32_t>(deadline - Platform_Ticks());
        if (left <= 0)
            break;
        cv.wait_for(lock, std::chrono::milliseconds(10ll * left));
    }
    // The entry points at the caller's condition and mutex, which may be gone after the return, so
    // it has to leave the registry first.
    lock.unlock();
    {
        std::lock_guard<std::mutex> lk(g_waitersMutex);
        g_waiters.erase(self);
    }
    lock.lock();
    return ok;
}

bool Platform_TickWaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ticks,
                          const std::function<bool()>& pred)
{
    return Platform_TickWaitUntil(cv, lock, Platform_Ticks() + ticks, pred);
}

std::string Platform_TicksJumpFile() { return Platform_Path(kJumpFile); }

uint64_t Platform_TicksJumpTotal()
{
    uint64_t total = 0;
    readTotal(Platform_TicksJumpFile(), total);
    return total;
}

int Platform_TicksJump(uint64_t ticks)
{
    std::string path = Platform_TicksJumpFile();
    mkdirs(path);
    // The lock sits on a file of its own because the rename replaces the total's file. It is held
    // from the reading to the rename, so two programs adding 300 and 200 to 500 reach 1000 and
    // neither jump is lost.
    int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        if (lockFd >= 0)
            ::close(lockFd);
        return -1;
    }
    uint64_t total = 0;
    readTotal(path, total);
    total += ticks;
    // Written whole under another name and renamed, so that a watcher never
    // reads a half-written number.
    std::string tmp = path + ".new";
    int rc = -1;
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
        bool ok = std::fprintf(f, "%llu\n", static_cast<unsigned long long>(total)) > 0;
        ok = (std::fclose(f) == 0) && ok;
        if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
            rc = 0;
        else
            ::unlink(tmp.c_str());
    }
    ::close(lockFd);
    return rc;
}
