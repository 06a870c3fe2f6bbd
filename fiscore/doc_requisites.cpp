// Agent data, marking codes and receipt requisites (see doc_requisites.h).
// Main loop only. Nothing here is saved: the additional position data and
// the receipt's agent data live in memory until the document ends.
#include "doc_requisites.h"

#include "CLogHelper.h"
#include "designs.h"
#include "doc_positions.h"
#include "docfunc.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Limits the text as it arrives, still with its escapes. Unescaping never lengthens a text, so a
// buffer of this size plus one also holds the result.
constexpr size_t PRODUCT_CODE_MAX = 900;
constexpr size_t ITEM_CODE_OUTPUT = 300;
// Characters kept of a text that matches no known form. With the two type bytes the value is at
// most 32 bytes, which fits the 33-byte area of the position data.
constexpr size_t RAW_CODE_MAX = 30;
constexpr uint8_t GS = 0x1D;
// Tested after the counter is raised: counting from 0, the tenth code passes and the eleventh is
// refused.
constexpr uint32_t AUTONOMOUS_CODES_MAX = 10;
constexpr size_t RECEIPT_REQUISITE_MAX = 16;
constexpr size_t REQUISITE_VALUE_MAX = 256;
// Largest number that six bytes hold, 281474976710655; it lies above every 14-digit number.
constexpr uint64_t GTIN_MAX = (1ull << 48) - 1;

// SingleReqs: requisites that may come once per receipt.
enum : size_t { SINGLE_ADDRESS, SINGLE_TO_INN, SINGLE_TO_NAME, SINGLE_OPERATION, SINGLE_SUPPLIER_INN };

// Passes the extended code to the status and returns the result code, so a caller can refuse in a
// single return statement.
uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

const char* field(const uint8_t* record, size_t offset) { return reinterpret_cast<const char*>(record + offset); }

// Looks at the first byte only: the fields are NUL-terminated texts, and an empty text counts as
// not given.
bool filled(const uint8_t* record, size_t offset) { return record[offset] != 0; }

// checkAndCopyString: the text with its NUL must fit the field.
uint8_t copyField(uint8_t* record, size_t offset, size_t width, const char* text)
{
    const size_t n = std::strlen(text);
    // A text that is too long returns before the record is touched, so the field keeps its earlier
    // content. No extended status is set here; a caller that needs one sets it.
    if (n > width - 1)
        return 3;
    // Clearing the whole width first leaves no tail of a longer earlier text behind the new one.
    std::memset(record + offset, 0, width);
    std::memcpy(record + offset, text, n);
    return 0;
}

// addPhone
uint8_t addPhone(uint8_t* record, size_t offset, const char* phone)
{
    // Returns 3 for a phone that is too long and 1 when every slot is taken. An empty phone
    // returns 0 but leaves its slot free, because a slot counts as used by its first byte.
    if (std::strlen(phone) > AGENT_PHONE_WIDTH - 1)
        return refuse(3, EXT_AGENT_PHONE);
    for (size_t slot = 0; slot < AGENT_PHONE_SLOTS; ++slot) {
        uint8_t* at = record + offset + slot * AGENT_PHONE_WIDTH;
        if (at[0] == 0) {
            std::memset(at, 0, AGENT_PHONE_WIDTH);
            std::memcpy(at, phone, std::strlen(phone));
            return 0;
        }
    }
    return refuse(1, EXT_AGENT_PHONE);
}

// Checks just the first slot, which is enough as long as a list is filled from the front, the way
// addPhone does it.
bool anyPhone(const uint8_t* record, size_t offset) { return record[offset] != 0; }

uint32_t addPhones(uint16_t tag, const uint8_t* record, size_t offset)
{
    // Results are OR-ed, so a failure of one phone survives the later calls and the caller sees
    // nonzero. Empty slots are skipped here, while phoneLines stops at the first one.
    uint32_t full = 0;
    for (size_t slot = 0; slot < AGENT_PHONE_SLOTS; ++slot) {
        const char* phone = field(record, offset + slot * AGENT_PHONE_WIDTH);
        if (phone[0])
            full |= FN_AddStringTLVBuf(tag, AGENT_PHONE_WIDTH - 1, phone);
    }
    return full;
}

uint32_t addCompound(uint16_t tag, const uint8_t* record, uint32_t (*members)(const uint8_t*))
{
    // Writes a tag whose value is itself a list of tags: a 4-byte header, then whatever the
    // callback appends to FNBuffer. The header must fit before anything is written.
    if (FNBufferSize + 4u > FN_BUFFER_SIZE)
        return 1;
    const uint16_t at = FNBufferSize;
    PutLE16(FNBuffer + at, tag);
    // The length is unknown until the members are written, so a zero holds its place.
    PutLE16(FNBuffer + at + 2, 0);
    FNBufferSize = static_cast<uint16_t>(FNBufferSize + 4);
    // On failure the length stays zero and the members already written remain in the buffer, so a
    // nonzero result means the buffer must not be sent.
    if (uint32_t r = members(record))
        return r;
    // The length excludes the header itself. With the header at 10 and 20 bytes of members,
    // FNBufferSize is 34 and the length becomes 34 - 10 - 4 = 20.
    PutLE16(FNBuffer + at + 2, static_cast<uint16_t>(FNBufferSize - at - 4));
    return 0;
}

// printAgentPhones: the slots in order up to the first empty one.
uint8_t phoneLines(std::string* lines, const uint8_t* record, size_t offset, const char* caption)
{
    // At least one phone is required; an empty list is refused rather than printed as nothing.
    if (!anyPhone(record, offset))
        return refuse(3, EXT_AGENT_PHONE);
    for (size_t slot = 0; slot < AGENT_PHONE_SLOTS; ++slot) {
        const char* phone = field(record, offset + slot * AGENT_PHONE_WIDTH);
        if (!phone[0])
            break;
        *lines += ToCp866(caption) + std::string(phone, strnlen(phone, AGENT_PHONE_WIDTH - 1)) + "\r\n";
    }
    return 0;
}

