// Receive queues, reply assembly and the RS-232 command channel.
// Invariants: a push into a queue is all or nothing; a reply goes back to the
// source of its command (RSActive and is_cmd_active are not changed while a
// command runs); the main thread is the only consumer and the only sender of
// replies and of the TCP ACKs. The RS-232 reader thread sends one thing, the
// ACK of an ENQ, at once; so every write to the serial port, and every change
// of its descriptor, goes through one lock (serialWrite). OFD answers never
// enter a client's byte stream: they wait whole in their own queue, so no
// client frame can pose as one.
#include "command_buffer_linux.h"

#include "CLogHelper.h"
#include "cycle_state.h"
#include "network_linux.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "solum_buffer.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

std::atomic<uint8_t> enq_byte_detected{0};
std::atomic<uint8_t> RSActive{1};

namespace {

constexpr uint8_t ENQ = 0x05, ACK = 0x06, CAN = 0x18, STX = 0x02;

QueueBuffer recvRSCashBuffer(50000);
QueueBuffer recvCashBuffer(50000);
QueueBuffer recvAgentBuffer(50000);

// How long a wait in a burst of commands looks for the next frame before it
// sleeps: about the cycle's own pause.
constexpr std::chrono::microseconds BURST_LOOK{100};

// OFD server answers, each whole, bounded in bytes like the main queue.
constexpr size_t OFD_ANSWERS_LIMIT = 20480;
std::mutex g_ofdAnswersMutex;
// Atomic only so that a test may set it while an older thread still runs.
std::atomic<CycleWorkHook> g_cycleWork{nullptr};
std::atomic<CycleWorkHook> g_cycleIdle{nullptr};
std::deque<std::vector<uint8_t>> g_ofdAnswers;
size_t g_ofdAnswerBytes = 0;

std::vector<uint8_t> sendRSBuffer;
std::vector<uint8_t> sendBuffer;

// Wakes the main-channel reader as soon as bytes arrive.
// A post after each arrival; the waiter checks again after every wake, so
// a post it did not wait for costs it one more check, and none is lost.
// (A semaphore wakes the waiter with one system call on each side.)
struct WakeSemaphore {
    sem_t sem;
    WakeSemaphore() { sem_init(&sem, 0, 0); }  // never destroyed: posters may outlive main
} g_wake;

// The main thread's last wait slept its ticks through (main thread only).
bool g_waitLasted = false;

std::mutex g_tcpCallbackMutex;
std::mutex g_rsCallbackMutex;

// Set by tests while channel threads may send: read under its own lock.
std::mutex g_sendHookMutex;
std::function<void(int, const uint8_t*, size_t)> g_sendHook;

// True when a test's hook took the bytes in place of the channel.
bool sendThroughHook(int channel, const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> lk(g_sendHookMutex);
    if (!g_sendHook)
        return false;
    c_log_flush();  // as before a channel's write
    g_sendHook(channel, bytes, count);
    return true;
}

// RS-232 port state shared between the main thread (sends, reconfiguration)
// and the port's reader thread. g_serialMutex covers every write to the port,
// the masking state of its debug dump and every change of RS232fd, so a write
// never lands in a descriptor closed or reused meanwhile.
std::mutex g_serialMutex;
std::atomic<int> RS232fd{-1};
std::mutex g_rsConfigMutex;
std::string RSNewPort;
std::atomic<uint32_t> RSNewBRate{0};

void wakeMain()
{
    int posted = 0;
    if (sem_getvalue(&g_wake.sem, &posted) != 0 || posted < 1)
        sem_post(&g_wake.sem);
}

void sendAck(int channel)
{
    const uint8_t ack = ACK;
    if (sendThroughHook(channel, &ack, 1))
        return;
    if (channel == 0)
        RS232_Send(&ack, 1);
    else
        Network_Send(channel, &ack, 1);
}

speed_t speedFor(uint32_t rate, bool& ok)
{
    ok = true;
    switch (rate) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: ok = false; return B0;
    }
}

