// Command 0x78 (see fn_info.h). Each request reads its request fields first,
// because the reply is written over the request from the buffer's start,
// then calls one or two storage commands and formats what they give. Raw data
// go out as upper-case hexadecimal digits without separators.
#include "fn_info.h"

#include "CLogHelper.h"
#include "ffunc.h"
#include "fn_linux.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "ofd_relay.h"
#include "params.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "timer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Turns a numbered request into storage commands and a text reply. FnGetFNInfo reads the request
// number, ends this thread's hold unless the number is 16, and branches; a branch appends its
// values at the shared reply cursor (NextParmOut, DataSizeOut), and raw module bytes pass through
// m_moduleData before writeHex turns them into digits. Some requests build on earlier ones: 8
// prepares what 9 reads, 15 starts what 16 reads, and 20 starts what 21 reads. The hold lives in
// static variables that request 15 sets and FnInfo_Poll watches between commands.
constexpr size_t MODULE_DATA_SIZE = 4761;
constexpr uint16_t READ_PIECE_MAX = 1024;  // request 9
constexpr uint8_t EXCH_CONNECTED = 0x01;
constexpr uint8_t EXCH_READING = 0x40;
constexpr uint16_t EXT_NOT_FISCAL = 2;
constexpr uint16_t EXT_NO_READING = 22;

// Scratch space shared by the requests, so its content lasts only until the next one.
// FN_GetDocArc, FN_GetConfirmArc and FN_GetErrorDesc are given no capacity and copy out of
// FNBuffer, so this must never be smaller than FN_BUFFER_SIZE.
uint8_t m_moduleData[MODULE_DATA_SIZE];

// The hold of request 15: while it lasts the main cycle writes no OFD answer
// into the module. Only the main thread changes it.
bool holding = false;
// Holder, start time and generation mean something only while holding is true.
std::thread::id holder;
uint32_t holdSince = 0;
uint32_t holdGeneration = 0;
// Atomic because other threads raise it; the hold itself is left to its own thread.
std::atomic<uint32_t> clientsGone{0};

void takeArchiveHold()
{
    if (holding)
        return;
    holding = true;
    holder = std::this_thread::get_id();
    // Set once per hold and not renewed by request 16, so the time limit covers the whole reading,
    // not the gap between two requests.
    holdSince = Timer_GetCounter();
    holdGeneration = clientsGone.load();
}

// Gives 0 once the reply is full, so the unsigned subtraction cannot wrap to a huge room.
uint16_t replyRoom() { return DataSizeOut >= CMD_DATA_MAX ? 0 : static_cast<uint16_t>(CMD_DATA_MAX - DataSizeOut); }

// Bytes as hex digits straight into the reply, no separator. False, with
// nothing written, when they do not fit.
bool writeHex(const uint8_t* bytes, size_t n)
{
    // Checked before the first digit, so a refusal leaves the cursor and the size untouched. Zero
    // bytes succeed and write nothing.
    if (!CmdData || 2 * n > replyRoom())
        return false;
    for (size_t i = 0; i < n; ++i) {
        ByteToHex(bytes[i], reinterpret_cast<char*>(NextParmOut));
        NextParmOut += 2;
    }
    DataSizeOut = static_cast<uint16_t>(DataSizeOut + 2 * n);
    return true;
}

// Module data of at most this many bytes still fit the reply as hex.
uint16_t hexCapacity()
{
    // An odd last character is lost: room for 101 characters gives 50 bytes. Passed as a storage
    // command's capacity, this makes the exchange itself refuse a longer answer.
    uint16_t room = static_cast<uint16_t>(replyRoom() / 2);
    return room < FN_BUFFER_SIZE ? room : FN_BUFFER_SIZE;
}

void writeNumber(uint32_t v) { WriteParamUL(v); }

