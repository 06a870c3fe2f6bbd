// Russian receipts, cash documents and the storage and shift state through
// BIOS against the real core with its storage simulator and the printer
// simulator: what the facade reports is checked against the storage's
// archive, the paper and the core's own answers.
#include "testsupport/logdb.h"
#include "../../main/tests/support/receipt_samples.h"
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "config.h"
#include "fcclient/fclib.h"
#include "fcclient/solum_io.h"
#include "bios_fixture.h"
#include "logstore/logstore.h"
#include "platform/system.h"

#include <dirent.h>

namespace {

using fiscal::Find;
using fiscal::Le;
using fiscal::Tlv;

// Sends receipts, cash documents, shift and clock commands through BIOS and compares what it
// reports with independent evidence. SetUp restarts the core with a settlement place, closes the
// fixture's connection and only then lets a BIOS object connect. Tests that look into the archive
// let their BIOS go out of scope, stop the core and then read the document by its number. Status
// getters return what the last status request stored, so a refresh such as getStatusBIOS or
// fs_status_get comes before them.
class BiosReceipts : public PrintedRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    // Paying agents and attorneys are registered.
    uint8_t agentKinds() const override { return 4 | 16; }
    void SetUp() override
    {
        PrintedRegister::SetUp();
        // A failed ASSERT inside the base SetUp only returns from that function, so the failure
        // has to be checked here before going on. The same holds after the restart below.
        if (HasFatalFailure())
            return;
        restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        // The core serves one client at a time: the BIOS objects take over.
        conn_.close();
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        libSetTimeouts(3000, 30000);
        // Dropped before and after each test, so that no test inherits the instance an earlier one
        // created.
        AmI::releaseInstance();
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        AmI::releaseInstance();
    }
    void connect(BIOS& bios)
    {
        ConnectBios(bios, port_);
    }
    // Every page the printer simulator kept, in order.
    std::string printed(size_t* pngs = nullptr) const
    {
        // The page count is optional: callers that need just the text pass nothing.
        if (pngs)
            *pngs = PaperFiles(root_, ".png").size();
        return PaperText(root_);
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    static bool mutexFree()
    {
        // The calling thread must not hold the mutex itself, as try_lock on a std::mutex one
        // already owns is undefined behaviour.
        if (!BIOS::commandMutex().try_lock())
            return false;
        BIOS::commandMutex().unlock();
        return true;
    }
    // After a refused receipt: no document open, the mutex free.
    void expectNothingOpen(BIOS& bios)
    {
        EXPECT_TRUE(mutexFree());
        // docState is a stored value; without this request the check below would see the state
        // from before the refusal.
        ASSERT_TRUE(bios.getStatusBIOS());
        EXPECT_EQ(0, bios.docState.load());
    }
    // Takes the date as DDMMYY and the time as HHMM. "050324" and "1407" give day 5, month index
    // 2, year 124 and 14:07:00, which is 1709647620. timegm reads the fields as UTC, so the host's
    // time zone does not shift the result, and seconds stay zero.
    static time_t minutesOf(const std::string& date, const std::string& time)
    {
        struct tm t{};
        t.tm_mday = std::stoi(date.substr(0, 2));
        t.tm_mon = std::stoi(date.substr(2, 2)) - 1;
        t.tm_year = std::stoi(date.substr(4, 2)) + 100;
        t.tm_hour = std::stoi(time.substr(0, 2));
        t.tm_min = std::stoi(time.substr(2, 2));
        return timegm(&t);
    }
    Config config_;
};

// Autonomous: nothing goes to the OFD.
class AutonomousBiosReceipts : public BiosReceipts {
protected:
    uint8_t workModes() const override { return 0x02; }
};

TEST_F(BiosReceipts, TwoPositionReceiptIsArchivedAndPrintedAsSent)
{
    uint32_t before = 0;
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    {
        BIOS bios;
        connect(bios);
        bios.rus()->payments = samples::TwoPositionsPayments();
        ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_)) << bios.lastExtendedError;
        before = r.fdNumber;
    }
    // The BIOS is gone by now, and the core is stopped before its storage's archive is read.
    stopCore();
    ASSERT_EQ(lastFd(), r.fdNumber);
    uint16_t type = 0;
    const std::vector<Tlv> doc = archived(r.fdNumber, &type);
    EXPECT_EQ(3, type) << "a receipt";
    ASSERT_NE(nullptr, Find(doc, 1077));
    const Bytes& fpm = Find(doc, 1077)->value;
    ASSERT_EQ(6u, fpm.size());
    // The sign is the last four of the six bytes, most significant first: 00 00 01 02 03 04 gives
    // 0x01020304. The other numbers here go through Le instead.
    EXPECT_EQ(r.fiscalSign, (uint32_t(fpm[2]) << 24) | (uint32_t(fpm[3]) << 16) | (uint32_t(fpm[4]) << 8) | fpm[5]);
    EXPECT_EQ(r.shiftNumber, Le(Find(doc, 1038)->value));
    EXPECT_EQ(r.receiptNumber, Le(Find(doc, 1042)->value));
    EXPECT_EQ(static_cast<uint64_t>(minutesOf(r.date, r.time)), Le(Find(doc, 1012)->value));
    std::vector<const Tlv*> positions;
    // The tag occurs once for each position, so the matches are collected by hand in document
    // order; Find gives a single element.
    for (const Tlv& t : doc)
        if (t.tag == 1059)
            positions.push_back(&t);
    ASSERT_EQ(2u, positions.size());
    const std::vector<Tlv> first = fiscal::Parse(positions[0]->value);
    EXPECT_NE(nullptr, Find(first, 1162)) << "the product code";
    ASSERT_NE(nullptr, Find(first, 1222)) << "the agent sign";
    // 4 is one of the two kinds that agentKinds registers; a kind used in a receipt has to be
    // among them.
    EXPECT_EQ(4u, Le(Find(first, 1222)->value));
    EXPECT_NE(nullptr, Find(first, 1223)) << "the agent's data";
    EXPECT_NE(nullptr, Find(first, 1224)) << "the supplier's data";
    // The second position must not pick up the product code of the first.
    EXPECT_EQ(nullptr, Find(fiscal::Parse(positions[1]->value), 1162));
    ASSERT_NE(nullptr, Find(doc, 1192));
    EXPECT_EQ("ABCDEFGHIJKLMNOP", std::string(Find(doc, 1192)->value.begin(), Find(doc, 1192)->value.end()));
    // The archive keeps sums in kopecks: 500 is 5.00 and 300 is 3.00.
    EXPECT_EQ(500u, Le(Find(doc, 1081)->value));
    EXPECT_EQ(300u, Le(Find(doc, 1031)->value));

    size_t pngs = 0;
    std::string paper;
    // Polls printsim's pages: it writes one once the paper is still.
    for (int i = 0; i < 100 && paper.find("ВАША СКИДКА") == std::string::npos; ++i) {
        // Up to 100 pauses of 50 ms, about five seconds. Text and page count are refreshed
        // together, so pngs belongs to the paper that is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        paper = printed(&pngs);
    }
    char line[80];
    std::snprintf(line, sizeof line, "%-24s %16.2f", " Скидка", 1.50);
    // The printer's text is UTF-8: the name's letters are two bytes each.
    const std::string discount = std::string(" Скидка") + std::string(24 - 7, ' ') + " " + std::string(12, ' ') + "1.50";
    // The expected line has 24 columns for the name, a space and 16 for the amount: 7 characters
    // and 17 spaces, then 1, then 12 spaces and "1.50", 41 in all. Padding is counted in
    // characters, since in bytes the Cyrillic name would come out too long.
    EXPECT_NE(std::string::npos, paper.find(discount)) << paper;
    EXPECT_NE(std::string::npos, paper.find("ВАША СКИДКА")) << paper;
    EXPECT_GT(pngs, 0u);
    (void)before;
}

