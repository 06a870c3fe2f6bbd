// Flat interface of the thermal printer: every Heatprint_API_* function builds
// one or two packets, exchanges them over the locked serial line and returns
// a result code (HEATPRINT_*). In output mode 1 printing goes, as UTF-8, to
// "printer_UTF8.txt" in the working directory instead of the printer.
// State: the port name (set by Heatprint_API_Init) and the output mode.
// Not synchronised: calls from one process must not overlap.
#pragma once
#include <cstdint>

enum HeatprintResult {
    HEATPRINT_OK = 0,
    HEATPRINT_BUFFER_FULL = 1,    // the printer is busy: retry
    HEATPRINT_NO_ANSWER = 2,      // the exchange failed
    HEATPRINT_INVALID = 3,        // invalid parameter or command
    HEATPRINT_BAD_ANSWER = 4,     // the answer could not be read
    HEATPRINT_NOT_SUPPORTED = 5,
};

constexpr int HEATPRINT_OUTPUT_PRINTER = 0;
constexpr int HEATPRINT_OUTPUT_FILE = 1;
constexpr const char* HEATPRINT_OUTPUT_FILE_NAME = "printer_UTF8.txt";
constexpr uint32_t HEATPRINT_MAX_TEXT = 2048;

// Printer command codes.
enum HeatprintCommand : uint8_t {
    HEATPRINT_CMD_PRINT_TEXT = 0x10,
    HEATPRINT_CMD_SET_FONT = 0x11,
    HEATPRINT_CMD_SET_ATTRIBUTES = 0x12,
    HEATPRINT_CMD_LINE_FEED = 0x13,
    HEATPRINT_CMD_STATE = 0x14,
    HEATPRINT_CMD_CLEAR_QUEUE = 0x15,
    HEATPRINT_CMD_RASTER = 0x16,
    HEATPRINT_CMD_BURN_PARAMETERS = 0x17,
    HEATPRINT_CMD_VERSION = 0xFE,
    HEATPRINT_CMD_REBOOT = 0xFF,
};

struct PrinterInfo {
    uint8_t printingFlag = 0;
    uint8_t printBlockedOverheat = 0;
    uint8_t printBlockedNoPaper = 0;
    uint8_t isPaperDetected = 0;
    uint8_t reserved = 0;
    uint8_t notReadyFlag = 0;
};

// Attribute byte: bit 0 double height, 1 double width, 2 underline,
// 3 strikeout, 4 invert.
typedef uint8_t Attributes;
void Attributes_Init(Attributes* a);
void Attributes_SetDefault(Attributes* a);
void Attributes_SetDoubleHeight(Attributes* a, bool on);
void Attributes_SetDoubleWidth(Attributes* a, bool on);
void Attributes_SetUnderline(Attributes* a, bool on);
void Attributes_SetStrikeout(Attributes* a, bool on);
void Attributes_SetInvert(Attributes* a, bool on);
bool Attributes_GetDoubleHeight(const Attributes* a);
bool Attributes_GetDoubleWidth(const Attributes* a);
bool Attributes_GetUnderline(const Attributes* a);
bool Attributes_GetStrikeout(const Attributes* a);
bool Attributes_GetInvert(const Attributes* a);
uint8_t Attributes_GetByte(const Attributes* a);
bool Attributes_SetByte(Attributes* a, uint8_t value);  // only values below 32

// Request of the direct-command operation (not supported by this printer).
struct HeatprintDirectCommand {
    const uint8_t* command = nullptr;
    uint32_t commandLength = 0;
    uint8_t* answer = nullptr;
    uint32_t answerLimit = 0;
    uint32_t answerLength = 0;
    uint32_t timeout = 0;
};

int Heatprint_API_Init(const char* portName);
int Heatprint_API_SetOutput(int mode);
void Heatprint_API_clearFile();
int Heatprint_API_Deinit();
int Heatprint_API_printToFile(const char* bytes, uint32_t length);

int Heatprint_API_Print(const char* utf8, uint32_t length);
int Heatprint_API_PrintCp866(const char* cp866, uint32_t length);
int Heatprint_API_SetFont(int font);
int Heatprint_API_SetAttributes(int doubleHeight, int doubleWidth, int underline, int strikeout, int invert);
// The last argument is accepted and ignored.
int Heatprint_API_SetFontAttributes(int font, int doubleHeight, int doubleWidth, int underline, int strikeout,
                                    int invert, int unused = 0);
int Heatprint_API_LineFeed();
int Heatprint_API_FeedPoints(uint32_t lines);
int Heatprint_API_Cut(int kind);
// `bitmap` holds height rows of width bytes, most significant bit leftmost.
int Heatprint_API_PrintGraphic(uint8_t ratio, uint8_t width, uint8_t height, const uint8_t* bitmap);
int Heatprint_API_PrintQrCode(const char* text, uint32_t length);

int Heatprint_API_GetPrinterInfo(PrinterInfo* info);
int Heatprint_API_SetBurnParameters(uint32_t first, uint32_t second);
int Heatprint_API_GetFirmwareVersion(uint32_t* version);
int Heatprint_API_GetLibraryVersion(uint32_t* major, uint32_t* minor);
int Heatprint_API_Reset();
int Heatprint_API_Reboot(uint32_t bootFlag);

int Heatprint_API_PrintDiagnosticPage();
int Heatprint_API_PrintBarCode(int placement, int moduleWidth, int height, int kind, const char* data,
                               uint32_t length);
int Heatprint_API_DirectCommand(HeatprintDirectCommand* request);
int Heatprint_API_LoadDesign(const uint8_t* image, uint32_t size);
int Heatprint_API_SetDesignParam(uint32_t number, const uint8_t* value, uint32_t length);
int Heatprint_API_InitDesignParams();
int Heatprint_API_PrintDesignBlock(uint32_t firstBlock, uint32_t blockCount);
int Heatprint_API_SetString(uint32_t number, const char* text, uint32_t length);
