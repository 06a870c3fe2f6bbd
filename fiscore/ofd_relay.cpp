// OFD document relay. The storage module offers its oldest unsent message
// until the OFD's receipt for it is written back, so nothing here has to
// remember a message: a reading that is cut short, an answer that is lost or
// refused, all end in the same message being read and sent again (at once,
// when ConfirmationTimer runs out, or after the refusal pause: a server whose
// receipts the module refuses would otherwise get the message in a tight loop).
#include "ofd_relay.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "cycle.h"
#include "devices.h"
#include "ffunc.h"
#include "fn_info.h"
#include "fn_linux.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "timer.h"

#include "platform/ticks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <vector>

uint8_t OFDH[OFD_HEADER_SIZE];

namespace {

constexpr uint16_t OFD_PIECE = 256;
constexpr uint16_t FIRST_PIECE_SPACE = 994;
constexpr uint16_t PIECE_SPACE = 1024;
constexpr size_t OFD_ANSWER_SPACE = 4761;  // the module's answer work area
constexpr uint8_t EXCH_READING = 0x40;  // FN_GetExchState: a message reading is open
constexpr uint32_t DEVICE_TYPE_NO_WAIT = 58;
constexpr uint8_t CMD_PRINTER_STATUS = 0x04;
constexpr uint32_t OFD_NO_MESSAGE = 0x48;
// A deadline no wait reaches (the ticks compare as signed 32-bit numbers).
constexpr uint32_t TICKS_FOREVER = 0x7FFFFFFF;

void putLE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The link's request and the main cycle's answer to it. The link sets
// `asked`; the main cycle reads the message and sets `answered`, and the link
// takes it. The main cycle counts its changes in `changes`; an answer
// records the count it was made at, and the link, having nothing to send,
// waits for the count to move. Only these fields cross the threads, under
// `mutex`.
struct LinkMailbox {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> asked{false};
    bool answered = false;
    uint32_t result = 0;
    uint16_t capacity = 0;
    uint32_t askedAt = 0;
    std::vector<uint8_t> message;
    uint64_t changes = 0;
    uint64_t answeredAt = 0;   // `changes` when the last answer was made
    uint32_t lastResult = 0;   // of the last answer taken
    bool awaiting = false;     // the link waits for a change
};
LinkMailbox g_link;

// The pause after the last refused receipt; 0 after an accepted one. Set by
// the main thread; the link's start-over clears it.
std::atomic<uint32_t> g_refusedPause{0};

// A host command is on its way in (or running): the storage module is its.
// Main thread, like everything the gate reads.
bool hostBusy()
{
    if (nTypeKKM == DEVICE_TYPE_NO_WAIT)
        return false;
    if (is_cmd_active != 0 && CurrCmdToExec != CMD_PRINTER_STATUS)
        return true;
    return IncomingCmdStep != 0;
}

bool deadlineRunning()
{
    uint32_t deadline = ConfirmationTimer.load();
    return deadline != 0 && static_cast<int32_t>(Timer_GetCounter() - deadline) < 0;
}

std::string hexOf(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 0x0F]);
    }
    return s;
}

} // namespace

void FillOFDHeader(uint16_t flags, uint16_t length)
{
    static const uint8_t signature[6] = {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2};
    std::memcpy(OFDH, signature, sizeof signature);
    uint16_t appVersion;
    switch (GetFfdVersion()) {
    case 3: appVersion = 0x1001; break;
    case 2: appVersion = 0x0501; break;
    default: appVersion = 0x0001; break;
    }
    putLE16(OFDH + 6, appVersion);
    // The number's terminating zero falls on byte 24, which the length covers.
    std::memcpy(OFDH + 8, FN_No, 16);
    OFDH[24] = 0;
    putLE16(OFDH + 24, length);
    putLE16(OFDH + 26, flags);
    putLE16(OFDH + 28, 0);
}

