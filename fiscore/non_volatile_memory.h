// The fiscal core's state records, mirrored in memory as byte arrays and
// addressed field by field at the offsets below (multi-byte integers
// little-endian, amounts 8-byte fixed point, dates 7-byte date records,
// texts NUL-terminated CP866 within their width).
//
// The main program writes the image of `nvr` through the memory write
// command, so these offsets are a wire format shared with it: never move a
// field. Every change of a record is saved through its Update* function
// (records with a checksum get it recomputed there) and made durable at the
// next commit point.
// Main thread only (the OFD thread only reads Reg's work mode and version).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t NVR_SIZE = 1251;
constexpr size_t CONFIG_SIZE = 2553;
constexpr size_t DOC_NVR_SIZE = 261;
constexpr size_t LAST_DOC_NVR_SIZE = 52;
constexpr size_t DIAG_NVR_SIZE = 61;
constexpr size_t REG_SIZE = 356;
constexpr size_t EXTRA_SIZE = 676;
constexpr size_t UUID_CONFIG_SIZE = 21;
constexpr size_t EXTENDED_CONFIG_SIZE = 1025;

extern uint8_t nvr[NVR_SIZE];
extern uint8_t config[CONFIG_SIZE];
extern uint8_t Reg[REG_SIZE];
extern uint8_t docNvr[DOC_NVR_SIZE];
extern uint8_t lastDocNvr[LAST_DOC_NVR_SIZE];
extern uint8_t diagNvr[DIAG_NVR_SIZE];
extern uint8_t Extra[EXTRA_SIZE];
extern uint8_t UuidConfig[UUID_CONFIG_SIZE];
extern uint8_t ExtendedConfig[EXTENDED_CONFIG_SIZE];

constexpr size_t PAYMENT_TYPES = 16;
constexpr size_t TAX_RATES = 6;
constexpr size_t DEPARTMENTS = 16;
constexpr size_t DATE_RECORD_SIZE = 7;
constexpr size_t MONEY_SIZE = 8;

