// Bluetooth manager of the register: switches the controller hci0 and the
// daemon bluetoothd on and off, scans for devices, reads a device's services,
// UUID and class, binds the kernel's /dev/rfcomm0 to a chosen device (the
// payment terminal's serial link) and tells whether the bound device is in
// range. Everything is done by the BlueZ tools, whose printed output is
// matched here; the state itself (daemon, controller, binding) lives in the
// system. The main program calls it from its menu and checker threads:
// mutex_bt serialises every operation but DeviceConnectStatus. Diagnostics
// go to the system log at priority error, prefixed "libbtlink:".
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Held by every operation for its whole run, so no two tool sequences interleave.
extern std::mutex mutex_bt;

struct DeviceInfo {
    std::string addr;                      // MAC as the scan printed it
    std::string name;                      // as the scan printed it
    std::vector<std::string> serviceName;  // SDP service names, in the order printed
    std::string uid;                       // a 128-bit service UUID, 8-4-4-4-12
    uint32_t dev_class = 0;                // class of device (24 bits)
};

class Varno_Bluetooth {
public:
    Varno_Bluetooth() = delete;

    // Starts the controller and the daemon; false when either already runs.
    static bool On();
    // Stops the daemon, takes the controller down, releases /dev/rfcomm0;
    // false when neither runs.
    static bool Off();
    // True when the daemon runs and hci0 is up.
    static bool CheckRun();
    // Appends the devices an inquiry scan finds.
    static bool Scan(std::vector<DeviceInfo>& devices);
    // Binds /dev/rfcomm0 to the device, replacing an earlier binding.
    static bool RfcommBind(const std::string& mac);
    // Fills serviceName, uid and dev_class of the device whose addr is given.
    static bool DeviceGetInfo(DeviceInfo& device);
    // True when /dev/rfcomm0 is bound to a device a new scan still sees; its
    // MAC is written to `mac`. Takes the mutex only inside its scan.
    static bool DeviceConnectStatus(std::string& mac);

private:
    // One-shot RFCOMM client and server on channel 1.
    static bool SendData(const char* mac, const uint8_t* data, size_t length);
    static bool GetData(uint8_t* buffer, size_t& length);
};
