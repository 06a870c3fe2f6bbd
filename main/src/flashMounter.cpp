// FlashMounter placeholders: one log line each, no stick and no copy.
#include "flashMounter.h"

#include "not_built.h"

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

bool FlashMounter::moveFileInFlash(const std::string&, const std::string&)
{
    notBuilt("FlashMounter::moveFileInFlash");
    return false;
}

bool FlashMounter::testFlash(FLASH_TYPE)
{
    notBuilt("FlashMounter::testFlash");
    return false;
}