void writeDate(const uint8_t* date7)
{
    char text[16];
    // A date record holds day, month, year (low byte first), hour, minute, second. Year bytes E8
    // 07 are 2024 and print as 24; the remainders keep each part at two digits whatever the record
    // holds.
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(date7[0] % 100u),
                  static_cast<unsigned>(date7[1] % 100u),
                  static_cast<unsigned>((date7[2] | (date7[3] << 8)) % 100));
    WriteParam(text);
}

void writeTime(const uint8_t* date7)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(date7[4] % 100u),
                  static_cast<unsigned>(date7[5] % 100u), static_cast<unsigned>(date7[6] % 100u));
    WriteParam(text);
}

uint8_t notFiscal()
{
    // The caller gets the general code 1; the extended status carries the reason.
    SetStatusErrorExt(EXT_NOT_FISCAL);
    return 1;
}

bool fiscalised() { return (Status & STATUS_NOT_FISCAL) == 0; }

// Narrowing keeps module errors whole: the module's code is masked to 0x7F and 0x40 is added, so
// the sum is at most 0xBF.
uint8_t storage(uint32_t r) { return static_cast<uint8_t>(r); }

// Request 9: the bytes [offset, offset + size) of the header followed by the message.
uint8_t readOfdPiece()
{
    // The client sees header and message as one run of bytes. With offset OFD_HEADER_SIZE - 10 and
    // size 50, ten bytes come from OFDH and the other 40 from the module, starting at its message
    // offset 0.
    uint32_t offset = 0, size = 0;
    uint8_t r = ReadParamLong(&offset, 1);
    if (r)
        return r;
    if ((r = ReadParamLong(&size, 1)) != 0)
        return r;
    uint8_t state = 0;
    uint32_t s = FN_GetExchState(&state, nullptr, nullptr, nullptr);
    if (s)
        return storage(s);
    // FN_GetExchState sets this bit while a message is being read, which request 8 starts. It is
    // tested before the ranges, so without a reading even a bad size gets the extended error.
    if (!(state & EXCH_READING)) {
        SetStatusErrorExt(EXT_NO_READING);
        return 1;
    }
    // These limits also make the 16-bit casts below lossless.
    if (size > READ_PIECE_MAX || offset > 0xFFFFu)
        return 3;
    uint16_t fromHeader = 0;
    if (offset < OFD_HEADER_SIZE) {
        fromHeader = static_cast<uint16_t>(OFD_HEADER_SIZE - offset);
        if (fromHeader > size)
            fromHeader = static_cast<uint16_t>(size);
        if (!writeHex(OFDH + offset, fromHeader))
            return FN_ERR_TOO_LONG;
    }
    uint16_t rest = static_cast<uint16_t>(size - fromHeader);
    if (rest == 0)
        return 0;
    // Cannot go below zero: either the header part reached the header's end, giving 0, or the
    // offset was already past the header.
    const uint32_t messageOffset = offset + fromHeader - OFD_HEADER_SIZE;
    if (messageOffset > 0xFFFFu)
        return 3;
    // Goes in as the number of bytes wanted and comes back as the number received. The capacity is
    // worked out only now, so it allows for header digits already written.
    uint16_t got = rest;
    s = FN_ReadOFD(m_moduleData, static_cast<uint16_t>(messageOffset), &got, hexCapacity());
    if (s)
        return storage(s);
    if (got > rest)
        got = rest;
    return writeHex(m_moduleData, got) ? 0 : FN_ERR_TOO_LONG;
}

} // namespace

void FnInfo_ReleaseArchiveHold()
{
    // Another thread's call is ignored, so it cannot end a reading it did not start.
    if (!holding || holder != std::this_thread::get_id())
        return;
    holding = false;
}

bool FnInfo_ArchiveHoldActive() { return holding; }

// Only counts the departure; the holding thread notices it in its next FnInfo_Poll.
void FnInfo_ClientGone() { clientsGone.fetch_add(1); }

