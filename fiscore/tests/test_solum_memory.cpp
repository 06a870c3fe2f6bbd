#include "CLogHelper.h"
#include "devices.h"
#include "fn_linux.h"
#include "fnsim/simulator.h"
#include "heatprint/utf8_to_cp866.h"
#include "non_volatile_memory.h"
#include "platform/ticks.h"
#include "solum_memory_linux.h"
#include "startup.h"
#include "status.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kStateFiles[] = {
    "solum_nvr.bin",          "solum_config.bin",      "solum_lastZReport.bin", "solum_docNvr.bin",
    "solum_lastDocNvr.bin",   "solum_diagNvr.bin",     "solum_registration.bin", "solum_extras.bin",
    "solum_uuid.bin",         "solum_extendedConfig.bin", "solum_designs.bin",  "solum_log_options.bin",
};

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

void ZeroRecords()
{
    std::memset(nvr, 0, NVR_SIZE);
    std::memset(config, 0, CONFIG_SIZE);
    std::memset(Reg, 0, REG_SIZE);
    std::memset(docNvr, 0, DOC_NVR_SIZE);
    std::memset(lastDocNvr, 0, LAST_DOC_NVR_SIZE);
    std::memset(diagNvr, 0, DIAG_NVR_SIZE);
    std::memset(Extra, 0, EXTRA_SIZE);
    std::memset(UuidConfig, 0, UUID_CONFIG_SIZE);
    std::memset(ExtendedConfig, 0, EXTENDED_CONFIG_SIZE);
}

// Each test starts as a freshly started process over an empty root.
class SolumMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZeroRecords();
        Status = 0;
        FatalStatus = 0;
        FNFlag = 0;
        FNSubstitutionDetected = 0;
        nTypeKKM = 56;
    }
    void TearDown() override { Platform_TicksSetManual(false); }

    std::string dir() const { return root_.at("/solum_memory_files"); }
    // A file as the end of the command leaves it: what was saved is committed first.
    std::string file(const std::string& name) const
    {
        SolumMemory_Commit();
        return root_.readFile("/solum_memory_files/" + name);
    }
    void putFile(const std::string& name, const std::string& bytes) const
    {
        root_.writeFile("/solum_memory_files/" + name, bytes);
    }
    std::vector<std::string> listDir() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir().c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // A formatted register as the initialisation command leaves it, reloaded
    // as by a restart.
    void FormatAndRestart()
    {
        LoadSolumMemory();
        FormatNVR();
        SolumMemory_Commit();  // the command's reply
        ZeroRecords();
        LoadSolumMemory();
    }
    void SetSerial(const char* serial)
    {
        std::memset(Reg + REGIST_SERIAL, ' ', REGIST_SERIAL_WIDTH);
        std::memcpy(Reg + REGIST_SERIAL, serial, std::strlen(serial));
        UpdateRegist();
    }
    // The start-up check with no storage module attached: a thread moves the
    // manual tick counter, so the 5-s liveness wait runs out at once.
    uint8_t TestNVRWithoutFn()
    {
        Platform_TicksSetManual(true);
        std::atomic<bool> stop{false};
        std::thread ticker([&] {
            while (!stop) {
                Platform_TicksAdvance(50);
                // The ticks' pace, not a wait for anything.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        uint8_t r = TestNVR();
        stop = true;
        ticker.join();
        Platform_TicksSetManual(false);
        return r;
    }

    TestRoot root_;
};

TEST_F(SolumMemory, FirstStartCreatesPrivateFilesAndReportsDamagedRegistration)
{
    LoadSolumMemory();

    struct stat st;
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : kStateFiles) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::stat((dir() + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(listDir().size(), 13u);  // and the journal
    EXPECT_EQ(Bytes(Reg, REG_SIZE), std::string(REG_SIZE, '\0'));
    EXPECT_EQ(Bytes(nvr, NVR_SIZE), std::string(NVR_SIZE, '\0'));

    // Zeros carry checksum 0, not the 0x35 that zeros call for.
    EXPECT_EQ(TestNVR(), 32);
    EXPECT_TRUE(FatalStatus & 0x02);
}

TEST_F(SolumMemory, FormatWritesTheDefaults)
{
    FormatAndRestart();

    EXPECT_TRUE(NVM_ChecksumOk(Reg, REG_SIZE));
    EXPECT_TRUE(NVM_ChecksumOk(config, CONFIG_SIZE));
    EXPECT_TRUE(NVM_ChecksumOk(nvr, NVR_SIZE));
    EXPECT_EQ(nvr[NVR_LAYOUT_MARK], 5);
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), 1u);
    EXPECT_EQ(nvr[NVR_MARKER], 0x55);
    EXPECT_EQ(Reg[REGIST_FFD_VERSION], 2);
    EXPECT_EQ(Reg[REGIST_LAYOUT_MARK], 1);
    EXPECT_EQ(Reg[REGIST_STARTED], 1);
    EXPECT_STREQ(GetFfdVersionString(), "1.05");

    struct { size_t offset; uint8_t value; } bytes[] = {
        {0, 2}, {6, 5}, {7, 60}, {8, 145}, {9, 111}, {10, 1}, {11, 0}, {12, 18}, {13, 0}, {14, 0}, {15, 11},
        {16, 0}, {19, 1}, {20, 0}, {2117, 6}, {2119, 3},
    };
    for (const auto& b : bytes)
        EXPECT_EQ(config[b.offset], b.value) << "config byte " << b.offset;
    EXPECT_EQ(Bytes(config + CONFIG_PASSWORD, 4), "TOVK");
    const uint32_t rates[] = {180000, 100000, 0, 0, 180000, 100000};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(GetLE32(config + CONFIG_TAX_RATES + 8 * i), rates[i]) << "rate " << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(config + CONFIG_QR_TEMPLATE),
                 "t={TIME}&s={SUM}&fn={FN}&i={DN}&fp={DH}&n={DTYPE}");

    auto utf8 = [](const uint8_t* cp866) {
        char out[200];
        uint32_t cap = sizeof out;
        convertCP866ToUTF8(out, reinterpret_cast<const char*>(cp866), uint32_t(std::strlen((const char*)cp866)), &cap);
        return std::string(out, cap);
    };
    EXPECT_EQ(utf8(config + CONFIG_HEADER_LINES), "НАЗВАНИЕ ПОЛЬЗОВАТЕЛЯ");
    EXPECT_EQ(config[CONFIG_HEADER_LINES + 45], 0);
    EXPECT_EQ(utf8(config + CONFIG_HEADER_LINES + 90), "АДРЕС ПОЛЬЗОВАТЕЛЯ");

    // The last-shift-close copy is taken by the configuration formatting.
    uint8_t copy[NVR_SIZE];
    ASSERT_TRUE(SolumMemory_LoadLastZReport(copy));
    EXPECT_EQ(Bytes(copy, NVR_SIZE), Bytes(nvr, NVR_SIZE));
}

