// Request-answer exchange (see packet_sender.h). The port is never left open
// between calls: the keypad reads the same line when we do not hold the lock.
#include "heatprint/packet_sender.h"

#include "heatprint/serial_HAL.h"
#include "seriallog/lib_line.h"

#include <cstring>
#include <vector>

namespace {

int fdSerial = -1;

void ClosePort()
{
    Serial_Close(fdSerial);
    fdSerial = -1;
}

} // namespace

PacketSenderStatus PacketSender_Exchange(const char* portName, Packet* packet)
{
    uint8_t requestCode = 0;
    Packet_GetCommandCode(packet, &requestCode);

    fdSerial = portName && *portName ? Serial_Open(portName, PACKET_SENDER_BAUD) : -1;
    if (fdSerial < 0) {
        Lib_Line("ERR Error open port %s\n", portName ? portName : "");
        return PACKET_SENDER_OPEN_FAILED;
    }

    uint8_t junk[128];
    while (selectRead(fdSerial, junk, sizeof junk, 0) > 0) {
    }

    // The markers and the packet go out with one write: the printer reads
    // the same bytes, and a receipt of some fifty packets makes a hundred
    // system calls fewer.
    const size_t n = Packet_GetNumOfElements(packet);
    std::vector<uint8_t> frame(n + 2);
    frame[0] = PACKET_STX;
    std::memcpy(frame.data() + 1, Packet_GetBufferPtr(packet), n);
    frame[n + 1] = PACKET_ETX;
    if (Serial_WriteBuffer(fdSerial, frame.data(), frame.size(), PACKET_SENDER_WAIT_SECONDS) !=
        static_cast<int>(frame.size())) {
        ClosePort();
        Lib_Line("ERR Error write packet");
        return PACKET_SENDER_WRITE_FAILED;
    }

    Packet_Clear(packet);
    int got = Serial_ReadBufferInsideMarkers(fdSerial, Packet_GetBufferPtr(packet),
                                             Packet_GetMaxNumOfElements(packet),
                                             PACKET_SENDER_WAIT_SECONDS, PACKET_STX, PACKET_ETX);
    if (got <= 0) {
        Lib_Line("ERR Error read packet");
        ClosePort();
        return PACKET_SENDER_NO_ANSWER;
    }
    Packet_SetNumOfElements(packet, static_cast<uint16_t>(got));
    ClosePort();

    if (!Packet_CheckCrc(packet)) {
        Lib_Line("ERR Error check CRC");
        return PACKET_SENDER_BAD_CRC;
    }
    uint8_t answerCode = 0;
    if (!Packet_GetCommandCode(packet, &answerCode) || answerCode != requestCode) {
        Lib_Line("ERR Sended and received command code doesn't match");
        return PACKET_SENDER_WRONG_CODE;
    }
    return PACKET_SENDER_OK;
}

bool PacketSender_ExchangePacket(const char* portName, Packet* packet)
{
    return PacketSender_Exchange(portName, packet) == PACKET_SENDER_OK;
}
