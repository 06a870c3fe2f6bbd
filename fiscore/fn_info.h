// Command 0x78: direct access to the fiscal storage module through numbered
// requests (identity, status, shift and exchange state, registration data,
// archive documents and receipts as hexadecimal digits, the module's clock
// and resources, a client-driven reading of the next OFD message).
//
// Main thread only, under ofd_mutex like every command. Saves nothing.
//
// Request 15 takes a hold so that the main cycle writes no OFD server answer
// into the module while a client reads a document's TLVs with request 16
// (the answers wait in their queue). The hold ends only on the main thread
// that took it: by the next request other than 16, by a failed request 16,
// when the client that took it disconnects, or after FN_INFO_HOLD_TICKS.
//
// Every reply fits the reply buffer: a request whose answer would not fit is
// refused (error 99 for module data, 3 for a size asked by the client).
#pragma once
#include <cstdint>

constexpr uint32_t FN_INFO_HOLD_TICKS = 3000;  // 30 s of 10-ms ticks

uint8_t FnGetFNInfo();

// Ends the archive reading's hold when this thread holds it.
void FnInfo_ReleaseArchiveHold();
// True while request 15's hold is in force.
bool FnInfo_ArchiveHoldActive();
// Any thread: the main channel's client went away.
void FnInfo_ClientGone();
// Called often on the main thread: ends a hold whose client went away or whose
// time ran out. Does nothing on other threads.
void FnInfo_Poll();
