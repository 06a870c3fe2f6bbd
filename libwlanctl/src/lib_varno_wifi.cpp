// Wi-Fi manager; see lib_varno_wifi.h. Exit statuses of the tools are not
// looked at: the effect of each step is read back from what the tools print
// (a process id, a state word, an address).
#include "wlanctl/lib_varno_wifi.h"

#include "platform/root.h"
#include "platform/ticks.h"
#include "tool_runner.h"
#include "wlanctl/lib_varno_wifi_db.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using wlanctl::CaptureTool;
using wlanctl::StartTool;
using wlanctl::ToolRun;

namespace {

const char* const SUPPLICANT_CFG = "/etc/wpa_supplicant.conf";
const char* const WPA_CLI_PATHS[] = {"/usr/sbin/wpa_cli", "/usr/local/bin/wpa_cli"};
const char* const IFACE = "wlan0";

// A network block that matches no access point, so that a supplicant started
// without a chosen network stays idle.
const char* const DEFAULT_BSSID = "BE:EF:13:00:00:00";
const char* const DEFAULT_PSK = "90817263";

// Runs a tool whose output nobody reads; what it prints goes nowhere.
void RunTool(const std::vector<std::string>& argv)
{
    std::string discarded;
    CaptureTool(argv, discarded);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The second '='-separated field of a line, as awk -F "=" '{print $2}' gives it.
std::string SecondField(const std::string& line)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return std::string();
    size_t end = line.find('=', eq + 1);
    return line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
}

int32_t Decimal(const std::string& text)
{
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A pass phrase goes into the configuration between quotes on one line: a
// control character (a line break above all) could end the line and add
// settings of its own, so such a pass phrase is refused. WPA pass phrases are
// printable anyway.
bool PassPhraseFits(const std::string& pass)
{
    for (unsigned char c : pass)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// One escaped UTF-8 pair "\xd0\xNN" / "\xd1\xNN" of a Russian letter → its
// CP866 byte; -1 for any other pair.
int Cp866OfEscapedPair(const std::string& pair)
{
    if (pair.size() != 8)
        return -1;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    int hi = hex(pair[6]), lo = hex(pair[7]);
    if (hi < 0 || lo < 0)
        return -1;
    int b = hi * 16 + lo;
    if (pair[3] == '0') {
        if (b >= 0x90 && b <= 0xAF)  // А..Я
            return 0x80 + (b - 0x90);
        if (b >= 0xB0 && b <= 0xBF)  // а..п
            return 0xA0 + (b - 0xB0);
        if (b == 0x81)  // Ё
            return 0xF0;
    } else {
        if (b >= 0x80 && b <= 0x8F)  // р..я
            return 0xE0 + (b - 0x80);
        if (b == 0x91)  // ё
            return 0xF1;
    }
    return -1;
}

} // namespace

Varno_Wifi::Pauses Varno_Wifi::pausesFromEnvironment(const char* variable)
{
    Pauses p;
    const char* v = std::getenv(variable);
    unsigned poll = 0, iface = 0, supplicant = 0;
    if (v && std::sscanf(v, "%u,%u,%u", &poll, &iface, &supplicant) == 3) {
        p.poll = std::chrono::milliseconds(poll);
        p.iface = std::chrono::milliseconds(iface);
        p.supplicant = std::chrono::milliseconds(supplicant);
    }
    return p;
}

Varno_Wifi::Varno_Wifi() : Varno_Wifi(Pauses{}) {}

Varno_Wifi::Varno_Wifi(const Pauses& p) : pauses(p)
{
    for (const char* path : WPA_CLI_PATHS) {
        std::string full = Platform_Path(path);
        if (::access(full.c_str(), F_OK) == 0) {
            wpa_cli = full;
            break;
        }
    }
    Varno_Wifi_DB::instance();
}

Varno_Wifi::~Varno_Wifi() { Varno_Wifi_DB::releaseInstance(); }

void Varno_Wifi::pause(std::chrono::milliseconds ms) const
{
    // Through the tick source, so that a test's jump of the ticks ends the
    // interface's and the supplicant's settling time.
    if (ms.count() > 0)
        Platform_SleepTicks(Platform_MsToTicks(static_cast<uint64_t>(ms.count())));
}

bool Varno_Wifi::init()
{
    state = WIFI_INITIALIZATION;
    deinit();
    turn_on();
    int8_t run = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        StartTool({"wpa_supplicant", "-Dnl80211", "-iwlan0", "-c" + Platform_Path(SUPPLICANT_CFG)});
        pause(pauses.poll);
        run = is_wpa_run();
        if (run == 0)
            break;
        // A supplicant that would not start leaves the placeholder network behind.
        create_def_cfg();
    }
    pause(pauses.supplicant);
    status();
    return run == 0;
}

void Varno_Wifi::deinit()
{
    std::string out;
    CaptureTool({"pidof", "wpa_supplicant"}, out);
    pause(pauses.poll);
    if (!FirstLine(out).empty())
        RunTool({"killall", "wpa_supplicant"});
}

void Varno_Wifi::turn_on()
{
    RunTool({"ifconfig", IFACE, "up"});
    pause(pauses.iface);
}

void Varno_Wifi::turn_off()
{
    RunTool({"ifconfig", IFACE, "0.0.0.0"});
    RunTool({"ifconfig", IFACE, "down"});
    pause(pauses.iface);
}

int8_t Varno_Wifi::is_wpa_run()
{
    for (int poll = 0; poll < 5; ++poll) {
        std::string out;
        CaptureTool({"pidof", "wpa_supplicant"}, out);
        pause(pauses.poll);
        if (!FirstLine(out).empty())
            return 0;
    }
    return -1;
}

std::string Varno_Wifi::status_value(const char* key)
{
    std::string out;
    ToolRun r = CaptureTool({wpa_cli, "status"}, out);
    pause(pauses.poll);
    if (!r.ran())
        return std::string();
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(key) != std::string::npos)
            return SecondField(line);
    return std::string();
}

