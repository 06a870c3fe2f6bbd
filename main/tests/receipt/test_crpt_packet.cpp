// The marking export packet: layout, offsets, the CRC-32 checked by a reader
// of the test's own, building once per change, refusals and the number range.
#include "crpt_file.h"
#include "crpt_packet.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <string>

#include <cstdint>
#include <vector>

namespace {

using crptfile::Le32;
using crptfile::ReferenceCrc;

std::vector<uint8_t> entry(uint8_t fill, size_t size)
{
    return std::vector<uint8_t>(size, fill);
}

TEST(CrptPacket, EntriesInFrontGiveTheLayoutAndItsCrc)
{
    // These nine digits have the well-known CRC-32 check value CBF43926. The reader's own routine
    // is proved on them first, since the packet's checksum is judged by it below.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(0xCBF43926u, ReferenceCrc(check, sizeof check));

    CrptPacket p;
    // Added last to first: 30, 20, then 10 bytes, so the file order is 10, 20, 30.
    const std::vector<uint8_t> e10 = entry(0xA1, 10), e20 = entry(0xB2, 20), e30 = entry(0xC3, 30);
    ASSERT_TRUE(p.addFd(e30.data(), 3, 30));
    ASSERT_TRUE(p.addFd(e20.data(), 2, 20));
    ASSERT_TRUE(p.addFd(e10.data(), 1, 10));
    const std::vector<uint8_t> b = p.getCRPTpacket();
    // The header is 8 bytes plus one 4-byte offset per entry, so 8 + 3 * 4 = 20. Then come 60
    // bytes of data and 4 of CRC: 84.
    ASSERT_EQ(84u, b.size());
    EXPECT_EQ((std::vector<uint8_t>{'C', 'R', 'P', 'T'}), std::vector<uint8_t>(b.begin(), b.begin() + 4));
    EXPECT_EQ(3u, Le32(b, 4));
    // Offsets count from the end of the header, not from the start of the file: 0, then 10, then
    // 10 + 20 = 30.
    EXPECT_EQ(0u, Le32(b, 8));
    EXPECT_EQ(10u, Le32(b, 12));
    EXPECT_EQ(30u, Le32(b, 16));
    const size_t data = 20;
    EXPECT_EQ(e10, std::vector<uint8_t>(b.begin() + data, b.begin() + data + 10));
    EXPECT_EQ(e20, std::vector<uint8_t>(b.begin() + data + 10, b.begin() + data + 30));
    EXPECT_EQ(e30, std::vector<uint8_t>(b.begin() + data + 30, b.begin() + data + 60));
    // The CRC covers the header and the data but not its own last four bytes.
    EXPECT_EQ(ReferenceCrc(b.data(), b.size() - 4), Le32(b, b.size() - 4));
    EXPECT_EQ(1u, p.getMinFD());
    EXPECT_EQ(3u, p.getMaxFD());
}

// Counts builds by the text the packet logs when it starts one, so a change to that wording breaks
// the counts.
size_t builds(const std::string& log)
{
    size_t n = 0;
    for (size_t at = log.find("generatePacket Start!"); at != std::string::npos; at = log.find("generatePacket Start!", at + 1))
        ++n;
    return n;
}

TEST(CrptPacket, BuildsOncePerChangeAndRefusesEmptyEntries)
{
    TestRoot root;
    root.mkdirs("/Varno");
    const std::string logDb = root.at("/Varno/logDb.db");
    FreshLogDb(logDb);
    CrptPacket p;
    const std::vector<uint8_t> e = entry(1, 8);
    ASSERT_TRUE(p.addFd(e.data(), 5, 8));
    const std::vector<uint8_t> copy = p.getCRPTpacket();
    EXPECT_EQ(copy, p.getCRPTpacket());
    EXPECT_EQ(1u, builds(FlushedLogDbText(logDb))) << "not built again without a change";

    // 9 lies above the only number held, 5, so a refused entry that still widened the range would
    // show in getMaxFD.
    const uint32_t n = 9;
    EXPECT_FALSE(p.addFd(e.data(), n, 0));
    EXPECT_FALSE(p.addFd(nullptr, n, 8));
    EXPECT_EQ(copy, p.getCRPTpacket()) << "a refused entry changes nothing";
    EXPECT_EQ(1u, p.count());
    EXPECT_EQ(5u, p.getMaxFD());

    ASSERT_TRUE(p.addFd(e.data(), n, 8));
    // One more entry of 8 bytes adds its data and a 4-byte offset: 12.
    EXPECT_EQ(copy.size() + 12, p.getCRPTpacket().size()) << "built again after a change";
    EXPECT_EQ(2u, builds(FlushedLogDbText(logDb)));

    p.clear();
    EXPECT_TRUE(p.empty());
    // Without entries there are still the 4 letters, a 4-byte count and the 4-byte CRC.
    EXPECT_EQ(8u + 4u, p.getCRPTpacket().size());
}

TEST(CrptPacket, OnlyNumberZeroLeavesTheRangeEmpty)
{
    CrptPacket p;
    const std::vector<uint8_t> reg = entry(7, 4);
    ASSERT_TRUE(p.addFd(reg.data(), 0, 4));
    // With no number counted, the lowest stays at the top of uint32_t and the highest at 0, though
    // the entry itself is held.
    EXPECT_EQ(0xFFFFFFFFu, p.getMinFD());
    EXPECT_EQ(0u, p.getMaxFD());
    EXPECT_EQ(1u, p.count());
}

}  // namespace
