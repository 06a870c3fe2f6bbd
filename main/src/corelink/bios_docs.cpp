// Fiscal documents read back out of the fiscal storage: the registration
// report and any document as raw STLV bytes, as a tree of requisites named by
// the tag dictionary, as one binary record, or as the journal's text.
//
// Every TLV length is checked against the bytes left in its chunk or its
// container before anything is read: a record that does not fit is refused.
#include "EncodeConvertor.h"
#include "bios.h"
#include "convert.h"
#include "fcclient/doclib.h"
#include "logstore/logstore.h"

#include <cstdio>
#include <cstring>

namespace {

// Gives a mutex to lock even when none has been set. The fallback is one static object shared by
// all such callers, so they still exclude one another.
std::mutex& lockOf(std::mutex* m)
{
    static std::mutex own;
    return m ? *m : own;
}

// Low byte first: 0x35 0x04 gives 0x0435, which is 1077. The caller must have made sure that two
// bytes are there.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads the TLVs of the started report or document and hands each one's bytes
// to `take` (false stops the reading with failure). 1 when all was read, 0
// when a TLV was refused, -1 on a failed conversion, -2 on a link or core
// failure (code in *rc).
template <typename Take>
int readChunks(bool registration, Take take, int* rcOut)
{
    // One buffer serves every TLV. It is overwritten on each pass, so `take` must copy what it
    // wants to keep.
    std::vector<char> buf(FCCLIENT_TLV_HEX_SIZE);
    for (;;) {
        const int rc = libGetRegistrTLV(buf.data(), buf.size(), registration);
        // The end code is the one successful way out, so it is tested before other non-zero codes
        // are treated as failures.
        if (rc == FCCLIENT_DOC_END)
            return 1;
        if (rc != 0) {
            *rcOut = rc;
            return -2;
        }
        int length = static_cast<int>(std::strlen(buf.data()));
        if (length == 0)
            continue;
        // The conversion works in place: the buffer holds hex text before it and raw bytes after
        // it, and from here on `length` is used as the number of those bytes.
        if (!Convert::convertASCIImassToHex(buf.data(), length, static_cast<int>(buf.size() - 1)))
            return -1;
        if (!take(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(length)))
            return 0;
    }
}

// The started report's or document's bytes into `out`. On a failure the
// vector is emptied and `failed` logged: a reading cut short is no document.
bool readAllBytes(const char* op, bool registration, std::vector<uint8_t>& out, const std::string& failed)
{
    // Stays 0 unless readChunks returns -2, the one result that stores a core code. The lambda
    // below never refuses a TLV, so 0 does not come back here.
    int failure = 0;
    const int r = readChunks(
        registration,
        [&](const uint8_t* b, size_t n) {
            out.insert(out.end(), b, b + n);
            return true;
        },
        &failure);
    if (r == 1)
        return true;
    if (r == -1) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка во время конверта 2б хекса в 1б хекс"), op);
    } else {
        // Passes the core's code on for handling. The verdict is not needed, as the reading has
        // already failed.
        isCommandComplete(failure, FB_OPERATION_LEVEL_1);
        logERR_c(0, "%s", failed.c_str());
    }
    out.clear();
    return false;
}

// Under the held command mutex, starts document `number`: 0 with its type,
// 1 without a connection, 2 when the core refused it.
int startDocument(const BIOS::RUS& rus, const char* op, uint32_t number, int& type)
{
    logINFO_c(0, CP866_TEXT("%s, Получение STLV документа"), op);
    if (!rus.isFnConnected()) {
        logERR_c(0, CP866_TEXT("%s, Ошибка! Соединение не проинициализированно!"), op);
        return 1;
    }
    int length = 0;
    const int rc = libGetDocSTLV(number, length, type);
    // The total length is only logged; the reading relies on the end code instead.
    logINFO_c(0, CP866_TEXT("%s, Длина ОБЩАЯ STLV структуры  = %d. Номер ФД = %d. Код ответа = %d"), op, length,
              static_cast<int>(number), rc);
    return isCommandComplete(rc, FB_OPERATION_LEVEL_1) ? 0 : 2;
}

}  // namespace

