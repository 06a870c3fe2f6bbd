// Ntpd: the zone table, the local-time link, the NTP daemon and the clocks.
#include "ntpd.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/system.h"
#include "toolrun/tool_runner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Keeps the register's time right: a table of eleven zones, a local-time link pointing at one of
// them, and runs of outside tools that sync the system clock and copy it to the hardware clock. A
// zone change goes from changeTimeZone through updateZone to relink and, on success, on to
// forceTimeSync. The mutex covers the relinking, so updateZoneDefault, which updateZone calls with
// the lock held, takes no lock itself. Starting or restarting the daemon and forcing a sync do
// nothing unless getFlagNtpdUse() is true.
extern char** environ;

#ifndef VARNO_NTP_SERVER
// The NTP server ntpdate asks, set at build time.
#define VARNO_NTP_SERVER "ntp.varno.invalid"
#endif

std::atomic<Ntpd*> Ntpd::instance_{nullptr};

namespace {

const char* const kEuropeZoneDir = "/usr/share/zoneinfo/posix/Europe/";
const char* const kAsiaZoneDir = "/usr/share/zoneinfo/posix/Asia/";

// The exit code of a finished tool, -1 when it did not run or was killed.
int exitCode(const toolrun::ToolRun& run)
{
    if (!run.started || !WIFEXITED(run.status))
        return -1;
    return WEXITSTATUS(run.status);
}

// The resolved path, "" when it cannot be resolved.
std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr)
        return {};
    return buf;
}

