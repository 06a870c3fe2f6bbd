// The typed storage operations against the FN simulator (linked in, listening
// in the test's root as $REGISTER_ROOT/dev/i2c-0): each operation's result
// records are compared with what the simulated module holds afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "fnlink_1_1/bsp_fiscal_mem.h"
#include "fnlink_1_1/fs_commands.h"
#include "fnsim/simulator.h"
#include "fnsim/tlv.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

namespace {

// Drives the storage operations end to end and checks what they leave on both sides of the link.
// Each FsCommands test gets its own simulator and wires the library's result pointers to fixture
// fields; it then compares those fields and the filled structures with the simulator's Snapshot(),
// and the command bytes in log_ with the expected sequence. InjectError makes the simulator refuse
// a chosen command, which opens the error paths. Order matters in the scenarios: registration
// comes first, then a shift, then receipts. The closing utility test calls helpers on a bare
// library object without a simulator.
req_data_struct Text(uint16_t tag, const std::string& text)
{
    req_data_struct r;
    r.tag = tag;
    r.type = 7;
    // A nonzero value puts the requisite into the document; the unknown-tag test sets it to 0 to
    // have an entry skipped.
    r.include = 7;
    r.text = text;
    return r;
}

req_data_struct Byte(uint16_t tag, uint8_t value)
{
    req_data_struct r;
    r.tag = tag;
    r.type = 9;
    r.include = 7;
    r.byte1 = value;
    return r;
}

req_data_struct Vln(uint16_t tag, std::vector<unsigned char> bytes)
{
    req_data_struct r;
    r.tag = tag;
    r.type = 13;
    r.include = 7;
    // The size must be read before the move below, which leaves the parameter without its bytes.
    r.len = static_cast<uint16_t>(bytes.size());
    r.buf = std::move(bytes);
    return r;
}

// A shift document needs a requisite: an empty list builds no STLV.
REQ_DATA_LIST Cashier() { return {Text(1021, "Ivanov")}; }

// Only tag, type and limit are set; the other fields, fixed among them, keep their defaults.
Requisite Entry(uint16_t tag, uint8_t type, uint16_t maxLen)
{
    Requisite r;
    r.tag = tag;
    r.type = type;
    r.max_len = maxLen;
    return r;
}

std::string TlvText(const std::vector<uint8_t>& tlv, uint16_t tag)
{
    std::vector<uint8_t> v;
    // A visible marker keeps an absent tag from comparing equal to one that is present but empty.
    if (!fnsim::TlvFind(tlv, tag, v))
        return "<missing>";
    return std::string(v.begin(), v.end());
}

class FsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown has to switch this back, because the setting lives outside the fixture and
        // would carry over into later tests.
        Platform_TicksSetManual(true);
        root_.mkdirs("/dev");
        fnsim::Config config;
        config.stateFile = root_.at("/fnsim.state");
        config.fnNumber = "9999078900005555";
        config.ffdSupported = 3;
        sim_.reset(new fnsim::Simulator(config));
        // A fatal failure here makes the framework skip the test body, so no test runs against a
        // simulator that did not start.
        ASSERT_TRUE(sim_->Start(root_.at("/fnsim.sock"))) << sim_->error();
        // The simulator listens under its own socket name while the library looks for the device
        // name; the link joins the two. It needs the dev directory created above.
        ASSERT_EQ(0, ::symlink(root_.at("/fnsim.sock").c_str(), root_.at("/dev/i2c-0").c_str()));

