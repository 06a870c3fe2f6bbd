// Cloud account reports through the dispatcher: the 22 fields of the
// identity report, the model fields by device type, and the cloud flag kept
// in the extended configuration (reloaded from its file, reset by formatting).
#include "dispatch_harness.h"
#include "heatprint.h"
#include "kabinet.h"

#include "fnsim/simulator.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using coretest::Fields;
using coretest::Reply;

// Copies the characters without a terminator or padding, so whatever followed in the record stays.
// The caller must see to it that the text fits its field.
void PutText(uint8_t* record, size_t offset, const std::string& text)
{
    std::memcpy(record + offset, text.data(), text.size());
}

// Runs each command against a simulated module and the global core state. Those globals outlive
// the fixture, so TearDown has to undo what a test changed.
class Kabinet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator is started on a path below this directory, so the directory has to exist
        // first.
        root_.mkdirs("/dev");
        Platform_TicksSetManual(true);
        coretest::ResetCoreState(0);
        FN_ThreadInit();
        FN_ExchangeReset();
        fnsim::Config config;
        config.fnNumber = "9999078900005555";
        sim_ = std::make_unique<fnsim::Simulator>(config);
        ASSERT_TRUE(sim_->Start(root_.at("/dev/i2c-0"))) << sim_->error();
        // The core's copy of the number is set to the one the simulator was configured with, and
        // the identity report is expected to show it.
        std::snprintf(FN_No, sizeof FN_No, "%s", "9999078900005555");
        channel_.Attach();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the command channel goes before the simulator behind it.
        // GoogleTest also runs this when the assertion in SetUp fails; sim_ is already created by
        // then.
        channel_.Detach();
        sim_->Stop();
        FN_ExchangeReset();
        FormatNVR();
        // ModelFieldsFollowTheDeviceType ends with type 59, which would otherwise carry over into
        // later tests.
        nTypeKKM = 56;
        FN_No[0] = '\0';
        Platform_TicksSetManual(false);
    }
    Reply Run(uint8_t code, const std::string& data = std::string()) { return channel_.Run(code, data); }

    // Members are destroyed in reverse order, so the directory outlasts the simulator that uses a
    // path in it.
    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> sim_;
    coretest::CommandChannel channel_;
};

TEST_F(Kabinet, CashInfoGivesTheRegistersIdentityInTwentyTwoFields)
{
    PutText(Reg, REGIST_SERIAL, "00100000012345");
    PutText(Reg, REGIST_REG_NUMBER, "0000000001012345");
    // Ten digits padded with two blanks to twelve; the report is expected without the padding.
    PutText(Reg, REGIST_INN, "7700123456  ");
    PutText(Reg, REGIST_OFD_INN, "7701234560  ");
    Reg[REGIST_TAX_SYSTEMS] = 0x05;
    // Both mode bytes end up in one field, the extra modes in the upper byte: 0x0A + 256 x 3 =
    // 778.
    Reg[REGIST_WORK_MODE] = 0x02 | 0x08;
    Reg[REGIST_EXTRA_MODES] = 0x03;
    // The continuations are joined directly to header lines three and four, giving "Moscow" "-1"
    // "Lenina 1" "-2" without separators.
    PutText(Reg, REGIST_ADDRESS1_CONT, "-1");
    PutText(Reg, REGIST_ADDRESS2_CONT, "-2");
    // PutText writes no terminator, so leftovers of longer header lines would otherwise show up in
    // the expected name and address.
    std::memset(config + CONFIG_HEADER_LINES, 0, CONFIG_LINE_WIDTH * CONFIG_HEADER_LINE_COUNT);
    PutText(config, CONFIG_HEADER_LINES, "ROMASHKA");
    // The leading blank matters: the first two lines are joined as they are into "ROMASHKA LLC".
    PutText(config, CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH, " LLC");
    PutText(config, CONFIG_HEADER_LINES + 2 * CONFIG_LINE_WIDTH, "Moscow");
    PutText(config, CONFIG_HEADER_LINES + 3 * CONFIG_LINE_WIDTH, "Lenina 1");
    PutText(config, CONFIG_OFD_NAME, "TestOFD");
    PutText(config, CONFIG_OFD_ADDRESS, "ofd.example");
    PutLE16(config + CONFIG_OFD_PORT, 7777);
    PutText(config, CONFIG_TAX_SITE, "www.nalog.gov.ru");

    const time_t before = ::time(nullptr);
    Reply r = Run(0xA6);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 22u);
    char uuid[UUID_TEXT_SIZE];
    Uuid_GetUuid(uuid);
    EXPECT_EQ(r.fields[0], uuid);
    EXPECT_EQ(r.fields[1], "ROMASHKA LLC");
    EXPECT_EQ(r.fields[2], "Moscow-1Lenina 1-2");
    EXPECT_EQ(r.fields[3], "7700123456");
    EXPECT_EQ(r.fields[4], "00100000012345");
    // Cyrillic text travels in the CP866 code page, so the expected literal is converted before
    // the comparison.
    EXPECT_EQ(r.fields[5], ToCp866("СОЛУМ К1"));
    EXPECT_EQ(r.fields[6], "9999078900005555");
    EXPECT_EQ(r.fields[7], ToCp866("Шифровальное (криптографическое) средство защиты фискальных данных "
                                   "фискальный накопитель <ФН-1>"));
    EXPECT_EQ(r.fields[8], "1.05");
    EXPECT_EQ(r.fields[9], "0000000001012345");
    EXPECT_EQ(r.fields[10], "5");
    EXPECT_EQ(r.fields[11], "1");
    EXPECT_EQ(r.fields[12], "TestOFD");
    EXPECT_EQ(r.fields[13], "7701234560");
    EXPECT_EQ(r.fields[14], "ofd.example");
    EXPECT_EQ(r.fields[15], "7777");
    EXPECT_EQ(r.fields[16], "www.nalog.gov.ru");
    EXPECT_EQ(r.fields[17], std::to_string(0x0A + 256 * 3));
    EXPECT_EQ(r.fields[18], "1");
    // The simulator's module lasts three years from its first start.
    const fnsim::State s = sim_->Snapshot();
    char end[16];
    // Prints the date elements back to front and cuts element 0 to two digits.
    std::snprintf(end, sizeof end, "%02u-%02u-%02u", s.validTo[2], s.validTo[1], s.validTo[0] % 100u);
    EXPECT_EQ(r.fields[19], end);
    struct tm local;
    localtime_r(&before, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%dT", &local);
    // Only the date and the "T" are compared, since the clock moves on during the test. The length
    // of 19 then leaves eight characters for the time.
    EXPECT_EQ(r.fields[20].substr(0, 11), today);
    EXPECT_EQ(r.fields[20].size(), 19u);
    EXPECT_EQ(r.fields[21], "570.12.4");
}

