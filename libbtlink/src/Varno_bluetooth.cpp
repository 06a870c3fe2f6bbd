// Bluetooth manager; see Varno_bluetooth.h. The operations read the system's
// state back through the tools after each step (daemon running, controller
// up, binding shown) rather than trusting exit statuses. Internal functions
// take no lock; no locked operation calls another.
#include "btlink/Varno_bluetooth.h"

#include "tool_runner.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

std::mutex mutex_bt;

namespace {

// Prefix of the log lines.
const char* const LIB = "libbtlink";
// Six pairs of hex digits joined by colons. CheckIp requires the whole text to match; SerchData
// picks the first such address out of a tool's output.
const char* const REGEX_IP = "[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}";
// Leading blanks, an address, blanks, then the rest of the line as the name, trailing blanks
// included. Dots and dashes are accepted as separators here but not by REGEX_IP, so a device
// scanned as 11-22-33-44-55-66 is listed yet refused by RfcommBind and DeviceGetInfo.
const char* const REGEX_SCAN_LINE =
    "^((\\s{0,})(?<BT_MAC>(([[:xdigit:]]{2}[:.-]){5}[[:xdigit:]]{2}))(\\s{0,})(?<BT_NAME>.{1,}))$";
const char* const REGEX_UUID = "[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}";
// The class is read in two steps: this finds the labelled value, and the next pattern takes the
// six digits out of it. Searching a whole line for six digits could hit another field.
const char* const REGEX_CLASS = "class: 0x[0-9a-fA-F]{6}";
const char* const REGEX_CLASS_DIGITS = "[0-9a-fA-F]{6}";
const char* const RFCOMM_DEV = "/dev/rfcomm0";

void Pause(std::chrono::microseconds us) { std::this_thread::sleep_for(us); }

// Everything the tool printed; "" when it could not be started.
std::string exec(const std::vector<std::string>& argv)
{
    // A tool that ran and printed nothing also gives "", so callers cannot tell the two apart and
    // treat both as nothing found.
    std::string out;
    if (!btlink::CaptureTool(argv, out).started)
        syslog(LOG_ERR, "%s:popen() failed!", LIB);
    return out;
}

// False only when the tool could not be started or was ended by a signal.
bool Run(const std::vector<std::string>& argv) { return btlink::RunTool(argv).ran(); }

std::vector<std::string> splitString(const std::string& text, char delimiter)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    // Empty fields between delimiters are kept, but a delimiter at the end adds none: "a\nb\n"
    // gives two fields, and an empty text gives no fields.
    while (std::getline(in, field, delimiter))
        fields.push_back(field);
    return fields;
}

bool CheckBluetoothdRun()
{
    // pidof prints the process ids, or nothing when there is no such process, so any output means
    // the daemon runs. A pidof that could not be started reads as not running.
    int run = exec({"pidof", "bluetoothd"}).empty() ? 0 : 1;
    syslog(LOG_ERR, "%s:CheckBluetoothdRun status %d", LIB, run);
    return run == 1;
}

// hci0's flags line reads "UP RUNNING ..." when the controller is up.
bool CheckHciRun()
{
    // Stays 0 when hciconfig prints nothing, so a missing controller counts as down.
    int run = 0;
    for (const std::string& line : splitString(exec({"hciconfig", "hci0"}), '\n'))
        if (line.find("UP") != std::string::npos)
            run = 1;
    syslog(LOG_ERR, "%s:CheckHciRun status %d", LIB, run);
    return run == 1;
}

// Checked before an address is handed to a tool or a socket. The length is 6 pairs and 5 colons,
// 17 characters, and the match covers the whole text, so nothing can trail the address.
bool CheckIp(const std::string& mac)
{
    if (mac.size() != 17) {
        syslog(LOG_ERR, "%s: Wrong size ip", LIB);
        return false;
    }
    // Boost throws on a bad pattern or a match that grows too complex; either becomes a refusal
    // instead of an exception in the caller's thread.
    try {
        return boost::regex_match(mac, boost::regex(REGEX_IP, boost::regex::perl));
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:Error boost::regex txt_regex", LIB);
        return false;
    }
}

