// LogServant: measures and empties the system log. The log is emptied by
// writing it directly (truncate, one line feed) rather than through a shell
// line, so the path, which carries the register root, is never shell text.
#include "log_servant.h"

#include "logstore/logstore.h"
#include "platform/root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string LogServant::logPath() { return Platform_Path("/var/log/messages"); }

int64_t LogServant::sizeLocked() const
{
    struct stat st {};
    if (::stat(logPath().c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool LogServant::isLogTooBig()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sizeLocked() >= kLimit;
}

int64_t LogServant::getLogSize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sizeLocked();
}

int LogServant::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    ssize_t n;
    do {
        n = ::write(fd, "\n", 1);
    } while (n < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    if (n != 1 || !closed)
        return 0;
    logINFO_c(0, "=====LOG CLEANED======");
    return 1;
}
