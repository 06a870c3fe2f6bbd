// Exchange with the fiscal storage module and its commands.
//
// Two locks, never held together by one caller:
//  - the queue mutex guards the 0x07 queue, its flags and the pending batch
//    result; it is never held during an exchange;
//  - the exchange mutex guards the library object and the exchange record for
//    one synchronous exchange.
// Document data (0x07) is queued and sent by the exchange thread in batches
// of at most FN_BATCH_LIMIT bytes, always whole TLVs; any other command first
// waits until the queue has reached the module, so the module sees the data
// in the order it was given. A refused batch fails its document (see
// documentRole): the exchanges that would complete the document answer the
// refusal until the document is cancelled or a new one begins.
//
// The command buffer (FNBuffer) and the status variables are not locked: the
// main loop and the OFD thread take turns under the core's own OFD lock.
#include "fn_linux.h"

#include "CLogHelper.h"
#include "idle_hook.h"
#include "non_volatile_memory.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "timer.h"

#include "fnlink/fiscal_store_lib.h"
#include "platform/ticks.h"
#include "platform/fn_tags.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

uint8_t FNBuffer[FN_BUFFER_SIZE];
uint16_t FNBufferSize = 0;
uint16_t FN_Status = 0;
uint8_t FN_Warnings = 0;
char FN_No[17] = {0};
uint8_t FNSubstitutionDetected = 0;
uint16_t FNIncorrectTag = 0;

Fiscal_store_lib fnConnector;

