// Electronic journal: writers called by the document engine while it prints,
// the readers over the card's index and data areas, and the journal commands
// 0xB0..0xB5. See ej.h for the layout's invariants. Main thread only.
//
// The device's card layer keeps no data, so on the register itself the
// readers find every slot unused: printouts say "ДОКУМЕНТ НЕ НАЙДЕН" and the
// transfer answers 0x10. Read buffers are zeroed first so that a read that
// fills nothing gives an unused slot rather than old stack bytes.
#include "ej.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "cycle.h"
#include "devices.h"
#include "doc_positions.h"
#include "docfunc.h"
#include "fisn.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "result_codes.h"
#include "status.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bits tested in configuration bytes. The journal bit is read by TestEJ_Off; the tax bit decides
// whether printRecord adds a tax line after a position.
constexpr uint8_t CONFIG_JOURNAL_ON_BIT = 0x20;  // configuration byte 14
constexpr uint8_t CONFIG_TAX_ON_RECEIPT_BIT = 0x02;  // configuration byte 15
// OnLineFlag bits. printRange polls the CAN bit once per slot; FnEJ_GetDoc clears the ENQ bit
// while records go out and sets it again afterwards.
constexpr uint16_t ONLINE_CAN = 0x01;
constexpr uint16_t ONLINE_ENQ_ANSWERED = 0x80;
constexpr uint8_t HEAD_REPORT = 2;
// Flag in the top bit of the opening record's type byte. A stored 0x81 means type 1 with the body
// suppressed: printRecord then prints only the opening and the closing or annulment.
constexpr uint8_t TYPE_NO_BODY = 0x80;
constexpr uint8_t TYPE_SERVICE = 1;
constexpr uint8_t TYPE_CASH_IN = 4;
constexpr uint8_t TYPE_CASH_OUT = 5;
constexpr uint8_t END_INCOME = 2;
constexpr uint8_t TAX_COUNT = 6;
constexpr uint8_t PC_RECORD_MARK = 0x01;
constexpr size_t DATE_SIZE = 7;
constexpr size_t MONEY = 8;
// Size of the stack buffer in walkRecords, equal to POS_LEN, the longest length that
// EJ_RecordLength returns. A longer record kind needs this raised too, because EEJ_ReadStruct
// fills the buffer without knowing its size.
constexpr uint32_t RECORD_MAX = 280;

// Seek steps of the index.
constexpr uint32_t SEEK_DOC_JUMP = 0x2000;
// Fifteen jumps of 0x2000 reach 0x1E000 = 122880 slots past the write position; the linear search
// in EEJ_SeekDoc covers whatever lies beyond the last jump.
constexpr int SEEK_DOC_JUMPS = 15;
// Slots passed over just after the write position. Once the ring has wrapped they hold the oldest
// entries, and their data may already lie under newer documents, since document lengths differ.
constexpr uint32_t SCAN_SKIP = 20;
constexpr uint32_t SEEK_SHIFT_STEP = 0x400;
// 127 steps of 0x400 go back at most 130048 slots from the write position.
constexpr int SEEK_SHIFT_STEPS = 127;
constexpr uint32_t RANGE_JUMP = 0x200;
// 256 jumps of 0x200 cover 131072 slots.
constexpr int RANGE_JUMPS = 256;

// Index record fields.
constexpr size_t IX_START = 0;
// Data offset just past the closing record. The next document starts there, so it serves both as a
// bound for reading and as the append point for writeOpening.
constexpr size_t IX_END = 4;
constexpr size_t IX_COUNTER = 8;
constexpr size_t IX_SHIFT = 12;
constexpr size_t IX_DATE = 14;

// Opening record (kind 1).
constexpr uint32_t OPEN_LEN = 89;
// Some names differ from the contents: OP_TYPE2 holds the operator number, OP_VALUE the department
// and OP_RECEIPTS the document value, as EPrintOpenDoc fills them. The cashier field ends at 23 +
// 65 = 88, which is the checksum byte of the 89-byte record.
constexpr size_t OP_TYPE = 1, OP_TYPE2 = 2, OP_VALUE = 4, OP_RECEIPTS = 6, OP_SHIFT = 10, OP_COUNTER = 12,
                 OP_DATE = 16, OP_CASHIER = 23, OP_CASHIER_W = 65;
// Closing and annulment records (kinds 2 and 4).
constexpr uint32_t CLOSE_LEN = 58;
// The date takes bytes 50 to 56 and the checksum byte 57. The writers here leave the money at 42
// zero.
constexpr size_t CL_TEXT = 1, CL_TEXT_W = 41, CL_DATE = 50;  // the money at 42
// Position (kind 5).
constexpr uint32_t POS_LEN = 280;
// The fields run without gaps from the price at 2 to the tax index at 277 and 278, leaving byte
// 279 for the checksum. Changing a width means moving the offsets after it and POS_LEN, and
// records already on the card would no longer read back.
constexpr size_t PS_PRICE = 2, PS_QTY = 10, PS_COST = 18, PS_SHORT = 26, PS_SHORT_W = 5, PS_SECOND = 31,
                 PS_SECOND_W = 19, PS_NAME = 50, PS_NAME_W = 225, PS_METHOD = 275, PS_TAX = 277;
// Discount (kind 6).
constexpr uint32_t DISC_LEN = 60;
constexpr size_t DS_SELECTOR = 1, DS_BY_SUM = 2, DS_TEXT = 4, DS_TEXT_W = 39, DS_PERCENT = 43, DS_SUM = 51;
// Payment (kind 8).
constexpr uint32_t PAY_LEN = 76;
constexpr size_t PY_NAME = 1, PY_NAME_W = 45, PY_TEXT = 46, PY_TEXT_W = 21, PY_SUM = 67;
// Subtotal, total, change, cash (kinds 9, 10, 11, 13).
constexpr uint32_t SUM_LEN = 11;
// SM_TYPE is filled only for a total; the other kinds that share this layout leave it zero.
constexpr size_t SM_TYPE = 1, SM_SUM = 2;
// Cash deposit or withdrawal (kind 12).
constexpr uint32_t CIO_LEN = 55;
constexpr size_t CI_TEXT = 1, CI_TEXT_W = 45, CI_SUM = 46;
// Text (kind 14).
constexpr uint32_t TEXT_LEN = 78;
constexpr size_t TX_ATTR = 1, TX_LF = 2, TX_TEXT = 3, TX_TEXT_W = 74;

