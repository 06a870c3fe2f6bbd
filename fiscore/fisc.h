// Registration and re-registration of the register with the fiscal storage
// module: command 0x60 checks the registration data and writes them into the
// registration and configuration records, FiscalizationFN runs the storage's
// registration report and FnGetFiscalizationFN prints it. The small mode
// tests read the registered modes for the other modules.
//
// Main thread only. A storage registration in progress is marked by `nvr`
// byte 216 bit 5 and, while it waits for a retry, its kind and reasons byte
// stay in registration bytes 147 and 151; the device glue repeats it at
// start-up (Fisc_RepeatPending).
#pragma once
#include <cstddef>
#include <cstdint>

// Registration kinds of the report and of the storage.
constexpr uint8_t FISC_KIND_FIRST = 0;        // device in non-fiscal mode
constexpr uint8_t FISC_KIND_NEW_STORAGE = 1;  // storage replacement on a fiscal device
constexpr uint8_t FISC_KIND_REREGISTER = 2;   // re-registration without a new storage

// The registration data of command 0x60 after its checks. Texts are CP866
// bytes, NUL-terminated.
struct FiscRegData {
    uint8_t newStorage = 0;
    char regNumber[17] = {};
    char inn[13] = {};
    uint8_t taxSystems = 0;
    uint8_t modes = 0;       // registration byte 54
    uint8_t extraModes = 0;  // registration byte 156
    char cashier[65] = {};
    char cashierInn[13] = {};
    char userName1[45] = {};
    char userName2[45] = {};
    char address1[58] = {};  // 44 in the configuration, the rest in the registration record
    char address2[58] = {};
    char place[256] = {};
    char automatNumber[21] = {};
    char ofdName[65] = {};
    char ofdInn[13] = {};
    char email[45] = {};
    char fnsSite[65] = {};
    uint8_t printerInAutomat = 0;
    uint8_t ffdVersion = 0;  // the version to record
};

// Command 0x60.
uint8_t FnRegistration();
// The storage's registration and the report; 0 or an error code.
uint8_t FiscalizationFN(uint8_t kind, uint8_t reasons, uint32_t reasonsWord);
// Prints the registration report of the record as it stands.
uint8_t FnGetFiscalizationFN(uint8_t kind, uint8_t reasons, uint32_t reasonsWord);
// Compares the new data with the records (registration `reg`, configuration `cfg`).
void MakeReasons(uint8_t* reasons, uint32_t* reasonsWord, const FiscRegData& data, const uint8_t* reg,
                 const uint8_t* cfg);
// Names of the agent kinds of the set bits 0..6; 0 or a print error.
uint8_t PrintAgents(uint8_t kinds);
// Start-up: repeats an interrupted registration with the kept kind and reasons.
uint8_t Fisc_RepeatPending();

uint8_t FnIsCryptoMode();  // the masked bit
uint8_t FnIsAutonomousMode();
uint8_t FnIsAutomaticMode();
uint8_t FnIsServicesMode();
uint8_t FnIsBSOMode();
uint8_t FnIsInternetMode();
uint8_t FnIsExcisableGoodsMode();
uint8_t FnIsGamblingMode();
uint8_t FnIsLotteriesMode();
