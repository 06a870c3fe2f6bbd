// Net: the link state of the register's network interfaces and the SMS
// requests. The link states come from the kernel's files under
// /sys/class/net; the SMS request is not built yet (it logs so and fails).
// Virtual, so tests and the later network work replace them.
#pragma once
#include <string>
#include <vector>

struct Config;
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

    // Link states of eth0 and wlan0 (carrier "1" and operstate "up" or
    // "unknown") and of ppp0 (carrier "1"); an absent interface is down.
    virtual bool ethIsReady();
    virtual bool wlanIsReady();
    virtual bool is2Gready();
    // The text to the telephones through the SMS gateway: -1 while not built.
    virtual int sendSMSreq(std::string phones, std::string mes);

    // Scans and appends the networks whose name begins with the filter (all
    // for an empty one), each with its position in the manager's list: 0,
    // or -1 with the list untouched when the scan cannot be read.
    static int getWiFiNets(std::vector<Net_conf>& nets, Varno_Wifi& wifi, const std::string& filter);
};