// Card access goes through this table of functions, so EJ_SetCard can swap the storage without
// touching the readers or writers.
const EJ_Card kDeviceCard = {SD_readData, SD_writeData, SD_Erase};
const EJ_Card* g_card = &kDeviceCard;

// Set by writeOpening and copied into the index slot by ECloseDoc, so a document must be opened
// before it is closed.
uint32_t g_docStart = 0;                    // data offset of the document being written
// Starts at the last slot so that the first "next document" request wraps round to slot 0.
uint32_t g_lastSent = EJ_SLOT_COUNT - 1;    // slot last sent to the host

uint32_t slotCount() { return GetLE32(nvr + NVR_EJ_POSITION); }
// Changes nvr without calling UpdateNVR. EJ_Clear makes that call itself; ECloseDoc does not, so
// there the saving is left to its callers.
void setSlotCount(uint32_t n) { PutLE32(nvr + NVR_EJ_POSITION, n); }
uint32_t dataOffset() { return GetLE32(diagNvr + DIAG_EJ_POSITION); }
// Unlike setSlotCount, this calls UpdateDiagNVR at once, so the append position is stored after
// every record written.
void setDataOffset(uint32_t d)
{
    PutLE32(diagNvr + DIAG_EJ_POSITION, d);
    UpdateDiagNVR();
}

uint32_t wrapSlot(uint32_t s) { return s % EJ_SLOT_COUNT; }
// Adds the ring size before subtracting, because unsigned arithmetic below zero would give a wrong
// slot. Going back 0x400 from slot 5 gives EJ_SLOT_COUNT - 1019.
uint32_t slotBack(uint32_t s, uint32_t n) { return (s + EJ_SLOT_COUNT - n % EJ_SLOT_COUNT) % EJ_SLOT_COUNT; }

// One index entry as read from the card. Test error first, then used(), then sound(): an unused
// slot of zeros also fails the checksum, because the sum starts at 0x35 while its last byte is 0,
// and it must not be reported as damage.
struct Slot {
    uint8_t bytes[EJ_SLOT_SIZE] = {};
    uint8_t error = 0;
    uint32_t counter() const { return GetLE32(bytes + IX_COUNTER); }
    uint16_t shift() const { return GetLE16(bytes + IX_SHIFT); }
    uint32_t start() const { return GetLE32(bytes + IX_START); }
    uint32_t end() const { return GetLE32(bytes + IX_END); }
    // A counter of all zeros or all ones marks an empty slot, so neither value can serve as a
    // document number.
    bool used() const { return counter() != 0 && counter() != 0xFFFFFFFFu; }
    bool sound() const { return EJ_CalcCRC(bytes, EJ_SLOT_SIZE) == bytes[EJ_SLOT_SIZE - 1]; }
    // Year, month, day as one comparable number.
    uint32_t day() const
    {
        return uint32_t(GetLE16(bytes + IX_DATE + 2)) * 10000u + uint32_t(bytes[IX_DATE + 1]) * 100u +
               bytes[IX_DATE];
    }
};

// Wraps the slot number itself, so callers may pass a sum past the end of the ring. A card failure
// is returned in error and the other fields should not be used then.
Slot readSlot(uint32_t slot)
{
    Slot s;
    std::memset(s.bytes, 0, sizeof s.bytes);
    s.error = g_card->read(EJ_INDEX_BASE + EJ_SLOT_SIZE * wrapSlot(slot), s.bytes, EJ_SLOT_SIZE);
    return s;
}

// Slot count - 1, or the last slot when the count is 0 (or out of range).
uint32_t newestSlot()
{
    uint32_t count = EJ_SlotCount();
    return count == 0 ? EJ_SLOT_COUNT - 1 : count - 1;
}

// Keeps at most width - 1 bytes, so a NUL always follows the text: the 5-byte short text field
// holds 4 bytes. The zero fill also keeps the checksum independent of earlier buffer contents, and
// a null text gives an empty field.
void putText(uint8_t* field, size_t width, const char* text)
{
    std::memset(field, 0, width);
    if (!text)
        return;
    size_t n = ::strnlen(text, width - 1);
    std::memcpy(field, text, n);
}

// Copies eight raw bytes with no conversion; a null pointer is stored as zeros.
void putMoney(uint8_t* field, const uint8_t* money)
{
    if (money)
        std::memcpy(field, money, MONEY);
    else
        std::memset(field, 0, MONEY);
}

void putDate(uint8_t* field, const uint8_t* date)
{
    if (date)
        std::memcpy(field, date, DATE_SIZE);
    else
        std::memset(field, 0, DATE_SIZE);
}

// A text field of a record read back: NUL-terminated within its width.
std::string fieldText(const uint8_t* field, size_t width)
{
    const char* p = reinterpret_cast<const char*>(field);
    return std::string(p, ::strnlen(p, width));
}

// Shared by the kinds that carry just one sum. The buffer is SUM_LEN bytes long, so length must
// not exceed that, and sumAt must leave room for eight bytes before the checksum.
uint8_t writeSimple(uint8_t kind, uint32_t length, size_t sumAt, const uint8_t* sum, uint8_t typeByte = 0)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[SUM_LEN] = {};
    record[0] = kind;
    record[SM_TYPE] = typeByte;
    putMoney(record + sumAt, sum);
    return EWriteStruct(record, length);
}