        // The library reports through these pointers instead of return values, so the fixture
        // fields must live as long as lib_ is used. Commands() depends on log_ being wired here.
        lib_.rbuf = rbuf_;
        lib_.wbuf = wbuf_;
        lib_.pkg_start = &start_;
        lib_.pkg_cmd = &cmd_;
        lib_.pkg_crc = &crc_;
        lib_.wlen = &wlen_;
        lib_.rlen = &rlen_;
        lib_.answ_code = &code_;
        lib_.answ_log = &log_;
        lib_.fs_no = &fsNo_;
        lib_.last_doc_number = &lastDoc_;
        lib_.fd_no = &fd_;
        lib_.fpd_no = &fpd_;
        lib_.receipt_number = &receipt_;
        lib_.shift_open = &shiftOpen_;
        lib_.fs_ready = &ready_;
        lib_.fs_fiscal = &fiscal_;
        lib_.fs_closed = &closed_;
        lib_.unsent_count = &unsent_;
        lib_.unsent_date = &unsentDate_;
        lib_.first_unsent = &firstUnsent_;
        lib_.abort_flag = &abort_;
        // The limits matter to the tests: 12 for tag 1018 and 20 for tag 1037 match the widths the
        // module stores. Tag 4242 is left out on purpose, for the unknown-requisite test.
        dict_ = {Entry(1048, REQ_T_STRING, 256), Entry(1009, REQ_T_STRING, 256), Entry(1018, REQ_T_STRING, 12),
                 Entry(1037, REQ_T_STRING, 20),  Entry(1055, REQ_T_BYTES, 1),    Entry(1056, REQ_T_BYTES, 1),
                 Entry(1002, REQ_T_BYTES, 1),    Entry(1109, REQ_T_BYTES, 1),    Entry(1209, REQ_T_BYTES, 1),
                 Entry(1054, REQ_T_BYTES, 1),    Entry(1020, REQ_T_VLN, 6),      Entry(1021, REQ_T_STRING, 64)};
        lib_.requisites.req_dict = &dict_;
    }
    void TearDown() override
    {
        sim_.reset();
        Platform_TicksSetManual(false);
    }

    REQ_DATA_LIST RegistrationList(const std::string& inn, const std::string& regNumber)
    {
        // Nine entries in a fixed order: one test counts the data commands they cause, and another
        // removes an entry by its index.
        return {Text(1048, "ROMASHKA LLC"), Text(1009, "Moscow"), Text(1018, inn), Text(1037, regNumber),
                Byte(1055, 1), Byte(1056, 0), Byte(1002, 0), Byte(1109, 0), Byte(1209, 2)};
    }
    // Registration through the first-version sequence (0x02, 0x07, 0x03).
    void Register()
    {
        // A failed ASSERT in a helper leaves only the helper, so the calling test would carry on
        // unregistered and fail further down.
        ASSERT_EQ(0, lib_.fs_reg_send(RegistrationList("7700123456", "0000000001012345")));
    }
    std::vector<unsigned> Commands() const
    {
        std::vector<unsigned> out;
        // The log covers the latest operation rather than the whole test: after a registration and
        // a shift opening, a refused receipt is expected to show 0x15 alone.
        for (const FS_ANSWER_LOG& e : log_)
            out.push_back(e.cmd);
        return out;
    }

    // Declared before sim_ and so destroyed after it, which keeps the directory in place while the
    // simulator still uses its socket and state file.
    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> sim_;
    Fiscal_store_cmd_1_1 lib_;
    std::vector<Requisite> dict_;

    unsigned char start_ = 0x04, cmd_ = 0, code_ = 0;
    unsigned short crc_ = 0, wlen_ = 0, rlen_ = 0;
    unsigned char rbuf_[FS_FRAME_MAX] = {};
    unsigned char wbuf_[FS_FRAME_MAX] = {};
    std::vector<FS_ANSWER_LOG> log_;
    std::string fsNo_, unsentDate_;
    uint32_t lastDoc_ = 0, fd_ = 0, fpd_ = 0, unsent_ = 0, firstUnsent_ = 0;
    uint16_t receipt_ = 0;
    uint8_t shiftOpen_ = 0, ready_ = 0, fiscal_ = 0, closed_ = 0;
    volatile uint8_t abort_ = 0;
};

