// FlashMounter: the USB stick that the system image has mounted under
// /mnt/<device>. It finds the stick's device in blkid's listing, tells
// whether its directory can be written, copies files onto it and runs a
// small write test. It mounts nothing. The copies use what the last check
// found, so callers call isMounted() (and getModeWrite()) first. Every copy
// lands whole or not at all: it is written under a temporary name, synced
// and renamed. Register paths throughout; the root's under REGISTER_ROOT.
#pragma once
#include <string>

class FlashMounter {
public:
    enum FLASH_TYPE : int { FLASH_USB = 1, FLASH_NAND = 2 };

    FlashMounter() = default;
    virtual ~FlashMounter() = default;
    FlashMounter(const FlashMounter&) = delete;
    FlashMounter& operator=(const FlashMounter&) = delete;

    // A fresh check, then whether a stick is there.
    virtual bool isMounted();
    bool getModeWrite() const { return writable; }
    virtual void eventHandler();
    // Runs blkid and takes the last /dev/sd* device it lists.
    bool findDevicePath();
    void clearAll();
    void rebootUSB() {}
    virtual bool storyLogToFlash();
    virtual bool storyLIBToFlash();
    // Copies the directory (its last name kept) onto the stick, recursively.
    virtual bool storyDirToFlash(std::string dir);
    // Moves dir + name (register paths) to the stick under the same name,
    // replacing a file there; the name must be a plain file name.
    virtual bool moveFileInFlash(const std::string& dir, const std::string& name);
    // Writes two blocks of 512 zero bytes on the stick (FLASH_USB) or the
    // internal flash (any other) and reads the size back; the file goes.
    virtual bool testFlash(FLASH_TYPE type);

    const std::string& getDeviceName() const { return deviceName; }
    const std::string& getDevicePath() const { return devicePath; }
    const std::string& getMountDir() const { return mountDir; }

    static constexpr const char* kMountRoot = "/mnt/";
    static constexpr const char* kNandTestFile = "/Varno/testNand";
    static constexpr const char* kLogDbFile = "/Varno/logDb.db";
    static constexpr const char* kFnLibFile = "/lib/libfnlink.so";
    static constexpr const char* kFnLib11File = "/lib/libfnlink_1_1.so";

protected:
    bool mounted = false;
    bool writable = false;
    std::string deviceName;  // sda1
    std::string devicePath;  // /dev/sda1
    std::string mountDir;    // /mnt/sda1/ (a register path); empty while there is no stick
};
