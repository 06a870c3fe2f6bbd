// FlashMounter placeholders: one log line each, no stick and no copy. The
// move of one file onto a mounted stick is real.
#include "flashMounter.h"

#include "filesvo.h"
#include "logstore/logstore.h"
#include "not_built.h"
#include "platform/root.h"

#include <cerrno>
#include <unistd.h>

namespace {

// A name that stays inside the directory it is joined to.
bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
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
    // The stick holds the old file or the whole new one, never a part.
    const int rc = FilesVO::replaceFileSynced(from, Platform_Path(mountPoint) + "/" + name, 0644, ".part");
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