TEST_F(FsCommands, StatusFollowsTheModule)
{
    ASSERT_EQ(0, lib_.fs_status_get());
    EXPECT_EQ(1, ready_);
    EXPECT_EQ(0, fiscal_);
    EXPECT_EQ(0, closed_);
    EXPECT_EQ(0, shiftOpen_);
    EXPECT_EQ("9999078900005555", fsNo_);
    EXPECT_EQ(0u, lastDoc_);

    Register();
    ASSERT_EQ(0, lib_.fs_open_shift_send(Cashier()));
    ASSERT_EQ(0, lib_.fs_status_get());
    EXPECT_EQ(1, fiscal_);
    EXPECT_EQ(1, shiftOpen_);
    // Two documents exist by now, the registration and the shift opening; comparing with the
    // module's own counter avoids fixing its numbering in the test.
    EXPECT_EQ(sim_->Snapshot().lastFd, lastDoc_);
}

TEST_F(FsCommands, RegistrationReportSequence)
{
    Register();
    const fnsim::State s = sim_->Snapshot();
    ASSERT_EQ(1u, s.archive.size());
    const fnsim::Document& doc = s.archive[0];
    EXPECT_EQ(fnsim::kDocRegistration, doc.type);
    EXPECT_EQ(fnsim::kPhaseFiscal, s.phase);
    EXPECT_EQ(doc.fd, fd_);
    EXPECT_EQ(doc.fpd, fpd_);
    // Ten digits are filled with two blanks to 12 characters, and the 16 digits of the
    // registration number with four blanks to 20.
    EXPECT_EQ("7700123456  ", doc.inn);
    EXPECT_EQ("0000000001012345    ", doc.regNumber);
    EXPECT_EQ(1, doc.taxSystems);
    EXPECT_EQ("ROMASHKA LLC", TlvText(doc.tlv, 1048));
    EXPECT_EQ("Moscow", TlvText(doc.tlv, 1009));
    EXPECT_EQ(2, s.ffdInUse);  // from tag 1209
    EXPECT_EQ(1, fiscal_);
    // One 0x07 goes out for each of the nine requisites between 0x02 and 0x03. The final 0x30 is
    // the status request, which is why fiscal_ is already 1 without a status call in this test.
    EXPECT_EQ((std::vector<unsigned>{0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x03, 0x30}),
              Commands());
}

TEST_F(FsCommands, TooLongInnStopsBeforeTheClosingCommand)
{
    // Thirteen digits are one more than the field holds. The refusal comes after 0x02 has gone
    // out, so the log is not empty but must lack the closing 0x03.
    EXPECT_EQ(-1, lib_.fs_reg_send(RegistrationList("7700123456789", "1")));
    const std::vector<unsigned> sent = Commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(0x02u, sent.front());
    EXPECT_EQ(sent.end(), std::find(sent.begin(), sent.end(), 0x03u));
    EXPECT_TRUE(sim_->Snapshot().archive.empty());

    // A shorter INN goes out with blanks.
    ASSERT_EQ(0, lib_.fs_doc_cancel());
    // The cancel above comes first because the refused attempt had already begun a document with
    // 0x02.
    ASSERT_EQ(0, lib_.fs_reg_send(RegistrationList("7700123456", "1")));
    EXPECT_EQ("7700123456  ", sim_->Snapshot().archive.at(0).inn);
}

TEST_F(FsCommands, MissingClosingRequisiteIsRefused)
{
    REQ_DATA_LIST list = RegistrationList("7700123456", "1");
    // The entry is taken by position, so reordering RegistrationList would silently remove a
    // different requisite.
    list.erase(list.begin() + 5);  // 1056
    EXPECT_EQ(-1, lib_.fs_reg_send(list));
    EXPECT_TRUE(sim_->Snapshot().archive.empty());
}