// The first match of `pattern` in `input`; `output` is left as it was without one.
bool SerchData(const std::string& input, std::string& output, const char* pattern)
{
    try {
        boost::smatch m;
        if (!boost::regex_search(input, m, boost::regex(pattern, boost::regex::perl)))
            return false;
        // The whole match, not a group. Since output is untouched on failure, callers start from
        // an empty string or deliberately keep the old value.
        output = m.str(0);
        return true;
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:Error boost::regex regex_search", LIB);
        return false;
    }
}

// Scan without the lock, for Scan and DeviceConnectStatus.
bool ScanDevices(std::vector<DeviceInfo>& devices)
{
    // Checked first, so hcitool is not run with the controller down, and false is told apart from
    // a scan that found nothing, which gives true and adds no entry.
    if (!CheckHciRun())
        return false;
    std::string out = exec({"hcitool", "scan"});
    try {
        boost::regex line_re(REGEX_SCAN_LINE, boost::regex::perl);
        for (const std::string& line : splitString(out, '\n')) {
            boost::smatch m;
            if (!boost::regex_match(line, m, line_re))
                continue;  // the tool's header line
            DeviceInfo d;
            d.addr = m["BT_MAC"].str();
            d.name = m["BT_NAME"].str();
            // Entries are added after those the caller already had; nothing is cleared or checked
            // for duplicates.
            devices.push_back(d);
        }
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:error regex scan", LIB);
        return false;
    }
    return true;
}

} // namespace

bool Varno_Bluetooth::CheckRun()
{
    std::lock_guard<std::mutex> lock(mutex_bt);
    // The controller is not queried when the daemon is missing, since that already decides the
    // answer.
    return CheckBluetoothdRun() && CheckHciRun();
}

bool Varno_Bluetooth::On()
{
    std::lock_guard<std::mutex> lock(mutex_bt);
    // Either one running is enough to refuse, and nothing is changed then. After a daemon has died
    // with the controller still up, Off has to come before On can work; Off accepts that
    // half-running state.
    if (CheckHciRun() || CheckBluetoothdRun())
        return false;
    // Run reports failure only for a tool that did not start or died by a signal. An hciconfig
    // that ran and exited with an error passes here and is caught by reading the state back below.
    if (!Run({"hciconfig", "hci0", "up", "piscan"})) {
        syslog(LOG_ERR, "%s:Error BLUETOOTH_UP", LIB);
        return false;
    }
    Pause(std::chrono::microseconds(500));
    if (!CheckHciRun()) {
        syslog(LOG_ERR, "%s:not run hci", LIB);
        return false;
    }
    if (!Run({"bluetoothd", "-d"})) {
        syslog(LOG_ERR, "%s:Error BLUETOOTH_RUN", LIB);
        return false;
    }
    // The daemon needs a moment to show up in the process table. Up to 11 checks follow, each
    // after 500 microseconds, so the pauses add up to at least 5.5 ms before giving up.
    for (int check = 0; check < 11; ++check) {
        Pause(std::chrono::microseconds(500));
        if (CheckBluetoothdRun())
            return true;
    }
    syslog(LOG_ERR, "%s:not run bluetoothd", LIB);
    // Undoes the first step. A controller left up would make the next On refuse at its opening
    // check.
    if (!Run({"hciconfig", "hci0", "down"}))
        syslog(LOG_ERR, "%s:Error hciconfig hci0 down", LIB);
    return false;
}

