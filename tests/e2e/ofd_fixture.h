// The OFD exchange across programs: fiscore with the FN simulator and the
// OFD simulator. The module is registered and its shift opened over its own
// socket before the core starts (there is no registration command yet), so
// two messages wait in its queue; the core is told where the OFD server is
// through settings 77 and 78.
#pragma once
#include "fiscore_fixture.h"
#include "process.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ofdflow {

using Bytes = std::vector<uint8_t>;

inline uint16_t Crc16(const Bytes& b, size_t from)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < b.size(); ++i) {
        crc ^= static_cast<uint16_t>(b[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// Speaks to the storage module's socket as the transport does: 'W' + frame,
// then 'R' + n for the first n bytes of the answer. Returns the answer code.
inline int FnCommand(int fd, uint8_t command, const Bytes& data)
{
    Bytes frame = {0x04, static_cast<uint8_t>((data.size() + 1) & 0xFF), static_cast<uint8_t>((data.size() + 1) >> 8),
                   command};
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t crc = Crc16(frame, 1);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    Bytes msg{'W'};
    msg.insert(msg.end(), frame.begin(), frame.end());
    if (::send(fd, msg.data(), msg.size(), 0) != static_cast<ssize_t>(msg.size()))
        return -1;
    const uint8_t read[3] = {'R', 4, 0};
    uint8_t answer[4] = {0};
    if (::send(fd, read, 3, 0) != 3 || ::recv(fd, answer, sizeof answer, 0) != 4)
        return -1;
    return answer[3];
}

inline Bytes Text(const std::string& s, size_t width)
{
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}

// (Re)starts the OFD simulator on `port`, in `mode`, writing what it
// receives into the root's directory `dir`.
inline void StartOfdsim(ChildProcess& ofdsim, const TestRoot& root, const std::map<std::string, std::string>& env, int port,
                        const std::string& mode, const std::string& dir, const std::vector<std::string>& more = {})
{
    ofdsim.stop();
    root.mkdirs(dir);
    std::vector<std::string> args = {"--port", std::to_string(port), "--dir", root.at(dir), "--mode", mode};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_TRUE(ofdsim.start("ofdsim", args, root.path(), env, root.at(dir + "/ofdsim.out")));
    // Serving once it has written its port (polled: another process writes it).
    ASSERT_TRUE(WaitUntil([&] { return ::access(root.at(dir + "/port").c_str(), F_OK) == 0; }, 5000))
        << "ofdsim wrote no port";
}

class OfdFlow : public Fiscore {
protected:
    // Programs the core runs are stand-ins from the root's bin (hwclock).
    std::map<std::string, std::string> env() const override
    {
        std::map<std::string, std::string> e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.path() + "/bin:" + (path ? path : "/usr/bin:/bin");
        return e;
    }
    void prepareRoot() override
    {
        root_.mkdirs("/bin");
        root_.writeFile("/bin/hwclock", "#!/bin/sh\nexit 0\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
        ofdPort_ = FreePort();
        StartServer(mode(), "/ofd");
        // A registered module with an open shift, kept in the root's state file.
        ChildProcess fn;
        ASSERT_TRUE(fn.start("fnsim", {"--root", root_.path()}, root_.path(), env(), root_.at("/fnsim-setup.log")));
        const std::string path = root_.at("/dev/i2c-0");
        struct stat st;
        // Polls for fnsim's socket: fnsim makes it in its own process.
        WaitUntil([&] { return ::stat(path.c_str(), &st) == 0; }, 10000);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(0, ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
        const Bytes date = {24, 5, 17, 9, 0};
        EXPECT_EQ(0, FnCommand(fd, 0x02, {0}));
        EXPECT_EQ(0, FnCommand(fd, 0x07, {0xB9, 0x04, 0x01, 0x00, 0x02}));  // 1209: format 1.05
        Bytes reg = date;
        for (const Bytes& part : {Text("7701234567", 12), Text(kRegNumber, 20), Bytes{1, 0}})
            reg.insert(reg.end(), part.begin(), part.end());
        EXPECT_EQ(0, FnCommand(fd, 0x03, reg));
        EXPECT_EQ(0, FnCommand(fd, 0x11, date));
        EXPECT_EQ(0, FnCommand(fd, 0x12, {}));
        ::close(fd);
        fn.stop();
    }
    virtual std::string mode() const { return "answer"; }
    // Further arguments of the OFD simulator.
    virtual std::vector<std::string> ofdArgs() const { return {}; }
    // (Re)starts the OFD simulator on the same port, in `mode`, writing what
    // it receives into the root's directory `dir`.
    void StartServer(const std::string& mode, const std::string& dir)
    {
        StartOfdsim(ofdsim_, root_, env(), ofdPort_, mode, dir, ofdArgs());
    }
    // A new register is zeroed first (command 0x63 formats its records).
    // The core reads its registration record at start-up: give it the
    // registration number (and the record its checksum) and start it again.
    void MakeFiscal()
    {
        const time_t now = std::time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char date[16], time[16];
        std::strftime(date, sizeof date, "%d%m%y", &local);
        std::strftime(time, sizeof time, "%H%M%S", &local);
        ASSERT_EQ(0, command(0x63, {date, time}).error);
        const std::string file = root_.at("/solum_memory_files/solum_registration.bin");
        std::string reg = ReadWholeFile(file);
        ASSERT_EQ(356u, reg.size());
        reg.replace(15, 16, kRegNumber);
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        reg.back() = static_cast<char>(sum);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << reg;
        restartCore();
    }
    void PointAtTheServer()
    {
        EXPECT_EQ(0, command(0x12, {"77", "0", "127.0.0.1"}).error);
        EXPECT_EQ(0, command(0x12, {"78", "0", std::to_string(ofdPort_)}).error);
    }
    size_t Received(const std::string& dir = "/ofd") const
    {
        size_t n = 0;
        if (DIR* d = ::opendir(root_.at(dir).c_str())) {
            while (struct dirent* e = ::readdir(d))
                n += std::string(e->d_name).rfind("message-", 0) == 0;
            ::closedir(d);
        }
        return n;
    }
    // Polls what the core and ofdsim write from their own processes.
    bool WaitFor(const std::function<bool()>& done, int ms) { return WaitUntil(done, ms); }
    std::string OfdLog() const { return ReadWholeFile(root_.at("/ofd/ofdsim.log")); }
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    static constexpr const char* kRegNumber = "0000000001012345";
    int ofdPort_ = 0;
    ChildProcess ofdsim_;
};

}  // namespace ofdflow
