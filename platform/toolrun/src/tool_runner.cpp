// fork/exec of system tools; see tool_runner.h.
#include "toolrun/tool_runner.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toolrun {

namespace {

// The result points into the strings of `args`, which must outlive it unchanged. Callers build it
// before fork, because allocating memory in the child of a threaded process could deadlock.
std::vector<char*> ArgvOf(const std::vector<std::string>& args)
{
    std::vector<char*> v;
    v.reserve(args.size() + 1);
    for (const auto& a : args)
        v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Child side only: async-signal-safe calls from here on.
[[noreturn]] void ExecChild(char* const* argv, int outFd)
{
    // dup2 leaves close-on-exec off on the copy, so standard output survives the exec although the
    // pipe or file was opened with O_CLOEXEC.
    if (outFd >= 0 && outFd != STDOUT_FILENO)
        ::dup2(outFd, STDOUT_FILENO);
    // Where close_range is not available, descriptors are closed one by one up to the process
    // limit, or up to 1023 when no limit is known.
    if (::close_range(3, ~0U, 0) != 0) {
        long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd)
            ::close(static_cast<int>(fd));
    }
    // execvp returns only on failure. Exit code 127 is then an ordinary exit, so ran() is true for
    // a missing tool.
    if (argv[0])
        ::execvp(argv[0], argv);
    ::_exit(127);
}

int WaitFor(pid_t pid)
{
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        // A signal only restarts the wait. The 0 returned otherwise reads as a normal exit with
        // code 0.
        if (errno != EINTR)
            return 0;  // already reaped elsewhere: nothing more to learn
    }
    return st;
}

} // namespace

bool ToolRun::ran() const { return started && !WIFSIGNALED(status); }

ToolRun RunTool(const std::vector<std::string>& argv)
{
    std::vector<char*> args = ArgvOf(argv);
    ToolRun r;
    pid_t pid = ::fork();
    if (pid < 0)
        return r;
    if (pid == 0)
        ExecChild(args.data(), -1);
    r.started = true;
    r.status = WaitFor(pid);
    return r;
}

ToolRun CaptureTool(const std::vector<std::string>& argv, std::string& out)
{
    out.clear();
    std::vector<char*> args = ArgvOf(argv);
    ToolRun r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return r;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return r;
    }
    if (pid == 0)
        ExecChild(args.data(), fds[1]);
    ::close(fds[1]);
    // Output is read to its end before the wait: a tool that fills the pipe would otherwise block
    // while we wait for it. The end comes only once no process holds the write end, which is why
    // ours is closed first.
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    r.started = true;
    r.status = WaitFor(pid);
    return r;
}

namespace {

bool StartDetached(const std::vector<std::string>& argv, int outFd)
{
    std::vector<char*> args = ArgvOf(argv);
    // Two forks: the tool is adopted by init and never left as our zombie.
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        pid_t tool = ::fork();
        if (tool == 0)
            ExecChild(args.data(), outFd);
        ::_exit(tool < 0 ? 1 : 0);
    }
    // The middle child exits at once, so this wait is short. Its code tells only whether the
    // second fork worked, not whether the tool could be executed.
    int st = WaitFor(pid);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

} // namespace

bool StartTool(const std::vector<std::string>& argv) { return StartDetached(argv, -1); }

bool StartToolAppendingTo(const std::vector<std::string>& argv, const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The child has its own copy of the descriptor after the fork, so ours can be closed straight
    // afterwards.
    const bool started = StartDetached(argv, fd);
    ::close(fd);
    return started;
}

} // namespace toolrun