// Builds closings and annulments alike. Both go through ECloseDoc, so an annulled document gets an
// index slot too and can be found and printed later.
uint8_t writeClosing(uint8_t kind, const char* text, const uint8_t* date)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[CLOSE_LEN] = {};
    record[0] = kind;
    putText(record + CL_TEXT, CL_TEXT_W, text);
    putDate(record + CL_DATE, date);
    return ECloseDoc(record);
}

// Picks the data offset for the new document, stamps the record with the current shift and
// document number, and writes it. Journal state is not checked here; the callers have done so.
uint8_t writeOpening(uint8_t* record)
{
    const uint32_t count = slotCount();
    uint32_t start = 0;
    // The start comes from the end of the last indexed document, not from the stored offset. A
    // document that was never closed has no slot, so its records are simply overwritten. With a
    // count of 0 or out of range, writing starts at offset 0.
    if (count != 0 && count < EJ_SLOT_COUNT) {
        Slot last = readSlot(count - 1);
        if (last.error)
            return last.error;
        start = last.end();
    }
    g_docStart = start;
    // Set in memory only; the setDataOffset call inside EWriteStruct stores it once the opening
    // record has been written.
    PutLE32(diagNvr + DIAG_EJ_POSITION, start);
    PutLE16(record + OP_SHIFT, GetLE16(nvr + NVR_SHIFT_NUMBER));
    PutLE32(record + OP_COUNTER, GetLE32(nvr + NVR_DOC_NUMBER));
    return EWriteStruct(record, OPEN_LEN);
}

// ---- Printing of one record ----

struct BodyState {
    uint8_t type = 0;
    bool noBody = false;
};

// Turns one stored record into the print call of its kind. The opening record must come first
// because it sets st; ended becomes true on a closing or annulment, whatever the print call
// returns, and tells walkRecords to stop.
uint8_t printRecord(const uint8_t* rec, BodyState& st, bool* ended)
{
    *ended = false;
    const uint8_t kind = rec[0];
    if (kind == EJ_KIND_OPEN) {
        st.type = rec[OP_TYPE] & static_cast<uint8_t>(~TYPE_NO_BODY);
        st.noBody = (rec[OP_TYPE] & TYPE_NO_BODY) != 0;
        std::string cashier = fieldText(rec + OP_CASHIER, OP_CASHIER_W);
        const uint16_t department = GetLE16(rec + OP_VALUE);
        const uint32_t value = GetLE32(rec + OP_RECEIPTS);
        const uint16_t shift = GetLE16(rec + OP_SHIFT);
        const uint32_t counter = GetLE32(rec + OP_COUNTER);
        if (st.type == TYPE_SERVICE)
            return DEPrintOpenServiceDoc(rec[OP_TYPE2], cashier.c_str(), department, value, rec + OP_DATE, shift,
                                         counter);
        return DEPrintOpenDoc(st.type, rec[OP_TYPE2], cashier.c_str(), department, value, rec + OP_DATE, shift,
                              counter);
    }
    if (kind == EJ_KIND_CLOSE) {
        *ended = true;
        // Cash documents have their own closing form, and the record does not say which one
        // applies, so the type remembered from the opening decides.
        if (st.type == TYPE_CASH_IN || st.type == TYPE_CASH_OUT)
            return DPrintCloseCashDoc(rec + CL_DATE);
        std::string text = fieldText(rec + CL_TEXT, CL_TEXT_W);
        return DPrintCloseDoc(END_INCOME, rec + CL_DATE, text.empty() ? nullptr : text.c_str(), 0);
    }
    if (kind == EJ_KIND_ANNUL) {
        *ended = true;
        return DPrintAnnulDoc(rec + CL_DATE);
    }
    // Placed after the closing and annulment branches so that a document without a body still gets
    // its ending printed.
    if (st.noBody)
        return 0;
    switch (kind) {
    case EJ_KIND_POSITION: {
        std::string name = fieldText(rec + PS_NAME, PS_NAME_W);
        std::string second = fieldText(rec + PS_SECOND, PS_SECOND_W);
        PositionPrintData data;
        // The method is stored in two bytes but only the low one is passed on.
        data.method = static_cast<uint8_t>(GetLE16(rec + PS_METHOD));
        uint8_t r = DPrintPosition(name.c_str(), second.c_str(), rec + PS_PRICE, rec + PS_QTY, rec + PS_COST, &data);
        const uint16_t tax = GetLE16(rec + PS_TAX);
        // The tax line follows only a position that printed without error. The range check keeps
        // the index within the six names in the configuration; an index of 6 or more prints no tax
        // line.
        if (!r && (config[CONFIG_TAX_OPTIONS] & CONFIG_TAX_ON_RECEIPT_BIT) && tax < TAX_COUNT) {
            std::string taxName = fieldText(config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * tax,
                                            CONFIG_TAX_NAME_WIDTH);
            r = DPrintTax(taxName.c_str(), CalcTax(rec + PS_COST, static_cast<uint8_t>(tax)), TAX_WITH_SUM);
        }
        return r;
    }
    case EJ_KIND_DISCOUNT: {
        std::string text = fieldText(rec + DS_TEXT, DS_TEXT_W);
        return DPrintDiscount(rec[DS_SELECTOR] != 0, rec[DS_BY_SUM] != 0, text.c_str(), rec + DS_PERCENT,
                              rec + DS_SUM);
    }
    case EJ_KIND_PAYMENT: {
        std::string name = fieldText(rec + PY_NAME, PY_NAME_W);
        std::string text = fieldText(rec + PY_TEXT, PY_TEXT_W);
        return DPrintPayment(text.c_str(), name.c_str(), rec + PY_SUM);
    }
    case EJ_KIND_SUBTOTAL: return DPrintSubTotal(rec + SM_SUM);
    case EJ_KIND_TOTAL: return DPrintTotal(rec[SM_TYPE], rec + SM_SUM);
    case EJ_KIND_CHANGE: return DPrintOdd(rec + SM_SUM);
    case EJ_KIND_CASH_IN_OUT: {
        std::string text = fieldText(rec + CI_TEXT, CI_TEXT_W);
        return DPrintCashInOut(text.c_str(), rec + CI_SUM);
    }
    case EJ_KIND_CASH: return DPrintCash(rec + SM_SUM);
    case EJ_KIND_TEXT: {
        std::string text = fieldText(rec + TX_TEXT, TX_TEXT_W);
        return PrintM(rec[TX_ATTR], rec[TX_LF] != 0, text.c_str());
    }
    default: return 0;
    }
}