void FnInfo_Poll()
{
    if (!holding || holder != std::this_thread::get_id())
        return;
    // Compared with the count saved when the hold began, so clients that left earlier do not end
    // it.
    if (clientsGone.load() != holdGeneration) {
        CLOG(LOG_INFO, "archive reading ended: client gone");
        FnInfo_ReleaseArchiveHold();
    } else if (Timer_GetCounter() - holdSince >= FN_INFO_HOLD_TICKS) {
        CLOG(LOG_INFO, "archive reading ended: time-out");
        FnInfo_ReleaseArchiveHold();
    }
}

uint8_t FnGetFNInfo()
{
    uint32_t request = 0;
    uint8_t r = ReadParamLong(&request, 0);
    if (r)
        return r;
    // Done before the request is examined, so an unknown or failing request ends the hold too. If
    // the number itself cannot be read, the hold stays.
    if (request != 16)
        FnInfo_ReleaseArchiveHold();

    uint32_t s = 0;
    switch (request) {
    case 1: {
        // Answers from the number the last FN_GetStatus stored, without asking the module. Blanks
        // are cut at both ends, and a number of blanks alone gives an empty parameter.
        char number[sizeof FN_No];
        std::memcpy(number, FN_No, sizeof number);
        number[sizeof number - 1] = '\0';
        const char* start = number;
        while (*start == ' ')
            ++start;
        size_t n = std::strlen(start);
        while (n > 0 && start[n - 1] == ' ')
            --n;
        char trimmed[sizeof FN_No] = {0};
        std::memcpy(trimmed, start, n);
        writeNumber(1);
        WriteParam(trimmed);
        return 0;
    }
    case 2:
    case 3: {
        uint8_t doc = 0;
        uint32_t lastFd = 0;
        // Must come before the reply: the call also refreshes FN_Status and FN_Warnings, which
        // request 2 sends.
        s = FN_GetStatus(&doc, nullptr, &lastFd);
        if (s)
            return storage(s);
        writeNumber(request);
        if (request == 2) {
            writeNumber(FN_Status);
            writeNumber(doc);
            writeNumber(FN_Warnings);
        } else {
            writeNumber(lastFd);
        }
        return 0;
    }
    case 4: {
        if (!fiscalised())
            return notFiscal();
        uint8_t date[DATE_RECORD_SIZE] = {0};
        // With 255 the command goes out without a report number.
        s = FN_GetFiscInfoArc(255, date, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (s)
            return storage(s);
        // The module's date-time stops at minutes, so the time always ends in 00.
        date[6] = 0;
        writeNumber(4);
        writeDate(date);
        writeTime(date);
        return 0;
    }
    case 5:
        writeNumber(5);
        // Taken from the stored registration record; the module is not asked.
        writeNumber(uint32FromFN(Reg + REGIST_FD_NUMBER));
        return 0;
    case 6: {
        uint8_t open = 0;
        uint16_t shift = 0, receipt = 0;
        s = FN_GetCurrShift(&open, &shift, &receipt);
        if (s)
            return storage(s);
        writeNumber(6);
        writeNumber(shift);
        writeNumber(open);
        writeNumber(receipt);
        return 0;
    }
    case 7: {
        uint8_t state = 0;
        uint16_t messages = 0;
        uint32_t first = 0;
        uint8_t date[DATE_RECORD_SIZE] = {0};
        s = FN_GetExchState(&state, &messages, &first, date);
        if (s)
            return storage(s);
        writeNumber(7);
        // Includes the reading bit: a module state of 1 during a message reading goes out as 65.
        writeNumber(state);
        writeNumber(messages);
        writeNumber(first);
        writeDate(date);
        return 0;
    }
    case 8: {
        uint8_t state = 0;
        s = FN_GetExchState(&state, nullptr, nullptr, nullptr);
        if (s)
            return storage(s);
        // A reading left unfinished is cancelled first, then the connection is marked if it is not
        // yet, and only then is the next message started.
        if (state & EXCH_READING) {
            if ((s = FN_EndOFD(1)) != 0)
                return storage(s);
        }
        if (!(state & EXCH_CONNECTED)) {
            if ((s = FN_Connect(1)) != 0)
                return storage(s);
        }
        uint16_t length = 0;
        if ((s = FN_StartOFD(&length)) != 0)
            return storage(s);
        writeNumber(8);
        // The header is counted in, because the offsets of request 9 start at the header's first
        // byte.
        writeNumber(static_cast<uint16_t>(length + OFD_HEADER_SIZE));
        // Cleared so that nothing of the previous message's header remains for request 9 to send.
        std::memset(OFDH, 0, sizeof OFDH);
        FillOFDHeader(OFD_HEADER_FLAGS, length);
        return 0;
    }
    case 9:
        return readOfdPiece();
    case 10: {
        uint32_t flag = 0;
        if ((r = ReadParamLong(&flag, 0)) != 0)
            return r;
        writeNumber(10);
        // A nonzero flag cancels the reading and then marks the connection closed; 0 completes the
        // reading and leaves the connection state alone.
        if ((s = FN_EndOFD(flag != 0 ? 1 : 0)) != 0)
            return storage(s);
        if (flag != 0)
            return storage(FN_Connect(0));
        return 0;
    }
    case 11: {
        uint32_t number = 0;
        if ((r = ReadParamLong(&number, 1)) != 0)
            return r;
        uint8_t type = 0, confirmed = 0;
        uint16_t length = 0;
        // Resets FNBufferSize, so a document being gathered in FNBuffer is lost. A long-form
        // answer carries no confirmation flag: confirmed then stays 0 and the type has bit 7 set.
        s = FN_GetDocArc(GetFfdVersion(), number, &type, &confirmed, nullptr, m_moduleData, &length);
        if (s)
            return storage(s);
        // Written before the room is checked, so the check counts it. A document of 300 bytes then
        // needs 600 + 1 + 4 = 605 characters.
        writeNumber(confirmed);
        // The digits, their separator and the type must all fit.
        if (2u * length + 1u + 4u > replyRoom())
            return FN_ERR_TOO_LONG;
        writeHex(m_moduleData, length);
        // writeHex adds no separator, so this empty parameter ends the digits before the type.
        WriteParamBuffer(nullptr, 0);
        writeNumber(type);
        return 0;
    }
    case 12: {
        uint32_t number = 0;
        if ((r = ReadParamLong(&number, 1)) != 0)
            return r;
        uint16_t length = 0;
        if ((s = FN_GetConfirmArc(number, m_moduleData, &length)) != 0)
            return storage(s);
        // The digits are the whole reply; the request number is not repeated, as in requests 9,
        // 13, 16 and 21.
        return writeHex(m_moduleData, length) ? 0 : FN_ERR_TOO_LONG;
    }
    case 13: {
        uint16_t length = 0;
        if ((s = FN_GetErrorDesc(m_moduleData, &length)) != 0)
            return storage(s);
        return writeHex(m_moduleData, length) ? 0 : FN_ERR_TOO_LONG;
    }
    case 14: {
        char version[17] = {0};
        uint8_t versionType = 0, inUse = 0, supported = 0;
        if ((s = FN_GetVersion(version, &versionType)) != 0)
            return storage(s);
        // Also works with a module that does not know the command: FN_GetFFD then derives both
        // values from the status.
        if ((s = FN_GetFFD(&inUse, &supported)) != 0)
            return storage(s);
        writeNumber(14);
        WriteParam(version);
        writeNumber(versionType);
        writeNumber(GetFfdVersion());
        WriteParam("001");
        writeNumber(2);
        writeNumber(inUse);
        writeNumber(supported);
        return 0;
    }
    case 15: {
        uint32_t number = 0;
        if ((r = ReadParamLong(&number, 1)) != 0)
            return r;
        uint16_t type = 0, length = 0;
        if ((s = FN_StartDocArcTLV(number, &type, &length)) != 0)
            return storage(s);
        // Taken only after the module has accepted the document, so a failed start leaves no hold
        // behind.
        takeArchiveHold();
        writeNumber(15);
        writeNumber(type);
        writeNumber(length);
        return 0;
    }
    case 16:
    case 21: {
        uint16_t length = 0;
        // Each call fetches the next TLV of the reading started by request 15 or 20.
        s = request == 16 ? FN_GetDocArcTLV(m_moduleData, &length, hexCapacity())
                          : FN_GetFiscArcTLV(m_moduleData, &length, hexCapacity());
        if (s == 0 && !writeHex(m_moduleData, length))
            s = FN_ERR_TOO_LONG;
        // A client that reads until an error therefore needs no closing request to let the OFD
        // answers through again.
        if (s != 0 && request == 16)
            FnInfo_ReleaseArchiveHold();
        return storage(s);
    }
    case 17:
        writeNumber(17);
        writeNumber(uint32FromFN(diagNvr + 4));
        return 0;
    case 18: {
        if (GetFfdVersion() != 3)
            return 3;
        uint32_t first = 0, second = 0;
        if ((s = FN_GetFreeMemory(&first, &second)) != 0)
            return storage(s);
        writeNumber(18);
        writeNumber(first);
        writeNumber(second);
        return 0;
    }
    case 19: {
        if (!fiscalised())
            return notFiscal();
        uint8_t done = 0;
        // The count of registrations made serves as the number of the latest report: after three,
        // report 3 is read.
        if ((s = FN_GetRegCounts(nullptr, &done)) != 0)
            return storage(s);
        uint8_t date[DATE_RECORD_SIZE] = {0};
        uint32_t fd = 0, fpd = 0;
        s = FN_GetFiscInfoArc(done, date, nullptr, nullptr, nullptr, nullptr, nullptr, &fd, &fpd);
        if (s)
            return storage(s);
        date[6] = 0;
        writeNumber(19);
        writeNumber(fd);
        writeNumber(fpd);
        writeDate(date);
        writeTime(date);
        return 0;
    }
    case 20: {
        uint32_t number = 0;
        if ((r = ReadParamLong(&number, 0)) != 0)
            return r;
        // Without this check 256 would be cut to 0 and quietly select the latest report.
        if (number > 0xFF)
            return 3;
        uint8_t report = static_cast<uint8_t>(number);
        // Zero stands for the latest report: with three registrations made it becomes 3, and the
        // reply gives type 11.
        if (report == 0 && (s = FN_GetRegCounts(nullptr, &report)) != 0)
            return storage(s);
        if ((s = FN_StartFiscArcTLV(report)) != 0)
            return storage(s);
        writeNumber(20);
        // The type of the report started: a re-registration also when asked with 0.
        writeNumber(report <= 1 ? 1 : 11);
        return 0;
    }
    case 201: {
        uint32_t first = 0, second = 0;
        // Like request 11, this uses FNBuffer and drops a document being gathered there.
        if ((s = FN_GetFreeResources(&first, &second)) != 0)
            return storage(s);
        writeNumber(201);
        writeNumber(first);
        writeNumber(second);
        return 0;
    }
    case 202: {
        uint32_t value = 0;
        if ((s = FN_GetDateTime(&value)) != 0)
            return storage(s);
        uint8_t date[DATE_RECORD_SIZE] = {0};
        UnixTimeToDate(value, date);
        writeNumber(202);
        writeDate(date);
        writeTime(date);
        return 0;
    }
    case 203: {
        uint8_t date[DATE_RECORD_SIZE] = {0};
        if ((r = ReadParam(nullptr, 6, 6)) != 0)
            return r;
        // Converted before the next ReadParam, which puts the time into the same Param.
        if (atoDate(Param, date) != 0)
            return 3;
        if ((r = ReadParam(nullptr, 6, 6)) != 0)
            return r;
        if (atoTime(Param, date + 4) != 0)
            return 3;
        writeNumber(203);
        const uint16_t year = static_cast<uint16_t>(date[2] | (date[3] << 8));
        // Only hours and minutes are passed on; the seconds of the request are checked with the
        // time but do not reach the module.
        return storage(FN_SetDateTime(DateToUnixTime(year, date[1], date[0], date[4], date[5])));
    }
    default:
        return 3;
    }
}
