// FlashMounter placeholders: one log line each, no stick and no copy.
#include "flashMounter.h"

#include "logstore/logstore.h"

bool FlashMounter::isMounted()
{
    eventHandler();
    return mounted;
}

void FlashMounter::eventHandler()
{
    logWARN_c(0, "%s not built", "FlashMounter::eventHandler");
    clearAll();
}

void FlashMounter::clearAll()
{
    mounted = false;
    writable = false;
}

bool FlashMounter::storyLogToFlash()
{
    logWARN_c(0, "%s not built", "FlashMounter::storyLogToFlash");
    return false;
}

bool FlashMounter::storyLIBToFlash()
{
    logWARN_c(0, "%s not built", "FlashMounter::storyLIBToFlash");
    return false;
}

bool FlashMounter::storyDirToFlash(std::string)
{
    logWARN_c(0, "%s not built", "FlashMounter::storyDirToFlash");
    return false;
}

bool FlashMounter::moveFileInFlash(const std::string&, const std::string&)
{
    logWARN_c(0, "%s not built", "FlashMounter::moveFileInFlash");
    return false;
}

bool FlashMounter::testFlash(FLASH_TYPE)
{
    logWARN_c(0, "%s not built", "FlashMounter::testFlash");
    return false;
}