// ---- Main state record `nvr` ----
constexpr size_t NVR_LAYOUT_MARK = 0;               // 5 after formatting
constexpr uint8_t NVR_LAYOUT_MARK_VALUE = 5;
constexpr size_t NVR_GRAND_SALES = 128;             // 8: cumulative totals at the shift start
constexpr size_t NVR_GRAND_RETURNS = 136;
constexpr size_t NVR_GRAND_PURCHASES = 144;
constexpr size_t NVR_GRAND_PURCHASE_RETURNS = 152;
constexpr size_t NVR_EJ_POSITION = 160;             // 4
constexpr size_t NVR_DOC_OPEN = 166;                // 1 while a receipt or cash document is open
constexpr size_t NVR_SHIFT_NUMBER = 167;            // 2
constexpr size_t NVR_DOC_NUMBER = 169;              // 4: next document number
constexpr size_t NVR_RECEIPT_COUNTER = 173;         // 4
constexpr size_t NVR_X_REPORT_NUMBER = 177;         // 4
constexpr size_t NVR_SHIFT_DOC_NUMBER = 181;        // 4: next document number within the shift
constexpr size_t NVR_CASH = 185;                    // 8, signed
constexpr size_t NVR_LAST_OP_DATE = 193;            // 7
constexpr size_t NVR_SHIFT_OPEN_DATE = 200;         // 7
constexpr size_t NVR_SHIFT_START_CASH = 207;        // 8
constexpr size_t NVR_SHIFT_STATE = 215;             // 1
constexpr uint8_t NVR_SHIFT_OPEN_BIT = 0x01;
constexpr uint8_t NVR_SHIFT_CLOSING_BIT = 0x02;
constexpr size_t NVR_RECOVERY_FLAGS = 216;          // 1
constexpr uint8_t NVR_RECOVERY_RESTORED_BIT = 0x01;
constexpr uint8_t NVR_RECOVERY_FISCALIZING_BIT = 0x20;
constexpr uint8_t NVR_RECOVERY_EMERGENCY_BIT = 0x40;
constexpr uint8_t NVR_RECOVERY_REINIT_BIT = 0x80;
constexpr size_t NVR_SALES_COUNT = 217;             // 2 each: counts of the shift
constexpr size_t NVR_RETURNS_COUNT = 219;
constexpr size_t NVR_ANNULLED_COUNT = 221;
constexpr size_t NVR_POSTPONED_COUNT = 223;
constexpr size_t NVR_CASH_IN_COUNT = 225;
constexpr size_t NVR_CASH_OUT_COUNT = 227;
constexpr size_t NVR_SERVICE_COUNT = 229;
constexpr size_t NVR_SALES_PAY_COUNTS = 231;        // 2 x 16
constexpr size_t NVR_RETURNS_PAY_COUNTS = 263;      // 2 x 16
constexpr size_t NVR_CASH_IN_AMOUNTS = 295;         // 2
constexpr size_t NVR_CASH_OUT_AMOUNTS = 297;        // 2
constexpr size_t NVR_SALES_SUMS = 299;              // 8 x 16 per payment type
constexpr size_t NVR_RETURNS_SUMS = 427;            // 8 x 16
constexpr size_t NVR_ANNULLED_TOTAL = 555;          // 8 each
constexpr size_t NVR_POSTPONED_TOTAL = 563;
constexpr size_t NVR_CASH_IN_TOTAL = 571;
constexpr size_t NVR_CASH_OUT_TOTAL = 579;
constexpr size_t NVR_SALES_DISCOUNTS = 587;
constexpr size_t NVR_SALES_MARKUPS = 595;
constexpr size_t NVR_RETURNS_DISCOUNTS = 603;
constexpr size_t NVR_RETURNS_MARKUPS = 611;
constexpr size_t NVR_SALES_TAXES = 619;             // 8 x 6 per tax rate index
constexpr size_t NVR_RETURNS_TAXES = 667;           // 8 x 6
constexpr size_t NVR_DEPT_SALES = 715;              // 8 x 16 per department
constexpr size_t NVR_DEPT_RETURNS = 843;            // 8 x 16
constexpr size_t NVR_PURCHASES_COUNT = 971;         // 2
constexpr size_t NVR_PURCHASE_RETURNS_COUNT = 973;  // 2
constexpr size_t NVR_PURCHASE_SUMS = 975;           // 8 x 16 per payment type
constexpr size_t NVR_PURCHASE_RETURN_SUMS = 1103;   // 8 x 16
constexpr size_t NVR_CORRECTION_COUNT = 1231;       // 2
constexpr size_t NVR_CORRECTION_CASH = 1233;        // 8
constexpr size_t NVR_CORRECTION_ELECTRONIC = 1241;  // 8
constexpr size_t NVR_MARKER = 1249;
constexpr uint8_t NVR_MARKER_VALUE = 0x55;
constexpr size_t NVR_CHECKSUM = 1250;