TEST_F(FsCommands, UnknownRequisiteAbandonsTheDocumentBeforeAnyExchange)
{
    REQ_DATA_LIST list = RegistrationList("7700123456", "1");
    // The unknown tag stands last, behind nine valid entries, so an empty log shows that the whole
    // list is checked before the first command leaves.
    list.push_back(Text(4242, "x"));
    EXPECT_EQ(-1, lib_.fs_reg_send(list));
    EXPECT_TRUE(log_.empty());
    // Not included: skipped.
    list.back().include = 0;
    EXPECT_EQ(0, lib_.fs_reg_send(list));
}

// The first three fields are the input and the last two what the module must hold afterwards,
// padding included.
struct Format11Case {
    uint8_t mode;
    std::string regNumber;
    std::string ofdInn;
    std::string storedRegNumber;
    std::string storedOfdInn;
};

// Joins the wired fixture with a parameter, so each case below runs on its own simulator.
class FsRegistration11 : public FsCommands, public ::testing::WithParamInterface<Format11Case> {};

TEST_P(FsRegistration11, A2DocumentAndA3)
{
    const Format11Case& c = GetParam();
    // Only the free text goes in as requisites here; the INN, registration number, tax systems and
    // mode travel in the fields of FS_REG_DATA.
    REQ_DATA_LIST reqs = {Text(1048, "ROMASHKA LLC"), Text(1009, "Moscow")};
    FS_REG_DATA data;
    data.reg_type = ACTIVATION_NEW;
    const unsigned char when[5] = {24, 5, 17, 10, 30};
    std::copy(when, when + 5, data.date_time);
    data.user_inn = "7700123456";
    data.reg_num = c.regNumber;
    data.tax_systems = 1;
    data.mode = c.mode;
    data.add_signs = FS_SIGN_LOTTERY;
    data.ofd_inn = c.ofdInn;
    // The structure keeps a pointer to the list, so the list must outlive the call.
    data.req_list = &reqs;
    ASSERT_EQ(0, lib_.fs_registration(&data));

    const fnsim::State s = sim_->Snapshot();
    ASSERT_EQ(1u, s.archive.size());
    const fnsim::Document& doc = s.archive[0];
    EXPECT_EQ(doc.fd, data.answer.fd);
    EXPECT_EQ(doc.fpd, data.answer.fpd);
    // This path ends with 3, the version the simulator is configured to support, while the older
    // sequence ends with the 2 given in tag 1209.
    EXPECT_EQ(3, s.ffdInUse);
    EXPECT_EQ("7700123456  ", doc.inn);
    EXPECT_EQ(c.storedRegNumber, doc.regNumber);
    EXPECT_EQ(c.storedOfdInn, doc.ofdInn);
    EXPECT_EQ(c.mode, doc.mode);
    EXPECT_EQ(FS_SIGN_LOTTERY, doc.extra);
    EXPECT_EQ("ROMASHKA LLC", TlvText(doc.tlv, 1048));
    EXPECT_EQ("Moscow", TlvText(doc.tlv, 1009));
    EXPECT_EQ(0x00, lib_.fs_status_get());
    EXPECT_EQ(1, fiscal_);
}

// The first case pads "123" with zeros to 16 characters and then with blanks to 20. The second
// passes an OFD INN in autonomous mode and expects twelve zeros to be stored in its place.
INSTANTIATE_TEST_SUITE_P(
    Modes, FsRegistration11,
    ::testing::Values(Format11Case{0, "123", "7701234560", "0000000000000123    ", "7701234560  "},
                      Format11Case{FS_MODE_AUTONOMOUS, "0000000001012345", "7701234560", "0000000001012345    ",
                                   "000000000000"}));