uint8_t printNotFound() { return CPrintF("\r\n   ДОКУМЕНТ НЕ НАЙДЕН\r\n\n"); }
uint8_t printJournalError() { return CPrintF("\r\n\n   ОШИБКА СКЛ \r\n\n"); }

uint8_t printSeparator()
{
    const bool narrow = PrintOn57mm != 0;
    return PrintM(narrow ? 1 : 0, true, std::string(narrow ? 40 : 44, '-').c_str());
}

// Prints every sound slot that `inRange` accepts, oldest first, from
// count + 20 up to count; a CAN from the host stops it.
template <class InRange>
uint8_t printRange(InRange inRange)
{
    const uint32_t count = EJ_SlotCount();
    bool printed = false;
    // Index i runs to EJ_SLOT_COUNT - 1, so with a count of 100 the walk starts at slot 120, wraps
    // round, and ends at slot 99, the newest.
    for (uint32_t i = SCAN_SKIP; i < EJ_SLOT_COUNT; ++i) {
        if (OnLineFlag & ONLINE_CAN) {
            uint8_t r = CPrintWaring("   ОТЧЕТ ПРЕРВАН\r\n");
            return r ? r : PrintCut(0);
        }
        Slot s = readSlot(wrapSlot(count + i));
        if (s.error) {
            uint8_t r = printJournalError();
            return r ? r : PrintCut(0);
        }
        // The range test comes before the checksum test, so a damaged slot whose fields fall
        // outside the range does not stop the report.
        if (!s.used() || !inRange(s))
            continue;
        if (!s.sound()) {
            uint8_t r = printJournalError();
            return r ? r : PrintCut(0);
        }
        uint8_t r = EJ_PrintDocBody(s.start(), s.end());
        if (r == EJ_ERR_CHECKSUM) {
            r = printJournalError();
            return r ? r : PrintCut(0);
        }
        if (!r)
            r = printSeparator();
        if (r)
            return r;
        printed = true;
    }
    uint8_t r = printed ? 0 : printNotFound();
    return r ? r : PrintCut(0);
}

uint8_t startReport()
{
    uint8_t r = TestPrinter();
    return r ? r : PrintHead(HEAD_REPORT);
}

// Six digits day, month, year into a date record.
uint8_t readDate(uint8_t* date)
{
    uint8_t r = ReadParam(nullptr, 6, 6);
    if (r)
        return r;
    return static_cast<uint8_t>(atoDate(Param, date));
}

// Writes two digits each of day, month and year: 15 March 2024 becomes 150324, and a date of zeros
// becomes 000000.
void writeDate(const uint8_t* date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", unsigned(date[0] % 100), unsigned(date[1] % 100),
                  unsigned(GetLE16(date + 2) % 100));
    WriteParam(text);
}

} // namespace

// The single source of record lengths for reading. A length of 0 means an unknown kind, and
// walkRecords takes that as the end of the document, so a new kind must be added here or
// everything after its first record is dropped.
uint32_t EJ_RecordLength(uint8_t kind)
{
    switch (kind) {
    case EJ_KIND_OPEN: return OPEN_LEN;
    case EJ_KIND_CLOSE:
    case EJ_KIND_ANNUL: return CLOSE_LEN;
    case EJ_KIND_POSITION: return POS_LEN;
    case EJ_KIND_DISCOUNT: return DISC_LEN;
    case EJ_KIND_PAYMENT: return PAY_LEN;
    case EJ_KIND_SUBTOTAL:
    case EJ_KIND_TOTAL:
    case EJ_KIND_CHANGE:
    case EJ_KIND_CASH: return SUM_LEN;
    case EJ_KIND_CASH_IN_OUT: return CIO_LEN;
    case EJ_KIND_TEXT: return TEXT_LEN;
    default: return 0;
    }
}

// Keeps the pointer, not a copy, so the table must outlive its use. Null restores the device's own
// card functions.
void EJ_SetCard(const EJ_Card* card) { g_card = card ? card : &kDeviceCard; }

// Resets only the two variables in memory; the slot count and data offset kept in nvr and diagNvr
// stay as they are.
void EJ_Reset()
{
    g_docStart = 0;
    g_lastSent = EJ_SLOT_COUNT - 1;
}

// True when the journal is off. The writers then return 0, so a document prints as usual and
// merely leaves no journal record.
bool TestEJ_Off() { return (config[CONFIG_CASH_OPTIONS] & CONFIG_JOURNAL_ON_BIT) == 0; }

// A byte sum modulo 256, starting from 0x35 and leaving out the last byte, where the result is
// stored. A subtotal of zero has only its kind byte, 9, to add, giving 0x35 + 9 = 0x3E. The
// nonzero start keeps a block of zeros from passing as valid.
uint8_t EJ_CalcCRC(const uint8_t* record, size_t length)
{
    uint8_t sum = 0x35;
    for (size_t i = 0; i + 1 < length; ++i)
        sum = static_cast<uint8_t>(sum + record[i]);
    return sum;
}

// An out-of-range value in nvr counts as an empty journal, which keeps the result usable as a slot
// index.
uint32_t EJ_SlotCount()
{
    uint32_t count = slotCount();
    return count < EJ_SLOT_COUNT ? count : 0;
}

// ---- Writers ----

uint8_t EWriteStruct(uint8_t* record, uint32_t length)
{
    record[length - 1] = EJ_CalcCRC(record, length);
    const uint32_t at = dataOffset();
    uint8_t r = g_card->write(EJ_DATA_BASE + at, record, length);
    if (r)
        return r;
    // The offset moves only after a successful write, so the next record goes over one that
    // failed.
    setDataOffset(at + length);
    return 0;
}