namespace {

constexpr uint8_t CMD_DOC_DATA = 0x07;

// The record the library's pointer members are aimed at.
struct FnExchange {
    uint8_t startByte = 0x04;
    uint8_t cmdByte = 0;
    uint16_t crc = 0xFFFF;
    uint16_t wlen = 0;
    uint16_t rlen = 0;
    uint8_t answerCode = 0;
    uint8_t rbuf[FN_BUFFER_SIZE] = {0};
    uint8_t wbuf[FN_BUFFER_SIZE] = {0};
    std::vector<FS_ANSWER_LOG> answerLog;
    std::mutex mutex;
    bool initFN = false;
    // The module's last answer frame: a module that never got a request
    // still gives it to a read.
    uint8_t lastFrame[FN_BUFFER_SIZE] = {0};
    uint16_t lastFrameLen = 0;
};

// The exchange thread's queue. Pending values are the outcome of the last
// batch, waiting for the next caller to take them.
struct QueueRecord {
    uint8_t pendingCode = 0;
    uint32_t pendingResult = 0;
    uint8_t pendingData[2] = {0, 0};  // first answer bytes of a refused batch (the wrong tag)
    uint16_t pendingDataLen = 0;
    bool busy = false;
    bool flush = false;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    uint32_t batchLimit = FN_BATCH_LIMIT;
    std::deque<uint8_t> queue;
};

// Both live for the whole process: the detached thread may still wait on
// them while static objects are destroyed at exit.
FnExchange& fn = *new FnExchange;
QueueRecord& pbuffer = *new QueueRecord;
std::once_flag threadOnce;
std::atomic<uint32_t> exchangeDeadlineMs{FN_EXCHANGE_DEADLINE_MS};

// The transport ends its tries by the deadline and waits at most one of its
// reads past it (its own limit on a simulator's socket is 2 s).
constexpr uint32_t FN_LATE_SLACK_MS = 2500;
// One more look at an answer that should be waiting: its own short bound.
constexpr uint32_t FN_LOOK_MS = 2000;

void fatalSet()
{
    FatalStatus.fetch_or(FATAL_FN_EXCHANGE);
}

void fatalClear()
{
    FatalStatus.fetch_and(static_cast<uint16_t>(~FATAL_FN_EXCHANGE));
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Caller holds the queue mutex. Hands the document's refused batch to a
// caller as if it were the caller's own answer (the wrong tag included, so
// the caller never reads a tag it was not given). The refusal stays with the
// document: see documentRole().
void givePending(uint8_t* answerCode, uint8_t* answer, uint16_t* answerLen, uint32_t* result)
{
    *result = pbuffer.pendingResult;
    if (answerCode)
        *answerCode = pbuffer.pendingCode;
    if (pbuffer.pendingCode != 0 && answer && answerLen) {
        uint16_t n = std::min(*answerLen, pbuffer.pendingDataLen);
        std::memcpy(answer, pbuffer.pendingData, n);
        *answerLen = n;
    }
}

// Caller holds the queue mutex.
void clearPending()
{
    pbuffer.queue.clear();
    pbuffer.pendingCode = 0;
    pbuffer.pendingResult = 0;
    pbuffer.pendingDataLen = 0;
}

bool havePending()
{
    return pbuffer.pendingCode != 0 || pbuffer.pendingResult != 0;
}

// A command's result as the storage operations give it: the exchange's own
// failure, or 0x40 + the module's code (the wrong tag kept for codes 11, 12
// and 24). A refused batch comes back as its module code: mapped alike.
uint32_t mapAnswer(uint32_t result, uint8_t code, const uint8_t* answer, const uint16_t* answerLen)
{
    if (result != 0 && !(code != 0 && result == code))
        return result;
    fatalClear();
    if (code == 0)
        return 0;
    if ((code == 11 || code == 12 || code == 24) && answer && answerLen && *answerLen >= 2)
        FNIncorrectTag = le16(answer);
    return FN_ERR_MODULE + code;
}

void sendBatch(std::unique_lock<std::mutex>& lk);

// Waits until every queued byte has reached the module (or was dropped). A
// caller that finds the sender idle sends the queue itself: it would only
// wait for the thread to do the same, at the cost of two thread switches.
void waitFlushed(std::unique_lock<std::mutex>& lk)
{
    while (pbuffer.busy || !pbuffer.queue.empty()) {
        if (!pbuffer.busy)
            sendBatch(lk);
        else
            pbuffer.done.wait(lk);
    }
}

// What a command is to the document being formed. A refused batch belongs
// to its document: the commands that would complete that document are not
// sent while it is refused, the commands that begin a new one or cancel it
// end the refusal, and every other exchange (status, OFD, archive) neither
// sees nor takes it.
enum class DocRole { Other, Completes, BeginsOrCancels };

DocRole documentRole(uint8_t command)
{
    switch (command) {
    case 0x03: case 0xA3:  // registration report
    case 0x05:             // closing of the fiscal mode
    case 0x12: case 0x14:  // shift opening and closing reports
    case 0x16:             // receipt
    case 0x19:             // report on the state of settlements
        return DocRole::Completes;
    case 0x02: case 0xA2: case 0x04: case 0x11: case 0x13: case 0x15: case 0x17: case 0x18:
    case 0x06:  // cancel
        return DocRole::BeginsOrCancels;
    default:
        return DocRole::Other;
    }
}

// Queues one block of at most the batch limit.
uint32_t queueDocData(const uint8_t* data, uint16_t length, uint8_t* answerCode, uint8_t* answer,
                      uint16_t* answerLen)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(pbuffer.mutex);
            // The document's data is already incomplete: nothing more is queued.
            if (havePending()) {
                uint32_t result = 0;
                givePending(answerCode, answer, answerLen, &result);
                return result;
            }
            if (answerCode)
                *answerCode = 0;
            if (pbuffer.queue.size() + length <= pbuffer.batchLimit) {
                pbuffer.queue.insert(pbuffer.queue.end(), data, data + length);
                if (answer && answerLen)
                    *answerLen = 0;
                return 0;
            }
            pbuffer.flush = true;
            pbuffer.wake.notify_one();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Document data is a sequence of TLVs; a block longer than one batch goes out
// in pieces cut between TLVs, so each command carries whole TLVs.
uint32_t splitDocData(const uint8_t* data, uint16_t length, uint8_t* answerCode, uint8_t* answer,
                      uint16_t* answerLen)
{
    std::vector<std::pair<uint16_t, uint16_t>> pieces;  // offset, length
    uint16_t start = 0;
    uint16_t pos = 0;
    while (pos < length) {
        if (length - pos < 4) {
            CLOG(LOG_ERROR, "FN: document data of %u bytes is not a TLV list", length);
            return FN_ERR_EXCHANGE;
        }
        uint32_t tlv = 4u + le16(data + pos + 2);
        if (tlv > FN_BATCH_LIMIT || pos + tlv > length) {
            CLOG(LOG_ERROR, "FN: TLV %u of %u bytes does not fit one command", le16(data + pos), tlv);
            return FN_ERR_EXCHANGE;
        }
        if (pos + tlv - start > FN_BATCH_LIMIT) {
            pieces.emplace_back(start, static_cast<uint16_t>(pos - start));
            start = pos;
        }
        pos = static_cast<uint16_t>(pos + tlv);
    }
    if (pos > start)
        pieces.emplace_back(start, static_cast<uint16_t>(pos - start));

    uint16_t capacity = answerLen ? *answerLen : 0;
    for (const auto& piece : pieces) {
        uint8_t code = 0;
        if (answerLen)
            *answerLen = capacity;
        uint32_t result = queueDocData(data + piece.first, piece.second, &code, answer, answerLen);
        if (answerCode)
            *answerCode = code;
        if (result != 0 || code != 0)
            return result;
    }
    return 0;
}

// The exchange failed at its deadline but lasted longer than the transport's
// tries can: the time went to the core itself (the process was stopped, or
// not run), not to the module, and the answer may be waiting in the link.
// Caller holds the exchange mutex. One more look, bounded on its own; taken
// only as a whole frame with a good CRC that is not the module's previous
// answer (a module that never got the request gives that one again).
bool lookForAnswer(uint8_t command, uint32_t elapsed)
{
    if (fm_handle < 0 || fn.lastFrameLen == 0)
        return false;
    CLOG(LOG_ERROR, "FN_ExchangeCommand (%02x) %u s passed, more than the module was waited for: looking once more",
         command, static_cast<unsigned>(elapsed / 100));
    bsp_fiscal_mem_set_deadline(Platform_MsToTicks(FN_LOOK_MS));
    uint8_t* frame = fn.rbuf;
    if (bsp_fiscal_mem_read(frame, 3) != 0)
        return false;
    const unsigned field = le16(frame + 1);
    if (field == 0 || field + 5u > FS_FRAME_MAX)
        return false;
    const uint16_t length = static_cast<uint16_t>(field + 5u);
    if (bsp_fiscal_mem_read(frame, length) != 0)
        return false;
    if (fs_crc16(frame + 1, length - 3u) != le16(frame + length - 2))
        return false;
    if (length == fn.lastFrameLen && std::memcmp(frame, fn.lastFrame, length) == 0)
        return false;
    fn.rlen = length;
    bsp_fiscal_mem_close();
    CLOG(LOG_ERROR, "FN_ExchangeCommand (%02x) the module's answer was waiting", command);
    return true;
}

} // namespace

uint32_t FN_ExchangeCommand_OLD(uint8_t command, const uint8_t* data, uint16_t length, uint8_t* answerCode,
                                uint8_t* answer, uint16_t* answerLen)
{
    CLOG(LOG_DEBUG, "FN_ExchangeCommand start");
    if (length > FN_BATCH_LIMIT) {
        CLOG(LOG_ERROR, "FN: command %02x with %u data bytes does not fit the request frame", command, length);
        return FN_ERR_EXCHANGE;
    }
    std::lock_guard<std::mutex> lk(fn.mutex);
    if (!fn.initFN) {
        CLOG(LOG_ERROR, "%u", static_cast<unsigned>(fn.initFN));
        fn.initFN = true;
        fnConnector.rbuf = fn.rbuf;
        fnConnector.wbuf = fn.wbuf;
        fnConnector.pkg_start = &fn.startByte;
        fnConnector.pkg_cmd = &fn.cmdByte;
        fnConnector.pkg_crc = &fn.crc;
        fnConnector.wlen = &fn.wlen;
        fnConnector.rlen = &fn.rlen;
        fnConnector.answ_code = &fn.answerCode;
        fnConnector.answ_log = &fn.answerLog;
    }
    std::memset(fn.rbuf, 0, sizeof fn.rbuf);
    std::memset(fn.wbuf, 0, sizeof fn.wbuf);

    CLOG(LOG_DEBUG, "FN_ExchangeCommand send command %02x size %u", command, length);
    if (data && length)
        CLOGB(LOG_DEBUG, data, length);

    // The library reads the data only; its interface predates const.
    uint8_t empty = 0;
    uint8_t* sendData = data ? const_cast<uint8_t*>(data) : &empty;
    // A hung module must not hang the register: the whole exchange, the
    // transport's tries included, ends by the deadline.
    const uint32_t deadlineMs = exchangeDeadlineMs.load();
    bsp_fiscal_mem_set_deadline(Platform_MsToTicks(deadlineMs));
    uint32_t t0 = Timer_GetCounter();
    int sent = fnConnector.cmd_send(command, sendData, data ? length : 0);
    uint32_t elapsed = Timer_GetCounter() - t0;
    if (sent == -1 && elapsed > Platform_MsToTicks(deadlineMs + FN_LATE_SLACK_MS) && lookForAnswer(command, elapsed))
        sent = 0;
    bsp_fiscal_mem_set_deadline(0);
    if (elapsed > 1000)
        CLOG(LOG_ERROR, "FN_ExchangeCommand (%02x) send timeout %02d secs.", command, static_cast<int>(elapsed / 100));
    CLOG(LOG_DEBUG, "FN_ExchangeCommand send err %u", static_cast<unsigned>(sent));
    // Nobody reads the answer log; keep it from growing.
    fn.answerLog.clear();

    if (sent == -1) {
        if (elapsed >= Platform_MsToTicks(deadlineMs))
            CLOG(LOG_ERROR, "FN_ExchangeCommand (%02x) no answer within %u ms", command, static_cast<unsigned>(deadlineMs));
        fatalSet();
        bsp_fiscal_mem_close();
        return FN_ERR_EXCHANGE;
    }
    fatalClear();
    fn.lastFrameLen = std::min<uint16_t>(fn.rlen, FN_BUFFER_SIZE);
    std::memcpy(fn.lastFrame, fn.rbuf, fn.lastFrameLen);
    if (answerCode)
        *answerCode = fn.rbuf[3] & 0x7F;
    if (answer && answerLen) {
        uint16_t n = fn.rlen >= 6 ? static_cast<uint16_t>(fn.rlen - 6) : 0;
        n = std::min<uint16_t>(n, FN_BUFFER_SIZE - 6);
        if (n > *answerLen)
            return FN_ERR_TOO_LONG;
        *answerLen = n;
        CLOG(LOG_DEBUG, "FN_ExchangeCommand recv size %u", n);
        if (n) {
            CLOGB(LOG_DEBUG, fn.rbuf + 4, n);
            std::memcpy(answer, fn.rbuf + 4, n);
        }
    }
    return 0;
}

uint32_t FN_ExchangeCommand(uint8_t command, const uint8_t* data, uint16_t length, uint8_t* answerCode,
                            uint8_t* answer, uint16_t* answerLen)
{
    // Queued data needs the thread; a caller that came before start-up must
    // not wait for ever.
    FN_ThreadInit();
    if (command == CMD_DOC_DATA) {
        if (length <= FN_BATCH_LIMIT)
            return queueDocData(data, length, answerCode, answer, answerLen);
        return splitDocData(data, length, answerCode, answer, answerLen);
    }

    const DocRole role = documentRole(command);
    {
        std::unique_lock<std::mutex> lk(pbuffer.mutex);
        waitFlushed(lk);
        if (role == DocRole::Completes && havePending()) {
            // The document would be completed without the refused data: the
            // command is not sent; the batch's failure is its answer.
            uint32_t result = 0;
            uint8_t code = pbuffer.pendingCode;
            givePending(answerCode, answer, answerLen, &result);
            return result != 0 ? result : code;
        }
    }
    // The records the module's change depends on are durable before it is
    // asked to change; when they cannot be, it is not asked, and the command
    // answers the save error (the module and its link are sound).
    if (!SolumMemory_BeforeModuleCommand(command))
        return SOLUM_ERR_SAVE;
    uint8_t code = 0;
    const uint32_t result = FN_ExchangeCommand_OLD(command, data, length, &code, answer, answerLen);
    if (answerCode)
        *answerCode = code;
    // Once the module has begun a new document, or answered a cancel, the
    // refused data went with the document it belonged to.
    if (role == DocRole::BeginsOrCancels && result == 0 && (code == 0 || command == 0x06)) {
        std::lock_guard<std::mutex> lk(pbuffer.mutex);
        clearPending();
    }
    return result;
}

uint32_t FN_DocDataResult(bool forget)
{
    FN_ThreadInit();
    uint32_t result = 0;
    uint8_t code = 0;
    uint8_t tag[2] = {0, 0};
    uint16_t tagLen = sizeof tag;
    {
        std::unique_lock<std::mutex> lk(pbuffer.mutex);
        waitFlushed(lk);
        if (!havePending())
            return 0;
        givePending(&code, tag, &tagLen, &result);
        if (forget)
            clearPending();
    }
    return mapAnswer(result, code, tag, &tagLen);
}

namespace {

// Sends the queued data as one 0x07 command and keeps its outcome as the
// pending one (a pending refusal drops the queue instead). Called with the
// queue mutex held while no batch is on its way; the mutex is released for
// the exchange, and `busy` holds off the other senders meanwhile.
void sendBatch(std::unique_lock<std::mutex>& lk)
{
    uint8_t batch[FN_BUFFER_SIZE];
    uint8_t answer[FN_BUFFER_SIZE];
    uint16_t n = 0;
    while (!pbuffer.queue.empty() && n < FN_BUFFER_SIZE) {
        batch[n++] = pbuffer.queue.front();
        pbuffer.queue.pop_front();
    }
    pbuffer.flush = false;
    pbuffer.busy = true;
    uint8_t code = pbuffer.pendingCode;
    uint32_t result = pbuffer.pendingResult;
    lk.unlock();
    CLOG(LOG_INFO, "threadExchange %d\n", n);
    if (n)
        CLOGB(LOG_INFO, batch, n);

    uint8_t data[2] = {0, 0};
    uint16_t dataLen = 0;
    const bool dropped = result != 0 || code != 0;
    if (!dropped && n) {
        uint16_t answerLen = sizeof answer;
        result = FN_ExchangeCommand_OLD(CMD_DOC_DATA, batch, n, &code, answer, &answerLen);
        if (result == 0 && answerLen > 0) {
            if (code == 0) {
                // Document data is acknowledged with no data.
                result = FN_ERR_TOO_LONG;
            } else {
                dataLen = std::min<uint16_t>(answerLen, sizeof data);
                std::memcpy(data, answer, dataLen);
            }
        }
    }
    lk.lock();
    if (dropped)
        pbuffer.queue.clear();
    pbuffer.pendingCode = code & 0x7F;
    pbuffer.pendingResult = result;
    if (dataLen) {
        std::memcpy(pbuffer.pendingData, data, dataLen);
        pbuffer.pendingDataLen = dataLen;
    }
    pbuffer.busy = false;
    pbuffer.done.notify_all();
    // A flush asked for while this batch was on its way is the thread's.
    if (pbuffer.flush)
        pbuffer.wake.notify_one();
}

} // namespace

void threadExchange()
{
    for (;;) {
        std::unique_lock<std::mutex> lk(pbuffer.mutex);
        pbuffer.wake.wait(lk, [] { return pbuffer.flush && !pbuffer.busy; });
        sendBatch(lk);
    }
}

void FN_ThreadInit()
{
    std::call_once(threadOnce, [] {
        CLOG(LOG_INFO, "FN_Thread init");
        std::thread(threadExchange).detach();
    });
}

void FN_SetExchangeDeadline(uint32_t ms)
{
    exchangeDeadlineMs = ms ? ms : FN_EXCHANGE_DEADLINE_MS;
}

void FN_ExchangeReset()
{
    std::unique_lock<std::mutex> lk(pbuffer.mutex);
    pbuffer.done.wait(lk, [] { return !pbuffer.busy; });
    pbuffer.queue.clear();
    pbuffer.flush = false;
    pbuffer.pendingCode = 0;
    pbuffer.pendingResult = 0;
    pbuffer.pendingDataLen = 0;
}

// ---------------------------------------------------------------------------
// Storage commands

namespace {

void putDateTime(uint8_t* out, const uint8_t* date7)
{
    uint16_t year = le16(date7 + 2);
    out[0] = static_cast<uint8_t>((year & 0xFF) + 0x30);  // year - 2000 modulo 256
    out[1] = date7[1];
    out[2] = date7[0];
    out[3] = date7[4];
    out[4] = date7[5];
}

void getDateTime(uint8_t* date7, const uint8_t* in)
{
    date7[0] = in[2];
    date7[1] = in[1];
    putLe16(date7 + 2, static_cast<uint16_t>(in[0] + 2000));
    date7[4] = in[3];
    date7[5] = in[4];
    date7[6] = 0;
}

void getDate(uint8_t* date7, const uint8_t* in)
{
    date7[0] = in[2];
    date7[1] = in[1];
    putLe16(date7 + 2, static_cast<uint16_t>(in[0] + 2000));
    date7[4] = 0;
    date7[5] = 0;
    date7[6] = 0;
}

// Copies up to `width` characters of the text and pads with blanks.
void putPadded(uint8_t* out, const char* text, size_t width)
{
    size_t n = text ? strnlen(text, width) : 0;
    std::memcpy(out, text ? text : "", n);
    std::memset(out + n, ' ', width - n);
}

std::string trimmed(const uint8_t* field, size_t width)
{
    std::string s(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), width));
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string field(const uint8_t* bytes, size_t width)
{
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), width));
}

