// Convert: running system programs. exec and systemExec hand a fixed command
// line to the shell; execArgv and systemExecArgv run a program from an
// argument vector without a shell, so outside data in an argument (a name, a
// path, a setting) is never read as shell syntax. Each call blocks its thread
// until the command ends; nothing is shared between calls.
#include "convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// -1 when ended by a signal (or never started), else the exit status.
int statusOf(int status)
{
    if (status == -1 || (status & 0x7F) != 0)
        return -1;
    return (status >> 8) & 0xFF;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return statusOf(status);
}

std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> out;
    out.reserve(args.size() + 1);
    for (const std::string& a : args)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts args[0] (looked up on PATH), its standard output on outFd when that
// is not -1. Answers the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int outFd, int closeFd)
{
    if (args.empty() || args[0].empty())
        return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    bool ok = true;
    if (outFd >= 0) {
        ok = posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO) == 0 &&
             posix_spawn_file_actions_addclose(&actions, outFd) == 0 &&
             (closeFd < 0 || posix_spawn_file_actions_addclose(&actions, closeFd) == 0);
    }
    pid_t pid = -1;
    std::vector<char*> argv = argvOf(args);
    if (ok && posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

std::string Convert::exec(const char* command)
{
    if (!command)
        return std::string();
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return std::string();
    std::string out;
    char buffer[128];
    std::memset(buffer, 0, sizeof buffer);
    try {
        while (std::fgets(buffer, sizeof buffer, pipe))
            out.append(buffer, strnlen(buffer, sizeof buffer));
    } catch (...) {
        pclose(pipe);
        throw;
    }
    pclose(pipe);
    return onlyPrintable(out);
}

int Convert::systemExec(const std::string& command) { return statusOf(std::system(command.c_str())); }

std::string Convert::execArgv(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::string();
    const pid_t pid = spawn(argv, fds[1], fds[0]);
    close(fds[1]);
    std::string out;
    if (pid < 0) {
        close(fds[0]);
        return out;
    }
    char buffer[512];
    try {
        for (;;) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    } catch (...) {
        close(fds[0]);
        waitFor(pid);
        throw;
    }
    close(fds[0]);
    waitFor(pid);
    return onlyPrintable(out);
}

int Convert::systemExecArgv(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, -1, -1);
    if (pid < 0)
        return -1;
    return waitFor(pid);
}
