// Status, information and service commands, run through the dispatcher over
// the main channel's command buffer as the main cycle runs them; the replies
// are taken from the channel's send hook. Clock changes stay inside the test
// root (the platform clock's offset) and "hwclock" is a stand-in script that
// records its arguments.
#include "dispatch_harness.h"
#include "last_printed_doc.h"

#include "fnsim/simulator.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "startup.h"
#include "testsupport/testroot.h"

#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using coretest::Fields;
using coretest::Reply;

// Gives the fields of a case as one string, which the failure messages print to show which input
// broke.
std::string Join(const Fields& fields) { return coretest::JoinFields(fields); }

// Stores an amount as eight bytes, low byte first. The unit is a ten-thousandth: 123400 is
// reported as "12.34" and -50000 as "-5.00". The cast to unsigned keeps the two's complement bits
// of a negative amount, so the shift is well defined for it too.
void Money(uint8_t* at, int64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// Upper-case digits, high half of the byte first, which is the form the memory read command
// replies in. A byte 0xAB becomes "AB".
std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// The length is passed explicitly so that zero bytes inside a record are kept. Wrapping records in
// strings lets the test macros compare whole ranges.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Goes through the local time zone, as the date and time fields of the commands do. The buffer
// holds 31 characters, and both formats used below produce six.
std::string LocalText(time_t t, const char* format)
{
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}
std::string DateText(time_t t) { return LocalText(t, "%d%m%y"); }
std::string TimeText(time_t t) { return LocalText(t, "%H%M%S"); }

// Writes the seven-byte date layout the records use: day, month, year as two bytes low first,
// hour, minute, second. struct tm counts months from 0 and years from 1900, hence the two
// corrections; 2024 is stored as E8 07.
void Record(uint8_t* date, time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    date[0] = static_cast<uint8_t>(local.tm_mday);
    date[1] = static_cast<uint8_t>(local.tm_mon + 1);
    PutLE16(date + 2, static_cast<uint16_t>(local.tm_year + 1900));
    date[4] = static_cast<uint8_t>(local.tm_hour);
    date[5] = static_cast<uint8_t>(local.tm_min);
    date[6] = static_cast<uint8_t>(local.tm_sec);
}

// A formatted, unfiscalised register of type 56; every command goes through
// the dispatcher.
class InfoCmds : public ::testing::Test {
protected:
    // The tool directory and PATH are prepared before any command runs, because setting the clock
    // looks hwclock up through PATH. TearDown undoes the process-wide changes made here.
    void SetUp() override
    {
        root_.mkdirs("/dev");
        root_.mkdirs("/bin");
        // The script appends one line per call under REGISTER_ROOT, and HwclockCalls reads that
        // log through root_. A single clock setting therefore shows up as "-u -w" and a newline,
        // and two settings as two such lines.
        root_.writeFile("/bin/hwclock", "#!/bin/sh\necho \"$@\" >> \"$REGISTER_ROOT/hwclock.log\"\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
        const char* path = std::getenv("PATH");
        // getenv may return null, which a std::string cannot be built from. The text is copied
        // here because the setenv below may invalidate the pointer.
        oldPath_ = path ? path : "";
        ::setenv("PATH", (root_.at("/bin") + ":" + oldPath_).c_str(), 1);
        // Time in ticks moves only when told to, so timeouts do not depend on the speed of the
        // machine. TearDown switches back to real ticks.
        Platform_TicksSetManual(true);

        // Starts from bit 1 alone: the register is not fiscalised and start of work is not
        // demanded. Tests that need other bits set Status themselves.
        coretest::ResetCoreState(STATUS_NOT_FISCAL);
        channel_.Attach();
    }
    // The records, Status and the clock offset are globals that outlive the fixture, so a value
    // left here would leak into the next test of the same process.
    void TearDown() override
    {
        channel_.Detach();
        // Leave the records and words as a freshly formatted register has them.
        FormatNVR();
        nTypeKKM = 56;
        SerialNum[0] = Inn[0] = RegNo[0] = '\0';
        Status = 0;
        FatalStatus = 0;
        StatusErrorExt = 0;
        InfoCmds_Reset();
        Platform_SetClock(::time(nullptr));  // no offset for the next test
        ::setenv("PATH", oldPath_.c_str(), 1);
        Platform_TicksSetManual(false);
    }

    // Runs one command to its end (every step) and gives its last reply.
    Reply Run(uint8_t code, const Fields& fields)
    {
        Reply r = channel_.Run(code, fields);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used
        // in a function that returns a Reply. A command that needs several steps must have
        // finished all of them by now.
        EXPECT_EQ(is_cmd_active, 0) << "command still active";
        return r;
    }
    // Runs `body` until the clock's second did not change while it ran, so
    // that a case on the boundary of a clock check is not moved by a tick;
    // the caller checks what the last run left.
    void AtOneSecond(const std::function<void(time_t now)>& body)
    {
        // At most five tries; if the second changed during each of them, the result of the last
        // one stands. Since `body` may run more than once, it has to set up its own starting state
        // on each run and not rely on what SetUp left.
        for (int i = 0; i < 5; ++i) {
            time_t now = Platform_Time();
            body(now);
            if (Platform_Time() == now)
                return;
        }
    }
    std::string HwclockCalls() const { return root_.readFile("/hwclock.log"); }
    std::string StateFile(const char* name) const
    {
        SolumMemory_Commit();  // as at the end of the command
        return root_.readFile(std::string("/solum_memory_files/") + name);
    }

    // Bit 0 holds back commands until start of work (0x10) clears it. Bit 1 marks a register that
    // is not fiscalised, which among other things may set its clock back before the last fiscal
    // operation.
    static constexpr uint16_t STATUS_NO_START = 0x01;
    static constexpr uint16_t STATUS_NOT_FISCAL = 0x02;

    TestRoot root_;
    std::string oldPath_;
    coretest::CommandChannel channel_;
    // Refers into channel_, so it must stay declared after it: members are initialised in the
    // order of declaration. Tests use its size to check that a command of several steps still
    // sends one reply.
    std::vector<std::string>& replies_ = channel_.replies;
};

// ---- Extended error texts ----

TEST(ExtErrorTexts, TableHoldsEveryCodeUpTo130)
{
    EXPECT_STREQ(ExtErrorText(0), "Ошибок не было/неизвестная ошибка");
    EXPECT_STREQ(ExtErrorText(1), "Необходимо \"Начало работы\"");
    // An empty string is an entry without a text, while a null pointer, as for 131, means that the
    // code lies beyond the table. The 0x06 command tells the two apart in its reply.
    EXPECT_STREQ(ExtErrorText(6), "");
    EXPECT_STREQ(ExtErrorText(14), "Документ открыт, расчёт завершён");
    EXPECT_STREQ(ExtErrorText(93), "Неверный параметр \"Телефон\"Неверная дата рождения");
    EXPECT_STREQ(ExtErrorText(109), "Wifi не готов");
    EXPECT_STREQ(ExtErrorText(130), "Неверный параметр \"Значение реквизита\"");
    EXPECT_EQ(ExtErrorText(131), nullptr);
    // The dispatcher's log lines use the same table.
    EXPECT_EQ(StatusErrorExtText(37), ExtErrorText(37));
    EXPECT_EQ(StatusErrorExtText(500), nullptr);
}

// ---- 0x00 status ----

TEST_F(InfoCmds, StatusGivesFatalStatusWithRestoreNoticeDeviceStatusAndDocumentState)
{
    FatalStatus = 0x04;
    Status = 0x03;
    docNvr[DOCNVR_STATE] = 0x12;
    nvr[NVR_RECOVERY_FLAGS] = NVR_RECOVERY_RESTORED_BIT;
    Reply r = Run(0x00, {});
    ASSERT_EQ(r.error, 0);
    // Fields are decimal text. 0x04 with bit 7 added for the restored record is 0x84, or 132, and
    // the document state 0x12 is 18.
    EXPECT_EQ(r.fields, (Fields{"132", "3", "18"}));
    EXPECT_EQ(FatalStatus, 0x04);  // bit 7 is added to the reply only
}

// One shift state and age with the status bits it should give.
struct ShiftCase {
    int openedSecondsAgo;
    uint8_t shiftState;
    unsigned bits;  // status bits 2, 3 and 8 expected
};

// Joins the common fixture with a parameter source, so SetUp and TearDown of InfoCmds run around
// each case.
class StatusShift : public InfoCmds, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(StatusShift, ComputesShiftBits)
{
    const ShiftCase& c = GetParam();
    Reply r;
    AtOneSecond([&](time_t now) {
        // The opening time is written inside the repeated body, from the same `now` that the
        // command will see; otherwise the ages of 86400 and 86401 seconds could not be told apart
        // reliably.
        Record(nvr + NVR_SHIFT_OPEN_DATE, now - c.openedSecondsAgo);
        nvr[NVR_SHIFT_STATE] = c.shiftState;
        Status = STATUS_NOT_FISCAL | 0x0008;  // a stale bit 3 is recomputed
        r = Run(0x00, {});
    });
    ASSERT_EQ(r.error, 0);
    // 0x10C selects bits 2, 3 and 8 (0x004 + 0x008 + 0x100); the other bits of Status are not
    // judged here.
    EXPECT_EQ(std::stoul(r.fields.at(1)) & 0x10C, c.bits);
}

// An open shift gives bit 2. Exactly 24 hours (86400 seconds) adds nothing more, and one second
// later bit 3 appears. A closed shift gives none of the bits, however old its opening date is, and
// shift state 3 adds bit 8.
INSTANTIATE_TEST_SUITE_P(Cases, StatusShift,
                         ::testing::Values(ShiftCase{86400, 1, 0x004}, ShiftCase{86401, 1, 0x00C},
                                           ShiftCase{600, 1, 0x004}, ShiftCase{200000, 0, 0x000},
                                           ShiftCase{600, 3, 0x104}));

// ---- 0x01 shift counters ----

class ShiftInfo : public InfoCmds {
protected:
    void SetUp() override
    {
        // Runs first because it resets the core state; the values below are written on top of
        // that.
        InfoCmds::SetUp();
        PutLE16(nvr + NVR_SHIFT_NUMBER, 7);
        PutLE32(nvr + NVR_RECEIPT_COUNTER, 42);
        Money(nvr + NVR_SALES_SUMS, 123400);
        // Slot 15 counted from 0, the last of sixteen payment sums. Filling the first and the last
        // slot with zeros between them shows that the reply covers the whole array in order.
        Money(nvr + NVR_SALES_SUMS + 8 * 15, 10000);
        PutLE16(nvr + NVR_SALES_PAY_COUNTS + 2, 3);
        // Six 16-bit counters in a row get the values 1 to 6, so a reply that swapped or skipped
        // one would be noticed.
        for (int i = 0; i < 6; ++i)
            PutLE16(nvr + NVR_SALES_COUNT + 2 * i, static_cast<uint16_t>(i + 1));
        Money(nvr + NVR_ANNULLED_TOTAL, 50000);
        Money(nvr + NVR_CASH_OUT_TOTAL, 20000);
        Money(nvr + NVR_SALES_DISCOUNTS, 15000);
        Money(nvr + NVR_RETURNS_DISCOUNTS, 2500);
        Money(nvr + NVR_SALES_TAXES + 8 * 5, 20000);
        Money(nvr + NVR_DEPT_SALES + 8 * 15, 99900);
        PutLE16(nvr + NVR_PURCHASES_COUNT, 4);
        PutLE16(nvr + NVR_PURCHASE_RETURNS_COUNT, 2);
        PutLE16(nvr + NVR_CORRECTION_COUNT, 1);
        Money(nvr + NVR_CORRECTION_CASH, 1000000);
        Money(nvr + NVR_CORRECTION_ELECTRONIC, 100);
    }
};

// Takes `head` by value and appends to that copy, so calls can be nested to build long replies:
// With(With({"3", "12.34"}, Zeros(14)), {"1.00"}) gives the number and sixteen sums.
Fields With(Fields head, const Fields& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
// The default suits money fields; replies made of counters pass "0" instead.
Fields Zeros(size_t n, const char* zero = "0.00") { return Fields(n, zero); }

TEST_F(ShiftInfo, RequestsGiveTheMainStateRecordFields)
{
    struct Case {
        const char* request;
        Fields reply;
    };
    // The replies open with the request number, then give the values set in SetUp. In request 8
    // the annulled total 50000 reads "5.00" and the cash-out total 20000 reads "2.00"; in request
    // 18 a stored 100 is the smallest printable sum, "0.01".
    const Case cases[] = {
        {"1", {"1", "7"}},
        {"2", {"2", "42"}},
        {"3", With(With({"3", "12.34"}, Zeros(14)), {"1.00"})},
        {"4", With({"4", "0", "3"}, Zeros(14, "0"))},
        {"7", {"7", "1", "2", "3", "4", "5", "6"}},
        {"8", {"8", "5.00", "0.00", "0.00", "2.00"}},
        {"9", {"9", "1.50", "0.00", "0.25", "0.00"}},
        {"10", With(With({"10"}, Zeros(5)), {"2.00"})},
        {"13", With(With({"13"}, Zeros(15)), {"9.99"})},
        {"15", {"15", "4", "2"}},
        {"18", {"18", "1", "100.00", "0.01"}},
    };
    for (const Case& c : cases) {
        Reply r = Run(0x01, {c.request});
        EXPECT_EQ(r.error, 0) << c.request;
        EXPECT_EQ(r.fields, c.reply) << c.request;
    }
}

TEST_F(ShiftInfo, UnknownRequestIsRefusedWithTheEchoedNumber)
{
    // Three kinds of bad request differ in what comes back: an unknown number gives error 3 after
    // its echo, with the field separator 0x1C behind it; text that is not a number gives error 3
    // and no data; a missing field gives 0x40.
    Reply r = Run(0x01, {"19"});
    EXPECT_EQ(r.error, 3);
    EXPECT_EQ(r.data, "19\x1C");
    EXPECT_EQ(Run(0x01, {"0"}).fields, Fields{"0"});
    Reply bad = Run(0x01, {"1x"});
    EXPECT_EQ(bad.error, 3);
    EXPECT_EQ(bad.data, "");
    EXPECT_EQ(Run(0x01, {}).error, 0x40);
}

TEST_F(ShiftInfo, LastShiftCloseSummaryComesFromTheSavedCopy)
{
    PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 3);
    PutLE32(nvr + NVR_DOC_NUMBER, 99);
    Money(nvr + NVR_CASH, -50000);
    PutLE16(nvr + NVR_CASH_IN_COUNT, 8);
    Money(nvr + NVR_CASH_IN_TOTAL, 70000);
    // Copies the present totals into the saved summary, so everything the summary should hold must
    // be written before this call.
    ASSERT_TRUE(SolumMemory_UpdateLastZReport());
    // The live record moves on; the summary does not.
    PutLE16(nvr + NVR_SHIFT_NUMBER, 8);
    Money(nvr + NVR_SALES_SUMS, 0);
    Reply r = Run(0x01, {"12"});
    ASSERT_EQ(r.error, 0);
    // Shift 7 with document 3 reads "7.3". The sales sum is added up over the payment types:
    // 123400 + 10000 = 133400, or "13.34". Each of the pairs that follow is a count and a sum, and
    // neither the new shift number 8 nor the cleared sales sum appears.
    EXPECT_EQ(r.fields, (Fields{"12", "7.3", "99", "-5.00", "1", "13.34", "2", "0.00", "3", "5.00", "8", "7.00", "6",
                                "2.00"}));
}

// ---- 0x02 device information ----

class KkmInfo : public InfoCmds {
protected:
    void SetUp() override
    {
        InfoCmds::SetUp();
        std::snprintf(SerialNum, sizeof SerialNum, "%s", "00100000012345");
        std::snprintf(Inn, sizeof Inn, "%s", "7701234567");
        std::snprintf(RegNo, sizeof RegNo, "%s", "0000000001012345");
        const uint8_t lastOp[7] = {5, 3, 0xE8, 0x07, 9, 8, 7};  // 05.03.2024 09:08:07
        std::memcpy(nvr + NVR_LAST_OP_DATE, lastOp, 7);
        const uint8_t regDate[7] = {1, 2, 0xE7, 0x07, 0, 0, 0};
        std::memcpy(Reg + REGIST_DATE, regDate, 7);
        Money(nvr + NVR_CASH, -50000);
        PutLE32(nvr + NVR_DOC_NUMBER, 99);
        PutLE32(nvr + NVR_X_REPORT_NUMBER, 12);
        PutLE16(nvr + NVR_SHIFT_NUMBER, 7);
        PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 3);
        // The opening year is 2011 on purpose: request 17 replaces this date by "010101" but still
        // gives the time as stored, "235958".
        const uint8_t opened[7] = {31, 12, 0xDB, 0x07, 23, 59, 58};  // 2011
        std::memcpy(nvr + NVR_SHIFT_OPEN_DATE, opened, 7);
        Reg[REGIST_TAX_SYSTEMS] = 1;
        Reg[REGIST_WORK_MODE] = 2;
        Reg[REGIST_EXTRA_MODES] = 1;
        Reg[REGIST_PRINTER_IN_AUTOMAT] = 1;
    }
};

TEST_F(KkmInfo, RequestsGiveTheDeviceData)
{
    struct Case {
        const char* request;
        Fields reply;
    };
    // Values come from the records filled in SetUp: the cash of -50000 keeps its sign as "-5.00",
    // and the last operation splits into "050324" and "090807". In request 23 the 258 is 0x102,
    // with work mode 2 in its low byte and bit 8 set.
    const Case cases[] = {
        {"1", {"1", "00100000012345"}},
        {"2", {"2", "570", "12", "4"}},
        {"3", {"3", "7701234567"}},
        {"4", {"4", "0000000001012345"}},
        {"5", {"5", "050324", "090807"}},
        {"6", {"6", "010223"}},
        {"7", {"7", "-5.00"}},
        {"8", {"8", "99"}},
        {"9", {"9", "0"}},
        {"10", {"10", "12"}},
        {"11", {"11", "7.3"}},
        {"13", {"13", "8000"}},
        {"15", {"15", "0"}},
        {"16", {"16", "0"}},
        {"17", {"17", "010101", "235958"}},
        {"21", {"21", "8"}},
        {"23", {"23", "1", "258", "1"}},
        {"24", {"24", "10", "5"}},
        {"25", {"25", "1"}},
        {"70", {"70", "570.12.4"}},
        {"71", {"71", "0"}},
    };
    for (const Case& c : cases) {
        Reply r = Run(0x02, {c.request});
        EXPECT_EQ(r.error, 0) << c.request;
        EXPECT_EQ(r.fields, c.reply) << c.request;
    }
    // Numbers in the gaps and beyond the list are refused after the echo. 300 does not fit in one
    // byte, and its echo shows that the number comes back whole.
    for (const char* request : {"0", "18", "22", "72", "300"}) {
        Reply r = Run(0x02, {request});
        EXPECT_EQ(r.error, 3) << request;
        EXPECT_EQ(r.fields, Fields{request}) << request;
    }
}

TEST_F(KkmInfo, GrandTotalsCountThirteenOrSixteenPaymentTypes)
{
    Money(nvr + NVR_GRAND_SALES, 100000);
    Money(nvr + NVR_SALES_SUMS, 123400);
    Money(nvr + NVR_SALES_SUMS + 8 * 14, 10000);  // payment type 14
    Money(nvr + NVR_GRAND_PURCHASE_RETURNS, 5000);
    config[CONFIG_DOC_OPTIONS2] = 0;
    // The stored grand total and the current shift are added. Without the option the slot at index
    // 14 is left out: 100000 + 123400 = 223400, or "22.34". With bit 0x08 it counts, giving
    // 233400, or "23.34".
    EXPECT_EQ(Run(0x02, {"12"}).fields, (Fields{"12", "22.34", "0.00", "0.00", "0.50"}));
    config[CONFIG_DOC_OPTIONS2] = 0x08;
    EXPECT_EQ(Run(0x02, {"12"}).fields, (Fields{"12", "23.34", "0.00", "0.00", "0.50"}));
}

// ---- 0x03 documents ----

TEST_F(InfoCmds, DocumentInfoGivesTheOpenReceiptAndTheLastDocument)
{
    docNvr[DOCNVR_STATE] = 0x12;
    Money(docNvr + DOCNVR_TOTAL, 1000000);
    Money(docNvr + DOCNVR_DISCOUNTS, 10000);
    EXPECT_EQ(Run(0x03, {"1"}).fields, (Fields{"1", "100.00", "1.00", "0.00"}));
    docNvr[DOCNVR_STATE] = 0x11;  // a service document has no total
    EXPECT_EQ(Run(0x03, {"1"}).fields, (Fields{"1", "0.00", "1.00", "0.00"}));

    lastDocNvr[LASTDOC_TYPE] = 2;
    PutLE16(lastDocNvr + LASTDOC_SHIFT, 7);
    PutLE32(lastDocNvr + LASTDOC_SHIFT_DOC_NUMBER, 3);
    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER, 99);
    PutLE32(lastDocNvr + LASTDOC_RECEIPT_COUNTER, 42);
    Money(lastDocNvr + LASTDOC_TOTAL, 2500000);
    Money(lastDocNvr + LASTDOC_DISCOUNTS, 5000);
    PutLE32(lastDocNvr + LASTDOC_FISCAL_SIGN, 123456);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, 77);
    // The fiscal sign is padded with zeros to ten digits, so 123456 is sent as "0000123456", while
    // the other numbers are not padded. The receipt counter 42 comes before the document number
    // 99.
    EXPECT_EQ(Run(0x03, {"2"}).fields,
              (Fields{"2", "2", "7.3", "42", "99", "250.00", "0.50", "0.00", "0000123456", "77"}));
    Reply bad = Run(0x03, {"3"});
    EXPECT_EQ(bad.error, 3);
    EXPECT_EQ(bad.fields, Fields{"3"});
}