TEST_F(BiosReceipts, ReceiptAgentIsArchived)
{
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent(samples::kSupplierInn);
    {
        BIOS bios;
        connect(bios);
        ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_)) << bios.lastExtendedError;
    }
    stopCore();
    const std::vector<Tlv> doc = archived(r.fdNumber);
    ASSERT_NE(nullptr, Find(doc, 1057));
    // 16 is the other kind registered by agentKinds, here set for the whole receipt and not for a
    // position.
    EXPECT_EQ(16u, Le(Find(doc, 1057)->value));
    ASSERT_NE(nullptr, Find(doc, 1171));
    EXPECT_EQ("+74951112233", std::string(Find(doc, 1171)->value.begin(), Find(doc, 1171)->value.end()));
    ASSERT_NE(nullptr, Find(doc, 1226));
    // Position 0 means the value begins with the number; anything after it, such as padding, is
    // accepted.
    EXPECT_EQ(0u, std::string(Find(doc, 1226)->value.begin(), Find(doc, 1226)->value.end()).find(samples::kSupplierInn));
}

TEST_F(BiosReceipts, RefusedReceiptsLeaveNothingOpenAndNothingArchived)
{
    // Each case spoils one thing in a good receipt and names the log text it must cause. An empty
    // extended text means that lastExtendedError is not checked for that case.
    struct Case {
        const char* what;
        std::function<void(BIOS::RUS::RECEIPT&, BIOS&)> change;
        const char* logged;
        std::string extended;
    } cases[] = {
        {"payment index 16 with an empty map",
         [](BIOS::RUS::RECEIPT& r, BIOS& b) {
             r.payIndex = 16;
             // Index 16 has to be looked up in this map, so emptying it leaves the index without a
             // payment type.
             b.rus()->payments.clear();
         },
         "НЕИЗВЕСТНЫЙ ТИП ОПЛАТЫ", ""},
        {"a position discount of 0.005",
         [](BIOS::RUS::RECEIPT& r, BIOS&) { r.positions[0].discountSum = 0.005; },
         "Неадекватная сумма скидки", ""},
        {"tax index 6", [](BIOS::RUS::RECEIPT& r, BIOS&) { r.positions[0].taxNumber = 6; }, "ОШИБКА ОТПРАВКИ ЧЕКА",
         toCp866("Неверный параметр \"Номер ставки налога\"")},
    };
    uint32_t last = 0;
    {
        BIOS bios;
        connect(bios);
        // Opening a shift produces a document of its own. It is done before the last number is
        // read, so that the comparison at the end counts only what the refused receipts might have
        // added.
        ASSERT_TRUE(bios.rus()->openShift(fiscal::kCashier));
        ASSERT_TRUE(bios.rus()->last_fd_num_ask());
        last = bios.rus()->getLastFdNum();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Built anew for each case, so one case's damage does not carry over into the next.
            BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
            c.change(r, bios);
            EXPECT_FALSE(bios.receipt_send_rf_bios(&r, config_));
            EXPECT_NE(std::string::npos, logText().find(c.logged));
            if (!c.extended.empty()) {
                EXPECT_EQ(c.extended, bios.lastExtendedError);
            }
            // Also a precondition of the next case, which needs the core without an open document.
            expectNothingOpen(bios);
        }
    }
    stopCore();
    EXPECT_EQ(last, lastFd()) << "nothing of the receipts reached the storage";
}