// Writes the closing record, then the index slot, and only then moves the count. If either write
// fails, the count stays, and the next opening reuses the document's space.
uint8_t ECloseDoc(uint8_t* record)
{
    uint8_t r = EWriteStruct(record, CLOSE_LEN);
    if (r)
        return r;
    uint8_t index[EJ_SLOT_SIZE] = {};
    PutLE32(index + IX_START, g_docStart);
    // Read after EWriteStruct has advanced it, so the end includes the closing record. An opening,
    // one position, a total, a payment and a closing written from offset 0 take 89 + 280 + 11 + 76
    // + 58 = 514 bytes, so end is 514 and the next document starts there.
    PutLE32(index + IX_END, dataOffset());
    PutLE32(index + IX_COUNTER, GetLE32(nvr + NVR_DOC_NUMBER));
    PutLE16(index + IX_SHIFT, GetLE16(nvr + NVR_SHIFT_NUMBER));
    std::memcpy(index + IX_DATE, record + CL_DATE, DATE_SIZE);
    index[EJ_SLOT_SIZE - 1] = EJ_CalcCRC(index, EJ_SLOT_SIZE);
    const uint32_t count = EJ_SlotCount();
    r = g_card->write(EJ_INDEX_BASE + EJ_SLOT_SIZE * count, index, EJ_SLOT_SIZE);
    if (r)
        return r;
    uint32_t next = wrapSlot(count + 1);
    // Near the end of the data area the next document starts it again.
    if (dataOffset() >= EJ_DATA_RESTART)
        next = 0;
    setSlotCount(next);
    return 0;
}

uint8_t EPrintOpenDoc(uint8_t type, uint8_t operatorNumber, const char* cashier, uint16_t department,
                      uint32_t documentValue, const uint8_t* date)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[OPEN_LEN] = {};
    record[0] = EJ_KIND_OPEN;
    record[OP_TYPE] = type;
    record[OP_TYPE2] = operatorNumber;
    PutLE16(record + OP_VALUE, department);
    PutLE32(record + OP_RECEIPTS, documentValue);
    putDate(record + OP_DATE, date);
    putText(record + OP_CASHIER, OP_CASHIER_W, cashier);
    return writeOpening(record);
}

// Only the type is filled in besides the shift and document number that writeOpening adds;
// operator, cashier, department and date stay zero.
uint8_t EPrintOpenServiceDoc()
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[OPEN_LEN] = {};
    record[0] = EJ_KIND_OPEN;
    record[OP_TYPE] = TYPE_SERVICE;
    return writeOpening(record);
}

// The short text is kept in the record, though printRecord does not use it when printing from the
// journal.
uint8_t EPrintPosition(const char* name, const char* shortText, const char* secondText, const uint8_t* price,
                       const uint8_t* quantity, const uint8_t* cost, uint16_t method, uint16_t taxIndex)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[POS_LEN] = {};
    record[0] = EJ_KIND_POSITION;
    putMoney(record + PS_PRICE, price);
    putMoney(record + PS_QTY, quantity);
    putMoney(record + PS_COST, cost);
    putText(record + PS_SHORT, PS_SHORT_W, shortText);
    putText(record + PS_SECOND, PS_SECOND_W, secondText);
    putText(record + PS_NAME, PS_NAME_W, name);
    PutLE16(record + PS_METHOD, method);
    PutLE16(record + PS_TAX, taxIndex);
    return EWriteStruct(record, POS_LEN);
}

uint8_t EPrintDiscount(uint8_t selector, uint8_t bySum, const char* text, const uint8_t* percent,
                       const uint8_t* sum)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[DISC_LEN] = {};
    record[0] = EJ_KIND_DISCOUNT;
    record[DS_SELECTOR] = selector;
    record[DS_BY_SUM] = bySum;
    putText(record + DS_TEXT, DS_TEXT_W, text);
    putMoney(record + DS_PERCENT, percent);
    putMoney(record + DS_SUM, sum);
    return EWriteStruct(record, DISC_LEN);
}

uint8_t EPrintPayment(const char* paymentName, const char* text, const uint8_t* sum)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[PAY_LEN] = {};
    record[0] = EJ_KIND_PAYMENT;
    putText(record + PY_NAME, PY_NAME_W, paymentName);
    putText(record + PY_TEXT, PY_TEXT_W, text);
    putMoney(record + PY_SUM, sum);
    return EWriteStruct(record, PAY_LEN);
}

uint8_t EPrintSubTotal(const uint8_t* subtotal) { return writeSimple(EJ_KIND_SUBTOTAL, SUM_LEN, SM_SUM, subtotal); }
uint8_t EPrintTotal(uint8_t type, const uint8_t* total)
{
    return writeSimple(EJ_KIND_TOTAL, SUM_LEN, SM_SUM, total, type);
}
uint8_t EPrintOdd(const uint8_t* change) { return writeSimple(EJ_KIND_CHANGE, SUM_LEN, SM_SUM, change); }
uint8_t EPrintCash(const uint8_t* cash) { return writeSimple(EJ_KIND_CASH, SUM_LEN, SM_SUM, cash); }

uint8_t EPrintCashInOut(const char* text, const uint8_t* sum)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[CIO_LEN] = {};
    record[0] = EJ_KIND_CASH_IN_OUT;
    putText(record + CI_TEXT, CI_TEXT_W, text);
    putMoney(record + CI_SUM, sum);
    return EWriteStruct(record, CIO_LEN);
}

uint8_t EPrintRecv(uint8_t attributes, uint8_t lineFeed, const char* text)
{
    if (TestEJ_Off())
        return 0;
    uint8_t record[TEXT_LEN] = {};
    record[0] = EJ_KIND_TEXT;
    record[TX_ATTR] = attributes;
    record[TX_LF] = lineFeed;
    putText(record + TX_TEXT, TX_TEXT_W, text);
    return EWriteStruct(record, TEXT_LEN);
}