uint32_t OFDProcess(uint8_t* buffer, uint16_t* length)
{
    if (hostBusy())
        return RESULT_OFD_NOT_NOW;
    if (Status & STATUS_NOT_FISCAL)
        return RESULT_OFD_NOT_NOW;
    if (FatalStatus != 0)
        return RESULT_OFD_NOT_NOW;
    if (Reg[REGIST_WORK_MODE] & REG_MODE_AUTONOMOUS)
        return RESULT_OFD_NOT_NOW;
    if (deadlineRunning())
        return RESULT_OFD_NOT_NOW;
    // A server's answer not yet written into the module: its message is still
    // the module's first, and reading it now would send it again (its wait
    // may have run out while the server was silent).
    if (CommandBuffer_OfdAnswerCount() != 0)
        return RESULT_OFD_NOT_NOW;
    std::lock_guard<std::mutex> lk(ofd_mutex);
    return GetOFDDocTCP(buffer, length);
}

uint32_t GetOFDDocTCP(uint8_t* buffer, uint16_t* length)
{
    const uint16_t capacity = *length;
    *length = 0;
    uint8_t state = 0;
    uint16_t messages = 0;
    uint32_t firstUnsent = 0;
    uint32_t r = FN_GetExchState(&state, &messages, &firstUnsent, nullptr);
    if (r != 0)
        return r;
    if (messages == 0)
        return OFD_NO_MESSAGE;
    if (state & EXCH_READING)
        FN_EndOFD(1);
    FN_Connect(0);
    if ((r = FN_Connect(1)) != 0)
        return r;
    uint16_t size = 0;
    if ((r = FN_StartOFD(&size)) != 0)
        return r;

    std::memset(OFDH, 0, sizeof OFDH);
    FillOFDHeader(OFD_HEADER_FLAGS, size);
    ConfirmationTimer = Timer_GetCounter() + OFD_CONFIRMATION_TICKS;
    if (static_cast<uint32_t>(OFD_HEADER_SIZE) + size > capacity) {
        // It can never be sent from this buffer: say so every time it comes
        // up, and leave the module's reading closed for the next try.
        CLOG(LOG_ERROR, "OFD message of %u bytes does not fit the buffer of %u", static_cast<unsigned>(size),
             static_cast<unsigned>(capacity));
        FN_EndOFD(1);
        return RESULT_OFD_NOT_NOW;
    }

    uint16_t offset = 0;
    while (offset < size) {
        if (nTypeKKM != DEVICE_TYPE_NO_WAIT && CommandBuffer_MainWaiting()) {
            // A command is arriving: it is served first, the message read again later.
            ConfirmationTimer = 0;
            FN_EndOFD(0);
            return RESULT_OFD_NOT_NOW;
        }
        uint16_t piece = static_cast<uint16_t>(size - offset < OFD_PIECE ? size - offset : OFD_PIECE);
        uint16_t space = offset == 0 ? FIRST_PIECE_SPACE : PIECE_SPACE;
        uint16_t room = static_cast<uint16_t>(capacity - OFD_HEADER_SIZE - offset);
        if (space > room)
            space = room;
        r = FN_ReadOFD(buffer + OFD_HEADER_SIZE + offset, offset, &piece, space);
        if (r != 0)
            return r;
        if (piece == 0) {
            CLOG(LOG_ERROR, "OFD message reading stopped at %u of %u bytes", static_cast<unsigned>(offset),
                 static_cast<unsigned>(size));
            FN_EndOFD(1);
            return RESULT_OFD_NOT_NOW;
        }
        if (offset == 0)
            std::memcpy(buffer, OFDH, OFD_HEADER_SIZE);
        offset = static_cast<uint16_t>(offset + piece);
    }
    *length = static_cast<uint16_t>(OFD_HEADER_SIZE + offset);
    CLOG(LOG_DEBUG, "End of packet sending.");
    return FN_EndOFD(0);
}

