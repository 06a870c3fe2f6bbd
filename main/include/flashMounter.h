// FlashMounter: the USB stick that the system has mounted. Not built yet:
// the check logs one line and finds no stick, and every copy onto the stick
// answers failure. The flags keep what the last check found.
#pragma once
#include <string>

class FlashMounter {
public:
    enum FLASH_TYPE : int { FLASH_USB = 1, FLASH_NAND = 2 };

    FlashMounter() = default;
    virtual ~FlashMounter() = default;
    FlashMounter(const FlashMounter&) = delete;
    FlashMounter& operator=(const FlashMounter&) = delete;

    // A fresh check, then whether a stick is mounted.
    virtual bool isMounted();
    bool getModeWrite() const { return writable; }
    virtual void eventHandler();
    void clearAll();
    void rebootUSB() {}
    virtual bool storyLogToFlash();
    virtual bool storyLIBToFlash();
    virtual bool storyDirToFlash(std::string dir);
    virtual bool moveFileInFlash(const std::string& dir, const std::string& name);
    virtual bool testFlash(FLASH_TYPE type);

protected:
    bool mounted = false;
    bool writable = false;
};
