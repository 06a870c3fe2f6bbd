// Field reader and reply writer over the active command's buffer.
// The reply is written from the start of the same buffer as the request, so a
// handler reads what it needs before its reply overtakes it.
#include "params.h"

#include "CLogHelper.h"
#include "int64.h"
#include "miscfunc.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

// Splits the active command's buffer into FS-separated text fields and builds the reply over the
// same bytes. Params_Reset puts the read and write positions at the buffer's start; after that
// ReadParam copies one field at a time into the shared Param, and the typed readers convert it
// from there, so a field's text lasts only until the next read. The Write functions all end in
// putBytes, which adds the separator and keeps the reply length. PutParamStart and PutParam
// instead compose request fields in the buffer for the readers to take.
uint8_t* CmdData = nullptr;
uint16_t CmdDataSize = 0;
uint8_t* NextParmIn = nullptr;
uint8_t* NextParmOut = nullptr;
uint16_t DataSizeOut = 0;
char Param[PARAM_MAX + 2];

namespace {

// Replies never pass the data limit of a frame, whatever a handler writes.
constexpr uint16_t REPLY_MAX = 4096;

const uint8_t* requestEnd() { return CmdData + CmdDataSize; }

// A field that does not fit is cut but still gets its separator: with 4090 bytes written, room is
// 6, so 10 bytes become 5 plus FS and the reply ends at exactly 4096. Later fields are then
// dropped.
void putBytes(const uint8_t* bytes, uint16_t n)
{
    if (!CmdData)
        return;
    if (DataSizeOut >= REPLY_MAX)
        return;
    uint16_t room = static_cast<uint16_t>(REPLY_MAX - DataSizeOut);
    if (n + 1 > room)
        n = static_cast<uint16_t>(room - 1);
    // memmove, because the source may overlap the reply area, which shares its buffer with the
    // request.
    if (n)
        std::memmove(NextParmOut, bytes, n);
    NextParmOut[n] = FS_BYTE;
    NextParmOut += n + 1;
    DataSizeOut = static_cast<uint16_t>(DataSizeOut + n + 1);
}

} // namespace

// Leaves CmdDataSize alone, since it still marks where the request ends.
void Params_Reset()
{
    NextParmIn = CmdData;
    NextParmOut = CmdData;
    DataSizeOut = 0;
}

uint8_t ReadParam(uint16_t* length, uint16_t minLen, uint16_t maxLen)
{
    // A limit of 0 means no limit of the caller's own.
    if (maxLen < 1 || maxLen > PARAM_MAX)
        maxLen = PARAM_MAX;
    uint16_t count = 0;
    const uint8_t* end = requestEnd();
    while (NextParmIn < end && *NextParmIn != FS_BYTE) {
        // Param is full here: 4001 characters and the terminator take all of its 4002 bytes.
        if (count >= PARAM_MAX + 1) {
            Param[count] = '\0';
            return 3;
        }
        Param[count++] = static_cast<char>(*NextParmIn++);
    }
    Param[count] = '\0';
    ++NextParmIn;  // past the FS; at the end of the data every further field reads empty
    if (length)
        *length = count;
    if (count > maxLen)
        return 3;
    // The position has already moved past this field, so a caller that tolerates the error goes on
    // with the next one.
    if (count < minLen) {
        CLOG(LOG_INFO, "count %d < minlen %d", count, minLen);
        return 0x40;
    }
    // A limit of exactly 10 doubles as the mark of a numeric field, so a text reader given 10
    // accepts digits only.
    if (maxLen == 10) {
        for (uint16_t i = 0; i < count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(Param[i])))
                return 3;
    } else {
        for (uint16_t i = 0; i < count; ++i)
            if (static_cast<unsigned char>(Param[i]) < 0x20)
                Param[i] = ' ';
    }
    return 0;
}

uint8_t ReadParamStr(char* text, uint16_t minLen)
{
    // On an error `text` keeps its old content, unlike in the two readers below, which empty it
    // first.
    uint8_t r = ReadParam(nullptr, minLen, 44);
    if (r == 0)
        std::strcpy(text, Param);
    return r;
}

uint8_t ReadParamStringAndClear(char* text, uint16_t maxLen)
{
    text[0] = '\0';
    uint8_t r = ReadParam(nullptr, 1, maxLen);
    if (r == 0)
        std::strcpy(text, Param);
    return r;
}