uint8_t textLine(std::string* lines, const uint8_t* record, size_t offset, size_t width, const char* caption,
                 uint16_t ext)
{
    // An empty field is refused with the caller's extended code, so this serves required fields
    // only. The caption is converted to CP866, while the stored text is appended as it is.
    const char* text = field(record, offset);
    if (!text[0])
        return refuse(3, ext);
    *lines += ToCp866(caption) + std::string(text, strnlen(text, width - 1)) + "\r\n";
    return 0;
}

bool isCapitalOrDigit(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The DataMatrix character set: GS and the printable characters.
bool dataMatrixText(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        // The range starts at 0x21, so a space is refused. The unsigned copy makes bytes from 0x80
        // up compare as large numbers, and they are refused too.
        if (c != GS && (c < 0x21 || c > 0x7E))
            return false;
    }
    return true;
}

size_t putValue(uint8_t* out, uint8_t type0, uint8_t type1)
{
    // Every value starts with two type bytes; the returned 2 is the offset at which the body
    // begins. Nothing is checked here, so callers compare the output size first.
    out[0] = type0;
    out[1] = type1;
    return 2;
}

// A DataMatrix code with application identifiers; false when it does not apply.
bool makeGs1(const char* text, size_t length, uint8_t* out, size_t outSize, size_t* outLength)
{
    // Expected layout: "01", 14 digits, "21", then the serial up to a GS or the end. The length
    // test comes first because the second comparison reads characters 16 and 17.
    if (length <= 18 || !dataMatrixText(text, length) || std::memcmp(text, "01", 2) != 0 ||
        std::memcmp(text + 16, "21", 2) != 0)
        return false;
    uint8_t gtin[6];
    if (!gtinToHex(text + 2, 14, gtin))
        return false;
    // Without a GS the whole rest of the text counts as the serial. It is then cut to 20
    // characters, but serialEnd still marks the real end, from which the next identifier is
    // sought.
    size_t serialEnd = 18;
    while (serialEnd < length && static_cast<uint8_t>(text[serialEnd]) != GS)
        ++serialEnd;
    size_t serial = serialEnd - 18;
    if (serial > 20)
        serial = 20;
    size_t price = 0;
    const char* after = nullptr;
    if (serialEnd < length) {
        after = text + serialEnd + 1;
        const size_t rest = length - serialEnd - 1;
        // The price is taken only when "8005" directly follows the first GS and at least 10
        // characters remain, 4 for the identifier and 6 for the price.
        if (rest > 9 && std::memcmp(after, "8005", 4) == 0)
            price = 6;
    }
    // Everything is sized before the first byte is written. A 13-character serial without a price
    // gives 2 + 6 + 13 = 21 bytes.
    const size_t total = 2 + 6 + serial + price;
    if (total > outSize)
        return false;
    size_t n = putValue(out, 0x44, 0x4D);
    std::memcpy(out + n, gtin, 6);
    n += 6;
    std::memcpy(out + n, text + 18, serial);
    n += serial;
    if (price) {
        std::memcpy(out + n, after + 4, price);
        n += price;
    }
    *outLength = n;
    return true;
}

bool makeTobacco(const char* text, size_t length, uint8_t* out, size_t outSize, size_t* outLength)
{
    // Takes exactly 29 characters: 14 digits, 11 characters that are kept and 4 that are checked
    // against the character set but not stored. The value is 2 + 6 + 11 + 2 spaces = 21 bytes.
    if (length != 29 || outSize < 22 || !dataMatrixText(text, length))
        return false;
    uint8_t gtin[6];
    if (!gtinToHex(text, 14, gtin))
        return false;
    size_t n = putValue(out, 0x44, 0x4D);
    std::memcpy(out + n, gtin, 6);
    n += 6;
    std::memcpy(out + n, text + 14, 11);
    n += 11;
    out[n++] = ' ';
    out[n++] = ' ';
    *outLength = n;
    return true;
}

bool makeFur(const char* text, size_t length, uint8_t* out, size_t outSize, size_t* outLength)
{
    // Accepts the pattern of AB-123456-ABCDEF1234: dashes at 2 and 9, digits from 3 to 8, capitals
    // or digits elsewhere. The text is stored whole after the type bytes, 22 bytes in all.
    if (length != 20 || outSize < 22)
        return false;
    for (size_t i = 0; i < 20; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const bool ok = (i == 2 || i == 9) ? c == '-' : (i >= 3 && i <= 8) ? isDigit(c) : isCapitalOrDigit(c);
        if (!ok)
            return false;
    }
    const size_t n = putValue(out, 0x52, 0x46);
    std::memcpy(out + n, text, 20);
    *outLength = n + 20;
    return true;
}

bool makeEan(const char* text, size_t length, uint8_t* out, size_t outSize, size_t* outLength)
{
    struct Kind {
        size_t digits;
        uint8_t type0, type1;
    };
    // The second type byte equals the number of digits. The value is 8 bytes for each kind,
    // because the number is always written as six bytes.
    static const Kind kinds[] = {{8, 0x45, 0x08}, {13, 0x45, 0x0D}, {14, 0x49, 0x0E}};
    if (outSize < 8)
        return false;
    for (const Kind& k : kinds) {
        uint8_t gtin[6];
        // The length must match exactly and the check digit must agree. A code of zeros passes the
        // check digit but is turned down by gtinToHex.
        if (length == k.digits && validEan(text, k.digits) && gtinToHex(text, k.digits, gtin)) {
            const size_t n = putValue(out, k.type0, k.type1);
            std::memcpy(out + n, gtin, 6);
            *outLength = 8;
            return true;
        }
    }
    return false;
}

// Caption of a receipt requisite and the agent bits that make it possible.
struct AgentTag {
    uint16_t tag;
    const char* caption;
    uint8_t allowed;     // Data57 agent types that may carry it
    uint8_t registered;  // bits the registration must list; 0: any listed
    uint16_t ext;        // refusal for a missing registered type
};