Varno_Wifi::WIFI_STATUS Varno_Wifi::status()
{
    static const struct {
        const char* text;
        WIFI_STATUS state;
    } kStates[] = {
        {"INTERFACE_DISABLED", WIFI_INTERFACE_DISABLED}, {"SCANNING", WIFI_SCANNING},
        {"ASSOCIATING", WIFI_ASSOCIATING},               {"COMPLETED", WIFI_COMPLETED},
        {"DISCONNECTED", WIFI_DISCONNECTED},
    };
    std::string word = status_value("wpa_state");
    WIFI_STATUS s = WIFI_UNKNOWN_STATE;
    for (const auto& k : kStates)
        if (word == k.text)
            s = k.state;
    state = s;
    return s;
}

Varno_Wifi::WIFI_STATUS Varno_Wifi::request_status() { return status(); }

Varno_Wifi::WIFI_STATUS Varno_Wifi::get_status() { return state; }

bool Varno_Wifi::is_ip_available() { return !status_value("ip_address").empty(); }

void Varno_Wifi::request_ip()
{
    // A periodic caller never waits behind a scan or a connection.
    std::unique_lock<std::mutex> lock(wifi_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    if (state != WIFI_INITIALIZATION && !is_ip_available()) {
        RunTool({"udhcpc", "-n", "-t", "6", "-i", IFACE, "-q"});
        status();
    }
}

std::vector<std::string> Varno_Wifi::splitString(const std::string& text, char delimiter)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, delimiter))
        fields.push_back(field);
    return fields;
}