// ---- Configuration record `config` (settings table numbers in brackets) ----
constexpr size_t CONFIG_LAYOUT_MARK = 0;            // 2 after formatting
constexpr uint8_t CONFIG_LAYOUT_MARK_VALUE = 2;
// Configuration bytes 2 to 5: the command protocol's communication password.
constexpr size_t CONFIG_PASSWORD = 2;               // [20]
constexpr size_t CONFIG_PASSWORD_LEN = 4;
// The protocol's factory password; clients rely on it after formatting.
constexpr char CONFIG_DEFAULT_PASSWORD[CONFIG_PASSWORD_LEN + 1] = "TOVK";
// Configuration byte 6: baud index of the RS-232 channel (0..5).
constexpr size_t CONFIG_BAUD_INDEX = 6;
constexpr size_t CONFIG_VALUE12_1 = 7;              // [12, index 1]
constexpr size_t CONFIG_VALUE12_2 = 8;              // [12, index 2] value + 60
constexpr size_t CONFIG_VALUE12_3 = 9;              // [12, index 3] value + 60
constexpr size_t CONFIG_PRINT_OPTIONS = 10;         // [1]
constexpr uint8_t CONFIG_PRINT_OFF_BIT = 0x80;
constexpr size_t CONFIG_DOC_OPTIONS = 11;           // [2]
constexpr size_t CONFIG_REPORT_OPTIONS = 12;        // [3]
constexpr size_t CONFIG_DOC_OPTIONS2 = 13;          // [4]
constexpr size_t CONFIG_CASH_OPTIONS = 14;          // [5]
constexpr size_t CONFIG_TAX_OPTIONS = 15;           // [6]
constexpr size_t CONFIG_WATCHDOG_OPTIONS = 16;      // [8]
constexpr size_t CONFIG_VALUE11 = 17;               // [11] 2
constexpr size_t CONFIG_TILL_NUMBER = 19;           // [10] 2
constexpr size_t CONFIG_LINE_WIDTH = 45;            // 44 characters and a NUL
constexpr size_t CONFIG_TAX_GROUP_TITLE = 21;       // [42] 45
constexpr size_t CONFIG_HEADER_LINES = 66;          // [30, 0..3] 45 x 4
constexpr size_t CONFIG_HEADER_LINE_COUNT = 4;
constexpr size_t CONFIG_PAYMENT_NAMES = 246;        // [32, 2..12] 21 x 11, types 2..12
constexpr size_t CONFIG_PAYMENT_NAME_WIDTH = 21;
constexpr size_t CONFIG_PAYMENT_NAME_COUNT = 11;
constexpr size_t CONFIG_FOOTER_LINES = 477;         // [31, 0..4] 45 x 5
constexpr size_t CONFIG_FOOTER_LINE_COUNT = 5;
constexpr size_t CONFIG_TAX_RATES = 702;            // [41] 8 x 6 fixed-point percent
constexpr size_t CONFIG_TAX_NAMES = 750;            // [40] 19 x 6
constexpr size_t CONFIG_TAX_NAME_WIDTH = 19;
constexpr size_t CONFIG_DEPT_NAMES = 864;           // [50, 1..16] 45 x 16
constexpr size_t CONFIG_DEPT_HEADING = 1584;        // [51] 45
constexpr size_t CONFIG_REQUISITE_NAMES = 1629;     // [52, 1..5] 31 x 5
constexpr size_t CONFIG_REQUISITE_NAME_WIDTH = 31;
constexpr size_t CONFIG_REQUISITE_NAME_COUNT = 5;
constexpr size_t CONFIG_SERVICE_LINES = 1784;       // [54, 0..1] 45 x 2
constexpr size_t CONFIG_SERVICE_LINE_COUNT = 2;
constexpr size_t CONFIG_QR_TEMPLATE = 1874;         // [72] 160
constexpr size_t CONFIG_QR_TEMPLATE_WIDTH = 160;
constexpr size_t CONFIG_IP_ADDRESS1 = 2034;         // [73] 4 bytes in text order
constexpr size_t CONFIG_IP_ADDRESS2 = 2038;         // [74]
constexpr size_t CONFIG_IP_ADDRESS3 = 2042;         // [75]
constexpr size_t CONFIG_DNS_ADDRESS = 2046;         // [76]
constexpr size_t CONFIG_OFD_ADDRESS = 2050;         // [77] 65
constexpr size_t CONFIG_OFD_ADDRESS_WIDTH = 65;
constexpr size_t CONFIG_OFD_PORT = 2115;            // [78] 2
constexpr size_t CONFIG_OFD_PERIOD = 2117;          // [80] 2, at most 3600
constexpr size_t CONFIG_FN_POLL_PERIOD = 2119;      // [79] 2, at most 60
constexpr size_t CONFIG_TAX_SITE = 2121;            // [83] 65
constexpr size_t CONFIG_TAX_SITE_WIDTH = 65;
constexpr size_t CONFIG_OFD_NAME = 2186;            // [81] 65
constexpr size_t CONFIG_OFD_NAME_WIDTH = 65;
constexpr size_t CONFIG_SENDER_EMAIL = 2251;        // [82] 45
constexpr size_t CONFIG_SETTLEMENT_PLACE = 2296;    // [85] 256
constexpr size_t CONFIG_SETTLEMENT_PLACE_WIDTH = 256;
constexpr size_t CONFIG_CHECKSUM = 2552;

