// Every code of the command table, sent in each state of the register that a
// command's preconditions look at (fatal bits, start of work, registration,
// an open document, the shift, packet mode), answers as recorded in
// command_rules_golden.inc: the reply's error, the extended error, and the
// state the command leaves. Each case starts from a fresh register.
// COMMAND_RULES_RECORD=<file> writes the answers of the running code there.
#include "doc_fixture.h"

#include "ej.h"
#include "non_volatile_memory.h"
#include "testsupport/running_ticks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace doctest;

class CommandRules;

namespace {

const char* const kGolden =
#include "command_rules_golden.inc"
    ;

struct RegisterState {
    const char* name;
    std::function<void(CommandRules&)> setup;
};

// The fields that carry a command past its own field checks, for the rows
// whose handlers read fields before looking at the register's state.
Fields PlausibleFields(uint8_t code)
{
    uint8_t now[7];
    DateTime_Get(now);
    char date[8], time[8];
    std::snprintf(date, sizeof date, "%02u%02u%02u", now[0] % 100u, now[1] % 100u, GetLE16(now + 2) % 100u);
    std::snprintf(time, sizeof time, "%02u%02u%02u", now[4] % 100u, now[5] % 100u, now[6] % 100u);
    switch (code) {
    case 0x20:
    case 0x21:
    case 0x23:
    case 0xA0: return {"IVANOV"};
    case 0x14: return {date, time};
    case 0x30: return {"2", "1", "Ivanov"};
    case 0x40: return {"text"};
    case 0x42: return {"Tea", "", "1", "100", "0"};
    case 0x60:
        return {"1", "0000000001012345", "7701234567", "1", "0", "Ivanov", date, time, "Shop", "", "Moscow", "",
                "Shop", "", "Operator", "7701234560", "kkt@example.com", "www.nalog.gov.ru", "0", "2"};
    case 0x73:
    case 0xB1:
    case 0xB2:
    case 0xB5: return {"1"};
    case 0xB3: return {date, date};
    default: return {};
    }
}

bool HasPlausibleFields(uint8_t code) { return !PlausibleFields(code).empty(); }

// The codes of the command table, and a few outside it.
const uint8_t kCodes[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x30, 0x31, 0x32, 0x33, 0x34, 0x40, 0x41, 0x42, 0x44, 0x45, 0x47, 0x48, 0x49,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x60, 0x63, 0x64, 0x65, 0x66, 0x67, 0x71, 0x73,
    0x77, 0x78, 0x80, 0x81, 0x82, 0x85, 0x90, 0x91, 0x93, 0x94, 0x97, 0x98, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0,
    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAB, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xFF,
};

} // namespace

class CommandRules : public DocFixture, public ::testing::WithParamInterface<RegisterState> {
public:
    using DocFixture::Fiscal;
    // A registered register with its shift open.
    void Working()
    {
        Fiscal();
        ASSERT_EQ(0, Error(0x23, {"IVANOV"}));
    }
    // The journal on, on the register's own card layer.
    void Journal()
    {
        EJ_Reset();
        config[CONFIG_CASH_OPTIONS] |= 0x20;
    }
    void Document(const char* mode)
    {
        Working();
        ASSERT_EQ(0, Error(0x30, {mode, "1", "Ivanov"}));
    }

protected:
    void SetUp() override { ticks_.start(); }
    void TearDown() override { ticks_.stop(); Platform_TicksSetManual(false); }
    RunningTicks ticks_;

    // Tears the register down and builds it again in an empty root. The root
    // lives in memory where it can: the records are saved with fsync, and a
    // thousand fresh registers on a disk take minutes.
    void Fresh()
    {
        if (fn_ || printer_)
            DocFixture::TearDown();
        fn_.reset();
        printer_.reset();
        ClearRoot();
        struct stat st;
        if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) {
            memRoot_ = "/dev/shm/command-rules-" + std::to_string(::getpid());
            ::mkdir(memRoot_.c_str(), 0700);
            ::symlink(memRoot_.c_str(), root_.path().c_str());
        } else {
            ::mkdir(root_.path().c_str(), 0700);
        }
        DocFormMode = 0;
        ReturnFlag = 0;
        NoPrintDoc = 0;
        DocFixture::SetUp();
    }
    // Empties the root and leaves no directory at its path.
    void ClearRoot()
    {
        if (!memRoot_.empty()) {
            RemoveTree(memRoot_);
            ::unlink(root_.path().c_str());
            memRoot_.clear();
        } else {
            RemoveTree(root_.path());
        }
    }
    void Finish()
    {
        DocFixture::TearDown();
        EJ_Reset();
        ClearRoot();
        ::mkdir(root_.path().c_str(), 0700);
    }
    std::string memRoot_;

    std::string Answer(uint8_t code, const Fields& fields)
    {
        const Reply r = Run(code, fields);
        char line[160];
        std::snprintf(line, sizeof line, "%s %02X%s: err=%s ext=%u status=%04X fatal=%04X doc=%02X packet=%u rf=%u",
                      GetParam().name, code, fields.empty() ? "" : "+", r.error < 0 ? "--" : Hex(r.error).c_str(),
                      unsigned(StatusErrorExt), unsigned(Status), unsigned(FatalStatus), unsigned(GetDocStatus()),
                      unsigned(DocFormMode), unsigned(ReturnFlag));
        return line;
    }
    static std::string Hex(int v)
    {
        char t[4];
        std::snprintf(t, sizeof t, "%02X", v);
        return t;
    }
};

