// Last-printed-document capture: every character the print layer prints is
// kept here (CP866, line feeds and carriage returns included, other control
// characters dropped) until the host reads it with command 0x98 in pieces of
// at most 500 bytes and resets it. The store holds 4154 bytes; characters
// that do not fit are dropped. Memory only; main loop only.
#pragma once
#include <cstdint>

constexpr uint16_t LAST_PRINTED_DOC_SIZE = 4154;

// Logs "LastPrintedDoc init" and binds the capture to its store (start-up).
void LastPrintedDoc_Init();
void LastPrintedDoc_PutChar(uint8_t c);
void LastPrintedDoc_Reset();
// The captured bytes (not NUL-terminated) and their count.
void LastPrintedDoc_GetBuffer(uint8_t** data, uint16_t* size);
// Drops the first n captured bytes (all of them when n is larger).
void LastPrintedDoc_CutFront(uint16_t n);