// The masks use one bit per agent kind, in the order of kAgentNames. A receipt of kind 0x04 may
// carry the payment operator's phone (0x04 & 0x0C is nonzero) but not the transfer operator's data
// (0x04 & 0x03 is 0). Captions end with a space because the value is printed right behind them.
const AgentTag kAgentTags[] = {
    {FN_TAG_TRANSFER_OPERATOR_ADDRESS, "АДР. ОП. ПЕРЕВОДА ", 0x03, AGENT_BANK_BITS, EXT_TO_ADDRESS},
    {FN_TAG_TRANSFER_OPERATOR_INN, "ИНН ОП. ПЕРЕВОДА ", 0x03, AGENT_BANK_BITS, EXT_AGENT_INN},
    {FN_TAG_TRANSFER_OPERATOR_NAME, "ОПЕРАТОР ПЕРЕВОДА ", 0x03, AGENT_BANK_BITS, EXT_AGENT_TYPE},
    {FN_TAG_AGENT_OPERATION, "ОП. АГЕНТА ", 0x03, AGENT_BANK_BITS, EXT_AGENT_TYPE},
    {FN_TAG_TRANSFER_OPERATOR_PHONE, "ТЛФ. ОП. ПЕРЕВОДА ", 0x03, AGENT_BANK_BITS, EXT_AGENT_PHONE},
    {FN_TAG_PAYING_AGENT_PHONE, "ТЛФ. ПЛ. АГЕНТА ", 0x0F, AGENT_PAYING_BITS, EXT_AGENT_PHONE},
    {FN_TAG_PAYMENT_OPERATOR_PHONE, "ТЛФ. ОП. ПР. ПЛАТЕЖА ", 0x0C, AGENT_PAYING_ONLY_BITS, EXT_AGENT_PHONE},
    {FN_TAG_SUPPLIER_PHONE, "ТЛФ. ПОСТ. ", 0x7F, AGENT_ALL_BITS, EXT_AGENT_PHONE},
    {FN_TAG_SUPPLIER_INN, "ИНН ПОСТАВЩИКА ", 0x7F, 0, 0},
};

// Indexed by bit number, not by mask: kind 0x10 is bit 4, the fifth name.
const char* const kAgentNames[7] = {"БАНК.ПЛ.АГЕНТ", "БАНК.ПЛ.СУБАГЕНТ", "ПЛ.АГЕНТ", "ПЛ.СУБАГЕНТ",
                                    "ПОВЕРЕННЫЙ",    "КОМИССИОНЕР",      "АГЕНТ"};

// The registration byte is masked to its agent bits, so its other bits never count as an agent
// kind.
uint8_t registeredAgents() { return Reg[REGIST_EXTRA_MODES] & AGENT_ALL_BITS; }

// A tax number of 10 or 12 digits and spaces, padded with spaces to 12.
bool paddedInn(const char* text, char* out13)
{
    if (ValidateINN(text, false) != 0)
        return false;
    // The caller's buffer needs 13 bytes. A 10-digit number gets two trailing spaces.
    std::snprintf(out13, 13, "%-12s", text);
    return true;
}

uint8_t readAgentText(char* text, uint16_t maxLen)
{
    return ReadParamStringOrEmpty(text, maxLen) ? 3 : 0;
}

uint8_t readAgentPhones(uint8_t* record, size_t offset)
{
    char text[61] = {0};
    if (readAgentText(text, 60))
        return 3;
    // All slots are cleared before parsing, so a shorter list leaves no phone of a longer earlier
    // one.
    std::memset(record + offset, 0, AGENT_PHONE_SLOTS * AGENT_PHONE_WIDTH);
    return ParsePhones(reinterpret_cast<char*>(record + offset), text) ? 3 : 0;
}

uint8_t readAgentInn(uint8_t* record, size_t offset)
{
    char text[13] = {0};
    if (readAgentText(text, 12) || ValidateINN(text, true) != 0)
        return 3;
    // An empty number stays empty and is not padded: filled() looks at the first byte, and twelve
    // spaces would pass for a given number.
    char padded[13] = {0};
    if (text[0])
        std::snprintf(padded, sizeof padded, "%-12s", text);
    return copyField(record, offset, AGENT_SUPPLIER_INN_WIDTH, padded);
}

uint8_t readAgentField(uint8_t* record, uint16_t maxLen, uint8_t (*set)(uint8_t*, const char*))
{
    // Room for 256 characters and the NUL, so maxLen must not exceed 256. The setter then applies
    // the width of its own field and may refuse a text that was read successfully.
    char text[257] = {0};
    if (readAgentText(text, maxLen))
        return 3;
    return set(record, text);
}

// Step 4 of 0x24: the agent data of the position.
uint8_t readPositionAgent(uint8_t* record, uint16_t type)
{
    // Every requested kind must be registered. With 0x05 registered, a type of 0x05 passes, while
    // 0x02 leaves 0x02 & ~0x05 = 0x02 and is refused. In the non-fiscal mode this test is skipped
    // and only the range test below applies.
    if (!NonFiscalMode() && (type & ~registeredAgents()) != 0)
        return refuse(3, EXT_AGENT_TYPE);
    if (type > AGENT_ALL_BITS)
        return refuse(3, EXT_AGENT_TYPE);  // the record keeps one byte of kinds
    record[AGENT_TYPE] = static_cast<uint8_t>(type);
    // These calls read the command's parameters one after another, so their order here is the
    // parameter order and must not change. The chain stops at the first refusal.
    if (readAgentInn(record, AGENT_SUPPLIER_INN) || readAgentPhones(record, AGENT_SUPPLIER_PHONES) ||
        readAgentField(record, 256, AgentData_SetSupplierName) ||
        readAgentField(record, 256, AgentData_SetTransferOperatorAddress) ||
        readAgentInn(record, AGENT_TO_INN) || readAgentField(record, 64, AgentData_SetTransferOperator) ||
        readAgentPhones(record, AGENT_TO_PHONES) || readAgentField(record, 24, AgentData_SetAgentOperation) ||
        readAgentPhones(record, AGENT_AGENT_PHONES) || readAgentPhones(record, AGENT_PAYOP_PHONES))
        return 3;
    // Which fields are required depends on the kind, so they are checked together once all have
    // been read.
    return AgentData_Validate(record);
}