TEST_F(BiosReceipts, CashInAndOutMoveTheDrawerAndAWithdrawalBeyondItIsRefused)
{
    BIOS bios;
    connect(bios);
    ASSERT_TRUE(bios.rus()->openShift(fiscal::kCashier));
    BIOS::RUS::OPEN_DOC in;
    in.type = DOC_TYPE_CASH_IN;
    BIOS::RUS::OPEN_DOC out;
    out.type = DOC_TYPE_CASH_OUT;
    ASSERT_TRUE(bios.rus()->insRes(&in, 100.00)) << fbErrorSnapshot().errCode << " " << bios.rus()->getExtendedErrorCode();
    ASSERT_TRUE(bios.rus()->insRes(&out, 40.00)) << fbErrorSnapshot().errCode;
    int64_t drawer = 0;
    ASSERT_TRUE(bios.rus()->getCashInDrawer(drawer));
    // 100.00 in and 40.00 out leave 60.00, reported as 6000 kopecks.
    EXPECT_EQ(6000, drawer);
    EXPECT_FALSE(bios.rus()->insRes(&out, 100.00));
    // Read before expectNothingOpen sends further commands, while the snapshot still describes the
    // refused withdrawal.
    EXPECT_EQ(0x0E, fbErrorSnapshot().errCode);
    expectNothingOpen(bios);
    // Asked again because a refusal must leave the drawer as it was, at 6000.
    ASSERT_TRUE(bios.rus()->getCashInDrawer(drawer));
    EXPECT_EQ(6000, drawer);
}