// ---- Registration record `Reg` ----
constexpr size_t REGIST_SERIAL = 0;                 // 14, space-padded
constexpr size_t REGIST_SERIAL_WIDTH = 14;
constexpr size_t REGIST_REG_NUMBER = 15;            // 16
constexpr size_t REGIST_REG_NUMBER_WIDTH = 16;
constexpr size_t REGIST_INN = 33;                   // 12, space-padded
constexpr size_t REGIST_INN_WIDTH = 12;
constexpr size_t REGIST_DATE = 46;                  // 7
constexpr size_t REGIST_TAX_SYSTEMS = 53;
constexpr size_t REGIST_WORK_MODE = 54;
constexpr uint8_t REG_MODE_CRYPTO = 0x01;
constexpr uint8_t REG_MODE_AUTONOMOUS = 0x02;       // nothing goes to the OFD
constexpr uint8_t REG_MODE_AUTOMATIC = 0x04;
constexpr uint8_t REG_MODE_SERVICES = 0x08;
constexpr uint8_t REG_MODE_BSO = 0x10;
constexpr uint8_t REG_MODE_INTERNET = 0x20;
constexpr uint8_t REG_MODE_EXCISE = 0x40;
constexpr uint8_t REG_MODE_GAMBLING = 0x80;
constexpr size_t REGIST_PRINTER_IN_AUTOMAT = 55;
constexpr size_t REGIST_AUTOMAT_NUMBER = 56;        // 13
constexpr size_t REGIST_AUTOMAT_NUMBER_WIDTH = 13;
constexpr size_t REGIST_CASHIER_NAME = 69;          // 65
constexpr size_t REGIST_CASHIER_NAME_WIDTH = 65;
constexpr size_t REGIST_OFD_INN = 134;              // 13
constexpr size_t REGIST_OFD_INN_WIDTH = 13;
constexpr size_t REGIST_FD_NUMBER = 147;            // 4; kind of a pending fiscalization
constexpr size_t REGIST_FISCAL_SIGN = 151;          // 4; reasons of a pending fiscalization
constexpr size_t REGIST_LAYOUT_MARK = 155;          // 1 after formatting
constexpr size_t REGIST_EXTRA_MODES = 156;
constexpr uint8_t REG_EXTRA_AGENTS = 0x7F;          // the registered agent kinds
constexpr uint8_t REG_EXTRA_LOTTERIES = 0x80;
constexpr size_t REGIST_CASHIER_INN = 157;          // 13
constexpr size_t REGIST_CASHIER_INN_WIDTH = 13;
constexpr size_t REGIST_FFD_VERSION = 170;          // 1: 1.0, 2: 1.05, 3: 1.1
constexpr size_t REGIST_FN_NUMBER = 171;            // 17
constexpr size_t REGIST_FN_NUMBER_WIDTH = 17;
constexpr size_t REGIST_SHIFT_BASE = 188;           // 2
constexpr size_t REGIST_STARTED = 198;              // 1 at formatting and first start
constexpr size_t REGIST_AUTOMAT_NUMBER2 = 203;      // 9
constexpr size_t REGIST_AUTOMAT_NUMBER2_WIDTH = 9;
constexpr size_t REGIST_ADDRESS1_CONT = 212;        // 13: header line 3 continuation
constexpr size_t REGIST_ADDRESS1_CONT_WIDTH = 13;
constexpr size_t REGIST_ADDRESS2_CONT = 225;        // 14: header line 4 continuation
constexpr size_t REGIST_ADDRESS2_CONT_WIDTH = 14;
constexpr size_t REGIST_CHECKSUM = 355;