// ---- 0x05 service counters ----

TEST_F(InfoCmds, ServiceInfoGivesAndResetsTheCounters)
{
    PutLE32(diagNvr + DIAG_HEAD_RUN, 1000);
    PutLE32(diagNvr + DIAG_CUTS, 5);
    PutLE32(diagNvr + DIAG_HEAD_RUN_TOTAL, 5000);
    PutLE32(diagNvr + DIAG_CUTS_TOTAL, 20);
    struct Case {
        const char* request;
        Fields reply;
    };
    const Case cases[] = {
        {"1", {"1", "0"}}, {"2", {"2", "45"}},  {"3", {"3", "5"}},    {"4", {"4", "1000"}},
        {"7", {"7", "0"}}, {"8", {"8", "20"}}, {"9", {"9", "5000"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(0x05, {c.request}).fields, c.reply) << c.request;

    // Requests 5 and 6 reply with the echo alone and clear the two resettable counters. The
    // running totals have to survive, which the check of DIAG_CUTS_TOTAL in the saved file
    // confirms.
    EXPECT_EQ(Run(0x05, {"5"}).fields, Fields{"5"});
    EXPECT_EQ(Run(0x05, {"6"}).fields, Fields{"6"});
    std::string saved = StateFile("solum_diagNvr.bin");
    // Has to stop the test on a mismatch, because the offsets below are read straight from the
    // string's memory.
    ASSERT_EQ(saved.size(), DIAG_NVR_SIZE);
    EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(saved.data()) + DIAG_CUTS), 0u);
    EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(saved.data()) + DIAG_HEAD_RUN), 0u);
    EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(saved.data()) + DIAG_CUTS_TOTAL), 20u);
    EXPECT_EQ(Run(0x05, {"10"}).error, 3);
}