// Little-endian integer of the fewest bytes that hold v, at least one.
uint16_t varUint(uint8_t* out, uint64_t v)
{
    uint16_t n = 0;
    do {
        out[n++] = static_cast<uint8_t>(v);
        v >>= 8;
    } while (v != 0);
    return n;
}

} // namespace

uint32_t FN_DoCommand(const uint8_t* request, uint16_t requestLen, uint8_t* answer, uint16_t* answerLen)
{
    if (!request || requestLen == 0)
        return 1;
    uint8_t code = 0;
    uint32_t result = FN_ExchangeCommand(request[0], request + 1, static_cast<uint16_t>(requestLen - 1), &code,
                                         answer, answerLen);
    return mapAnswer(result, code, answer, answerLen);
}

// ---- Command buffer ----

void FN_ClearDataBuf()
{
    FNBufferSize = 0;
}

void FN_SetCommBuf(uint8_t code)
{
    if (FNBufferSize < FN_BUFFER_SIZE)
        FNBuffer[FNBufferSize++] = code;
}

uint32_t FN_AddTLVBuf(uint16_t tag, uint16_t length, const uint8_t* value)
{
    if (static_cast<uint32_t>(FNBufferSize) + 4 + length > FN_BUFFER_SIZE)
        return 1;
    uint8_t* p = FNBuffer + FNBufferSize;
    putLe16(p, tag);
    putLe16(p + 2, length);
    if (length)
        std::memcpy(p + 4, value, length);
    FNBufferSize = static_cast<uint16_t>(FNBufferSize + 4 + length);
    return 0;
}

uint32_t FN_AddStringTLVBuf(uint16_t tag, uint16_t maxLength, const char* text)
{
    maxLength = std::min<uint16_t>(maxLength, 4003);
    uint16_t n = text ? static_cast<uint16_t>(strnlen(text, maxLength)) : 0;
    return FN_AddTLVBuf(tag, n, reinterpret_cast<const uint8_t*>(text));
}

uint32_t FN_AddTLVByte(uint16_t tag, uint8_t value)
{
    return FN_AddTLVBuf(tag, 1, &value);
}

uint32_t FN_AddTLBKop(uint16_t tag, const uint8_t* fix)
{
    uint8_t v[8];
    uint16_t n = varUint(v, le64(fix) / 100);
    return FN_AddTLVBuf(tag, n, v);
}

uint32_t FN_AddTLBFrac(uint16_t tag, const uint8_t* fix)
{
    uint8_t v[9];
    v[0] = 2;
    uint16_t n = varUint(v + 1, le64(fix) / 100);
    return FN_AddTLVBuf(tag, static_cast<uint16_t>(n + 1), v);
}

uint32_t FN_AddNameAddress(uint8_t selector)
{
    constexpr size_t LINE = 45;
    const uint8_t* lines = config + CONFIG_HEADER_LINES;
    uint16_t tag;
    std::string first;
    std::string second;
    if (selector) {
        tag = FN_TAG_USER_NAME;
        first = trimmed(lines, LINE);
        second = trimmed(lines + LINE, LINE);
    } else {
        tag = FN_TAG_SETTLEMENT_ADDRESS;
        std::string a = field(lines + 2 * LINE, LINE) + field(Reg + REGIST_ADDRESS1_CONT, REGIST_ADDRESS1_CONT_WIDTH);
        std::string b = field(lines + 3 * LINE, LINE) + field(Reg + REGIST_ADDRESS2_CONT, REGIST_ADDRESS2_CONT_WIDTH);
        first = trimmed(reinterpret_cast<const uint8_t*>(a.c_str()), a.size());
        second = trimmed(reinterpret_cast<const uint8_t*>(b.c_str()), b.size());
    }
    std::string text = first;
    if (!second.empty())
        text += " " + second;
    if (text.empty())
        return 0;
    return FN_AddStringTLVBuf(tag, static_cast<uint16_t>(text.size()), text.c_str());
}

