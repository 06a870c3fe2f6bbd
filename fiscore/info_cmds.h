// Status, information and service commands of the fiscal core: the status
// and information queries the main program polls, the clock commands, the
// production and repair commands (serial number, zeroing, memory access,
// clearing the storage module), the cash drawer, beeper and printer
// commands (the journal commands are in ej.h), and the texts of the extended
// error codes. The clock itself is in datetime.h.
//
// Handlers are called by the dispatcher on the main thread only; each reads
// its request fields with the parameter codec, writes its reply fields behind
// them and returns the command's result code (0 = success). A query that
// takes a request number echoes it as its first reply field, so an error
// found after the echo still carries it.
//
// State kept here: the confirmation flag of the clock command (a clock move
// of more than a day must be sent twice) and the fields collected by the
// steps of the serial number command. Everything else lives in the state
// records, which are saved at once when changed.
#pragma once
#include "datetime.h"
#include <cstddef>
#include <cstdint>

// ---- Command handlers (result code; 20 = go on with the next step) ----

uint8_t FnGetStatus();             // 0x00 fatal status, device status, document state
uint8_t FnGetShiftInfo();          // 0x01 shift counters and registers, requests 1..18
uint8_t FnGetKKMInfo();            // 0x02 device information, requests 1..71
uint8_t FnGetDocInfo();            // 0x03 open document / last document
uint8_t FnGetPrnStatus();          // 0x04 printer status
uint8_t FnGetServiceInfo();        // 0x05 print head and cutter counters
uint8_t FnGetErrorInfo();          // 0x06 extended error, storage flags, wrong tag
uint8_t FnInit();                  // 0x10 start of work (clock check)
uint8_t FnGetDate();               // 0x13 read the clock
uint8_t FnSetDate();               // 0x14 set the clock
uint8_t FnLoadDesigns();           // 0x17 load the receipt designs
uint8_t FnSetDepMoney();           // 0x50 register a sum by department
uint8_t FnClearing();              // 0x63 technological zeroing
uint8_t FnOpenCashDrv();           // 0x80 open the cash drawer
uint8_t FnGetCashdriver();         // 0x81 cash drawer state
uint8_t FnBeep();                  // 0x82 beep
uint8_t FnAvtorization();          // 0x90 serial number assignment, one step per call
uint8_t FnSysIO(uint8_t code);     // 0x91 memory read / 0x97 memory write
uint8_t FnSetSpeed();              // 0x93 RS-232 speed and device; replies itself
uint8_t FnGetLastPrintDoc();       // 0x98 last printed document
uint8_t FnClearFN();               // 0x9B clear the storage module
uint8_t FnPrinterDirectCommand();  // 0x9D direct printer command
uint8_t FnGetURL();                // 0x9E OFD server address
uint8_t FnSetURL();                // 0x9F OFD server IPv4 address
// 0xA5 OFD link: 2 no server set, 1 connected, 0 not within 1.5 s; always succeeds.
uint8_t FnCheckOFDConnection();

// ---- Extended error texts (UTF-8; command 0x06 sends them in CP866) ----

constexpr uint16_t EXT_ERROR_TEXT_COUNT = 131;  // codes 0..130
extern const char* const StrExtErrorText[EXT_ERROR_TEXT_COUNT];
// The text of a code ("" for the codes without one), or nullptr beyond the table.
const char* ExtErrorText(uint16_t code);

// Test hook: forgets the clock confirmation and the serial number steps.
void InfoCmds_Reset();
