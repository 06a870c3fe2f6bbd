// One exchange over the client library's raw channel, on its shared
// connection: command `code` with one byte parameter. Header only, for test
// programs that link the client library.
#pragma once
#include "fcclient/solum_io.h"

#include <cstdint>
#include <string>

namespace testsupport {

// True when every step went through and an answer came; *answer is its frame.
inline bool RawExchange(uint8_t code, uint8_t param, std::string* answer)
{
    if (solum_io.connectSock() != 0)
        return false;
    solum_io.makeFirstPartPacketToSend(code);
    solum_io.addByte(param);
    solum_io.makeEndPartPacket();
    bool ok = solum_io.sendData() == 0 && solum_io.readData(*answer) > 0;
    solum_io.disconnectSock();
    return ok;
}

} // namespace testsupport
