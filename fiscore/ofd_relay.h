// OFD document relay: the gate that decides when the next message may be
// read from the fiscal storage module (with the 30-byte session header in
// front), the wait for the server's receipt, and the way back: the server's
// answer is queued by the link thread (channel 3 of the command buffer) and
// written into the module by the main cycle between commands, never as a
// client's command frame. Command 0x77 lets a client hand a receipt over
// itself.
//
// Threads: the main thread owns the module, the register's state and the
// gate. The OFD link thread only asks for a message (OFDRelay_AskMessage) and
// gets a copy back; the main cycle runs the gate and the reading for it
// (OFDRelay_ServeLink), as it writes the answers (OFDRelay_ServeAnswer).
// ConfirmationTimer is written by the main thread and read by the link.
#pragma once
#include "network_linux.h"  // ConfirmationTimer, OFD_ASK_PENDING, OFD_HEADER_SIZE

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr uint16_t OFD_HEADER_FLAGS = 20;         // 0x0014
constexpr uint32_t OFD_CONFIRMATION_TICKS = 30000;  // 300 s
constexpr uint16_t OFD_RECEIPT_MAX = 512;
// A message whose receipt the module refused goes again only after a pause:
// 5 s at first, doubled after each further refusal up to the confirmation
// wait; an accepted receipt starts it over.
constexpr uint32_t OFD_REFUSED_PAUSE_TICKS = 500;

// The session header of the message being read.
extern uint8_t OFDH[OFD_HEADER_SIZE];

// Fills OFDH: signature, session version, application version of the
// registered format, module number, `length` and `flags`. Callers clear it first.
void FillOFDHeader(uint16_t flags, uint16_t length);

// Main thread. The gate and the reading. `length`: the buffer's capacity on entry, the
// bytes read (header and message) on return. 0 when a message is in the
// buffer; 0x20 not now; 0x48 no message waiting; or a storage error.
uint32_t OFDProcess(uint8_t* buffer, uint16_t* length);
uint32_t GetOFDDocTCP(uint8_t* buffer, uint16_t* length);

// Main cycle, between commands: writes one queued OFD answer into the storage
// module. True when an answer was taken.
bool OFDRelay_ServeAnswer();
// Main thread: a queued answer may be written now (no command running, no
// archive reading of command 0x78 in its steps).
bool OFDRelay_MayServeAnswer();

// The link thread's request for the next message.
// OFD_ASK_PENDING: asked, the main cycle has not answered yet (the link asks
// again); otherwise what OFDProcess gave, with the message copied into
// `buffer` and `length` as for OFDProcess. Waits up to OFD_ASK_WAIT_MS for the
// answer (not at all when the ticks are driven by hand).
constexpr unsigned OFD_ASK_WAIT_MS = 300;
uint32_t OFDRelay_AskMessage(uint8_t* buffer, uint16_t* length);
// Main cycle, after each command step: when the link asks, runs OFDProcess
// for it and hands the result over. True when a request was served.
bool OFDRelay_ServeLink();
// Any thread: the link waits for an answer to its request.
bool OFDRelay_LinkAsking();
// Main cycle: the link's request has waited at least `ticks`.
bool OFDRelay_AskWaited(uint32_t ticks);
// Main thread: what the gate or the module's queue of messages depends on
// may have changed (a command began or ended, a frame was taken or dropped,
// an answer was written): a link that found nothing to send asks again.
void OFDRelay_NoteChange();
// Link thread, after an answer with nothing to send: waits until the main
// cycle notes a change, until a running ConfirmationTimer runs out, or,
// after a storage error, for OFD_RETRY_TICKS at most. Not at all when the
// ticks are driven by hand.
constexpr uint32_t OFD_RETRY_TICKS = 30;
void OFDRelay_AwaitChange();
// Drops a request and an answer not taken yet, and the refusal pause (the
// link starts over).
void OFDRelay_CancelAsk();

// The answer of the OFD server (header and receipt) into the module
// (internal command 0x85; no reply). Returns the command's result. A receipt
// the module refuses holds the next reading back for the refusal pause.
uint8_t FnPutOFDDocTCP(const uint8_t* answer, size_t size);

// Command 0x77: request fields: receipt length, receipt as hexadecimal digits;
// reply: the module's answer code and its data in hexadecimal.
uint8_t FnSendConfirm();
