// Cloud account reports: the register's identity and registration data for
// the main program's cloud exchange (0xA6, 0xA7), and the 16-bit flag with
// which the main program remembers that the register is registered in the
// cloud account (0xA8 stores it, 0xA9 reads it back).
//
// Command handlers, called by the dispatcher on the main thread only. The
// flag lives in bytes 0..1 (LE) of the extended configuration record and is
// saved with it at once; the core never interprets it.
#pragma once
#include <cstdint>
#include <string>

uint8_t Kabinet_CashInfoReport();               // 0xA6
uint8_t Kabinet_RegisterReport();               // 0xA7
uint8_t Kabinet_SetKabinetRegistrationFlag();   // 0xA8
uint8_t Kabinet_GetKabinetRegistrationFlag();   // 0xA9

// Registry model name (CP866) and model identifier of a device type; empty
// for the types that have none.
std::string Kabinet_RegistryModelName(uint32_t typeKKM);
const char* Kabinet_ModelId(uint32_t typeKKM);
std::string Kabinet_ReadableModelName(uint32_t typeKKM);