// ---- 0x06 extended error ----

TEST_F(InfoCmds, ErrorInfoGivesTheCodeWithItsTextInCp866)
{
    StatusErrorExt = 1;
    Reply r = Run(0x06, {"1"});
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[1], "1");
    // "Необходимо "Начало работы"" in CP866.
    EXPECT_EQ(r.fields[2].substr(0, 10), "\x8D\xA5\xAE\xA1\xE5\xAE\xA4\xA8\xAC\xAE");
    // In UTF-8 a Cyrillic letter takes two bytes, in CP866 one. The text has 22 letters and 4
    // ASCII characters, 48 bytes in UTF-8; half of that is 24, and the 2 makes up for the ASCII
    // characters that were halved as well: 26.
    EXPECT_EQ(r.fields[2].size(), std::string("Необходимо \"Начало работы\"").size() / 2 + 2);

    StatusErrorExt = 6;  // an empty entry
    EXPECT_EQ(Run(0x06, {"1"}).fields, (Fields{"1", "6", ""}));
    StatusErrorExt = 131;  // beyond the table: no text field
    EXPECT_EQ(Run(0x06, {"1"}).fields, (Fields{"1", "131"}));

    FNFlag = 16;
    EXPECT_EQ(Run(0x06, {"2"}).fields, (Fields{"2", "16"}));
    FNIncorrectTag = 1008;
    // Request 3 depends on the format version in the registration: with 2 it is refused although a
    // tag is stored, with 3 the tag is given.
    Reg[REGIST_FFD_VERSION] = 2;
    EXPECT_EQ(Run(0x06, {"3"}).error, 3);
    Reg[REGIST_FFD_VERSION] = 3;
    EXPECT_EQ(Run(0x06, {"3"}).fields, (Fields{"3", "1008"}));
    EXPECT_EQ(Run(0x06, {"4"}).error, 3);
}