// Step 2 of 0x24: the product code value.
uint8_t readProductCode(const char* text)
{
    // The count is raised before the code is examined, so a code refused further down is counted
    // as well.
    if (Reg[REGIST_WORK_MODE] & REG_MODE_AUTONOMOUS)
        if (++positionsWithCodeCurrentCount > AUTONOMOUS_CODES_MAX)
            return refuse(3, EXT_CODES_COUNT);
    uint8_t raw[PRODUCT_CODE_MAX + 1];
    size_t length = 0;
    if (ItemCode_Unescape(text, raw, sizeof raw, &length))
        return refuse(3, EXT_PRODUCT_CODE);
    // The minimum applies to the unescaped bytes: "$01$02" has six characters but only two bytes,
    // and is refused.
    if (length < 4)
        return refuse(1, EXT_PRODUCT_CODE);
    uint8_t value[ITEM_CODE_OUTPUT];
    size_t valueLength = 0;
    // A text that already begins with known type bytes is taken as a finished value, so "$45$0D"
    // followed by six bytes is stored unchanged. Anything else goes through recognition.
    if (CodesOK(raw, length)) {
        if (length > sizeof value)
            return refuse(3, EXT_PRODUCT_CODE);
        std::memcpy(value, raw, length);
        valueLength = length;
    } else if (ItemCode_Make(reinterpret_cast<const char*>(raw), length, value, sizeof value, &valueLength)) {
        return refuse(3, EXT_PRODUCT_CODE);
    }
    // The area holds 33 bytes: a longer value is refused, never cut.
    if (valueLength > ADDPOS_CODE_WIDTH) {
        CLOG(LOG_WARN, "product code of %u bytes does not fit", static_cast<unsigned>(valueLength));
        return refuse(3, EXT_PRODUCT_CODE);
    }
    std::memcpy(AddPosData + ADDPOS_CODE, value, valueLength);
    // The length is kept separately because the body may contain zero bytes, so its end cannot be
    // found from the content.
    AddPosData[ADDPOS_CODE_LENGTH] = static_cast<uint8_t>(valueLength);
    return 0;
}

// The value of a 0x57 agent requisite checked and stored in Data57.
uint8_t storeReceiptAgent(uint16_t tag, char* value)
{
    // A tag missing from the table has no spec and is refused, which limits the switch below to
    // the tags listed there.
    const AgentTag* spec = nullptr;
    for (const AgentTag& t : kAgentTags)
        if (t.tag == tag)
            spec = &t;
    // The agent kind must already be in Data57, so the agent sign requisite has to come before the
    // requisites checked here. With no kind set they are refused with 1.
    const uint8_t type = Data57[AGENT_TYPE];
    if (!spec || type == 0 || !(type & spec->allowed))
        return refuse(1, EXT_AGENT_TYPE);
    if (spec->registered && !(registeredAgents() & spec->registered))
        return refuse(3, spec->ext);
    char inn[13] = {0};
    switch (tag) {
    case FN_TAG_TRANSFER_OPERATOR_ADDRESS:
        if (!value[0] || SingleReqs[SINGLE_ADDRESS])
            return refuse(3, EXT_TO_ADDRESS);
        if (AgentData_SetTransferOperatorAddress(Data57, value))
            return refuse(3, EXT_TO_ADDRESS);
        // The mark is set only after the value is stored, so a refused value does not use up the
        // one allowed.
        SingleReqs[SINGLE_ADDRESS] = 1;
        break;
    case FN_TAG_TRANSFER_OPERATOR_INN:
    case FN_TAG_SUPPLIER_INN: {
        const size_t single = tag == FN_TAG_TRANSFER_OPERATOR_INN ? SINGLE_TO_INN : SINGLE_SUPPLIER_INN;
        if (SingleReqs[single] || !paddedInn(value, inn))
            return refuse(3, EXT_AGENT_INN);
        copyField(Data57, tag == FN_TAG_TRANSFER_OPERATOR_INN ? AGENT_TO_INN : AGENT_SUPPLIER_INN, AGENT_TO_INN_WIDTH, inn);
        // The padded number is written back to the caller's buffer, so the text printed and sent
        // equals the one stored. That buffer must hold REQUISITE_VALUE_MAX + 1 bytes.
        std::snprintf(value, REQUISITE_VALUE_MAX + 1, "%s", inn);
        SingleReqs[single] = 1;
        break;
    }
    case FN_TAG_TRANSFER_OPERATOR_NAME:
    case FN_TAG_AGENT_OPERATION: {
        const size_t single = tag == FN_TAG_TRANSFER_OPERATOR_NAME ? SINGLE_TO_NAME : SINGLE_OPERATION;
        if (!value[0] || SingleReqs[single])
            return refuse(3, EXT_AGENT_TYPE);
        const uint8_t r = tag == FN_TAG_TRANSFER_OPERATOR_NAME ? AgentData_SetTransferOperator(Data57, value)
                                      : AgentData_SetAgentOperation(Data57, value);
        if (r)
            return refuse(3, EXT_AGENT_TYPE);
        SingleReqs[single] = 1;
        break;
    }
    // The table lookup above leaves four phone tags for this branch. Phones have no mark in
    // SingleReqs: a repeated one overwrites the slot.
    default: {  // a phone, replacing the first slot of its list
        if (OnlyPhone(value) != 0)
            return refuse(3, EXT_AGENT_PHONE);
        const size_t offset = tag == FN_TAG_TRANSFER_OPERATOR_PHONE   ? AGENT_TO_PHONES
                              : tag == FN_TAG_PAYING_AGENT_PHONE ? AGENT_AGENT_PHONES
                              : tag == FN_TAG_PAYMENT_OPERATOR_PHONE ? AGENT_PAYOP_PHONES
                                            : AGENT_SUPPLIER_PHONES;
        copyField(Data57, offset, AGENT_PHONE_WIDTH, value);
        break;
    }
    }
    return 0;
}