bool Varno_Bluetooth::Off()
{
    std::lock_guard<std::mutex> lock(mutex_bt);
    // Goes ahead when either one runs, so a half-running state can be cleaned up.
    if (!CheckHciRun() && !CheckBluetoothdRun())
        return false;
    std::vector<std::string> killArgs = {"kill", "-9"};
    // pidof prints the ids on one line separated by blanks, and reading word by word gives one
    // argument for each process. With only the controller up no id is added; kill then runs
    // without a target, and since Run ignores exit codes, Off still goes on to the controller.
    std::istringstream pids(exec({"pidof", "bluetoothd"}));
    for (std::string pid; pids >> pid;)
        killArgs.push_back(pid);
    if (!Run(killArgs)) {
        syslog(LOG_ERR, "%s:Error killall bluetoothd", LIB);
        return false;
    }
    // A killed process leaves the process table a little later. The first look comes after 1000
    // microseconds and up to ten more follow at 500, at least 6 ms of pauses in all.
    Pause(std::chrono::microseconds(1000));
    bool running = CheckBluetoothdRun();
    for (int check = 0; check < 10 && running; ++check) {
        Pause(std::chrono::microseconds(500));
        running = CheckBluetoothdRun();
    }
    if (running) {
        syslog(LOG_ERR, "%s:not off bluetoothd", LIB);
        return false;
    }
    // Only once the daemon is gone. Each step here returns on failure, so a false result can leave
    // the later ones undone: a controller that stays up also keeps its binding.
    if (!Run({"hciconfig", "hci0", "down"})) {
        syslog(LOG_ERR, "%s:Error hciconfig hci0 down", LIB);
        return false;
    }
    Pause(std::chrono::microseconds(500));
    if (CheckHciRun()) {
        syslog(LOG_ERR, "%s:not off bt", LIB);
        return false;
    }
    // Runs whether or not anything is bound; rfcomm's exit code does not count, so having no
    // binding is no failure.
    if (!Run({"rfcomm", "release", "rfcomm0"})) {
        syslog(LOG_ERR, "%s:Error rfcomm release ", LIB);
        return false;
    }
    return true;
}

bool Varno_Bluetooth::Scan(std::vector<DeviceInfo>& devices)
{
    std::lock_guard<std::mutex> lock(mutex_bt);
    return ScanDevices(devices);
}

bool Varno_Bluetooth::RfcommBind(const std::string& mac)
{
    std::lock_guard<std::mutex> lock(mutex_bt);
    // The controller and the address are checked before rfcomm runs, so a refused call leaves an
    // existing binding alone.
    if (!CheckHciRun() || !CheckIp(mac))
        return false;
    // An old binding must go first: binding over it fails.
    if (!Run({"rfcomm", "release", "rfcomm0"})) {
        syslog(LOG_ERR, "%s:Error relese rfcomm", LIB);
        return false;
    }
    if (!Run({"rfcomm", "bind", RFCOMM_DEV, mac})) {
        syslog(LOG_ERR, "%s:Error bind rfcomm", LIB);
        return false;
    }
    // Stays empty when nothing is bound, which cannot equal a checked address. The comparison is
    // by exact text: an address in lower case is bound, but the answer is false if the tool shows
    // it in capitals. The binding is not undone in that case.
    std::string bound;
    SerchData(exec({"rfcomm", "show", "rfcomm0"}), bound, REGEX_IP);
    return bound == mac;
}

bool Varno_Bluetooth::DeviceGetInfo(DeviceInfo& device)
{
    std::lock_guard<std::mutex> lock(mutex_bt);
    if (!CheckHciRun() || !CheckIp(device.addr))
        return false;
    for (const std::string& line : splitString(exec({"sdptool", "browse", device.addr}), '\n')) {
        // With the blank after the colon, so the stored name does not start with one.
        static const std::string kService = "Service Name: ";
        if (line.find("Service Name:") != std::string::npos) {
            std::string name = line;
            // Removes every occurrence, not just the leading one: "Service Name: Kestrel Service
            // Name: Link" becomes "Kestrel Link".
            for (size_t at; (at = name.find(kService)) != std::string::npos;)
                name.erase(at, kService.size());
            // Appended to what the caller passed in, so calling twice with the same object lists
            // the services twice.
            device.serviceName.push_back(name);
        } else if (line.find("UUID 128:") != std::string::npos) {
            // Each such line overwrites the one before, so the last UUID printed stays. Without
            // any, uid keeps its old value.
            SerchData(line, device.uid, REGEX_UUID);
        }
    }
    // The inquiry lists every device in range. Keeping just the lines with this address prevents
    // another device's class from being taken.
    std::string seen;
    for (const std::string& line : splitString(exec({"hcitool", "inq"}), '\n'))
        if (line.find(device.addr) != std::string::npos)
            seen += line + "\n";
    std::string cls, digits;
    // From "class: 0x1f0100" the first search takes the whole text and the second "1f0100", read
    // as hexadecimal. Unlike the names and the UUID, the class falls back to 0 when the device was
    // not seen.
    if (SerchData(seen, cls, REGEX_CLASS) && SerchData(cls, digits, REGEX_CLASS_DIGITS))
        device.dev_class = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    else
        device.dev_class = 0;
    // True says that the controller was up and the address well formed, not that the device
    // answered.
    return true;
}

