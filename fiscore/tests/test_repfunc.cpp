// Shifts and the shift reports, run through their handlers against the FN
// simulator on the root's /dev/i2c-0 and the printer simulator on its
// /dev/ttyS10. Each test asserts on what the storage holds (its archive and
// shift), what the core saved (nvr, the last-shift-close copy) and what lies
// on the paper.
#include "devices.h"
#include "docfunc.h"
#include "fisn.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "info_cmds.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "repfunc.h"
#include "solum_memory_linux.h"
#include "status.h"

#include "fnsim/simulator.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "printsim/printsim.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The simulator's configuration and the registration record take the number from this one
// constant, so the storage and the register agree on it.
const char kFnNumber[] = "9999078900005555";
const char kRegNumber[] = "0000000001012345";
const char kInn[] = "7701234567";

// Stores an amount in ten-thousandths, low byte first, as the sums in nvr are kept: 1000000 stands
// for 100.00.
void Money(uint8_t* v, int64_t value)
{
    for (int i = 0; i < 8; ++i)
        v[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// The reverse of Money. It starts at the highest byte and shifts the earlier ones up, so the byte
// at v[0] ends up lowest.
int64_t MoneyAt(const uint8_t* v)
{
    uint64_t r = 0;
    for (int i = 7; i >= 0; --i)
        r = (r << 8) | v[i];
    return static_cast<int64_t>(r);
}

// Takes the length from the caller, so zero bytes are kept. That lets whole memory images be
// compared as strings.
std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The value of the first TLV `tag` of a storage document, or "<none>".
std::string TlvValue(const std::vector<uint8_t>& tlv, uint16_t tag)
{
    // Each record is a two-byte tag, a two-byte length, both low byte first, and the value. Tag
    // 1021 with "IVANOV" is FD 03 06 00 and six letters, so the next record starts ten bytes
    // further on.
    size_t at = 0;
    while (at + 4 <= tlv.size()) {
        uint16_t t = static_cast<uint16_t>(tlv[at] | (tlv[at + 1] << 8));
        size_t len = static_cast<size_t>(tlv[at + 2] | (tlv[at + 3] << 8));
        // A length that points past the end stops the search, so the value is not read beyond the
        // buffer.
        if (at + 4 + len > tlv.size())
            break;
        if (t == tag)
            return Text(tlv.data() + at + 4, len);
        at += 4 + len;
    }
    // Distinct from an empty string, which means that the tag is there with no value. The cashier
    // cases rely on the difference.
    return "<none>";
}

// What Start builds. ffd is the register's code for the format version: the cases below use 1 for
// 1.0, 2 for 1.05 and 3 for 1.1.
struct Machine {
    bool fiscal = true;
    uint8_t ffd = 2;
};

// Builds a complete register for each test: memory files under a temporary root, a storage
// simulator and a printer simulator. The helpers send requests through the real handlers; Fn, Nvr
// and Paper then give the three results to compare.
class Shifts : public ::testing::Test {
protected:
    // The work is in Start, so a derived fixture can override this and start a different machine.
    void SetUp() override { Start(Machine()); }
    // Builds the machine from the bottom up: memory first, then the storage, the registration, and
    // the printer at the end. The assertions leave Start early on failure, so TearDown must cope
    // with simulators that were not created.
    void Start(Machine machine)
    {
        root_.mkdirs("/dev");
        root_.mkdirs("/solum_memory_files");
        // Stays on for the whole test; TearDown switches it off so that the setting does not reach
        // other tests.
        Platform_TicksSetManual(true);
        FN_ThreadInit();
        FN_ExchangeReset();
        // The directory for the memory files is made above, before anything is loaded from it or
        // saved to it.
        LoadSolumMemory();
        FormatNVR();
        DocFunc_Reset();
        // Bit 0x02 means a register without fiscal registration. The flags below are global and
        // are cleared so that no refusal of an earlier test carries over.
        Status = machine.fiscal ? 0 : 0x02;
        FatalStatus = 0;
        StatusErrorExt = 0;
        DocFormMode = 0;
        FN_Warnings = 0;
        FNSubstitutionDetected = 0;

        fnsim::Config fc;
        fc.fnNumber = kFnNumber;
        // Formats 1 and 2 both run on a storage that supports 2; a storage supporting 3 is made
        // for format 3 alone.
        fc.ffdSupported = machine.ffd == 3 ? 3 : 2;
        sim_ = std::make_unique<fnsim::Simulator>(fc);
        ASSERT_TRUE(sim_->Start(root_.at("/dev/i2c-0"))) << sim_->error();

        // A field of fixed width, padded with spaces; the SerialNum string below is the same
        // number with a terminator instead.
        std::memcpy(Reg + REGIST_SERIAL, "0001234567    ", REGIST_SERIAL_WIDTH);
        Reg[REGIST_FFD_VERSION] = machine.ffd;
        std::strcpy(SerialNum, "0001234567");
        if (machine.fiscal) {
            std::memcpy(Reg + REGIST_REG_NUMBER, kRegNumber, REGIST_REG_NUMBER_WIDTH);
            std::memcpy(Reg + REGIST_INN, "7701234567  ", REGIST_INN_WIDTH);
            std::memcpy(Reg + REGIST_FN_NUMBER, kFnNumber, 16);
            Reg[REGIST_TAX_SYSTEMS] = 1;
            std::strcpy(RegNo, kRegNumber);
            std::strcpy(Inn, kInn);
            // Makes the registration report in the storage as its first document. That is why the
            // first shift opening is expected as document 2.
            RegisterStorage(machine.ffd);
        } else {
            // Without registration the storage's archive stays empty, which the tests without
            // fiscal mode check at their end.
            RegNo[0] = Inn[0] = '\0';
        }
        UpdateRegist();
        ASSERT_EQ(FN_GetStatus(nullptr, nullptr, nullptr), 0u);

        printsim::Options po;
        po.logToStderr = false;
        printer_ = std::make_unique<printsim::PrinterSim>(po);
        std::string error;
        ASSERT_TRUE(printer_->start(root_.at("/dev/ttyS10"), &error)) << error;
        nTypeKKM = 56;
        PrintLayer_Reset();
        ASSERT_EQ(Heatprint_Init(), 1);
        // Removes anything printed during initialisation, so Paper() starts empty for the test.
        printer_->clearPaper();
    }
    // Undoes what outlives the fixture: the clock, the simulators, the exchange state and the
    // manual ticks. The pointers are checked because Start may have stopped before creating them.
    void TearDown() override
    {
        // The original distance between the register's clock and the machine's is added to the
        // present time, so the time the test itself took is not lost.
        if (clockMoved_)
            Platform_SetClock(::time(nullptr) + clockBase_);
        if (printer_)
            printer_->stop();
        if (sim_)
            sim_->Stop();
        FN_ExchangeReset();
        Platform_TicksSetManual(false);
    }
    // Registers the storage in the order it requires: start, the data tags, then the end that
    // makes the report. Date, INN and registration number are those of the register's own record.
    void RegisterStorage(uint8_t ffd)
    {
        uint8_t date[7] = {1, 1, 0xE8, 0x07, 0, 0, 0};  // 01.01.2024 00:00
        ASSERT_EQ(FN_StartFisc(ffd, 0), 0u);
        // The buffer is emptied and given its command before the tag is added; data left from an
        // earlier exchange would otherwise be sent along.
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        FN_AddTLVByte(1209, ffd == 3 ? 4 : 2);
        ASSERT_EQ(FN_SendDataBuf(), 0u);
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(FN_EndFisc(ffd, date, kInn, kRegNumber, 1, 0, 0, 0, 0, "7701234560", &fd, &fpd), 0u);
    }

    // Runs a handler on a request of `fields`; the result.
    uint8_t Run(const std::function<uint8_t()>& handler, const std::vector<std::string>& fields)
    {
        // Joins the fields with the separator byte 0x1C, so {"IVANOV", "11"} becomes IVANOV, 0x1C,
        // 11. An empty field keeps its place in the request.
        std::string request;
        for (size_t i = 0; i < fields.size(); ++i)
            request += (i ? "\x1C" : "") + fields[i];
        // The whole buffer is zeroed, so bytes of a longer earlier request do not follow a short
        // one. It is a member because CmdData still points into it after the handler returns. The
        // request has to fit into CMD_BUFFER_SIZE.
        buffer_.assign(CMD_BUFFER_SIZE, 0);
        std::memcpy(buffer_.data(), request.data(), request.size());
        CmdData = buffer_.data();
        CmdDataSize = static_cast<uint16_t>(request.size());
        // Drops the fields parsed from the previous request, now that CmdData names the new one.
        // The extended error is cleared as well, so a test sees the one its own command set.
        Params_Reset();
        StatusErrorExt = 0;
        return handler();
    }
    // A handler as its row of the command table runs it: the row's checks first.
    static uint8_t AsCommand(uint8_t code, const std::function<uint8_t()>& handler)
    {
        // A check that fails gives the command's result and the handler does not run.
        const uint8_t r = CommandChecks(code);
        return r ? r : handler();
    }
    uint8_t Open(const std::string& cashier = "IVANOV")
    {
        return Run([] { return AsCommand(0x23, FnOpenShift); }, {cashier});
    }
    uint8_t X(const std::string& cashier = "IVANOV")
    {
        return Run([] { return AsCommand(0x20, FnXReport); }, {cashier});
    }
    // The second field, when given, chooses the form of the report; without it the full form is
    // printed. The command code is passed on because the same handler also serves the emergency
    // close.
    uint8_t Z(std::vector<std::string> fields = {"IVANOV"})
    {
        return Run([] { return AsCommand(0x21, [] { return FnZReport(0x21); }); }, fields);
    }
    // Command 0xA0 goes through FnZReport too, but accepts an empty cashier.
    uint8_t Emergency(const std::string& cashier = "")
    {
        return Run([] { return AsCommand(0xA0, [] { return FnZReport(0xA0); }); }, {cashier});
    }

    // A sale receipt through the document engine.
    uint8_t OpenReceipt() { return Run(FnOpenDoc, {"2", "1", "IVANOV", "", "0"}); }
    // A copy of the storage's state at this moment. It does not follow later commands, so a test
    // takes a new one after each step and can keep an old one for comparison.
    fnsim::State Fn() const { return sim_->Snapshot(); }
    std::string Paper() const { return printer_->text(); }
    // The whole shift memory as one string. Comparing two such images proves that a refused
    // command changed no byte of it.
    std::string Nvr() const { return Text(nvr, NVR_SIZE); }
    // The storage's own shift report, bypassing the core.
    void StorageShift(uint8_t close)
    {
        // close is 0 to open and 1 to close. The core's nvr keeps its old shift state, which gives
        // the tests a core and a storage that disagree, as after an operation cut off halfway.
        uint8_t date[7];
        DateTime_Get(date);
        ASSERT_EQ(FN_StartShift(close, date), 0u);
        uint16_t shift = 0;
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(FN_EndShift(Reg[REGIST_FFD_VERSION], close, &shift, &fd, &fpd, nullptr), 0u);
    }
    // Moves the register's clock: under a root only an offset kept there
    // moves, never the machine's clock.
    void MoveClock(long seconds)
    {
        const char* root = std::getenv("REGISTER_ROOT");
        ASSERT_TRUE(root && root[0]);
        // The starting offset is noted on the first move only. A second move would otherwise
        // record the shifted clock as the original, and TearDown would restore the wrong time.
        if (!clockMoved_) {
            clockBase_ = Platform_Time() - ::time(nullptr);
            clockMoved_ = true;
        }
        ASSERT_EQ(Platform_SetClock(Platform_Time() + seconds), 0);
    }

    // Comes before the simulators, so it is destroyed after them: their device paths lie under
    // this root.
    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> sim_;
    std::unique_ptr<printsim::PrinterSim> printer_;
    std::vector<uint8_t> buffer_;
    bool clockMoved_ = false;
    time_t clockBase_ = 0;
};

} // namespace

// ---- Opening ----

TEST_F(Shifts, OpeningMakesTheStorageReportAndPrintsIt)
{
    // Follows one opening through all the places it must reach: the storage's archive, the shift
    // memory and its file, the last-document record and the paper.
    ASSERT_EQ(Open(), 0);
    fnsim::State fn = Fn();
    EXPECT_TRUE(fn.shiftOpen);
    EXPECT_EQ(fn.shift, 1u);
    const fnsim::Document& doc = fn.archive.back();
    EXPECT_EQ(doc.type, fnsim::kDocShiftOpen);
    EXPECT_EQ(TlvValue(doc.tlv, 1021), "IVANOV");
    EXPECT_EQ(TlvValue(doc.tlv, 1188), "001");
    EXPECT_EQ(TlvValue(doc.tlv, 1209), std::string(1, '\x02'));

    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 1);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 1u);
    uint8_t now[7];
    DateTime_Get(now);
    // Offset 2 is the year in the date layout, so only the years are compared and a minute passing
    // during the test does not matter.
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_OPEN_DATE + 2), GetLE16(now + 2));
    // The opening report's number is kept as the start from which the shift's documents are
    // counted.
    EXPECT_EQ(GetLE32(diagNvr + DIAG_SHIFT_OPEN_FD), doc.fd);
    EXPECT_EQ(GetLE32(lastDocNvr + LASTDOC_FD_NUMBER), doc.fd);
    EXPECT_EQ(GetLE32(lastDocNvr + LASTDOC_DOC_NUMBER2), doc.fd);
    EXPECT_EQ(GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN), doc.fpd);
    // Saved, not only in memory.
    EXPECT_EQ(root_.readFile("/solum_memory_files/solum_nvr.bin"), Nvr());

    std::string paper = Paper();
    EXPECT_NE(paper.find("ОТЧЕТ ОБ ОТКР. СМ."), std::string::npos) << paper;
    EXPECT_NE(paper.find("КАССИР IVANOV"), std::string::npos);
    EXPECT_NE(paper.find("ВЕР.ККТ 001  ФФД ККТ 1.05"), std::string::npos);
    // The fiscal sign is printed with leading zeros to ten digits, so the expected text is built
    // from the storage's value in the same way.
    EXPECT_NE(paper.find("ФД 2  ФП " + [&] {
                  char b[16];
                  std::snprintf(b, sizeof b, "%010lu", static_cast<unsigned long>(doc.fpd));
                  return std::string(b);
              }()),
              std::string::npos);
    EXPECT_NE(paper.find("СМЕНА 0001"), std::string::npos);
}