bool OFDRelay_MayServeAnswer() { return is_cmd_active == 0 && !FnInfo_ArchiveHoldActive(); }

uint32_t OFDRelay_AskMessage(uint8_t* buffer, uint16_t* length)
{
    const uint16_t capacity = *length;
    *length = 0;
    std::unique_lock<std::mutex> lk(g_link.mutex);
    if (!g_link.answered && !g_link.asked) {
        g_link.capacity = capacity;
        g_link.askedAt = Timer_GetCounter();
        g_link.asked = true;
        lk.unlock();
        CommandBuffer_WakeMain();
        lk.lock();
    }
    if (!g_link.answered && !Platform_TicksManual())
        g_link.done.wait_for(lk, std::chrono::milliseconds(OFD_ASK_WAIT_MS), [] { return g_link.answered; });
    if (!g_link.answered)
        return OFD_ASK_PENDING;
    g_link.answered = false;
    const uint32_t result = g_link.result;
    g_link.lastResult = result;
    if (result == 0) {
        const size_t n = g_link.message.size() < capacity ? g_link.message.size() : capacity;
        std::memcpy(buffer, g_link.message.data(), n);
        *length = static_cast<uint16_t>(n);
    }
    g_link.message.clear();
    return result;
}

bool OFDRelay_ServeLink()
{
    if (!g_link.asked.load())
        return false;
    uint16_t capacity;
    {
        std::lock_guard<std::mutex> lk(g_link.mutex);
        capacity = g_link.capacity;
    }
    std::vector<uint8_t> message(capacity);
    uint16_t length = capacity;
    const uint32_t result = OFDProcess(message.data(), &length);
    message.resize(result == 0 ? length : 0);
    {
        std::lock_guard<std::mutex> lk(g_link.mutex);
        // A request dropped meanwhile (the link started over) gets no answer.
        if (!g_link.asked.load())
            return true;
        g_link.message = std::move(message);
        g_link.result = result;
        g_link.answeredAt = g_link.changes;
        g_link.answered = true;
        g_link.asked = false;
    }
    g_link.done.notify_all();
    return true;
}

bool OFDRelay_LinkAsking() { return g_link.asked.load(); }

bool OFDRelay_AskWaited(uint32_t ticks)
{
    if (!g_link.asked.load())
        return false;
    std::lock_guard<std::mutex> lk(g_link.mutex);
    return Timer_GetCounter() - g_link.askedAt >= ticks;
}

void OFDRelay_NoteChange()
{
    bool wake;
    {
        std::lock_guard<std::mutex> lk(g_link.mutex);
        ++g_link.changes;
        wake = g_link.awaiting;
    }
    // Only a waiting link costs a wake: a burst of commands notes many
    // changes while the link's one request waits for its answer.
    if (wake)
        g_link.done.notify_all();
}

void OFDRelay_AwaitChange()
{
    if (Platform_TicksManual())
        return;
    std::unique_lock<std::mutex> lk(g_link.mutex);
    const uint32_t result = g_link.lastResult;
    uint32_t deadline = Timer_GetCounter() + TICKS_FOREVER;
    if (result != RESULT_OFD_NOT_NOW && result != OFD_NO_MESSAGE)
        deadline = Timer_GetCounter() + OFD_RETRY_TICKS;  // the module may answer again by itself
    else if (deadlineRunning())
        deadline = ConfirmationTimer.load();
    const uint64_t seen = g_link.answeredAt;
    g_link.awaiting = true;
    Platform_TickWaitUntil(g_link.done, lk, deadline, [seen] { return g_link.changes != seen; });
    g_link.awaiting = false;
}

void OFDRelay_CancelAsk()
{
    {
        std::lock_guard<std::mutex> lk(g_link.mutex);
        g_link.asked = false;
        g_link.answered = false;
        g_link.message.clear();
        ++g_link.changes;  // a link waiting for a change starts over too
        g_refusedPause = 0;
    }
    g_link.done.notify_all();
}