bool Varno_Bluetooth::DeviceConnectStatus(std::string& mac)
{
    // The lock must not be held in this method: Scan takes it, and std::mutex cannot be locked
    // twice by one thread. The binding can therefore change between being read here and the end of
    // the scan.
    if (!CheckHciRun())
        return false;
    std::string bound;
    // Nothing bound ends the check here and saves the scan, which is the slow part.
    if (!SerchData(exec({"rfcomm", "show", "rfcomm0"}), bound, REGEX_IP))
        return false;
    std::vector<DeviceInfo> devices;
    if (!Scan(devices))
        return false;
    for (const DeviceInfo& d : devices) {
        // An exact comparison of text, so both tools must print the address in the same case. The
        // caller's mac is written only on a match.
        if (d.addr == bound) {
            mac = bound;
            return true;
        }
    }
    return false;
}

bool Varno_Bluetooth::SendData(const char* mac, const uint8_t* data, size_t length)
{
    // Must come before CheckIp, whose std::string parameter cannot be built from a null pointer.
    if (!mac || !data) {
        syslog(LOG_ERR, "%s:Invalid parameter for SendData", LIB);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_bt);
    if (!CheckHciRun() || !CheckIp(mac))
        return false;
    // Close-on-exec, so a tool started meanwhile by another thread does not inherit the socket.
    int s = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0)
        return false;
    struct sockaddr_rc addr {};
    addr.rc_family = AF_BLUETOOTH;
    addr.rc_channel = 1;
    // Turns the text into the binary address the socket call needs; CheckIp has already made sure
    // of its form.
    str2ba(mac, &addr.rc_bdaddr);
    if (::connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        syslog(LOG_ERR, "%s:fail connect to socket", LIB);
        ::close(s);
        return false;
    }
    // A single write. The result tells whether at least one byte was taken, so a length of 0 gives
    // false.
    ssize_t n = ::write(s, data, length);
    if (n < 0)
        syslog(LOG_ERR, "%s:fail write to socket", LIB);
    ::close(s);
    return n > 0;
}

// On entry length is the room in the buffer; after a successful read it is the number of bytes
// received.
bool Varno_Bluetooth::GetData(uint8_t* buffer, size_t& length)
{
    if (!buffer)
        return false;
    std::lock_guard<std::mutex> lock(mutex_bt);
    if (!CheckHciRun())
        return false;
    int s = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0)
        return false;
    struct sockaddr_rc local {};  // any local adapter
    local.rc_family = AF_BLUETOOTH;
    local.rc_channel = 1;
    // listen is tried only after bind succeeded. A single connection is served, so a backlog of 1
    // is enough.
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0 || ::listen(s, 1) != 0) {
        ::close(s);
        return false;
    }
    struct sockaddr_rc peer {};
    socklen_t peerLen = sizeof peer;
    // The accepted socket does not inherit close-on-exec from the listening one, so it is asked
    // for again.
    int c = ::accept4(s, reinterpret_cast<struct sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (c < 0) {
        ::close(s);
        return false;
    }
    // Clears the full room first, so the bytes after a short message are zero.
    std::memset(buffer, 0, length);
    ssize_t n = ::read(c, buffer, length);
    if (n > 0)
        length = static_cast<size_t>(n);
    ::close(c);
    ::close(s);
    return true;
}