TEST_F(FsCommands, RegistrationInputIsCheckedBeforeAnyExchange)
{
    REQ_DATA_LIST reqs = {Text(1048, "X")};
    struct Bad {
        const char* what;
        void (*spoil)(FS_REG_DATA&);
    };
    // Each case puts one aspect out of range and leaves the rest valid, so a refusal points at
    // that check. For instance, 64 needs a seventh bit, 16 a fifth, and 21 digits exceed the
    // 20-character field.
    const Bad cases[] = {
        {"type", [](FS_REG_DATA& d) { d.reg_type = 3; }},
        {"reasons", [](FS_REG_DATA& d) { d.reg_type = 2; d.reasons = 0x80000001u; }},
        {"inn", [](FS_REG_DATA& d) { d.user_inn = "7700123456789"; }},
        {"reg number", [](FS_REG_DATA& d) { d.reg_num = std::string(21, '1'); }},
        {"tax", [](FS_REG_DATA& d) { d.tax_systems = 64; }},
        {"mode", [](FS_REG_DATA& d) { d.mode = 64; }},
        {"signs", [](FS_REG_DATA& d) { d.add_signs = 16; }},
        {"ofd inn", [](FS_REG_DATA& d) { d.ofd_inn = "7701234560123"; }},
    };
    for (const Bad& b : cases) {
        // Built anew in every round, so that one case's bad value cannot cause the refusal of the
        // next.
        FS_REG_DATA data;
        data.user_inn = "7700123456";
        data.reg_num = "1";
        data.req_list = &reqs;
        b.spoil(data);
        // Clearing first makes the empty log below speak for this call alone.
        log_.clear();
        EXPECT_EQ(-1, lib_.fs_registration(&data)) << b.what;
        EXPECT_TRUE(log_.empty()) << b.what;
    }
    // Everything else is acceptable here; only the requisite list is not set.
    FS_REG_DATA noList;
    noList.user_inn = "7700123456";
    EXPECT_EQ(-1, lib_.fs_registration(&noList));
    // The module's own refusal is returned as its code.
    sim_->InjectError(0xA2, 0x02);
    // The defaults pass the local checks, so the request reaches the module. Its code 2 comes back
    // positive, apart from the library's own -1.
    FS_REG_DATA data;
    data.req_list = &reqs;
    EXPECT_EQ(2, lib_.fs_registration(&data));
}

TEST_F(FsCommands, ShiftReceiptAndSettlementReport)
{
    Register();
    ASSERT_EQ(0, lib_.fs_open_shift_send({Text(1021, "Ivanov")}));
    fnsim::State s = sim_->Snapshot();
    EXPECT_EQ(fnsim::kDocShiftOpen, s.archive.back().type);
    EXPECT_EQ(s.archive.back().fd, fd_);
    EXPECT_EQ(s.archive.back().fpd, fpd_);
    EXPECT_EQ("Ivanov", TlvText(s.archive.back().tlv, 1021));

    // Nothing to build: refused before any exchange.
    log_.clear();
    EXPECT_EQ(-1, lib_.fs_close_shift_send({}));
    EXPECT_TRUE(log_.empty());
    // Already open: refused after the status, nothing else sent.
    EXPECT_EQ(-4, lib_.fs_open_shift_send(Cashier()));
    EXPECT_EQ((std::vector<unsigned>{0x30}), Commands());

    // The amount is given low byte first: 0x10, 0x27 is 0x2710, the 10000 expected as the
    // receipt's total.
    ASSERT_EQ(0, lib_.fs_receipt_send({Byte(1054, 1), Vln(1020, {0x10, 0x27})}));
    s = sim_->Snapshot();
    // This refers into s, so it must not be used once s is assigned a new snapshot below.
    const fnsim::Document& receipt = s.archive.back();
    EXPECT_EQ(fnsim::kDocReceipt, receipt.type);
    EXPECT_EQ(10000u, receipt.total);
    EXPECT_EQ(1, receipt.operation);
    EXPECT_EQ(receipt.receipt, receipt_);
    EXPECT_EQ(receipt.fd, fd_);
    EXPECT_EQ(receipt.fpd, fpd_);

    ASSERT_EQ(0, lib_.fs_close_shift_send(Cashier()));
    s = sim_->Snapshot();
    EXPECT_EQ(fnsim::kDocShiftClose, s.archive.back().type);
    EXPECT_FALSE(s.shiftOpen);
    EXPECT_EQ(s.archive.back().fd, fd_);
    // The shift is closed by now, and a second closing gives the same -4 as opening a shift that
    // is already open.
    EXPECT_EQ(-4, lib_.fs_close_shift_send(Cashier()));

    // An empty settlement report sends no document data.
    ASSERT_EQ(0, lib_.fs_calc_state_report({}));
    EXPECT_EQ((std::vector<unsigned>{0x18, 0x19, 0x20}), Commands());
    s = sim_->Snapshot();
    EXPECT_EQ(fnsim::kDocStateReport, s.archive.back().type);
    EXPECT_EQ(s.archive.back().fd, fd_);
    EXPECT_EQ(s.ofdQueue.front(), firstUnsent_);
    // The snapshot was taken after the report joined the queue, hence one less than its size.
    EXPECT_EQ(static_cast<uint32_t>(s.ofdQueue.size() - 1), unsent_);  // before the report itself
    EXPECT_EQ(6u, unsentDate_.size());
}

