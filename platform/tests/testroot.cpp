/*
 * Gives tests a throwaway directory tree that stands in for the board's file system, and reads
 * /proc to learn what processes, descriptors and threads are doing. Constructing a TestRoot makes
 * the directory and puts its path in REGISTER_ROOT, which child processes inherit; the destructor
 * puts the old value back and deletes the tree. The file helpers put the root's path straight in
 * front of a board path, so a board path has to start with a slash. Both bounded thread waits poll
 * ThreadAsleep, and the futex one also looks at the thread's wchan entry.
 */
#include "testsupport/testroot.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <chrono>
#include <thread>
#include <unistd.h>

// Empties a directory before removing it, because rmdir only takes an empty one. Errors are
// ignored, so a missing path is no problem.
void RemoveTree(const std::string& path)
{
    DIR* d = ::opendir(path.c_str());
    if (d) {
        while (struct dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            std::string p = path + "/" + e->d_name;
            // lstat does not follow symbolic links: a link to a directory is itself unlinked, and
            // what it points to stays untouched.
            struct stat st;
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(p);
            else
                ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<uint8_t> ReadHexFile(const std::string& path)
{
    const std::string hex = ReadWholeFile(path);
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

TestRoot::TestRoot()
{
    char tmpl[] = "/tmp/regroot.XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Keeping the outer value lets roots nest, provided they are destroyed in the reverse order of
    // their creation.
    if (const char* p = std::getenv("REGISTER_ROOT")) {
        previous_ = p;
        hadPrevious_ = true;
    }
    ::setenv("REGISTER_ROOT", path_.c_str(), 1);
}

TestRoot::~TestRoot()
{
    if (hadPrevious_)
        ::setenv("REGISTER_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("REGISTER_ROOT");
    // Setting this variable to any value, even an empty one, leaves the tree on disk for
    // inspection.
    if (!std::getenv("REGISTER_KEEP_ROOT"))
        RemoveTree(path_);
}

void TestRoot::mkdirs(const std::string& boardDir) const
{
    // The added slash makes the loop create the last directory too: "/a/b" yields ROOT, ROOT/a and
    // ROOT/a/b in turn. Directories that exist already just make mkdir fail, which is ignored.
    std::string full = path_ + boardDir + "/";
    for (size_t i = 1; i < full.size(); ++i)
        if (full[i] == '/')
            ::mkdir(full.substr(0, i).c_str(), 0755);
}

void TestRoot::writeFile(const std::string& boardPath, const std::string& content) const
{
    size_t slash = boardPath.rfind('/');
    if (slash != std::string::npos && slash > 0)
        mkdirs(boardPath.substr(0, slash));
    std::ofstream out(path_ + boardPath, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TestRoot::readFile(const std::string& boardPath) const { return ReadWholeFile(path_ + boardPath); }

char ProcessState(int pid)
{
    // "pid (name) S ...": the name may hold spaces and parentheses.
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // Searching from the end skips any ") " inside the name. A process that has gone reads as an
    // empty string and gives '\0'.
    const size_t close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

int OpenDescriptorsOf(const std::string& path)
{
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink does not terminate its result, so the length builds the string. The match is
        // exact: pass the absolute path with links resolved.
        if (n > 0 && path == std::string(target, static_cast<size_t>(n)))
            ++count;
    }
    ::closedir(d);
    return count;
}

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::vector<int> ThreadIds()
{
    std::vector<int> ids;
    DIR* d = ::opendir("/proc/self/task");
    if (!d)
        return ids;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ids.push_back(std::atoi(e->d_name));
    ::closedir(d);
    return ids;
}

bool ThreadAsleep(int tid)
{
    const std::string stat = ReadWholeFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

bool ThreadBlocked(int tid, int boundMs)
{
    for (int waited = 0; waited <= boundMs; ++waited) {
        if (ThreadAsleep(tid))
            return true;
        // Polls /proc: the kernel tells of another thread's wait nowhere else.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool ThreadWaitsOnFutex(int tid, int boundMs)
{
    const std::string wchan = "/proc/self/task/" + std::to_string(tid) + "/wchan";
    for (int waited = 0; waited <= boundMs; ++waited) {
        if (ThreadAsleep(tid)) {
            const std::string where = ReadWholeFile(wchan);
            // An empty or "0" wchan names no wait place, so there being asleep has to be enough.
            if (where.find("futex") != std::string::npos || where.empty() || where == "0")
                return true;
        }
        // Polls /proc: the kernel tells of another thread's wait nowhere else.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
