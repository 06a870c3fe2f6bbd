// Test side of the tool stand-ins in this folder: puts them first on PATH
// for the test process (and gives the PATH for child programs), keeps their
// state under <root>/standin, reads back the calls they recorded, and stops
// the stand-in daemons they left running (by their recorded ids only).
// Header-only, shared by the library, fiscal core and end-to-end tests.
#pragma once
#include "testsupport/testroot.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class StandIns {
public:
    // `root` is the test's REGISTER_ROOT.
    explicit StandIns(const std::string& root) : root_(root), state_(root + "/standin")
    {
        ::mkdir(state_.c_str(), 0755);
        const char* p = std::getenv("PATH");
        oldPath_ = p ? p : "/usr/bin:/bin";
        ::setenv("PATH", path().c_str(), 1);
    }
    ~StandIns()
    {
        ::setenv("PATH", oldPath_.c_str(), 1);
        stopDaemons();
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // This folder, as the build names it (the compiler may see this header
    // by a relative path).
    static std::string scripts() { return STANDINS_DIR; }
    // PATH with the stand-ins first.
    std::string path() const { return scripts() + ":" + oldPath_; }
    const std::string& state() const { return state_; }

    // Lays out the board's wpa_cli (it is run by its path, not through PATH).
    void installWpaCli() const
    {
        std::string dir = root_ + "/usr";
        ::mkdir(dir.c_str(), 0755);
        dir += "/sbin";
        ::mkdir(dir.c_str(), 0755);
        std::string link = dir + "/wpa_cli";
        ::unlink(link.c_str());
        if (::symlink((scripts() + "/wpa_cli").c_str(), link.c_str()) != 0)
            std::abort();
    }

    // Lays out the board's network script /usr/bin/cash (run by its path).
    void installCash() const { installAt("/usr/bin", "cash"); }

    // Lays out the system image's factory tools (run by their paths): the
    // MAC script and the printer test program.
    void installFactory() const
    {
        installAt("/userScripts", "setMacAddress.sh");
        installAt("/Varno/connect", "heatprint_test");
    }

    // Lays out the board's ntpdate, hwclock and NTP init script (run by their
    // paths) and the zone files of the register's table, copied from the
    // host's tzdata.
    void installTime() const
    {
        installAt("/usr/bin", "ntpdate");
        installAt("/sbin", "hwclock");
        installAt("/etc/init.d", "S49ntp");
        for (const char* zone : {"Europe/Kaliningrad", "Europe/Moscow", "Europe/Samara", "Asia/Yekaterinburg",
                                 "Asia/Omsk", "Asia/Krasnoyarsk", "Asia/Irkutsk", "Asia/Yakutsk",
                                 "Asia/Vladivostok", "Asia/Magadan", "Asia/Kamchatka"}) {
            const std::string rel = std::string("/usr/share/zoneinfo/posix/") + zone;
            makeDirs(rel.substr(0, rel.rfind('/')));
            std::ifstream in(rel, std::ios::binary);
            std::ofstream out(root_ + rel, std::ios::binary | std::ios::trunc);
            if (!in || !(out << in.rdbuf()))
                std::abort();
        }
    }

    void set(const std::string& name, const std::string& content) const
    {
        std::ofstream(state_ + "/" + name, std::ios::binary | std::ios::trunc) << content;
    }
    void remove(const std::string& name) const { ::unlink((state_ + "/" + name).c_str()); }
    bool has(const std::string& name) const { return ::access((state_ + "/" + name).c_str(), F_OK) == 0; }
    std::string get(const std::string& name) const
    {
        std::ifstream in(state_ + "/" + name, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Every call so far, "tool arg arg ...", in order.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> v;
        std::istringstream in(get("calls.log"));
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }
    // The calls of one tool.
    std::vector<std::string> calls(const std::string& tool) const
    {
        std::vector<std::string> v;
        for (const auto& c : calls())
            if (c == tool || c.compare(0, tool.size() + 1, tool + " ") == 0)
                v.push_back(c);
        return v;
    }
    size_t count(const std::string& call) const
    {
        size_t n = 0;
        for (const auto& c : calls())
            n += c == call;
        return n;
    }
    void clearCalls() const { remove("calls.log"); }

    // The id of a running stand-in daemon, or 0.
    pid_t daemon(const std::string& name) const
    {
        pid_t pid = static_cast<pid_t>(std::atoi(get(name + ".pid").c_str()));
        if (pid <= 0 || ::kill(pid, 0) != 0)
            return 0;
        return ProcessState(pid) == 'Z' ? 0 : pid;
    }
    void stopDaemons() const
    {
        for (const char* name : {"wpa_supplicant", "bluetoothd", "pppd", "ntpd"})
            if (pid_t pid = daemon(name))
                ::kill(pid, SIGKILL);
    }

private:
    // Links the stand-in `tool` into the board directory `dir` of the root.
    void makeDirs(const std::string& dir) const
    {
        for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
            ::mkdir((root_ + dir.substr(0, slash)).c_str(), 0755);
            if (slash == std::string::npos)
                break;
        }
    }
    void installAt(const std::string& dir, const std::string& tool) const
    {
        makeDirs(dir);
        const std::string link = root_ + dir + "/" + tool;
        ::unlink(link.c_str());
        if (::symlink((scripts() + "/" + tool).c_str(), link.c_str()) != 0)
            std::abort();
    }

    std::string root_;
    std::string state_;
    std::string oldPath_;
};