uint8_t EPrintCloseDoc(uint8_t, const uint8_t* date, const char* text)
{
    return writeClosing(EJ_KIND_CLOSE, text, date);
}
uint8_t EPrintCloseCashDoc(const uint8_t* date) { return writeClosing(EJ_KIND_CLOSE, nullptr, date); }
uint8_t EPrintCloseServiceDoc(const uint8_t* date) { return writeClosing(EJ_KIND_CLOSE, nullptr, date); }
uint8_t EPrintAnnulDoc(const uint8_t* date) { return writeClosing(EJ_KIND_ANNUL, nullptr, date); }

// ---- Readers ----

uint8_t EEJ_SeekDoc(uint32_t counter, uint32_t* slot, uint32_t* offset)
{
    const uint32_t count = EJ_SlotCount();
    uint32_t at = count, before = count;
    for (int i = 0; i < SEEK_DOC_JUMPS; ++i) {
        at = wrapSlot(at + SEEK_DOC_JUMP);
        Slot s = readSlot(at);
        if (s.error)
            return s.error;
        // Unused slots count as not yet there, so the jumps go on across an empty stretch. With a
        // count of 100, jumps land on 8292 and then 16484; if the second holds a number at or
        // above the wanted one, the search starts from 8292.
        if (s.used() && s.counter() >= counter)
            break;
        before = at;  // the wanted counter lies past this jump
    }
    uint32_t s = before;
    for (uint32_t steps = 0; steps < EJ_SLOT_COUNT; ++steps) {
        // The search can arrive at the write position by starting there or by going round; either
        // way it passes over the next 20 slots, as printRange does.
        if (s == count)
            s = wrapSlot(s + SCAN_SKIP);
        Slot x = readSlot(s);
        if (x.error)
            return x.error;
        if (x.used() && x.counter() == counter) {
            if (!x.sound())
                return EJ_ERR_CHECKSUM;
            *slot = s;
            *offset = x.start();
            return 0;
        }
        s = wrapSlot(s + 1);
    }
    return EJ_ERR_NOT_FOUND;
}

// Finds the first slot of a shift by stepping back from the write position in strides of 0x400,
// then searching forward. Outputs are set only on success.
uint8_t EJ_SeekShift(uint16_t shift, uint32_t* slot, uint32_t* offset)
{
    const uint32_t count = EJ_SlotCount();
    uint32_t at = count;
    for (int i = 0; i < SEEK_SHIFT_STEPS; ++i) {
        uint32_t back = slotBack(at, SEEK_SHIFT_STEP);
        Slot s = readSlot(back);
        if (s.error)
            return s.error;
        at = back;
        // The comparison is strictly less: stopping at a slot of the wanted shift could land in
        // its middle and miss its first documents. An unused or damaged slot also ends the steps
        // back, since its shift number says nothing.
        if (!s.used() || !s.sound() || s.shift() < shift)
            break;
    }
    for (uint32_t s = at, steps = 0; steps < EJ_SLOT_COUNT; s = wrapSlot(s + 1), ++steps) {
        // The walk ends at the write position; steps > 0 lets it begin there when no step back was
        // taken.
        if (steps > 0 && s == count)
            break;
        Slot x = readSlot(s);
        if (x.error)
            return x.error;
        if (!x.used() || x.shift() != shift)
            continue;
        if (!x.sound())
            return EJ_ERR_CHECKSUM;
        *slot = s;
        *offset = x.start();
        return 0;
    }
    return EJ_ERR_NOT_FOUND;
}

namespace {

// The oldest and newest sound slots; false when the newest is not sound.
bool rangeSlots(Slot* oldest, Slot* newest)
{
    const uint32_t last = newestSlot();
    *newest = readSlot(last);
    if (newest->error || !newest->used() || !newest->sound())
        return false;
    uint32_t at = last;
    for (int i = 0; i < RANGE_JUMPS; ++i) {
        at = wrapSlot(at + RANGE_JUMP);
        Slot s = readSlot(at);
        if (!s.error && s.used() && s.sound())
            break;
    }
    uint32_t s = slotBack(at, RANGE_JUMP);
    // Happens when the very first jump already found a sound slot. Starting at last would return
    // the newest entry as the oldest; last + 21 is the same place as count + 20, where printRange
    // starts. With last at 99 that is slot 120.
    if (s == last)
        s = wrapSlot(last + SCAN_SKIP + 1);
    for (uint32_t steps = 0; steps < EJ_SLOT_COUNT; ++steps, s = wrapSlot(s + 1)) {
        Slot x = readSlot(s);
        if (!x.error && x.used() && x.sound()) {
            *oldest = x;
            return true;
        }
    }
    *oldest = *newest;
    return true;
}

} // namespace

// Has no error result: both numbers are 0 when the newest slot cannot be read, is unused or fails
// its checksum.
void EJ_GetDocnumRange(uint32_t* oldest, uint32_t* newest)
{
    Slot o, n;
    if (!rangeSlots(&o, &n)) {
        *oldest = *newest = 0;
        return;
    }
    *oldest = o.counter();
    *newest = n.counter();
}

void EJ_GetShiftRange(uint16_t* oldest, uint16_t* newest)
{
    Slot o, n;
    if (!rangeSlots(&o, &n)) {
        *oldest = *newest = 0;
        return;
    }
    *oldest = o.shift();
    *newest = n.shift();
}

// Copies only day, month and the two-byte year, so each buffer needs four bytes and the rest of
// the stored date is left out.
void EJ_GetDateRange(uint8_t* oldest, uint8_t* newest)
{
    Slot o, n;
    if (!rangeSlots(&o, &n)) {
        std::memset(oldest, 0, 4);
        std::memset(newest, 0, 4);
        return;
    }
    std::memcpy(oldest, o.bytes + IX_DATE, 4);
    std::memcpy(newest, n.bytes + IX_DATE, 4);
}

