// Builder and parser of the printer's ASCII packets: a two-digit command code,
// parameters separated by 0x1F, and two check digits (CRC-8, poly 0x31, init
// 0xFF, not reflected). A Packet is a view over a buffer its caller owns; STX
// and ETX are added on the wire by the sender, never stored here.
// Invariant: every insertion leaves room for the two check digits, so
// Packet_InsertCrc always fits. Not thread-safe; each caller keeps its own.
#pragma once
#include <cstddef>
#include <cstdint>

struct Packet {
    uint8_t* buffer = nullptr;
    uint16_t maxNumOfElements = 0;
    uint16_t numOfElements = 0;
    uint16_t parseIndex = 2;  // next parameter to read; 2 = just after the code
};

// Results of Packet_GetParam*.
enum PacketParamResult {
    PACKET_PARAM_OK = 0,
    PACKET_PARAM_EMPTY = 1,    // empty parameter ended by a separator
    PACKET_PARAM_INVALID = 2,  // not a number / odd count of hex digits
    PACKET_PARAM_NONE = 3,     // nothing left before the check digits
};

constexpr uint8_t PACKET_STX = 0x02;
constexpr uint8_t PACKET_ETX = 0x03;
constexpr uint8_t PACKET_SEPARATOR = 0x1F;

extern const uint8_t Crc8Table[256];
uint8_t Crc8(const uint8_t* data, size_t length);

void Packet_Init(Packet* packet, uint8_t* buffer, uint16_t size);
// Empties the packet (count 0, parsing at 2); the buffer's bytes are left as
// they are, since nothing reads past the count.
void Packet_Clear(Packet* packet);

bool Packet_InsertCommandCode(Packet* packet, uint32_t code);
bool Packet_InsertParamUint32(Packet* packet, uint32_t value);
// Refuses text holding a separator or a frame marker: it would split the packet.
bool Packet_InsertParamString(Packet* packet, const uint8_t* bytes, size_t length);
bool Packet_InsertParamBuffer(Packet* packet, const uint8_t* bytes, size_t length);
bool Packet_InsertByte(Packet* packet, uint8_t byte);
void Packet_InsertCrc(Packet* packet);

uint8_t* Packet_GetBufferPtr(Packet* packet);
uint16_t Packet_GetMaxNumOfElements(const Packet* packet);
uint16_t Packet_GetNumOfElements(const Packet* packet);
void Packet_SetNumOfElements(Packet* packet, uint16_t count);

bool Packet_CheckCrc(const Packet* packet);
bool Packet_GetCommandCode(const Packet* packet, uint8_t* code);
int Packet_GetParamUint32(Packet* packet, uint32_t* value);
int Packet_GetParamString(Packet* packet, uint8_t** pointer, uint16_t* length);
// Converts the hex digits to bytes in place; pointer/length give the bytes.
int Packet_GetParamBuffer(Packet* packet, uint8_t** pointer, uint16_t* length);
