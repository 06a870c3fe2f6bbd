// One run of scripts/run.sh from a test: the programs of this build, ports
// chosen and claimed here, its output and root read back.
#pragma once
#include "process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A shell line's standard output and exit status.
inline int Shell(const std::string& line, std::string& out)
{
    out.clear();
    FILE* p = ::popen(line.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One run of scripts/run.sh: its output (both streams), exit status and root.
struct RegisterRun {
    int status = -1;
    std::string out;
    std::string root;
    std::string at(const std::string& p) const { return root + p; }
};

// The ports of one run, free when chosen and claimed for this process
// (FreePort): Varno binds its servers some seconds after the choice, and the
// suites beside this one must not be handed the same ports meanwhile.
inline std::map<std::string, std::string> Ports()
{
    return {{"FISCORE_PORT", std::to_string(FreePort())},
            {"FISCORE_AGENT_PORT", std::to_string(FreePort())},
            {"VARNO_TEST_PORT", std::to_string(FreePort())},
            {"VARNO_EVENTS_PORT", std::to_string(FreePort())}};
}

// Runs the command with the programs of `bin` (this build's by default) and
// the options `args`. `whileRunning` is called with the output so far every
// 100 ms.
inline RegisterRun RunRegister(const std::map<std::string, std::string>& ports,
                               const std::string& bin = REGISTER_BIN_DIR,
                               const std::function<void(const std::string&)>& whileRunning = nullptr,
                               const std::string& args = "")
{
    std::string line;
    for (const auto& kv : ports)
        line += kv.first + "=" + Quote(kv.second) + " ";
    line += "REGISTER_BIN=" + Quote(bin) + " REGISTER_SHARE=" + Quote(LCD_ICO_PARENT) + " bash " +
            Quote(std::string(REGISTER_SOURCE_DIR) + "/scripts/run.sh") + (args.empty() ? "" : " " + args);
    char name[] = "/tmp/wholerun.XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    RegisterRun r;
    auto done = std::async(std::launch::async, [&] {
        std::string ignored;
        return Shell(line + " >" + Quote(name) + " 2>&1", ignored);
    });
    // Looks at the output every 100 ms while the run goes on: a test may act
    // on a step it reaches.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (whileRunning)
            whileRunning(ReadAll(name));
    r.status = done.get();
    r.out = ReadAll(name);
    ::unlink(name);
    const size_t at = r.out.find("register root: ");
    if (at != std::string::npos)
        r.root = r.out.substr(at + 15, r.out.find('\n', at) - at - 15);
    return r;
}

// A folder of this build's programs with one of them replaced.
inline std::string BinWith(const std::string& dir, const std::string& program, const std::string& script)
{
    std::filesystem::create_directories(dir);
    for (const auto& e : std::filesystem::directory_iterator(REGISTER_BIN_DIR))
        std::filesystem::create_symlink(e.path(), dir + "/" + e.path().filename().string());
    std::filesystem::remove(dir + "/" + program);
    std::ofstream(dir + "/" + program) << script;
    std::filesystem::permissions(dir + "/" + program, std::filesystem::perms::owner_all);
    return dir;
}
