// FlashMounter: the USB stick that the system has mounted. Not built yet:
// the check logs one line and finds no stick, and the copies onto the stick
// answer failure. The flags and the mount point keep what the last check
// found. Moving one file onto a mounted stick works.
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
    // Moves dir + name (register paths) to the stick's mount point under the
    // same name, replacing a file there; the name must be a plain file name.
    virtual bool moveFileInFlash(const std::string& dir, const std::string& name);
    virtual bool testFlash(FLASH_TYPE type);

protected:
    bool mounted = false;
    bool writable = false;
    std::string mountPoint;  // a register path; empty while there is no stick
};
