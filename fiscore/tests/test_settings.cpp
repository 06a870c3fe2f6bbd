/*
 * Drives the FnRWConfig handler with request frames built in memory and checks its return code,
 * its reply and what it leaves in the global arrays config, Extra and Reg, and for some writes in
 * the saved image files. Settings prepares a formatted, unfiscalised register, and Run turns a
 * list of fields into a frame, calls the handler and cuts out the reply; Read and Write are thin
 * wrappers over it. Two parameterised suites cover default values and requests that must change
 * nothing, and the remaining tests follow single settings through storage. The state is global, so
 * within a test a write affects the calls after it, and their order matters.
 */
#include "CLogHelper.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "ofd_relay.h"
#include "settings.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reply {
    uint8_t code;
    std::string text;  // the reply's fields without the last FS
};

// Takes an explicit length, so zero bytes inside a field take part in the comparison instead of
// ending it.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A formatted, unfiscalised register; each test runs the handler on frames
// of its own.
class Settings : public ::testing::Test {
protected:
    // The fixture's members are built before this runs, so root_ already exists when the memory is
    // loaded and formatted.
    void SetUp() override
    {
        LoadSolumMemory();
        FormatNVR();
        Status = 0x02;  // not fiscalised
        FatalStatus = 0;
    }
    void TearDown() override { c_log_reset(); }

    // Joins the fields with FS between them and none at the end: {"12", "2", "3"} becomes a frame
    // of 6 bytes. The frame must fit in CMD_BUFFER_SIZE, as the copy below doesn't check it.
    Reply Run(uint8_t code, const std::vector<std::string>& fields)
    {
        std::string request;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                request += '\x1C';
            request += fields[i];
        }
        buffer_.assign(CMD_BUFFER_SIZE, 0);
        std::memcpy(buffer_.data(), request.data(), request.size());
        CmdData = buffer_.data();
        CmdDataSize = uint16_t(request.size());
        Params_Reset();
        // Braced initialisers are evaluated left to right, so the handler has finished before
        // CmdData and DataSizeOut are read for the text. Parentheses or swapped members would lose
        // that guarantee.
        Reply r{FnRWConfig(code), Bytes(CmdData, DataSizeOut)};
        // Drops a single FS only, so empty fields before the last separator would still show in
        // the text.
        if (!r.text.empty() && r.text.back() == '\x1C')
            r.text.pop_back();
        return r;
    }
    Reply Read(const std::string& number, const std::string& index) { return Run(CMD_READ_SETTING, {number, index}); }
    uint8_t Write(const std::string& number, const std::string& index, const std::string& value)
    {
        return Run(CMD_WRITE_SETTING, {number, index, value}).code;
    }
    // Saved whole and with a right checksum.
    void ExpectConfigSaved()
    {
        EXPECT_TRUE(NVM_ChecksumOk(config, CONFIG_SIZE));
        // Comparing the file with the array catches a setting that was changed in memory but not
        // written out.
        EXPECT_EQ(root_.readFile("/solum_memory_files/solum_config.bin"), Bytes(config, CONFIG_SIZE));
    }

    TestRoot root_;
    // Backs CmdData, so it has to outlive the handler call; the next Run overwrites the previous
    // reply, which is why Reply holds a copy.
    std::vector<uint8_t> buffer_;
};

struct ReadCase {
    const char* number;
    const char* index;
    const char* value;
};

class SettingsRead : public Settings, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRead, GivesTheFormattedDefault)
{
    Reply r = Read(GetParam().number, GetParam().index);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Defaults, SettingsRead,
                         ::testing::Values(ReadCase{"1", "0", "1"}, ReadCase{"3", "9", "18"},
                                           ReadCase{"6", "0", "11"}, ReadCase{"10", "0", "1"},
                                           ReadCase{"12", "1", "60"}, ReadCase{"12", "2", "85"},
                                           ReadCase{"12", "3", "51"}, ReadCase{"12", "07", "07"},
                                           ReadCase{"20", "0", "TOVK"}, ReadCase{"41", "0", "18.00"},
                                           ReadCase{"41", "5", "10.00"}, ReadCase{"32", "5", ""},
                                           ReadCase{"73", "0", "0.0.0.0"}, ReadCase{"78", "0", "0"},
                                           ReadCase{"79", "0", "3"}, ReadCase{"80", "0", "6"},
                                           ReadCase{"72", "0", "t={TIME}&s={SUM}&fn={FN}&i={DN}&fp={DH}&n={DTYPE}"},
                                           ReadCase{"200", "0", "2"}));