// Runs argv with standard output and error into `log` (truncated): the
// exit code, 127 when the tool could not be started.
int runIntoLog(const std::vector<std::string>& argv, const std::string& log)
{
    // The pointers reach into argv's own strings, so argv must outlive the spawn; the list has to
    // end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened as standard output first and standard error is then made a copy of it, so
    // both share one file offset and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn makes no PATH search, so argv[0] has to be a path. The error comes back as the
    // return value.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return 127;
    int status = 0;
    // A signal can interrupt the wait; EINTR waits again so that the child is still reaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    // A tool killed by a signal gives 128 plus the signal's number: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Ntpd::Ntpd()
{
    // A row's place is the index that getCurrentZoneIndex returns and changeTimeZone takes: Moscow
    // is 1. Moving or inserting a row changes the meaning of an index a caller already holds.
    const struct {
        const char* gmt;
        const char* name;
        const char* dir;
        const char* city;
        int8_t offset;
    } rows[] = {
        {"GMT+2", "Калининградский", kEuropeZoneDir, "Kaliningrad", 2},
        {"GMT+3", "Московский", kEuropeZoneDir, "Moscow", 3},
        {"GMT+4", "Самарский", kEuropeZoneDir, "Samara", 4},
        {"GMT+5", "Екатеринбургский", kAsiaZoneDir, "Yekaterinburg", 5},
        {"GMT+6", "Омский", kAsiaZoneDir, "Omsk", 6},
        {"GMT+7", "Красноярский", kAsiaZoneDir, "Krasnoyarsk", 7},
        {"GMT+8", "Иркутский", kAsiaZoneDir, "Irkutsk", 8},
        {"GMT+9", "Якутский", kAsiaZoneDir, "Yakutsk", 9},
        {"GMT+10", "Владивостокский", kAsiaZoneDir, "Vladivostok", 10},
        {"GMT+11", "Магаданский", kAsiaZoneDir, "Magadan", 11},
        {"GMT+12", "Камчатский", kAsiaZoneDir, "Kamchatka", 12},
    };
    for (const auto& r : rows)
        zones.emplace_back(r.gmt, toCp866(r.name), std::string(r.dir) + r.city, r.offset);
    ::unlink(Platform_Path(kTzFile).c_str());  // a zone there would win over the link
    followRootZone();
}

Ntpd* Ntpd::instance()
{
    // Made without a lock: the exchange stores the new object while the pointer is still null. On
    // losing the race it loads the winner's pointer into `cur`, which is why `cur` can be returned
    // after the delete.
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

const char* Ntpd::ntpServer() { return VARNO_NTP_SERVER; }

void Ntpd::followRootZone()
{
    Platform_FollowRootZone();  // the board's libc reads /etc/localtime itself
}

void Ntpd::startNtpd()
{
    if (!getFlagNtpdUse())
        return;
    logERR_c(20, "%s", __PRETTY_FUNCTION__);
    toolrun::RunTool({Platform_Path(kNtpScript), "start"});
}

int Ntpd::stopNtpd()
{
    logERR_c(20, "%s", __PRETTY_FUNCTION__);
    toolrun::RunTool({Platform_Path(kNtpScript), "stop"});
    // The result is killall's code, not the script's; it is non-zero when no ntpd was found.
    return exitCode(toolrun::RunTool({"killall", "ntpd"}));
}

void Ntpd::restartNtpd()
{
    if (!getFlagNtpdUse())
        return;
    stopNtpd();
    startNtpd();
}

bool Ntpd::forceTimeSync()
{
    if (!getFlagNtpdUse())
        return false;
    const std::string command = std::string(kNtpdate) + " -u " + ntpServer();
    const int code = runIntoLog({Platform_Path(kNtpdate), "-u", ntpServer()}, Platform_Path(kNtpLog));
    if (code != 0) {
        logERR_c(20, "%s FAILED! \"%s\" EXIT WITH CODE: %d", __PRETTY_FUNCTION__, command.c_str(), code);
        return false;
    }
    // Written after ntpdate has succeeded, or an unsynced system time would be saved to the
    // hardware clock.
    const int hw = setHardwareClock();
    if (hw != 0) {
        logERR_c(20, "%s FAILED! \"hwclock -w -u\" EXIT WITH CODE: %d", __PRETTY_FUNCTION__, hw);
        return false;
    }
    return true;
}

int Ntpd::setHardwareClock() { return exitCode(toolrun::RunTool({Platform_Path(kHwclock), "-w", "-u"})); }

int Ntpd::setSystemClock(const time_t& seconds) { return Platform_SetClock(seconds); }

std::vector<TimeZone> Ntpd::getZoneinfo() const { return zones; }

uint32_t Ntpd::getCurrentZoneIndex()
{
    // Both sides are resolved, so a zone file that is itself a link still matches. A link to
    // Europe/Moscow gives 1; 0 stands for Kaliningrad and also for no match.
    const std::string current = resolved(Platform_Path(kLocaltime));
    if (current.empty())
        return 0;
    for (size_t i = 0; i < zones.size(); ++i)
        if (resolved(Platform_Path(zones[i].file)) == current)
            return static_cast<uint32_t>(i);
    return 0;
}

bool Ntpd::changeTimeZone(uint32_t index)
{
    if (index >= zones.size()) {
        logERR_c(20, "%s:%d %s", __PRETTY_FUNCTION__, __LINE__, "incorrect index");
        return false;
    }
    return updateZone(zones[index].file);
}

Ntpd::Relink Ntpd::relink(const std::string& file)
{
    const std::string link = Platform_Path(kLocaltime);
    // symlink() refuses a name that exists, so the old link goes first; one already missing is no
    // error. NotRemoved means the old link is still there, NotMade that there is none now.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
        logERR_c(20, "%s:%d %s", __PRETTY_FUNCTION__, __LINE__, std::strerror(errno));
        return Relink::NotRemoved;
    }
    if (::symlink(Platform_Path(file).c_str(), link.c_str()) != 0) {
        logERR_c(20, "%s:%d %s", __PRETTY_FUNCTION__, __LINE__, "failed create symlink");
        return Relink::NotMade;
    }
    followRootZone();
    return Relink::Done;
}

bool Ntpd::updateZone(std::string file)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (file.empty())
        return false;
    const Relink made = relink(file);
    if (made == Relink::NotMade)
        updateZoneDefault();  // the register is never left without a zone
    if (made != Relink::Done)
        return false;
    // The sync's result is not used: the zone has changed even when the time server does not
    // answer.
    forceTimeSync();
    return true;
}

bool Ntpd::updateZoneDefault() { return relink(kDefaultZone) == Relink::Done; }

bool Ntpd::updateZoneDefaultWrapper()
{
    // std::mutex is not recursive: outside callers lock here, while updateZone, already holding
    // it, calls updateZoneDefault directly.
    std::lock_guard<std::mutex> lock(mutex);
    return updateZoneDefault();
}