// A repeated opening returns success, not an error, yet leaves paper, archive and memory as they
// were.
TEST_F(Shifts, OpeningAnOpenShiftDoesNothing)
{
    ASSERT_EQ(Open(), 0);
    printer_->clearPaper();
    size_t documents = Fn().archive.size();
    std::string before = Nvr();
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(Paper(), "");
    EXPECT_EQ(Fn().archive.size(), documents);
    EXPECT_EQ(Nvr(), before);
}

// An opening whose printout failed leaves the storage's shift open; the next
// opening prints without a new storage report and takes the storage's number.
TEST_F(Shifts, OpeningWhenTheStorageShiftIsOpenPrintsWithoutStorageCommands)
{
    // The storage has its shift open while nvr still says closed. The opening has to bring the
    // core level with it: same shift number, a printed report, no new document.
    StorageShift(0);
    size_t documents = Fn().archive.size();
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Fn().archive.size(), documents);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 1);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 1u);
    EXPECT_NE(Paper().find("ОТЧЕТ ОБ ОТКР. СМ."), std::string::npos);
}

// A refused storage report leaves no half-made document in the storage and
// nothing changed in the core.
TEST_F(Shifts, OpeningRefusedByTheStorageChangesNothing)
{
    // Command 0x12 completes the shift opening in the storage. Its error 2 comes back from the
    // handler as 0x40 + 2 = 0x42, after the report had already been started.
    sim_->InjectError(0x12, 0x02);
    std::string before = Nvr();
    EXPECT_EQ(Open(), 0x42);
    EXPECT_EQ(Nvr(), before);
    fnsim::State fn = Fn();
    EXPECT_FALSE(fn.shiftOpen);
    // The started report has been cancelled; left open, it would block the storage's next
    // document.
    EXPECT_EQ(fn.openDoc, fnsim::kOpenNone);
    EXPECT_EQ(Paper(), "");
}