TEST_F(FsCommands, ReceiptRefusedForADateIsNotRetried)
{
    Register();
    ASSERT_EQ(0, lib_.fs_open_shift_send(Cashier()));
    sim_->InjectError(0x15, 0x07);
    // The module's 7 comes back negated. A single 0x15 in the log shows that the command was
    // neither repeated nor followed by another.
    EXPECT_EQ(-7, lib_.fs_receipt_send({Byte(1054, 1), Vln(1020, {1})}));
    EXPECT_EQ((std::vector<unsigned>{0x15}), Commands());
}

TEST_F(FsCommands, ClosingRefusalRetriesUntilAborted)
{
    Register();
    ASSERT_EQ(0, lib_.fs_open_shift_send(Cashier()));
    // The closing command keeps failing; the user stops the retries.
    sim_->InjectError(0x14, 0x02, -1, 1000);
    // Set before the call because the test has no second thread to raise it while the retries run.
    abort_ = 1;
    EXPECT_EQ(-100, lib_.fs_close_shift_send(Cashier()));
    // The library takes the flag down itself, so one abort does not stop the next operation as
    // well.
    EXPECT_EQ(0, abort_);
    EXPECT_TRUE(sim_->Snapshot().shiftOpen);
}

TEST_F(FsCommands, QueriesMatchTheModule)
{
    FS_FORMAT format;
    ASSERT_EQ(0, lib_.fs_format_get(&format));
    EXPECT_EQ(3, format.supported);
    // No format is in use before registration, though the module already reports the one it
    // supports.
    EXPECT_EQ(0, format.used);

    FS_VALIDITY validity;
    const unsigned char today[5] = {24, 5, 17, 10, 30};
    std::copy(today, today + 5, validity.date_time);
    ASSERT_EQ(0, lib_.fs_validity_get(&validity));
    EXPECT_GT(validity.time_left, 0);

    FS_FREE_MEM mem;
    ASSERT_EQ(0, lib_.fs_free_mem_get(&mem));
    EXPECT_GT(mem.data_resource_5y, 0u);

    Register();
    ASSERT_EQ(0, lib_.fs_open_shift_send(Cashier()));
    ASSERT_EQ(0, lib_.fs_receipt_send({Byte(1054, 1), Vln(1020, {0x10, 0x27})}));
    // 0xE8, 0x03 is 1000. The different operation code sends this receipt to ret_sale, so a mix-up
    // of the two counters would show.
    ASSERT_EQ(0, lib_.fs_receipt_send({Byte(1054, 2), Vln(1020, {0xE8, 0x03})}));

    FS_SHIFT_COUNTERS_CMD shift;
    ASSERT_EQ(0, lib_.fs_shift_counters_get(&shift));
    EXPECT_EQ(1, shift.filled);
    EXPECT_EQ(sim_->Snapshot().shift, shift.shift_no);
    EXPECT_EQ(2u, shift.op_count);
    EXPECT_EQ(1u, shift.sale.count);
    EXPECT_EQ(10000u, lib_.uint64_t_get(shift.sale.sums[0]));
    EXPECT_EQ(1u, shift.ret_sale.count);
    EXPECT_EQ(1000u, lib_.uint64_t_get(shift.ret_sale.sums[0]));
    EXPECT_EQ(0u, shift.purchase.count);
    EXPECT_EQ(0u, shift.cor.cor_count);
    // The same structure was accepted a moment ago, so the refusal comes from the type alone.
    shift.type = 2;
    EXPECT_EQ(-1, lib_.fs_shift_counters_get(&shift));

    UNDELEGATED_DOCS_COUNTERS unsent;
    ASSERT_EQ(0, lib_.fs_undelegated_docs_get(&unsent));
    // The total covers the whole queue, registration and shift opening included, while the blocks
    // below count one receipt each.
    EXPECT_EQ(static_cast<uint32_t>(sim_->Snapshot().ofdQueue.size()), unsent.count);
    EXPECT_EQ(1u, unsent.blocks[0].count);
    EXPECT_EQ(10000u, lib_.uint64_t_get(unsent.blocks[0].sum));
    EXPECT_EQ(1u, unsent.blocks[1].count);
    EXPECT_EQ(1, unsent.filled);

    FS_CLC_CNTS_GET_CMD clc;
    clc.clc_type = 5;
    EXPECT_EQ(-1, lib_.fs_clc_counters_get(&clc));
    EXPECT_EQ(-1, lib_.fs_undelegated_docs_get(nullptr));
}