TEST_F(InfoCmds, ErrorInfoReportsTheRefusalOfThePreviousCommandOnly)
{
    // With the journal off, 0xB1 would be refused as unsupported (error 2) and leave no extended
    // code to ask for.
    config[CONFIG_CASH_OPTIONS] |= 0x20;  // journal on
    Status |= STATUS_NO_START;
    EXPECT_EQ(Run(0xB1, {"1"}).error, 1);
    EXPECT_EQ(Run(0x06, {"1"}).fields.at(1), "1");
    EXPECT_EQ(Run(0x06, {"1"}).fields.at(1), "1");  // the query itself keeps it
    // Any command other than the query is enough here: it begins with the extended code cleared,
    // so the refusal before it can no longer be read.
    Run(0x65, {});
    EXPECT_EQ(Run(0x06, {"1"}).fields.at(1), "0");
}

// ---- Clock ----

TEST_F(InfoCmds, ClockReadGivesTheRegistersLocalDateAndTime)
{
    Reply r;
    Fields expected;
    // The expected texts are made from the same second the command ran in, so a tick between the
    // two cannot fail the comparison.
    AtOneSecond([&](time_t now) {
        r = Run(0x13, {});
        expected = {DateText(now), TimeText(now)};
    });
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, expected);
}

TEST_F(InfoCmds, StartOfWorkWithinEightMinutesSetsTheClockAndClearsStatusBit0)
{
    Status |= STATUS_NO_START;
    // 479 seconds lies inside the limit of 480. If the clock ticks before the command runs, the
    // gap only gets smaller, so no repetition is needed.
    time_t given = Platform_Time() + 479;
    Reply r = Run(0x10, {DateText(given), TimeText(given)});
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(Status & STATUS_NO_START, 0);
    // The clock runs on after it is set, so it is compared with two seconds of slack.
    EXPECT_LE(std::labs(static_cast<long>(Platform_Time() - given)), 2L);
    EXPECT_EQ(HwclockCalls(), "-u -w\n");
}

TEST_F(InfoCmds, StartOfWorkEightMinutesAndOneSecondOffIsRefusedWithBit0Clear)
{
    for (int sign : {1, -1}) {
        Reply r;
        // Ahead of the clock, a tick would shrink the 481 seconds to 480 and the command would
        // accept the time. The case therefore has to run within one second.
        AtOneSecond([&](time_t now) {
            Platform_SetClock(::time(nullptr));  // a run that slipped a second may have set it
            Status |= STATUS_NO_START;
            time_t given = now + sign * 481;
            r = Run(0x10, {DateText(given), TimeText(given)});
        });
        // The refusal concerns the time only: bit 0 is cleared all the same, so work has started,
        // and the clock still matches the system time.
        EXPECT_EQ(r.error, 0x0B) << sign;
        EXPECT_EQ(Status & STATUS_NO_START, 0);
        EXPECT_LE(std::labs(static_cast<long>(Platform_Time() - ::time(nullptr))), 2L);
    }
}

TEST_F(InfoCmds, StartOfWorkBeforeTheLastFiscalOperationIsRefused)
{
    Status |= STATUS_NO_START;
    time_t now = Platform_Time();
    // Puts the last fiscal operation two days ahead, so the present time counts as earlier than
    // it. Unlike the eight-minute refusal, this one leaves bit 0 set.
    Record(nvr + NVR_LAST_OP_DATE, now + 2 * 86400);
    Reply r = Run(0x10, {DateText(now), TimeText(now)});
    EXPECT_EQ(r.error, 0x0C);
    EXPECT_EQ(Status & STATUS_NO_START, STATUS_NO_START);
}

TEST_F(InfoCmds, DateAndTimeFieldsAreSixDigitsEach)
{
    time_t now = Platform_Time();
    struct Case {
        Fields fields;
        int error;
    };
    // A field that is too short or missing gives 0x40. One that is too long, has a stray character
    // or names an impossible moment, such as day 32, month 13 or hour 24, gives 3.
    const Case cases[] = {
        {{"12345", TimeText(now)}, 0x40},
        {{"1234567", TimeText(now)}, 3},
        {{"320124", TimeText(now)}, 3},
        {{"011324", TimeText(now)}, 3},
        {{DateText(now), "240000"}, 3},
        {{DateText(now), "12x000"}, 3},
        {{DateText(now)}, 0x40},
    };
    for (const Case& c : cases) {
        // Start of work and clock setting must judge the fields alike, so each case goes through
        // both.
        EXPECT_EQ(Run(0x10, c.fields).error, c.error) << Join(c.fields);
        EXPECT_EQ(Run(0x14, c.fields).error, c.error) << Join(c.fields);
    }
}

TEST_F(InfoCmds, SettingTheClockMoreThanADayAheadNeedsTheCommandTwice)
{
    time_t given = Platform_Time() + 2 * 86400;
    Fields fields{DateText(given), TimeText(given)};
    // The first attempt is refused with 0x0A but remembered; the same command given again is taken
    // as the confirmation and moves the clock.
    EXPECT_EQ(Run(0x14, fields).error, 0x0A);
    EXPECT_LE(std::labs(static_cast<long>(Platform_Time() - ::time(nullptr))), 2L);
    EXPECT_EQ(Run(0x14, fields).error, 0);
    EXPECT_LE(std::labs(static_cast<long>(Platform_Time() - given)), 2L);
    // One line in the log, though the command ran twice: the refused attempt did not reach the
    // hardware clock.
    EXPECT_EQ(HwclockCalls(), "-u -w\n");

    // The confirmation is used up by the move it allowed.
    time_t further = Platform_Time() + 2 * 86400;
    EXPECT_EQ(Run(0x14, {DateText(further), TimeText(further)}).error, 0x0A);
}

TEST_F(InfoCmds, SettingTheClockIsRefusedInAnOpenShiftAndBeforeTheLastFiscalOperation)
{
    time_t now = Platform_Time();
    Fields fields{DateText(now - 3600), TimeText(now - 3600)};
    nvr[NVR_SHIFT_STATE] = NVR_SHIFT_OPEN_BIT;
    EXPECT_EQ(Run(0x14, fields).error, 0x0F);
    nvr[NVR_SHIFT_STATE] = 0;

    Record(nvr + NVR_LAST_OP_DATE, now + 86400);
    Status = 0;  // fiscalised, start of work given
    EXPECT_EQ(Run(0x14, fields).error, 0x0C);
    // Status was 0 before the command, so the refusal itself raised bit 0, and start of work has
    // to be given again.
    EXPECT_EQ(Status & STATUS_NO_START, STATUS_NO_START);

    Status = STATUS_NOT_FISCAL;  // an unfiscalised register may go back
    EXPECT_EQ(Run(0x14, fields).error, 0);
    EXPECT_LE(std::labs(static_cast<long>(Platform_Time() - (now - 3600))), 2L);
}