// Starts the registration report and then collects its TLVs under a single lock. `stlv` is cleared
// before any check, so it is empty after every failure. `regType` is set before the TLVs are read
// and can be new even when the result is false.
bool BIOS::RUS::getSTLVofReg(std::vector<uint8_t>& stlv, int& regType)
{
    static const char* const op = "getSTLVofReg";
    logINFO_c(0, CP866_TEXT("%s:: Получение TLV структуры регистрации/перерегистрации..."), op);
    stlv.clear();
    if (!cmdMutex) {
        logERR_c(0, "%s, null pointer!", op);
        return false;
    }
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!isFnConnected()) {
        logERR_c(0, CP866_TEXT("%s::  Ошибка! Соединение не проинициализированно!"), op);
        return false;
    }
    int type = 0;
    const int rc = libGetRegSTLV(type);
    // A type of 0 is refused even when the command itself succeeded.
    if (!isCommandComplete(rc, FB_OPERATION_LEVEL_1) || type == 0) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка! Не удалось выгрузить признаки СТЛВ структуры регистрации!"), op);
        return false;
    }
    regType = type;
    logWARN_c(0, "%s:: Answer = %d, registration type = %d", op, rc, type);
    char failed[160];
    std::snprintf(failed, sizeof failed,
                  CP866_TEXT("%s:: Ошибка! Не удалось выгрузить признаки СТЛВ структуры регистрации!"), op);
    // The true selects the registration report in libGetRegistrTLV; the document readers pass
    // false.
    if (!readAllBytes(op, true, stlv, failed))
        return false;
    logINFO_c(0, "%s:: registration STLV readed! len = %u", op, static_cast<unsigned>(stlv.size()));
    return true;
}

// The raw form of a document: its TLVs are laid end to end without being parsed and without an
// outer header, which addSTLVheader can put in front.
bool BIOS::RUS::getDocSTLV(uint32_t number, std::vector<uint8_t>& stlv, int& docType)
{
    static const char* const op = "getDocSTLV";
    logINFO_c(0, CP866_TEXT("%s:: Получение TLV структуры документа по ФД( #%u )..."), op, number);
    stlv.clear();
    if (!cmdMutex) {
        logERR_c(0, "%s, null pointer!", op);
        return false;
    }
    std::lock_guard<std::mutex> g(*cmdMutex);
    int type = 0;
    const int started = startDocument(*this, op, number, type);
    // Only the core's refusal is logged here, since startDocument has already reported a missing
    // connection.
    if (started == 2)
        logERR_c(0, CP866_TEXT("%s:: Ошибка! Не удалось выгрузить признаки СТЛВ структуры документа(ФД = %d)!"), op,
                 static_cast<int>(number));
    if (started != 0)
        return false;
    docType = type;
    char failed[160];
    std::snprintf(failed, sizeof failed,
                  CP866_TEXT("%s:: Ошибка! Не удалось выгрузить признаки СТЛВ структуры документа(ФД = %d)!"), op,
                  static_cast<int>(number));
    return readAllBytes(op, false, stlv, failed);
}

// The parsed form: each chunk goes through tlv_parse as it arrives. Records are appended to
// `reqs`, which is not cleared first, and those parsed before a failure remain in it.
bool BIOS::RUS::getDocSTLV(int number, std::vector<Requisites::Requisite>& reqs)
{
    static const char* const op = "getDocSTLV";
    if (!cmdMutex) {
        logERR_c(0, "%s, null pointer!", op);
        return false;
    }
    std::lock_guard<std::mutex> g(*cmdMutex);
    int type = 0;
    if (startDocument(*this, op, static_cast<uint32_t>(number), type) != 0)
        return false;
    int failure = 0;
    const int r = readChunks(
        false,
        [&](const uint8_t* b, size_t n) {
            // Each chunk is taken as one record, so the length that tlv_parse reports is not used;
            // stlv_parse is the one that needs it to step forward.
            uint16_t len = 0;
            if (tlv_parse(b, n, &reqs, len))
                return true;
            logERR_c(0, CP866_TEXT("%s:: Выход, ошибка во время парсинга ТЛВ!"), op);
            return false;
        },
        &failure);
    // Only -2 comes with a core code. A refused TLV or a failed conversion leaves `failure` at 0,
    // and there is nothing to hand on.
    if (r == -2)
        isCommandComplete(failure, FB_OPERATION_LEVEL_1);
    return r == 1;
}

// Puts the four header bytes in front of a finished body, in the order le16 reads them. Type 1077
// with length 300 gives 35 04 2C 01 in hex. The length is the caller's and is not compared with
// the size of `v`.
bool BIOS::RUS::addSTLVheader(std::vector<uint8_t>& v, uint16_t type, uint16_t len)
{
    if (!convert_) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return false;
    }
    logINFO_c(0, "INSERT type = %u, LEN = %u", type, len);
    const uint8_t head[4] = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(len),
                             static_cast<uint8_t>(len >> 8)};
    v.insert(v.begin(), head, head + 4);
    return true;
}