const char* captionOf(uint16_t tag)
{
    // The kind is compared for equality, so a name is found only when exactly one bit is set.
    // Data57 must hold the kind before this is called.
    if (tag == FN_TAG_AGENT_SIGN) {
        for (uint8_t bit = 0; bit < 7; ++bit)
            if (Data57[AGENT_TYPE] == (1u << bit))
                return kAgentNames[bit];
        return "";
    }
    for (const AgentTag& t : kAgentTags)
        if (t.tag == tag)
            return t.caption;
    return "";
}

uint32_t sendRequisite(uint16_t tag, const uint8_t* value, uint16_t length)
{
    if (NonFiscalMode())
        return 0;  // no storage to send to
    // The buffer is emptied and the command set before the tag is added, as the buffer is shared
    // by all commands to the storage. A tag that cannot be added gives 0x63 and nothing is sent.
    FN_ClearDataBuf();
    FN_SetCommBuf(0x07);
    if (FN_AddTLVBuf(tag, length, value))
        return 0x63;
    return FN_SendDataBuf();
}

uint8_t printParts(uint8_t attributes, const char* caption, const char* value)
{
    const std::string c = ToCp866(caption);
    // Tags without a caption skip the first print. The value is printed even when empty, as
    // happens with the agent sign, whose caption already carries the name.
    if (!c.empty())
        if (uint8_t r = PrintM(attributes, false, c.c_str(), static_cast<int>(c.size())))
            return r;
    if (uint8_t r = PrintM(attributes, true, value))
        return r;
    return SetDefAtr();
}

} // namespace

// ---- Agent data record ----

uint8_t AgentData_SetSupplierInn(uint8_t* record, const char* text)
{
    // Like the other setters of the record, this returns 3 for a text that does not fit and leaves
    // the extended status to the caller.
    return copyField(record, AGENT_SUPPLIER_INN, AGENT_SUPPLIER_INN_WIDTH, text);
}
uint8_t AgentData_SetTransferOperatorAddress(uint8_t* record, const char* text)
{
    return copyField(record, AGENT_TO_ADDRESS, AGENT_TO_ADDRESS_WIDTH, text);
}
uint8_t AgentData_SetTransferOperatorInn(uint8_t* record, const char* text)
{
    return copyField(record, AGENT_TO_INN, AGENT_TO_INN_WIDTH, text);
}
uint8_t AgentData_SetTransferOperator(uint8_t* record, const char* text)
{
    return copyField(record, AGENT_TO_NAME, AGENT_TO_NAME_WIDTH, text);
}
uint8_t AgentData_SetAgentOperation(uint8_t* record, const char* text)
{
    return copyField(record, AGENT_OPERATION, AGENT_OPERATION_WIDTH, text);
}
uint8_t AgentData_SetSupplierName(uint8_t* record, const char* text)
{
    return copyField(record, AGENT_SUPPLIER_NAME, AGENT_SUPPLIER_NAME_WIDTH, text);
}
uint8_t AgentData_AddTransferOperatorPhone(uint8_t* record, const char* phone)
{
    return addPhone(record, AGENT_TO_PHONES, phone);
}
uint8_t AgentData_AddAgentPhone(uint8_t* record, const char* phone)
{
    return addPhone(record, AGENT_AGENT_PHONES, phone);
}
uint8_t AgentData_AddPaymentOperatorPhone(uint8_t* record, const char* phone)
{
    return addPhone(record, AGENT_PAYOP_PHONES, phone);
}
uint8_t AgentData_AddSupplierPhone(uint8_t* record, const char* phone)
{
    return addPhone(record, AGENT_SUPPLIER_PHONES, phone);
}

uint8_t AgentData_Validate(const uint8_t* record)
{
    const uint8_t type = record[AGENT_TYPE];
    if (type == 0)
        return refuse(3, EXT_AGENT_TYPE);
    // A supplier phone is required for every kind; the groups below add their own requirements
    // according to the bits set. A record with several bits must satisfy each matching group.
    if (!anyPhone(record, AGENT_SUPPLIER_PHONES))
        return refuse(3, EXT_AGENT_DATA);
    if ((type & AGENT_BANK_BITS) &&
        !(filled(record, AGENT_TO_ADDRESS) && filled(record, AGENT_TO_INN) && filled(record, AGENT_TO_NAME) &&
          anyPhone(record, AGENT_TO_PHONES) && filled(record, AGENT_OPERATION)))
        return refuse(3, EXT_AGENT_DATA);
    if ((type & AGENT_PAYING_BITS) && !anyPhone(record, AGENT_AGENT_PHONES))
        return refuse(3, EXT_AGENT_DATA);
    if ((type & AGENT_PAYING_ONLY_BITS) && !anyPhone(record, AGENT_PAYOP_PHONES)) {
        StatusErrorExt = EXT_AGENT_DATA;  // over an earlier code of a packet too
        return 3;
    }
    return 0;
}

uint32_t AgentData_AddToFn(const uint8_t* record)
{
    const uint8_t type = record[AGENT_TYPE];
    // Failures are collected by OR and the remaining tags are still tried, so only the final
    // result tells whether the set is complete. The signature is the one addCompound expects for
    // its members.
    uint32_t full = 0;
    if (type & AGENT_BANK_BITS) {
        full |= FN_AddStringTLVBuf(FN_TAG_TRANSFER_OPERATOR_ADDRESS, AGENT_TO_ADDRESS_WIDTH - 1, field(record, AGENT_TO_ADDRESS));
        full |= FN_AddStringTLVBuf(FN_TAG_TRANSFER_OPERATOR_INN, AGENT_TO_INN_WIDTH - 1, field(record, AGENT_TO_INN));
        full |= FN_AddStringTLVBuf(FN_TAG_TRANSFER_OPERATOR_NAME, AGENT_TO_NAME_WIDTH - 1, field(record, AGENT_TO_NAME));
        full |= addPhones(FN_TAG_TRANSFER_OPERATOR_PHONE, record, AGENT_TO_PHONES);
        full |= FN_AddStringTLVBuf(FN_TAG_AGENT_OPERATION, AGENT_OPERATION_WIDTH - 1, field(record, AGENT_OPERATION));
    }
    if (type & AGENT_PAYING_BITS)
        full |= addPhones(FN_TAG_PAYING_AGENT_PHONE, record, AGENT_AGENT_PHONES);
    if (type & AGENT_PAYING_ONLY_BITS)
        full |= addPhones(FN_TAG_PAYMENT_OPERATOR_PHONE, record, AGENT_PAYOP_PHONES);
    return full;
}