std::string Varno_Wifi::convert_cyrillic(const std::string& text)
{
    const size_t CYR_SIZE = 8;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 6, "\\xd0\\x") == 0 || text.compare(i, 6, "\\xd1\\x") == 0) {
            std::string pair = text.substr(i, CYR_SIZE);
            int b = Cp866OfEscapedPair(pair);
            if (b >= 0)
                out += static_cast<char>(b);
            i += pair.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool Varno_Wifi::scan_net()
{
    std::lock_guard<std::mutex> lock(wifi_mutex);
    RunTool({wpa_cli, "-i", IFACE, "scan"});
    pause(pauses.poll);
    std::string out;
    ToolRun r = CaptureTool({wpa_cli, "-i", IFACE, "scan_results"}, out);
    pause(pauses.poll);

    std::vector<Wifi_Data> found;
    // A tool that could not run or was killed leaves no whole list to read.
    if (r.ran()) {
        for (const std::string& line : splitString(out, '\n')) {
            // The column header has no TAB and falls out here.
            std::vector<std::string> f = splitString(line, '\t');
            if (f.size() < 5)
                continue;
            Wifi_Data d;
            d.bssid = f[0];
            d.freq = Decimal(f[1]);
            d.level = Decimal(f[2]);
            d.flags = f[3];
            d.ssid = convert_cyrillic(f[4]);
            if (d.ssid.empty() || d.flags.empty())
                continue;
            bool seen = false;
            for (const auto& n : found)
                seen = seen || n.ssid == d.ssid;
            if (seen)
                continue;
            if (d.flags.find("WPA-PSK") != std::string::npos)
                d.sec = WIFI_SEC_WPA;
            else if (d.flags.find("WPA2-PSK") != std::string::npos)
                d.sec = WIFI_SEC_WPA2;
            else if (d.flags.find("WEP") != std::string::npos)
                d.sec = WIFI_SEC_WEP;
            else if (d.flags.find("EAP") != std::string::npos)
                d.sec = WIFI_SEC_EAP;
            else
                continue;  // open networks are not offered
            found.push_back(d);
        }
    }
    std::lock_guard<std::mutex> listLock(list_mutex);
    wifi_networks = std::move(found);
    return r.ran();
}

std::vector<Varno_Wifi::Wifi_Data> Varno_Wifi::getWifi_networks() const
{
    std::lock_guard<std::mutex> listLock(list_mutex);
    return wifi_networks;
}

bool Varno_Wifi::write_cfg(const std::string& bssid, const std::string& passPhrase)
{
    if (!PassPhraseFits(passPhrase))
        return false;
    std::string path = Platform_Path(SUPPLICANT_CFG);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The file holds a pass phrase: owner only, also when it existed before.
    ::fchmod(fd, 0600);
    std::string text = "ctrl_interface=/var/run/wpa_supplicant\n"
                       "network={\n"
                       "bssid=" + bssid + "\n"
                       "psk=\"" + passPhrase + "\"\n"
                       "}\n";
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool Varno_Wifi::create_cfg(const Wifi_Data& network, const std::string& password)
{
    return write_cfg(network.bssid, password);
}

bool Varno_Wifi::create_def_cfg() { return write_cfg(DEFAULT_BSSID, DEFAULT_PSK); }

bool Varno_Wifi::connect(uint8_t index, const std::string& password)
{
    std::lock_guard<std::mutex> lock(wifi_mutex);
    // A request that cannot be carried out leaves a running link alone.
    Wifi_Data network;
    {
        std::lock_guard<std::mutex> listLock(list_mutex);
        if (index >= wifi_networks.size())
            return false;
        network = wifi_networks[index];
    }
    if (!PassPhraseFits(password))
        return false;
    if (is_wpa_run() == 0)
        deinit();
    if (!create_cfg(network, password))
        return false;
    if (!init())
        return false;
    RunTool({"udhcpc", "-n", "-t", "6", "-i", IFACE, "-q"});
    if (!is_ip_available())
        return false;
    status();
    Varno_Wifi_DB::instance()->savePassword(network.bssid, password);
    return true;
}

bool Varno_Wifi::savePassword(const std::string& bssid, const std::string& password)
{
    return Varno_Wifi_DB::instance()->savePassword(bssid, password);
}

std::string Varno_Wifi::getPassword(const std::string& bssid) { return Varno_Wifi_DB::instance()->getPassword(bssid); }

bool Varno_Wifi::clear() { return Varno_Wifi_DB::instance()->clearDB(); }