TEST_F(Shifts, OpeningWithoutPaperChangesNothing)
{
    // The paper is checked before the storage is asked, so result 8 comes with the storage's shift
    // still closed.
    printer_->setNoPaper(true);
    std::string before = Nvr();
    EXPECT_EQ(Open(), 8);
    EXPECT_EQ(Nvr(), before);
    EXPECT_FALSE(Fn().shiftOpen);
}

// ---- Refusals ----

struct Refusal {
    // One refused command: what makes it fail, the request, and the two error values expected.
    // result is the handler's return value and ext is what it leaves in StatusErrorExt, 0 where
    // there is no detail.
    const char* name;
    uint8_t command;  // 0x23, 0x20, 0x21, 0xA0
    std::function<void()> setup;
    std::vector<std::string> fields;
    uint8_t result;
    uint16_t ext;
    bool shiftOpen;  // the refusal is tried with a shift open
};

class ShiftRefusals : public Shifts, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ShiftRefusals, ChangeNothing)
{
    const Refusal& c = GetParam();
    // The shift is opened before the setup runs, because most setups would make the opening itself
    // fail.
    if (c.shiftOpen) {
        ASSERT_EQ(Open(), 0);
    }
    c.setup();
    printer_->clearPaper();
    // Taken after the setup, since a setup may change nvr itself, as XDataRestored does. What is
    // compared is the effect of the command alone.
    std::string before = Nvr();
    fnsim::State fnBefore = Fn();
    uint8_t r = 0;
    switch (c.command) {
    case 0x23: r = Run([] { return AsCommand(0x23, FnOpenShift); }, c.fields); break;
    case 0x20: r = Run([] { return AsCommand(0x20, FnXReport); }, c.fields); break;
    // Both closing commands, 0x21 and 0xA0, end up here and differ in the code handed to
    // FnZReport.
    default: {
        uint8_t code = c.command;
        r = Run([code] { return AsCommand(code, [code] { return FnZReport(code); }); }, c.fields);
    }
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(StatusErrorExt, c.ext);
    EXPECT_EQ(Nvr(), before);
    EXPECT_EQ(Paper(), "");
    fnsim::State fnAfter = Fn();
    EXPECT_EQ(fnAfter.archive.size(), fnBefore.archive.size());
    EXPECT_EQ(fnAfter.shiftOpen, fnBefore.shiftOpen);
}

// Errors with result 0x01 carry a detail: 9 for an open document, 20 for no open shift, 33 for a
// missing cashier. "12345&IVANOV" fails because the part before the ampersand is the cashier's INN
// and five digits are too few. The same kind of mistake gives detail 33 on opening and 0 on
// closing.
const Refusal kRefusals[] = {
    {"OpenBeforeStartOfWork", 0x23, [] { Status |= 0x01; }, {"IVANOV"}, 0x01, 1, false},
    {"OpenFatal", 0x23, [] { FatalStatus |= 0x01; }, {"IVANOV"}, 0x20, 0, false},
    {"OpenArchiveClosed", 0x23, [] { Status |= 0x10; }, {"IVANOV"}, 0x01, 3, false},
    {"OpenStorageNotRegistered", 0x23, [] { Status |= 0x20; }, {"IVANOV"}, 0x01, 4, false},
    {"OpenDocumentOpen", 0x23, [] { docNvr[DOCNVR_STATE] = DOC_SERVICE | DOC_PHASE_ENTRY; }, {"IVANOV"}, 0x01, 9, false},
    {"OpenMemoryFull", 0x23, [] { FN_Warnings = 0x04; }, {"IVANOV"}, 0x21, 0, false},
    {"OpenNoCashier", 0x23, [] {}, {""}, 0x01, 33, false},
    {"OpenBadCashier", 0x23, [] {}, {"12345&IVANOV"}, 0x03, 33, false},
    {"OpenNoHeader", 0x23, [] { std::memset(config + CONFIG_HEADER_LINES, 0, 2 * CONFIG_LINE_WIDTH); }, {"IVANOV"},
     0x01, 31, false},
    {"XFatal", 0x20, [] { FatalStatus |= 0x40; }, {"IVANOV"}, 0x20, 0, true},
    {"XDocumentOpen", 0x20, [] { docNvr[DOCNVR_STATE] = DOC_SERVICE | DOC_PHASE_ENTRY; }, {"IVANOV"}, 0x01, 9, true},
    {"XDataRestored", 0x20, [] { nvr[NVR_RECOVERY_FLAGS] |= 0x01; }, {"IVANOV"}, 0x0F, 0, true},
    {"ZBeforeStartOfWork", 0x21, [] { Status |= 0x01; }, {"IVANOV"}, 0x01, 1, true},
    {"ZFatal", 0x21, [] { FatalStatus |= 0x01; }, {"IVANOV"}, 0x20, 0, true},
    {"ZArchiveClosed", 0x21, [] { Status |= 0x10; }, {"IVANOV"}, 0x01, 3, true},
    {"ZDocumentOpen", 0x21, [] { docNvr[DOCNVR_STATE] = DOC_SERVICE | DOC_PHASE_ENTRY; }, {"IVANOV"}, 0x01, 9, true},
    {"ZNoShift", 0x21, [] {}, {"IVANOV"}, 0x01, 20, false},
    {"ZNoCashier", 0x21, [] {}, {""}, 0x01, 33, true},
    {"ZBadCashier", 0x21, [] {}, {"12&IVANOV"}, 0x03, 0, true},
    {"EmergencyNoShift", 0xA0, [] {}, {""}, 0x01, 20, false},
};

INSTANTIATE_TEST_SUITE_P(All, ShiftRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// ---- X report ----

TEST_F(Shifts, XReportCountsAndLeavesTheSums)
{
    // An X report advances three counters and must leave the shift's sums alone, since the shift
    // goes on after it.
    ASSERT_EQ(Open(), 0);
    Money(nvr + NVR_SALES_SUMS, 1000000);
    PutLE16(nvr + NVR_SALES_COUNT, 3);
    UpdateNVR();
    std::string before = Nvr();
    printer_->clearPaper();
    ASSERT_EQ(X(), 0);
    // The old value is read straight from the saved image at byte 169, and the shift's document
    // number below at byte 181. These offsets must follow the layout of nvr if it changes.
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), GetLE32(reinterpret_cast<const uint8_t*>(before.data()) + 169) + 1);
    EXPECT_EQ(GetLE32(nvr + NVR_X_REPORT_NUMBER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_SHIFT_DOC_NUMBER), GetLE32(reinterpret_cast<const uint8_t*>(before.data()) + 181) + 1);
    // Bytes 215 to 1248 have to be equal before and after; the counters that may change lie
    // outside this range.
    EXPECT_EQ(Nvr().substr(215, 1249 - 215), before.substr(215, 1249 - 215));
    EXPECT_EQ(root_.readFile("/solum_memory_files/solum_nvr.bin"), Nvr());
    std::string paper = Paper();
    // The heading shows 00000 while the saved counter is already 1: the report prints its number
    // before counting itself.
    EXPECT_NE(paper.find("ОТЧЕТ X 00000   СМЕНА 0001"), std::string::npos) << paper;
    EXPECT_NE(paper.find("ВСЕГО СМЕН В ККТ"), std::string::npos);
    EXPECT_TRUE(Fn().shiftOpen);
}

