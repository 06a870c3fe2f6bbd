// Receipt copies: command 0x53 opens a copy of a receipt from data the host
// sends again; while it is open (state byte 0x11) the position, subtotal,
// discount and payment commands hand over to the Cp handlers here, which
// only print. Nothing reaches the fiscal storage and no shift counter
// changes; the close of a service document ends the copy with the copied
// receipt's fiscal data, the annulment ends it too.
//
// Main loop only. The copy state is memory only; the document state record
// holds the copy's tax sums, position counts and turnovers while it is open.
#pragma once
#include <cstdint>

extern uint8_t CpType;  // the copied receipt's kind (2, 3, 6, 7); 0 = no copy
extern uint8_t CpMode;  // 1 positions, 2 subtotal, 3 total, 4 paid; 0 = no copy
extern uint8_t CpDocSum[8];
extern uint8_t CpLastMoney[8];
extern uint32_t CpTrnnum;
extern uint32_t CpFNo;
extern uint8_t CpDocNumOfCashPayment;
extern uint8_t CpDocTotalCashPayment[8];

uint8_t FnOpenCopy();  // 0x53
uint8_t CpAddPosn();
uint8_t CpSubTotal();
uint8_t CpDiscount();
uint8_t CpPayment();
// Ends the copy state: 1 when a copy was open, else 0.
uint8_t FnCloseCopy();
// The storage document number whose fiscal data end the open copy; 0 when
// no copy of a fiscal receipt is open.
uint32_t DocCopy_ArchivedNumber();
