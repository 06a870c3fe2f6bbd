// FlashMounter: blkid's listing, the stick's directory, the copies onto it
// and the write test, all in process but for blkid, which runs from an
// argument vector with its output captured.
#include "flashMounter.h"

#include "filesvo.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "toolrun/tool_runner.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name that stays inside the directory it is joined to.
bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// /dev/sd<letters><digits>: the only device paths a mount directory is built from.
bool stickDevice(const std::string& path)
{
    static const std::string prefix = "/dev/sd";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t i = prefix.size();
    const size_t letters = i;
    while (i < path.size() && path[i] >= 'a' && path[i] <= 'z')
        ++i;
    if (i == letters)
        return false;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9')
        ++i;
    return i == path.size();
}

// The last name of a directory path ("/Varno/Docs/" gives "Docs").
std::string lastName(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// Copies one file (absolute host paths) whole or not at all: 0 or an errno.
int copyWhole(const std::string& from, const std::string& to)
{
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    return FilesVO::replaceFileSynced(from, to, st.st_mode & 07777, ".part");
}

// Copies the tree `from` into the new or existing directory `to`: 0 or the
// first errno; the files that could be copied are.
int copyTree(const std::string& from, const std::string& to)
{
    DIR* d = ::opendir(from.c_str());
    if (d == nullptr)
        return errno;
    int rc = 0;
    if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
        rc = errno;
    while (rc == 0) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            rc = errno;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string src = from + "/" + name;
        struct stat st{};
        if (::lstat(src.c_str(), &st) != 0) {
            rc = errno;
        } else if (S_ISDIR(st.st_mode)) {
            rc = copyTree(src, to + "/" + name);
        } else if (S_ISREG(st.st_mode)) {
            rc = copyWhole(src, to + "/" + name);
        }  // links and devices are not the register's files: skipped
    }
    ::closedir(d);
    return rc;
}

}  // namespace

bool FlashMounter::isMounted()
{
    eventHandler();
    return mounted;
}

bool FlashMounter::findDevicePath()
{
    std::string out;
    const toolrun::ToolRun run = toolrun::CaptureTool({"blkid"}, out);
    deviceName.clear();
    devicePath.clear();
    mountDir.clear();
    if (!run.started)
        return false;
    bool found = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            continue;
        const std::string path = line.substr(0, colon);
        if (!stickDevice(path))
            continue;  // the internal flash, a loop device or a line that is no device
        devicePath = path;
        deviceName = path.substr(path.find("sd"));
        mountDir = std::string(kMountRoot) + deviceName + "/";
        found = true;  // the last one listed wins
    }
    return found;
}

void FlashMounter::eventHandler()
{
    if (findDevicePath() && !devicePath.empty() && !deviceName.empty() && !mountDir.empty()) {
        mounted = true;
        struct stat st{};
        writable = ::stat(Platform_Path(mountDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR);
        logDBG_c(0, "Flash mounted!!!");
        return;
    }
    clearAll();
}

void FlashMounter::clearAll()
{
    mounted = false;
    writable = false;
    deviceName.clear();
    devicePath.clear();
    mountDir.clear();
}

bool FlashMounter::storyLogToFlash()
{
    if (!mounted)
        return false;
    // The lines still in the write-ahead file go into the database first:
    // a copy of the file alone may lack them, the table too on a new log.
    flushLogDb_c();
    const int rc = copyWhole(Platform_Path(kLogDbFile), Platform_Path(mountDir) + "logDb.db");
    ::sync();
    if (rc != 0) {
        logERR_c(0, "LOG copy failed!\n");
        return false;
    }
    return true;
}

bool FlashMounter::storyLIBToFlash()
{
    if (!mounted)
        return false;
    const std::string to = Platform_Path(mountDir);
    const int first = copyWhole(Platform_Path(kFnLibFile), to + "libfnlink.so");
    const int second = copyWhole(Platform_Path(kFnLib11File), to + "libfnlink_1_1.so");
    ::sync();
    if (first != 0 || second != 0) {
        logERR_c(0, "LIB copy failed!\n");
        return false;
    }
    return true;
}

bool FlashMounter::storyDirToFlash(std::string dir)
{
    if (!mounted)
        return false;
    const std::string name = lastName(dir);
    int rc = EINVAL;
    if (plainName(name))
        rc = copyTree(Platform_Path(dir), Platform_Path(mountDir) + name);
    ::sync();
    if (rc != 0) {
        logERR_c(0, "Directory copy failed!\n");
        return false;
    }
    return true;
}

bool FlashMounter::moveFileInFlash(const std::string& dir, const std::string& name)
{
    static const char* const op = "moveFileInFlash";
    logINFO_c(0, "move FILE IN FLASH\n");
    if (!mounted || mountDir.empty()) {
        logERR_c(0, "move File In Flash failed, Flash is not mounted!");
        return false;
    }
    if (!plainName(name)) {
        logERR_c(0, "%s:: move file to flash failed! retCode = %d", op, EINVAL);
        return false;
    }
    const std::string from = Platform_Path(dir + name);
    // The stick holds the old file or the whole new one, never a part.
    const int rc = FilesVO::replaceFileSynced(from, Platform_Path(mountDir) + name, 0644, ".part");
    if (rc != 0) {
        logERR_c(0, "%s:: move file to flash failed! retCode = %d", op, rc);
        return false;
    }
    ::unlink(from.c_str());
    ::sync();
    return true;
}

bool FlashMounter::testFlash(FLASH_TYPE type)
{
    const std::string target = type == FLASH_USB ? Platform_Path(mountDir) + "testFlash" : Platform_Path(kNandTestFile);
    if (type == FLASH_USB && mountDir.empty())
        return false;
    static const char zeros[512] = {};
    bool ok = false;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ok = true;
        for (int block = 0; block < 2 && ok; ++block)
            ok = ::write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        struct stat st{};
        ok = ok && ::stat(target.c_str(), &st) == 0 && st.st_size == 1024;
    }
    ::unlink(target.c_str());
    return ok;
}
