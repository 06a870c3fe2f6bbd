// Report copy log: captures the printed bytes of the shift-closing report
// (log 0) and of the registration report (log 1) into the memory space and
// prints them again for commands 0xA1 and 0xA3.
//
// Layout inside the log area (all addresses relative to its base): each log
// has a 16-bit length word and a data block of at most its maximum size.
// While a log captures, its write position is the absolute offset of the next
// byte (never 0); 0 means the log does not capture. Main thread only.
#include "copy_log.h"

#include "CLogHelper.h"
#include "heatprint.h"
#include "result_codes.h"
#include "solum_memory_linux.h"

#include <cstddef>

namespace {

constexpr int LOG_COUNT = 2;
constexpr size_t LINE_WIDTH_57MM = 40;

uint16_t LogFileAdress = 0;
uint16_t LogSizeAdress[LOG_COUNT] = {};
uint16_t LogDataAdress[LOG_COUNT] = {};
uint16_t LogIndexMax[LOG_COUNT] = {};

uint32_t LogIndex[LOG_COUNT] = {};
int32_t LastHandle = -1;

bool validLog(int log) { return log >= 0 && log < LOG_COUNT; }

// Bytes captured so far (the write position is absolute, the data address
// relative to the base).
uint32_t captured(int log) { return LogIndex[log] ? LogIndex[log] - LogDataAdress[log] : 0; }

uint8_t printBytes(int log, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t r = PrintChar(LogReadByte(static_cast<uint16_t>(LogDataAdress[log] + i)));
        if (r)
            return r;
    }
    return 0;
}

// A copy made on 80-mm paper does not fit 57-mm paper.
bool firstLineTooWide(int log, uint16_t length)
{
    size_t n = 0;
    for (uint16_t i = 0; i < length; ++i, ++n)
        if (LogReadByte(static_cast<uint16_t>(LogDataAdress[log] + i)) == '\n')
            break;
    return n > LINE_WIDTH_57MM;
}

} // namespace

void InitLog()
{
    SolumMemory_InitLog(&LogFileAdress, LogSizeAdress, LogDataAdress, LogIndexMax);
    PrintLayer_SetCopyLogWriter(WriteLogByte);
}

void CopyLog_Reset()
{
    for (int i = 0; i < LOG_COUNT; ++i)
        LogIndex[i] = 0;
    LastHandle = -1;
    LogFileAdress = 0;
    for (int i = 0; i < LOG_COUNT; ++i)
        LogSizeAdress[i] = LogDataAdress[i] = LogIndexMax[i] = 0;
    SolumMemory_InitLog(&LogFileAdress, LogSizeAdress, LogDataAdress, LogIndexMax);
}

uint8_t LogReadByte(uint16_t offset)
{
    uint8_t value = 0;
    SolumMemory_ReadByte(uint32_t(LogFileAdress) + offset, &value);
    return value;
}

void LogWriteByte(uint16_t offset, uint8_t value) { SolumMemory_WriteByte(uint32_t(LogFileAdress) + offset, value); }

uint16_t LogReadWord(uint16_t offset)
{
    uint16_t value = 0;
    SolumMemory_ReadWord(uint32_t(LogFileAdress) + offset, &value);
    return value;
}

void LogWriteWord(uint16_t offset, uint16_t value) { SolumMemory_WriteWord(uint32_t(LogFileAdress) + offset, value); }

int OpenLog(int log)
{
    if (!validLog(log))
        return -1;
    LogWriteWord(LogSizeAdress[log], 0);
    LogIndex[log] = LogDataAdress[log];
    LastHandle = log;
    return log;
}

void CloseLog(int log)
{
    if (!validLog(log))
        return;
    if (LogIndex[log])
        LogWriteWord(LogSizeAdress[log], static_cast<uint16_t>(captured(log)));
    LogIndex[log] = 0;
    LastHandle = -1;
}

void WriteLogByte(int log, uint8_t byte)
{
    if (log == COPY_LOG_CAPTURING) {
        if (LastHandle < 0)
            return;
        log = LastHandle;
    } else if (validLog(log)) {
        LastHandle = log;
    } else {
        return;
    }
    if (LogIndex[log] == 0)
        return;
    // A long shift-closing copy that runs into the registration copy's data
    // leaves that copy empty rather than half overwritten.
    if (log == COPY_LOG_SHIFT_CLOSE && LogIndex[log] >= LogDataAdress[COPY_LOG_REGISTRATION])
        LogWriteByte(LogSizeAdress[COPY_LOG_REGISTRATION], 0);
    if (captured(log) >= LogIndexMax[log]) {
        LogIndex[log] = 0;
        return;
    }
    LogWriteByte(static_cast<uint16_t>(LogIndex[log]), byte);
    ++LogIndex[log];
}

uint16_t ReadLog(int log, uint16_t offset, uint8_t* buffer, uint16_t count)
{
    if (!validLog(log) || !buffer)
        return 0;
    uint16_t n = 0;
    for (; n < count && uint32_t(offset) + n < LogIndexMax[log]; ++n)
        buffer[n] = LogReadByte(static_cast<uint16_t>(LogDataAdress[log] + offset + n));
    return n;
}

uint16_t GetLogFreeSpace(int log)
{
    if (!validLog(log) || LogIndex[log] == 0)
        return 0;
    uint32_t used = captured(log);
    return used >= LogIndexMax[log] ? 0 : static_cast<uint16_t>(LogIndexMax[log] - used);
}

uint8_t PrintLog(int log)
{
    if (log < 0 || log >= LOG_COUNT)
        return RESULT_PARAM;
    // The reprint itself is not captured.
    const int32_t handle = LastHandle;
    LastHandle = -1;
    const uint16_t length = LogReadWord(LogSizeAdress[log]);
    const bool stored = length != 0 && length <= LogIndexMax[log];
    uint8_t r = 0;
    if (PrintOn57mm && stored && firstLineTooWide(log, length)) {
        r = CPrintF("КОПИЯ ПРЕДНАЗНАЧЕНА ДЛЯ БУМАГИ 80мм.\r\n");
        if (!r)
            r = PrintCut(0);
    } else {
        r = PrintHead(2);
        if (!r && stored) {
            r = printBytes(log, length);
            if (!r)
                r = PrintCut(0);
        } else if (!r && LogIndex[log] == 0) {
            r = CPrintF("      КОПИЯ ОТСУТСТВУЕТ.\r\n");
            if (!r)
                r = PrintCut(0);
        } else if (!r) {
            r = printBytes(log, static_cast<uint16_t>(captured(log)));
        }
    }
    LastHandle = handle;
    if (r)
        CLOG(LOG_WARN, "copy of log %d not printed: %u", log, r);
    return r;
}

uint8_t FnPrintLastZReportCopy() { return PrintLog(COPY_LOG_SHIFT_CLOSE); }

uint8_t FnPrintRegistrationCopy() { return PrintLog(COPY_LOG_REGISTRATION); }