namespace {

void Fatal(CommandRules& f, uint16_t bits, bool registered)
{
    if (registered)
        f.Working();
    FatalStatus = bits;
}

const RegisterState kStates[] = {
    {"healthy", [](CommandRules& f) { f.Working(); }},
    {"shift_closed", [](CommandRules& f) { f.Fiscal(); }},
    {"not_registered", [](CommandRules&) {}},
    {"before_start", [](CommandRules& f) { f.Working(); Status |= 0x01; }},
    {"before_start_not_registered", [](CommandRules&) { Status |= 0x01; }},
    {"receipt_open", [](CommandRules& f) { f.Document("2"); }},
    {"service_document_open", [](CommandRules& f) { f.Document("1"); }},
    {"packet_mode", [](CommandRules& f) { f.Document("18"); }},
    {"packet_mode_after_failure", [](CommandRules& f) { f.Document("18"); ReturnFlag |= 0x02; }},
    {"fatal_0001", [](CommandRules& f) { Fatal(f, 0x0001, true); }},
    {"fatal_0002", [](CommandRules& f) { Fatal(f, 0x0002, true); }},
    {"fatal_0004", [](CommandRules& f) { Fatal(f, 0x0004, true); }},
    {"fatal_0008", [](CommandRules& f) { Fatal(f, 0x0008, true); }},
    {"fatal_0010", [](CommandRules& f) { Fatal(f, 0x0010, true); }},
    {"fatal_0020", [](CommandRules& f) { Fatal(f, 0x0020, true); }},
    {"fatal_0040", [](CommandRules& f) { Fatal(f, 0x0040, true); }},
    {"fatal_0080", [](CommandRules& f) { Fatal(f, 0x0080, true); }},
    {"fatal_0100", [](CommandRules& f) { Fatal(f, 0x0100, true); }},
    {"fatal_0044_not_registered", [](CommandRules& f) { Fatal(f, 0x0044, false); }},
    {"fatal_0081_not_registered", [](CommandRules& f) { Fatal(f, 0x0081, false); }},
    {"fatal_0020_receipt_open", [](CommandRules& f) { f.Document("2"); FatalStatus = 0x0020; }},
    {"fatal_0004_packet_mode", [](CommandRules& f) { f.Document("18"); FatalStatus = 0x0004; }},
    // Two or three rules refusing at once: the first in the order of checks answers.
    {"fatal_0001_before_start", [](CommandRules& f) { Fatal(f, 0x0001, true); Status |= 0x01; }},
    {"fatal_0001_before_start_not_registered", [](CommandRules& f) { Fatal(f, 0x0001, false); Status |= 0x01; }},
    {"before_start_receipt_open", [](CommandRules& f) { f.Document("2"); Status |= 0x01; }},
    {"fatal_0040_before_start_receipt_open",
     [](CommandRules& f) { f.Document("2"); Status |= 0x01; FatalStatus = 0x0040; }},
    {"fatal_0001_packet_mode_after_failure",
     [](CommandRules& f) { f.Document("18"); ReturnFlag |= 0x02; FatalStatus = 0x0001; }},
    {"archive_closed", [](CommandRules& f) { f.Fiscal(); Status |= STATUS_ARCHIVE_CLOSED; }},
    {"archive_closed_shift_open", [](CommandRules& f) { f.Working(); Status |= STATUS_ARCHIVE_CLOSED; }},
    {"journal", [](CommandRules& f) { f.Working(); f.Journal(); }},
    {"journal_before_start", [](CommandRules& f) { f.Working(); f.Journal(); Status |= 0x01; }},
    {"journal_receipt_open", [](CommandRules& f) { f.Document("2"); f.Journal(); }},
    {"journal_fatal_0020", [](CommandRules& f) { Fatal(f, 0x0020, true); f.Journal(); }},
    {"journal_fatal_0040", [](CommandRules& f) { Fatal(f, 0x0040, true); f.Journal(); }},
    {"journal_fatal_0020_before_start_receipt_open",
     [](CommandRules& f) { f.Document("2"); f.Journal(); Status |= 0x01; FatalStatus = 0x0020; }},
};

} // namespace

TEST_P(CommandRules, EveryCodeAnswersAsRecorded)
{
    std::vector<std::string> expected;
    std::istringstream golden(kGolden);
    const std::string prefix = std::string(GetParam().name) + " ";
    for (std::string line; std::getline(golden, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            expected.push_back(line);

    std::vector<std::string> actual;
    for (uint8_t code : kCodes) {
        for (bool withFields : {false, true}) {
            if (withFields && !HasPlausibleFields(code))
                continue;
            Fresh();
            GetParam().setup(*this);
            if (HasFatalFailure()) {
                Finish();
                return;
            }
            actual.push_back(Answer(code, withFields ? PlausibleFields(code) : Fields{}));
        }
    }
    Finish();

    if (const char* out = std::getenv("COMMAND_RULES_RECORD")) {
        std::ofstream f(out, std::ios::app);
        for (const auto& line : actual)
            f << line << '\n';
    }
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(expected[i], actual[i]);
}

INSTANTIATE_TEST_SUITE_P(States, CommandRules, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<RegisterState>& i) { return std::string(i.param.name); });
