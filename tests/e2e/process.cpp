#include "process.h"

#include "testsupport/testroot.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Binds a probe socket to the port (0: one the kernel picks) and closes it;
// the port it got, or -1. No SO_REUSEADDR: a closed connection that waits
// out its TIME_WAIT on the port makes it taken.
int ProbePort(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    int bound = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        bound = ntohs(a.sin_port);
    ::close(fd);
    return bound;
}

int KernelFreePort() { return ProbePort(0); }

// The first port the kernel hands to a connection's local end.
int EphemeralStart()
{
    int low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

std::vector<std::string>& Claims()
{
    static std::vector<std::string> claims;
    return claims;
}

void ReleaseClaims()
{
    for (const std::string& path : Claims())
        ::unlink(path.c_str());
}

// Test processes run side by side, and a port is free again once its probe
// socket closes, so two of them can be handed the same port and start two
// programs on it. A port is claimed for this process with a file named after
// it; a claim whose process has ended is taken over.
bool Claim(int port)
{
    const std::string dir = "/tmp/register-test-ports";
    ::mkdir(dir.c_str(), 0777);
    const std::string path = dir + "/" + std::to_string(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const std::string pid = std::to_string(::getpid());
            const bool ok = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
            ::close(fd);
            if (Claims().empty())
                std::atexit(ReleaseClaims);
            Claims().push_back(path);
            return ok;
        }
        char buf[32] = {};
        const int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd < 0)
            continue;
        const ssize_t n = ::read(rfd, buf, sizeof buf - 1);
        ::close(rfd);
        const long owner = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
        if (owner == ::getpid())
            return false;  // already handed out in this process
        if (owner > 0 && (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH))
            return false;
        ::unlink(path.c_str());  // a claim left by an ended process
    }
    return false;
}

}  // namespace

// A port of the kernel's ephemeral range can be taken between the probe and
// the program's own bind by the local end of any connection on the machine
// (suites side by side open thousands), so ports are drawn from below that
// range, where only a bind that names a port takes it.
int FreePort()
{
    // Tests draw ports from several threads (two runs side by side): the
    // generator and the list of claims are shared.
    static std::mutex drawing;
    std::lock_guard<std::mutex> g(drawing);
    constexpr int kLowest = 10000;
    const int end = EphemeralStart();
    if (end - kLowest >= 1000) {
        static std::mt19937 pick(static_cast<unsigned>(::getpid()) ^
                                 static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<int> ports(kLowest, end - 1);
        for (int i = 0; i < 1000; ++i) {
            const int port = ports(pick);
            if (ProbePort(port) == port && Claim(port))
                return port;
        }
    }
    for (int i = 0; i < 100; ++i) {
        const int port = KernelFreePort();
        if (port > 0 && Claim(port))
            return port;
    }
    return KernelFreePort();
}

std::string BinPath(const std::string& program) { return std::string(REGISTER_BIN_DIR) + "/" + program; }

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::map<std::string, std::string>& env, const std::string& stdoutFile,
                         const std::string& stderrFile)
{
    stop();
    std::string path = BinPath(program);
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        for (const auto& kv : env)
            ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (!stdoutFile.empty()) {
            int fd = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::close(fd);
            }
        }
        if (!stderrFile.empty()) {
            int fd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

bool WaitUntil(const std::function<bool()>& done, int ms, std::chrono::microseconds step)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        // Polls: what another process does reaches this one by no event.
        std::this_thread::sleep_for(step);
    }
    return true;
}

bool ChildProcess::stopped(int ms) const
{
    // Polls /proc: a stop by a signal sends this process no event.
    return WaitUntil([this] { return ProcessState(pid_) == 'T'; }, ms);
}

bool ChildProcess::running()
{
    if (pid_ <= 0)
        return false;
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int ChildProcess::stop()
{
    if (pid_ <= 0)
        return 0;
    ::kill(pid_, SIGTERM);
    int st = 0;
    // Polls waitpid for the grace time: a blocking wait has no time limit.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return st;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
}

void ChildProcess::kill9()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const std::map<std::string, std::string>& env, std::string& out)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return -1;
    std::string path = BinPath(program);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        ::dup2(pipefd[1], 1);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        for (const auto& kv : env)
            ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st;
}
