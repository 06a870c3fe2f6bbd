// The module's OFD container in the protocol's own layout: a registration
// report taken from the OFD side of the protocol parses field by field, its
// check code is reproduced, and the simulator packs the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnsim/container.h"
#include "fnsim/frame.h"
#include "fnsim/tlv.h"
#include "testsupport/testroot.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Reference() { return ReadHexFile(REFERENCE_CONTAINER); }

TEST(FnContainer, ReferenceContainerParsesFieldByField)
{
    const Bytes c = Reference();
    ASSERT_EQ(305u, c.size());
    fnsim::ContainerHead head;
    std::string why;
    ASSERT_TRUE(fnsim::ParseContainer(c, head, why)) << why;
    EXPECT_EQ(305, head.length);
    EXPECT_EQ(0xEC03, head.check);
    EXPECT_EQ(0xEC03, fnsim::ContainerCheck(c));
    // The check code covers the length too: over bytes 4.. alone it differs.
    EXPECT_EQ(0x6490, fnsim::Crc16(c.data() + 4, c.size() - 4));
    EXPECT_EQ(0xA5, head.messageType);
    EXPECT_EQ(1, head.docType);
    EXPECT_EQ(1, head.version);
    EXPECT_EQ((std::array<uint8_t, 2>{0x10, 0x09}), head.service);
    EXPECT_EQ("999907891234567", head.fnNumber);  // 15 digits, then the 0xF filler
    EXPECT_EQ(1u, head.docNumber);
    EXPECT_EQ((std::array<uint8_t, 12>{0x00, 0x23, 0x09, 0x82, 0xC4, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x07}),
              head.service2);
    // The document inside: its own number is the header's.
    const Bytes stlv(c.begin() + 36, c.begin() + 36 + (c[34] | (c[35] << 8)));
    Bytes value;
    ASSERT_TRUE(fnsim::TlvFind(stlv, 1040, value));
    EXPECT_EQ((Bytes{1, 0, 0, 0}), value);
}

TEST(FnContainer, PackingGivesTheReferenceBytes)
{
    const Bytes c = Reference();
    fnsim::ContainerHead head;
    head.docType = 1;
    head.service = {0x10, 0x09};
    head.fnNumber = "999907891234567";
    head.docNumber = 1;
    head.service2 = {0x00, 0x23, 0x09, 0x82, 0xC4, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x07};
    EXPECT_EQ(c, fnsim::PackContainer(head, Bytes(c.begin() + 32, c.end())));

    // The module's own message of the same document: every field it fills
    // (it leaves the service bytes 0 and signs with its own key).
    const Bytes stlvValue(c.begin() + 36, c.begin() + 295);
    const Bytes built = fnsim::BuildContainer(1, "999907891234567", 1, stlvValue, fnsim::KeyOfModule("9999078912345670"));
    ASSERT_EQ(295u + fnsim::kMessageSignSize, built.size());
    EXPECT_EQ(built.size(), size_t(built[0] | (built[1] << 8)));
    EXPECT_EQ(fnsim::ContainerCheck(built), built[2] | (built[3] << 8));
    EXPECT_EQ(Bytes(c.begin() + 4, c.begin() + 7), Bytes(built.begin() + 4, built.begin() + 7));
    EXPECT_EQ(Bytes(c.begin() + 9, c.begin() + 20), Bytes(built.begin() + 9, built.begin() + 20));
    EXPECT_EQ(Bytes(c.begin() + 32, c.begin() + 295), Bytes(built.begin() + 32, built.begin() + 295));
}

struct Damage {
    const char* name;
    size_t offset;  // byte changed; the check code is computed again unless it is the damage
    bool recheck;
    bool cut;  // drop the last byte instead
    const char* field;
};

class FnContainerDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(FnContainerDamage, IsRefusedNamingTheField)
{
    Bytes c = Reference();
    if (GetParam().cut)
        c.pop_back();
    else
        c[GetParam().offset] ^= 0x01;
    if (GetParam().recheck) {
        const uint16_t check = fnsim::ContainerCheck(c);
        c[2] = static_cast<uint8_t>(check);
        c[3] = static_cast<uint8_t>(check >> 8);
    }
    fnsim::ContainerHead head;
    std::string why;
    EXPECT_FALSE(fnsim::ParseContainer(c, head, why));
    EXPECT_NE(std::string::npos, why.find(GetParam().field)) << why;
}

INSTANTIATE_TEST_SUITE_P(Cases, FnContainerDamage,
                         ::testing::Values(Damage{"CheckCode", 2, false, false, "check code"},
                                           Damage{"Body", 100, false, false, "check code"},
                                           Damage{"LengthField", 0, true, false, "length"},
                                           Damage{"Cut", 0, false, true, "length"}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