bool OFDRelay_ServeAnswer()
{
    if (!OFDRelay_MayServeAnswer())
        return false;
    std::vector<uint8_t> answer;
    if (!CommandBuffer_TakeOfdAnswer(answer))
        return false;
    uint8_t result;
    {
        std::lock_guard<std::mutex> lk(ofd_mutex);
        result = FnPutOFDDocTCP(answer.data(), answer.size());
    }
    if (result != 0)
        CLOG(LOG_WARN, "OFD answer of %u bytes not written: error %02X", static_cast<unsigned>(answer.size()), result);
    // Its message left the module's queue, or its refusal pause began.
    OFDRelay_NoteChange();
    return true;
}

uint8_t FnPutOFDDocTCP(const uint8_t* answer, size_t size)
{
    if (size < OFD_HEADER_SIZE) {
        CLOG(LOG_DEBUG, "Too small answer size from OFD.");
        return 3;
    }
    if (size > OFD_ANSWER_SPACE) {
        CLOG(LOG_DEBUG, "Not enough space for OFD answer.");
        return 3;
    }
    uint16_t receiptSize = static_cast<uint16_t>(answer[24] | (answer[25] << 8));
    if (receiptSize > OFD_RECEIPT_MAX || OFD_HEADER_SIZE + static_cast<size_t>(receiptSize) > size) {
        CLOG(LOG_DEBUG, "Too big OFD answer size.");
        return 3;
    }
    uint8_t code = 0;
    uint8_t message[600];
    uint16_t length = receiptSize;
    uint32_t r = FN_SendConfirm(&length, answer + OFD_HEADER_SIZE, &code, message);
    // No one waits for this reply: the module's verdict goes to the log.
    if (r != 0) {
        const uint32_t last = g_refusedPause.load();
        const uint32_t pause = last == 0 ? OFD_REFUSED_PAUSE_TICKS : std::min(last * 2, OFD_CONFIRMATION_TICKS);
        g_refusedPause = pause;
        const uint32_t deadline = Timer_GetCounter() + pause;
        ConfirmationTimer = deadline != 0 ? deadline : 1;
        CLOG(LOG_WARN, "OFD receipt refused by the storage: %u; the message goes again in %u s",
             static_cast<unsigned>(r), static_cast<unsigned>(pause / 100));
        return 0;
    }
    g_refusedPause = 0;
    CLOG(LOG_INFO, "OFD receipt written: code %u", static_cast<unsigned>(code));
    if (length)
        CLOGB(LOG_DEBUG, message, length);
    CLOG(LOG_ERROR, "ConfirmationTimer = 0");
    ConfirmationTimer = 0;
    return 0;
}

uint8_t FnSendConfirm()
{
    uint32_t receiptSize = 0;
    uint8_t r = ReadParamLong(&receiptSize, 1);
    if (r != 0)
        return r;
    if (receiptSize > OFD_RECEIPT_MAX)
        return 3;
    uint16_t digits = 0;
    r = ReadParam(&digits, 0, PARAM_MAX);
    if (r != 0)
        return r;
    // The digits must cover the whole receipt: nothing is read past the request.
    if (digits < 2 * receiptSize)
        return 3;
    uint8_t receipt[OFD_RECEIPT_MAX];
    for (uint32_t i = 0; i < receiptSize; ++i)
        if (HexToByte(Param + 2 * i, receipt + i) != 0)
            return 3;
    uint8_t code = 0;
    uint8_t message[600];
    uint16_t length = static_cast<uint16_t>(receiptSize);
    uint32_t result = FN_SendConfirm(&length, receipt, &code, message);
    char text[8];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(code));
    WriteParam(text);
    if (length > 0)
        WriteParam(hexOf(message, length).c_str());
    return static_cast<uint8_t>(result);
}