// The expected result may be 0: some writes are accepted and yet have no effect.
struct ErrorCase {
    uint8_t code;
    std::vector<std::string> fields;
    uint8_t result;
};

class SettingsRefused : public Settings, public ::testing::WithParamInterface<ErrorCase> {};

// Compares whole images, not just the addressed field, so a stray write elsewhere in config or
// Extra fails as well.
TEST_P(SettingsRefused, ChangesNothing)
{
    const std::string before = Bytes(config, CONFIG_SIZE);
    const std::string extra = Bytes(Extra, EXTRA_SIZE);
    EXPECT_EQ(Run(GetParam().code, GetParam().fields).code, GetParam().result);
    EXPECT_EQ(Bytes(config, CONFIG_SIZE), before);
    EXPECT_EQ(Bytes(Extra, EXTRA_SIZE), extra);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SettingsRefused,
    ::testing::Values(ErrorCase{0x11, {"7", "0"}, 3}, ErrorCase{0x11, {"9", "0"}, 3},
                      ErrorCase{0x11, {"100", "0"}, 3}, ErrorCase{0x11, {"0", "0"}, 3},
                      ErrorCase{0x11, {"201", "0"}, 3}, ErrorCase{0x11, {"", "0"}, 0x40},
                      ErrorCase{0x11, {"1x", "0"}, 3}, ErrorCase{0x11, {"30", "14"}, 3},
                      ErrorCase{0x11, {"40", "6"}, 3}, ErrorCase{0x11, {"32", "16"}, 3},
                      ErrorCase{0x12, {"70", "0", "123"}, 3}, ErrorCase{0x12, {"7", "0", "1"}, 3},
                      ErrorCase{0x12, {"72", "0", "x"}, 3}, ErrorCase{0x12, {"81", "0", "x"}, 3},
                      ErrorCase{0x12, {"20", "0", "ABC"}, 3}, ErrorCase{0x12, {"20", "0", "ABCDE"}, 3},
                      ErrorCase{0x12, {"30", "14", "x"}, 3}, ErrorCase{0x12, {"32", "16", "x"}, 3},
                      ErrorCase{0x12, {"50", "0", "x"}, 3}, ErrorCase{0x12, {"52", "6", "x"}, 3},
                      ErrorCase{0x12, {"54", "2", "x"}, 3}, ErrorCase{0x12, {"66", "0", "6"}, 3},
                      ErrorCase{0x12, {"66", "0", "-1"}, 3}, ErrorCase{0x12, {"73", "0", "1.2.3"}, 3},
                      ErrorCase{0x12, {"73", "0", "1.2.3.256"}, 3}, ErrorCase{0x12, {"79", "0", "61"}, 3},
                      ErrorCase{0x12, {"79", "0", "-5"}, 3}, ErrorCase{0x12, {"80", "0", "3601"}, 3},
                      ErrorCase{0x12, {"85", "0", ""}, 3}, ErrorCase{0x12, {"200", "0", "3"}, 3},
                      ErrorCase{0x12, {"30", "0", std::string(45, 'a')}, 3},
                      ErrorCase{0x12, {"30", "2", std::string(57, 'a')}, 3},
                      ErrorCase{0x12, {"85", "0", std::string(256, 'a')}, 3},
                      ErrorCase{0x12, {"32", "1", "x"}, 0}, ErrorCase{0x12, {"32", "13", "x"}, 0},
                      ErrorCase{0x12, {"40", "0", "x"}, 0}, ErrorCase{0x12, {"41", "9", "x"}, 0},
                      ErrorCase{0x12, {"12", "4", "9"}, 0}));

TEST_F(Settings, PasswordOfFourCharacters)
{
    EXPECT_EQ(Write("20", "0", "AB9Z"), 0);
    EXPECT_EQ(Bytes(config + CONFIG_PASSWORD, 4), "AB9Z");
    ExpectConfigSaved();
    EXPECT_EQ(Read("20", "0").text, "AB9Z");
}