uint8_t ReadParamStringOrEmpty(char* text, uint16_t maxLen)
{
    text[0] = '\0';
    uint8_t r = ReadParam(nullptr, 0, maxLen);
    if (r == 0)
        std::strcpy(text, Param);
    return r;
}

uint8_t ReadParamLong(uint32_t* out, uint16_t minLen)
{
    *out = 0;
    uint8_t r = ReadParam(nullptr, minLen, 10);
    if (r)
        return r;
    // Ten digits cannot overflow 64 bits. Larger values are clamped, not refused: 3000000000 gives
    // 2147483647. An allowed empty field gives 0.
    unsigned long long v = std::strtoull(Param, nullptr, 10);
    *out = v > 2147483647ull ? 2147483647u : static_cast<uint32_t>(v);
    return 0;
}

uint8_t ReadParamUShort(uint16_t* out, uint16_t minLen)
{
    *out = 0;
    uint8_t r = ReadParam(nullptr, minLen, 10);
    if (r)
        return r;
    // Out of range is an error here, not a clamp: 65535 passes, 65536 returns 3.
    unsigned long long v = std::strtoull(Param, nullptr, 10);
    if (v >= 65536)
        return 3;
    *out = static_cast<uint16_t>(v);
    return 0;
}

uint8_t ReadParamFix(uint8_t* out, uint16_t minLen)
{
    uint8_t r = ReadParam(nullptr, minLen, 16);
    if (r)
        return r;
    return static_cast<uint8_t>(atoFix(Param, out));
}

uint8_t ReadParamFloat(uint8_t* out, uint16_t minLen)
{
    uint8_t r = ReadParam(nullptr, minLen, 16);
    if (r)
        return r;
    return static_cast<uint8_t>(atoFloat(Param, out));
}

uint8_t ReadParamOperINN(char* inn, char* name)
{
    uint16_t len = 0;
    // 77 is 12 digits, the ampersand and a name of up to 64.
    uint8_t r = ReadParam(&len, 0, 77);
    if (r == 3)
        return 3;
    const char* amp = std::strchr(Param, '&');
    if (!amp) {
        inn[0] = '\0';
        // Without an ampersand the whole field is the name, so the 64 that `name` can hold must be
        // checked separately.
        if (len > 64)
            return 3;
        std::strcpy(name, Param);
        return 0;
    }
    size_t innLen = static_cast<size_t>(amp - Param);
    if (innLen != 12)
        return 3;
    for (size_t i = 0; i < innLen; ++i)
        if (!std::isdigit(static_cast<unsigned char>(Param[i])))
            return 3;
    // The name behind the ampersand is at most 77 - 13 = 64 characters.
    std::strcpy(name, amp + 1);
    std::memcpy(inn, Param, 12);
    inn[12] = '\0';
    return 0;
}

uint8_t ReadPhone(char* text, uint16_t maxLen)
{
    std::memset(text, 0, maxLen);
    uint8_t r = ReadParam(nullptr, 0, maxLen);
    if (r)
        return r;
    GetOnlyPhone(Param, text, maxLen);
    return 0;
}

void WriteParamBuffer(const uint8_t* bytes, uint16_t n) { putBytes(bytes, n); }

void WriteParam(const char* text)
{
    size_t n = std::strlen(text);
    // Clamped before the cast: a length of 65540 would otherwise wrap to 4.
    putBytes(reinterpret_cast<const uint8_t*>(text), static_cast<uint16_t>(n > REPLY_MAX ? REPLY_MAX : n));
}

void WriteParamUS(uint16_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
    WriteParam(buf);
}

void WriteParamUL(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
    WriteParam(buf);
}

void PutParamStart()
{
    NextParmIn = CmdData;
    CmdDataSize = 0;
}

// A field that does not fit is left out whole, where putBytes would cut it. CmdDataSize grows with
// each field, which moves the end that ReadParam stops at.
void PutParam(const char* text)
{
    size_t n = std::strlen(text);
    if (CmdDataSize + n + 1 > REPLY_MAX)
        return;
    std::memcpy(CmdData + CmdDataSize, text, n);
    CmdData[CmdDataSize + n] = FS_BYTE;
    CmdDataSize = static_cast<uint16_t>(CmdDataSize + n + 1);
}

void PutParamC(const char* text) { PutParam(text); }

// With the size back at 0 the composed fields can no longer be read.
void PutParamEnd() { CmdDataSize = 0; }
