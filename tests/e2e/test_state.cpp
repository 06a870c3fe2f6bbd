// State files and the settings table through a running fiscal core: what a
// first start creates, what a setting changes on disk, what survives a restart.
#include "fiscore_fixture.h"

#include <sys/stat.h>

namespace {

const char* kStateFiles[] = {
    "solum_nvr.bin",          "solum_config.bin",       "solum_lastZReport.bin", "solum_docNvr.bin",
    "solum_lastDocNvr.bin",   "solum_diagNvr.bin",      "solum_registration.bin", "solum_extras.bin",
    "solum_uuid.bin",         "solum_extendedConfig.bin", "solum_designs.bin",   "solum_log_options.bin",
};

bool checksumOk(const std::string& record)
{
    if (record.empty())
        return false;
    uint8_t sum = 0x35;
    for (size_t i = 0; i + 1 < record.size(); ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(record[i]));
    return sum == static_cast<uint8_t>(record.back());
}

class StateFiles : public Fiscore {
protected:
    std::string state(const char* name) const { return ReadWholeFile(root_.path() + "/solum_memory_files/" + name); }
};

// A register whose registration record is blank but whole (right checksum):
// the start-up check goes on to stamp the other records.
class BlankRegistration : public StateFiles {
protected:
    void prepareRoot() override
    {
        std::string reg(356, '\0');
        reg.back() = 0x35;
        root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
    }
};

class GpioBoard : public Fiscore {
protected:
    void prepareRoot() override
    {
        for (const char* f : {"/sys/class/gpio/export", "/sys/class/gpio/gpio96/direction",
                              "/sys/class/gpio/gpio96/value", "/sys/class/gpio/gpio97/direction",
                              "/sys/class/gpio/gpio97/value"})
            root_.writeFile(f, "");
    }
};

} // namespace

TEST_F(StateFiles, FirstStartCreatesTheStateDirectoryAndReportsTheEmptyRegistration)
{
    struct stat st;
    ASSERT_EQ(::stat((root_.path() + "/solum_memory_files").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* f : kStateFiles) {
        ASSERT_EQ(::stat((root_.path() + "/solum_memory_files/" + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // Zero registration record: its checksum is wrong, fatal bit 1.
    EXPECT_NE(log().find("FatalStatus 2"), std::string::npos);
    // The damaged registration record is left as it is for the service to see.
    EXPECT_EQ(state("solum_registration.bin").size(), 0u);
}

TEST_F(StateFiles, PasswordSettingTakesEffectAtTheNextFrame)
{
    Reply w = command(0x12, {"20", "0", "ABCD"});
    ASSERT_EQ(w.error, 0);
    Reply old = command(0x65, {});
    EXPECT_EQ(old.error, 0x06);
    conn_.setPassword("ABCD");
    EXPECT_EQ(command(0x65, {}).error, 0);
    Reply r = command(0x11, {"20", "0"});
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0], "ABCD");
}

TEST_F(StateFiles, OfdAddressAndPortAreSavedWithTheirChecksumAndSurviveARestart)
{
    ASSERT_EQ(command(0x12, {"77", "0", "ofd.example.test"}).error, 0);
    ASSERT_EQ(command(0x12, {"78", "0", "7790"}).error, 0);
    std::string cfg = state("solum_config.bin");
    ASSERT_EQ(cfg.size(), 2553u);
    EXPECT_TRUE(checksumOk(cfg));
    EXPECT_EQ(cfg.substr(2050, 16), "ofd.example.test");
    EXPECT_EQ(static_cast<uint8_t>(cfg[2115]) | (static_cast<uint8_t>(cfg[2116]) << 8), 7790);

    restartCore();
    Reply a = command(0x11, {"77", "0"});
    Reply p = command(0x11, {"78", "0"});
    ASSERT_EQ(a.error, 0);
    ASSERT_EQ(p.error, 0);
    EXPECT_EQ(a.fields.at(0), "ofd.example.test");
    EXPECT_EQ(p.fields.at(0), "7790");
}

TEST_F(StateFiles, OverlongSettingIsBoundedByItsField)
{
    std::string longName(200, 'n');
    Reply w = command(0x12, {"77", "0", longName});
    EXPECT_EQ(w.error, 0x03);  // longer than the frame field allows
    ASSERT_EQ(command(0x12, {"77", "0", std::string(44, 'm')}).error, 0);
    EXPECT_EQ(command(0x11, {"77", "0"}).fields.at(0), std::string(44, 'm'));
    EXPECT_EQ(command(0x11, {"201", "0"}).error, 0x03);
}

TEST_F(BlankRegistration, DamagedChecksumsAtStart)
{
    EXPECT_EQ(log().find("FatalStatus 2"), std::string::npos);
    // A damaged configuration checksum is accepted and stamped again.
    std::string cfgPath = root_.path() + "/solum_memory_files/solum_config.bin";
    std::string cfg = ReadWholeFile(cfgPath);
    ASSERT_EQ(cfg.size(), 2553u);
    proc_.stop();
    cfg.back() = static_cast<char>(cfg.back() + 1);
    root_.writeFile("/solum_memory_files/solum_config.bin", cfg);
    restartCore();
    EXPECT_TRUE(checksumOk(state("solum_config.bin")));
    EXPECT_EQ(command(0x65, {}).error, 0);

    // A damaged registration record is a fatal error at the next start.
    proc_.stop();
    std::string reg = state("solum_registration.bin");
    ASSERT_EQ(reg.size(), 356u);
    reg[10] = 'x';
    root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
    restartCore();
    EXPECT_NE(log().find("FatalStatus 2"), std::string::npos);
}

TEST_F(GpioBoard, StatusLedGoesGreenThroughTheGpioFiles)
{
    std::string exported = root_.readFile("/sys/class/gpio/export");
    EXPECT_NE(exported.find('9'), std::string::npos);
    EXPECT_EQ(root_.readFile("/sys/class/gpio/gpio96/direction").substr(0, 3), "out");
    // Active low: green lit ("0"), red dark ("1").
    // Polls the LED's file, written by the core's process.
    for (int i = 0; i < 100 && root_.readFile("/sys/class/gpio/gpio97/value").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(root_.readFile("/sys/class/gpio/gpio97/value")[0], '0');
    EXPECT_EQ(root_.readFile("/sys/class/gpio/gpio96/value")[0], '1');
}