uint32_t FN_AddPaymentPlace()
{
    const char* place = reinterpret_cast<const char*>(config + CONFIG_SETTLEMENT_PLACE);
    if (place[0] == 0)
        return 0;
    return FN_AddStringTLVBuf(FN_TAG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH - 1, place);
}

uint32_t FN_AddFFDVersion()
{
    return GetFfdVersion() > 1 ? FN_AddTLVByte(FN_TAG_KKT_FFD_VERSION, 2) : 0;
}

uint32_t FN_AddFFDVersionTotal()
{
    return GetFfdVersion() == 2 ? FN_AddTLVByte(FN_TAG_FFD_VERSION, 2) : 0;
}

uint32_t FN_SendDataBuf()
{
    if (FNBufferSize <= 1)
        return 0;
    uint8_t answer[128];
    uint16_t len = sizeof answer;
    return FN_DoCommand(FNBuffer, FNBufferSize, answer, &len);
}

// ---- Answer values ----

uint32_t uint32FromFN(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

int ValueFnToMoney(uint8_t* money, const uint8_t* bytes, int n)
{
    if (n < 0 || n > 7)
        n = 8;
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | bytes[i];
    v *= 100;
    for (int i = 0; i < 8; ++i)
        money[i] = static_cast<uint8_t>(v >> (8 * i));
    return n;
}

int ParseFnOperationCounter(FN_OperationCounter* counter, const uint8_t* bytes)
{
    counter->count = uint32FromFN(bytes);
    int off = 4;
    for (int i = 0; i < FN_SUM_COUNT; ++i)
        off += ValueFnToMoney(counter->sums[i], bytes + off, 6);
    return off;
}

int ParseFnDocumentsCounter(FN_DocumentsCounter* counter, const uint8_t* bytes)
{
    counter->count = uint32FromFN(bytes);
    int off = 4;
    for (int i = 0; i < 4; ++i) {
        counter->opCount[i] = uint32FromFN(bytes + off);
        off += 4;
        off += ValueFnToMoney(counter->opSum[i], bytes + off, 6);
    }
    return off;
}

int ParseFnCounter(FN_ExtCounter* counter, const uint8_t* bytes, bool correction)
{
    int off = 0;
    std::memset(counter->count, 0, sizeof counter->count);
    if (correction) {
        counter->count[2] = uint32FromFN(bytes);
        counter->count[1] = uint32FromFN(bytes + 4);
        off = 8;
    } else {
        counter->count[0] = uint32FromFN(bytes);
        off = 4;
    }
    for (int i = 0; i < FN_SUM_COUNT; ++i)
        off += ValueFnToMoney(counter->sums[i], bytes + off, 6);
    return off;
}

// ---- Answer layouts ----
//
// Each command's answer is written once below as data: the space the answer
// is given and its fields (name, offset, width, type). A command tells the
// query which fields it will read; an answer too short for them is a failed
// exchange, so no value of a short answer is ever read from the buffer.

namespace {

enum class FieldType : uint8_t {
    Int,       // little-endian unsigned of 1, 2 or 4 bytes
    DateTime,  // 5 bytes: year - 2000, month, day, hour, minute
    Date,      // 3 bytes: year - 2000, month, day
    Text,      // characters as they stand
    Counters,  // counter blocks, read by the counter parsers
};

struct AnswerField {
    const char* name;
    uint16_t offset;
    uint16_t width;
    FieldType type;
    constexpr uint16_t end() const { return static_cast<uint16_t>(offset + width); }
};

struct AnswerLayout {
    const char* name;  // the command, for the log
    uint16_t space;    // 0: the command is sent without an answer buffer
};

using T = FieldType;

namespace status {  // 0x30
constexpr AnswerLayout layout{"status", 100};
constexpr AnswerField phase{"phase", 0, 1, T::Int};
constexpr AnswerField document{"current document", 1, 1, T::Int};
constexpr AnswerField docData{"document data flag", 2, 1, T::Int};
constexpr AnswerField shift{"shift flag", 3, 1, T::Int};
constexpr AnswerField warnings{"warnings", 4, 1, T::Int};
constexpr AnswerField dateTime{"date-time", 5, 5, T::DateTime};
constexpr AnswerField number{"module number", 10, 16, T::Text};
constexpr AnswerField lastFd{"last FD", 26, 4, T::Int};
}  // namespace status

namespace validity {  // 0x32
constexpr AnswerLayout layout{"validity", 100};
constexpr AnswerField endDate{"end date", 0, 3, T::Date};
constexpr AnswerField regsLeft{"registrations left", 3, 1, T::Int};
constexpr AnswerField regsDone{"registrations made", 4, 1, T::Int};
}  // namespace validity

namespace version {  // 0x33
constexpr AnswerLayout layout{"version", 100};
constexpr AnswerField text{"version text", 0, 16, T::Text};
constexpr AnswerField type{"type", 16, 1, T::Int};
}  // namespace version

namespace ffd {  // 0x3A
constexpr AnswerLayout layout{"format version", 3};
constexpr AnswerField inUse{"format in use", 0, 1, T::Int};
constexpr AnswerField supported{"format supported", 1, 1, T::Int};
}  // namespace ffd

namespace keys {  // 0x3B
constexpr AnswerLayout layout{"keys resource", 3};
constexpr AnswerField resource{"resource", 0, 2, T::Int};
}  // namespace keys

namespace memory {  // 0x3D
constexpr AnswerLayout layout{"free memory", 10};
constexpr AnswerField first{"data resource", 0, 4, T::Int};
constexpr AnswerField second{"second resource", 4, 4, T::Int};
}  // namespace memory

namespace currShift {  // 0x10
constexpr AnswerLayout layout{"current shift", 100};
constexpr AnswerField open{"shift open", 0, 1, T::Int};
constexpr AnswerField shift{"shift number", 1, 2, T::Int};
constexpr AnswerField receipt{"receipt number", 3, 2, T::Int};
}  // namespace currShift

namespace signedDoc {  // 0x03 / 0xA3 registration, 0x05 closing of the module
constexpr AnswerField fd{"FD", 0, 4, T::Int};
constexpr AnswerField fpd{"FPD", 4, 4, T::Int};
}  // namespace signedDoc
constexpr AnswerLayout registrationLayout{"registration", 100};
constexpr AnswerLayout closeFnLayout{"closing of the module", 100};

namespace shiftDoc {  // 0x12 / 0x14
constexpr AnswerLayout layout{"shift report", 20};
constexpr AnswerField shift{"shift number", 0, 2, T::Int};
constexpr AnswerField fd{"FD", 2, 4, T::Int};
constexpr AnswerField fpd{"FPD", 6, 4, T::Int};
constexpr AnswerField warnings{"warnings", 10, 1, T::Int};  // optional: format 1.1 in use only
}  // namespace shiftDoc

namespace ticket {  // 0x16
constexpr AnswerLayout layout{"close receipt", 20};
constexpr AnswerField receipt{"receipt number", 0, 2, T::Int};
constexpr AnswerField fd{"FD", 2, 4, T::Int};
constexpr AnswerField fpd{"FPD", 6, 4, T::Int};
}  // namespace ticket

namespace report {  // 0x19
constexpr AnswerLayout layout{"settlement report", 50};
constexpr AnswerField fd{"FD", 0, 4, T::Int};
constexpr AnswerField fpd{"FPD", 4, 4, T::Int};
constexpr AnswerField unsent{"unsent documents", 8, 4, T::Int};
constexpr AnswerField oldest{"oldest unsent date", 12, 3, T::Date};
}  // namespace report

namespace exchState {  // 0x20
constexpr AnswerLayout layout{"exchange state", 100};
constexpr AnswerField state{"exchange state", 0, 1, T::Int};
constexpr AnswerField reading{"message reading", 1, 1, T::Int};
constexpr AnswerField messages{"message count", 2, 2, T::Int};
constexpr AnswerField firstUnsent{"first unsent FD", 4, 4, T::Int};
constexpr AnswerField dateTime{"its date-time", 8, 5, T::DateTime};
}  // namespace exchState

namespace startOfd {  // 0x22
constexpr AnswerLayout layout{"start message reading", 100};
constexpr AnswerField length{"message length", 0, 2, T::Int};
}  // namespace startOfd

namespace confirm {  // 0x26; the rest of the answer is the message
constexpr AnswerLayout layout{"OFD receipt", 600};
constexpr AnswerField code{"code", 0, 1, T::Int};
}  // namespace confirm

namespace docArc {  // 0x40; the document data follows
constexpr AnswerLayout layout{"archive document", FN_BUFFER_SIZE};
constexpr AnswerField type{"document type", 0, 1, T::Int};
constexpr AnswerField confirmed{"confirmed", 1, 1, T::Int};
constexpr uint16_t dataStart = 2;
}  // namespace docArc

namespace docArcLong {  // 0x50; the document data follows
constexpr AnswerLayout layout{"archive document, long form", FN_BUFFER_SIZE};
constexpr AnswerField form{"form", 0, 1, T::Int};
constexpr AnswerField first{"type or extra", 1, 1, T::Int};    // short form: type; long: extra
constexpr AnswerField second{"confirmed or type", 2, 1, T::Int};  // short form: confirmed; long: type
constexpr uint16_t dataStart = 3;
}  // namespace docArcLong

namespace unconfirmed {  // 0x42
constexpr AnswerLayout layout{"unconfirmed documents", 100};
constexpr AnswerField count{"count", 0, 2, T::Int};
}  // namespace unconfirmed

namespace fiscInfo {  // 0x43
constexpr AnswerLayout layout{"registration data", 100};
constexpr AnswerField dateTime{"date-time", 0, 5, T::DateTime};
constexpr AnswerField inn{"INN", 5, 12, T::Text};
constexpr AnswerField regNumber{"registration number", 17, 20, T::Text};
constexpr AnswerField tax{"tax systems", 37, 1, T::Int};
constexpr AnswerField mode{"work mode", 38, 1, T::Int};
constexpr AnswerField extra{"further mode", 39, 1, T::Int};
constexpr AnswerField fd{"FD", 40, 4, T::Int};
constexpr AnswerField fpd{"FPD", 44, 4, T::Int};
}  // namespace fiscInfo

namespace docTlv {  // 0x45
constexpr AnswerLayout layout{"start document TLV reading", 100};
constexpr AnswerField type{"document type", 0, 2, T::Int};
constexpr AnswerField length{"length", 2, 2, T::Int};
}  // namespace docTlv

namespace clockAnswer {  // 0x66
constexpr AnswerLayout layout{"clock", 10};
constexpr AnswerField value{"value", 0, 4, T::Int};
}  // namespace clockAnswer

namespace resources {  // 0x64 9B 01
constexpr AnswerLayout layout{"resources", FN_BUFFER_SIZE};
constexpr AnswerField second{"second resource", 9, 4, T::Int};
constexpr AnswerField first{"first resource", 13, 4, T::Int};
}  // namespace resources

namespace counters {  // 0x36 selector: receipts, then corrections
constexpr AnswerLayout layout{"counters", 360};
constexpr AnswerField shift{"shift number", 0, 2, T::Int};
constexpr AnswerField count{"receipt count", 2, 4, T::Int};
constexpr AnswerField blocks{"receipt blocks", 6, 4 * 76, T::Counters};
constexpr AnswerField corrections{"corrections", 6 + 4 * 76, 44, T::Counters};
}  // namespace counters

namespace extCounters {  // 0x36 selector, part
constexpr AnswerLayout layout{"counters", 315};
constexpr AnswerField shift{"shift number", 0, 2, T::Int};
constexpr AnswerField count{"count", 2, 4, T::Int};
constexpr AnswerField receipts{"receipt blocks", 6, 4 * 76, T::Counters};
constexpr AnswerField corrections{"correction blocks", 6, 2 * 80, T::Counters};
}  // namespace extCounters

namespace calcCounter {  // 0x38
constexpr AnswerLayout layout{"operation counter", 82};
constexpr AnswerField counter{"operation counter", 0, 76, T::Counters};
}  // namespace calcCounter

namespace unsentCounter {  // 0x39
constexpr AnswerLayout layout{"unsent documents counter", 50};
constexpr AnswerField counter{"documents counter", 0, 44, T::Counters};
}  // namespace unsentCounter

namespace opCounter {  // 0x37
constexpr AnswerLayout layout{"operations counter", 42};
constexpr AnswerField shift{"shift number", 0, 2, T::Int};
constexpr AnswerField counts{"counts", 2, 40, T::Counters};
}  // namespace opCounter

// Whole answers with no fields of their own, and commands without answer data.
constexpr AnswerLayout errorInfoLayout{"error information", FN_BUFFER_SIZE};
constexpr AnswerLayout confirmArcLayout{"archive OFD receipt", FN_BUFFER_SIZE};
constexpr AnswerLayout fiscArcLayout{"start registration TLV reading", FN_BUFFER_SIZE};
constexpr AnswerLayout readOfdLayout{"read message", 0};  // into the caller's buffer
constexpr AnswerLayout nextTlvLayout{"next TLV", 0};      // into the caller's buffer
constexpr AnswerLayout noData{"no answer data", 0};

// The answer to one storage command. The caller names the fields it will
// read (need), sends the command (query), and only after a 0 result reads
// them; the accessors are bounded by the answer as received.
class Answer {
public:
    // Into a buffer of its own, or into `buffer` of `capacity` bytes.
    explicit Answer(const AnswerLayout& layout, uint8_t* buffer = nullptr, uint16_t capacity = 0)
        : layout_(layout), data_(buffer ? buffer : own_), capacity_(buffer ? capacity : layout.space)
    {
    }

    Answer& need(const AnswerField& f, bool wanted = true)
    {
        if (wanted && f.end() > needed_) {
            needed_ = f.end();
            last_ = f.name;
        }
        return *this;
    }
    Answer& needUpTo(uint16_t bytes, bool wanted = true)
    {
        if (wanted && bytes > needed_) {
            needed_ = bytes;
            last_ = "header";
        }
        return *this;
    }

    // Sends the command; a short answer is a failed exchange (98, the
    // exchange bit of the fatal status set, a log line).
    uint32_t query(const uint8_t* request, uint16_t requestLen)
    {
        length_ = capacity_;
        bool withAnswer = capacity_ != 0 || data_ != own_;
        uint32_t r = FN_DoCommand(request, requestLen, withAnswer ? data_ : nullptr, withAnswer ? &length_ : nullptr);
        if (r != 0 || !withAnswer) {
            length_ = 0;
            return r;
        }
        if (length_ < needed_) {
            CLOG(LOG_ERROR, "FN: answer to command %02x (%s) holds %u bytes, its fields need %u (up to %s)",
                 request[0], layout_.name, static_cast<unsigned>(length_), static_cast<unsigned>(needed_), last_);
            length_ = 0;
            fatalSet();
            return FN_ERR_EXCHANGE;
        }
        return 0;
    }

    uint16_t length() const { return length_; }
    const uint8_t* data() const { return data_; }
    bool holds(const AnswerField& f) const { return f.end() <= length_; }

    uint32_t number(const AnswerField& f) const
    {
        uint32_t v = 0;
        if (holds(f))
            for (int i = f.width - 1; i >= 0; --i)
                v = (v << 8) | data_[f.offset + i];
        return v;
    }
    // The field's bytes; null when the answer does not hold them.
    const uint8_t* bytes(const AnswerField& f) const { return holds(f) ? data_ + f.offset : nullptr; }
    // A date-time or date field as the core's date record.
    void date(const AnswerField& f, uint8_t* date7) const
    {
        if (!holds(f))
            return;
        if (f.type == T::DateTime)
            getDateTime(date7, data_ + f.offset);
        else
            getDate(date7, data_ + f.offset);
    }
    // The bytes from `start` to the end of the answer.
    uint16_t restFrom(uint16_t start) const { return length_ > start ? static_cast<uint16_t>(length_ - start) : 0; }

private:
    const AnswerLayout& layout_;
    uint8_t own_[600];
    uint8_t* data_;
    uint16_t capacity_;
    uint16_t length_ = 0;
    uint16_t needed_ = 0;
    const char* last_ = "";  // the field that ends furthest
};

// Commands with no answer data.
uint32_t simple(const uint8_t* request, uint16_t length)
{
    return Answer(noData).query(request, length);
}

// A whole answer read into FNBuffer, which no longer holds a document.
uint32_t intoFNBuffer(const AnswerLayout& layout, const uint8_t* request, uint16_t length, uint16_t* answerLen)
{
    FNBufferSize = 0;
    Answer a(layout, FNBuffer, FN_BUFFER_SIZE);
    uint32_t r = a.query(request, length);
    *answerLen = a.length();
    return r;
}

// A whole answer read into the caller's buffer.
uint32_t intoBuffer(const AnswerLayout& layout, const uint8_t* request, uint16_t length, uint8_t* buffer,
                    uint16_t capacity, uint16_t* answerLen)
{
    Answer a(layout, buffer, capacity);
    uint32_t r = a.query(request, length);
    *answerLen = a.length();
    return r;
}

} // namespace

// ---- Storage commands ----

uint32_t FN_GetStatus(uint8_t* doc, uint8_t* date7, uint32_t* lastFD)
{
    namespace L = status;
    const uint8_t req[] = {0x30};
    Answer a(L::layout);
    // The status variables are always set: the fields up to the number are needed.
    a.need(L::number).need(L::lastFd, lastFD);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    FN_Status = static_cast<uint16_t>(a.number(L::phase) + ((a.number(L::docData) & 1) ? 0x10 : 0) +
                                      ((a.number(L::shift) & 1) ? 0x20 : 0));
    FN_Warnings = static_cast<uint8_t>(a.number(L::warnings));
    if (doc)
        *doc = static_cast<uint8_t>(a.number(L::document));
    if (date7)
        a.date(L::dateTime, date7);
    std::memcpy(FN_No, a.bytes(L::number), L::number.width);
    FN_No[16] = 0;

    char* stored = reinterpret_cast<char*>(Reg + REGIST_FN_NUMBER);
    if ((FN_Status & 0x08) && stored[0] != 0) {
        stored[0] = 0;
        UpdateRegist();
    } else if (stored[0] != 0) {
        FNSubstitutionDetected = std::strncmp(stored, FN_No, REGIST_FN_NUMBER_WIDTH) != 0 ? 1 : 0;
    }
    if (lastFD)
        *lastFD = a.number(L::lastFd);
    return 0;
}

uint32_t FN_IsAlive(uint32_t ms)
{
    uint32_t start = Timer_GetCounter();
    for (;;) {
        uint32_t r = FN_GetStatus(nullptr, nullptr, nullptr);
        if (r == 0 || Timer_GetCounter() - start > ms / 10)
            return r;
        Idle_Run();
    }
}

uint32_t FN_GetEndDate(uint8_t* date7)
{
    namespace L = validity;
    const uint8_t req[] = {0x32};
    Answer a(L::layout);
    a.need(L::endDate, date7);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (date7)
        a.date(L::endDate, date7);
    return 0;
}

uint32_t FN_GetRegCounts(uint8_t* left, uint8_t* done)
{
    namespace L = validity;
    const uint8_t req[] = {0x32};
    Answer a(L::layout);
    a.need(L::regsLeft, left).need(L::regsDone, done);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (left)
        *left = static_cast<uint8_t>(a.number(L::regsLeft));
    if (done)
        *done = static_cast<uint8_t>(a.number(L::regsDone));
    return 0;
}

uint32_t FN_GetVersion(char* text, uint8_t* type)
{
    namespace L = version;
    const uint8_t req[] = {0x33};
    // The caller's text is a text whatever the module answers.
    if (text)
        text[0] = '\0';
    Answer a(L::layout);
    a.need(L::text, text).need(L::type, type);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (text) {
        std::memcpy(text, a.bytes(L::text), L::text.width);
        text[16] = 0;
    }
    if (type)
        *type = static_cast<uint8_t>(a.number(L::type));
    return 0;
}

uint32_t FN_GetErrorDesc(uint8_t* data, uint16_t* length)
{
    const uint8_t req[] = {0x35};
    uint16_t len = 0;
    uint32_t r = intoFNBuffer(errorInfoLayout, req, sizeof req, &len);
    if (r)
        return r;
    if (data)
        std::memcpy(data, FNBuffer, len);
    if (length)
        *length = len;
    return 0;
}

uint32_t FN_GetFFD(uint8_t* inUse, uint8_t* supported)
{
    namespace L = ffd;
    const uint8_t req[] = {0x3A};
    Answer a(L::layout);
    a.need(L::inUse, inUse).need(L::supported, supported);
    uint32_t r = a.query(req, sizeof req);
    if (r == FN_ERR_MODULE + 1) {
        // A module that does not know the command speaks the first format.
        FN_GetStatus(nullptr, nullptr, nullptr);
        if (inUse)
            *inUse = (FN_Status & 0x02) ? 1 : 0;
        if (supported)
            *supported = 1;
        return 0;
    }
    if (r)
        return r;
    if (inUse)
        *inUse = static_cast<uint8_t>(a.number(L::inUse));
    if (supported)
        *supported = static_cast<uint8_t>(a.number(L::supported));
    return 0;
}

uint32_t FN_GetKeysResource(const uint8_t* date7, uint16_t* resource)
{
    namespace L = keys;
    if (!date7)
        return 1;
    uint8_t req[6] = {0x3B};
    putDateTime(req + 1, date7);
    Answer a(L::layout);
    a.need(L::resource, resource);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (resource)
        *resource = static_cast<uint16_t>(a.number(L::resource));
    return 0;
}

uint32_t FN_GetFreeMemory(uint32_t* first, uint32_t* second)
{
    namespace L = memory;
    const uint8_t req[] = {0x3D};
    Answer a(L::layout);
    a.need(L::first, first).need(L::second, second);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (first)
        *first = a.number(L::first);
    if (second)
        *second = a.number(L::second);
    return 0;
}

uint32_t FN_GetCurrShift(uint8_t* open, uint16_t* shift, uint16_t* receipt)
{
    namespace L = currShift;
    const uint8_t req[] = {0x10};
    Answer a(L::layout);
    a.need(L::open, open).need(L::shift, shift).need(L::receipt, receipt);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (open)
        *open = static_cast<uint8_t>(a.number(L::open));
    if (shift)
        *shift = static_cast<uint16_t>(a.number(L::shift));
    if (receipt)
        *receipt = static_cast<uint16_t>(a.number(L::receipt));
    return 0;
}

uint32_t FN_Break()
{
    const uint8_t req[] = {0x06};
    return simple(req, sizeof req);
}

uint32_t FN_StartFisc(uint8_t ffdVersion, uint8_t reportKind)
{
    const uint8_t req[] = {static_cast<uint8_t>(ffdVersion == 3 ? 0xA2 : 0x02), reportKind};
    return simple(req, sizeof req);
}

uint32_t FN_EndFisc(uint8_t ffdVersion, const uint8_t* date7, const char* inn, const char* regNumber,
                    uint8_t taxSystems, uint8_t workMode, uint8_t reason, uint8_t flags, uint32_t reasons,
                    const char* ofdInn, uint32_t* fd, uint32_t* fpd)
{
    namespace L = signedDoc;
    if (!date7)
        return 1;
    uint8_t req[64];
    uint16_t n = 0;
    req[n++] = ffdVersion == 3 ? 0xA3 : 0x03;
    putDateTime(req + n, date7);
    n += 5;
    putPadded(req + n, inn, 12);
    n += 12;
    putPadded(req + n, regNumber, 20);
    n += 20;
    req[n++] = taxSystems;
    req[n++] = workMode & 0x3F;
    if (ffdVersion == 3) {
        req[n++] = reason;
        putPadded(req + n, ofdInn, 12);
        n += 12;
        if (reasons != 0) {
            putLe32(req + n, reasons);
            n += 4;
        }
    } else if (!(flags & 0x02)) {
        if (flags & 0x04)
            req[n++] = 2;
        else if (flags & 0x08)
            req[n++] = 3;
        else if (flags & 0x10)
            req[n++] = 4;
    }
    Answer a(registrationLayout);
    a.need(L::fd, fd).need(L::fpd, fpd);
    uint32_t r = a.query(req, n);
    if (r)
        return r;
    if (const uint8_t* b = a.bytes(L::fd))
        CLOG(LOG_INFO, "FN_EndFisc: 0x%08x 0x%02x 0x%02x 0x%02x 0x%02x ", a.number(L::fd), b[0], b[1], b[2], b[3]);
    if (fd)
        *fd = a.number(L::fd);
    if (fpd)
        *fpd = a.number(L::fpd);
    return 0;
}

uint32_t FN_StartClose()
{
    const uint8_t req[] = {0x04};
    return simple(req, sizeof req);
}

uint32_t FN_EndClose(const uint8_t* date7, const char* regNumber, uint32_t* fd, uint32_t* fpd)
{
    namespace L = signedDoc;
    if (!date7)
        return 1;
    uint8_t req[26] = {0x05};
    putDateTime(req + 1, date7);
    putPadded(req + 6, regNumber, 20);
    Answer a(closeFnLayout);
    a.need(L::fd, fd).need(L::fpd, fpd);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (fd)
        *fd = a.number(L::fd);
    if (fpd)
        *fpd = a.number(L::fpd);
    return 0;
}

uint32_t FN_StartShift(uint8_t close, const uint8_t* date7)
{
    if (!date7)
        return 1;
    uint8_t req[6] = {static_cast<uint8_t>(close ? 0x13 : 0x11)};
    putDateTime(req + 1, date7);
    return simple(req, sizeof req);
}

uint32_t FN_EndShift(uint8_t ffdVersion, uint8_t close, uint16_t* shift, uint32_t* fd, uint32_t* fpd,
                     uint8_t* warnings)
{
    namespace L = shiftDoc;
    const uint8_t req[] = {static_cast<uint8_t>(close ? 0x14 : 0x12)};
    Answer a(L::layout);
    a.need(L::shift, shift).need(L::fd, fd).need(L::fpd, fpd);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (shift)
        *shift = static_cast<uint16_t>(a.number(L::shift));
    if (fd)
        *fd = a.number(L::fd);
    if (fpd)
        *fpd = a.number(L::fpd);
    // Only a module with format 1.1 in use adds its warnings; without them
    // the caller's value stays.
    if (warnings && ffdVersion == 3 && a.holds(L::warnings))
        *warnings = static_cast<uint8_t>(a.number(L::warnings));
    return 0;
}

uint32_t FN_StartTicket(const uint8_t* date7, uint8_t correction)
{
    if (!date7)
        return 1;
    uint8_t req[6] = {static_cast<uint8_t>(correction ? 0x17 : 0x15)};
    putDateTime(req + 1, date7);
    return simple(req, sizeof req);
}

uint32_t FN_EndTicket(const uint8_t* date7, uint8_t opType, const uint8_t* total, uint16_t* receipt,
                      uint32_t* fd, uint32_t* fpd)
{
    namespace L = ticket;
    if (!date7 || !total)
        return 1;
    uint8_t req[12] = {0x16};
    putDateTime(req + 1, date7);
    req[6] = opType;
    uint64_t kop = le64(total) / 100;
    for (int i = 0; i < 5; ++i)
        req[7 + i] = static_cast<uint8_t>(kop >> (8 * i));
    Answer a(L::layout);
    a.need(L::receipt, receipt).need(L::fd, fd).need(L::fpd, fpd);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (receipt)
        *receipt = static_cast<uint16_t>(a.number(L::receipt));
    if (fd)
        *fd = a.number(L::fd);
    if (fpd)
        *fpd = a.number(L::fpd);
    return 0;
}

uint32_t FN_StartReport(const uint8_t* date7)
{
    if (!date7)
        return 1;
    uint8_t req[6] = {0x18};
    putDateTime(req + 1, date7);
    return simple(req, sizeof req);
}

uint32_t FN_EndReport(uint32_t* unsent, uint8_t* oldestDate7, uint32_t* fd, uint32_t* fpd)
{
    namespace L = report;
    const uint8_t req[] = {0x19};
    Answer a(L::layout);
    a.need(L::fd, fd).need(L::fpd, fpd).need(L::unsent, unsent).need(L::oldest, oldestDate7);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (fd)
        *fd = a.number(L::fd);
    if (fpd)
        *fpd = a.number(L::fpd);
    if (unsent)
        *unsent = a.number(L::unsent);
    if (oldestDate7)
        a.date(L::oldest, oldestDate7);
    return 0;
}

uint32_t FN_GetExchState(uint8_t* state, uint16_t* messages, uint32_t* firstUnsent, uint8_t* date7)
{
    namespace L = exchState;
    const uint8_t req[] = {0x20};
    Answer a(L::layout);
    a.need(L::state, state).need(L::reading, state).need(L::messages, messages);
    a.need(L::firstUnsent, firstUnsent).need(L::dateTime, date7);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (state)
        *state = static_cast<uint8_t>(a.number(L::state) + (a.number(L::reading) ? 0x40 : 0));
    if (messages)
        *messages = static_cast<uint16_t>(a.number(L::messages));
    if (firstUnsent)
        *firstUnsent = a.number(L::firstUnsent);
    if (date7)
        a.date(L::dateTime, date7);
    return 0;
}

uint32_t FN_Connect(uint8_t flag)
{
    const uint8_t req[] = {0x21, flag};
    return simple(req, sizeof req);
}

uint32_t FN_StartOFD(uint16_t* length)
{
    namespace L = startOfd;
    const uint8_t req[] = {0x22};
    Answer a(L::layout);
    a.need(L::length, length);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (length)
        *length = static_cast<uint16_t>(a.number(L::length));
    return 0;
}

uint32_t FN_ReadOFD(uint8_t* buffer, uint16_t offset, uint16_t* length, uint16_t capacity)
{
    if (!buffer || !length)
        return 1;
    uint8_t req[5] = {0x23};
    putLe16(req + 1, offset);
    putLe16(req + 3, *length);
    uint16_t len = 0;
    uint32_t r = intoBuffer(readOfdLayout, req, sizeof req, buffer, capacity, &len);
    *length = r ? 0 : len;
    return r;
}

uint32_t FN_EndOFD(uint8_t cancel)
{
    const uint8_t req[] = {static_cast<uint8_t>(cancel ? 0x24 : 0x25)};
    return simple(req, sizeof req);
}

uint32_t FN_SendConfirm(uint16_t* length, const uint8_t* receipt, uint8_t* code, uint8_t* message)
{
    namespace L = confirm;
    if (!length || !receipt || !code || !message)
        return 1;
    if (*length > 599) {
        CLOG(LOG_ERROR, "FN: OFD receipt of %u bytes is too long", *length);
        *length = 0;
        return 1;
    }
    uint8_t req[600] = {0x26};
    std::memcpy(req + 1, receipt, *length);
    Answer a(L::layout);
    a.need(L::code);
    uint32_t r = a.query(req, static_cast<uint16_t>(*length + 1));
    if (r) {
        *length = 0;
        return r;
    }
    *code = static_cast<uint8_t>(a.number(L::code));
    uint16_t n = a.restFrom(L::code.end());
    if (n)
        std::memcpy(message, a.data() + L::code.end(), n);
    *length = n;
    return 0;
}

uint32_t FN_GetDocArc(uint8_t kind, uint32_t number, uint8_t* type, uint8_t* confirmed, uint8_t* extra,
                      uint8_t* data, uint16_t* length)
{
    uint8_t req[5] = {static_cast<uint8_t>(kind == 3 ? 0x50 : 0x40)};
    putLe32(req + 1, number);
    FNBufferSize = 0;
    bool wanted = type || confirmed || extra || data || length;
    if (kind != 3) {
        namespace L = docArc;
        Answer a(L::layout, FNBuffer, FN_BUFFER_SIZE);
        a.needUpTo(L::dataStart, wanted);
        uint32_t r = a.query(req, sizeof req);
        if (r)
            return r;
        if (type)
            *type = static_cast<uint8_t>(a.number(L::type));
        if (confirmed)
            *confirmed = static_cast<uint8_t>(a.number(L::confirmed));
        uint16_t n = a.restFrom(L::dataStart);
        if (data)
            std::memcpy(data, FNBuffer + L::dataStart, n);
        if (length)
            *length = n;
        return 0;
    }
    namespace L = docArcLong;
    Answer a(L::layout, FNBuffer, FN_BUFFER_SIZE);
    a.needUpTo(L::dataStart, wanted);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (a.number(L::form) == 0) {
        if (type)
            *type = static_cast<uint8_t>(a.number(L::first));
        if (confirmed)
            *confirmed = static_cast<uint8_t>(a.number(L::second));
    } else {
        // The long form: a type with bit 7 set and no confirmation flag.
        if (extra)
            *extra = static_cast<uint8_t>(a.number(L::first));
        if (type)
            *type = static_cast<uint8_t>(a.number(L::second) | 0x80);
    }
    uint16_t n = a.restFrom(L::dataStart);
    if (data)
        std::memcpy(data, FNBuffer + L::dataStart, n);
    if (length)
        *length = n;
    return 0;
}

uint32_t FN_GetConfirmArc(uint32_t number, uint8_t* data, uint16_t* length)
{
    if (!data)
        return FN_ERR_EXCHANGE;
    uint8_t req[5] = {0x41};
    putLe32(req + 1, number);
    uint16_t len = 0;
    uint32_t r = intoFNBuffer(confirmArcLayout, req, sizeof req, &len);
    if (r)
        return r;
    std::memcpy(data, FNBuffer, len);
    if (length)
        *length = len;
    return 0;
}

uint32_t FN_GetUnConfirmArc(uint16_t* count)
{
    namespace L = unconfirmed;
    const uint8_t req[] = {0x42};
    Answer a(L::layout);
    a.need(L::count, count);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (count)
        *count = static_cast<uint16_t>(a.number(L::count));
    return 0;
}

uint32_t FN_GetFiscInfoArc(uint8_t report, uint8_t* date7, char* inn, char* regNumber, uint8_t* tax,
                           uint8_t* mode, uint8_t* extra, uint32_t* fd, uint32_t* fpd)
{
    namespace L = fiscInfo;
    const uint8_t req[] = {0x43, report};
    // The caller's texts are texts whatever the module answers.
    if (inn)
        inn[0] = '\0';
    if (regNumber)
        regNumber[0] = '\0';
    Answer a(L::layout);
    a.need(L::dateTime, date7).need(L::inn, inn).need(L::regNumber, regNumber).need(L::tax, tax);
    a.need(L::mode, mode).need(L::extra, extra).need(L::fd, fd).need(L::fpd, fpd);
    uint32_t r = a.query(req, report == 255 ? 1 : 2);
    if (r)
        return r;
    if (date7)
        a.date(L::dateTime, date7);
    if (inn) {
        std::memcpy(inn, a.bytes(L::inn), 12);
        inn[12] = 0;
    }
    if (regNumber) {
        // The first 16 characters of the number.
        std::memcpy(regNumber, a.bytes(L::regNumber), 16);
        regNumber[16] = 0;
    }
    if (tax)
        *tax = static_cast<uint8_t>(a.number(L::tax));
    if (mode)
        *mode = static_cast<uint8_t>(a.number(L::mode));
    if (extra)
        *extra = static_cast<uint8_t>(a.number(L::extra));
    if (fd)
        *fd = a.number(L::fd);
    if (fpd)
        *fpd = a.number(L::fpd);
    return 0;
}

uint32_t FN_StartFiscArcTLV(uint8_t report)
{
    const uint8_t req[] = {0x44, report, 0xFF, 0xFF};
    uint16_t len = 0;
    return intoFNBuffer(fiscArcLayout, req, sizeof req, &len);
}

uint32_t FN_GetFiscArcTLV(uint8_t* buffer, uint16_t* length, uint16_t capacity)
{
    if (!buffer || !length)
        return 1;
    const uint8_t req[] = {0x47};
    uint16_t len = 0;
    uint32_t r = intoBuffer(nextTlvLayout, req, sizeof req, buffer, capacity, &len);
    if (r)
        return r;
    *length = len;
    return 0;
}

uint32_t FN_StartDocArcTLV(uint32_t number, uint16_t* type, uint16_t* length)
{
    namespace L = docTlv;
    uint8_t req[5] = {0x45};
    putLe32(req + 1, number);
    CLOG(LOG_INFO, "FN_StartDocArcTLV: 0x%08x 0x%02x 0x%02x 0x%02x 0x%02x ", number, req[1], req[2], req[3], req[4]);
    Answer a(L::layout);
    a.need(L::type, type).need(L::length, length);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (type)
        *type = static_cast<uint16_t>(a.number(L::type));
    if (length)
        *length = static_cast<uint16_t>(a.number(L::length));
    return 0;
}

uint32_t FN_GetDocArcTLV(uint8_t* buffer, uint16_t* length, uint16_t capacity)
{
    if (!buffer || !length)
        return 1;
    const uint8_t req[] = {0x46};
    uint16_t len = 0;
    uint32_t r = intoBuffer(nextTlvLayout, req, sizeof req, buffer, capacity, &len);
    if (r)
        return r;
    *length = len;
    return 0;
}

uint32_t FN_Clear()
{
    const uint8_t req[] = {0x60, 0x16};
    return simple(req, sizeof req);
}

uint32_t FN_SetDateTime(uint32_t value)
{
    uint8_t req[5] = {0x65};
    putLe32(req + 1, value);
    return simple(req, sizeof req);
}

uint32_t FN_GetDateTime(uint32_t* value)
{
    namespace L = clockAnswer;
    const uint8_t req[] = {0x66};
    Answer a(L::layout);
    a.need(L::value, value);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (value)
        *value = a.number(L::value);
    return 0;
}

uint32_t FN_GetFreeResources(uint32_t* first, uint32_t* second)
{
    namespace L = resources;
    const uint8_t req[] = {0x64, 0x9B, 0x01};
    FNBufferSize = 0;
    Answer a(L::layout, FNBuffer, FN_BUFFER_SIZE);
    a.need(L::second, second).need(L::first, first);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (second)
        *second = a.number(L::second);
    if (first)
        *first = a.number(L::first);
    return 0;
}

uint32_t FN_GetCounters(uint8_t selector, FN_Counters* record)
{
    namespace L = counters;
    static const int order[4] = {0, 2, 1, 3};
    const uint8_t req[] = {0x36, selector};
    Answer a(L::layout);
    a.need(L::corrections, record);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (!record)
        return 0;
    record->shift = static_cast<uint16_t>(a.number(L::shift));
    record->receipts = a.number(L::count);
    const uint8_t* p = a.bytes(L::blocks);
    for (int i = 0; i < 4; ++i)
        p += ParseFnOperationCounter(&record->op[order[i]], p);
    ParseFnDocumentsCounter(&record->corrections, a.bytes(L::corrections));
    return 0;
}

uint32_t FN_GetShiftCounters(uint8_t selector, uint8_t part, FN_ExtCounters* record)
{
    namespace L = extCounters;
    static const int receiptOrder[4] = {0, 2, 1, 3};
    const uint8_t req[] = {0x36, selector, part};
    const AnswerField& blocks = part == 0 ? L::receipts : L::corrections;
    Answer a(L::layout);
    a.need(blocks, record);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (!record)
        return 0;
    record->shift = static_cast<uint16_t>(a.number(L::shift));
    record->count = a.number(L::count);
    std::memset(record->op, 0, sizeof record->op);
    const uint8_t* p = a.bytes(blocks);
    if (part == 0) {
        for (int i = 0; i < 4; ++i)
            p += ParseFnCounter(&record->op[receiptOrder[i]], p, false);
    } else {
        for (int i = 0; i < 2; ++i)
            p += ParseFnCounter(&record->op[i], p, true);
    }
    return 0;
}

uint32_t FN_GetCalcCounter(uint8_t selector, uint8_t part, FN_OperationCounter* counter)
{
    namespace L = calcCounter;
    const uint8_t req[] = {0x38, selector, part};
    Answer a(L::layout);
    a.need(L::counter, counter);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (counter)
        ParseFnOperationCounter(counter, a.bytes(L::counter));
    return 0;
}

uint32_t FN_GetUnsentDocsCounter(FN_DocumentsCounter* counter)
{
    namespace L = unsentCounter;
    const uint8_t req[] = {0x39};
    Answer a(L::layout);
    a.need(L::counter, counter);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (counter)
        ParseFnDocumentsCounter(counter, a.bytes(L::counter));
    return 0;
}

uint32_t FN_SetUartSpeed(uint32_t speed)
{
    uint8_t req[5] = {0xAB};
    putLe32(req + 1, speed);
    return simple(req, sizeof req);
}

uint32_t FN_GetOperationsCounter(uint8_t selector, uint16_t* shift, uint32_t* counts)
{
    namespace L = opCounter;
    const uint8_t req[] = {0x37, selector};
    Answer a(L::layout);
    a.need(L::shift, shift).need(L::counts, counts);
    uint32_t r = a.query(req, sizeof req);
    if (r)
        return r;
    if (shift)
        *shift = static_cast<uint16_t>(a.number(L::shift));
    if (counts) {
        const uint8_t* p = a.bytes(L::counts);
        for (int i = 0; i < 10; ++i)
            counts[i] = uint32FromFN(p + 4 * i);
    }
    return 0;
}