TEST_F(SolumMemory, DamagedConfigurationChecksumIsKeptAndRestamped)
{
    FormatAndRestart();
    config[CONFIG_PRINT_OPTIONS] = 7;  // changed behind the checksum's back
    config[CONFIG_CHECKSUM] ^= 0x5A;
    putFile("solum_config.bin", Bytes(config, CONFIG_SIZE));
    ZeroRecords();
    LoadSolumMemory();

    EXPECT_EQ(TestNVRWithoutFn(), 0);  // an unfiscalised register needs no module
    EXPECT_EQ(config[CONFIG_PRINT_OPTIONS], 7);
    EXPECT_TRUE(NVM_ChecksumOk(config, CONFIG_SIZE));
    EXPECT_EQ(file("solum_config.bin"), Bytes(config, CONFIG_SIZE));
    EXPECT_TRUE(Status & 0x02);  // no registration number
}

struct SerialCase {
    const char* serial;
    uint32_t type;
    const char* path;
};

class DamagedExtendedConfig : public SolumMemory, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(DamagedExtendedConfig, IsFormattedWithTheDefaultPathOfTheDeviceType)
{
    FormatAndRestart();
    SetSerial(GetParam().serial);
    putFile("solum_extendedConfig.bin", std::string(EXTENDED_CONFIG_SIZE, '\x77'));
    ZeroRecords();
    LoadSolumMemory();

