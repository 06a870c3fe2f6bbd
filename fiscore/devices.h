// Device layer of the fiscal core: the register's type, the RS-232 speed,
// the device UUID and MD5, and the inert beeper, drawer, test button,
// watchdog and journal card of this board (the main program drives the real
// ones). The drivers read the type; nothing here calls above the state
// records. The start-up checks and ticket are in startup.h.
//
// Main loop only, except MD5_Generate, which keeps no state.
#pragma once
#include <cstddef>
#include <cstdint>

extern uint32_t nTypeKKM;  // 56..60, from the serial number

// ---- Device type ----

// Sets nTypeKKM from the serial number and returns it; a missing text gives
// 58 and leaves nTypeKKM as it was.
uint32_t DefineTypeKKM(const char* serial);
// Baud rate of the RS-232 channel by configuration byte 6 (above 5 counts as 5).
uint32_t GetHostBaud();

// ---- Identity ----

constexpr size_t MD5_DIGEST_SIZE = 16;
constexpr size_t UUID_TEXT_SIZE = 37;  // 36 characters and a NUL

// RFC 1321 MD5 of `length` bytes; nothing when data or digest is missing.
void MD5_Generate(const uint8_t* data, uint32_t length, uint8_t* digest);
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" from the MD5 of the registration
// record's first 15 bytes; text holds at least UUID_TEXT_SIZE bytes.
void Uuid_GetUuid(char* text);

// ---- Devices driven by the main program on this board ----

void Beeper_Init();
void Beeper_Beep(int milliseconds);
void Beeper_ProcessEvery10Ms();

uint8_t Drawer_Init();
uint8_t Drawer_Open(int pulseMs);
uint8_t Drawer_GetState(uint8_t* state);  // always closed (0)

void TestButton_Init();
uint8_t TestButton_GetState();  // never pressed

void iwdg_init();
void iwdg_reset();
void iwdg_debug_print();
void iwdg_debug_put_message(const char* text);

// Journal card: keeps no data; every call succeeds.
uint8_t SD_Initialize();
uint8_t SD_Erase(uint32_t start, uint32_t end);
uint8_t SD_readData(uint32_t address, uint8_t* data, uint32_t length);
uint8_t SD_writeData(uint32_t address, const uint8_t* data, uint32_t length);
uint8_t SD_readByte(uint32_t address, uint8_t* byte);