// Parses the record at `data` and appends it to `list`. False means the bytes cannot be followed
// further. True can also mean that a record was skipped, for an unknown type or too short a
// number; `len` is then still set, so that the caller can step over it.
bool BIOS::RUS::tlv_parse(const uint8_t* data, size_t size, std::vector<Requisites::Requisite>* list, uint16_t& len)
{
    logDBG_c(0, "TLV PARSE ...");
    if (!data) {
        logERR_c(0, "NULL TLV POINTER!");
        return false;
    }
    if (!list) {
        logERR_c(0, "NULL REQUISITES LIST POINTER!");
        return false;
    }
    len = 0;
    if (size < 4) {
        logERR_c(0, "TLV HEADER PAST THE END! %zu bytes", size);
        return false;
    }
    const uint16_t tag = le16(data);
    logDBG_c(0, "TLV TAG = %u", tag);
    Requisites::Requisite r;
    // The dictionary entry supplies the type that decides how the value is read, so a tag it does
    // not know ends the parsing.
    if (requisites.req_search(tag, &r) != 0) {
        logERR_c(0, "REQUISITE MISSED! %ud", tag);
        return false;
    }
    const uint16_t l = le16(data + 2);
    logDBG_c(0, "TLV LEN = %u", l);
    // Four header bytes plus the value must fit. With a length of 10, a size of 14 passes and 13
    // is refused. The sum is made in size_t, so a length near 65535 cannot wrap.
    if (static_cast<size_t>(l) + 4 > size) {
        logERR_c(0, "TLV LEN PAST THE END! %u > %zu", l, size - 4);
        return false;
    }
    r.cur_len = l;
    const uint8_t* value = data + 4;
    bool add = true;
    switch (r.type) {
    case Requisites::INT16:
        logDBG_c(0, "PARSING INTO INT16LE ... ");
        // A longer value is accepted and its first two bytes are used; a shorter one is skipped
        // without stopping the parsing.
        if (l < 2)
            add = false;
        else
            r.int_value = le16(value);
        break;
    case Requisites::INT32:
    case Requisites::UNIXTIME:
        logDBG_c(0, "PARSING INTO INT32LE OR UNIXTIME ... ");
        if (l < 4)
            add = false;
        else
            r.int_value = static_cast<uint32_t>(value[0] | (value[1] << 8) | (value[2] << 16)) |
                          (static_cast<uint32_t>(value[3]) << 24);
        break;
    case Requisites::ASCII:
        logDBG_c(0, "PARSING INTO ASCII ... ");
        r.text_value.assign(value, value + l);
        break;
    case Requisites::BYTES:
    case Requisites::VLN:
    case Requisites::FVLN:
        logDBG_c(0, "PARSING INTO BYTES OR VLN OR FVLN ... ");
        if (tag == 1077) {
            // The fiscal sign: its last bytes, after two leading ones.
            if (l < 2) {
                logERR_c(0, "WRONG LEN! REQUISITE MISSED!");
                return false;
            }
            r.bytes_value.assign(value + 2, value + l);
        } else {
            r.bytes_value.assign(value, value + l);
        }
        break;
    case Requisites::STLV:
        // Passes the record from its header, not from `value`, because stlv_parse reads the tag
        // and length itself. It also appends its own container, so `r` is dropped here.
        logDBG_c(0, "STLV REQUISITE FOUNDED");
        // A structure that does not parse is no requisite: refused whole.
        if (stlv_parse(data, size, list) != 0)
            return false;
        // The length of the value alone; the caller adds the four header bytes.
        len = l;
        return true;
    default:
        logERR_c(0, "UNKNOWN REQUISITE TYPE! REQUISITE MISSED!");
        len = l;
        return true;
    }
    if (!add) {
        logERR_c(0, "WRONG LEN! REQUISITE MISSED!");
    } else {
        list->push_back(std::move(r));
        logDBG_c(0, "TLV PARSE %u bytes FINISHED", static_cast<unsigned>(l) + 4);
    }
    len = l;
    return true;
}

