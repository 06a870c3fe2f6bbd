// Net: the register's network service. The link states of the interfaces
// come from the kernel's files under /sys/class/net; the Ethernet settings
// go to /etc/netcfg for the network script; host names resolve through the
// system resolver; the SMS receipt goes to the gateway as one HTTP request.
// Net_conf is the record of network settings that the settings screens edit.
// The link readers and the SMS request are virtual, so tests replace them.
#pragma once
#include <string>
#include <vector>

class Config;
class Varno_Wifi;

struct Net_conf {
    bool eth_up = false;
    std::string ip_address;
    std::string mask;
    std::string router;
    std::string dns_main;
    std::string dns_add;
    bool eth_manual = false;  // false: automatic addressing
    bool wifi_up = false;
    std::string ssid;
    int key = 0;     // security kind
    int signal = 0;  // signal level
    std::string password;  // secret: never logged
    std::string bssid;     // of a scanned network
    bool is_2g_up = false;
    int index = 0;  // position in the last scan list
};

class Net {
public:
    Net() = default;
    virtual ~Net() = default;
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // The Ethernet link, as ethIsReady tells it.
    virtual bool getEthernetStatus();
    // Link states of eth0 and wlan0 (carrier "1" and operstate "up" or
    // "unknown") and of ppp0 (carrier "1"); an absent interface is down.
    virtual bool ethIsReady();
    virtual bool wlanIsReady();
    virtual bool is2Gready();
    // The text to the telephone through the SMS gateway of the deployment's
    // settings: 0 when the gateway answered 200 and closed, 1 otherwise.
    // Bounded in time, so a silent or endless gateway cannot hold the sale.
    virtual int sendSMSreq(std::string phones, std::string mes);

    // The first IPv4 address of the name, dotted, into ip: 0, or 1 (ip
    // unchanged) when the name does not resolve.
    static int getHostByName(const std::string& name, std::string& ip);
    // Kind 1 (Ethernet): automatic addressing, the addresses of the record
    // and of the configuration emptied; 0. Kind 2: nothing, 0. Else -1.
    static int NetCfgReset(Net_conf* conf, Config* cfg, int net);
    // Writes /etc/netcfg from the record and runs the network script: 0.
    // A value that is neither empty nor a dotted IPv4 address is refused
    // before anything is touched: -1.
    static int connectEthernetNet(Net_conf conf);
    // The IPv4 addresses of every interface but the loopback, in the
    // system's order.
    static std::vector<std::string> getAvailableIPs();
    // Whether the text may stand in /etc/netcfg: empty, or four decimal
    // numbers 0-255 between dots.
    static bool isNetcfgValue(const std::string& text);
    // Scans and appends the networks whose name begins with the filter (all
    // for an empty one), each with its position in the manager's list: 0,
    // or -1 with the list untouched when the scan cannot be read.
    static int getWiFiNets(std::vector<Net_conf>& nets, Varno_Wifi& wifi, const std::string& filter);
};