TEST_F(Shifts, XReportPrintsTheGrandTotalsWhenConfigured)
{
    // The growing total is the sum before the shift plus the shift's own: 1000.00 + 150.00 =
    // 1150.00. The shift count works the same way, 41 + 1 = 42.
    ASSERT_EQ(Open(), 0);
    config[CONFIG_REPORT_OPTIONS] |= 0x03;
    config[CONFIG_CASH_OPTIONS] |= 0x40;
    Money(nvr + NVR_GRAND_SALES, 10000000);    // 1000.00 before the shift
    Money(nvr + NVR_SALES_SUMS + 8, 1500000);  // 150.00 by payment type 1
    PutLE16(Reg + REGIST_SHIFT_BASE, 41);
    printer_->clearPaper();
    ASSERT_EQ(X(), 0);
    std::string paper = Paper();
    EXPECT_NE(paper.find("НА НАЧАЛО СМЕНЫ ПРИХОД"), std::string::npos) << paper;
    EXPECT_NE(paper.find("1000.00"), std::string::npos);
    EXPECT_NE(paper.find("НАРАСТАЮЩИЙ ПРИХОД"), std::string::npos);
    EXPECT_NE(paper.find("1150.00"), std::string::npos);
    EXPECT_EQ(paper.find("ВОЗВР.ПРИХОДА"), std::string::npos);  // bit 7 clear
    EXPECT_NE(paper.find("42"), std::string::npos);            // shifts: 41 before + 1
}

