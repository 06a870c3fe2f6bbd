// The modem simulator's line and its answers.
#include "modemsim/modemsim.h"

#include "platform/ticks.h"
#include "simcommon/pty_device.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

namespace modemsim {

namespace {

// Plays a modem on the master side of a pseudo-terminal. The thread begun by Start runs Serve,
// which gathers bytes into lines, gets each answer from AnswerFor and writes it with Send.
// AnswerFor moves the expected rate, the restart and the count of silent commands on; mutex_
// guards them because other threads may query or reconfigure the modem meanwhile. Both loops watch
// stop_, so Stop can join the thread before it closes the descriptors.
const uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Gives 0 for a speed not in the table. 230400 is listed although AT+IPR does not accept it, so
// the log can name that rate.
uint32_t RateOf(speed_t speed)
{
    const struct {
        speed_t speed;
        uint32_t rate;
    } table[] = {{B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600},   {B115200, 115200},
                 {B230400, 230400}};
    for (const auto& t : table)
        if (t.speed == speed)
            return t.rate;
    return 0;
}

std::string Value(const std::string& value) { return "\r\n" + value + "\r\n\r\nOK\r\n"; }
const char* const kOk = "\r\nOK\r\n";
const char* const kError = "\r\nERROR\r\n";

// Makes each prefix in turn: "/a/dev" creates "/a", then "/a/dev". Starting at 1 skips the leading
// slash, and a directory that already exists counts as success.
bool MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

}  // namespace

// config_ is declared before expectedRate_, so it is already filled when the rate is taken from
// it.
ModemSim::ModemSim(Config config) : config_(std::move(config)), expectedRate_(config_.rate) {}

ModemSim::~ModemSim() { Stop(); }

std::string ModemSim::DevicePath() const { return config_.root + "/dev/ttyS6"; }

// Keeps the root, where the device link and record files are. expectedRate_ is left alone, so a
// new rate counts only from the next AT+CFUN=1,1.
void ModemSim::SetConfig(const Config& config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string root = config_.root;
    config_ = config;
    config_.root = root;
}

std::vector<std::string> ModemSim::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

uint32_t ModemSim::Rate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return expectedRate_;
}

bool ModemSim::WaitCommands(size_t count, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return commands_.size() >= count; });
}

bool ModemSim::Start()
{
    std::string step;
    if (!MakeDirs(config_.root + "/dev") || !MakeDirs(config_.root + "/modemsim")) {
        error_ = "mkdir: " + std::string(std::strerror(errno));
        return false;
    }
    if (!simcommon::OpenRawPty(master_, slave_, slaveName_, step) ||
        !simcommon::LinkDevice(slaveName_, DevicePath(), step)) {
        // Composed before Stop, whose close calls may change errno.
        error_ = step + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    // The slave starts at the modem's power-up rate, as the board's line does.
    struct termios tio;
    if (::tcgetattr(slave_, &tio) == 0) {
        for (speed_t s : {B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200})
            if (RateOf(s) == config_.rate) {
                ::cfsetispeed(&tio, s);
                ::cfsetospeed(&tio, s);
            }
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Cleared before the thread starts; after an earlier Stop, Serve would otherwise return at
    // once.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ModemSim::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

// The settings belong to the terminal, not to one descriptor, so a speed set by whoever opened the
// device shows here too.
uint32_t ModemSim::LineRate() const
{
    struct termios tio;
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0)
        return 0;
    return RateOf(::cfgetospeed(&tio));
}

void ModemSim::Record(const std::string& file, const std::string& line) const
{
    std::ofstream(config_.root + "/modemsim/" + file, std::ios::app) << line << "\n";
}

std::string ModemSim::AnswerFor(const std::string& command, uint32_t lineRate)
{
    std::unique_lock<std::mutex> lock(mutex_);
    commands_.push_back(command);
    Record("commands", command);
    // Waiters get the lock only when this call ends, so they see the new state, though the answer
    // may not be written yet.
    changed_.notify_all();
    // Comes before the restart and rate checks, so commands that would not be heard use up the
    // count too.
    if (config_.silentFirst > 0) {
        --config_.silentFirst;
        return "";
    }
    if (restarting_) {
        // The signed difference survives a wrap of the tick counter: with the end at 0x10 and now
        // at 0xFFFFFFF0 it is -32, still restarting.
        if (static_cast<int32_t>(Platform_Ticks() - restartUntil_) < 0) {
            Record("log", "restarting, not heard: " + command);
            return "";
        }
        restarting_ = false;
    }
    if (lineRate != expectedRate_) {
        Record("log", "at " + std::to_string(lineRate) + " instead of " + std::to_string(expectedRate_) + ": " + command);
        return "";
    }
    // These modes return before the commands are interpreted, so AT+IPR and AT+CFUN change nothing
    // in them.
    switch (config_.mode) {
    case Mode::Silent: return "";
    case Mode::ErrorAll: return kError;
    case Mode::Raw: return config_.raw;
    default: break;
    }
    auto value = [this](const std::string& v) {
        return config_.mode == Mode::OkFirst ? "\r\nOK\r\n\r\n" + v + "\r\n" : Value(v);
    };
    if (command == "ATE0" || command == "ATZ")
        return kOk;
    if (command == "AT+CPIN?")
        return value(config_.simPin ? "+CPIN: SIM PIN" : "+CPIN: READY");
    if (command == "AT+CIMI")
        return value(config_.imsi);
    if (command == "AT+CGATT?")
        return value("+CGATT: 1");
    if (command == "AT+CREG?")
        return value("+CREG: 0,1");
    if (command == "AT+IPR=?") {
        std::string list = "+IPR: (0";
        for (uint32_t r : kRates)
            list += "," + std::to_string(r);
        // 4294967296 is 2^32, one more than a uint32_t holds.
        if (config_.mode == Mode::HugeList)
            list += ",4294967296";
        return value(list + "),(0,1,2)");
    }
    // Must follow the "AT+IPR=?" test, which shares this prefix and would otherwise get ERROR.
    if (command.compare(0, 7, "AT+IPR=") == 0) {
        const std::string arg = command.substr(7);
        for (uint32_t r : kRates)
            if (arg == std::to_string(r) && !config_.iprError) {
                // Applies from the next command on; the OK to this one is still sent.
                expectedRate_ = r;
                return kOk;
            }
        return kError;
    }
    if (command == "AT+CFUN=1,1") {
        restarting_ = true;
        restartUntil_ = Platform_Ticks() + Platform_MsToTicks(config_.restartMs);
        // A restart drops the rate set by AT+IPR and returns to the power-up rate.
        expectedRate_ = config_.rate;
        return kOk;
    }
    Record("log", "unknown command: " + command);
    return kError;
}

void ModemSim::Send(const std::string& answer)
{
    // A long answer the register stops reading must not hold Stop: the
    // writes wait for room a slice at a time, looking at the stop flag.
    size_t done = 0;
    while (done < answer.size() && !stop_) {
        struct pollfd p = {master_, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLOUT))
            continue;
        const ssize_t w = ::write(master_, answer.data() + done, answer.size() - done);
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return;
        if (w > 0)
            done += static_cast<size_t>(w);
    }
}

void ModemSim::Serve()
{
    std::string pending;
    while (!stop_) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN))
            continue;
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            continue;
        pending.append(buf, static_cast<size_t>(n));
        // One read may bring part of a line or several: "ATE0\r\nAT+C" yields "ATE0" and leaves
        // "AT+C" pending.
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The rate is sampled for each line as it is handled, not when its bytes arrived.
            Send(AnswerFor(line, LineRate()));
        }
    }
}

}  // namespace modemsim
