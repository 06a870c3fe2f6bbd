// FlashMounter placeholders: one log line each, no stick and no copy. The
// move of one file onto a mounted stick is real.
#include "flashMounter.h"

#include "logstore/logstore.h"
#include "not_built.h"
#include "platform/root.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A name that stays inside the directory it is joined to.
bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies `from` to a temporary file beside `to`, then renames it over `to`:
// the stick holds the old file or the whole new one, never a part. 0 or an
// errno.
int copyReplacing(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const std::string part = to + ".part";
    ::unlink(part.c_str());
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int rc = 0;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            rc = errno;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buf, static_cast<size_t>(n))) {
            rc = errno ? errno : EIO;
            break;
        }
    }
    if (rc == 0 && ::fsync(out) != 0)
        rc = errno;
    if (::close(out) != 0 && rc == 0)
        rc = errno;
    ::close(in);
    if (rc == 0 && ::rename(part.c_str(), to.c_str()) != 0)
        rc = errno;
    if (rc != 0)
        ::unlink(part.c_str());
    return rc;
}

}  // namespace

bool FlashMounter::isMounted()
{
    eventHandler();
    return mounted;
}

void FlashMounter::eventHandler()
{
    notBuilt("FlashMounter::eventHandler");
    clearAll();
}

void FlashMounter::clearAll()
{
    mounted = false;
    writable = false;
}

bool FlashMounter::storyLogToFlash()
{
    notBuilt("FlashMounter::storyLogToFlash");
    return false;
}

bool FlashMounter::storyLIBToFlash()
{
    notBuilt("FlashMounter::storyLIBToFlash");
    return false;
}

bool FlashMounter::storyDirToFlash(std::string)
{
    notBuilt("FlashMounter::storyDirToFlash");
    return false;
}

bool FlashMounter::moveFileInFlash(const std::string& dir, const std::string& name)
{
    static const char* const op = "moveFileInFlash";
    if (!mounted || mountPoint.empty()) {
        logERR_c(0, "%s:: no flash mounted!", op);
        return false;
    }
    if (!plainName(name)) {
        logERR_c(0, "%s:: move file to flash failed! retCode = %d", op, EINVAL);
        return false;
    }
    const std::string from = Platform_Path(dir + name);
    const int rc = copyReplacing(from, Platform_Path(mountPoint) + "/" + name);
    if (rc != 0) {
        logERR_c(0, "%s:: move file to flash failed! retCode = %d", op, rc);
        return false;
    }
    ::unlink(from.c_str());
    ::sync();
    return true;
}

bool FlashMounter::testFlash(FLASH_TYPE)
{
    notBuilt("FlashMounter::testFlash");
    return false;
}
