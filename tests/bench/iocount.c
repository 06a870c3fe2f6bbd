/* iocount: a preloaded counter of what a program writes under one directory.
 * IOCOUNT_DIR names the directory (its files and the directory itself);
 * IOCOUNT_FILE names a file of three little-endian 64-bit counters, updated
 * in place as the program runs: synced writes (fsync/fdatasync of a file or
 * of the directory), write calls and bytes written. The benchmark reads the
 * file before and after a run of commands. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { MAX_FD = 4096 };
static atomic_uchar tracked[MAX_FD];
static uint64_t* counters; /* syncs, writes, bytes */
static char dir[4096];
static size_t dirLen;

__attribute__((constructor)) static void init(void)
{
    const char* d = getenv("IOCOUNT_DIR");
    const char* f = getenv("IOCOUNT_FILE");
    if (!d || !f || strlen(d) >= sizeof dir)
        return;
    strcpy(dir, d);
    dirLen = strlen(dir);
    while (dirLen > 1 && dir[dirLen - 1] == '/')
        dir[--dirLen] = '\0';
    int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = realOpen(f, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (ftruncate(fd, 3 * sizeof(uint64_t)) == 0) {
        void* p = mmap(NULL, 3 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            counters = (uint64_t*)p;
    }
    close(fd);
}

static int under(const char* path)
{
    if (!counters || !path || strncmp(path, dir, dirLen) != 0)
        return 0;
    return path[dirLen] == '\0' || path[dirLen] == '/';
}

static void track(int fd, const char* path)
{
    if (fd >= 0 && fd < MAX_FD)
        atomic_store(&tracked[fd], (unsigned char)under(path));
}

static int isTracked(int fd) { return counters && fd >= 0 && fd < MAX_FD && atomic_load(&tracked[fd]); }

static void count(int index, uint64_t n) { __atomic_add_fetch(&counters[index], n, __ATOMIC_RELAXED); }

/* A write call's result, counted when it wrote something to a tracked file. */
static ssize_t counted(int fd, ssize_t r)
{
    if (r > 0 && isTracked(fd)) {
        count(1, 1);
        count(2, (uint64_t)r);
    }
    return r;
}

#define REAL(name) \
    static __typeof__(&name) real_##name; \
    if (!real_##name) \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int open(const char* path, int flags, ...)
{
    REAL(open);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int fd = real_open(path, flags, mode);
    track(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    REAL(open64);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int fd = real_open64(path, flags, mode);
    track(fd, path);
    return fd;
}

int close(int fd)
{
    REAL(close);
    if (fd >= 0 && fd < MAX_FD)
        atomic_store(&tracked[fd], 0);
    return real_close(fd);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    REAL(write);
    return counted(fd, real_write(fd, buf, n));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset)
{
    REAL(pwrite);
    return counted(fd, real_pwrite(fd, buf, n, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset)
{
    REAL(pwrite64);
    return counted(fd, real_pwrite64(fd, buf, n, offset));
}

int fsync(int fd)
{
    REAL(fsync);
    if (isTracked(fd))
        count(0, 1);
    return real_fsync(fd);
}

int fdatasync(int fd)
{
    REAL(fdatasync);
    if (isTracked(fd))
        count(0, 1);
    return real_fdatasync(fd);
}