uint32_t AgentData_AddSupplierDataToFn(const uint8_t* record)
{
    uint32_t full = addPhones(FN_TAG_SUPPLIER_PHONE, record, AGENT_SUPPLIER_PHONES);
    // The supplier name is optional, so it is left out when empty instead of being sent as an
    // empty tag.
    if (filled(record, AGENT_SUPPLIER_NAME))
        full |= FN_AddStringTLVBuf(FN_TAG_SUPPLIER_NAME, AGENT_SUPPLIER_NAME_WIDTH - 1, field(record, AGENT_SUPPLIER_NAME));
    return full;
}

uint32_t AgentData_AddPositionToFn(const uint8_t* record)
{
    uint32_t full = FN_AddTLVByte(FN_TAG_ITEM_AGENT_SIGN, record[AGENT_TYPE]);
    full |= FN_AddStringTLVBuf(FN_TAG_SUPPLIER_INN, AGENT_SUPPLIER_INN_WIDTH - 1, field(record, AGENT_SUPPLIER_INN));
    // The kind and the supplier's tax number go at the top level; the remaining data go into two
    // nested tags whose lengths addCompound fills in.
    full |= addCompound(FN_TAG_AGENT_DATA, record, AgentData_AddToFn);
    full |= addCompound(FN_TAG_SUPPLIER_DATA, record, AgentData_AddSupplierDataToFn);
    return full;
}

uint8_t printAgentData(const uint8_t* record, std::string* lines)
{
    // Appends lines to the text instead of printing. After the first missing required field the
    // later steps are skipped, but the lines gathered so far stay in the text, so the result must
    // be checked before using it.
    const uint8_t type = record[AGENT_TYPE];
    const char* name = field(record, AGENT_SUPPLIER_NAME);
    // The supplier name has no caption and is optional; the tax number after it is required.
    if (name[0])
        *lines += std::string(name, strnlen(name, AGENT_SUPPLIER_NAME_WIDTH - 1)) + "\r\n";
    uint8_t r = textLine(lines, record, AGENT_SUPPLIER_INN, AGENT_SUPPLIER_INN_WIDTH, "ИНН ПОСТАВЩИКА ",
                         EXT_AGENT_INN);
    if (!r)
        r = phoneLines(lines, record, AGENT_SUPPLIER_PHONES, "ТЛФ. ПОСТ. ");
    if (!r && (type & AGENT_BANK_BITS)) {
        r = textLine(lines, record, AGENT_TO_ADDRESS, AGENT_TO_ADDRESS_WIDTH, "АДР. ОП. ПЕРЕВОДА ", EXT_TO_ADDRESS);
        if (!r)
            r = textLine(lines, record, AGENT_TO_INN, AGENT_TO_INN_WIDTH, "ИНН ОП. ПЕРЕВОДА ", EXT_AGENT_INN);
        if (!r)
            r = textLine(lines, record, AGENT_TO_NAME, AGENT_TO_NAME_WIDTH, "ОПЕРАТОР ПЕРЕВОДА ", EXT_AGENT_TYPE);
        if (!r)
            r = phoneLines(lines, record, AGENT_TO_PHONES, "ТЛФ. ОП. ПЕРЕВОДА ");
        if (!r)
            r = textLine(lines, record, AGENT_OPERATION, AGENT_OPERATION_WIDTH, "ОП. АГЕНТА ", EXT_AGENT_TYPE);
    }
    if (!r && (type & AGENT_PAYING_BITS))
        r = phoneLines(lines, record, AGENT_AGENT_PHONES, "ТЛФ. ПЛ. АГЕНТА ");
    if (!r && (type & AGENT_PAYING_ONLY_BITS))
        r = phoneLines(lines, record, AGENT_PAYOP_PHONES, "ТЛФ. ОП. ПР. ПЛАТЕЖА ");
    return r;
}

// ---- Product code ----

uint8_t ItemCode_Unescape(const char* text, uint8_t* out, size_t size, size_t* length)
{
    // "$" and two hex digits stand for one byte: "01$1D" becomes 30 31 1D. A literal dollar sign
    // must be written as "$24". The output gets no NUL, and the length is set only on success.
    size_t o = 0;
    for (size_t i = 0; text[i] != '\0';) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        if (text[i] == '$') {
            // Both digits must be there and be hex: a broken escape is refused.
            if (text[i + 1] == '\0' || text[i + 2] == '\0' || HexToByte(text + i + 1, &byte) != 0)
                return 3;
            i += 3;
        } else {
            ++i;
        }
        if (o >= size)
            return 3;
        out[o++] = byte;
    }
    *length = o;
    return 0;
}

bool CodesOK(const uint8_t* value, size_t length)
{
    // Covers the types that the makers write, except the 00 00 of an unrecognised text, plus some
    // types that are accepted only as finished values.
    static const uint8_t types[][2] = {{0x00, 0x05}, {0x15, 0x20}, {0x45, 0x08}, {0x45, 0x0D}, {0x49, 0x0E},
                                       {0x44, 0x4D}, {0x52, 0x46}, {0x52, 0x47}, {0xC5, 0x14}, {0xC5, 0x1E}};
    if (length < 2)
        return false;
    for (const auto& t : types)
        if (value[0] == t[0] && value[1] == t[1])
            return true;
    return false;
}