TEST_F(Shifts, DiagnosticXReportChangesNoCounter)
{
    // Unlike the X report above, this one leaves all of nvr untouched, the report counters
    // included.
    ASSERT_EQ(Open(), 0);
    std::string before = Nvr();
    printer_->clearPaper();
    ASSERT_EQ(DiagXReport(), 0);
    EXPECT_EQ(Nvr(), before);
    EXPECT_NE(Paper().find("ДИАГНОСТИЧЕСКИЙ ОТЧЕТ ПО СМЕНЕ 1"), std::string::npos) << Paper();
}

// ---- Close ----

TEST_F(Shifts, CloseEndsTheStorageShiftAndZeroesTheShift)
{
    // Gives the shift distinct values in several sums and counters, closes it, and checks where
    // each went: into the grand totals, into the saved copy, or to zero.
    ASSERT_EQ(Open(), 0);
    FatalStatus |= 0x40;  // a storage error of the shift does not stop its close
    Money(nvr + NVR_GRAND_SALES, 10000000);
    Money(nvr + NVR_SALES_SUMS, 1000000);             // type 0: 100.00
    Money(nvr + NVR_SALES_SUMS + 8, 500000);          // type 1: 50.00
    // With 13 payment types in use this sum must be left out of the grand total. It is 7.00, so
    // including it would show in the check below.
    Money(nvr + NVR_SALES_SUMS + 8 * 14, 70000);      // type 14: not in use with 13 types
    Money(nvr + NVR_RETURNS_SUMS, 100000);            // 10.00
    Money(nvr + NVR_PURCHASE_SUMS + 8 * 2, 200000);   // 20.00
    Money(nvr + NVR_CASH, 900000);
    PutLE16(nvr + NVR_SALES_COUNT, 4);
    PutLE32(nvr + NVR_RECEIPT_COUNTER, 7);
    PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 9);
    UpdateNVR();
    const uint32_t documents = GetLE32(nvr + NVR_DOC_NUMBER);
    // The state just before the close, against which the saved copy is compared later.
    const std::string shiftImage = Nvr();

    ASSERT_EQ(Z(), 0);
    fnsim::State fn = Fn();
    EXPECT_FALSE(fn.shiftOpen);
    const fnsim::Document& doc = fn.archive.back();
    EXPECT_EQ(doc.type, fnsim::kDocShiftClose);
    EXPECT_EQ(TlvValue(doc.tlv, 1021), "IVANOV");
    EXPECT_EQ(GetLE32(lastDocNvr + LASTDOC_FD_NUMBER), doc.fd);
    EXPECT_EQ(GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN), doc.fpd);

    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), documents + 1);
    // The receipt and shift document counters restart at 1, not at 0.
    EXPECT_EQ(GetLE32(nvr + NVR_RECEIPT_COUNTER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_SHIFT_DOC_NUMBER), 1u);
    // Everything from the shift state up to the marker is zeroed, which covers the state byte as
    // well as the sums.
    EXPECT_EQ(std::string(NVR_MARKER - NVR_SHIFT_STATE, '\0'), Nvr().substr(NVR_SHIFT_STATE, NVR_MARKER - NVR_SHIFT_STATE));
    // Cash in the drawer is not part of what is zeroed: its 90.00 becomes the starting cash of the
    // next shift.
    EXPECT_EQ(MoneyAt(nvr + NVR_SHIFT_START_CASH), 900000);
    // 1000.00 from before plus 100.00 and 50.00 of types 0 and 1 make 1150.00.
    EXPECT_EQ(MoneyAt(nvr + NVR_GRAND_SALES), 10000000 + 1500000);
    EXPECT_EQ(MoneyAt(nvr + NVR_GRAND_RETURNS), 100000);
    EXPECT_EQ(MoneyAt(nvr + NVR_GRAND_PURCHASES), 200000);
    EXPECT_EQ(FatalStatus & 0x40, 0);
    EXPECT_EQ(root_.readFile("/solum_memory_files/solum_nvr.bin"), Nvr());

    // The last-shift-close copy is the closed shift as it ended.
    std::string copy = root_.readFile("/solum_memory_files/solum_lastZReport.bin");
    ASSERT_EQ(copy.size(), NVR_SIZE);
    // The copy keeps number 1 while nvr has already moved on to 2, so the copy must be saved
    // before the shift is reset.
    EXPECT_EQ(copy.substr(NVR_SHIFT_NUMBER, 2), shiftImage.substr(NVR_SHIFT_NUMBER, 2));
    EXPECT_EQ(copy.substr(NVR_SALES_SUMS, 8 * 16), shiftImage.substr(NVR_SALES_SUMS, 8 * 16));
    EXPECT_EQ(copy.substr(NVR_SALES_COUNT, 2), shiftImage.substr(NVR_SALES_COUNT, 2));

    std::string paper = Paper();
    EXPECT_NE(paper.find("ОТЧ. О ЗАКР. СМ."), std::string::npos) << paper;
    EXPECT_NE(paper.find("НЕПЕРЕДАННЫХ ФД"), std::string::npos);
    // The four receipts are the sales count set above. The six documents on the next line fit
    // those four plus the shift's opening and closing reports.
    EXPECT_NE(paper.find("ЧЕКОВ ЗА СМЕНУ 4"), std::string::npos);
    EXPECT_NE(paper.find("ФД ЗА СМЕНУ 6"), std::string::npos);
    EXPECT_NE(paper.find("КАССА 0001"), std::string::npos);
}

// A value for the second request field and whether it should give the short report.
struct Form {
    const char* field;
    bool shortForm;
};

class CloseForms : public Shifts, public ::testing::WithParamInterface<Form> {};