TEST_F(InfoCmds, ClockThatCannotBeSetIsNotReportedAsSet)
{
    // A directory standing at the path of the offset file makes opening it for writing fail. The
    // command must then report error 1 and leave the hardware clock alone, so the offset is stored
    // before hwclock is called.
    root_.mkdirs("/var/lib/register_clock_offset");  // the offset file cannot be written
    time_t given = Platform_Time() + 3600;
    EXPECT_EQ(Run(0x14, {DateText(given), TimeText(given)}).error, 1);
    EXPECT_EQ(HwclockCalls(), "");
}

class DateTimeRecords : public InfoCmds, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(DateTimeRecords, OutOfRangeRecordChangesNothing)
{
    const std::vector<int>& d = GetParam();  // day, month, year, hour, minute, second
    uint8_t date[7] = {uint8_t(d[0]), uint8_t(d[1]), 0, 0, uint8_t(d[3]), uint8_t(d[4]), uint8_t(d[5])};
    PutLE16(date + 2, static_cast<uint16_t>(d[2]));
    time_t before = Platform_Time();
    EXPECT_FALSE(DateTime_Set(date));
    // Comparing with the time taken before the call allows one tick and still shows that the clock
    // was not moved to 2030 or any other given year.
    EXPECT_LE(std::labs(static_cast<long>(Platform_Time() - before)), 1L);
    EXPECT_EQ(HwclockCalls(), "");
}

// Each record has one field out of range and the rest valid, so a case fails if that single check
// is lost. Both ends are tried for day and month, and the first value too high for hour, minute
// and second.
INSTANTIATE_TEST_SUITE_P(Cases, DateTimeRecords,
                         ::testing::Values(std::vector<int>{0, 1, 2030, 0, 0, 0}, std::vector<int>{32, 1, 2030, 0, 0, 0},
                                           std::vector<int>{1, 0, 2030, 0, 0, 0}, std::vector<int>{1, 13, 2030, 0, 0, 0},
                                           std::vector<int>{1, 1, 1899, 0, 0, 0}, std::vector<int>{1, 1, 2030, 24, 0, 0},
                                           std::vector<int>{1, 1, 2030, 0, 60, 0}, std::vector<int>{1, 1, 2030, 0, 0, 60}));

TEST_F(InfoCmds, DateTimeSetThenGetGivesTheSameRecordEvenWithoutAHardwareClockTool)
{
    ::setenv("PATH", root_.at("/nowhere").c_str(), 1);
    // 29 February exists only in a leap year, so a range check that allowed 28 days at most would
    // refuse this record.
    const uint8_t date[7] = {29, 2, 0xE8, 0x07, 13, 14, 15};  // 29.02.2024 13:14:15
    // The clock runs on while the set looks for the tool (seconds under
    // emulation on a busy machine): the record may be that much later.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(DateTime_Set(date));
    uint8_t now[7];
    DateTime_Get(now);
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(Bytes(now, 4), Bytes(date, 4));
    EXPECT_EQ(now[4], 13);
    EXPECT_EQ(now[5], 14);
    EXPECT_GE(now[6], 15);
    // The elapsed time is cut down to whole seconds; the extra 1 covers the part lost in that cut
    // and a tick at the boundary.
    EXPECT_LE(now[6] - 15, elapsed + 1);
}

// ---- 0x50 department sums ----

TEST_F(InfoCmds, DepartmentSumReplacesTheSalesOrReturnSumAndIsSaved)
{
    // The old sum of 777 shows that the command replaces the value and does not add to it: the
    // result must be exactly 125000.
    Money(nvr + NVR_DEPT_SALES + 8 * 2, 777);
    ASSERT_EQ(Run(0x50, {"0", "3", "12.50"}).error, 0);
    // The first field picks returns instead of sales. Departments are numbered from 1, so 16 is
    // the last one and lives at index 15.
    ASSERT_EQ(Run(0x50, {"1", "16", "1"}).error, 0);
    uint8_t expected[8];
    Money(expected, 125000);
    EXPECT_EQ(Bytes(nvr + NVR_DEPT_SALES + 16, 8), Bytes(expected, 8));
    Money(expected, 10000);
    EXPECT_EQ(Bytes(nvr + NVR_DEPT_RETURNS + 8 * 15, 8), Bytes(expected, 8));
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));

    const std::string before = Bytes(nvr, NVR_SIZE);
    // Departments 0 and 17 lie just outside the sixteen slots; writing them would change bytes
    // next to the array. The comparison of the whole record below shows that none of the refused
    // commands touched anything.
    EXPECT_EQ(Run(0x50, {"0", "0", "1"}).error, 3);
    EXPECT_EQ(Run(0x50, {"0", "17", "1"}).error, 3);
    EXPECT_EQ(Run(0x50, {"0", "1", ""}).error, 0x40);
    EXPECT_EQ(Run(0x50, {"0", "1", "1x"}).error, 3);
    EXPECT_EQ(Bytes(nvr, NVR_SIZE), before);
}

// ---- Cash drawer and beeper ----

TEST_F(InfoCmds, DrawerAndBeeperAlwaysSucceed)
{
    EXPECT_EQ(Run(0x81, {}).fields, Fields{"0"});
    // Unlike the other commands, these do not turn a missing or unreadable parameter into an
    // error.
    for (const Fields& f : {Fields{}, Fields{"50"}, Fields{"bad"}})
        EXPECT_EQ(Run(0x80, f).error, 0);
    for (const Fields& f : {Fields{}, Fields{"5"}, Fields{"2000"}, Fields{"2001"}, Fields{"x"}})
        EXPECT_EQ(Run(0x82, f).error, 0);
}

// ---- 0x91 / 0x97 memory ----

TEST_F(InfoCmds, MemoryReadOfTheMainStateRecordStaysInsideIt)
{
    UpdateNVR();  // marker and checksum
    // Kind 3 addresses the main state record from 0xF000. The record has 1251 bytes, so offset
    // 1250 is its last one and a length of 2 from there is refused, as is an address one below the
    // start.
    Reply last = Run(0x91, {"3", std::to_string(0xF000 + 1250), "1"});
    ASSERT_EQ(last.error, 0);
    EXPECT_EQ(last.data, Hex(nvr + 1250, 1));  // the checksum byte, no separator
    EXPECT_EQ(Run(0x91, {"3", std::to_string(0xF000 + 1250), "2"}).error, 3);
    EXPECT_EQ(Run(0x91, {"3", std::to_string(0xF000 - 1), "1"}).error, 3);
    Reply whole = Run(0x91, {"3", std::to_string(0xF000), "1251"});
    ASSERT_EQ(whole.error, 0);
    EXPECT_EQ(whole.data, Hex(nvr, NVR_SIZE));
}

TEST_F(InfoCmds, MemoryReadKinds)
{
    std::memcpy(Reg, "00100000012345", 14);
    const uint8_t design[3] = {0xAB, 0xCD, 0xEF};
    ASSERT_EQ(SolumMemory_Write(SOLUM_DESIGNS_ADDRESS + 10, design, 3), SOLUM_OK);
    struct Case {
        Fields fields;
        int error;
        std::string data;
    };
    // Registration bytes come back as hex, so "001" reads "303031", and offset 355 is the last one
    // allowed. With 2147483647 the sum of address and length would overflow a signed 32-bit
    // number, so the range check has to hold there too. Kind 6 repeats the address low byte first:
    // 0x123456 appears as 56 34 12. A length of 0 succeeds with no data, and 2001 exceeds the
    // limit.
    const Case cases[] = {
        {{"1", "0", "3"}, 0, "FFFFFF"},
        {{"2", "0", "3"}, 0, "303031"},
        {{"2", "355", "1"}, 0, Hex(Reg + 355, 1)},
        {{"2", "355", "2"}, 3, ""},
        {{"2", "2147483647", "1"}, 3, ""},
        {{"4", "100", "2"}, 0, "0000"},
        {{"4", std::to_string(SOLUM_DESIGNS_ADDRESS + 10), "3"}, 0, "ABCDEF"},
        {{"4", std::to_string(SOLUM_DESIGNS_ADDRESS + SOLUM_DESIGNS_SIZE - 1), "2"}, 3, ""},
        {{"6", "1", "5"}, 0, "0700870000"},
        {{"6", std::to_string(0x123456), "5"}, 0, "0756341200"},
        {{"7", "0", "2"}, 0, "0000"},
        {{"5", "0", "1"}, 3, ""},
        {{"8", "0", "1"}, 3, ""},
        {{"1", "0", "2001"}, 3, ""},
        {{"3", std::to_string(0xF000), "0"}, 0, ""},
        {{"", "0", "1"}, 0x40, ""},
    };
    for (const Case& c : cases) {
        Reply r = Run(0x91, c.fields);
        EXPECT_EQ(r.error, c.error) << Join(c.fields);
        EXPECT_EQ(r.data, c.data) << Join(c.fields);
    }
}