// Parses a container and, by calling tlv_parse for each nested record, any containers inside it.
// Returns 0 on success and 1 on any failure, the reverse of tlv_parse's bool.
int BIOS::RUS::stlv_parse(const uint8_t* data, size_t size, std::vector<Requisites::Requisite>* list)
{
    logDBG_c(0, "STLV PARSE ...");
    if (!data) {
        logERR_c(0, "NULL STLV POINTER!");
        return 1;
    }
    if (!list) {
        logERR_c(0, "NULL REQUISITES LIST POINTER!");
        return 1;
    }
    if (size < 4)
        return 1;
    const uint16_t tag = le16(data);
    logDBG_c(0, "STLV TAG = %u", tag);
    Requisites::Requisite container;
    if (requisites.req_search(tag, &container) != 0)
        return 1;
    const uint16_t l = le16(data + 2);
    logDBG_c(0, "TLV LEN = %u", l);
    if (container.type != Requisites::STLV) {
        logERR_c(0, "WRONG REQUISITE TYPE!");
        return 1;
    }
    if (static_cast<size_t>(l) + 4 > size) {
        logERR_c(0, "STLV LEN PAST THE END! %u > %zu", l, size - 4);
        return 1;
    }
    container.cur_len = l;
    // Collected apart from `list`, so a container that fails halfway leaves nothing behind in the
    // caller's list.
    std::vector<Requisites::Requisite> children;
    const size_t end = static_cast<size_t>(l) + 4;
    size_t offset = 4;
    // One nested record per head that still fits in the container.
    while (offset <= l) {
        uint16_t nested = 0;
        // The size passed is what is left of this container, not of the whole buffer, so a nested
        // record cannot reach into the bytes after it.
        if (!tlv_parse(data + offset, end - offset, &children, nested)) {
            logERR_c(0, CP866_TEXT("%s:: Выход, ошибка во время парсинга ТЛВ!"), "stlv_parse");
            return 1;
        }
        offset += nested + 4u;
    }
    // One to three bytes left over are too few for a header; they end the loop short of the end
    // and the container is refused.
    if (offset != end) {
        logERR_c(0, "STLV PARSE FAILED!");
        return 1;
    }
    logDBG_c(0, "STLV PARSE FINISHED");
    container.children = std::move(children);
    list->push_back(std::move(container));
    return 0;
}

// Gets the document in one call to the core instead of TLV by TLV. The lock covers just that call;
// the connection is tested before it and the code judged after it.
bool BIOS::RUS::fiscalDocBinUnload(int number, std::vector<uint8_t>& doc, bool& confirmed, int& docType)
{
    logINFO_c(0, CP866_TEXT("BIOS::fiscalDocBinUnload():: Получение документа из ФН по номеру(%d)..."), number);
    if (!isFnConnected()) {
        logERR_c(0, "%s",
                 CP866_TEXT("BIOS::fiscalDocBinUnload():: Ошибка! Соединение не проинициализированно!"));
        return false;
    }
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libGetFnDocBin(static_cast<uint32_t>(number), doc, confirmed, docType);
    }
    return isCommandComplete(rc, FB_OPERATION_LEVEL_1);
}

bool BIOS::getDocFromFN(int number, char* buf, int bufLen)
{
    logINFO_c(0, CP866_TEXT("getDocFromFN:: Запрос документа №%d из архива ФН..."), number);
    // Makes the buffer a valid empty string first, so the strlen below has an end to find even if
    // the core writes nothing.
    if (buf && bufLen > 0)
        buf[0] = '\0';
    int rc;
    {
        std::lock_guard<std::mutex> g(cmdMutex_);
        // A negative length becomes 0; cast straight to size_t it would turn into a huge one.
        rc = libGetInfoFromECT_FP(static_cast<uint32_t>(number), buf, bufLen > 0 ? static_cast<size_t>(bufLen) : 0);
    }
    const size_t shown = buf && bufLen > 0 ? std::strlen(buf) : 0;
    if (!isCommandComplete(rc, FB_OPERATION_LEVEL_1))
        logERR_c(0, CP866_TEXT("getDocFromFN::НЕ ВЫПОЛНЕНО! Запрос документа №%d из архива ФН... -- ERROR! -- длина = %zu"),
                 number, shown);
    else
        logINFO_c(0, CP866_TEXT("getDocFromFN:: Запрос документа №%d из архива ФН... ОK! длина = %zu"), number, shown);
    // Stricter than the log above: a non-zero code that isCommandComplete accepts is logged as OK,
    // yet the caller gets false.
    return rc == 0;
}