// Gives the first and last document numbers of a shift by walking on from the slot EJ_SeekShift
// found. Both outputs are already set when a later slot fails, so use them only if the result is
// 0.
uint8_t EJ_GetInfo(uint16_t shift, uint32_t* first, uint32_t* last)
{
    uint32_t slot = 0, offset = 0;
    uint8_t r = EJ_SeekShift(shift, &slot, &offset);
    if (r)
        return r;
    const uint32_t count = EJ_SlotCount();
    Slot s = readSlot(slot);
    *first = *last = s.counter();
    // Stops at the write position, because the slots from there on are older.
    for (uint32_t at = wrapSlot(slot + 1); at != count && at != slot; at = wrapSlot(at + 1)) {
        Slot x = readSlot(at);
        if (x.error)
            return x.error;
        if (!x.used() || x.shift() != shift)
            break;
        if (!x.sound())
            return EJ_ERR_CHECKSUM;
        *last = x.counter();
    }
    return 0;
}

// The buffer must hold EJ_RecordLength(kind) bytes. A failed read leaves the cursor alone, but a
// wrong kind or checksum is reported after it has moved past the record.
uint8_t EEJ_ReadStruct(uint8_t kind, uint32_t* cursor, uint8_t* record)
{
    const uint32_t length = EJ_RecordLength(kind);
    if (length == 0)
        return EJ_ERR_CHECKSUM;
    std::memset(record, 0, length);
    uint8_t r = g_card->read(EJ_DATA_BASE + *cursor, record, length);
    if (r)
        return r;
    *cursor += length;
    if (record[0] != kind || EJ_CalcCRC(record, length) != record[length - 1])
        return EJ_ERR_CHECKSUM;
    return 0;
}

namespace {

// Walks the records from `start` (never past `end`); `each` gets every
// record and says whether the document ended with it.
template <class Each>
uint8_t walkRecords(uint32_t start, uint32_t end, Each each)
{
    uint8_t record[RECORD_MAX];
    uint32_t cursor = start;
    while (cursor < end) {
        uint8_t kind = 0;
        // Reads the kind byte alone first, because the record's length depends on it;
        // EEJ_ReadStruct then reads the whole record from the same offset.
        uint8_t r = g_card->read(EJ_DATA_BASE + cursor, &kind, 1);
        if (r)
            return r;
        if (EJ_RecordLength(kind) == 0)
            return 0;  // kinds 0, 3, 7 and above 14 end a document
        r = EEJ_ReadStruct(kind, &cursor, record);
        if (r)
            return r;
        bool ended = false;
        r = each(record, EJ_RecordLength(kind), &ended);
        // An error from the callback stops the walk just as the end of the document does, and its
        // code goes back to the caller.
        if (r || ended)
            return r;
    }
    return 0;
}

} // namespace

uint8_t EJ_PrintDocBody(uint32_t start, uint32_t end)
{
    BodyState state;
    return walkRecords(start, end, [&state](const uint8_t* record, uint32_t, bool* ended) {
        return printRecord(record, state, ended);
    });
}

// Each record goes out on its own: the channel sends at most one frame's
// worth at a time, and a long document would be cut otherwise.
void EJ_OutPCStruct(const uint8_t* record, uint32_t length)
{
    CommandBuffer_SendChar(PC_RECORD_MARK);
    for (uint32_t i = 0; i < length; ++i)
        CommandBuffer_SendChar(record[i]);
    CommandBuffer_Flush();
}

uint8_t EJ_OutPCDocBody(uint32_t start, uint32_t end)
{
    return walkRecords(start, end, [](const uint8_t* record, uint32_t length, bool* ended) -> uint8_t {
        EJ_OutPCStruct(record, length);
        *ended = record[0] == EJ_KIND_CLOSE || record[0] == EJ_KIND_ANNUL;
        return 0;
    });
}

// ---- Operations of the commands ----

uint8_t EJ_Clear()
{
    if (TestEJ_Off())
        return 0;
    setSlotCount(0);
    UpdateNVR();
    return g_card->erase(EJ_INDEX_BASE, EJ_INDEX_END);
}

// A last of 0 asks for the single document first, with 0 taken as document 1; otherwise both ends
// are included. A document that is missing or damaged is reported on paper, and the command still
// succeeds if that printing does.
uint8_t EJ_PrintDoc(uint32_t first, uint32_t last)
{
    uint8_t r = startReport();
    if (r)
        return r;
    if (last == 0) {
        const uint32_t counter = first ? first : 1;
        r = CPrintF("      ДОКУМЕНТ ИЗ СКЛ %lu\r\n\n", static_cast<unsigned long>(counter));
        if (r)
            return r;
        uint32_t slot = 0, offset = 0;
        uint8_t found = EEJ_SeekDoc(counter, &slot, &offset);
        if (found == 0) {
            // The search gives only the start offset, so the slot is read again for the end.
            r = EJ_PrintDocBody(offset, readSlot(slot).end());
            if (r == EJ_ERR_CHECKSUM)
                r = printJournalError();
        } else {
            r = found == EJ_ERR_NOT_FOUND ? printNotFound() : printJournalError();
        }
        return r ? r : PrintCut(0);
    }
    r = CPrintF("ДОКУМЕНТЫ ИЗ СКЛ С %lu ПО %lu\r\n\n", static_cast<unsigned long>(first),
                static_cast<unsigned long>(last));
    if (r)
        return r;
    return printRange([first, last](const Slot& s) { return s.counter() >= first && s.counter() <= last; });
}

uint8_t EJ_PrintShift(uint16_t first, uint16_t last)
{
    uint8_t r = startReport();
    if (r)
        return r;
    if (last == 0) {
        r = CPrintF("       СМЕНА ИЗ СКЛ %04u\r\n\n", unsigned(first));
        // A single shift is printed as a range from first to itself.
        last = first;
    } else {
        r = CPrintF(" СМЕНЫ ИЗ СКЛ С %04u ПО %04u\r\n\n", unsigned(first), unsigned(last));
    }
    if (r)
        return r;
    return printRange([first, last](const Slot& s) { return s.shift() >= first && s.shift() <= last; });
}

