// The marking export packet.
#include "crpt_packet.h"

#include "convert.h"
#include "logstore/logstore.h"

// Collects fiscal documents and lays them out as one binary block: a four-letter mark, the count
// of documents, a table of offsets, the documents end to end and a checksum. addFd puts a new
// document in front of the earlier ones, so they must be added last to first. getCRPTpacket builds
// the block when something has changed since the last build and otherwise returns the kept one.
// clear starts a new set and must come before the first addFd of it.
void CrptPacket::clear()
{
    logINFO_c(0, "%s:: clear all inserted data to CRPT class", "clear");
    packet.clear();
    indexes.clear();
    fds.clear();
    countOfFD = 0;
    minFD = 0xFFFFFFFFu;
    maxFD = 0;
    needGenerate = true;
}

bool CrptPacket::addFd(const uint8_t* data, const uint32_t& fdNumber, uint32_t len, bool /*inFront*/)
{
    logINFO_c(0, "%s:: Add new FD! len = %u", "addFd", len);
    if (!data || len == 0)
        return false;
    ++countOfFD;
    needGenerate = true;
    // Offsets count from the first document byte, not from the start of the file, so putting a
    // document in front moves the older ones by len: after 10 bytes and then 4, the table is 0, 4.
    for (uint32_t& offset : indexes)
        offset += len;
    indexes.insert(indexes.begin(), 0);
    fds.insert(fds.begin(), data, data + len);
    // Number 0 keeps a document out of the range, though it is still stored and counted.
    if (fdNumber != 0 && fdNumber > maxFD) {
        maxFD = fdNumber;
        logINFO_c(0, "%s:: NEW maxFD = %u", "addFd", maxFD);
    }
    if (fdNumber != 0 && fdNumber < minFD) {
        minFD = fdNumber;
        logINFO_c(0, "%s:: NEW minFD = %u", "addFd", minFD);
    }
    logINFO_c(0, "%s:: + Add SUCCESS! countOfFD = %u, indexes.size() = %u  fds.size() = %u", "addFd", countOfFD,
              static_cast<unsigned>(indexes.size()), static_cast<unsigned>(fds.size()));
    return true;
}

const std::vector<uint8_t>& CrptPacket::getHeader()
{
    static const std::vector<uint8_t> magic{'C', 'R', 'P', 'T'};
    return magic;
}

std::vector<uint8_t> CrptPacket::getIndexesLE() const
{
    std::vector<uint8_t> out;
    out.reserve(indexes.size() * 4);
    for (const uint32_t& offset : indexes) {
        const std::vector<unsigned char>& le = Convert::getCharsLE(offset);
        out.insert(out.end(), le.begin(), le.end());
    }
    return out;
}

void CrptPacket::generatePacket()
{
    logINFO_c(0, "%s:: generatePacket Start! countOfFD = %u", "generatePacket", countOfFD);
    packet.clear();
    const std::vector<uint8_t>& magic = getHeader();
    packet.insert(packet.end(), magic.begin(), magic.end());
    const std::vector<unsigned char>& count = Convert::getCharsLE(countOfFD);
    packet.insert(packet.end(), count.begin(), count.end());
    const std::vector<uint8_t> offsets = getIndexesLE();
    packet.insert(packet.end(), offsets.begin(), offsets.end());
    packet.insert(packet.end(), fds.begin(), fds.end());
    // The checksum is taken before its own bytes are appended, so it covers the mark, count,
    // offsets and documents.
    const uint32_t crc = Convert::crc32(packet.data(), static_cast<uint32_t>(packet.size()));
    const std::vector<unsigned char>& le = Convert::getCharsLE(crc);
    packet.insert(packet.end(), le.begin(), le.end());
    logINFO_c(0, "%s:: generatePacket END! packet.size = %u", "generatePacket", static_cast<unsigned>(packet.size()));
}

const std::vector<uint8_t>& CrptPacket::getCRPTpacket()
{
    logINFO_c(0, "%s:: getCRPTpacket! countOfFD = %u", "getCRPTpacket", countOfFD);
    if (needGenerate) {
        generatePacket();
        needGenerate = false;
    }
    return packet;
}
