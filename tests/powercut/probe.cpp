// Runs file steps given on its command line, for the power cut's own tests:
//   write PATH TEXT | append PATH TEXT | stdio PATH TEXT | fsync PATH |
//   fdatasync PATH | rename FROM TO | unlink PATH
// ("stdio" writes through a FILE and syncs its descriptor.)
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool Put(const char* path, const char* text, int flags)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0)
        return false;
    const size_t n = std::strlen(text);
    const bool ok = ::write(fd, text, n) == static_cast<ssize_t>(n);
    return ::close(fd) == 0 && ok;
}

bool Sync(const char* path, bool dataOnly)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
    ::close(fd);
    return ok;
}

bool Stdio(const char* path, const char* text)
{
    FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    bool ok = std::fputs(text, f) >= 0 && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc;) {
        const std::string op = argv[i];
        const char* a = i + 1 < argc ? argv[i + 1] : nullptr;
        const char* b = i + 2 < argc ? argv[i + 2] : nullptr;
        bool ok = a != nullptr;
        int used = 2;
        if (op == "write" || op == "append" || op == "stdio" || op == "rename") {
            ok = ok && b;
            used = 3;
        }
        if (!ok) {
            std::fprintf(stderr, "probe: %s needs its arguments\n", op.c_str());
            return 2;
        }
        if (op == "write")
            ok = Put(a, b, O_TRUNC);
        else if (op == "append")
            ok = Put(a, b, O_APPEND);
        else if (op == "stdio")
            ok = Stdio(a, b);
        else if (op == "fsync" || op == "fdatasync")
            ok = Sync(a, op == "fdatasync");
        else if (op == "rename")
            ok = ::rename(a, b) == 0;
        else if (op == "unlink")
            ok = ::unlink(a) == 0;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "probe: %s %s failed\n", op.c_str(), a);
            return 1;
        }
        i += used;
    }
    return 0;
}
