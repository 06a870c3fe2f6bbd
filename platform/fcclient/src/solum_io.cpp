/*
 * Collects one request's fields as text, exchanges them over fcclient::link and keeps the reply
 * for a later readData. A request starts with makeFirstPartPacketToSend, which drops earlier
 * fields.
 */
#include "fcclient/solum_io.h"

#include "fcclient/frame.h"
#include "link.h"

SOLUM_IOCLASS solum_io;

void SOLUM_IOCLASS::makeFirstPartPacketToSend(uint8_t code)
{
    code_ = code;
    fields_.clear();
    complete_ = false;
}

void SOLUM_IOCLASS::addByte(int value)
{
    fields_.push_back(std::to_string(value));
}

void SOLUM_IOCLASS::makeEndPartPacket()
{
    complete_ = true;
}

int SOLUM_IOCLASS::connectSock()
{
    return fcclient::link::ensureConnected();
}

int SOLUM_IOCLASS::sendData()
{
    // Cleared first, so that after a failed exchange readData gives an empty answer.
    answer_.clear();
    if (!complete_)
        makeEndPartPacket();
    fcclient::Reply reply;
    int rc = fcclient::link::exchangeFields(code_, fields_, reply);
    if (rc)
        return rc;
    answer_ = reply.data;
    return reply.error;
}

int SOLUM_IOCLASS::readData(std::string& answer) const
{
    answer = answer_;
    return static_cast<int>(answer.size());
}

void SOLUM_IOCLASS::disconnectSock() {}
