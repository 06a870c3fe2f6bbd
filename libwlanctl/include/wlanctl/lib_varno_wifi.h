// Wi-Fi manager of the register: drives wlan0 through wpa_supplicant,
// wpa_cli, udhcpc, ifconfig, pidof and killall, keeps the networks of the last
// scan, writes the supplicant's configuration for the chosen network, and
// keeps the pass phrase of every network joined in Varno_Wifi_DB.
//
// Each program (the main program, the fiscal core) holds one object; both
// drive the same supplicant and /etc/wpa_supplicant.conf (written 0600).
// scan_net and connect are serialised by the object's mutex and block their
// caller for seconds; request_ip only tries that mutex; the queries take no
// lock. Tools run from argument vectors and their output is read through
// pipes, so concurrent callers never share work files. Logs nothing: every
// failure is a return value.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Varno_Wifi {
public:
    enum WIFI_STATUS : int {
        WIFI_INTERFACE_DISABLED = 0,
        WIFI_SCANNING = 1,
        WIFI_ASSOCIATING = 2,
        WIFI_COMPLETED = 3,
        WIFI_DISCONNECTED = 4,
        WIFI_INITIALIZATION = 5,  // set by the manager while it (re)starts the supplicant
        WIFI_UNKNOWN_STATE = 6,   // any other supplicant state, or no answer
    };

private:
    enum WIFI_SEC_TYPE : int {
        WIFI_SEC_WPA = 1,
        WIFI_SEC_WPA2 = 2,
        WIFI_SEC_WEP = 3,
        WIFI_SEC_EAP = 4,
        WIFI_SEC_ALL = 5,
    };

public:
    struct Wifi_Data {
        std::string bssid;  // as wpa_cli printed it
        int32_t freq = 0;
        int32_t level = 0;
        std::string flags;
        std::string ssid;  // CP866
        WIFI_SEC_TYPE sec = WIFI_SEC_ALL;
    };

    // Pauses between the tool steps. The defaults are the board's; tests
    // shorten them.
    struct Pauses {
        std::chrono::milliseconds poll{100};         // after each query and the supplicant start
        std::chrono::milliseconds iface{3000};       // after the interface goes up or down
        std::chrono::milliseconds supplicant{5000};  // before the first state query of init
    };

    // The pauses from an environment variable "poll,interface,supplicant"
    // (ms; tests shorten them), else the board's.
    static Pauses pausesFromEnvironment(const char* variable);

    Varno_Wifi();
    explicit Varno_Wifi(const Pauses& pauses);
    ~Varno_Wifi();
    Varno_Wifi(const Varno_Wifi&) = delete;
    Varno_Wifi& operator=(const Varno_Wifi&) = delete;

    // (Re)starts the supplicant; true when it runs.
    bool init();
    void deinit();
    void turn_on();
    void turn_off();
    // Scans and replaces the list; false when the scan results cannot be read.
    bool scan_net();
    // The networks of the last scan, in the order connect indexes.
    std::vector<Wifi_Data> getWifi_networks() const;
    // Joins the network at `index` of the last scan; true when wlan0 got an address.
    bool connect(uint8_t index, const std::string& password);
    WIFI_STATUS request_status();
    WIFI_STATUS get_status();
    bool is_ip_available();
    void request_ip();
    bool create_def_cfg();
    bool savePassword(const std::string& bssid, const std::string& password);
    std::string getPassword(const std::string& bssid);
    bool clear();

private:
    bool create_cfg(const Wifi_Data& network, const std::string& password);
    bool write_cfg(const std::string& bssid, const std::string& passPhrase);
    static std::vector<std::string> splitString(const std::string& text, char delimiter);
    int8_t is_wpa_run();
    static std::string convert_cyrillic(const std::string& text);
    WIFI_STATUS status();
    std::string status_value(const char* key);
    void pause(std::chrono::milliseconds ms) const;

    std::vector<Wifi_Data> wifi_networks;
    mutable std::mutex list_mutex;  // guards wifi_networks for the unlocked readers
    std::mutex wifi_mutex;
    std::atomic<WIFI_STATUS> state{WIFI_INITIALIZATION};
    std::string wpa_cli;
    Pauses pauses;
};