// Just "11" gives the short form. "0", an empty field, "abc" and "12" all fall back to the full
// one instead of being refused. Either way the shift is closed and the number goes from 1 to 2.
TEST_P(CloseForms, SecondFieldChoosesTheForm)
{
    ASSERT_EQ(Open(), 0);
    printer_->clearPaper();
    ASSERT_EQ(Z({"IVANOV", GetParam().field}), 0);
    std::string paper = Paper();
    EXPECT_EQ(paper.find("ОТЧ. О ЗАКР. СМ.") == std::string::npos, GetParam().shortForm) << paper;
    // In the short form the line ends right after the registration number; in the full form on
    // 80-mm paper the INN follows on the same line.
    EXPECT_EQ(paper.find("РН ККТ 0000000001012345\n") != std::string::npos, GetParam().shortForm) << paper;
    EXPECT_FALSE(Fn().shiftOpen);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
}

INSTANTIATE_TEST_SUITE_P(All, CloseForms,
                         ::testing::Values(Form{"11", true}, Form{"0", false}, Form{"", false}, Form{"abc", false},
                                           Form{"12", false}));

// An error code of the storage, the result the close returns for it, and a piece of the message on
// the paper.
struct StorageRefusal {
    uint8_t moduleCode;
    uint8_t result;
    const char* printed;
};

class CloseRefusedByStorage : public Shifts, public ::testing::WithParamInterface<StorageRefusal> {};

TEST_P(CloseRefusedByStorage, StaysInProgressAndTheNextCloseStartsAgain)
{
    ASSERT_EQ(Open(), 0);
    // The error strikes once: the second close below succeeds without its being withdrawn.
    sim_->InjectError(0x14, GetParam().moduleCode);
    printer_->clearPaper();
    EXPECT_EQ(Z(), GetParam().result);
    std::string paper = Paper();
    EXPECT_NE(paper.find(GetParam().printed), std::string::npos) << paper;
    EXPECT_NE(paper.find("    ОПЕРАЦИЯ ОТМЕНЕНА"), std::string::npos);
    // The open bit 0x01 and the closing bit 0x02 together. The core remembers that a close was
    // begun, and the shift number has not moved.
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0x03);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 1u);
    fnsim::State fn = Fn();
    EXPECT_TRUE(fn.shiftOpen);
    EXPECT_EQ(fn.openDoc, fnsim::kOpenNone);  // the half-made close was cancelled

    ASSERT_EQ(Z(), 0);
    EXPECT_FALSE(Fn().shiftOpen);
    EXPECT_EQ(Fn().archive.back().type, fnsim::kDocShiftClose);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
}

// The result is 0x40 plus the storage's code: 0x21 gives 0x61 and 0x02 gives 0x42. The first is
// reported as a lost connection, the second as a storage error with its number.
INSTANTIATE_TEST_SUITE_P(All, CloseRefusedByStorage,
                         ::testing::Values(StorageRefusal{0x21, 0x61, " НЕТ СВЯЗИ С ФН,"},
                                           StorageRefusal{0x02, 0x42, " ОШИБКА ФН 2,"}));

// The storage closed its shift, then the close was cut off: the next close
// keeps the stored date, asks nothing more of the storage and finishes.
TEST_F(Shifts, AnInterruptedCloseIsFinishedWithItsDate)
{
    // Builds the state left when power fails between the storage's report and the core's reset:
    // the storage's shift is closed, the core's is open with the closing bit set.
    ASSERT_EQ(Open(), 0);
    StorageShift(1);
    size_t documents = Fn().archive.size();
    nvr[NVR_SHIFT_STATE] |= NVR_SHIFT_CLOSING_BIT;
    // A fixed date far from the clock's time. When it appears on the paper, it can only have come
    // from the saved NVR_LAST_OP_DATE.
    const uint8_t closeDate[7] = {2, 3, 0xE9, 0x07, 10, 20, 0};  // 02.03.2025 10:20
    std::memcpy(nvr + NVR_LAST_OP_DATE, closeDate, 7);
    UpdateNVR();
    printer_->clearPaper();
    ASSERT_EQ(Z(), 0);
    // The closing report made above is reused; a second one would add a document to the archive.
    EXPECT_EQ(Fn().archive.size(), documents);
    EXPECT_NE(Paper().find("02.03.25 10:20"), std::string::npos) << Paper();
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
}

// The short form, too, finishes a close the storage already made.
TEST_F(Shifts, AnInterruptedShortCloseIsFinished)
{
    ASSERT_EQ(Open(), 0);
    StorageShift(1);
    nvr[NVR_SHIFT_STATE] |= NVR_SHIFT_CLOSING_BIT;
    UpdateNVR();
    ASSERT_EQ(Z({"IVANOV", "11"}), 0);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
}

TEST_F(Shifts, AStorageShiftOfAnotherNumberStopsTheClose)
{
    // The storage is in shift 1 and the core claims 5. The close is stopped before anything is
    // written, with result 0x20 and the storage error bit in FatalStatus, and the storage's shift
    // stays open.
    ASSERT_EQ(Open(), 0);
    PutLE16(nvr + NVR_SHIFT_NUMBER, 5);
    UpdateNVR();
    std::string before = Nvr();
    EXPECT_EQ(Z(), 0x20);
    EXPECT_EQ(FatalStatus & 0x40, 0x40);
    EXPECT_EQ(Nvr(), before);
    EXPECT_TRUE(Fn().shiftOpen);
}

TEST_F(Shifts, EmergencyCloseAnnulsTheDocumentAndClosesAsAdministrator)
{
    // The same open document makes an ordinary close fail with detail 9. The emergency close
    // removes it first and then goes on.
    ASSERT_EQ(Open(), 0);
    docNvr[DOCNVR_STATE] = DOC_SERVICE | DOC_PHASE_ENTRY;
    UpdateDocNVR();
    printer_->clearPaper();
    ASSERT_EQ(Emergency(""), 0);
    EXPECT_EQ(GetDocStatus(), 0);
    fnsim::State fn = Fn();
    EXPECT_FALSE(fn.shiftOpen);
    // With no name in the request the administrator stands in as cashier. Storage documents hold
    // CP866, so the expected name is converted before the comparison.
    EXPECT_EQ(TlvValue(fn.archive.back().tlv, 1021), ToCp866("АДМИНИСТРАТОР"));
    std::string paper = Paper();
    EXPECT_NE(paper.find("КАССИР АДМИНИСТРАТОР"), std::string::npos) << paper;
    EXPECT_NE(paper.find(" АВАРИЙНОЕ ЗАКРЫТИЕ СМЕНЫ 1"), std::string::npos);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
}

