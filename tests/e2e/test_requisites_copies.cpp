// Marking codes, agent data and receipt requisites reaching the storage
// archive, and receipt copies that print without touching the storage or
// the shift counters: the fiscal core and the FN simulator as programs, the
// protocol over TCP.
#include "fiscal_fixture.h"

namespace {

using namespace fiscal;

// Tests here take the storage document number from the close reply, then stop the core before
// opening the archive, since the core and the test must not use the storage module at the same
// time.
class Requisites : public FiscalRegister {
protected:
    // The registration lists every agent kind (byte 156); patched with the
    // core stopped, as the fixture patches the rest of the record.
    void allowAgents()
    {
        stopCore();
        std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
        // The size is checked before byte 156 and the last byte are touched. A failure here
        // returns from this helper only, not from the calling test.
        ASSERT_EQ(356u, reg.size());
        reg[156] = 0x7F;
        // The record's last byte is a checksum: 0x35 plus all the bytes before it, modulo 256. It
        // has to be summed after byte 156 is patched; were all other bytes zero, it would be 0x35
        // + 0x7F = 0xB4.
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        reg.back() = static_cast<char>(sum);
        root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    // Pays 10.00 in cash and closes: the storage document number.
    uint32_t payAndClose()
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The amount fits only receipts totalling 10.00.
        EXPECT_EQ(0, command(0x47, {"0", "10.00"}).error);
        Reply close = command(0x31, kPlace);
        EXPECT_EQ(0, close.error);
        // A short reply gives 0, which callers reject with their check that the number is above
        // zero.
        return close.fields.size() > 3 ? static_cast<uint32_t>(std::stoul(close.fields[3])) : 0;
    }
    uint16_t salesCount()
    {
        // A short reply gives 0xFFFF, so it cannot pass for the expected count of 1.
        Reply r = command(0x01, {"7"});
        return r.fields.size() >= 2 ? static_cast<uint16_t>(std::stoul(r.fields[1])) : 0xFFFF;
    }
};

TEST_F(Requisites, MarkingCodeAndAgentDataGoWithThePosition)
{
    allowAgents();
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    // Sent before 0x42, so that the position it adds carries this data. The last two phones come
    // back as agent tags 1073 and 1074, the earlier one as supplier tag 1171.
    Reply info = command(0x24, {"4006381333931", "", "", "4", "7701234567", "+79990001122", "", "", "", "", "", "",
                                "+79991112233", "+79994445566"});
    ASSERT_EQ(0, info.error);
    ASSERT_EQ(0, command(0x42, {kGoods, "", "1", "10.00", "0"}).error);
    const uint32_t fd = payAndClose();
    ASSERT_GT(fd, 0u);
    EXPECT_TRUE(onPaper("ТЛФ. ПЛ. АГЕНТА +79991112233"));

    stopCore();
    const std::vector<Tlv> doc = archived(fd);
    const Tlv* item = Find(doc, 1059);
    ASSERT_NE(nullptr, item);
    const std::vector<Tlv> members = Parse(item->value);
    ASSERT_NE(nullptr, Find(members, 1162));
    // After the leading 45 0D comes the product code as a six-byte big-endian number:
    // 4006381333931 is 0x03A4CEEFADAB.
    EXPECT_EQ((Bytes{0x45, 0x0D, 0x03, 0xA4, 0xCE, 0xEF, 0xAD, 0xAB}), Find(members, 1162)->value);
    ASSERT_NE(nullptr, Find(members, 1222));
    EXPECT_EQ(4u, Le(Find(members, 1222)->value));
    ASSERT_NE(nullptr, Find(members, 1226));
    // The ten-digit number is padded with spaces to twelve characters.
    EXPECT_EQ("7701234567  ", std::string(Find(members, 1226)->value.begin(), Find(members, 1226)->value.end()));
    ASSERT_NE(nullptr, Find(members, 1223));
    // Tags 1223 and 1224 are containers inside 1059, so their values are parsed once more.
    const std::vector<Tlv> agent = Parse(Find(members, 1223)->value);
    ASSERT_NE(nullptr, Find(agent, 1073));
    ASSERT_NE(nullptr, Find(agent, 1074));
    EXPECT_EQ("+79994445566", std::string(Find(agent, 1074)->value.begin(), Find(agent, 1074)->value.end()));
    ASSERT_NE(nullptr, Find(members, 1224));
    const std::vector<Tlv> supplier = Parse(Find(members, 1224)->value);
    ASSERT_NE(nullptr, Find(supplier, 1171));
    EXPECT_EQ("+79990001122", std::string(Find(supplier, 1171)->value.begin(), Find(supplier, 1171)->value.end()));
}

TEST_F(Requisites, ReceiptRequisiteIsPrintedAndArchived)
{
    allowAgents();
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    ASSERT_EQ(0, command(0x42, {kGoods, "", "1", "10.00", "0"}).error);
    ASSERT_EQ(0, command(0x57, {"1192", "0", "", "ORDER 17"}).error);
    // "#64" is archived as the single byte 64, not as text; 64 is 0x40, one of the bits that 0x7F
    // sets in the registration.
    ASSERT_EQ(0, command(0x57, {"1057", "64", "", "#64"}).error);
    ASSERT_EQ(0, command(0x57, {"1171", "0", "", "+79990001122"}).error);
    // A refused requisite leaves the receipt as it was.
    EXPECT_EQ(1, command(0x57, {"1073", "0", "", "+79990001133"}).error);
    // This 64 is the extended error code, unrelated to the agent value 64 above.
    EXPECT_EQ(64, ext());
    const uint32_t fd = payAndClose();
    ASSERT_GT(fd, 0u);
    EXPECT_TRUE(onPaper("ORDER 17"));
    EXPECT_TRUE(onPaper("ТЛФ. ПОСТ. +79990001122"));

    stopCore();
    const std::vector<Tlv> doc = archived(fd);
    ASSERT_NE(nullptr, Find(doc, 1192));
    EXPECT_EQ("ORDER 17", std::string(Find(doc, 1192)->value.begin(), Find(doc, 1192)->value.end()));
    ASSERT_NE(nullptr, Find(doc, 1057));
    EXPECT_EQ((Bytes{64}), Find(doc, 1057)->value);
    ASSERT_NE(nullptr, Find(doc, 1171));
    EXPECT_EQ(nullptr, Find(doc, 1073));
}

TEST_F(Requisites, ReceiptCopyPrintsWithoutTheStorageOrTheCounters)
{
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    ASSERT_EQ(0, command(0x42, {kGoods, "", "1", "10.00", "0"}).error);
    const uint32_t fd = payAndClose();
    ASSERT_GT(fd, 0u);
    ASSERT_EQ(1, salesCount());

    // Refused with 4 in the first field and no document number; the next 0x53 still opens the
    // copy.
    EXPECT_EQ(3, command(0x53, {"4", "1", kCashier, "1", "1", LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    ASSERT_EQ(0, command(0x53, {"2", "1", kCashier, "1", "1", LocalText("%d%m%y"), LocalText("%H%M%S"),
                                std::to_string(fd)})
                     .error);
    ASSERT_EQ(0, command(0x42, {kGoods, "", "1", "10.00", "0"}).error);
    ASSERT_EQ(0, command(0x44, {}).error);
    // Paying 20.00 for 10.00 makes the copy print change, which the original, paid exactly, does
    // not need.
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    ASSERT_EQ(0, command(0x31, {}).error);

    const std::string p = paper();
    const size_t copy = p.find("КОПИЯ ЧЕКА");
    ASSERT_NE(std::string::npos, copy);
    // Searching from the copy's heading keeps the original receipt, printed earlier on the same
    // paper, from satisfying the checks.
    EXPECT_NE(std::string::npos, p.find("СДАЧА", copy));
    char line[32];
    // The trailing space stops a number such as 3 from matching 31.
    std::snprintf(line, sizeof line, "ФД %u ", fd);
    EXPECT_NE(std::string::npos, p.find(line, copy));
    EXPECT_EQ(1, salesCount());
    stopCore();
    // The storage's last document is still the original sale, so the copy added none.
    EXPECT_EQ(fd, lastFd());
}

} // namespace
