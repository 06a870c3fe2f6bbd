// Start-up of the fiscal core's devices and records: the start-up checks,
// the device initialisation with its start-up ticket, the storage flag word
// and the small printing helpers of the service report. Above the state
// files, the storage driver and the print layer.
//
// Main loop only.
//
// Printing: the start-up ticket and the helpers below are built as print
// calls (PrintCall) and then printed through the print layer (heatprint.h),
// so what is printed can be checked as data. Texts written here are UTF-8
// and become CP866 when they are printed; texts taken from the state records
// are CP866 already and are marked so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Storage flag word: 2 when the start-up state check got 0x61 from the
// module, 16 for any other failure (both shown as no link to the storage);
// bit 5 an unfinished shift close. Cleared by TestFN; reported by command 0x06.
extern uint16_t FNFlag;

// ---- Start-up ----

// Checks the storage module's phase at start: 0, or 32 when its fiscal mode
// is closed.
uint32_t TestFN();
// Start-up check of the state records against the storage module (serial
// number and device type, records re-stamped, module number, shift number);
// 0 or a core error code (32 for a damaged or unsaved state).
uint8_t TestNVR();
// Start-up device initialisation and start-up ticket; also after command
// 0x9C and the zeroing command.
void InitDevices();

// ---- Print calls ----

enum class PrintOp : uint8_t {
    Text,               // text in `mode`, or in the current attributes
    LineFeed,
    DefaultAttributes,
    FeedPoints,         // `points` dot lines
    Cut,
    NoFisNotice,        // the unfiscalised notice of the document sections
    DiagnosticXReport,  // the diagnostic X report
};

constexpr int PRINT_MODE_CURRENT = -1;

struct PrintCall {
    PrintOp op = PrintOp::Text;
    int mode = PRINT_MODE_CURRENT;  // attribute byte of a Text call
    bool cp866 = false;             // text taken from a state record
    uint32_t points = 0;
    std::string text;
};

using PrintCalls = std::vector<PrintCall>;

// What the start-up ticket needs beyond the core's state.
struct StartupTicketInput {
    uint8_t date[7] = {};     // the clock's date record at start
    std::string ipAddresses;  // the register's IPv4 addresses; empty when none
    bool paper57mm = false;   // the paper is 57 mm wide
};

// The prints that close the start-up: the void-document notice after an
// interrupted shift close, the emergency recovery notice with its X report,
// then the ticket itself. `checks` is the result of the start-up checks.
PrintCalls Devices_StartupTicket(uint32_t checks, const StartupTicketInput& input);
// Prints the calls through the print layer, stopping at the first error;
// 0 or that error (8, 9).
uint8_t PrintCalls_Print(const PrintCalls& calls);
// Prints the start-up prints; a printer failure is logged.
uint8_t PrintStartupTicket(const PrintCalls& calls);

// ---- Printing helpers of the service report ----

// "     ОШИБКА!" in mode 48, the text, and with serviceLines the service
// centre notice and the configuration's two contact lines.
void PrintErrorInfo(PrintCalls& out, const char* text, bool serviceLines);
// table[0] is the title format (its argument the mask), table[1..n] item
// formats whose "%s" gets "[√]" when bit i-1 of mask is set, else "[ ]".
// Empty item lines are skipped. Texts are UTF-8.
void PrintStatus(PrintCalls& out, const char* const* table, uint32_t mask, int n);
// As PrintStatus, only the items whose bit is set.
void PrintStatusShort(PrintCalls& out, const char* const* table, uint32_t mask, int n);
// The name followed by " - ВКЛ.\r\n" when flag is set, " - ВЫКЛ.\r\n" otherwise.
void PrnOnOff(PrintCalls& out, const char* name, bool flag);
void PrnOffOn(PrintCalls& out, const char* name, bool flag);

// The same helpers printing at once; 0 or the first print error. A width on
// an item's "%s" counts the bytes of the UTF-8 text "[√]"; the tables give none.
uint8_t PrintErrorInfo(const char* text, bool serviceLines);
uint8_t PrintStatus(const char* const* table, uint32_t mask, int n);
uint8_t PrintStatusShort(const char* const* table, uint32_t mask, int n);
uint8_t PrnOnOff(const char* name, bool flag);
uint8_t PrnOffOn(const char* name, bool flag);
