// Records and enums of the client library's interface: what the main program
// fills before a call or reads back after it (positions and their extra
// requisites, document close parameters and results, the core's counters,
// NVR chunks, dates and times, and the control-tape documents of the
// Belarusian variant). Plain values that own their strings; any thread may
// copy them. Texts coming from the core are CP866 bytes, kept as they came.
//
// KlDocItem is the one record with a byte layout: the control tape hands its
// items over packed, and parseKlDocItem reads them field by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Kind of document opened by command 0x30 (low four bits of its mode).
enum DOC_TYPES {
    DOC_TYPE_SERVICE = 1,
    DOC_TYPE_SALE = 2,
    DOC_TYPE_SALE_RETURN = 3,
    DOC_TYPE_CASH_IN = 4,
    DOC_TYPE_CASH_OUT = 5,
    DOC_TYPE_PURCHASE = 6,
    DOC_TYPE_PURCHASE_RETURN = 7,
};

// Document format: 16 is mode bit 4 of command 0x30, the packet mode in which
// the core does not answer the filling commands that succeed.
enum DOC_FORMATS {
    DOC_FORMAT_NORMAL = 0,
    DOC_FORMAT_PACKET = 16,
};

// Printing of a document; the layer shifts the value into bits 5-7 of the
// mode of command 0x30.
enum DOC_REQ_PRINT {
    DOC_PRINT = 0,
    DOC_PRINT_NO_DOCUMENT = 1,        // the document is not printed
    DOC_PRINT_NO_POSITION_LINES = 2,  // position lines are not printed
    DOC_PRINT_NOTHING = 4,            // nothing is printed, the printer not even tested
};

// Taxation system, by its index 0-5 (the bit number of the registration mask).
enum SNO_TYPES {
    SNO_OSN = 0,
    SNO_USN_INCOME = 1,
    SNO_USN_INCOME_EXPENSE = 2,
    SNO_ENVD = 3,
    SNO_ESHN = 4,
    SNO_PATENT = 5,
};

// Text attribute of the core: low four bits the font number, 16 double
// height, 32 double width.
enum FONTS {
    FONT_1 = 1,
    FONT_0_DOUBLE_HEIGHT = 16,
    FONT_1_DOUBLE_HEIGHT = 17,
    FONT_1_DOUBLE_WIDTH = 33,
};

// Selects the password set and the error table of the layer.
enum Country {
    COUNTRY_RUSSIA = 0,
    COUNTRY_BELARUS = 1,
};

// Document types of registration documents in the fiscal storage.
enum SOLUM_REG_DOC_TYPE {
    SOLUM_REG_DOC_REGISTRATION = 1,
    SOLUM_REG_DOC_REREGISTRATION = 11,
};

struct tagPLDate {
    int year = 0;  // full year
    uint8_t month = 0;  // 1-12
    uint8_t day = 0;
};

