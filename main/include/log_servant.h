// LogServant: keeps the system log "/var/log/messages" (through the register
// root) from growing without bound: tells its size and empties it. The menu
// engine's log thread asks once an hour; the log level menu empties it too.
// Every operation holds the object's mutex, so the two never overlap.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

class LogServant {
public:
    // The log counts as too big from 20 MiB on.
    static constexpr int64_t kLimit = 20971520;

    LogServant() = default;
    virtual ~LogServant() = default;
    LogServant(const LogServant&) = delete;
    LogServant& operator=(const LogServant&) = delete;

    // True when the log exists and holds at least kLimit bytes.
    bool isLogTooBig();
    // Leaves the log holding a single line feed (creating it when missing):
    // 1 on success, 0 when it could not be written.
    int clearLog();
    // Size in bytes, or -1 when the file's status cannot be read.
    int64_t getLogSize();

    // The log's path on this machine.
    static std::string logPath();

private:
    int64_t sizeLocked() const;

    std::mutex mutex_;
};