TEST_F(FsCommands, ModuleCodesOfQueriesAreReturned)
{
    sim_->InjectError(0x3A, 0x02);
    FS_FORMAT format;
    // Queries hand the module's code back as a positive number, unlike the document operations,
    // which negate it.
    EXPECT_EQ(2, lib_.fs_format_get(&format));
    sim_->InjectError(0x3D, 0x09);
    FS_FREE_MEM mem;
    EXPECT_EQ(9, lib_.fs_free_mem_get(&mem));
    // A refused status has no data to read.
    sim_->InjectError(0x30, 0x02);
    EXPECT_EQ(-1, lib_.fs_status_get());
}

// The typed counters and the restore, answered by the module model.
TEST_F(FsCommands, OperationCountsSettlementCountersAndRestore)
{
    Register();
    ASSERT_EQ(0, lib_.fs_open_shift_send(Cashier()));
    ASSERT_EQ(0, lib_.fs_receipt_send({Byte(1054, 1), Vln(1020, {0x10, 0x27})}));
    ASSERT_EQ(0, lib_.fs_receipt_send({Byte(1054, 2), Vln(1020, {0xE8, 0x03})}));
    // 0xF4, 0x01 is 500, a correction with operation 1. It must show up in the settlement totals
    // but not among the receipts.
    ASSERT_EQ(0, lib_.fs_receipt_cor_send({Byte(1054, 1), Vln(1020, {0xF4, 0x01})}));

    OPERATIONS_COUNTERS ops;
    ASSERT_EQ(0, lib_.fs_operations_counters_get(0, &ops));
    EXPECT_EQ(1, ops.filled);
    EXPECT_EQ(sim_->Snapshot().shift, ops.shift_no);
    // The leading 2, 1, 1 are both receipts, then one for each operation; the later pair of ones
    // comes from the single correction.
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 1, 0, 0, 1, 1, 0, 0, 0}), std::vector<uint32_t>(ops.counts, ops.counts + 10));
    OPERATIONS_COUNTERS life;
    ASSERT_EQ(0, lib_.fs_operations_counters_get(1, &life));
    // Only one shift has been held, so the second kind of count gives the same two receipts.
    EXPECT_EQ(2u, life.counts[0]);
    EXPECT_EQ(-1, lib_.fs_operations_counters_get(2, &life));

    // Kind 1 has one receipt of 10000, and the correction raises its settlements to 2 and 10000 +
    // 500 = 10500. Kind 2 has just the 1000, and kind 3 stays at zero because nothing of that kind
    // was issued.
    const struct {
        uint8_t kind;
        uint32_t receipts;
        uint64_t total;
        uint32_t settlements;
        uint64_t settled;
    } kinds[] = {{1, 1, 10000, 2, 10500}, {2, 1, 1000, 1, 1000}, {3, 0, 0, 0, 0}};
    for (const auto& k : kinds) {
        FS_CLC_CNTS_GET_CMD clc;
        clc.clc_type = k.kind;
        ASSERT_EQ(0, lib_.fs_clc_counters_get(&clc)) << int(k.kind);
        EXPECT_EQ(1, clc.filled);
        EXPECT_EQ(k.receipts, clc.rec.count) << int(k.kind);
        EXPECT_EQ(k.total, lib_.uint64_t_get(clc.rec.sums[0])) << int(k.kind);
        EXPECT_EQ(k.settlements, clc.clc_count) << int(k.kind);
        EXPECT_EQ(k.settled, lib_.uint64_t_get(clc.clc_total)) << int(k.kind);
    }

    // A message reading under way ends with the restore.
    unsigned char on = 1;
    ASSERT_EQ(0, lib_.cmd_send(0x21, &on, 1));
    ASSERT_EQ(0, lib_.cmd_send(0x22, nullptr, 0));
    // cmd_send returning 0 means only that the exchange worked; the module's own verdict is in
    // this byte of the answer.
    ASSERT_EQ(0, rbuf_[3]);
    ASSERT_EQ(0, lib_.fs_restore());
    unsigned char piece[4] = {0, 0, 16, 0};
    ASSERT_EQ(0, lib_.cmd_send(0x23, piece, sizeof piece));
    // The reading was open before the restore, so a state error for the next piece shows that the
    // restore ended it.
    EXPECT_EQ(fnsim::kErrState, rbuf_[3]);
    sim_->InjectError(0x3E, 0x02);
    EXPECT_EQ(2, lib_.fs_restore());
}