TEST_F(Settings, LogLevelIsSavedAndApplied)
{
    EXPECT_EQ(Write("66", "0", "3"), 0);
    EXPECT_EQ(c_log_getLvl(), 3);
    // The level has to reach both the running logger and the saved copy that this call loads.
    EXPECT_EQ(SolumMemory_LoadLogLevel(), 3u);
    EXPECT_EQ(Read("66", "0").text, "3");
    EXPECT_EQ(Write("66", "0", "0"), 0);
    EXPECT_EQ(c_log_getLvl(), 0);
}

TEST_F(Settings, OfdAddressIsTrimmedAndPortIsAWord)
{
    EXPECT_EQ(Write("77", "0", "  ofd.example.ru  "), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(config + CONFIG_OFD_ADDRESS), "ofd.example.ru");
    EXPECT_EQ(Write("78", "0", "7779"), 0);
    // The port is stored low byte first: 7779 is 0x1E63, so the bytes are 0x63, 0x1E.
    EXPECT_EQ(GetLE16(config + CONFIG_OFD_PORT), 7779);
    ExpectConfigSaved();
    EXPECT_EQ(Read("77", "0").text, "ofd.example.ru");
    EXPECT_EQ(Read("78", "0").text, "7779");

    // A shorter address leaves nothing of the longer one behind.
    EXPECT_EQ(Write("77", "0", "a.b"), 0);
    EXPECT_EQ(Bytes(config + CONFIG_OFD_ADDRESS, 65), std::string("a.b") + std::string(62, '\0'));
}

TEST_F(Settings, OfdPeriodsEndTheRelaysConfirmationWait)
{
    for (const char* number : {"79", "80"}) {
        // A non-zero start value makes sure that the zero seen afterwards comes from this write
        // and not from the previous round.
        ConfirmationTimer = 12345;
        EXPECT_EQ(Write(number, "0", "30"), 0) << number;
        EXPECT_EQ(ConfirmationTimer.load(), 0u) << number;
    }
}

// An accepted value may be longer than its slot; it is then cut to leave room for a terminating
// zero, and the neighbouring data must not change. Header lines take 45 bytes each, so index 2
// starts at 90 and index 3 at 135.
TEST_F(Settings, LongValuesStayInsideTheirFields)
{
    const std::string line4 = Bytes(config + CONFIG_HEADER_LINES + 135, 45);
    EXPECT_EQ(Write("30", "2", std::string(56, 'W')), 0);
    EXPECT_EQ(Bytes(config + CONFIG_HEADER_LINES + 90, 45), std::string(44, 'W') + '\0');
    EXPECT_EQ(Bytes(config + CONFIG_HEADER_LINES + 135, 45), line4);

    EXPECT_EQ(Write("52", "5", std::string(44, 'R')), 0);
    // Index 1 is the first slot here, so index 5 lies at 4 * 31 and keeps 30 of the 44 characters.
    EXPECT_EQ(Bytes(config + CONFIG_REQUISITE_NAMES + 4 * 31, 31), std::string(30, 'R') + '\0');
    EXPECT_EQ(config[CONFIG_SERVICE_LINES], 0);

    EXPECT_EQ(Write("32", "12", std::string(44, 'P')), 0);
    // Payment names start at index 2, which puts index 12 at 10 * 21.
    EXPECT_EQ(Bytes(config + CONFIG_PAYMENT_NAMES + 10 * 21, 21), std::string(20, 'P') + '\0');
    EXPECT_EQ(config[CONFIG_FOOTER_LINES], 0);

    EXPECT_EQ(Write("85", "0", std::string(255, 'S')), 0);
    EXPECT_EQ(Bytes(config + CONFIG_SETTLEMENT_PLACE, 256), std::string(255, 'S') + '\0');
    ExpectConfigSaved();
}

TEST_F(Settings, HeaderLineThreeIsReadWithTheRegistrationContinuation)
{
    // Placed straight into Reg, since the reply joins the configuration's line and this
    // continuation with nothing between them.
    std::memcpy(Reg + REGIST_ADDRESS1_CONT, "CONTINUED", 9);
    EXPECT_EQ(Write("30", "2", "STREET 1"), 0);
    EXPECT_EQ(Read("30", "2").text, "STREET 1CONTINUED");
}

