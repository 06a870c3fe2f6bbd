// Starts the register's programs as child processes under a test root and
// stops them again; every program gets the root and its ports through the
// environment, and runs in the root as its working directory.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A free TCP port on 127.0.0.1 at the time of the call.
int FreePort();

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs `program` (a file in the build's bin directory) with `args`; its
    // standard error is appended to `stderrFile` when one is given.
    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::map<std::string, std::string>& env, const std::string& stdoutFile = "",
               const std::string& stderrFile = "");
    // SIGTERM, then SIGKILL after a grace time; returns the wait status.
    int stop();
    void kill9();
    bool running();
    // Stopped by a signal (state T in /proc), waiting up to `ms` for it:
    // kill() returns before the process has stopped.
    bool stopped(int ms = 5000) const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Checks `done` until it holds or `ms` have passed; returns its last value.
// For what another process does, which no event of this one tells: callers
// say beside the call what they wait for.
bool WaitUntil(const std::function<bool()>& done, int ms,
               std::chrono::microseconds step = std::chrono::milliseconds(5));

std::string BinPath(const std::string& program);
// Runs a program to its end; returns its exit status and fills `out` with its stdout.
int RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const std::map<std::string, std::string>& env, std::string& out);