TEST_F(BiosReceipts, StatusFollowsTheDocumentAndTheStorage)
{
    BIOS bios;
    connect(bios);
    ASSERT_TRUE(bios.rus()->fs_status_get());
    EXPECT_EQ(fiscal::kFnNumber, bios.rus()->fs_number_get());
    EXPECT_TRUE(bios.rus()->isFiscalMode_get());
    EXPECT_FALSE(bios.rus()->isShiftOpen_get());
    BIOS::RUS::OPEN_DOC doc;
    doc.cashier = fiscal::kCashier;
    {
        // openDoc is called with the command mutex held by the caller. The scope ends before
        // getStatusBIOS, so the mutex is free for the calls that follow.
        std::lock_guard<std::mutex> g(BIOS::commandMutex());
        ASSERT_TRUE(bios.rus()->openDoc(&doc));
    }
    ASSERT_TRUE(bios.getStatusBIOS());
    EXPECT_EQ(2, bios.docType.load());
    EXPECT_EQ(0x10, bios.docState.load());
    EXPECT_TRUE(bios.KKT_IS_SHIFT_OPEN.load()) << "a sale opens the shift";
    // isShiftOpen_get still holds the false seen earlier until the storage is asked again;
    // KKT_IS_SHIFT_OPEN comes from the core's status instead.
    ASSERT_TRUE(bios.rus()->fs_status_get());
    EXPECT_TRUE(bios.rus()->isShiftOpen_get());
    ASSERT_TRUE(bios.cancelDoc());
    ASSERT_TRUE(bios.getStatusBIOS());
    EXPECT_EQ(0, bios.docState.load());
    ASSERT_TRUE(bios.rus()->getFSshiftParam());
    // Cancelling the document does not undo the shift it opened, so the number is already 1.
    EXPECT_EQ(1u, bios.rus()->shift_num_get());
}