// ---- Current document `docNvr` ----
constexpr size_t DOCNVR_STATE = 0;
constexpr size_t DOCNVR_TOTAL = 2;                  // 8
constexpr size_t DOCNVR_DEPARTMENT = 10;            // 2
constexpr size_t DOCNVR_DATE = 12;                  // 7
constexpr size_t DOCNVR_FN_LAST_DOC = 19;           // 4
constexpr size_t DOCNVR_PAY_SUMS = 23;              // 8 x 16
constexpr size_t DOCNVR_PAY_COUNTS = 151;           // 1 x 16
constexpr size_t DOCNVR_TAX_SUMS = 167;             // 8 x 6
constexpr size_t DOCNVR_DISCOUNTS = 215;            // 8
constexpr size_t DOCNVR_MARKUPS = 223;              // 8
constexpr size_t DOCNVR_DEPARTMENT_LOW = 231;
constexpr size_t DOCNVR_TAX_POSITIONS = 233;        // 2 x 6
constexpr size_t DOCNVR_TURNOVER_TAX2 = 245;        // 8
constexpr size_t DOCNVR_TURNOVER_TAX3 = 253;        // 8

// ---- Last document `lastDocNvr` ----
constexpr size_t LASTDOC_TYPE = 0;
constexpr size_t LASTDOC_SHIFT = 2;                 // 2
constexpr size_t LASTDOC_SHIFT_DOC_NUMBER = 4;      // 4
constexpr size_t LASTDOC_DOC_NUMBER = 8;            // 4
constexpr size_t LASTDOC_RECEIPT_COUNTER = 12;      // 4
constexpr size_t LASTDOC_TOTAL = 16;                // 8
constexpr size_t LASTDOC_DISCOUNTS = 24;            // 8
constexpr size_t LASTDOC_MARKUPS = 32;              // 8
constexpr size_t LASTDOC_DOC_NUMBER2 = 40;          // 4
constexpr size_t LASTDOC_FISCAL_SIGN = 44;          // 4
constexpr size_t LASTDOC_FD_NUMBER = 48;            // 4

// ---- Diagnostic counters `diagNvr` ----
constexpr size_t DIAG_COMMAND = 0;
constexpr size_t DIAG_RESULT = 2;                   // 2
constexpr size_t DIAG_SHIFT_OPEN_FD = 4;            // 4
constexpr size_t DIAG_HEAD_RUN = 8;                 // 4, millimetres since reset
constexpr size_t DIAG_CUTS = 12;                    // 4, since reset
constexpr size_t DIAG_HEAD_RUN_TOTAL = 16;          // 4
constexpr size_t DIAG_CUTS_TOTAL = 20;              // 4
constexpr size_t DIAG_EJ_POSITION = 24;             // 4

// ---- Extra lines `Extra` ----
constexpr size_t EXTRA_LINE_WIDTH = 45;
constexpr size_t EXTRA_HEADER_LINES = 0;            // [30, 4..13] 45 x 10
constexpr size_t EXTRA_HEADER_LINE_COUNT = 10;
constexpr size_t EXTRA_FOOTER_LINES = 450;          // [31, 5..9] 45 x 5
constexpr size_t EXTRA_FOOTER_LINE_COUNT = 5;
constexpr size_t EXTRA_CHECKSUM = 675;

// ---- Extended configuration `ExtendedConfig` ----
constexpr size_t EXTCFG_CLOUD_FLAG = 0;             // 2
constexpr size_t EXTCFG_RS232_PATH = 2;             // at most 31 characters and a NUL
constexpr size_t EXTCFG_RS232_PATH_WIDTH = 32;
constexpr size_t EXTCFG_CHECKSUM = 1024;

// ---- UUID record ----
constexpr size_t UUID_CHECKSUM = 20;

// Little-endian field access at any offset.
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Closing checksum: (0x35 + sum of the bytes before the checksum byte) mod 256.
uint8_t NVM_Checksum(const uint8_t* record, size_t size);
bool NVM_ChecksumOk(const uint8_t* record, size_t size);
void NVM_StampChecksum(uint8_t* record, size_t size);

// Save operations: the whole record is written, durable at the next commit
// (see solum_memory_linux.h for when that is); false when the file was not
// saved (the register is then in its fatal state).
bool UpdateNVR();         // marker 0x55, checksum, save
bool UpdateLastZReport(); // checksum, save nvr as the last-shift-close copy
bool UpdateConfig();
bool UpdateRegist();
bool UpdateExtra();
bool UpdateExtendedConfig();
bool UpdateDocNVR();
bool UpdateLastDocNVR();
bool UpdateDiagNVR();
