// OFD document relay: the gate that lets the OFD link thread read the next
// message from the fiscal storage module (with the 30-byte session header in
// front), the wait for the server's receipt, and the way back: the server's
// answer is queued by the link thread (channel 3 of the command buffer) and
// written into the module by the main cycle between commands, never as a
// client's command frame. Command 0x77 lets a client hand a receipt over
// itself.
//
// Threads: OFDProcess and GetOFDDocTCP run on the OFD link thread under
// ofd_mutex; OFDRelay_ServeAnswer, FnPutOFDDocTCP and FnSendConfirm run on
// the main thread. ConfirmationTimer is written by both.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr uint16_t OFD_HEADER_SIZE = 30;
constexpr uint16_t OFD_HEADER_FLAGS = 20;         // 0x0014
constexpr uint32_t OFD_CONFIRMATION_TICKS = 30000;  // 300 s
constexpr uint16_t OFD_RECEIPT_MAX = 512;

// Tick until which no further message is read while a receipt is awaited;
// 0: not waiting.
extern std::atomic<uint32_t> ConfirmationTimer;
// The session header of the message being read.
extern uint8_t OFDH[OFD_HEADER_SIZE];
// Held by the link thread while it queues an answer, and by a reading of the
// storage archive (command 0x78) across its steps.
extern std::mutex write_ofd_c;

// Fills OFDH: signature, session version, application version of the
// registered format, module number, `length` and `flags`. Callers clear it first.
void FillOFDHeader(uint16_t flags, uint16_t length);

// The gate and the reading. `length`: the buffer's capacity on entry, the
// bytes read (header and message) on return. 0 when a message is in the
// buffer; 0x20 not now; 0x48 no message waiting; or a storage error.
uint32_t OFDProcess(uint8_t* buffer, uint16_t* length);
uint32_t GetOFDDocTCP(uint8_t* buffer, uint16_t* length);

// Main cycle, between commands: writes one queued OFD answer into the storage
// module. True when an answer was taken.
bool OFDRelay_ServeAnswer();

// The answer of the OFD server (header and receipt) into the module
// (internal command 0x85; no reply). Returns the command's result.
uint8_t FnPutOFDDocTCP(const uint8_t* answer, size_t size);

// Command 0x77: request fields: receipt length, receipt as hexadecimal digits;
// reply: the module's answer code and its data in hexadecimal.
uint8_t FnSendConfirm();