bool validEan(const char* text, size_t length)
{
    // The text must be NUL-terminated, and checking its length first keeps the loop within it.
    if (std::strlen(text) < length || length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!isDigit(static_cast<uint8_t>(text[i])))
            return false;
    // A further digit means a longer number whose beginning merely looks like a code; another
    // character may follow.
    if (text[length] != '\0' && isDigit(static_cast<uint8_t>(text[length])))
        return false;
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < length; ++i) {
        // Weights run from the right, starting with 3 beside the check digit. For 12345670 the sum
        // is 3 + 2 + 9 + 4 + 15 + 6 + 21 = 60, and the check digit is (10 - 0) % 10 = 0; the outer
        // remainder turns 10 into 0.
        const size_t distance = length - 1 - i;
        sum += static_cast<unsigned>(text[i] - '0') * (distance % 2 ? 3u : 1u);
    }
    return static_cast<unsigned>(text[length - 1] - '0') == (10 - sum % 10) % 10;
}

bool validEgais(const char* text, size_t length)
{
    // A text that is too short fails inside the loop, because its NUL is neither a capital nor a
    // digit; the final test refuses one that is too long.
    for (size_t i = 0; i < length; ++i)
        if (!isCapitalOrDigit(static_cast<uint8_t>(text[i])))
            return false;
    return text[length] == '\0';
}

bool gtinToHex(const char* digits, size_t count, uint8_t* out6)
{
    // At most 14 digits are taken, so the 64-bit sum cannot overflow. The output is written only
    // on success.
    if (count == 0 || count > 14)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!isDigit(static_cast<uint8_t>(digits[i])))
            return false;
        v = v * 10 + static_cast<uint64_t>(digits[i] - '0');
    }
    // Zero is refused, so a number made of zeros is never stored as a product code.
    if (v < 1 || v > GTIN_MAX)
        return false;
    // Most significant byte first: 12345670 is 0xBC6146 and gives 00 00 00 BC 61 46. Leading zeros
    // in the text do not change the result.
    for (size_t i = 0; i < 6; ++i)
        out6[i] = static_cast<uint8_t>(v >> (8 * (5 - i)));
    return true;
}

uint8_t ItemCode_Make(const char* text, size_t textLength, uint8_t* out, size_t outSize, size_t* outLength)
{
    // The checks below look at most at textLength characters; a scanned
    // text has no NUL inside.
    std::string t(text, textLength);
    const char* s = t.c_str();
    // The length is taken up to the first NUL, so later bytes are ignored and s[length] is a NUL,
    // which validEgais requires.
    const size_t length = std::strlen(s);
    // The order decides between overlapping forms: a 29-character text that fits the "01"/"21"
    // layout is taken by makeGs1 before makeTobacco sees it. A maker that declines leaves the
    // output length alone.
    if (makeEan(s, length, out, outSize, outLength) || makeGs1(s, length, out, outSize, outLength) ||
        makeTobacco(s, length, out, outSize, outLength) || makeFur(s, length, out, outSize, outLength))
        return 0;
    // Of the 68 characters, 23 are kept starting at offset 8; with the type bytes that is 25,
    // hence the size test.
    if (outSize > 24 && length == 68 && validEgais(s, 68)) {
        const size_t n = putValue(out, 0xC5, 0x14);
        std::memcpy(out + n, s + 8, 23);
        *outLength = n + 23;
        return 0;
    }
    // The long form keeps its first 14 characters, 16 bytes with the type.
    if (outSize >= 16 && length == 150 && validEgais(s, 150)) {
        const size_t n = putValue(out, 0xC5, 0x1E);
        std::memcpy(out + n, s, 14);
        *outLength = n + 14;
        return 0;
    }
    // Any other text is still accepted, shortened to 30 characters and marked with type 00 00: 45
    // characters give a value of 32 bytes.
    const size_t kept = length < RAW_CODE_MAX ? length : RAW_CODE_MAX;
    if (outSize < 2 + kept)
        return 3;
    const size_t n = putValue(out, 0, 0);
    std::memcpy(out + n, s, kept);
    *outLength = n + kept;
    return 0;
}

// ---- Commands ----

uint8_t FnAddItemInfo()
{
    if (docNvr[DOCNVR_STATE] == 0)
        return refuse(1, EXT_NO_DOCUMENT);
    // Drops what an earlier command left. The copies below bring no NUL of their own and rely on
    // the area being cleared.
    ClearAddPosData();

    char code[PRODUCT_CODE_MAX + 1] = {0};
    uint16_t codeLength = 0;
    if (uint8_t r = ReadParam(&codeLength, 0, PRODUCT_CODE_MAX))
        return r;
    // The buffer is zeroed and one byte longer than the limit, so the copied code is always
    // terminated. A length of 0 means no code, and the counter of codes is then not touched.
    std::memcpy(code, Param, codeLength);
    if (codeLength)
        if (uint8_t r = readProductCode(code))
            return r;

    char text[ADDPOS_REQUISITE_WIDTH] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(text, ADDPOS_REQUISITE_WIDTH - 1))
        return r;
    std::memcpy(AddPosData + ADDPOS_REQUISITE, text, std::strlen(text));
    char unit[ADDPOS_UNIT_WIDTH] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(unit, ADDPOS_UNIT_WIDTH - 1))
        return r;
    std::memcpy(AddPosData + ADDPOS_UNIT, unit, std::strlen(unit));

    uint16_t type = 0;
    if (uint8_t r = ReadParamUShort(&type, 0))
        return refuse(r, EXT_AGENT_TYPE);
    // Type 0 means no agent, and the agent parameters that would follow are not read.
    if (type != 0)
        if (uint8_t r = readPositionAgent(AddPosData + ADDPOS_AGENT, type))
            return r;

    // Two zero type bytes are what ItemCode_Make writes for a text of no known form; the answer
    // reports that. The finished type 00 05 differs in its second byte.
    const bool unrecognised = AddPosData[ADDPOS_CODE] == 0 && AddPosData[ADDPOS_CODE + 1] == 0;
    WriteParam(unrecognised ? "Unrecogn" : "");
    return 0;
}

