// The preloaded half of the power cut: takes fsync, fdatasync, syncfs and
// sync, lets them through and notes in the image what they made durable.
#include "powercut.h"

#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mutex guards image and its saving. While on is false, as it stays without both variables, the
// wrappers just pass calls through.
struct Layer {
    std::mutex mutex;
    bool on = false;
    std::string imagePath;
    powercut::Image image;
};

Layer& TheLayer()
{
    static Layer* layer = new Layer;  // outlives every static destructor
    return *layer;
}

std::string FdPath(int fd)
{
    char link[64], target[PATH_MAX];
    // readlink writes no closing zero, so the string takes its length from n.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Through /proc: the program's own descriptor may be open for writing only.
bool ReadFd(int fd, std::string& out)
{
    // Opening again also gives a separate offset, so reading from the start does not move the
    // program's own position.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int in = ::open(link, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(in);
    return n == 0;
}

// The data of a synced file is durable under every durable name it has, and
// under the names a later directory sync gives it.
void FileSynced(Layer& l, int fd, const struct stat& st)
{
    std::string content;
    if (!ReadFd(fd, content))
        return;
    bool named = false;
    // Matching by inode reaches a file whose rename is not durable yet: the image still lists it
    // under the old name. With no durable name, the data waits in syncedInodes for DirSynced.
    for (auto& f : l.image.files)
        if (f.second.inode == st.st_ino) {
            f.second.content = content;
            named = true;
        }
    if (!named)
        l.image.syncedInodes[st.st_ino] = content;
}

// The directory's tracked names become what they are now; a file that never
// had its data synced is durable as empty.
void DirSynced(Layer& l, const std::string& dir)
{
    std::map<std::string, powercut::Image::File> now;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (powercut::Tracked(l.image.prefixes, path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                now[path].inode = st.st_ino;
        }
        ::closedir(d);
    }
    std::map<std::string, powercut::Image::File> kept;
    // Content comes from what was synced, not from the disk as it is now: data waiting in
    // syncedInodes first, else that of a durable name with the same inode, else nothing. If
    // "a.tmp" with inode 12 is synced and renamed to "a", "a" takes the data kept for 12.
    for (auto& n : now) {
        n.second.content.clear();
        auto synced = l.image.syncedInodes.find(n.second.inode);
        if (synced != l.image.syncedInodes.end()) {
            n.second.content = synced->second;
        } else {
            for (const auto& f : l.image.files)
                if (f.second.inode == n.second.inode)
                    n.second.content = f.second.content;
        }
    }
    // The old names go only now, as the lookup above reads them. The last slash must stand right
    // after dir, so for "/d" the name "/d/x" goes and "/d/sub/y" stays.
    for (auto it = l.image.files.begin(); it != l.image.files.end();) {
        const size_t slash = it->first.rfind('/');
        if (slash != std::string::npos && it->first.compare(0, slash, dir) == 0 && slash == dir.size())
            it = l.image.files.erase(it);
        else
            ++it;
    }
    for (const auto& n : now) {
        l.image.files[n.first] = n.second;
        l.image.syncedInodes.erase(n.second.inode);
    }
}

void Synced(int fd)
{
    Layer& l = TheLayer();
    if (!l.on)
        return;
    const std::string path = FdPath(fd);
    struct stat st;
    if (path.empty() || ::fstat(fd, &st) != 0)
        return;
    // The lock covers both the change and the save, so two threads cannot mix their writes to the
    // same temporary file. SaveImage must call none of the sync functions taken below: that would
    // lead back here and wait on this lock.
    std::lock_guard<std::mutex> lock(l.mutex);
    if (S_ISDIR(st.st_mode) && powercut::OnTheWay(l.image.prefixes, path))
        DirSynced(l, path);
    else if (S_ISDIR(st.st_mode))
        return;
    else if (S_ISREG(st.st_mode) && powercut::Tracked(l.image.prefixes, path))
        FileSynced(l, fd, st);
    else
        return;
    powercut::SaveImage(l.image, l.imagePath);
}

// Scan reads the disk under all prefixes, so syncfs on one file system counts as a sync of them
// all.
void SyncedAll()
{
    Layer& l = TheLayer();
    if (!l.on)
        return;
    std::lock_guard<std::mutex> lock(l.mutex);
    l.image.files.clear();
    l.image.syncedInodes.clear();
    powercut::Scan(l.image.prefixes, l.image.files);
    powercut::SaveImage(l.image, l.imagePath);
}

// RTLD_NEXT finds the definition after this library in the search order; calling the name directly
// would enter the wrapper again.
template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void Start()
{
    const char* paths = std::getenv("POWERCUT_PATHS");
    const char* image = std::getenv("POWERCUT_IMAGE");
    if (!paths || !image || !*image)
        return;
    Layer& l = TheLayer();
    for (const std::string& p : powercut::SplitPrefixes(paths)) {
        // Paths of open files are seen resolved: so must the prefixes be.
        const size_t slash = p.rfind('/');
        char real[PATH_MAX];
        std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
        if (dir.empty())
            dir = "/";
        // Just the directory part is resolved, since the last part may be an incomplete name.
        // Without a slash, slash + 1 wraps to 0 and all of p is kept; "/db" resolves to "/" and
        // gets no second slash.
        if (::realpath(dir.c_str(), real))
            l.image.prefixes.push_back(std::string(real) + (std::string(real) == "/" ? "" : "/") + p.substr(slash + 1));
        else
            l.image.prefixes.push_back(p);
    }
    l.imagePath = image;
    l.on = true;
    powercut::Scan(l.image.prefixes, l.image.files);
    // Saved before main runs, so a kill ahead of the first sync still finds an image.
    powercut::SaveImage(l.image, l.imagePath);
}

}  // namespace

extern "C" {

// Noted after the real call succeeds, since a failed sync promises nothing. A kill between the two
// rolls back data whose sync the program never saw finish.
int fsync(int fd)
{
    static auto next = Next<int (*)(int)>("fsync");
    const int r = next(fd);
    if (r == 0)
        Synced(fd);
    return r;
}

int fdatasync(int fd)
{
    static auto next = Next<int (*)(int)>("fdatasync");
    const int r = next(fd);
    if (r == 0)
        Synced(fd);
    return r;
}

int syncfs(int fd)
{
    static auto next = Next<int (*)(int)>("syncfs");
    const int r = next(fd);
    if (r == 0)
        SyncedAll();
    return r;
}

// sync reports no result, so it counts as done.
void sync()
{
    static auto next = Next<void (*)()>("sync");
    next();
    SyncedAll();
}

}  // extern "C"
