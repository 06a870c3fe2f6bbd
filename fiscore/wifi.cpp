// Wi-Fi control; see wifi.h. The library object is built on first use, from
// whichever thread asks first; the pauses of its tool steps can be shortened
// through FISCORE_WIFI_PAUSES ("poll,interface,supplicant" in ms) for tests.
#include "wifi.h"

#include "params.h"
#include "status.h"
#include "toolrun/tool_runner.h"
#include "wlanctl/lib_varno_wifi.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<uint32_t> wifiState{WIFI_STATE_NONE};

std::mutex objectLock;
std::unique_ptr<Varno_Wifi> wifi;

// The choice of the connect task: written on the main thread, read by the task.
std::mutex choiceLock;
uint8_t chosenIndex = 0;
char passPhrase[64];

// The last listing; the names handed out point into it.
std::vector<Varno_Wifi::Wifi_Data> listed;
std::vector<const char*> listedNames;

// Running tasks, so that a reset can wait for them.
std::mutex taskLock;
std::condition_variable taskDone;
int tasks = 0;
std::atomic<bool> stopping{false};

Varno_Wifi::Pauses PausesFromEnvironment() { return Varno_Wifi::pausesFromEnvironment("FISCORE_WIFI_PAUSES"); }

Varno_Wifi& Wifi()
{
    std::lock_guard<std::mutex> lock(objectLock);
    if (!wifi)
        wifi = std::make_unique<Varno_Wifi>(PausesFromEnvironment());
    return *wifi;
}

void ScanTask()
{
    Varno_Wifi& w = Wifi();
    // The interface is started once, on the first scan, and retried until it runs.
    while (wifiState == WIFI_STATE_STARTING && !stopping) {
        w.deinit();
        if (w.init())
            break;
    }
    wifiState = WIFI_STATE_SCANNING;
    wifiState = w.scan_net() ? WIFI_STATE_READY : WIFI_STATE_SCAN_FAILED;
}

void ConnectTask()
{
    uint8_t index;
    std::string pass;
    {
        std::lock_guard<std::mutex> lock(choiceLock);
        index = chosenIndex;
        pass = passPhrase;
    }
    Wifi().connect(index, pass);
    wifiState = WIFI_STATE_READY;
}

// Runs the task on a detached thread; `failed` is the state when no thread can be made.
void StartTask(void (*task)(), uint32_t failed)
{
    {
        std::lock_guard<std::mutex> lock(taskLock);
        ++tasks;
    }
    auto body = [task] {
        task();
        std::lock_guard<std::mutex> lock(taskLock);
        --tasks;
        taskDone.notify_all();
    };
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(taskLock);
        --tasks;
        wifiState = failed;
    }
}

// What iwgetid prints for wlan0; the tool runs from an argument vector.
std::string JoinedNetworkLine()
{
    std::string out;
    toolrun::CaptureTool({"iwgetid", "wlan0", "--raw"}, out);
    return out;
}

} // namespace

uint32_t WiFi_State() { return wifiState; }

uint8_t WiFi_Scan()
{
    uint32_t s = wifiState;
    if (s == WIFI_STATE_STARTING || s == WIFI_STATE_SCANNING)
        return 0;
    // Set here, not in the task, so that a second request right behind this
    // one already finds the scan under way.
    wifiState = s == WIFI_STATE_NONE ? WIFI_STATE_STARTING : WIFI_STATE_SCANNING;
    StartTask(ScanTask, WIFI_STATE_SCAN_FAILED);
    return 0;
}

uint8_t WiFi_GetNetworks(const char* const** names, size_t* count)
{
    if (!names || !count)
        return 3;
    if (wifiState != WIFI_STATE_READY) {
        SetStatusErrorExt(EXT_WIFI_NOT_READY);
        return 1;
    }
    listed = Wifi().getWifi_networks();
    listedNames.clear();
    for (const auto& n : listed)
        listedNames.push_back(n.ssid.c_str());
    *names = listedNames.data();
    *count = listedNames.size();
    return 0;
}

uint8_t WiFi_Connect(const char* name, const char* pass)
{
    if (!name || !pass)
        return 3;
    std::vector<Varno_Wifi::Wifi_Data> current = Wifi().getWifi_networks();
    size_t index = 0;
    while (index < current.size() && current[index].ssid != name)
        ++index;
    // The library takes a one-byte position; one past it could only be a wrong network.
    if (index == current.size() || index > UINT8_MAX || std::strlen(pass) >= sizeof passPhrase) {
        wifiState = WIFI_STATE_READY;
        return 3;
    }
    {
        std::lock_guard<std::mutex> lock(choiceLock);
        chosenIndex = static_cast<uint8_t>(index);
        std::snprintf(passPhrase, sizeof passPhrase, "%s", pass);
    }
    if (wifiState != WIFI_STATE_CONNECTING) {
        wifiState = WIFI_STATE_CONNECTING;
        StartTask(ConnectTask, WIFI_STATE_READY);
    }
    return 0;
}

uint8_t WiFi_GetConnectionStatus(uint32_t* connected, char* name, size_t nameSize)
{
    if (!connected || !name || nameSize == 0)
        return 3;
    if (wifiState != WIFI_STATE_NONE)
        *connected = Wifi().request_status() == Varno_Wifi::WIFI_COMPLETED ? 1 : 0;
    std::string line = JoinedNetworkLine();
    std::this_thread::sleep_for(PausesFromEnvironment().poll);
    std::istringstream words(line);
    std::string first;
    words >> first;
    std::snprintf(name, nameSize, "%s", first.c_str());
    return 0;
}

uint8_t fnWiFiDoRequest()
{
    uint16_t request = 0;
    uint8_t r = ReadParamUShort(&request, 1);
    if (r)
        return r;
    switch (request) {
    case 1:
        WriteParamUS(request);
        return WiFi_Scan();
    case 2: {
        WriteParamUS(request);
        const char* const* names = nullptr;
        size_t count = 0;
        r = WiFi_GetNetworks(&names, &count);
        if (r == 0)
            for (size_t i = 0; i < count; ++i)
                WriteParam(names[i]);
        return r;
    }
    case 3: {
        // The reply field takes the place of the request field, ahead of what is still to be read.
        WriteParam("3");
        char name[45];
        char pass[45];
        r = ReadParamStr(name, 1);
        if (r)
            return r;
        r = ReadParamStr(pass, 0);
        if (r)
            return r;
        return WiFi_Connect(name, pass);
    }
    case 4: {
        uint32_t connected = 0;
        char name[64];
        r = WiFi_GetConnectionStatus(&connected, name, sizeof name);
        WriteParamUS(request);
        WriteParamUS(static_cast<uint16_t>(connected & 0xFFFF));
        WriteParam(name);
        return r;
    }
    default:
        WriteParamUS(request);
        return 3;
    }
}

void WiFi_Reset()
{
    stopping = true;
    {
        std::unique_lock<std::mutex> lock(taskLock);
        taskDone.wait(lock, [] { return tasks == 0; });
    }
    stopping = false;
    std::lock_guard<std::mutex> lock(objectLock);
    wifi.reset();
    listed.clear();
    listedNames.clear();
    wifiState = WIFI_STATE_NONE;
}