    EXPECT_EQ(TestNVRWithoutFn(), 0);
    EXPECT_EQ(nTypeKKM, GetParam().type);
    EXPECT_STREQ(reinterpret_cast<const char*>(ExtendedConfig + EXTCFG_RS232_PATH), GetParam().path);
    EXPECT_EQ(ExtendedConfig[EXTCFG_CLOUD_FLAG], 0);
    EXPECT_TRUE(NVM_ChecksumOk(ExtendedConfig, EXTENDED_CONFIG_SIZE));
    EXPECT_EQ(file("solum_extendedConfig.bin"), Bytes(ExtendedConfig, EXTENDED_CONFIG_SIZE));
    EXPECT_STREQ(SerialNum, GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(Types, DamagedExtendedConfig,
                         ::testing::Values(SerialCase{"11190000001", 57, "/dev/ttyS6"},
                                           SerialCase{"04980000001", 58, "/dev/ttyS6"},
                                           SerialCase{"04970000001", 59, ""},
                                           SerialCase{"00010000001", 56, ""}));

TEST_F(SolumMemory, DamagedExtraLinesAreZeroed)
{
    FormatAndRestart();
    putFile("solum_extras.bin", std::string(EXTRA_SIZE, 'x'));
    ZeroRecords();
    LoadSolumMemory();

    EXPECT_EQ(TestNVRWithoutFn(), 0);
    EXPECT_EQ(Bytes(Extra, EXTRA_SIZE - 1), std::string(EXTRA_SIZE - 1, '\0'));
    EXPECT_EQ(Extra[EXTRA_CHECKSUM], 0x35);
    EXPECT_EQ(file("solum_extras.bin"), Bytes(Extra, EXTRA_SIZE));
}

TEST_F(SolumMemory, StartUpCheckTakesWorkingCopiesAndMarksTheFirstStart)
{
    FormatAndRestart();
    std::memcpy(Reg + REGIST_SERIAL, "0001000000123 ", 14);
    std::memcpy(Reg + REGIST_INN, "7712 345678 ", 12);
    Reg[REGIST_STARTED] = 0;
    UpdateRegist();
    nvr[NVR_MARKER] = 0;
    SolumMemory_UpdateNVR();  // an image written without the marker
    ZeroRecords();
    LoadSolumMemory();

    EXPECT_EQ(TestNVRWithoutFn(), 0);
    EXPECT_STREQ(SerialNum, "0001000000123");
    EXPECT_STREQ(Inn, "7712345678");
    EXPECT_STREQ(RegNo, "");
    EXPECT_EQ(Reg[REGIST_STARTED], 1);
    EXPECT_EQ(file("solum_registration.bin"), Bytes(Reg, REG_SIZE));
    EXPECT_EQ(nvr[NVR_MARKER], 0x55);
    EXPECT_EQ(file("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

TEST_F(SolumMemory, ReinitialisationFlagResetsAnUnfiscalisedRegister)
{
    FormatAndRestart();
    PutLE16(nvr + NVR_SHIFT_NUMBER, 9);
    nvr[NVR_RECOVERY_FLAGS] = 0x81;
    config[CONFIG_PRINT_OPTIONS] = 0x86;
    UpdateNVR();
    UpdateConfig();

    EXPECT_EQ(TestNVRWithoutFn(), 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 0);
    EXPECT_EQ(nvr[NVR_RECOVERY_FLAGS], 0x40);
    EXPECT_EQ(config[CONFIG_PRINT_OPTIONS], 1);
    EXPECT_EQ(file("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

TEST_F(SolumMemory, ShiftZeroingKeepsTheGrandTotalsAndCarriesTheCash)
{
    FormatAndRestart();
    std::memset(nvr + 1, 0xEE, NVR_SIZE - 1);
    const std::string before = Bytes(nvr, NVR_SIZE);
    ZeroShiftCounters();

    EXPECT_EQ(GetLE32(nvr + NVR_RECEIPT_COUNTER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_SHIFT_DOC_NUMBER), 1u);
    EXPECT_EQ(Bytes(nvr + NVR_SHIFT_START_CASH, 8), before.substr(NVR_CASH, 8));
    EXPECT_EQ(Bytes(nvr + 215, 1249 - 215), std::string(1249 - 215, '\0'));
    EXPECT_EQ(Bytes(nvr, 173), before.substr(0, 173));  // grand totals, shift number, document number
    EXPECT_EQ(Bytes(nvr + 177, 4), before.substr(177, 4));
    EXPECT_TRUE(NVM_ChecksumOk(nvr, NVR_SIZE));
    EXPECT_EQ(file("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

TEST_F(SolumMemory, SaveLeavesNoTemporaryFileAndSurvivesAKilledWriter)
{
    FormatAndRestart();
    for (const std::string& name : listDir())
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // A writer killed before its rename leaves a half-written temporary file.
    const std::string saved = file("solum_config.bin");
    putFile("solum_config.bin.tmp", std::string(100, '\xFF'));
    putFile("solum_registration.bin.tmp", "");
    ZeroRecords();
    LoadSolumMemory();
    EXPECT_EQ(Bytes(config, CONFIG_SIZE), saved);
    EXPECT_EQ(listDir().size(), 13u);  // the leftovers are gone

    config[CONFIG_TILL_NUMBER] = 42;
    UpdateConfig();
    EXPECT_EQ(file("solum_config.bin"), Bytes(config, CONFIG_SIZE));
    EXPECT_EQ(listDir().size(), 13u);
}

TEST_F(SolumMemory, FailedSaveIsLoggedAndKeepsTheRecordInMemory)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root_.path().c_str()), 0);
    c_log_reset();
    c_log_start();
    c_log_setLvl(LOG_INFO);

    LoadSolumMemory();
    RemoveTree(dir());
    config[CONFIG_TILL_NUMBER] = 9;
    EXPECT_FALSE(SolumMemory_UpdateConfig());
    EXPECT_EQ(config[CONFIG_TILL_NUMBER], 9);
    const std::string log = ReadWholeFile("mordix.log");
    EXPECT_NE(log.find("writeToFile fail"), std::string::npos);

    c_log_reset();
    ASSERT_EQ(::chdir(cwd), 0);
}

// Every way a state file is saved, after the first failure: each answers the
// failure, and none reaches its file even once the directory is back.
TEST_F(SolumMemory, FailedSaveStopsEverySaveAndFailsTheCommandUntilReloaded)
{
    FormatAndRestart();
    const std::string nvrBefore = file("solum_nvr.bin");
    const std::string regBefore = file("solum_registration.bin");
    SolumMemory_StartCommand();
    EXPECT_EQ(SolumMemory_EndCommand(0), 0);

    const std::string saved = dir() + ".away";
    ASSERT_EQ(::rename(dir().c_str(), saved.c_str()), 0);
    PutLE32(nvr + NVR_RECEIPT_COUNTER, 77);
    EXPECT_FALSE(UpdateNVR());
    EXPECT_EQ(FatalStatus & FATAL_NVR, FATAL_NVR);
    ASSERT_EQ(::rename(saved.c_str(), dir().c_str()), 0);

    struct { const char* what; bool ok; } saves[] = {
        {"nvr", UpdateNVR()},
        {"config", UpdateConfig()},
        {"registration", UpdateRegist()},
        {"document", UpdateDocNVR()},
        {"diagnostics", UpdateDiagNVR()},
        {"last shift close", UpdateLastZReport()},
        {"log level", SolumMemory_UpdateLogLevel(2)},
        {"registration by address", SolumMemory_WriteByte(16400, 0xAB) == SOLUM_OK},
        {"designs by address", SolumMemory_WriteByte(34560, 0x5A) == SOLUM_OK},
    };
    for (const auto& s : saves)
        EXPECT_FALSE(s.ok) << s.what;
    EXPECT_EQ(SolumMemory_WriteByte(34560, 0x5A), SOLUM_ERR_SAVE);
    EXPECT_EQ(file("solum_nvr.bin"), nvrBefore);
    EXPECT_EQ(file("solum_registration.bin"), regBefore);
    EXPECT_EQ(file("solum_designs.bin"), "");
    EXPECT_TRUE(SolumMemory_SavesStopped());

    // The command that met the failure answers the fatal error, never 00;
    // its own error is kept. The next command is judged on its own saves.
    EXPECT_EQ(SolumMemory_EndCommand(0), 0x20);
    EXPECT_EQ(SolumMemory_EndCommand(0x0E), 0x0E);
    SolumMemory_StartCommand();
    EXPECT_EQ(SolumMemory_EndCommand(0), 0);

    // A re-run of the start-up check keeps the fatal state.
    FatalStatus = 0;
    EXPECT_EQ(TestNVR(), 32);
    EXPECT_EQ(FatalStatus & FATAL_NVR, FATAL_NVR);

    // Loading the records (a restart) takes the files as they are and saves again.
    LoadSolumMemory();
    EXPECT_FALSE(SolumMemory_SavesStopped());
    EXPECT_EQ(Bytes(nvr, NVR_SIZE), nvrBefore);
    EXPECT_TRUE(UpdateNVR());
    EXPECT_EQ(file("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

// The test hook of the writer: a fault file that lets n saves through first.
TEST_F(SolumMemory, InjectedFaultFailsSavesAfterTheGivenCount)
{
    FormatAndRestart();
    const std::string flag = root_.at("/save.fault");
    ASSERT_EQ(::setenv("FISCORE_SAVE_FAULT", flag.c_str(), 1), 0);
    // Each save below changes its record, so each writes its file.
    ++docNvr[DOCNVR_STATE];
    EXPECT_TRUE(UpdateDocNVR());  // no fault file yet
    root_.writeFile("/save.fault", "2");
    ++docNvr[DOCNVR_STATE];
    EXPECT_TRUE(UpdateDocNVR());
    ++lastDocNvr[LASTDOC_TYPE];
    EXPECT_TRUE(UpdateLastDocNVR());
    ++nvr[NVR_LAYOUT_MARK];
    EXPECT_FALSE(UpdateNVR());
    ::unlink(flag.c_str());
    ++docNvr[DOCNVR_STATE];
    EXPECT_FALSE(UpdateDocNVR());  // stopped until the records load again
    EXPECT_FALSE(SolumMemory_Commit());
    LoadSolumMemory();
    ++docNvr[DOCNVR_STATE];
    EXPECT_TRUE(UpdateDocNVR());
    EXPECT_TRUE(SolumMemory_Commit());
    // The same hook fails a plain atomic write, leaving the old file whole.
    const std::string other = root_.at("/picture.bin");
    root_.writeFile("/picture.bin", "old");
    root_.writeFile("/save.fault", "");
    EXPECT_FALSE(SolumMemory_WriteFileAtomic(other, reinterpret_cast<const uint8_t*>("new"), 3));
    EXPECT_EQ(root_.readFile("/picture.bin"), "old");
    EXPECT_FALSE(SolumMemory_SavesStopped());  // not a state file: no fatal state
    ::unsetenv("FISCORE_SAVE_FAULT");
    EXPECT_TRUE(SolumMemory_WriteFileAtomic(other, reinterpret_cast<const uint8_t*>("new"), 3));
    EXPECT_EQ(root_.readFile("/picture.bin"), "new");
}

// One commit: one synced journal entry with the records that changed; a
// record saved unchanged is not written, and the diagnostic record alone
// goes to its file without the journal.
TEST_F(SolumMemory, CommitWritesOnlyChangedRecordsInOneJournalEntry)
{
    FormatAndRestart();
    const size_t empty = file("solum_journal.bin").size();
    UpdateConfig();
    UpdateRegist();
    UpdateDocNVR();
    EXPECT_TRUE(SolumMemory_Commit());
    EXPECT_EQ(file("solum_journal.bin").size(), empty);  // nothing changed: nothing written

    PutLE32(nvr + NVR_RECEIPT_COUNTER, 5);
    UpdateNVR();
    docNvr[DOCNVR_STATE] = 1;
    UpdateDocNVR();
    UpdateConfig();
    EXPECT_EQ(root_.readFile("/solum_memory_files/solum_journal.bin").size(), empty);  // not before the commit
    EXPECT_TRUE(SolumMemory_Commit());
    const size_t entry = file("solum_journal.bin").size() - empty;
    EXPECT_EQ(entry, 4 + 4 + 4 + 1 + (3 + NVR_SIZE) + (3 + DOC_NVR_SIZE) + 8);
    EXPECT_EQ(file("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
    EXPECT_EQ(file("solum_docNvr.bin"), Bytes(docNvr, DOC_NVR_SIZE));

    diagNvr[DIAG_COMMAND] = 0x11;
    UpdateDiagNVR();
    EXPECT_TRUE(SolumMemory_CommitPoint());
    EXPECT_EQ(file("solum_journal.bin").size(), empty + entry);
    EXPECT_EQ(file("solum_diagNvr.bin"), Bytes(diagNvr, DIAG_NVR_SIZE));
}

// Storage-module commands that change the module commit first; the others
// (reads, the document's data) do not.
TEST_F(SolumMemory, ModuleCommandsThatChangeTheModuleCommitFirst)
{
    FormatAndRestart();
    struct { uint8_t code; bool commits; } cases[] = {
        {0x16, true}, {0x15, true}, {0x14, true}, {0x12, true}, {0x06, true}, {0xA3, true},
        {0x10, false}, {0x30, false}, {0x07, false}, {0x40, false},
    };
    uint32_t counter = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        PutLE32(nvr + NVR_RECEIPT_COUNTER, ++counter);
        UpdateNVR();
        const size_t before = root_.readFile("/solum_memory_files/solum_journal.bin").size();
        EXPECT_TRUE(SolumMemory_BeforeModuleCommand(c.code));
        EXPECT_EQ(root_.readFile("/solum_memory_files/solum_journal.bin").size() > before, c.commits);
        SolumMemory_Commit();
    }
}

// A command that begins a document in the module holds room in the journal
// for the document's commits (allocated past its end, its length unchanged);
// the commands inside a document take from that room.
TEST_F(SolumMemory, ModuleCommandThatBeginsADocumentHoldsRoomForIt)
{
    FormatAndRestart();
    const std::string journal = dir() + "/solum_journal.bin";
    auto allocated = [&] {
        struct stat st {};
        EXPECT_EQ(0, ::stat(journal.c_str(), &st));
        return static_cast<size_t>(st.st_blocks) * 512;
    };
    struct { uint8_t code; bool holds; } cases[] = {
        {0x15, true}, {0x17, true}, {0x11, true}, {0x13, true}, {0x02, true}, {0xA2, true}, {0x04, true}, {0x18, true},
        {0x16, false}, {0x14, false}, {0x10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ::unlink(journal.c_str());  // with the room an earlier case held
        FormatAndRestart();
        const size_t length = file("solum_journal.bin").size();
        PutLE32(nvr + NVR_RECEIPT_COUNTER, 7);
        UpdateNVR();
        EXPECT_TRUE(SolumMemory_BeforeModuleCommand(c.code));
        const size_t end = file("solum_journal.bin").size();
        EXPECT_GT(end, length);  // committed first
        EXPECT_EQ(allocated() >= end + 64 * 1024, c.holds) << allocated();
    }
    // The room held is no entry: a restart applies the commits before it.
    SolumMemory_BeforeModuleCommand(0x15);
    PutLE32(nvr + NVR_RECEIPT_COUNTER, 9);
    UpdateNVR();
    EXPECT_TRUE(SolumMemory_Commit());
    LoadSolumMemory();
    EXPECT_EQ(9u, GetLE32(nvr + NVR_RECEIPT_COUNTER));
}

struct CutCase {
    const char* what;
    // What the power cut left of the document record's file, given the
    // states it went through (formatted, first commit, second commit).
    std::string (*left)(const std::string& formatted, const std::string& first, const std::string& second);
    bool restored;  // the second commit's image comes back
};

class PowerCutState : public SolumMemory, public ::testing::WithParamInterface<CutCase> {};

// A start after a power cut takes the last committed image of each record
// before anything reads it; a file changed while the core was stopped stays.
TEST_P(PowerCutState, StartAppliesTheLastCommit)
{
    FormatAndRestart();
    const std::string formatted = Bytes(docNvr, DOC_NVR_SIZE);
    docNvr[DOCNVR_STATE] = 1;
    UpdateDocNVR();
    ASSERT_TRUE(SolumMemory_Commit());
    const std::string first = Bytes(docNvr, DOC_NVR_SIZE);
    PutLE32(docNvr + DOCNVR_TOTAL, 1500);
    UpdateDocNVR();
    PutLE32(nvr + NVR_RECEIPT_COUNTER, 9);
    UpdateNVR();
    ASSERT_TRUE(SolumMemory_Commit());
    const std::string second = Bytes(docNvr, DOC_NVR_SIZE);
    const std::string nvrSecond = Bytes(nvr, NVR_SIZE);

    putFile("solum_docNvr.bin", GetParam().left(formatted, first, second));
    ZeroRecords();
    LoadSolumMemory();
    EXPECT_EQ(Bytes(docNvr, DOC_NVR_SIZE), GetParam().restored ? second : GetParam().left(formatted, first, second));
    EXPECT_EQ(file("solum_docNvr.bin"), Bytes(docNvr, DOC_NVR_SIZE));
    EXPECT_EQ(Bytes(nvr, NVR_SIZE), nvrSecond);
    // The journal starts afresh: the next start changes nothing.
    const std::string docNow = Bytes(docNvr, DOC_NVR_SIZE);
    ZeroRecords();
    LoadSolumMemory();
    EXPECT_EQ(Bytes(docNvr, DOC_NVR_SIZE), docNow);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, PowerCutState,
    ::testing::Values(
        CutCase{"both writes lost", [](const std::string& f, const std::string&, const std::string&) { return f; }, true},
        CutCase{"last write lost", [](const std::string&, const std::string& a, const std::string&) { return a; }, true},
        CutCase{"file cut short", [](const std::string&, const std::string&, const std::string& b) { return b.substr(0, 100); }, true},
        CutCase{"file empty", [](const std::string&, const std::string&, const std::string&) { return std::string(); }, true},
        CutCase{"nothing lost", [](const std::string&, const std::string&, const std::string& b) { return b; }, true},
        CutCase{"edited while stopped",
                [](const std::string&, const std::string&, const std::string& b) {
                    std::string e = b;
                    e[5] = 0x77;
                    return e;
                },
                false}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A commit cut short in the journal (its entry torn) never happened: the
// records keep the previous commit's state.
TEST_F(SolumMemory, TornJournalEntryIsNotApplied)
{
    FormatAndRestart();
    docNvr[DOCNVR_STATE] = 1;
    UpdateDocNVR();
    ASSERT_TRUE(SolumMemory_Commit());
    const std::string first = Bytes(docNvr, DOC_NVR_SIZE);
    const std::string journalFirst = file("solum_journal.bin");
    docNvr[DOCNVR_STATE] = 2;
    UpdateDocNVR();
    ASSERT_TRUE(SolumMemory_Commit());
    const std::string journal = file("solum_journal.bin");
    for (size_t cut : {journalFirst.size() + 10, journal.size() - 1}) {
        SCOPED_TRACE(cut);
        // The power cut kept the first commit's file and part of the second entry.
        putFile("solum_journal.bin", journal.substr(0, cut));
        putFile("solum_docNvr.bin", first);
        ZeroRecords();
        LoadSolumMemory();
        EXPECT_EQ(Bytes(docNvr, DOC_NVR_SIZE), first);
        docNvr[DOCNVR_STATE] = 2;  // the second commit again, for the next cut
        UpdateDocNVR();
        ASSERT_TRUE(SolumMemory_Commit());
    }
}

TEST_F(SolumMemory, EmulatedWritesReachTheRegistrationAndDesignsFiles)
{
    FormatAndRestart();

    ASSERT_EQ(SolumMemory_WriteByte(16400, 0xAB), 0);
    EXPECT_EQ(Reg[16], 0xAB);
    EXPECT_EQ(file("solum_registration.bin"), Bytes(Reg, REG_SIZE));

    ASSERT_EQ(SolumMemory_WriteByte(34560, 0x5A), 0);
    EXPECT_EQ(file("solum_designs.bin"), std::string("\x5A"));
    ASSERT_EQ(SolumMemory_WriteWord(34560 + 10, 0x1234), 0);
    std::string designs = file("solum_designs.bin");
    ASSERT_EQ(designs.size(), 12u);
    EXPECT_EQ(designs.substr(10), std::string("\x34\x12"));

    uint16_t word = 0;
    EXPECT_EQ(SolumMemory_ReadWord(34570, &word), 0);
    EXPECT_EQ(word, 0x1234);
    uint8_t byte = 0;
    EXPECT_EQ(SolumMemory_ReadByte(16400, &byte), 0);
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(SolumMemory_ReadByte(34560 + 7551, &byte), 0);  // past the file's end
    EXPECT_EQ(byte, 0);

    // Below the registration area nothing is backed.
    EXPECT_EQ(SolumMemory_WriteWord(100, 0xFFFF), 0);
    EXPECT_EQ(SolumMemory_ReadWord(100, &word), 0);
    EXPECT_EQ(word, 0);
}

struct RangeCase {
    uint32_t address;
    uint32_t size;
    uint8_t result;
};

class EmulatedRange : public SolumMemory, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(EmulatedRange, IsCheckedAgainstTheRecordItMapsTo)
{
    FormatAndRestart();
    const std::string reg = Bytes(Reg, REG_SIZE);
    std::vector<uint8_t> data(GetParam().size, 0xC3);

    EXPECT_EQ(SolumMemory_Write(GetParam().address, data.data(), GetParam().size), GetParam().result);
    std::vector<uint8_t> back(GetParam().size, 0x11);
    EXPECT_EQ(SolumMemory_Read(GetParam().address, back.data(), GetParam().size), GetParam().result);
    if (GetParam().result != 0) {
        EXPECT_EQ(Bytes(Reg, REG_SIZE), reg);
        EXPECT_EQ(file("solum_registration.bin"), reg);
        EXPECT_EQ(file("solum_designs.bin"), "");
        EXPECT_EQ(back, std::vector<uint8_t>(GetParam().size, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, EmulatedRange,
                         ::testing::Values(RangeCase{16384, 356, 0},          // the whole registration record
                                           RangeCase{16384 + 355, 1, 0},      // its checksum byte
                                           RangeCase{16384 + 355, 2, 3},      // one past its end
                                           RangeCase{16384 + 356, 1, 3},
                                           RangeCase{16384 + 300, 2000, 3},
                                           RangeCase{16380, 8, 3},            // across the area's start
                                           RangeCase{34558, 4, 3},            // across the designs' start
                                           RangeCase{34560, 7552, 0},         // the whole designs area
                                           RangeCase{34560 + 7550, 4, 3},
                                           RangeCase{0xF000, 1, 3},
                                           RangeCase{0xFFFFFFFF, 2, 3}));

TEST_F(SolumMemory, LogLevelIsAFourByteNumber)
{
    LoadSolumMemory();
    EXPECT_EQ(SolumMemory_LoadLogLevel(), 0u);  // empty file
    SolumMemory_UpdateLogLevel(3);
    EXPECT_EQ(SolumMemory_LoadLogLevel(), 3u);
    EXPECT_EQ(file("solum_log_options.bin"), std::string("\x03\x00\x00\x00", 4));
}

TEST_F(SolumMemory, FormatVersion)
{
    struct { uint8_t stored; uint8_t version; const char* text; bool fatal; } cases[] = {
        {0, 1, "1.0", true}, {1, 1, "1.0", false}, {2, 2, "1.05", false}, {3, 3, "1.1", false}, {4, 1, "1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stored));
        FatalStatus = 0;
        Reg[REGIST_FFD_VERSION] = c.stored;
        EXPECT_EQ(GetFfdVersion(), c.version);
        EXPECT_STREQ(GetFfdVersionString(), c.text);
        EXPECT_EQ((FatalStatus & 1) != 0, c.fatal);
    }
}

// ---- The start-up check against a storage module (the FN simulator) ----

const char kFnNumber[] = "9999078900007777";

class SolumMemoryWithFn : public SolumMemory {
protected:
    void SetUp() override
    {
        SolumMemory::SetUp();
        root_.mkdirs("/dev");
        Platform_TicksSetManual(true);  // the transport's pauses pass at once
        FN_ThreadInit();
        FN_ExchangeReset();
        fnsim::Config config;
        config.fnNumber = kFnNumber;
        sim_ = std::make_unique<fnsim::Simulator>(config);
        ASSERT_TRUE(sim_->Start(root_.at("/dev/i2c-0"))) << sim_->error();
        FormatAndRestart();
    }
    void TearDown() override
    {
        sim_->Stop();
        FN_ExchangeReset();
        SolumMemory::TearDown();
    }
    // A fiscalised register bound to the simulated module.
    void Fiscalise(const char* fnNumber = kFnNumber)
    {
        ASSERT_EQ(FN_StartFisc(2, 0), 0u);
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(FN_EndFisc(2, date_, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, nullptr, &fd, &fpd), 0u);
        std::memcpy(Reg + REGIST_REG_NUMBER, "0000000001012345", 16);
        std::memset(Reg + REGIST_FN_NUMBER, 0, REGIST_FN_NUMBER_WIDTH);
        std::memcpy(Reg + REGIST_FN_NUMBER, fnNumber, std::strlen(fnNumber));
        UpdateRegist();
    }
    // Opens (and closes but the last, when lastOpen) `count` shifts.
    void RunShifts(int count, bool lastOpen)
    {
        for (int i = 1; i <= count; ++i) {
            uint16_t shift = 0;
            uint32_t fd = 0, fpd = 0;
            ASSERT_EQ(FN_StartShift(0, date_), 0u);
            ASSERT_EQ(FN_EndShift(2, 0, &shift, &fd, &fpd, nullptr), 0u);
            if (i == count && lastOpen)
                break;
            ASSERT_EQ(FN_StartShift(1, date_), 0u);
            ASSERT_EQ(FN_EndShift(2, 1, &shift, &fd, &fpd, nullptr), 0u);
        }
    }

    std::unique_ptr<fnsim::Simulator> sim_;
    uint8_t date_[7] = {17, 5, 0xE8, 0x07, 10, 30, 0};  // 17.05.2024 10:30
};

struct ShiftCase {
    int fnShifts;        // shifts the module has opened
    bool lastOpen;       // the last of them is still open
    uint16_t nvrShift;   // shift number in the state record
    uint8_t result;
    uint16_t nvrAfter;
    bool zeroed;         // the shift counters were zeroed
};

class StartUpShift : public SolumMemoryWithFn, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(StartUpShift, FollowsTheModuleByOneShiftAtMost)
{
    const ShiftCase& c = GetParam();
    Fiscalise();
    RunShifts(c.fnShifts, c.lastOpen);
    PutLE16(nvr + NVR_SHIFT_NUMBER, c.nvrShift);
    PutLE16(nvr + NVR_SALES_COUNT, 12);
    UpdateNVR();

    EXPECT_EQ(TestNVRWithoutFn(), c.result);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), c.nvrAfter);
    EXPECT_EQ(GetLE16(nvr + NVR_SALES_COUNT), c.zeroed ? 0 : 12);
    EXPECT_EQ((FatalStatus & 0x80) != 0, c.result == 32);
    EXPECT_EQ(file("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpShift,
                         ::testing::Values(ShiftCase{8, true, 7, 0, 8, true},     // open shift 8 over 7
                                           ShiftCase{7, false, 7, 0, 8, true},    // 7 closed: 8 comes next
                                           ShiftCase{8, true, 8, 0, 8, false},    // in step
                                           ShiftCase{10, true, 7, 32, 7, false},  // too far apart
                                           ShiftCase{3, true, 5, 32, 5, false},   // ahead of the module
                                           ShiftCase{0, false, 5, 0, 5, false})); // no shift yet

TEST_F(SolumMemoryWithFn, ModuleOfAnotherRegistrationIsRefused)
{
    Fiscalise("9999078900001111");
    EXPECT_EQ(TestNVRWithoutFn(), 32);
    EXPECT_TRUE(FatalStatus & 0x40);
    EXPECT_EQ(FNSubstitutionDetected, 1);
}

TEST_F(SolumMemoryWithFn, UnfiscalisedRegisterLearnsTheModuleNumber)
{
    EXPECT_EQ(TestNVRWithoutFn(), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(Reg + REGIST_FN_NUMBER), kFnNumber);
    EXPECT_TRUE(NVM_ChecksumOk(Reg, REG_SIZE));
    EXPECT_EQ(file("solum_registration.bin"), Bytes(Reg, REG_SIZE));
}

TEST_F(SolumMemoryWithFn, ReinitialisationTakesTheModuleShift)
{
    Fiscalise();
    RunShifts(4, false);
    nvr[NVR_RECOVERY_FLAGS] = 0x80;
    UpdateNVR();
    EXPECT_EQ(TestNVRWithoutFn(), 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 5);
    EXPECT_EQ(nvr[NVR_RECOVERY_FLAGS], 0x40);
}

TEST_F(SolumMemoryWithFn, SilentModuleOnAFiscalisedRegister)
{
    Fiscalise();
    sim_->Stop();
    EXPECT_NE(TestNVRWithoutFn(), 0);
    EXPECT_TRUE(FatalStatus & 0x40);
    EXPECT_EQ(FNFlag, 16);
}

} // namespace
