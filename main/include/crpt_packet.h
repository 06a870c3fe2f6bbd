// CrptPacket: the export file of the fiscal documents for the goods-marking
// system's operator. Layout, little-endian: "CRPT", the entry count N, N
// offsets of the entries from the start of the data area, the entries (each
// an STLV: type 2 bytes, length 2 bytes, content) back to back, and the
// CRC-32 of everything before it.
//
// Entries are added in front, so documents read from the last down to the
// first, then the registration report, give the file order: registration
// report, 1, 2, ... The bytes are built again only after a change.
#pragma once
#include <cstdint>
#include <vector>

class CrptPacket {
public:
    CrptPacket() { clear(); }

    void clear();
    // Adds one framed entry in front of the others; false (and nothing
    // changed) for no data or length 0. fdNumber 0 leaves minFD and maxFD.
    // The export always adds in front; the flag is kept for its callers.
    bool addFd(const uint8_t* data, const uint32_t& fdNumber, uint32_t len, bool inFront = true);
    static const std::vector<uint8_t>& getHeader();
    std::vector<uint8_t> getIndexesLE() const;
    void generatePacket();
    const std::vector<uint8_t>& getCRPTpacket();

    uint32_t count() const { return countOfFD; }
    uint32_t getMinFD() const { return minFD; }
    uint32_t getMaxFD() const { return maxFD; }
    bool empty() const { return fds.empty(); }

private:
    bool needGenerate = true;
    std::vector<uint8_t> packet;
    uint32_t countOfFD = 0;
    std::vector<uint32_t> indexes;
    std::vector<uint8_t> fds;
    uint32_t minFD = 0xFFFFFFFFu;
    uint32_t maxFD = 0;
};
