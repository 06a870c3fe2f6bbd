// Request-answer exchange (see packet_sender.h). The port is locked for one
// exchange only: the keypad reads the same line when we do not hold the
// lock. It stays open between exchanges (an open and a close per packet cost
// a receipt more than its printing) until an exchange fails, another port is
// named or the line hangs up; the next exchange then opens it anew.
#include "heatprint/packet_sender.h"

#include "heatprint/serial_HAL.h"
#include "platform/root.h"
#include "seriallog/lib_line.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int fdSerial = -1;
std::string fdDevice;  // the device fdSerial was opened on (the name inside the root)

void ClosePort()
{
    Serial_Close(fdSerial);
    fdSerial = -1;
    fdDevice.clear();
}

// The port locked for an exchange: the kept descriptor when it still serves
// `name`, else a new one. -1 when neither can be had.
int LockPort(const char* name)
{
    std::string device = Platform_Path(name);
    if (fdSerial >= 0) {
        if (fdDevice == device && !Serial_HungUp(fdSerial) && Serial_Lock(fdSerial, PACKET_SENDER_BAUD) == 0)
            return fdSerial;
        ::close(fdSerial);  // not locked
        fdSerial = -1;
        fdDevice.clear();
    }
    fdSerial = Serial_Open(name, PACKET_SENDER_BAUD);
    if (fdSerial >= 0)
        fdDevice = std::move(device);
    return fdSerial;
}

} // namespace

PacketSenderStatus PacketSender_Exchange(const char* portName, Packet* packet)
{
    uint8_t requestCode = 0;
    Packet_GetCommandCode(packet, &requestCode);

    if (!portName || !*portName || LockPort(portName) < 0) {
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

    if (!Packet_CheckCrc(packet)) {
        ClosePort();
        Lib_Line("ERR Error check CRC");
        return PACKET_SENDER_BAD_CRC;
    }
    uint8_t answerCode = 0;
    if (!Packet_GetCommandCode(packet, &answerCode) || answerCode != requestCode) {
        ClosePort();
        Lib_Line("ERR Sended and received command code doesn't match");
        return PACKET_SENDER_WRONG_CODE;
    }
    Serial_Unlock(fdSerial);
    return PACKET_SENDER_OK;
}

bool PacketSender_ExchangePacket(const char* portName, Packet* packet)
{
    return PacketSender_Exchange(portName, packet) == PACKET_SENDER_OK;
}

void PacketSender_Close() { ClosePort(); }