TEST_F(Settings, HeaderLinesOfTheConfigurationOnlyBeforeFiscalisation)
{
    Status = 0;  // fiscalised
    EXPECT_EQ(Write("30", "0", "NAME"), 3);
    EXPECT_EQ(Write("30", "4", "EXTRA HEADER"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(Extra), "EXTRA HEADER");
    EXPECT_EQ(Write("31", "9", "LAST FOOTER"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(Extra + 450 + 4 * 45), "LAST FOOTER");
    EXPECT_TRUE(NVM_ChecksumOk(Extra, EXTRA_SIZE));
    EXPECT_EQ(root_.readFile("/solum_memory_files/solum_extras.bin"), Bytes(Extra, EXTRA_SIZE));
    EXPECT_EQ(Read("31", "9").text, "LAST FOOTER");
    EXPECT_EQ(Write("200", "0", "1"), 3);
}

TEST_F(Settings, SettingTwelveKeepsAnOffsetOfSixty)
{
    EXPECT_EQ(Write("12", "2", "3"), 0);
    // The byte holds 3 + 60 = 63, and reading takes the 60 off again.
    EXPECT_EQ(config[CONFIG_VALUE12_2], 63);
    EXPECT_EQ(Read("12", "2").text, "3");
    ExpectConfigSaved();
}

// When the two would be equal, setting 80 is the one that moves up by one, whichever was written
// last: 30 and 30 become 30 and 31, 60 and 60 become 60 and 61. A value of 3600 can't collide, as
// setting 79 stops at 60.
TEST_F(Settings, ThePeriodsNeverCoincide)
{
    EXPECT_EQ(Write("80", "0", "30"), 0);
    EXPECT_EQ(Write("79", "0", "30"), 0);
    EXPECT_EQ(Read("79", "0").text, "30");
    EXPECT_EQ(Read("80", "0").text, "31");

    EXPECT_EQ(Write("79", "0", "60"), 0);
    EXPECT_EQ(Write("80", "0", "60"), 0);
    EXPECT_EQ(Read("80", "0").text, "61");
    EXPECT_EQ(Write("80", "0", "3600"), 0);
    EXPECT_EQ(Read("80", "0").text, "3600");
    ExpectConfigSaved();
}

TEST_F(Settings, PaymentNames)
{
    EXPECT_EQ(Write("32", "2", "CARD"), 0);
    EXPECT_EQ(Read("32", "2").text, "CARD                ");  // padded to 20
    EXPECT_EQ(Write("32", "3", " \t "), 0);
    // A blank value is stored as an empty name; index 3 is the second slot, hence the offset of
    // 21.
    EXPECT_EQ(config[CONFIG_PAYMENT_NAMES + 21], 0);

    nvr[NVR_SHIFT_STATE] = 1;  // shift open
    // With the shift open a name already given can't be replaced. Index 3 was blanked above, so it
    // still counts as empty in the next write.
    EXPECT_EQ(Write("32", "2", "OTHER"), 0x0F);
    EXPECT_EQ(Write("32", "3", "NEW"), 0);  // an empty name may still be given
    ExpectConfigSaved();
}

TEST_F(Settings, AddressesAreDottedQuads)
{
    // A space before an octet is skipped and a leading zero doesn't mean octal: "010" is stored as
    // 10, not 8.
    EXPECT_EQ(Write("73", "0", "192.168. 1.010"), 0);
    EXPECT_EQ(Bytes(config + CONFIG_IP_ADDRESS1, 4), std::string("\xC0\xA8\x01\x0A"));
    EXPECT_EQ(Read("73", "0").text, "192.168.1.10");
    ExpectConfigSaved();
}

TEST_F(Settings, FormatVersionOnlyWhileUnfiscalised)
{
    EXPECT_EQ(Write("200", "0", "1"), 0);
    // The version is kept in Reg, not in config, so it is Reg's checksum that has to be right
    // after the write.
    EXPECT_EQ(Reg[REGIST_FFD_VERSION], 1);
    EXPECT_TRUE(NVM_ChecksumOk(Reg, REG_SIZE));
    EXPECT_EQ(Read("200", "0").text, "1");
    // Under format 1.0 the settlement place may be emptied.
    EXPECT_EQ(Write("85", "0", ""), 0);
}

} // namespace