uint8_t EJ_PrintDate(const uint8_t* first, const uint8_t* last)
{
    uint8_t r = startReport();
    if (!r)
        r = CPrintF("  ДОКУМЕНТЫ ИЗ СКЛ ПО ДАТАМ\r\n");
    if (!r)
        r = CPrintF("  С %02d.%02d.%02d ПО %02d.%02d.%02d\r\n\n", first[0], first[1], GetLE16(first + 2) % 100,
                    last[0], last[1], GetLE16(last + 2) % 100);
    if (r)
        return r;
    auto key = [](const uint8_t* d) { return uint32_t(GetLE16(d + 2)) * 10000u + uint32_t(d[1]) * 100u + d[0]; };
    const uint32_t from = key(first), to = key(last);
    return printRange([from, to](const Slot& s) { return s.day() >= from && s.day() <= to; });
}

// Sends one document to the host. Counter 0 means the slot after the one last asked for, which
// lets the host read the journal through in sequence; a shift of 0 matches any shift.
uint8_t EJ_GetDoc(uint32_t counter, uint16_t shift)
{
    uint32_t slot = 0;
    if (counter == 0) {
        slot = wrapSlot(g_lastSent + 1);
    } else {
        uint32_t offset = 0;
        uint8_t r = EEJ_SeekDoc(counter, &slot, &offset);
        if (r)
            return r;
    }
    // Updated before the slot is checked, so after an unused or damaged slot the next request with
    // counter 0 moves on instead of repeating it. A failed search by number leaves it unchanged.
    g_lastSent = slot;
    Slot s = readSlot(slot);
    if (s.error)
        return s.error;
    if (!s.used() || (shift != 0 && s.shift() != shift))
        return EJ_ERR_NOT_FOUND;
    if (!s.sound())
        return EJ_ERR_CHECKSUM;
    return EJ_OutPCDocBody(s.start(), s.end());
}

// ---- Command handlers ----
// The printing and reading commands apply their rows' checks (fatal state,
// open document, start of work) once their fields are read.

uint8_t FnEJ_Clear() { return EJ_Clear(); }

uint8_t FnEJ_PrintDoc()
{
    if (TestEJ_Off())
        return RESULT_UNSUPPORTED;
    // last stays 0 if its field sets nothing, and 0 selects the single-document form of
    // EJ_PrintDoc.
    uint32_t first = 0, last = 0;
    uint8_t r = ReadParamLong(&first, 1);
    if (!r)
        r = ReadParamLong(&last, 0);
    if (!r)
        r = CommandChecks(0xB1);
    return r ? r : EJ_PrintDoc(first, last);
}

uint8_t FnEJ_PrintShift()
{
    if (TestEJ_Off())
        return RESULT_UNSUPPORTED;
    uint16_t first = 0, last = 0;
    uint8_t r = ReadParamUShort(&first, 1);
    if (!r)
        r = ReadParamUShort(&last, 0);
    if (!r)
        r = CommandChecks(0xB2);
    return r ? r : EJ_PrintShift(first, last);
}

uint8_t FnEJ_PrintDate()
{
    if (TestEJ_Off())
        return RESULT_UNSUPPORTED;
    uint8_t first[DATE_SIZE] = {}, last[DATE_SIZE] = {};
    uint8_t r = readDate(first);
    if (!r)
        r = readDate(last);
    if (!r)
        r = CommandChecks(0xB3);
    return r ? r : EJ_PrintDate(first, last);
}

uint8_t FnEJ_GetInfo()
{
    if (TestEJ_Off())
        return RESULT_UNSUPPORTED;
    uint16_t kind = 0;
    uint8_t r = ReadParamUShort(&kind, 1);
    if (r)
        return r;
    // The kind is echoed ahead of the answer's values, and before kind 4 reads its shift number.
    WriteParamUS(kind);
    switch (kind) {
    case 1: {
        uint32_t oldest = 0, newest = 0;
        EJ_GetDocnumRange(&oldest, &newest);
        WriteParamUL(oldest);
        WriteParamUL(newest);
        return 0;
    }
    case 2: {
        uint16_t oldest = 0, newest = 0;
        EJ_GetShiftRange(&oldest, &newest);
        WriteParamUS(oldest);
        WriteParamUS(newest);
        return 0;
    }
    case 3: {
        uint8_t oldest[4] = {}, newest[4] = {};
        EJ_GetDateRange(oldest, newest);
        writeDate(oldest);
        writeDate(newest);
        return 0;
    }
    case 4: {
        uint16_t shift = 0;
        r = ReadParamUShort(&shift, 1);
        if (r)
            return r;
        uint32_t first = 0, last = 0;
        r = EJ_GetInfo(shift, &first, &last);
        if (r)
            return r;
        WriteParamUL(first);
        WriteParamUL(last);
        return 0;
    }
    default: return RESULT_PARAM;
    }
}

uint8_t FnEJ_GetDoc()
{
    if (TestEJ_Off())
        return RESULT_UNSUPPORTED;
    // The shift is read as 32 bits so that too large a number can be refused below; cut to 16
    // bits, 65537 would pass as shift 1.
    uint32_t counter = 0, shift = 0;
    uint8_t r = ReadParamLong(&counter, 1);
    if (!r)
        r = ReadParamLong(&shift, 0);
    if (!r)
        r = CommandChecks(0xB5);
    if (r)
        return r;
    if (shift > 0xFFFF)
        return EJ_ERR_NOT_FOUND;  // no shift has such a number
    // An ENQ answer in the middle of the records would corrupt them.
    OnLineFlag &= static_cast<uint16_t>(~ONLINE_ENQ_ANSWERED);
    r = EJ_GetDoc(counter, static_cast<uint16_t>(shift));
    // Reached on failure as well as success, so an error in the transfer does not leave ENQ
    // answers switched off.
    OnLineFlag |= ONLINE_ENQ_ANSWERED;
    return r;
}
