// Print layer of the fiscal core: every printed character goes through here
// to the thermal printer library. It collects characters into lines of up to
// 84 characters, maps the core's attribute byte onto the printer's fonts,
// retries while the printer's buffer is full, pre-prints the next header
// before the cut, waits for the end of printing, and copies every printed
// character to the report copy log and the last-printed-document capture.
//
// Main loop only (one command at a time); no locks. Saves only the cut
// counters of the diagnostic record (AdjPrinterResourse).
//
// Texts: data handed to CPrint, PrintM, PrintChar and the "%s" arguments are
// CP866 bytes (as the state records keep them). Formats (CPrintF, PrintF,
// CPrintMF, CPrintWaring) are source text in UTF-8 and are converted to CP866
// before formatting, so field widths count printed characters.
//
// Results: 0 done, 9 printer failure, 8 no paper; flushCharBuffer and
// GetPrinterInfo return the printer library's own code.
#pragma once
#include "heatprint/heatprint_API.h"
#include "result_codes.h"

#include <cstdint>
#include <functional>
#include <string>

// Attribute byte of the core: bits 0..3 font code, bit 4 double height,
// bit 5 double width.
constexpr uint8_t ATR_DOUBLE_HEIGHT = 0x10;
constexpr uint8_t ATR_DOUBLE_WIDTH = 0x20;
constexpr uint8_t ATR_FONT_MASK = 0x0F;

constexpr uint8_t PRINT_ERR_NO_PAPER = RESULT_NO_PAPER;
constexpr uint8_t PRINT_ERR_PRINTER = RESULT_PRINTER;

constexpr size_t CHAR_BUFFER_SIZE = 85;     // 84 characters and a NUL
constexpr size_t PRINTF_BUFFER_SIZE = 232;  // formatted texts: at most 231 characters

// PrintCut flags.
constexpr uint8_t CUT_NO_HEADER = 0x01;  // feed 142 dot lines instead of pre-printing the next header
constexpr uint8_t CUT_NO_CUT = 0x80;     // wait for the end of printing, do not cut

constexpr const char* PRINTER_DEVICE = "/dev/ttyS10";

extern uint8_t VKP80ii;            // the external 80-mm printer (device type 58)
extern uint8_t PrintOn57mm;        // the paper is 57 mm wide
extern uint8_t currentAttributes;  // the byte last set through SetAtrib

// UTF-8 source text as CP866 (the printer's code page). A character that
// CP866 lacks is logged and the text is returned as it was.
std::string ToCp866(const char* utf8);

// A formatted text as CPrintF prints it (source format, CP866 arguments),
// at most 231 characters.
std::string FormatCp866(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Printing is switched off: device type 0 or 58, or printer-mode bit 7.
bool PrintLayer_IsOff();
// Paper width in dots: 400 on 57-mm paper, 576 on 80-mm paper.
uint16_t PrintLayer_PaperWidth();

// ---- Text output ----
uint8_t PrintChar(uint8_t c);
int flushCharBuffer();
// length below 1: the text's own length.
uint8_t CPrint(const char* text, int length = 0);
uint8_t LineFeed();
uint8_t FeedPoints(uint32_t lines);
uint8_t PrintQrCode(const char* text, int length = 0);
uint8_t CPrintF(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint8_t PrintF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formatted and printed in `attributes` without a line feed.
uint8_t CPrintMF(uint8_t attributes, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line feed, the text in double width (font 1 on 57-mm paper, 0 on
// 80-mm), another line feed.
uint8_t CPrintWaring(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Attributes ----
uint8_t SetAtrib(uint8_t attributes);
uint8_t SetDefAtr();
// The text in `attributes`, then the attributes that were in force before.
uint8_t PrintM(uint8_t attributes, bool lineFeed, const char* text, int length = 0);
uint8_t GetFontWidth(uint8_t fontCode);

// ---- Header and document end ----
// Header line `line` (0..3) centred for a narrower font.
uint8_t PrintCenter(uint8_t line);
// all != 0: the header lines not printed yet; 0: pre-print the next
// document's header (the lines due by device type).
uint8_t PrintHead(uint8_t all);
uint8_t PrintCut(uint8_t flags);
// Command 0x34: cuts the paper (PrintCut with no flags).
uint8_t PrintCutCommand();

// ---- Printer state ----
// Defaults (paper present, nothing else) and, when printing is on, the
// printer's answer; the library's code.
int GetPrinterInfo(PrinterInfo* info);
bool IsPrinterReady();
// Before a document: 0, 8 no paper, 9 not ready; keeps status LED bit 0.
uint8_t TestPrinter();
// Waits until everything is printed: 0, 8, or 9 (no answer, or still
// printing after 15 s).
uint8_t TestEndPrint();
// Paper width and printer kind from the device type (type 57: the design's
// paper, through the paper source below); opens the printer on
// /dev/ttyS10 when printing is on. 1 when all of it succeeded.
uint8_t Heatprint_Init();

// ---- Hooks of modules built beside this one ----
// The report copy log's capture (WriteLogByte with log -1) and the logo
// print of device type 57 register here; until they do, nothing is captured
// and no logo is printed.
void PrintLayer_SetCopyLogWriter(void (*writeLogByte)(int log, uint8_t byte));
void PrintLayer_SetLogoPrinter(uint8_t (*printLogo)());
// Set by the core at start-up: every byte that goes to the paper is also
// given to the keeper (the last printed document), and the paper source says
// whether the design asks for 57 mm paper (1) on device type 57. Without
// them nothing is kept and that paper counts as 80 mm.
void PrintLayer_SetPrintedByteKeeper(void (*keepByte)(uint8_t byte));
void PrintLayer_SetPaperTypeSource(uint8_t (*paperType)());
// Runs a printer library call again, up to five times 50 ms apart, while the
// printer answers that its buffer is full; the library's last result.
int PrintLayer_WithBusyRetries(const std::function<int()>& call);

// ---- Device glue ----
void Cutter_Init();
uint8_t Cutter_Cut(uint8_t kind);
uint8_t Cutter_wasError();
void ThermalHead_HAL_Init();
int ThermalHead_HAL_GetTemperature();
int ThermalHead_HAL_GetPowerVoltage();
int ThermalHead_HAL_GetBackupBatteryVoltage();
// One more cut in both cut counters of the diagnostic record; saved.
void AdjPrinterResourse();

// ---- The -d option ----
// Empties the printer's text file of the -d output mode.
void PrintLayer_ClearTextFile();
// Printed output goes to the UTF-8 text file, emptied first.
void PrintLayer_UseTextFile();

// Test hook: empties the character buffer and forgets the header position.
void PrintLayer_Reset();