// Type 59 has no model texts, yet its empty fields are still sent, so the identity report keeps 22
// fields and the later ones do not shift.
TEST_F(Kabinet, ModelFieldsFollowTheDeviceType)
{
    struct Case {
        uint32_t type;
        std::string id, readable, registry;
    };
    const Case cases[] = {
        {56, "SOLUM_K1", ToCp866("Солум К1"), ToCp866("СОЛУМ К1")},
        {57, "SOLUM_K2", ToCp866("Солум К2"), ToCp866("СОЛУМ К2")},
        {59, "", "", ""},
    };
    PutText(Reg, REGIST_SERIAL, "00100000012345");
    char uuid[UUID_TEXT_SIZE];
    // Read once before the loop: the identifier must stay the same whichever device type is set.
    Uuid_GetUuid(uuid);
    for (const Case& c : cases) {
        nTypeKKM = c.type;
        Reply reg = Run(0xA7);
        ASSERT_EQ(reg.error, 0);
        EXPECT_EQ(reg.fields, (Fields{uuid, c.id, c.readable})) << c.type;
        Reply info = Run(0xA6);
        ASSERT_EQ(info.fields.size(), 22u);
        EXPECT_EQ(info.fields[0], uuid);
        EXPECT_EQ(info.fields[5], c.registry) << c.type;
    }
}

TEST_F(Kabinet, FlagIsKeptInTheExtendedConfiguration)
{
    // 513 is 0x0201 and is stored low byte first, as 0x01 and then 0x02. Two different bytes
    // reveal a swapped order.
    ASSERT_EQ(Run(0xA8, "513\x1C").error, 0);
    EXPECT_EQ(ExtendedConfig[EXTCFG_CLOUD_FLAG], 0x01);
    EXPECT_EQ(ExtendedConfig[EXTCFG_CLOUD_FLAG + 1], 0x02);
    // What a restart reads back from the file.
    std::memset(ExtendedConfig, 0, EXTENDED_CONFIG_SIZE);
    ASSERT_TRUE(SolumMemory_LoadExtendedConfig());
    EXPECT_EQ(Run(0xA9).fields, (Fields{"513"}));

    formatExtendedConfig();
    EXPECT_EQ(Run(0xA9).fields, (Fields{"0"}));
}

TEST_F(Kabinet, BadFlagIsRefusedAndKeepsTheOldValue)
{
    ASSERT_EQ(Run(0xA8, "7\x1C").error, 0);
    // The cases are a missing field, one more than two bytes can hold, and digits followed by a
    // letter. The flag is read back after each one, so a partial write such as 12 would be
    // noticed.
    for (const char* bad : {"", "65536\x1C", "12a\x1C"}) {
        Reply r = Run(0xA8, bad);
        EXPECT_NE(r.error, 0) << bad;
        EXPECT_EQ(Run(0xA9).fields, (Fields{"7"})) << bad;
    }
}

}  // namespace