struct tagPLTime {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

// Date and time as registration sends them: the year counted from 2000.
struct tagPLDateTime {
    int year = 0;  // year - 2000
    uint8_t month = 0;  // 1-12
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

struct DateTimeStruct {
    tagPLDate date;
    tagPLTime time;
};

namespace SolumLib {

// One goods position of a receipt (command 0x42). The four fields after the
// position number carry the department and the position's own discount
// line; an ordinary sale leaves them at what the caller's constructor gives.
struct Position {
    std::string name;
    std::string barcode;
    double quantity = 0;
    double price = 0;
    uint8_t taxNumber = 0;
    int posNumber = 0;
    uint8_t department = 0;
    uint8_t discountKind = 0;
    std::string discountText;
    double discountValue = 0;
    int calcMethod = 0;  // calculation method sign
    int calcObject = 0;  // calculation object sign
    std::string countryCode;  // origin country
    std::string customsDeclaration;
    double exciseDuty = 0;
    std::string extraField;  // extra position field
};

} // namespace SolumLib

// Extra requisites of the next position (command 0x24).
struct AdditionalReq {
    uint16_t agentType = 0;
    std::string productCode;
    std::string extraPosField;
    std::string reserved;  // always sent empty
    std::string supplierInn;
    std::string supplierPhone;
    std::string supplierName;
    std::string transferOperatorAddress;
    std::string transferOperatorInn;
    std::string transferOperatorName;
    std::string transferOperatorPhone;
    std::string payingAgentOperation;
    std::string payingAgentPhone;
    std::string paymentOperatorPhone;  // payment acceptance operator
};

// What closing a document sends (command 0x31).
struct CloseDocParam {
    int flags = 1;  // cut mode
    std::string buyerAddress;  // e-mail or telephone number
    int closeFlags = 0;
    std::string placeSettle;
    std::string senderEmail;  // sent empty
    std::string automatNumber;
    std::string userReqName;
    std::string userReqValue;
    std::string buyer;
    std::string buyerInn;
};

// What closing a document gives back. The fiscal sign is unsigned: it takes
// all ten digits of a 32-bit number.
struct CloseDocResult {
    int code = 0;
    int fdNumber = 0;
    uint32_t fiscalSign = 0;
    int shiftNumber = 0;
    int receiptNumber = 0;
    std::string date;
    std::string time;
};

// Shift counters by payment kind: sums (double) or receipt counts.
template <typename T>
struct OPERATION {
    T CASH{};
    T CARD{};
    T ADVANCE{};
    T CREDIT{};
    T EXCHANGE{};
};

struct REC_SUMS {
    double CANCELED = 0;
    double DEFFERED = 0;
    double INSERT = 0;  // cash in
    double RESERVE = 0;  // cash out
};

struct REC_CNTS {
    unsigned long long SALE = 0;
    unsigned long long RET = 0;
    unsigned long long CANCELED = 0;
    unsigned long long DEFFERED = 0;
    unsigned long long INSERT = 0;
    unsigned long long RESERVE = 0;
};

struct TAX_SUMS {
    double NDS_18 = 0;
    double NDS_10 = 0;
    double NDS_0 = 0;
    double WITHOUT_NDS = 0;
    double NDS_18_118 = 0;
    double NDS_10_110 = 0;
};

// Discounts and markups of the shift, on sales and on returns.
struct DISCOUNT_SUMS {
    double SALE_DISCOUNT = 0;
    double SALE_MARGIN = 0;
    double RET_DISCOUNT = 0;
    double RET_MARGIN = 0;
};

struct X_Z_DATA {
    std::string OPERATION_CNT;
    unsigned long long DOC_NUM = 0;
    double CASH_IN_DRAWER = 0;
    unsigned long long SALE_CNT = 0;
    double SALE_SUM = 0;
    unsigned long long RET_CNT = 0;
    double RET_SUM = 0;
    unsigned long long CANCELED_CNT = 0;
    double CANCELED_SUM = 0;
    unsigned long long INSERT_CNT = 0;
    double INSERT_SUM = 0;
    unsigned long long RESERVE_CNT = 0;
    double RESERVE_SUM = 0;
};

struct COR_DATA {
    unsigned long long CNT = 0;
    double CASH = 0;
    double CARD = 0;
};

// One chunk of the NVR image: target address, then the chunk as hex text.
struct SetNVRcmd {
    uint32_t address = 0;
    uint16_t len = 0;  // length of text: two characters per byte
    std::string text;
};

// One item of a control-tape document. Texts are CP866, cut at their first
// zero byte. The code starts with its kind letter (A not a GTIN, B a GTIN,
// C a service) and is empty when the item has none.
struct KlDocItem {
    int64_t price = 0;
    int64_t quantity = 0;
    int64_t sum = 0;
    std::string unit;
    std::string number;  // decimal text
    std::string code;
    std::string name;
    uint8_t taxIndex = 0;  // 0 is the first tax rate
};

// Packed layout of a KlDocItem: each field follows the previous one, numbers
// little-endian; the three two-byte gaps are not read.
namespace KlDocItemLayout {
constexpr size_t PRICE = 2;  // int64
constexpr size_t QUANTITY = 10;  // int64
constexpr size_t SUM = 18;  // int64
constexpr size_t UNIT = 26, UNIT_LEN = 5;
constexpr size_t NUMBER = 31, NUMBER_LEN = 5;
constexpr size_t CODE = 36, CODE_LEN = 19;
constexpr size_t NAME = 55, NAME_LEN = 257;
constexpr size_t TAX_INDEX = 314;  // uint8
constexpr size_t SIZE = 317;
} // namespace KlDocItemLayout

// Reads one packed item from the first KlDocItemLayout::SIZE bytes of data.
// False, with out untouched, when fewer bytes are given.
bool parseKlDocItem(const uint8_t* data, size_t size, KlDocItem& out);

// An adjustment of a control-tape document; kind 11 is taken off the cash sum
// when the document becomes a receipt.
struct KlAdjustment {
    uint8_t kind = 0;
    uint8_t extra = 0;
    int64_t amount = 0;
};

struct KlPayment {
    std::string name;  // CP866; "НАЛИЧНЫЕ" is cash
    int64_t amount = 0;
};

// One document of the control tape.
struct DocFromKL {
    uint16_t shiftNumber = 0;
    uint8_t docKind = 0;  // 2 sale receipt, 3 refund receipt
    uint32_t receiptNumber = 0;
    uint32_t fdNumber = 0;
    std::string cashierName;
    std::vector<KlAdjustment> adjustments;
    std::vector<KlDocItem> items;
    std::vector<KlPayment> payments;
};