// The emergency close finishes the core's shift even when the storage
// cannot close its own.
TEST_F(Shifts, EmergencyCloseGoesOnWhenTheStorageRefuses)
{
    // The core moves to shift 2 while the storage's shift 1 remains open. An ordinary close
    // refused by the storage would have kept the core's shift in progress.
    ASSERT_EQ(Open(), 0);
    sim_->InjectError(0x13, 0x02);
    ASSERT_EQ(Emergency("PETROV"), 0);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
    EXPECT_TRUE(Fn().shiftOpen);
}

TEST_F(Shifts, CloseWithdrawsTheCashFirstWhenConfigured)
{
    // The withdrawal is a document of its own, so the document number grows by two: one for it and
    // one for the close.
    ASSERT_EQ(Open(), 0);
    config[CONFIG_CASH_OPTIONS] |= 0x04;
    Money(nvr + NVR_CASH, 1234500);  // 123.45
    UpdateNVR();
    const uint32_t documents = GetLE32(nvr + NVR_DOC_NUMBER);
    printer_->clearPaper();
    ASSERT_EQ(Z(), 0);
    EXPECT_EQ(MoneyAt(nvr + NVR_CASH), 0);
    // Since the drawer was emptied first, the next shift starts with no cash.
    EXPECT_EQ(MoneyAt(nvr + NVR_SHIFT_START_CASH), 0);
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), documents + 2);
    // The withdrawal has to be booked before the copy is taken: the closed shift shows one
    // cash-out of 123.45.
    std::string copy = root_.readFile("/solum_memory_files/solum_lastZReport.bin");
    ASSERT_EQ(copy.size(), NVR_SIZE);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(copy.data());
    EXPECT_EQ(GetLE16(c + NVR_CASH_OUT_COUNT), 1u);
    EXPECT_EQ(MoneyAt(c + NVR_CASH_OUT_TOTAL), 1234500);
    std::string paper = Paper();
    EXPECT_NE(paper.find("ИТОГО ИЗЪЯТО"), std::string::npos) << paper;
    EXPECT_NE(paper.find("123.45"), std::string::npos);
    // The positions on the paper show the order: the withdrawal slip comes before the closing
    // report.
    EXPECT_LT(paper.find("ИТОГО ИЗЪЯТО"), paper.find("ОТЧ. О ЗАКР. СМ."));
}

TEST_F(Shifts, NoWithdrawalWithoutCash)
{
    // The option is on but the drawer is empty, so no withdrawal document is made and the number
    // grows by one.
    ASSERT_EQ(Open(), 0);
    config[CONFIG_CASH_OPTIONS] |= 0x04;
    const uint32_t documents = GetLE32(nvr + NVR_DOC_NUMBER);
    ASSERT_EQ(Z(), 0);
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), documents + 1);
    EXPECT_EQ(Paper().find("ИТОГО ИЗЪЯТО"), std::string::npos);
}

// ---- Cashier in automatic mode and by format version ----

struct CashierCase {
    const char* name;
    uint8_t ffd;
    bool automatic;
    const char* cashier;
    std::string openTag;   // tag 1021 of the opening report
    std::string closeTag;  // tag 1021 of the closing report
};

class CashierTags : public Shifts, public ::testing::WithParamInterface<CashierCase> {
protected:
    // Left empty because the test body calls Start itself with the format of its case; otherwise
    // the machine would be built twice.
    void SetUp() override {}
};

TEST_P(CashierTags, FollowTheRegistration)
{
    const CashierCase& c = GetParam();
    Machine s;
    s.ffd = c.ffd;
    Start(s);
    if (c.automatic) {
        // The automatic mode bit. It is set after the registration and saved, so both reports are
        // made under it.
        Reg[REGIST_WORK_MODE] |= 0x04;
        UpdateRegist();
    }
    ASSERT_EQ(Open(c.cashier), 0);
    EXPECT_EQ(TlvValue(Fn().archive.back().tlv, 1021), c.openTag);
    ASSERT_EQ(Z({c.cashier}), 0);
    EXPECT_EQ(TlvValue(Fn().archive.back().tlv, 1021), c.closeTag);
}

// In automatic mode the name given is ignored and the opening report has no cashier tag. The
// closing report depends on the format: no tag in 1.05, an empty one in 1.0, and a fixed text in
// 1.1.
INSTANTIATE_TEST_SUITE_P(
    All, CashierTags,
    ::testing::Values(CashierCase{"Cashier", 2, false, "IVANOV", "IVANOV", "IVANOV"},
                      CashierCase{"AutomaticFfd105", 2, true, "IVANOV", "<none>", "<none>"},
                      CashierCase{"AutomaticFfd10", 1, true, "IVANOV", "<none>", ""},
                      CashierCase{"AutomaticFfd11", 3, true, "IVANOV", "<none>", ToCp866("ЦТО")},
                      CashierCase{"AutomaticNoName", 2, true, "", "<none>", "<none>"}),
    [](const ::testing::TestParamInfo<CashierCase>& i) { return std::string(i.param.name); });

TEST_F(Shifts, CashierInnGoesWithTheName)
{
    // The ampersand splits the field: twelve digits go to tag 1203 and the rest to tag 1021,
    // without the ampersand.
    ASSERT_EQ(Open("123456789012&IVANOV"), 0);
    EXPECT_EQ(TlvValue(Fn().archive.back().tlv, 1203), "123456789012");
    EXPECT_EQ(TlvValue(Fn().archive.back().tlv, 1021), "IVANOV");
}

// ---- The 24-hour rule of the receipts ----

