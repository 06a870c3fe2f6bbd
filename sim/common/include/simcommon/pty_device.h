// The serial simulators' device: a raw pseudo-terminal whose slave is linked
// at the device path where the register opens its port.
#pragma once
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace simcommon {

// Opens a pty pair in raw mode and keeps the slave open too: the master stays
// readable while the register has its port closed, and the simulator can read
// the line settings the register chose. On failure `step` names what failed
// (errno tells why) and nothing is left open.
inline bool OpenRawPty(int& master, int& slave, std::string& slaveName, std::string& step)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        step = "posix_openpt";
        return false;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        step = "pty set-up";
    } else {
        slaveName = name;
        slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            struct termios tio;
            if (::tcgetattr(slave, &tio) == 0) {
                ::cfmakeraw(&tio);
                ::tcsetattr(slave, TCSANOW, &tio);
            }
            return true;
        }
        step = "open " + slaveName;
    }
    const int saved = errno;
    ::close(master);
    master = -1;
    errno = saved;
    return false;
}

// Links the slave at the device path, replacing an earlier link but never a
// file that is not one. On failure `step` names what failed.
inline bool LinkDevice(const std::string& slaveName, const std::string& device, std::string& step)
{
    struct stat st;
    if (::lstat(device.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            step = device + " exists and is not a link";
            return false;
        }
        ::unlink(device.c_str());
    }
    if (::symlink(slaveName.c_str(), device.c_str()) != 0) {
        step = "symlink " + device;
        return false;
    }
    return true;
}

}  // namespace simcommon