void closePort()
{
    std::lock_guard<std::mutex> lk(g_serialMutex);
    int fd = RS232fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void RS232ThreadFunction(std::string path, uint32_t rate)
{
    if (OpenPort(path.c_str(), rate) != 0)
        return;
    RSNewBRate = 0;
    uint8_t chunk[512];
    for (;;) {
        size_t n = 0;
        for (;;) {
            uint32_t newRate = RSNewBRate.load();
            if (newRate != 0) {
                std::string newPath;
                {
                    std::lock_guard<std::mutex> lk(g_rsConfigMutex);
                    newPath = RSNewPort;
                }
                if (OpenPort(newPath.c_str(), newRate) != 0)
                    return;
                RSNewBRate = 0;
            }
            int fd = RS232fd.load();
            uint8_t b;
            ssize_t r = fd >= 0 ? ::read(fd, &b, 1) : -1;
            if (r == 1) {
                chunk[n++] = b;
                if (n == sizeof chunk)
                    break;
                continue;
            }
            if (n > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lk(g_rsCallbackMutex);
        while (CommandBuffer_RS232ReceiveCallback(chunk, static_cast<uint32_t>(n)) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace

void CommandBuffer_SetSendHook(std::function<void(int, const uint8_t*, size_t)> hook)
{
    std::lock_guard<std::mutex> lk(g_sendHookMutex);
    g_sendHook = std::move(hook);
}

void CommandBuffer_WakeMain() { wakeMain(); }

void CommandBuffer_LogMasked(const char* func, int line, const uint8_t* bytes, size_t count, int& state)
{
    if (c_log_getLvl() < LOG_DEBUG)
        return;
    std::vector<uint8_t> copy(bytes, bytes + count);
    for (auto& b : copy) {
        if (state > 0) {
            b = '*';
            --state;
        } else if (b == STX) {
            state = 4;
        }
    }
    c_logb(func, line, LOG_DEBUG, copy.data(), copy.size());
}

uint16_t CommandBuffer_GetCount()
{
    size_t n = RSActive ? recvRSCashBuffer.size() : recvCashBuffer.size();
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

uint8_t CommandBuffer_GetChar() { return RSActive ? recvRSCashBuffer.pop() : recvCashBuffer.pop(); }

uint16_t CommandBuffer_GetRS232Count()
{
    size_t n = recvRSCashBuffer.size();
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

uint16_t CommandBuffer_AgentGetCount()
{
    if (RSActive)
        return 0;
    size_t n = recvAgentBuffer.size();
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

uint8_t CommandBuffer_AgentGetChar() { return RSActive ? 0 : recvAgentBuffer.pop(); }

void SetRSActive(uint8_t active) { RSActive = active; }
uint8_t GetRSActive() { return RSActive; }

void CommandBuffer_Init()
{
    recvRSCashBuffer.maxCount(20480);
    recvCashBuffer.maxCount(20480);
    recvAgentBuffer.maxCount(256);
}

void CommandBuffer_Clear()
{
    recvRSCashBuffer.clear();
    recvCashBuffer.clear();
    recvAgentBuffer.clear();
    std::lock_guard<std::mutex> lk(g_ofdAnswersMutex);
    g_ofdAnswers.clear();
    g_ofdAnswerBytes = 0;
}

bool CommandBuffer_MainWaiting() { return recvRSCashBuffer.size() > 0 || recvCashBuffer.size() > 0; }

bool CommandBuffer_AnyWaiting() { return CommandBuffer_MainWaiting() || recvAgentBuffer.size() > 0; }

bool CommandBuffer_TakeOfdAnswer(std::vector<uint8_t>& answer)
{
    std::lock_guard<std::mutex> lk(g_ofdAnswersMutex);
    if (g_ofdAnswers.empty())
        return false;
    answer = std::move(g_ofdAnswers.front());
    g_ofdAnswers.pop_front();
    g_ofdAnswerBytes -= answer.size();
    return true;
}

void CommandBuffer_SetCycleWorkHook(CycleWorkHook hook) { g_cycleWork.store(hook); }

void CommandBuffer_SetCycleIdleHook(CycleWorkHook hook) { g_cycleIdle.store(hook); }

size_t CommandBuffer_OfdAnswerCount()
{
    std::lock_guard<std::mutex> lk(g_ofdAnswersMutex);
    return g_ofdAnswers.size();
}

void CommandBuffer_WaitMain(uint32_t ticks)
{
    if (Platform_TicksManual())
        return;
    // An idle cycle has nothing to do until something arrives: its wait has
    // no time limit, and bytes on any channel end it (the cycle picks the
    // source). Otherwise the caller's ticks bound it (a frame's stall, a
    // command's own wait for bytes). Asked again after every wake.
    auto idle = [] {
        CycleWorkHook hook = g_cycleIdle.load();
        return hook && hook();
    };
    // Between commands an OFD answer the cycle may write, or the link's
    // request for a message, also ends the wait: the cycle serves them.
    auto ready = [&idle] {
        if (CommandBuffer_GetCount() > 0)
            return true;
        // Between commands a recorded ENQ is answered by the next cycle: its
        // byte may already have been read (and skipped) by this one's reader.
        if (is_cmd_active == 0 && enq_byte_detected.load() != 0)
            return true;
        if ((CommandBuffer_MainWaiting() || CommandBuffer_AgentGetCount() > 0) && idle())
            return true;
        CycleWorkHook work = g_cycleWork.load();
        return is_cmd_active == 0 && work && work();
    };
    g_waitLasted = false;
    // The steady clock is CLOCK_MONOTONIC, the semaphore's clock below.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(10) * ticks;
    // In a burst of commands the next frame comes tens of microseconds after
    // the last reply. Waking a sleeper on an idle CPU costs more than that,
    // so after a wait that input ended the next one first looks for input
    // without sleeping for a while, yielding the CPU to any thread that
    // wants it. On one CPU, looking would only hold up the thread that
    // brings the bytes. (Measured on a loaded machine: without the look the
    // status round trip grew from 2 to up to 4 echoes, and a receipt took no
    // less CPU.)
    static const bool manyCpus = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    static bool inBurst = false;
    if (manyCpus && inBurst) {
        const Clock::time_point lookEnd = std::min(end, start + BURST_LOOK);
        do {
            if (ready())
                return;
            sched_yield();
        } while (Clock::now() < lookEnd);
    }
    // Only a frame's bytes start a burst: the OFD work that ends a wait is
    // not followed by another at once.
    auto framed = [] { return CommandBuffer_GetCount() > 0; };
    inBurst = false;
    if (ready()) {
        inBurst = framed();
        return;
    }
    // Lines another thread holds (the TCP reader's, of bytes no frame took)
    // go out before this thread sleeps: their holder waits without a limit.
    c_log_flush();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    while (!ready()) {
        if (idle()) {
            sem_wait(&g_wake.sem);  // an interrupted wait only checks again
            continue;
        }
        if (sem_clockwait(&g_wake.sem, CLOCK_MONOTONIC, &deadline) != 0 && errno == ETIMEDOUT) {
            g_waitLasted = true;
            return;
        }
    }
    inBurst = framed();
}

bool CommandBuffer_TakeWaitLasted()
{
    const bool lasted = g_waitLasted;
    g_waitLasted = false;
    return lasted;
}

void CommandBuffer_SendChar(uint8_t byte)
{
    if (RSActive)
        sendRSBuffer.push_back(byte);
    else
        sendBuffer.push_back(byte);
}

void CommandBuffer_Flush()
{
    // A reply is at most one largest frame; the scratch area bounds what is sent.
    static uint8_t scratch[4128];
    bool rs = RSActive;
    std::vector<uint8_t>& assembly = rs ? sendRSBuffer : sendBuffer;
    size_t n = assembly.size() < sizeof scratch ? assembly.size() : sizeof scratch;
    std::memcpy(scratch, assembly.data(), n);
    assembly.clear();
    int channel = rs ? 0 : (is_cmd_active == 2 ? Network_SocketAgent : Network_SocketCashSoft);
    if (sendThroughHook(channel, scratch, n))
        return;
    if (rs)
        RS232_Send(scratch, static_cast<uint32_t>(n));
    else
        Network_Send(channel, scratch, static_cast<uint32_t>(n));
}

void CommandBuffer_EnqCheck()
{
    // One ACK per recorded ENQ: the main channel first, then the agent client.
    if (enq_byte_detected.fetch_and(static_cast<uint8_t>(~0x01)) & 0x01)
        sendAck(RSActive ? 0 : Network_SocketCashSoft);
    if (enq_byte_detected.fetch_and(static_cast<uint8_t>(~0x02)) & 0x02)
        sendAck(Network_SocketAgent);
}

int CommandBuffer_RS232ReceiveCallback(const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] == ENQ && (OnLineFlag & 0x80))
            sendAck(0);
        if (bytes[i] == CAN)
            OnLineFlag |= 0x01;
    }
    if (!recvRSCashBuffer.push(bytes, count))
        return -1;
    wakeMain();
    return 0;
}

int CommandBuffer_TcpReceiveCallback(const uint8_t* bytes, uint32_t count, int channel)
{
    switch (channel) {
    case Network_SocketOfd: {
        if (count < 30 || count > 9999)
            return -1;
        {
            std::lock_guard<std::mutex> lk(g_ofdAnswersMutex);
            if (g_ofdAnswerBytes + count > OFD_ANSWERS_LIMIT)
                return -1;
            g_ofdAnswers.emplace_back(bytes, bytes + count);
            g_ofdAnswerBytes += count;
        }
        wakeMain();
        return 0;
    }
    case Network_SocketCashSoft:
        for (uint32_t i = 0; i < count; ++i) {
            if (bytes[i] == ENQ && (OnLineFlag & 0x80))
                enq_byte_detected |= 0x01;
            if (bytes[i] == CAN)
                OnLineFlag |= 0x01;
        }
        if (!recvCashBuffer.push(bytes, count))
            return -1;
        wakeMain();
        return 0;
    case Network_SocketAgent:
        for (uint32_t i = 0; i < count; ++i)
            if (bytes[i] == ENQ && (OnLineFlag & 0x80))
                enq_byte_detected |= 0x02;
        if (!recvAgentBuffer.push(bytes, count))
            return -1;
        wakeMain();
        return 0;
    default:
        return 0;
    }
}

int mutexTcpCallback(const uint8_t* bytes, uint32_t count, int channel)
{
    std::lock_guard<std::mutex> lk(g_tcpCallbackMutex);
    return CommandBuffer_TcpReceiveCallback(bytes, count, channel);
}

int RS232_ServerInit(const char* devicePath, uint32_t baudRate)
{
    std::string path = devicePath ? devicePath : "";
    if (RS232fd.load() == -1) {
        std::thread(RS232ThreadFunction, path, baudRate).detach();
        return 0;
    }
    if (!path.empty()) {
        {
            std::lock_guard<std::mutex> lk(g_rsConfigMutex);
            RSNewPort = path;
        }
        RSNewBRate = baudRate;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return 0;
}

int OpenPort(const char* devicePath, uint32_t baudRate)
{
    closePort();
    std::string path = Platform_Path(devicePath ? devicePath : "");
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        CLOG(LOG_ERROR, "Couldn't open port \"%s\"\n", devicePath ? devicePath : "");
        return 1;
    }
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    tcgetattr(fd, &tio);
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    bool ok;
    speed_t sp = speedFor(baudRate, ok);
    if (!ok) {
        CLOG(LOG_ERROR, "Warning: Baudrate not supported!\n");
        ::close(fd);
        return 1;
    }
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
    tio.c_oflag |= OPOST;
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8 | CREAD | CLOCAL;
    tio.c_lflag |= IEXTEN;
    tio.c_iflag &= ~IGNCR;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    tcflush(fd, TCIOFLUSH);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lk(g_serialMutex);
        RS232fd = fd;
    }
    std::printf("Open RS-232 <%s> baudrate=%d\n", devicePath, static_cast<int>(baudRate));
    std::fflush(stdout);
    CLOG(LOG_INFO, "Open RS-232 <%s> baudrate=%d", devicePath, static_cast<int>(baudRate));
    return 0;
}

int RS232_Send(const uint8_t* bytes, uint32_t count)
{
    CLOG(LOG_INFO, "Send command RS232(%d)", static_cast<int>(count));
    if (sendThroughHook(0, bytes, count))
        return static_cast<int>(count);
    std::lock_guard<std::mutex> lk(g_serialMutex);
    static int maskState = 0;
    CommandBuffer_LogMasked(__func__, __LINE__, bytes, count, maskState);
    c_log_flush();  // held lines reach the file before the bytes leave
    int fd = RS232fd.load();
    if (fd < 0)
        return 0;
    ssize_t n = ::write(fd, bytes, count);
    return static_cast<int>(n);
}