TEST_F(BiosReceipts, ShiftsStorageAndClock)
{
    BIOS bios;
    connect(bios);
    ASSERT_TRUE(bios.rus()->openShift(fiscal::kCashier));
    // A document left open is annulled before the Z report.
    BIOS::RUS::OPEN_DOC doc;
    doc.cashier = fiscal::kCashier;
    {
        std::lock_guard<std::mutex> g(BIOS::commandMutex());
        ASSERT_TRUE(bios.rus()->openDoc(&doc));
    }
    ASSERT_TRUE(bios.rus()->closeShift(fiscal::kCashier));
    ASSERT_TRUE(bios.rus()->getFSshiftParam());
    ASSERT_TRUE(bios.rus()->fs_status_get());
    EXPECT_FALSE(bios.rus()->isShiftOpen_get());
    EXPECT_TRUE(bios.rus()->calcStateReport(fiscal::kCashier));
    // A new shift is needed here, as the previous one was closed above and the emergency closing
    // must have something to close.
    ASSERT_TRUE(bios.rus()->openShift(fiscal::kCashier));
    EXPECT_TRUE(bios.rus()->closeEmegencyShift());

    int type = -1;
    EXPECT_TRUE(bios.rus()->fsTypeGet(type));
    std::string version, validBefore;
    EXPECT_TRUE(bios.rus()->getFNVer(version));
    EXPECT_FALSE(version.empty());
    EXPECT_TRUE(bios.rus()->getDateFNValidBefore(validBefore));
    EXPECT_FALSE(validBefore.empty());
    // Starts below the accepted range, so a value of zero or more shows that the call filled it
    // in.
    int mv = -1;
    EXPECT_TRUE(bios.getBatteryVoltage(mv));
    EXPECT_GE(mv, 0);

    // The storage's clock, round trip (minute resolution is what it keeps).
    const time_t target = Platform_Time() + 3600;
    ASSERT_TRUE(bios.rus()->setFNDateTime(target));
    Convert::DATE_ISO_8601 fn{};
    ASSERT_TRUE(bios.rus()->getFNDateTime(fn));
    // The target goes through the program's own conversion, so both sides are calendar fields;
    // seconds are left out of the comparison.
    Convert conv;
    const DateTime want = conv.getDateTime(&target);
    EXPECT_EQ(want.year, fn.year);
    EXPECT_EQ(want.month, fn.month);
    EXPECT_EQ(want.day, fn.day);
    EXPECT_EQ(want.hour, fn.hours);
    EXPECT_EQ(want.minute, fn.minutes);

    // The core's clock: set a day ahead, the host clock untouched.
    const time_t host = ::time(nullptr);
    const time_t ahead = Platform_Time() + 86400;
    ASSERT_TRUE(bios.rus()->setDateTimeToBIOS(ahead));
    // Had the host clock been moved along, the difference would be about 86400 seconds; the 60
    // allow for the time the calls take.
    EXPECT_LT(std::labs(::time(nullptr) - host), 60);
    char date[16], clock[16];
    struct tm t;
    // The expected date and time are built in local time, as DDMMYY and HHMM, the form searched
    // for in the core's answer.
    localtime_r(&ahead, &t);
    std::strftime(date, sizeof date, "%d%m%y", &t);
    std::strftime(clock, sizeof clock, "%H%M", &t);
    // 0x13 over the layer's one connection: the date and time the core keeps.
    solum_io.makeFirstPartPacketToSend(0x13);
    solum_io.makeEndPartPacket();
    ASSERT_EQ(0, solum_io.sendData());
    std::string answer;
    solum_io.readData(answer);
    // The date must open the answer, while the time is looked for right after a 0x1C separator, so
    // the same digits inside another field do not match.
    EXPECT_EQ(0u, answer.find(date)) << answer;
    EXPECT_NE(std::string::npos, answer.find(std::string("\x1C") + clock)) << answer;
    // The core keeps its clock as an offset in the root.
    const long long offset = std::atoll(root_.readFile("/var/lib/register_clock_offset").c_str());
    // The offset is in seconds, one day give or take two minutes. atoll returns 0 for text without
    // a number, so an empty file fails here too.
    EXPECT_NEAR(86400, offset, 120);
}

TEST_F(BiosReceipts, LastFiscalDocDateFromTheCore)
{
    BIOS bios;
    connect(bios);
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
    ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_));
    std::string text;
    ASSERT_TRUE(bios.rus()->getDateTimeLastFiscalDoc(text));
    // Date and time are joined without a separator, day first, in the same form as the receipt's
    // own fields.
    EXPECT_EQ(r.date + r.time, text);
    BIOS::RUS::RECEIPT_FIS_DATA data;
    ASSERT_TRUE(bios.rus()->rec_fis_data_get(data));
    EXPECT_EQ(static_cast<int>(r.fdNumber), data.fdNumber);
    // rec_fis_data_get gives the sign as decimal text, so it is converted before it is compared
    // with the number from the sending.
    EXPECT_EQ(r.fiscalSign, std::stoul(data.fiscalSign));
    // The sum comes back in roubles here, unlike the kopecks of the archive and the drawer.
    EXPECT_DOUBLE_EQ(8.00, data.sum);
}