TEST_F(InfoCmds, MemoryWriteOfTheMainStateRecordIsSavedAsWritten)
{
    // The digits are bytes in memory order: 10 27 00 00 is 0x2710 with the low byte first, or
    // 10000.
    ASSERT_EQ(Run(0x97, {"3", std::to_string(0xF000 + NVR_CASH), "4", "10270000"}).error, 0);
    EXPECT_EQ(GetLE32(nvr + NVR_CASH), 10000u);
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
    // The whole image, checksum included, as the main program restores it.
    std::string image = Hex(nvr, NVR_SIZE);
    // Two digits stand for one byte, so the position in the text is twice the offset. The
    // replacement value shows that the command stores the checksum it is given and does not work
    // out a new one.
    image.replace(2 * NVR_CHECKSUM, 2, "5A");
    ASSERT_EQ(Run(0x97, {"3", std::to_string(0xF000), "1251", image}).error, 0);
    EXPECT_EQ(nvr[NVR_CHECKSUM], 0x5A);
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

TEST_F(InfoCmds, RefusedMemoryWriteLeavesTheRecordAsItWas)
{
    // Brings the record and its saved file to the same contents first, so both can be compared
    // with one snapshot after each refusal.
    UpdateNVR();
    const std::string before = Bytes(nvr, NVR_SIZE);
    const std::string cash = std::to_string(0xF000 + NVR_CASH);
    const Fields cases[] = {
        {"3", cash, "4", "1027G000"},                     // a bad digit after good ones
        {"3", cash, "4", "1027"},                         // fewer digits than bytes
        {"3", std::to_string(0xF000 + 1250), "2", "0102"},  // past the record
        {"3", std::to_string(0xEFFF), "1", "01"},           // before it
        {"9", cash, "1", "01"},                           // no such kind
        {"3", cash, "2001", "00"},                        // too large
    };
    // Digits and length have to be checked before the first byte is stored; otherwise "1027G000"
    // would leave two changed bytes behind.
    for (const Fields& f : cases) {
        EXPECT_EQ(Run(0x97, f).error, 3) << Join(f);
        EXPECT_EQ(Bytes(nvr, NVR_SIZE), before) << Join(f);
        EXPECT_EQ(StateFile("solum_nvr.bin"), before) << Join(f);
    }
}

TEST_F(InfoCmds, EmptyMemoryWriteAtTheRecordStartSavesItAndResetsTheDocumentRecords)
{
    docNvr[DOCNVR_STATE] = 0x12;
    lastDocNvr[LASTDOC_TYPE] = 2;
    nvr[NVR_SHIFT_NUMBER] = 9;  // changed in memory only so far
    // A length of 0 carries no data but still acts at this address: the record is saved as it
    // stands in memory, and the open and last document records are cleared.
    ASSERT_EQ(Run(0x97, {"3", std::to_string(0xF000), "0", ""}).error, 0);
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
    EXPECT_EQ(docNvr[DOCNVR_STATE], 0);
    EXPECT_EQ(lastDocNvr[LASTDOC_TYPE], 0);
    EXPECT_EQ(StateFile("solum_docNvr.bin"), std::string(DOC_NVR_SIZE, '\0'));
}

TEST_F(InfoCmds, MemoryWriteOfTheRegistrationAndDesignsAreas)
{
    ASSERT_EQ(Run(0x97, {"2", "20", "2", "4142"}).error, 0);
    EXPECT_EQ(Reg[20], 'A');
    EXPECT_EQ(StateFile("solum_registration.bin").substr(20, 2), "AB");
    EXPECT_EQ(Run(0x97, {"2", "355", "2", "0102"}).error, 3);
    // The largest signed 32-bit address would wrap to a negative number once the length is added,
    // so the refusal must not depend on that sum.
    EXPECT_EQ(Run(0x97, {"2", "2147483647", "1", "01"}).error, 3);

    const std::string at = std::to_string(SOLUM_DESIGNS_ADDRESS + 4);
    // Lower-case digits are accepted on writing, while reading replies in upper case.
    ASSERT_EQ(Run(0x97, {"4", at, "2", "beef"}).error, 0);
    EXPECT_EQ(Run(0x91, {"4", at, "2"}).data, "BEEF");
    EXPECT_EQ(Run(0x97, {"4", std::to_string(SOLUM_DESIGNS_ADDRESS + SOLUM_DESIGNS_SIZE - 1), "2", "0102"}).error, 3);
}

// ---- 0x93 RS-232 speed ----

TEST_F(InfoCmds, SpeedCommandRefusesBadIndexesAndPathsWithOneReply)
{
    root_.writeFile("/dev/ttyPlain", "not a device");
    const Fields cases[] = {
        {"6", ""},
        {"", ""},
        {"1", "/etc/ttyS0"},
        {"1", "/dev/ttyS9"},        // missing
        {"1", "/dev/ttyPlain"},     // not a character device
        {"1", "/dev/tty/../null"},  // not one name under /dev
        {"1", "/dev/null"},         // not a terminal name
        {"1", "ttyS1"},
        {"1", "/dev/ttyS" + std::string(23, '1')},  // 32 characters
    };
    // Most of these pair a valid index with a bad path. The index must not be stored before the
    // path has been accepted, which the check after the loop confirms by finding 5 still in place.
    for (const Fields& f : cases) {
        Reply r = Run(0x93, f);
        EXPECT_EQ(replies_.size(), 1u) << Join(f);
        EXPECT_EQ(r.error, 3) << Join(f);
    }
    EXPECT_EQ(config[CONFIG_BAUD_INDEX], 5);
}

TEST_F(InfoCmds, SpeedCommandStoresTheIndexAndAnEmptyPath)
{
    // A path is stored beforehand so that the test can see the empty field erase it, and not
    // merely leave it empty.
    std::memcpy(ExtendedConfig + EXTCFG_RS232_PATH, "/dev/ttyS6", 10);
    Reply r = Run(0x93, {"2", ""});
    EXPECT_EQ(replies_.size(), 1u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(config[CONFIG_BAUD_INDEX], 2);
    EXPECT_EQ(StateFile("solum_config.bin")[CONFIG_BAUD_INDEX], 2);
    EXPECT_EQ(ExtendedConfig[EXTCFG_RS232_PATH], 0);
    EXPECT_EQ(StateFile("solum_extendedConfig.bin")[EXTCFG_RS232_PATH], 0);
}

// ---- 0x9E / 0x9F OFD address ----

TEST_F(InfoCmds, OfdAddressCommands)
{
    std::memcpy(config + CONFIG_OFD_ADDRESS, "ofd.example.test", 16);
    EXPECT_EQ(Run(0x9E, {}).fields, Fields{"ofd.example.test"});

    // The address is stored as four raw bytes in the order written, not as text. The refused forms
    // below (three parts, a part above 255, a host name) must leave these bytes alone.
    ASSERT_EQ(Run(0x9F, {"192.168.1.20"}).error, 0);
    const uint8_t ip[4] = {192, 168, 1, 20};
    EXPECT_EQ(Bytes(config + CONFIG_IP_ADDRESS3, 4), Bytes(ip, 4));
    EXPECT_EQ(StateFile("solum_config.bin").substr(CONFIG_IP_ADDRESS3, 4), Bytes(ip, 4));
    for (const char* bad : {"192.168.1", "192.168.1.256", "ofd.example.test"})
        EXPECT_EQ(Run(0x9F, {bad}).error, 3) << bad;
    EXPECT_EQ(Run(0x9F, {""}).error, 0x40);
    EXPECT_EQ(Bytes(config + CONFIG_IP_ADDRESS3, 4), Bytes(ip, 4));
}

// ---- Printer commands ----

TEST_F(InfoCmds, PrinterStatusWithPrintingSwitchedOffKeepsTheSwitch)
{
    config[CONFIG_PRINT_OPTIONS] |= CONFIG_PRINT_OFF_BIT;
    Reply r = Run(0x04, {});  // no printer behind /dev/ttyS10
    ASSERT_EQ(r.error, 0);
    // 129 is 0x81: bit 0, as a device of type 58 also reports, together with bit 7. The status
    // request must not switch printing back on, which the next check looks at.
    EXPECT_EQ(r.fields, Fields{"129"});
    EXPECT_EQ(config[CONFIG_PRINT_OPTIONS] & CONFIG_PRINT_OFF_BIT, CONFIG_PRINT_OFF_BIT);
}

TEST_F(InfoCmds, PrinterStatusOfADeviceWithoutItsOwnPrinter)
{
    nTypeKKM = 58;  // printing off: paper by default, never ready
    EXPECT_EQ(Run(0x04, {}).fields, Fields{"1"});
}

TEST_F(InfoCmds, LastPrintedDocumentIsReadInPiecesOf500Bytes)
{
    LastPrintedDoc_Init();
    LastPrintedDoc_Reset();
    // 600 characters are one full piece of 500 and a rest of 100. The read position is kept
    // between commands, so the third read finds nothing left.
    for (int i = 0; i < 600; ++i)
        LastPrintedDoc_PutChar(static_cast<uint8_t>('a' + i % 26));
    Reply first = Run(0x98, {"1"});
    ASSERT_EQ(first.fields.size(), 1u);
    EXPECT_EQ(first.fields[0].size(), 500u);
    EXPECT_EQ(first.fields[0].substr(0, 3), "abc");
    Reply second = Run(0x98, {"1"});
    EXPECT_EQ(second.fields.at(0).size(), 100u);
    // The second piece continues at character 500. 500 % 26 is 6, so it starts with 'g'.
    EXPECT_EQ(second.fields[0][0], 'a' + 500 % 26);
    EXPECT_EQ(Run(0x98, {"1"}).fields, Fields{""});

    // Leaves one unread character, so the empty read after request 0 shows that the text was
    // dropped and not merely read to its end.
    LastPrintedDoc_PutChar('x');
    Reply reset = Run(0x98, {"0"});
    EXPECT_EQ(reset.error, 0);
    EXPECT_EQ(reset.data, "");
    EXPECT_EQ(Run(0x98, {"1"}).fields, Fields{""});
    EXPECT_EQ(Run(0x98, {"7"}).data, "");
}

TEST_F(InfoCmds, DirectPrinterCommandOnlyOnType58)
{
    EXPECT_EQ(Run(0x9D, {"1B40"}).error, 2);
    nTypeKKM = 58;
    EXPECT_EQ(Run(0x9D, {"1B40", "10", "100"}).error, 9);  // this printer has no direct commands
    // The hex text is checked before the printer is asked: an odd number of digits, a character
    // that is no digit and a text of 130 digits each give 3, while a single digit counts as too
    // short and gives 0x40.
    EXPECT_EQ(Run(0x9D, {"1B4"}).error, 3);
    EXPECT_EQ(Run(0x9D, {"1BZZ"}).error, 3);
    EXPECT_EQ(Run(0x9D, {"1"}).error, 0x40);
    EXPECT_EQ(Run(0x9D, {std::string(130, '0')}).error, 3);
}

// ---- Journal ----

TEST_F(InfoCmds, JournalCommandsWithTheJournalSwitchedOffAreUnsupported)
{
    for (uint8_t code : {0xB1, 0xB2, 0xB3, 0xB4, 0xB5})
        EXPECT_EQ(Run(code, {"1"}).error, 2) << int(code);
}

TEST_F(InfoCmds, JournalCommandsCheckTheirFieldsAndTheRegistersState)
{
    config[CONFIG_CASH_OPTIONS] |= 0x20;
    Status |= STATUS_NO_START;
    struct Case {
        uint8_t code;
        Fields fields;
        uint16_t fatal;
        uint8_t docState;
        int error;
        int ext;
    };
    // The cases fix the order of the checks. Bad fields win over the register's state, then comes
    // the fatal bit 0x20, then an open document (code 9), then the missing start of work (code 1).
    // Bit 0 stays set throughout, so a case with document state 0x12 that gives 9 shows the
    // document being checked first.
    const Case cases[] = {
        {0xB1, {"1", "5"}, 0, 0, 1, 1},         // no start of work
        {0xB2, {"3"}, 0, 0, 1, 1},
        {0xB3, {"010124", "020124"}, 0, 0, 1, 1},
        {0xB1, {"1"}, 0, 0x12, 1, 9},           // a document is open
        {0xB5, {"1"}, 0, 0x12, 1, 9},
        {0xB1, {"1"}, 0x20, 0x12, 0x20, 0},     // the journal's fatal bit first
        {0xB1, {"x"}, 0, 0, 3, 0},              // fields before state
        {0xB1, {""}, 0, 0, 0x40, 0},
        {0xB3, {"010124", "321224"}, 0, 0, 3, 0},
        {0xB5, {"1", "2"}, 0, 0, 0x10, 0},      // needs no start of work; the card keeps nothing here
        {0xB4, {"5"}, 0, 0, 3, 0},
        {0xB4, {"1"}, 0x20, 0x12, 0, 0},        // checks only that the journal is on
    };
    for (const Case& c : cases) {
        FatalStatus = c.fatal;
        docNvr[DOCNVR_STATE] = c.docState;
        Reply r = Run(c.code, c.fields);
        EXPECT_EQ(r.error, c.error) << int(c.code) << " " << Join(c.fields);
        // Codes of 0 after cases that left 1 or 9 also show that the extended code of an earlier
        // command does not linger.
        EXPECT_EQ(StatusErrorExt, c.ext) << int(c.code) << " " << Join(c.fields);
    }
}

// ---- Commands that reach the storage module ----

class InfoCmdsFn : public InfoCmds {
protected:
    void SetUp() override
    {
        // Has to come first, since it creates the /dev directory in the test root where the
        // simulator opens its device.
        InfoCmds::SetUp();
        FN_ThreadInit();
        FN_ExchangeReset();
        FNSubstitutionDetected = 0;
        StartSim(fnsim::Config());
    }
    void TearDown() override
    {
        // The simulator is stopped before the exchange state is reset and before the base fixture
        // takes down the rest, so it is not running while the records are formatted.
        if (sim_)
            sim_->Stop();
        FN_ExchangeReset();
        InfoCmds::TearDown();
    }
    void StartSim(fnsim::Config config)
    {
        // A test may call this again to get a module of another kind. The running simulator must
        // stop first, because the new one opens the same device path.
        if (sim_)
            sim_->Stop();
        config.fnNumber = "9999078900005555";
        sim_ = std::make_unique<fnsim::Simulator>(config);
        ASSERT_TRUE(sim_->Start(root_.at("/dev/i2c-0"))) << sim_->error();
    }
    // A registration in the module, so that clearing has something to clear.
    void RegisterModule()
    {
        const uint8_t date[7] = {17, 5, 0xE8, 0x07, 10, 30, 0};
        ASSERT_EQ(0u, FN_StartFisc(2, 0));
        // The registration data is gathered in the shared buffer, so it is emptied first. It then
        // goes out between FN_StartFisc and FN_EndFisc, which completes the registration and moves
        // the module to its fiscal phase.
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        ASSERT_EQ(0u, FN_AddTLVByte(1209, 2));
        ASSERT_EQ(0u, FN_AddStringTLVBuf(1048, 64, "ROMASHKA LLC"));
        ASSERT_EQ(0u, FN_SendDataBuf());
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(0u, FN_EndFisc(2, date, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, nullptr, &fd, &fpd));
        ASSERT_EQ(sim_->Snapshot().phase, fnsim::kPhaseFiscal);
    }
    std::unique_ptr<fnsim::Simulator> sim_;
};

TEST_F(InfoCmdsFn, ValidityDateOfTheStorageModule)
{
    const fnsim::State s = sim_->Snapshot();
    char expected[16];
    // The module keeps the date as year, month, day; the reply gives day, month, year, so the
    // bytes are taken in reverse.
    std::snprintf(expected, sizeof expected, "%02d%02d%02d", s.validTo[2], s.validTo[1], s.validTo[0]);
    Reg[REGIST_FFD_VERSION] = 2;
    EXPECT_EQ(Run(0x02, {"14"}).fields, (Fields{"14", expected}));
    fnsim::Config ffd11;
    ffd11.ffdSupported = 3;
    StartSim(ffd11);
    Reg[REGIST_FFD_VERSION] = 3;  // the key resource follows
    Reply r = Run(0x02, {"14"});
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[1], expected);
    // The remaining key resource is only required to be above zero.
    EXPECT_GT(std::stoul(r.fields[2]), 0u);
}

TEST_F(InfoCmdsFn, StorageFailureAfterTheEchoIsTheCommandsResult)
{
    // The injected code 0x02 reaches the caller as 0x42, that is with 0x40 added. The request
    // number had already been put into the reply and stays there.
    sim_->InjectError(0x32, 0x02);
    Reply r = Run(0x02, {"14"});
    EXPECT_EQ(r.error, 0x42);
    EXPECT_EQ(r.fields, Fields{"14"});
}

TEST_F(InfoCmdsFn, ClearingTheStorageModuleEmptiesItAndMarksItNotFiscal)
{
    RegisterModule();
    Status = STATUS_NOT_FISCAL | 0x0010;
    ASSERT_EQ(Run(0x9B, {}).error, 0);
    const fnsim::State s = sim_->Snapshot();
    EXPECT_EQ(s.phase, fnsim::kPhaseReady);
    EXPECT_TRUE(s.archive.empty());
    // The mask covers bits 4 and 5: clearing the module takes bit 4 away and sets bit 5.
    EXPECT_EQ(Status & 0x30, 0x20);
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
}

TEST_F(InfoCmdsFn, SerialStorageModuleIsNotClearedAndTheStatusStays)
{
    fnsim::Config serial;
    serial.versionType = 1;
    StartSim(serial);
    // Must follow StartSim, which replaces the module; a registration made earlier would be lost
    // with the old one.
    RegisterModule();
    Status = STATUS_NOT_FISCAL | 0x0010;
    EXPECT_EQ(Run(0x9B, {}).error, 0x41);
    EXPECT_EQ(sim_->Snapshot().phase, fnsim::kPhaseFiscal);
    EXPECT_EQ(Status, STATUS_NOT_FISCAL | 0x0010);
}

TEST_F(InfoCmdsFn, SerialNumberAssignmentRunsStepByStepAndFormatsTheRegister)
{
    RegisterModule();
    // This number and the open document state are leftovers that the formatting has to remove.
    PutLE32(nvr + NVR_DOC_NUMBER, 500);
    docNvr[DOCNVR_STATE] = 0x12;
    // The serial field has 17 characters; the first 14 are stored and "XYZ" is dropped. The date
    // and time become the record of the last operation, 15.03.2024 10:15:00.
    Reply r = Run(0x90, {"150324", "101500", "00498123456789XYZ"});
    ASSERT_EQ(r.error, 0);
    // The work is spread over several steps, yet the host must get one reply, sent at the end.
    EXPECT_EQ(replies_.size(), 1u);
    EXPECT_EQ(Bytes(Reg + REGIST_SERIAL, 14), "00498123456789");
    EXPECT_STREQ(SerialNum, "00498123456789");
    EXPECT_TRUE(NVM_ChecksumOk(Reg, REG_SIZE));
    EXPECT_EQ(StateFile("solum_registration.bin"), Bytes(Reg, REG_SIZE));
    const uint8_t date[7] = {15, 3, 0xE8, 0x07, 10, 15, 0};
    EXPECT_EQ(Bytes(nvr + NVR_LAST_OP_DATE, 7), Bytes(date, 7));
    // Numbering starts again at 1, not at 0, for these four counters.
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_RECEIPT_COUNTER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_X_REPORT_NUMBER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_SHIFT_DOC_NUMBER), 1u);
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
    EXPECT_EQ(docNvr[DOCNVR_STATE], 0);
    // The debug storage module was cleared; the clock follows the given date.
    EXPECT_TRUE(sim_->Snapshot().archive.empty());
    uint8_t now[7];
    DateTime_Get(now);
    EXPECT_EQ(Bytes(now, 4), Bytes(date, 4));
    EXPECT_EQ(HwclockCalls(), "-u -w\n");
}