uint8_t FnPrintRecvOFD()
{
    // The command runs in a fixed order: read the parameters, convert the value, check the tag and
    // store agent data, then print and finally send to the storage.
    const uint8_t state = docNvr[DOCNVR_STATE];
    if (state == 0)
        return refuse(1, EXT_NO_DOCUMENT);
    if ((state & DOC_KIND_MASK) == DOC_SERVICE)
        return refuse(1, EXT_SERVICE_DOC);
    uint16_t tag = 0, flags = 0;
    if (uint8_t r = ReadParamUShort(&tag, 1))
        return r;
    if (uint8_t r = ReadParamUShort(&flags, 0))
        return r;
    // This parameter is read only to step over it to the value.
    char unused[74] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(unused, 73))
        return r;
    char value[REQUISITE_VALUE_MAX + 1] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(value, REQUISITE_VALUE_MAX))
        return r;

    // A numeric value is read before anything is stored: a refusal keeps nothing.
    const bool numeric = (flags & 0x40) != 0;
    const bool money = numeric && value[0] != '#';
    uint8_t amount[8] = {0};
    unsigned long long integer = 0;
    if (money) {
        // The conversion works on a copy, as it takes a writable buffer and the value is still
        // needed for the agent record.
        char copy[REQUISITE_VALUE_MAX + 1];
        std::memcpy(copy, value, sizeof copy);
        if (int r = atoFix(copy, amount))
            return static_cast<uint8_t>(r);
    } else if (numeric) {
        char* end = nullptr;
        integer = std::strtoull(value + 1, &end, 10);
        // A lone "#", trailing characters and numbers above 32 bits are refused; the last would
        // not fit the four bytes used for sending.
        if (value[1] == '\0' || *end != '\0' || integer > 0xFFFFFFFFull)
            return 3;
    }

    if (tag == FN_TAG_EXTRA_REQUISITE) {
        if (std::strlen(value) > RECEIPT_REQUISITE_MAX)
            return refuse(3, EXT_RECEIPT_REQUISITE);
    } else if (tag == FN_TAG_AGENT_SIGN) {
        if (value[0] != '#')
            return refuse(3, EXT_AGENT_SIGN);
        char* end = nullptr;
        const unsigned long bit = std::strtoul(value + 1, &end, 10);
        // Exactly one kind is allowed, from 1 to 64. The test for a single bit gives 8 & 7 = 0,
        // accepted, and 6 & 5 = 4, refused.
        const bool single = value[1] != '\0' && *end == '\0' && bit != 0 && bit <= 64 && (bit & (bit - 1)) == 0;
        // The kind must be registered and can be set only while Data57 has none, so a second agent
        // sign is refused.
        if (!single || !(registeredAgents() & bit) || Data57[AGENT_TYPE] != 0)
            return refuse(3, EXT_AGENT_TYPE);
        Data57[AGENT_TYPE] = static_cast<uint8_t>(bit);
        Was57 = 1;
    } else {
        if (uint8_t r = storeReceiptAgent(tag, value))
            return r;
        Was57 = 1;
    }

    const bool packet = (DocFormMode & 0x02) != 0;
    if (!packet)
        if (uint8_t r = TestPrinter())
            return r;
    uint8_t attributes = static_cast<uint8_t>(flags & 0x3F);
    // The setting is one-based, with 0 leaving the font of the flags in force; 1 selects font 0.
    // The two bits of 0x30 are kept from the flags.
    if (RecvPrintReFont)
        attributes = static_cast<uint8_t>((attributes & 0x30) | ((RecvPrintReFont - 1) & ATR_FONT_MASK));
    // Suppressing the print affects the paper only; the requisite is still sent.
    const bool print = !(flags & 0x80) && PrintRecMode;
    const char* caption = captionOf(tag);

    if (money) {
        if (print)
            if (uint8_t r = printParts(attributes, caption, MoneyToStr(amount, 0)))
                return r;
        // In the non-fiscal mode an amount is finished once it is printed, as sendRequisite does
        // for the other values.
        if (NonFiscalMode())
            return 0;
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        if (FN_AddTLBKop(tag, amount))
            return 0x63;
        return static_cast<uint8_t>(FN_SendDataBuf());
    }
    if (numeric) {
        const unsigned long long n = integer;
        if (print) {
            char number[16];
            std::snprintf(number, sizeof number, "%llu", n);
            // For the agent sign the caption names the kind, so the number itself is not printed.
            if (uint8_t r = printParts(attributes, caption, tag == FN_TAG_AGENT_SIGN ? "" : number))
                return r;
        }
        // The fewest bytes that hold it, least significant first.
        uint8_t bytes[4];
        uint16_t width = 0;
        // The loop body runs before the test, so 0 is sent as one zero byte. 300 is 0x012C and
        // goes out as 2C 01.
        do {
            bytes[width] = static_cast<uint8_t>(n >> (8 * width));
            ++width;
        } while (width < 4 && (n >> (8 * width)) != 0);
        return static_cast<uint8_t>(sendRequisite(tag, bytes, width));
    }
    // Control characters become spaces before both printing and sending, so the two carry the same
    // text. The unsigned comparison leaves bytes from 0x80 up, such as Cyrillic letters,
    // unchanged.
    for (char* p = value; *p; ++p)
        if (static_cast<uint8_t>(*p) < 0x20)
            *p = ' ';
    if (print)
        if (uint8_t r = printParts(attributes, caption, value))
            return r;
    return static_cast<uint8_t>(
        sendRequisite(tag, reinterpret_cast<const uint8_t*>(value), static_cast<uint16_t>(std::strlen(value))));
}

const char* AgentData_TagCaption(uint16_t tag)
{
    // An unknown tag gives a null pointer here, not the empty text of captionOf, so the caller
    // must test the result. The agent sign is not in the table and also gives null.
    for (const AgentTag& t : kAgentTags)
        if (t.tag == tag)
            return t.caption;
    return nullptr;
}

// Takes a bit number from 0 to 6, not a mask; larger numbers give an empty text.
const char* AgentData_KindName(unsigned bit) { return bit < 7 ? kAgentNames[bit] : ""; }
