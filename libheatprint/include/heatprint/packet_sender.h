// One request-answer exchange with the printer: lock the port (opened at the
// first exchange, again after a failed one, for another port name or once
// the line hung up), send STX + packet + ETX, read the answer between the
// markers into the same packet, unlock. The descriptor is this module's
// (fdSerial); calls must not overlap (the fiscal core calls the printer from
// its main loop only).
#pragma once
#include "heatprint/packet_parser.h"

// How an exchange ended; only the reboot request needs more than ok / not ok.
enum PacketSenderStatus {
    PACKET_SENDER_OK = 0,
    PACKET_SENDER_OPEN_FAILED,
    PACKET_SENDER_WRITE_FAILED,
    PACKET_SENDER_NO_ANSWER,   // nothing collected within the wait
    PACKET_SENDER_BAD_CRC,     // an answer came but its check digits are wrong
    PACKET_SENDER_WRONG_CODE,  // an answer to another command
};

constexpr uint32_t PACKET_SENDER_BAUD = 115200;
constexpr uint32_t PACKET_SENDER_WAIT_SECONDS = 2;

// true when a valid answer to the same command came back.
bool PacketSender_ExchangePacket(const char* portName, Packet* packet);
// The same exchange, telling why it failed.
PacketSenderStatus PacketSender_Exchange(const char* portName, Packet* packet);
// Closes the port kept open between exchanges (the next one opens it).
void PacketSender_Close();
