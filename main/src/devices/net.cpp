// Net: the link states read from the kernel's interface files (each call
// opens and closes its own files, so any thread may ask), name resolution,
// the register's IPv4 addresses and the Ethernet configuration file with
// its network script. The SMS request is in net_sms.cpp.
#include "net.h"

#include "config.h"
#include "logstore/logstore.h"
#include "platform/deploy.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "toolrun/tool_runner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first line of an interface file; false when it cannot be read (the
// interface is absent: link down, nothing to log).
bool firstLine(const std::string& iface, const char* file, std::string& line)
{
    std::ifstream in(Platform_Path("/sys/class/net/" + iface + "/" + file));
    line.clear();
    return in && std::getline(in, line);
}

bool carrierUp(const std::string& carrier) { return carrier == "1"; }

bool operstateUp(const std::string& state) { return state == "up" || state == "unknown"; }

// The servers written when manual settings name none: placeholders in the
// documentation range until the owner names real ones.
void defaultDnsServers(std::string& main, std::string& add)
{
    std::map<std::string, std::string> v =
        Platform_DeploySettings({{"dnsDefaultMain", "192.0.2.53"}, {"dnsDefaultAdd", "192.0.2.54"}},
                                [](const std::string& line) { logWARN_c(0, "%s", line.c_str()); });
    main = v["dnsDefaultMain"];
    add = v["dnsDefaultAdd"];
}

// The file's text, whole, with one write: the script never reads half of it.
bool writeNetcfg(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && done == text.size();
}

}  // namespace

bool Net::getEthernetStatus() { return ethIsReady(); }

bool Net::ethIsReady()
{
    std::string carrier, state;
    if (!firstLine("eth0", "carrier", carrier))
        return false;
    logDBG_c(0, "ETH carrier %s", carrier.c_str());
    if (!carrierUp(carrier) || !firstLine("eth0", "operstate", state))
        return false;
    logDBG_c(0, "ETH operstate %s", state.c_str());
    return operstateUp(state);
}

bool Net::wlanIsReady()
{
    std::string carrier, state;
    return firstLine("wlan0", "carrier", carrier) && carrierUp(carrier) && firstLine("wlan0", "operstate", state) &&
           operstateUp(state);
}

bool Net::is2Gready()
{
    std::string carrier;
    if (!firstLine("ppp0", "carrier", carrier))
        return false;
    logDBG_c(0, "PPP carrier %s", carrier.c_str());
    const bool up = carrierUp(carrier);
    logDBG_c(0, up ? "***interface ppp0 is up" : "***interface ppp0 is down");
    return up;
}

int Net::getHostByName(const std::string& name, std::string& ip)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        logERR_c(0, "ERROR, no such host\n\r");
        return 1;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) {
        logERR_c(0, "ERROR, no such host\n\r");
        return 1;
    }
    ip = text;
    return 0;
}

int Net::NetCfgReset(Net_conf* conf, Config* cfg, int net)
{
    if (net == 2)
        return 0;
    if (net != 1) {
        logERR_c(0, "UNKNOWN NET!");
        return -1;
    }
    if (conf) {
        conf->eth_manual = false;
        conf->mask.clear();
        conf->ip_address.clear();
        conf->router.clear();
        conf->dns_main.clear();
        conf->dns_add.clear();
    }
    if (cfg) {
        cfg->IP_ADDRESS.clear();
        cfg->MASK.clear();
        cfg->ROUTER.clear();
        cfg->DNS_MAIN.clear();
        cfg->DNS_ADD.clear();
    }
    return 0;
}

bool Net::isNetcfgValue(const std::string& text)
{
    if (text.empty())
        return true;
    // inet_pton takes exactly four decimal numbers 0-255; the digits-only
    // check keeps out anything else it might read.
    if (text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    in_addr addr{};
    return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

int Net::connectEthernetNet(Net_conf conf)
{
    if (conf.eth_manual && conf.dns_main.empty() && conf.dns_add.empty())
        defaultDnsServers(conf.dns_main, conf.dns_add);
    for (const std::string* value : {&conf.mask, &conf.ip_address, &conf.router, &conf.dns_main, &conf.dns_add}) {
        if (!isNetcfgValue(*value)) {
            logERR_c(0, "%s refused: not an IPv4 address", "/etc/netcfg");
            return -1;
        }
    }
    std::string text = "MASK=" + conf.mask + "\nIPADDR=" + conf.ip_address + "\nGW=" + conf.router + "\n";
    if (conf.eth_manual) {
        if (!conf.dns_main.empty())
            text += "DNS1=" + conf.dns_main + "\n";
        if (!conf.dns_add.empty())
            text += "DNS2=" + conf.dns_add + "\n";
    }
    const std::string netcfg = Platform_Path("/etc/netcfg");
    ::unlink(netcfg.c_str());
    ::unlink(Platform_Path("/etc/resolv.conf").c_str());
    if (!writeNetcfg(netcfg, text))
        logERR_c(0, "%s not written: %s", netcfg.c_str(), std::strerror(errno));
    Platform_SleepTicks(1);  // the file settles before the script reads it

    const toolrun::ToolRun run = toolrun::RunTool({Platform_Path("/usr/bin/cash"), "eth", "connect"});
    if (!run.started)
        logERR_c(0, "%s not started", "/usr/bin/cash");
    else if (WIFEXITED(run.status))
        logINFO_c(0, "%s exit status %d", "/usr/bin/cash", WEXITSTATUS(run.status));
    else
        logERR_c(0, "%s ended by a signal", "/usr/bin/cash");
    Platform_SleepTicks(100);  // the interface takes its settings
    return 0;
}

std::vector<std::string> Net::getAvailableIPs()
{
    logDBG_c(0, "IP'S GET ...");
    std::vector<std::string> ips;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        logERR_c(0, "ERROR getifaddrs");
        return ips;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (a->ifa_name != nullptr && std::strcmp(a->ifa_name, "lo") == 0)
            continue;
        ips.emplace_back(host);
    }
    ::freeifaddrs(list);
    return ips;
}