TEST_F(InfoCmdsFn, SerialNumberAssignmentStopsAtAFailedReadAndKeepsSerialModules)
{
    PutLE32(nvr + NVR_DOC_NUMBER, 500);
    EXPECT_EQ(Run(0x90, {"150324", "101500", "0049812345678"}).error, 0x40);  // 13 characters
    // Fields are checked before anything is formatted, so the old document number is still there
    // after a refusal.
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), 500u);
    EXPECT_EQ(Run(0x90, {"150324", "251500", "00498123456789"}).error, 3);
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), 500u);

    fnsim::Config serial;
    serial.versionType = 1;
    StartSim(serial);
    RegisterModule();
    // With a serial module the command still succeeds: clearing is skipped, and the archive keeps
    // the registration.
    EXPECT_EQ(Run(0x90, {"150324", "101500", "00498123456789"}).error, 0);
    EXPECT_FALSE(sim_->Snapshot().archive.empty());

    // Calls the routine directly with a step number set by hand, which it answers with 0x20. The
    // step is put back to 0 afterwards so that a later command starts from its beginning.
    curr_active_cmd_step = 8;
    EXPECT_EQ(FnAvtorization(), 0x20);
    curr_active_cmd_step = 0;
}

TEST_F(InfoCmdsFn, TechnologicalZeroingKeepsTheSerialNumberAndRestartsTheDevices)
{
    std::memcpy(Reg + REGIST_SERIAL, "04981234567890", 14);  // type 58: no printer of its own
    // Stores the changed serial number with a matching checksum before the command, which has to
    // read it back when the devices start again.
    UpdateRegist();
    PutLE32(nvr + NVR_DOC_NUMBER, 500);
    Money(nvr + NVR_CASH, 10000);
    Reply r = Run(0x63, {"010424", "120000"});
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(Bytes(Reg + REGIST_SERIAL, 14), "04981234567890");
    EXPECT_STREQ(SerialNum, "04981234567890");  // read back by the device start
    EXPECT_EQ(nTypeKKM, 58u);
    const uint8_t date[7] = {1, 4, 0xE8, 0x07, 12, 0, 0};
    EXPECT_EQ(Bytes(nvr + NVR_LAST_OP_DATE, 7), Bytes(date, 7));
    EXPECT_EQ(GetLE32(nvr + NVR_DOC_NUMBER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_RECEIPT_COUNTER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_X_REPORT_NUMBER), 1u);
    EXPECT_EQ(GetLE32(nvr + NVR_SHIFT_DOC_NUMBER), 1u);
    // Money goes back to zero, whereas the four counters above restart at 1.
    EXPECT_EQ(GetLE32(nvr + NVR_CASH), 0u);
    EXPECT_TRUE(NVM_ChecksumOk(nvr, NVR_SIZE));
    EXPECT_EQ(StateFile("solum_nvr.bin"), Bytes(nvr, NVR_SIZE));
    EXPECT_EQ(HwclockCalls(), "-u -w\n");
    EXPECT_EQ(Run(0x63, {"010424"}).error, 0x40);
}

} // namespace