TEST_F(Shifts, AShiftUnderADayOldStillTakesReceipts)
{
    ASSERT_EQ(Open(), 0);
    // Thirty seconds short of 24 hours, which leaves room for the time the test itself takes.
    MoveClock(86400 - 30);
    ASSERT_EQ(OpenReceipt(), 0);
    EXPECT_NE(GetDocStatus(), 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 1u);
    EXPECT_TRUE(Fn().shiftOpen);
    EXPECT_EQ(Fn().shift, 1u);
}

TEST_F(Shifts, AnOlderShiftRefusesReceipts)
{
    ASSERT_EQ(Open(), 0);
    // One minute past the limit. The receipt is refused with 0x0A before any document is started,
    // so storage, memory and paper stay as they were.
    MoveClock(86400 + 60);
    std::string before = Nvr();
    size_t documents = Fn().archive.size();
    printer_->clearPaper();
    EXPECT_EQ(OpenReceipt(), 0x0A);
    EXPECT_EQ(Nvr(), before);
    EXPECT_EQ(GetDocStatus(), 0);
    EXPECT_EQ(Fn().archive.size(), documents);
    EXPECT_EQ(Paper(), "");
}

TEST_F(Shifts, AnOlderShiftIsClosedAndANewOneOpenedWhenConfigured)
{
    // With this option the same late receipt first closes the old shift and opens a new one. One
    // call therefore leaves two reports in the archive and an open document.
    ASSERT_EQ(Open(), 0);
    config[CONFIG_DOC_OPTIONS] |= 0x20;
    MoveClock(2 * 86400);
    ASSERT_EQ(OpenReceipt(), 0);
    fnsim::State fn = Fn();
    EXPECT_TRUE(fn.shiftOpen);
    EXPECT_EQ(fn.shift, 2u);
    // Keeps the index size() - 2 below from wrapping if the archive is shorter than expected.
    ASSERT_GE(fn.archive.size(), 2u);
    EXPECT_EQ(fn.archive[fn.archive.size() - 2].type, fnsim::kDocShiftClose);
    EXPECT_EQ(fn.archive.back().type, fnsim::kDocShiftOpen);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 1);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
    uint8_t now[7];
    DateTime_Get(now);
    EXPECT_EQ(CmpDateTime(now, nvr + NVR_SHIFT_OPEN_DATE) < 60, true);
    EXPECT_NE(GetDocStatus(), 0);
    std::string paper = Paper();
    // The paper still holds the opening report of the first shift, so the search for the new one
    // starts from the end.
    EXPECT_LT(paper.find("ОТЧ. О ЗАКР. СМ."), paper.rfind("ОТЧЕТ ОБ ОТКР. СМ."));
}

// ---- Without the storage ----

class UnfiscalShifts : public Shifts {
protected:
    // Starts the same machine without registration, so Status carries the bit 0x02 and the storage
    // holds no document.
    void SetUp() override
    {
        Machine s;
        s.fiscal = false;
        Start(s);
    }
};

// The core counts its shifts on its own here: opening, report and close move the number from 1 to
// 2, and the archive is still empty afterwards.
TEST_F(UnfiscalShifts, OpenXAndCloseNeverAskTheStorage)
{
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 1u);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 1);
    ASSERT_EQ(X(), 0);
    ASSERT_EQ(Z(), 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
    EXPECT_TRUE(Fn().archive.empty());
    std::string paper = Paper();
    EXPECT_NE(paper.find("НЕФИСКАЛЬНЫЙ РЕЖИМ"), std::string::npos) << paper;
    EXPECT_NE(paper.find("ОТЧ. О ЗАКР. СМ."), std::string::npos);
    // Shift 2 opens under its own number.
    ASSERT_EQ(Open(), 0);
    // A close already advances the number, so the opening must not add one more.
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 2u);
}

// Differs from the full close above and from the short close of a registered machine: sums and
// state are cleared, but the number stays 1.
TEST_F(UnfiscalShifts, ShortCloseZeroesTheShiftAndKeepsItsNumber)
{
    ASSERT_EQ(Open(), 0);
    PutLE16(nvr + NVR_SALES_COUNT, 2);
    UpdateNVR();
    ASSERT_EQ(Z({"IVANOV", "11"}), 0);
    EXPECT_EQ(nvr[NVR_SHIFT_STATE], 0);
    EXPECT_EQ(GetLE16(nvr + NVR_SALES_COUNT), 0u);
    EXPECT_EQ(GetLE16(nvr + NVR_SHIFT_NUMBER), 1u);
    EXPECT_TRUE(Fn().archive.empty());
}

// ---- Grand totals of the status commands ----

struct TotalsCase {
    // Whether all 16 payment types are in use, and the sales total expected for that.
    bool sixteenTypes;
    int64_t sales;
};

class GrandTotals : public Shifts, public ::testing::WithParamInterface<TotalsCase> {};

TEST_P(GrandTotals, IncludeTheShiftOverThePaymentTypesInUse)
{
    // Switches from 13 payment types to 16, so that indexes 13 to 15 count as well.
    if (GetParam().sixteenTypes)
        config[CONFIG_DOC_OPTIONS2] |= 0x08;
    // Sales start at 1000 and gain 20 from type 3, which gives 1020. The 300 of type 15 counts
    // only with 16 types and makes 1320.
    Money(nvr + NVR_GRAND_SALES, 1000);
    Money(nvr + NVR_SALES_SUMS + 8 * 3, 20);
    Money(nvr + NVR_SALES_SUMS + 8 * 15, 300);
    // Index 12 is the last of the 13 types, so this 5 is expected in both cases and guards the
    // upper bound of the loop.
    Money(nvr + NVR_PURCHASE_RETURN_SUMS + 8 * 12, 5);
    // The four results are sales, returns, purchases and purchase returns, in this order.
    uint8_t t[4][8];
    EXPECT_EQ(ReadTotals(t[0], t[1], t[2], t[3]), 0);
    EXPECT_EQ(MoneyAt(t[0]), GetParam().sales);
    EXPECT_EQ(MoneyAt(t[1]), 0);
    EXPECT_EQ(MoneyAt(t[2]), 0);
    EXPECT_EQ(MoneyAt(t[3]), 5);
}

INSTANTIATE_TEST_SUITE_P(All, GrandTotals, ::testing::Values(TotalsCase{false, 1020}, TotalsCase{true, 1320}));
