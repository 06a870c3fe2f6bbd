// Command channels: receive queues filled by the channel threads (TCP main
// port, RS-232 port) and read byte by byte by the main thread's frame readers;
// the queue of OFD server answers (channel 3), taken whole by the main cycle
// between commands and never mixed into a client's bytes; the reply assembly
// that the main thread sends back to the source of the active command; the
// RS-232 port and its reader thread.
//
// Threads: the TCP server thread and the OFD link thread call
// mutexTcpCallback, the RS-232 thread calls CommandBuffer_RS232ReceiveCallback
// (which answers an ENQ through RS232_Send, the port's one locked writer);
// the OFD relay calls CommandBuffer_WakeMain from the link thread; everything
// else runs on the main thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum { Network_SocketCashSoft = 1, Network_SocketAgent = 2, Network_SocketOfd = 3 };

extern std::atomic<uint8_t> enq_byte_detected;  // bit 0 main, bit 1 agent: ENQ seen on TCP
extern std::atomic<uint8_t> RSActive;           // 1: the main channel's source is the RS-232 port

// Receive side (main thread).
uint16_t CommandBuffer_GetCount();
uint8_t CommandBuffer_GetChar();
uint16_t CommandBuffer_GetRS232Count();
uint16_t CommandBuffer_AgentGetCount();
uint8_t CommandBuffer_AgentGetChar();
void SetRSActive(uint8_t active);
uint8_t GetRSActive();
void CommandBuffer_Init();
// Empties the three receive queues and the OFD answer queue.
void CommandBuffer_Clear();
// Bytes waiting on the main channel (TCP main port or RS-232), whichever is active.
bool CommandBuffer_MainWaiting();
// Bytes waiting on any command channel (main, RS-232, agent).
bool CommandBuffer_AnyWaiting();
// Takes the oldest OFD answer whole; false when none is queued.
bool CommandBuffer_TakeOfdAnswer(std::vector<uint8_t>& answer);
size_t CommandBuffer_OfdAnswerCount();
// Waits until the main channel has bytes (or, between commands, the OFD link
// asks or an answer may be written) or `ticks` 10-ms ticks pass. When the
// cycle has nothing due on time (its idle hook says so), the ticks do not
// bound it: bytes on any command channel or the OFD work end it. Right
// after a wait that input ended, and on more than one CPU, it first looks
// for input for up to 100 us without sleeping; before it sleeps, the log
// lines held by any thread are written (main thread only).
void CommandBuffer_WaitMain(uint32_t ticks);
// Whether the last CommandBuffer_WaitMain lasted its ticks (nothing ended
// it); the answer is given once (main thread only).
bool CommandBuffer_TakeWaitLasted();
// Whether the main cycle has OFD work to serve between commands (the link
// asks, or a queued answer may be written): the core sets it at start-up.
// Without a hook only input ends a wait.
using CycleWorkHook = bool (*)();
void CommandBuffer_SetCycleWorkHook(CycleWorkHook hook);
// Whether the cycle has nothing due on time: no command runs, no frame is
// half read, nothing of it ends at a tick. The start-up sets it; without it
// every wait keeps its ticks.
void CommandBuffer_SetCycleIdleHook(CycleWorkHook hook);
// Any thread: ends a CommandBuffer_WaitMain now.
void CommandBuffer_WakeMain();

// Reply side (main thread).
void CommandBuffer_SendChar(uint8_t byte);
void CommandBuffer_Flush();
void CommandBuffer_EnqCheck();

// Receive callbacks (channel threads). 0 when queued, -1 when refused; for
// channel 3 (an OFD answer, 30..9999 bytes) the answer is queued whole or not
// at all, and a refusal means it was not handed over.
int CommandBuffer_RS232ReceiveCallback(const uint8_t* bytes, uint32_t count);
int CommandBuffer_TcpReceiveCallback(const uint8_t* bytes, uint32_t count, int channel);
int mutexTcpCallback(const uint8_t* bytes, uint32_t count, int channel);

// RS-232 command channel.
int RS232_ServerInit(const char* devicePath, uint32_t baudRate);
int OpenPort(const char* devicePath, uint32_t baudRate);
// Any thread; writes are serialised, so a reply and an ACK never interleave.
int RS232_Send(const uint8_t* bytes, uint32_t count);

// Test hook: replaces the real sends of CommandBuffer_Flush, RS232_Send and
// the ACK answers (channel 0 = RS-232, 1 = TCP main, 2 = TCP agent).
void CommandBuffer_SetSendHook(std::function<void(int channel, const uint8_t* bytes, size_t count)> hook);

// Debug dump of received or sent bytes with the four password bytes after each
// STX masked. `state` carries a frame split across chunks.
void CommandBuffer_LogMasked(const char* func, int line, const uint8_t* bytes, size_t count, int& state);