TEST_F(AutonomousBiosReceipts, ClosingTheStorageGivesItsDocument)
{
    uint32_t fd = 0, fp = 0;
    std::string when;
    {
        BIOS bios;
        connect(bios);
        ASSERT_TRUE(bios.rus()->closeFN(fiscal::kCashier, when, fd, fp)) << fbErrorSnapshot().errCode << " " << bios.rus()->getExtendedErrorCode();
        // The length is checked before the BIOS goes away; the document number is compared with
        // the archive after the core has stopped.
        EXPECT_EQ(12u, when.size());
        ASSERT_TRUE(bios.rus()->fs_status_get());
        EXPECT_TRUE(bios.rus()->isPostFiscalMode_get());
    }
    stopCore();
    EXPECT_EQ(fd, lastFd());
    EXPECT_GT(fp, 0u);
}

TEST_F(BiosReceipts, ResetClearsTheStorage)
{
    BIOS bios;
    connect(bios);
    // Returns 0 on success, unlike the neighbouring calls that return true.
    EXPECT_EQ(0, bios.rus()->fs_reset());
    ASSERT_TRUE(bios.rus()->fs_status_get());
    EXPECT_FALSE(bios.rus()->isFiscalMode_get());
}

TEST_F(AutonomousBiosReceipts, NothingUnsentClearsEveryDisconnectionFlag)
{
    BIOS bios;
    connect(bios);
    ASSERT_TRUE(bios.rus()->fs_status_get());
    // All four are raised first: a false afterwards then proves that the call cleared them, not
    // that they were never set.
    bios.rus()->ofdDisconnect5Days = bios.rus()->ofdDisconnect20Days = bios.rus()->ofdDisconnect30Days =
        bios.rus()->ofdDisconnect30DaysShown = true;
    ASSERT_TRUE(bios.rus()->getOfdDisconnectStatus());
    EXPECT_EQ(0u, bios.rus()->getUndelegatedDocsCnt());
    EXPECT_FALSE(bios.rus()->ofdDisconnect5Days);
    EXPECT_FALSE(bios.rus()->ofdDisconnect20Days);
    EXPECT_FALSE(bios.rus()->ofdDisconnect30Days);
    EXPECT_FALSE(bios.rus()->ofdDisconnect30DaysShown);
}

TEST_F(BiosReceipts, UnsentDocumentAgesIntoTheDisconnectionFlags)
{
    ASSERT_STREQ(root_.path().c_str(), std::getenv("REGISTER_ROOT")) << "the clock must move in the root only";
    // fourth stands for ofdDisconnect30DaysShown and further for ofdDisconnectOther. At 6 days
    // just the five-day flag and the further one are expected; at 31 days the three day flags and
    // the fourth are, while the further one stays clear.
    struct Case {
        int days;
        bool d5, d20, d30, fourth, further;
    } cases[] = {{6, true, false, false, false, true}, {31, true, true, true, true, false}};
    BIOS bios;
    connect(bios);
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
    ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_));
    ASSERT_TRUE(bios.rus()->fs_status_get());
    const time_t now = Platform_Time();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        // Reset on each pass so that its value comes from this pass alone. The other flags carry
        // over, which suits cases ordered by growing age.
        bios.rus()->ofdDisconnectOther = false;
        // Both ages count from the same starting time: 6 days add 518400 seconds and 31 days add
        // 2678400, not one on top of the other.
        ASSERT_EQ(0, Platform_SetClock(now + c.days * 86400));
        ASSERT_TRUE(bios.rus()->getOfdDisconnectStatus());
        EXPECT_GT(bios.rus()->getUndelegatedDocsCnt(), 0u);
        EXPECT_EQ(c.d5, bios.rus()->ofdDisconnect5Days);
        EXPECT_EQ(c.d20, bios.rus()->ofdDisconnect20Days);
        EXPECT_EQ(c.d30, bios.rus()->ofdDisconnect30Days);
        EXPECT_EQ(c.fourth, bios.rus()->ofdDisconnect30DaysShown);
        EXPECT_EQ(c.further, bios.rus()->ofdDisconnectOther);
    }
    Platform_SetClock(now);
}

}  // namespace