TEST(FsUtilities, PaddingAndSums)
{
    // None of the pointers are wired, so only helpers that work on their arguments alone may be
    // called here.
    Fiscal_store_cmd_1_1 lib;
    std::string reg = "123";
    // Argument 0 fills in front and 1 behind: "123" gains 13 zeros to reach 16, then four blanks
    // to reach 20.
    lib.symbol_complite(reg, 0, "0", 16);
    lib.symbol_complite(reg, 1, " ", 20);
    EXPECT_EQ("0000000000000123    ", reg);
    std::string longer = "123456789012345678";
    lib.symbol_complite(longer, 0, "0", 16);
    // Eighteen characters already exceed the requested 16 and must come back uncut.
    EXPECT_EQ("123456789012345678", longer);
    unsigned char sum[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // The six bytes are read low byte first, so the last one, 0x06, becomes the highest.
    EXPECT_EQ(0x060504030201ull, lib.uint64_t_get(sum));
    EXPECT_EQ(0, lib.uint48_t_clear(sum));
    EXPECT_EQ(0u, lib.uint64_t_get(sum));
    EXPECT_EQ(-1, lib.uint48_t_clear(nullptr));
    EXPECT_EQ(-1, lib.counters_clear(static_cast<REC_COUNTERS*>(nullptr)));
    EXPECT_EQ(1, lib.param_buf[FS_PRM_REPORT_KIND]);
}

}  // namespace
