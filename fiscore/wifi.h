// Wi-Fi control of the fiscal core (command 0xAB): the host scans for
// networks, lists them, joins one and asks for the link, through one Wi-Fi
// manager object of the Wi-Fi library (built on first use, kept until exit).
// The commands run on the main thread. The scan and connect tasks run on
// detached threads of their own and meet the main thread only through the
// state value and the kept choice of network and pass phrase. The pass
// phrase is never logged.
#pragma once
#include <cstddef>
#include <cstdint>

// Values of the Wi-Fi state.
constexpr uint32_t WIFI_STATE_NONE = 0;         // nothing done yet
constexpr uint32_t WIFI_STATE_STARTING = 1;     // starting the interface and supplicant
constexpr uint32_t WIFI_STATE_SCAN_FAILED = 2;  // the last scan could not be read
constexpr uint32_t WIFI_STATE_SCANNING = 3;
constexpr uint32_t WIFI_STATE_READY = 4;        // scan results available (also after a connection attempt)
constexpr uint32_t WIFI_STATE_CONNECTING = 5;

// Extended error of a listing asked while no scan results are available.
constexpr uint16_t EXT_WIFI_NOT_READY = 109;

// Starts a scan unless one is starting or running. Always 0.
uint8_t WiFi_Scan();
// The names of the last scan, in the library's order. The names stay valid
// until the next listing. 0; 1 (extended error set) when no scan results are
// available; 3 for a missing argument.
uint8_t WiFi_GetNetworks(const char* const** names, size_t* count);
// Chooses the network of that name from the last scan and starts joining it
// unless a connection attempt runs. 0; 3 for a missing argument or an
// unknown name. The outcome is read with WiFi_GetConnectionStatus.
uint8_t WiFi_Connect(const char* name, const char* passPhrase);
// connected: 1 when the supplicant reports the link complete, else 0; left as
// the caller set it before the first scan. name: the joined network's name
// (first word), "" when there is none. 0, or 3 for a missing argument.
uint8_t WiFi_GetConnectionStatus(uint32_t* connected, char* name, size_t nameSize);

// Command 0xAB: request 1 scan, 2 list, 3 connect, 4 connection status.
uint8_t fnWiFiDoRequest();

uint32_t WiFi_State();
// Waits for a running task to end (a start that keeps failing is given up),
// then starts over as a freshly started core: state 0, no library object.
// For tests, which run under a new root each time.
void WiFi_Reset();
