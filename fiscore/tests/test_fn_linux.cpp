// The storage exchange and the storage commands, driven through their own
// functions against a storage module on the root's /dev/i2c-0: the FN
// simulator for whole flows and failures, and a small canned peer that
// records requests and answers fixed layouts for the answer parsers.
#include "fn_linux.h"
#include "idle_hook.h"
#include "non_volatile_memory.h"
#include "status.h"

#include "fnsim/simulator.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sixteen characters, the width the canned status answer copies out with kFnNumber + 16. StartSim
// puts this number into each simulator it starts, so comparisons with FN_No hold whatever
// configuration a test passes in.
const char kFnNumber[] = "9999078900005555";

using Bytes = std::vector<uint8_t>;

// Builds the core's seven-byte date: day, month, year as two bytes with the low one first, hour,
// minute and a zero. 3.2.2025 09:05 becomes {3, 2, 0xE9, 0x07, 9, 5, 0}. The wire order differs:
// there a one-byte year comes first, as RegistrationRequestLayouts checks.
void Date7(uint8_t* d, int day, int month, int year, int hour, int minute)
{
    d[0] = static_cast<uint8_t>(day);
    d[1] = static_cast<uint8_t>(month);
    d[2] = static_cast<uint8_t>(year & 0xFF);
    d[3] = static_cast<uint8_t>(year >> 8);
    d[4] = static_cast<uint8_t>(hour);
    d[5] = static_cast<uint8_t>(minute);
    d[6] = 0;
}

// Stores a core sum as eight bytes, low byte first. The unit is a hundredth of a kopeck, so 12345
// kopecks are passed as 1234500 and stored as 44 D6 12 followed by five zeros.
void Fix(uint8_t* v, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        v[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Undoes Fix by starting at the top byte and shifting down to byte 0, so tests can compare core
// sums as plain integers.
uint64_t FixValue(const uint8_t* v)
{
    uint64_t r = 0;
    for (int i = 7; i >= 0; --i)
        r = (r << 8) | v[i];
    return r;
}

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Sums in module answers take six bytes, low byte first, in whole kopecks: 12345 gives 39 30 00 00
// 00 00. Bits above the 48th are dropped, so test values have to stay below that.
void PutSum(Bytes& b, uint64_t kopecks)
{
    for (int i = 0; i < 6; ++i)
        b.push_back(static_cast<uint8_t>(kopecks >> (8 * i)));
}

// One TLV of `size` bytes in all, its value filled with `fill`.
Bytes Tlv(uint16_t tag, size_t size, uint8_t fill)
{
    // The size covers the four header bytes as well, so Tlv(1059, 600, ...) writes a length field
    // of 596. A size below 4 would wrap in the unsigned subtraction; callers pass at least 5.
    Bytes b;
    Put16(b, tag);
    Put16(b, static_cast<uint32_t>(size - 4));
    b.insert(b.end(), size - 4, fill);
    return b;
}

// A storage peer with fixed answers per command code; records every request
// (command code and data).
class CannedFn {
public:
    // Does its setup in the caller's thread, so ok() is settled before Serve starts and a test can
    // check it straight after construction. The thread is created only when bind and listen both
    // succeed.
    explicit CannedFn(const std::string& path) : path_(path)
    {
        // SOCK_SEQPACKET keeps message boundaries. Each recv in Serve therefore yields one whole
        // read or write request, and no code is needed to reassemble a stream.
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field; the memset above leaves the last byte zero,
        // so the path stays terminated even when it is cut.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::unlink(path.c_str());
        ok_ = listen_ >= 0 && ::bind(listen_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listen_, 4) == 0;
        if (ok_)
            thread_ = std::thread([this] { Serve(); });
    }
    ~CannedFn()
    {
        ::shutdown(listen_, SHUT_RDWR);
        // Shutting down the listening socket makes a blocked accept return, which ends Serve. It
        // does not wake a recv on an accepted connection, so the client side has to let go first;
        // FnCanned::TearDown resets the exchange for that. Closing the descriptor waits for the
        // join because the thread still uses it.
        if (thread_.joinable())
            thread_.join();
        ::close(listen_);
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // Replaces any earlier answer for the command. It takes effect with the next write request,
    // since Serve builds the frame when the request arrives, not when it is read. A command with
    // no entry is answered with code 0 and no data.
    void Answer(uint8_t command, uint8_t code, Bytes data = {})
    {
        std::lock_guard<std::mutex> lk(mutex_);
        answers_[command] = {code, std::move(data)};
    }
    // Every read from now on costs `ticks` of the manual clock and is
    // answered with nothing (0: the module answers again).
    void Stall(uint32_t ticks) { stallTicks_ = ticks; }
    // The next read finds the core stopped for `ticks` of its clock.
    void HoldNextRead(uint32_t ticks) { holdTicks_ = ticks; }
    // Returns a copy taken under the lock, because Serve may append from its own thread while the
    // test looks at the list.
    std::vector<Bytes> Requests()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        return requests_;
    }
    // Reading r[0] is sound because Serve records a request only from a frame of at least seven
    // bytes, which leaves one byte or more for the command.
    std::vector<Bytes> Requests(uint8_t command)
    {
        std::vector<Bytes> out;
        for (const Bytes& r : Requests())
            if (r[0] == command)
                out.push_back(r);
        return out;
    }

private:
    // Handles one connection at a time. When the client hangs up, recv returns 0 and the loop goes
    // back to accept, so the core may close and reopen the device during a test. The loop ends
    // when accept fails.
    void Serve()
    {
        for (;;) {
            int c = ::accept(listen_, nullptr, nullptr);
            if (c < 0)
                return;
            uint8_t msg[4096];
            for (;;) {
                ssize_t n = ::recv(c, msg, sizeof msg, 0);
                if (n <= 0)
                    break;
                // Taken after recv, so the thread does not hold the lock while it waits for a
                // message; otherwise Requests() and Answer() would block the test. It then covers
                // the whole handling of the message, answer_ included.
                std::lock_guard<std::mutex> lk(mutex_);
                // Seven is the smallest write: the 'W', a start byte, two length bytes, a command
                // and two CRC bytes. The length and CRC of the request are not checked here.
                if (msg[0] == 'W' && n >= 7) {
                    // 'W', start, length (2), command, data, CRC (2)
                    Bytes request(msg + 4, msg + n - 2);
                    requests_.push_back(request);
                    auto it = answers_.find(request[0]);
                    uint8_t code = it == answers_.end() ? 0 : it->second.first;
                    Bytes data = it == answers_.end() ? Bytes() : it->second.second;
                    // The frame is a start byte, a length that counts the code byte plus the data,
                    // the code, the data and the CRC. With no data and code 0 it begins 04 01 00
                    // 00. It stays in answer_ until the next write replaces it.
                    answer_ = {0x04};
                    Put16(answer_, static_cast<uint32_t>(data.size() + 1));
                    answer_.push_back(code);
                    answer_.insert(answer_.end(), data.begin(), data.end());
                    Put16(answer_, Crc(answer_));
                } else if (msg[0] == 'R' && n >= 3 && holdTicks_) {
                    // The core stops while it waits: its clock moves on, this
                    // read is lost, and the answer waits for the next one.
                    Platform_TicksAdvance(holdTicks_.exchange(0));
                    ::send(c, msg, 0, MSG_NOSIGNAL);
                } else if (msg[0] == 'R' && n >= 3 && stallTicks_) {
                    // A hung module: the read takes its time and gets nothing.
                    Platform_TicksAdvance(stallTicks_);
                    ::send(c, msg, 0, MSG_NOSIGNAL);
                } else if (msg[0] == 'R' && n >= 3) {
                    // Bytes 1 and 2 of a read request give the wanted length, low byte first.
                    // Sending always starts at the beginning of answer_, so a repeated read gets
                    // the same bytes again rather than the rest of the frame.
                    size_t want = static_cast<size_t>(msg[1] | (msg[2] << 8));
                    ::send(c, answer_.data(), std::min(want, answer_.size()), MSG_NOSIGNAL);
                }
            }
            ::close(c);
        }
    }

    std::string path_;
    int listen_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::mutex mutex_;
    // Maps a command code to its result code and answer data.
    std::map<uint8_t, std::pair<uint8_t, Bytes>> answers_;
    std::vector<Bytes> requests_;
    // The frame built for the latest write request. It outlives a held or stalled read, which is
    // how an answer can still be waiting when the core reads again.
    Bytes answer_;
    // Atomic because tests set it without the lock while Serve reads it. It stays in force until
    // set back to 0.
    std::atomic<uint32_t> stallTicks_{0};
    // Consumed by exchange(0), so it affects one read. Serve tests it before stallTicks_, and when
    // both are set the hold comes first.
    std::atomic<uint32_t> holdTicks_{0};

    // CRC-16/CCITT-FALSE over the frame after its start byte.
    static uint16_t Crc(const Bytes& frame)
    {
        // Each byte is XORed into the upper half and shifted out from bit 15. The loop begins at
        // index 1 to skip the start byte, and the caller appends the result low byte first with
        // Put16.
        uint16_t crc = 0xFFFF;
        for (size_t i = 1; i < frame.size(); ++i) {
            crc = static_cast<uint16_t>(crc ^ (frame[i] << 8));
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
        return crc;
    }
};

// Fresh core state for every test; the exchange thread lives across tests.
class FnBase : public ::testing::Test {
protected:
    // The registers, flags and command buffer are globals of the process, so a value left by one
    // test would be seen by the next. The exchange is reset for the same reason: its thread may
    // still hold queued data or a refused document.
    void SetUp() override
    {
        // The simulator or canned peer creates its socket in this directory, so it has to exist
        // before a derived fixture starts one.
        root_.mkdirs("/dev");
        root_.mkdirs("/solum_memory_files");
        Platform_TicksSetManual(true);  // the transport's pauses pass at once
        FN_ThreadInit();
        FN_ExchangeReset();
        FatalStatus = 0;
        std::memset(Reg, 0, sizeof Reg);
        FNSubstitutionDetected = 0;
        FNIncorrectTag = 0;
        FN_ClearDataBuf();
    }
    void TearDown() override
    {
        FN_ExchangeReset();
        Platform_TicksSetManual(false);
    }
    std::string device() const { return root_.at("/dev/i2c-0"); }
    // Sends one block of document data through the command buffer.
    uint32_t SendBlock(const Bytes& tlvs)
    {
        // Writes the buffer directly instead of using the FN_AddTLV calls: byte 0 holds command
        // 0x07, the TLVs follow, and the size counts both. Nothing checks the length here, so the
        // block has to fit FNBuffer together with its command byte. A return of 0 means the data
        // was accepted, not that the module has seen it.
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        std::memcpy(FNBuffer + 1, tlvs.data(), tlvs.size());
        FNBufferSize = static_cast<uint16_t>(1 + tlvs.size());
        return FN_SendDataBuf();
    }

    TestRoot root_;
};

class FnSim : public FnBase {
protected:
    // Starts a simulator with the default settings. A test that needs others calls StartSim again,
    // which replaces this one on the same device path.
    void SetUp() override
    {
        FnBase::SetUp();
        StartSim(fnsim::Config());
    }
    void TearDown() override
    {
        if (sim_)
            sim_->Stop();
        FnBase::TearDown();
    }
    void StartSim(fnsim::Config config)
    {
        // The old simulator is stopped first because both serve the same socket path. The
        // assertion at the end returns only from this helper, so a caller that must not go on has
        // to check for a fatal failure itself.
        if (sim_)
            sim_->Stop();
        config.fnNumber = kFnNumber;
        sim_ = std::make_unique<fnsim::Simulator>(config);
        ASSERT_TRUE(sim_->Start(device())) << sim_->error();
    }
    void Register()
    {
        // Runs a whole registration: begin, two attributes through the command buffer, then the
        // closing command. It becomes document 1, which fixes the numbers tests expect later: 2
        // for the shift opening and 3 for the first receipt.
        ASSERT_EQ(0u, FN_StartFisc(2, 0));
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        ASSERT_EQ(0u, FN_AddTLVByte(1209, 2));
        ASSERT_EQ(0u, FN_AddStringTLVBuf(1048, 64, "ROMASHKA LLC"));
        ASSERT_EQ(0u, FN_SendDataBuf());
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(0u, FN_EndFisc(2, date_, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, nullptr, &fd, &fpd));
        EXPECT_EQ(1u, fd);
        // The simulator's own archive supplies the expected fiscal sign, so the test needs no
        // fixed value for it.
        EXPECT_EQ(sim_->Snapshot().archive.back().fpd, fpd);
    }
    void OpenShift()
    {
        // Opens the shift as the document after the registration, number 2. Registration has to
        // come first, and the fiscal results are not checked here.
        ASSERT_EQ(0u, FN_StartShift(0, date_));
        uint16_t shift = 0;
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(0u, FN_EndShift(2, 0, &shift, &fd, &fpd, nullptr));
    }

    std::unique_ptr<fnsim::Simulator> sim_;
    // The year 2024 is 0x07E8, stored low byte first.
    uint8_t date_[7] = {17, 5, 0xE8, 0x07, 10, 30, 0};  // 17.05.2024 10:30
};

class FnCanned : public FnBase {
protected:
    void SetUp() override
    {
        FnBase::SetUp();
        fn_ = std::make_unique<CannedFn>(device());
        ASSERT_TRUE(fn_->ok());
    }
    void TearDown() override
    {
        // The exchange is reset while the peer still runs. The peer's destructor joins a thread
        // that may be waiting in recv on the core's connection, and the join would hang if that
        // connection stayed open.
        FN_ExchangeReset();
        fn_.reset();
        FnBase::TearDown();
    }
    std::unique_ptr<CannedFn> fn_;
};

} // namespace

// ---- status and liveness ----

TEST_F(FnSim, StatusGivesPhaseNumberDateAndLastDocument)
{
    // 0xFF and 99 are values the fresh module does not report, so the zeros expected below prove
    // that both outputs were written.
    uint8_t doc = 0xFF;
    uint32_t lastFD = 99;
    ASSERT_EQ(0u, FN_GetStatus(&doc, nullptr, &lastFD));
    EXPECT_STREQ(kFnNumber, FN_No);
    EXPECT_EQ(0x01, FN_Status);  // ready, not registered
    EXPECT_EQ(0, doc);
    EXPECT_EQ(0u, lastFD);

    Register();
    uint8_t date[7] = {0};
    ASSERT_EQ(0u, FN_GetStatus(&doc, date, &lastFD));
    // Bit 0x02 was clear before the registration, when the whole status was 0x01; it is what tells
    // a registered module here.
    EXPECT_TRUE(FN_Status & 0x02);
    EXPECT_EQ(1u, lastFD);
    // Year byte 24 comes back as 2024.
    EXPECT_EQ(17, date[0]);
    EXPECT_EQ(5, date[1]);
    EXPECT_EQ(2024, date[2] | (date[3] << 8));
    EXPECT_EQ(10, date[4]);
    EXPECT_EQ(30, date[5]);
    EXPECT_EQ(0, (FatalStatus & 0x04));
}

TEST_F(FnSim, StatusComparesTheModuleNumberWithTheRegistration)
{
    struct Case {
        const char* stored;
        uint8_t expected;
    } cases[] = {{kFnNumber, 0}, {"9999078900009999", 1}, {"", 7}};
    for (const Case& c : cases) {
        // The field is cleared first because the last case copies nothing; without this the number
        // from the case before would still be stored.
        std::memset(Reg + REGIST_FN_NUMBER, 0, REGIST_FN_NUMBER_WIDTH);
        std::memcpy(Reg + REGIST_FN_NUMBER, c.stored, std::strlen(c.stored));
        // 7 differs from both real results, 0 for a match and 1 for a mismatch, so an untouched
        // flag can be told from a written one.
        FNSubstitutionDetected = 7;  // untouched when no number is stored
        ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
        EXPECT_EQ(c.expected, FNSubstitutionDetected) << "stored '" << c.stored << "'";
    }
}

TEST_F(FnSim, VersionCurrentShiftAndValidity)
{
    // Room for sixteen characters and the terminator. The version text comes back with its
    // padding: eleven characters and five spaces.
    char text[17];
    uint8_t type = 9;
    ASSERT_EQ(0u, FN_GetVersion(text, &type));
    EXPECT_STREQ("fnsim 1.0.0     ", text);
    EXPECT_EQ(0, type);

    uint8_t left = 0, done = 0;
    ASSERT_EQ(0u, FN_GetRegCounts(&left, &done));
    EXPECT_EQ(30, left);
    EXPECT_EQ(0, done);
    Register();
    OpenShift();
    uint8_t open = 0;
    // Starts at 7 so that the 0 expected for a newly opened shift shows the output was written.
    uint16_t shift = 0, receipt = 7;
    ASSERT_EQ(0u, FN_GetCurrShift(&open, &shift, &receipt));
    EXPECT_EQ(1, open);
    EXPECT_EQ(1, shift);
    EXPECT_EQ(0, receipt);
    ASSERT_EQ(0u, FN_GetRegCounts(&left, &done));
    // The registration moves one from the remaining count to the used one: 30 and 0 become 29 and
    // 1.
    EXPECT_EQ(29, left);
    EXPECT_EQ(1, done);
}

TEST_F(FnSim, IsAliveAnswersAtOnceWhenTheModuleAnswers)
{
    EXPECT_EQ(0u, FN_IsAlive(5000));
    EXPECT_STREQ(kFnNumber, FN_No);
}

TEST_F(FnBase, IsAliveGivesUpAfterItsTime)
{
    // No module at all: every try fails at once; the ticks are moved by hand.
    std::atomic<bool> stop{false};
    uint32_t start = Platform_Ticks();
    // The clock is in manual mode, so something has to advance it while FN_IsAlive blocks this
    // thread; without the ticker its time limit might not be reached.
    std::thread ticker([&stop] {
        while (!stop.load()) {
            Platform_TicksAdvance(1);
            // The ticks' pace, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uint32_t r = FN_IsAlive(500);
    uint32_t elapsed = Platform_Ticks() - start;
    // Must come before the join, because the ticker's loop ends on this flag alone.
    stop = true;
    ticker.join();
    EXPECT_EQ(98u, r);
    EXPECT_GT(elapsed, 50u);
    EXPECT_TRUE(FatalStatus & 0x04);
}

namespace {

int idleRuns = 0;

// The main cycle's work stands in here as a clock: each run is one tick.
void idleTick()
{
    // Counts the run and moves the manual clock. No ticker thread runs in these tests, so this
    // step is what brings FN_IsAlive to its time limit.
    ++idleRuns;
    Platform_TicksAdvance(1);
}

} // namespace

TEST_F(FnBase, IsAliveRunsTheIdleHookBetweenTries)
{
    // No module: the hook runs after every failed try until the time is out.
    idleRuns = 0;
    Idle_SetHook(idleTick);
    uint32_t r = FN_IsAlive(500);
    // Removed before the checks, so that later tests do not run with this hook installed.
    Idle_SetHook(nullptr);
    EXPECT_EQ(98u, r);
    // Each run is one tick, so the count measures the waiting time: 500 ms come to about 50 ticks
    // of 10 ms. The upper bound leaves two runs of slack around the limit.
    EXPECT_GE(idleRuns, 50);
    EXPECT_LE(idleRuns, 52);
}

TEST_F(FnSim, IsAliveWithAnAnsweringModuleRunsNoIdleWork)
{
    idleRuns = 0;
    Idle_SetHook(idleTick);
    EXPECT_EQ(0u, FN_IsAlive(500));
    Idle_SetHook(nullptr);
    EXPECT_EQ(0, idleRuns);
}

TEST_F(FnSim, FormatVersionsFromTheModule)
{
    uint8_t inUse = 9, supported = 9;
    ASSERT_EQ(0u, FN_GetFFD(&inUse, &supported));
    EXPECT_EQ(0, inUse);
    EXPECT_EQ(2, supported);
}

TEST_F(FnSim, FormatVersionsOfAnOldModuleAreTheDefaults)
{
    fnsim::Config old;
    old.ffdQuery = false;  // answers code 1
    // Replaces the simulator from SetUp by one that refuses the format query.
    StartSim(old);
    uint8_t inUse = 9, supported = 9;
    // The module's refusal is not passed on. The call succeeds and fills in defaults: 1 as the
    // supported format, and as the format in use 0 before the registration and 1 after it.
    ASSERT_EQ(0u, FN_GetFFD(&inUse, &supported));
    EXPECT_EQ(0, inUse);
    EXPECT_EQ(1, supported);
    Register();
    ASSERT_EQ(0u, FN_GetFFD(&inUse, &supported));
    EXPECT_EQ(1, inUse);
    EXPECT_EQ(1, supported);
}

// ---- whole documents ----

TEST_F(FnSim, ShiftAndReceiptGiveDocumentNumbersAndFiscalSigns)
{
    Register();
    ASSERT_EQ(0u, FN_StartShift(0, date_));
    uint16_t shift = 0;
    uint32_t fd = 0, fpd = 0;
    // An arbitrary mark: it has to survive, since with format 2 the call leaves this output alone.
    uint8_t warnings = 0x55;
    ASSERT_EQ(0u, FN_EndShift(2, 0, &shift, &fd, &fpd, &warnings));
    EXPECT_EQ(1, shift);
    EXPECT_EQ(2u, fd);
    EXPECT_EQ(sim_->Snapshot().archive.back().fpd, fpd);
    EXPECT_EQ(0x55, warnings);  // only format 1.1 reports them

    ASSERT_EQ(0u, FN_StartTicket(date_, 0));
    // Two 600-byte blocks: the second waits until the first has gone out.
    Bytes first = Tlv(1059, 600, 0xA1);
    Bytes second = Tlv(1059, 600, 0xB2);
    // Two blocks make 1200 bytes, more than the 1018 a batch carries, as the batching tests show.
    // Queuing the second therefore pushes out the first, and the archive check below proves that
    // order and content survive.
    ASSERT_EQ(0u, SendBlock(first));
    ASSERT_EQ(0u, SendBlock(second));
    uint8_t total[8];
    Fix(total, 1234500);  // 123.45
    uint16_t receipt = 0;
    ASSERT_EQ(0u, FN_EndTicket(date_, 1, total, &receipt, &fd, &fpd));
    fnsim::State st = sim_->Snapshot();
    const fnsim::Document& doc = st.archive.back();
    EXPECT_EQ(1, receipt);
    EXPECT_EQ(3u, fd);
    EXPECT_EQ(doc.fpd, fpd);
    // The core's 1234500 hundredths of a kopeck reach the module as 12345 kopecks.
    EXPECT_EQ(12345u, doc.total);
    EXPECT_EQ(1, doc.operation);
    EXPECT_EQ(24, doc.dateTime[0]);  // 2024 on the wire
    // A lower bound, because the archived document may carry more than the two blocks; the first
    // 1200 bytes are then compared block by block.
    ASSERT_GE(doc.tlv.size(), 1200u);
    EXPECT_EQ(first, Bytes(doc.tlv.begin(), doc.tlv.begin() + 600));
    EXPECT_EQ(second, Bytes(doc.tlv.begin() + 600, doc.tlv.begin() + 1200));

    // With 1 as its argument the same pair of calls closes the shift instead of opening it. This
    // is document 4, after the registration, the opening and the receipt.
    ASSERT_EQ(0u, FN_StartShift(1, date_));
    ASSERT_EQ(0u, FN_EndShift(2, 1, &shift, &fd, &fpd, nullptr));
    EXPECT_EQ(1, shift);
    EXPECT_EQ(4u, fd);
    uint8_t open = 1;
    ASSERT_EQ(0u, FN_GetCurrShift(&open, &shift, &receipt));
    EXPECT_EQ(0, open);
}

TEST_F(FnSim, CancelledReceiptLeavesNoDocument)
{
    Register();
    OpenShift();
    ASSERT_EQ(0u, FN_StartTicket(date_, 0));
    ASSERT_EQ(0u, SendBlock(Tlv(1059, 40, 1)));
    ASSERT_EQ(0u, FN_Break());
    uint8_t doc = 0xFF;
    ASSERT_EQ(0u, FN_GetStatus(&doc, nullptr, nullptr));
    EXPECT_EQ(0, doc);
    // Still 2, the shift opening: the cancelled receipt used up no document number.
    EXPECT_EQ(2u, sim_->Snapshot().lastFd);
}

// ---- errors ----

struct ModuleError {
    uint8_t code;
    // The tag sent along with the refusal, or -1 for none.
    int tag;
    // What the core returns: the module's code plus 0x40, so 0x0B becomes 0x4B.
    uint32_t result;
    // The tag expected in FNIncorrectTag. The cases keep it for codes 0x0B, 0x0C and 0x18; code
    // 0x02 carries tag 1008 but leaves 0.
    uint16_t incorrectTag;
};

class FnModuleErrors : public FnSim, public ::testing::WithParamInterface<ModuleError> {};

TEST_P(FnModuleErrors, MapToCoreCodesAndKeepTheWrongTag)
{
    const ModuleError& e = GetParam();
    // Refuses the next current-shift command. The injection is used up by one request, which is
    // why the repeated call at the end of the test succeeds.
    sim_->InjectError(0x10, e.code, e.tag);
    uint8_t open = 0xEE;
    uint16_t shift = 0xEEEE, receipt = 0xEEEE;
    EXPECT_EQ(e.result, FN_GetCurrShift(&open, &shift, &receipt));
    EXPECT_EQ(e.incorrectTag, FNIncorrectTag);
    // Outputs stay as they were.
    EXPECT_EQ(0xEE, open);
    EXPECT_EQ(0xEEEE, shift);
    EXPECT_EQ(0, (FatalStatus & 0x04));
    EXPECT_EQ(0u, FN_GetCurrShift(&open, &shift, &receipt));
}

INSTANTIATE_TEST_SUITE_P(Codes, FnModuleErrors,
                         ::testing::Values(ModuleError{0x01, -1, 0x41, 0}, ModuleError{0x02, 1008, 0x42, 0},
                                           ModuleError{0x07, -1, 0x47, 0}, ModuleError{0x0B, 1008, 0x4B, 1008},
                                           ModuleError{0x0C, 1203, 0x4C, 1203},
                                           ModuleError{0x18, 1055, 0x58, 1055}));

// The texts decoded from the module's answers are terminated within the
// caller's buffer also when the module refuses the command (a caller that
// measured the text then read past its buffer).
TEST_F(FnSim, RefusedAnswerLeavesTheDecodedTextsEmpty)
{
    Register();
    struct Case {
        const char* name;
        uint8_t command;
        std::function<uint32_t(char*, char*)> call;
        // Sizes of the two texts as a caller would provide them, terminator included; 0 marks a
        // text the call does not have.
        size_t sizes[2];
    };
    const Case cases[] = {
        {"version", 0x33, [](char* a, char*) { return FN_GetVersion(a, nullptr); }, {17, 0}},
        {"registration data", 0x43,
         [](char* a, char* b) {
             return FN_GetFiscInfoArc(255, nullptr, a, b, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         {13, 17}},
    };
    for (const Case& c : cases) {
        for (uint8_t code : {0x01, 0x0B}) {
            sim_->InjectError(c.command, code, -1);
            char a[17], b[17];
            // Filled without any terminator, so a text the call forgets to end would make strnlen
            // return the full size and fail the check.
            std::memset(a, 'x', sizeof a);
            std::memset(b, 'x', sizeof b);
            EXPECT_EQ(0x40u + code, c.call(a, b)) << c.name;
            for (size_t i = 0; i < 2; ++i) {
                if (c.sizes[i] == 0)
                    continue;
                const char* text = i == 0 ? a : b;
                EXPECT_LT(strnlen(text, c.sizes[i]), c.sizes[i]) << c.name << " text " << i << " unterminated";
                EXPECT_EQ('\0', text[0]) << c.name << " text " << i;
            }
        }
        // A sound answer afterwards fills the texts again.
        char a[17], b[17];
        // The buffers are deliberately not set here; the call itself has to fill them.
        ASSERT_EQ(0u, c.call(a, b)) << c.name;
        EXPECT_NE('\0', a[0]) << c.name;
    }
}

TEST_F(FnSim, RefusedBatchFailsItsReceiptUntilTheReceiptIsCancelled)
{
    Register();
    OpenShift();
    ASSERT_EQ(0u, FN_StartTicket(date_, 0));
    // Aimed at command 0x07, so it strikes when the batch is sent rather than when the block is
    // queued. The refusal surfaces in FN_EndTicket, the call that first needs the data to have
    // arrived.
    sim_->InjectError(0x07, 0x0C, 1055);
    ASSERT_EQ(0u, SendBlock(Tlv(1059, 40, 1)));  // only queued
    uint8_t total[8];
    Fix(total, 10000);
    uint32_t fd = 0;
    // 0x4C is the batch's code 0x0C plus 0x40. The closing command gets the result of its data,
    // and fd keeps its 0.
    EXPECT_EQ(0x4Cu, FN_EndTicket(date_, 1, total, nullptr, &fd, nullptr));
    EXPECT_EQ(1055, FNIncorrectTag);
    EXPECT_EQ(0u, fd);
    // Other exchanges neither see nor take the refusal.
    uint32_t lastFd = 0;
    EXPECT_EQ(0u, FN_GetStatus(nullptr, nullptr, &lastFd));
    EXPECT_EQ(2u, lastFd);
    EXPECT_EQ(0u, FN_GetExchState(nullptr, nullptr, nullptr, nullptr));
    // The receipt lacks data: repeating its close or adding data changes
    // nothing, and the module never sees either.
    FNIncorrectTag = 0;
    EXPECT_EQ(0x4Cu, FN_EndTicket(date_, 1, total, nullptr, &fd, nullptr));
    EXPECT_EQ(1055, FNIncorrectTag);
    EXPECT_EQ(0x4Cu, SendBlock(Tlv(1059, 40, 2)));
    EXPECT_EQ(0x4Cu, FN_DocDataResult(false));
    fnsim::State st = sim_->Snapshot();
    // The simulator still has the receipt open and the last number is still 2, so neither the
    // repeated close nor the added data changed anything there.
    EXPECT_EQ(fnsim::kOpenReceipt, st.openDoc);
    EXPECT_EQ(2u, st.lastFd);

    // Cancelled, the receipt is made again whole.
    ASSERT_EQ(0u, FN_Break());
    EXPECT_EQ(0u, FN_DocDataResult(false));
    ASSERT_EQ(0u, FN_StartTicket(date_, 0));
    ASSERT_EQ(0u, SendBlock(Tlv(1059, 40, 1)));
    EXPECT_EQ(0u, FN_EndTicket(date_, 1, total, nullptr, &fd, nullptr));
    // Number 3 directly follows the shift opening: the refused attempt left no gap.
    EXPECT_EQ(3u, fd);
    EXPECT_EQ(3u, sim_->Snapshot().lastFd);
}

TEST_F(FnSim, RefusalOfDataTheCallerSendsAgainIsForgotten)
{
    Register();
    OpenShift();
    ASSERT_EQ(0u, FN_StartTicket(date_, 0));
    sim_->InjectError(0x07, 0x0C, 1008);
    ASSERT_EQ(0u, SendBlock(Tlv(1008, 5, 'x')));
    // Asking for the result also sends the queued batch, hence the refusal is known here. With
    // true the refusal is reported once and dropped, so corrected data may follow; with false, as
    // in the test above, it stays until the document is cancelled.
    EXPECT_EQ(0x4Cu, FN_DocDataResult(true));
    EXPECT_EQ(1008, FNIncorrectTag);
    EXPECT_EQ(0u, FN_DocDataResult(false));
    ASSERT_EQ(0u, SendBlock(Tlv(1008, 5, 'y')));
    EXPECT_EQ(0u, FN_DocDataResult(true));
    uint8_t total[8];
    Fix(total, 10000);
    uint32_t fd = 0;
    EXPECT_EQ(0u, FN_EndTicket(date_, 1, total, nullptr, &fd, nullptr));
    EXPECT_EQ(3u, fd);
}

TEST_F(FnSim, FailedExchangeGives98AndMarksTheFatalStatus)
{
    // One exchange goes unanswered. The failure sets bit 0x04 of FatalStatus, and the next
    // exchange that works clears it again.
    sim_->InjectNoAnswer(1);
    EXPECT_EQ(98u, FN_GetStatus(nullptr, nullptr, nullptr));
    EXPECT_TRUE(FatalStatus & 0x04);
    EXPECT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, (FatalStatus & 0x04));

    sim_->Stop();
    EXPECT_EQ(98u, FN_GetCurrShift(nullptr, nullptr, nullptr));
    EXPECT_TRUE(FatalStatus & 0x04);

    // The module is back: the next exchange reopens the device and works.
    ASSERT_TRUE(sim_->Start(device())) << sim_->error();
    EXPECT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, (FatalStatus & 0x04));
}

TEST_F(FnSim, AnswerLongerThanTheSpaceGives99WithItsCode)
{
    // A status answer has 30 bytes and only 10 are offered. The module's code is still delivered,
    // which tells this case from a lost exchange, and the length stays at the space given.
    uint8_t answer[10];
    uint16_t len = sizeof answer;
    uint8_t code = 0xFF;
    EXPECT_EQ(99u, FN_ExchangeCommand(0x30, nullptr, 0, &code, answer, &len));
    EXPECT_EQ(0, code);
    EXPECT_EQ(sizeof answer, len);
    const uint8_t request[] = {0x30};
    // The length is both input and output, so it is set again before the second call.
    len = sizeof answer;
    EXPECT_EQ(99u, FN_DoCommand(request, sizeof request, answer, &len));
}

// ---- batching ----

TEST_F(FnCanned, DocumentDataGoesOutInBatchesBeforeTheNextCommand)
{
    fn_->Answer(0x30, 0, Bytes(30, 0));  // a status answer of full length
    Bytes a = Tlv(1059, 600, 1), b = Tlv(1059, 600, 2);
    ASSERT_EQ(0u, FN_ExchangeCommand(0x07, a.data(), 600, nullptr, nullptr, nullptr));
    EXPECT_TRUE(fn_->Requests().empty());  // only queued
    ASSERT_EQ(0u, FN_ExchangeCommand(0x07, b.data(), 600, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
    std::vector<Bytes> r = fn_->Requests();
    // The two batches come first and the status request last: a command does not overtake document
    // data queued before it.
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(0x07, r[0][0]);
    EXPECT_EQ(a, Bytes(r[0].begin() + 1, r[0].end()));
    EXPECT_EQ(b, Bytes(r[1].begin() + 1, r[1].end()));
    EXPECT_EQ(0x30, r[2][0]);
}

TEST_F(FnCanned, BlockFillingTheBatchExactlyIsQueuedWithoutAFlush)
{
    // 418 + 600 is 1018, the most one data command carries here, so the second block joins the
    // first instead of forcing it out.
    Bytes a = Tlv(1059, 418, 1), b = Tlv(1059, 600, 2);
    ASSERT_EQ(0u, FN_ExchangeCommand(0x07, a.data(), 418, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, FN_ExchangeCommand(0x07, b.data(), 600, nullptr, nullptr, nullptr));
    EXPECT_TRUE(fn_->Requests().empty());
    ASSERT_EQ(0u, FN_Break());
    std::vector<Bytes> r = fn_->Requests();
    ASSERT_EQ(2u, r.size());
    // One request holds both blocks after its command byte, which proves they travelled as a
    // single batch.
    EXPECT_EQ(1u + 1018u, r[0].size());
    EXPECT_EQ(0x06, r[1][0]);
}

TEST_F(FnCanned, LongBlockIsSplitBetweenItsTlvs)
{
    Bytes block;
    for (uint8_t i = 0; i < 3; ++i) {
        Bytes t = Tlv(static_cast<uint16_t>(1200 + i), 400, i);
        block.insert(block.end(), t.begin(), t.end());
    }
    // Three TLVs of 400 bytes make 1200. Two fit into 1018 and a third does not, so the cut falls
    // at 800 and no TLV is torn apart.
    ASSERT_EQ(0u, FN_ExchangeCommand(0x07, block.data(), static_cast<uint16_t>(block.size()), nullptr, nullptr,
                                     nullptr));
    ASSERT_EQ(0u, FN_Break());
    std::vector<Bytes> r = fn_->Requests(0x07);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(1u + 800u, r[0].size());
    EXPECT_EQ(1u + 400u, r[1].size());
    Bytes joined(r[0].begin() + 1, r[0].end());
    joined.insert(joined.end(), r[1].begin() + 1, r[1].end());
    EXPECT_EQ(block, joined);

    // One TLV longer than a command can carry is refused, nothing sent.
    Bytes huge = Tlv(1084, 1020, 7);
    // 1020 bytes exceed the 1018 limit and a single TLV cannot be split. The count checked below
    // stays at two, and the cancel still works after the refusal.
    EXPECT_EQ(98u, FN_ExchangeCommand(0x07, huge.data(), static_cast<uint16_t>(huge.size()), nullptr, nullptr,
                                      nullptr));
    ASSERT_EQ(0u, FN_Break());
    EXPECT_EQ(2u, fn_->Requests(0x07).size());
}

TEST_F(FnCanned, SendDataBufWithOnlyTheCommandByteSendsNothing)
{
    // The buffer holds one byte and no TLV, so there is nothing to queue. The call still succeeds,
    // which lets callers send without checking whether any tag was added.
    FN_ClearDataBuf();
    FN_SetCommBuf(0x07);
    EXPECT_EQ(0u, FN_SendDataBuf());
    ASSERT_EQ(0u, FN_Break());
    EXPECT_TRUE(fn_->Requests(0x07).empty());
}

TEST_F(FnCanned, RefusedBatchStaysWithItsDocument)
{
    // Three kinds of command after a refused batch: queries pass and leave the refusal in place,
    // commands that would complete the document are held back with its code, and those that cancel
    // or begin one pass and clear it.
    struct Case {
        uint8_t command;
        bool sent;      // the command reaches the module
        bool kept;      // the document is still refused afterwards
    } cases[] = {
        {0x30, true, true},  {0x20, true, true},  {0x23, true, true},  {0x45, true, true},   // status, OFD, archive
        {0x16, false, true}, {0x12, false, true}, {0x14, false, true}, {0x03, false, true},  // would complete it
        {0xA3, false, true}, {0x05, false, true}, {0x19, false, true},
        {0x06, true, false}, {0x15, true, false}, {0x11, true, false}, {0x02, true, false},  // cancel, begin
    };
    Bytes a = Tlv(1059, 100, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << int(c.command));
        // Some cases leave a refused document behind, so each one starts from a reset exchange.
        FN_ExchangeReset();
        fn_->Answer(0x07, 0x02);
        // The peer keeps its requests across all cases, so the checks compare against counts taken
        // beforehand.
        const size_t batches = fn_->Requests(0x07).size();
        const size_t sent = fn_->Requests(c.command).size();
        ASSERT_EQ(0u, FN_ExchangeCommand(0x07, a.data(), 100, nullptr, nullptr, nullptr));
        uint8_t code = 0xFF;
        const uint32_t r = FN_ExchangeCommand(c.command, nullptr, 0, &code, nullptr, nullptr);
        EXPECT_EQ(batches + 1, fn_->Requests(0x07).size());
        EXPECT_EQ(sent + (c.sent ? 1 : 0), fn_->Requests(c.command).size());
        // At this level the module's code 2 comes back as it is; FN_DocDataResult below reports
        // the same refusal as 0x42.
        EXPECT_EQ(c.sent ? 0u : 2u, r);
        EXPECT_EQ(c.sent ? 0 : 2, code);
        // From here the peer accepts data, so any 0x42 that follows comes from the core's memory
        // of the refusal and not from a new answer.
        fn_->Answer(0x07, 0);
        EXPECT_EQ(c.kept ? 0x42u : 0u, FN_DocDataResult(false));
        // Data of a refused document is not even queued.
        EXPECT_EQ(c.kept ? 0x42u : 0u, SendBlock(a));
        EXPECT_EQ(c.kept ? 0x42u : 0u, FN_DocDataResult(false));
        // One batch when the document stays refused, because the later block is not sent. Two when
        // it was cleared, since the block is queued and asking for the result sends it.
        EXPECT_EQ(batches + (c.kept ? 1 : 2), fn_->Requests(0x07).size());
    }
}

TEST_F(FnCanned, HungModuleFailsTheExchangeByItsDeadline)
{
    fn_->Answer(0x30, 0, Bytes(30, 0));
    constexpr uint32_t ticksPerRead = 50;
    struct Case {
        uint32_t deadlineMs;  // 0: the core's own
        uint32_t expectedMs;
    } cases[] = {{0, FN_EXCHANGE_DEADLINE_MS}, {1000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deadlineMs);
        FN_SetExchangeDeadline(c.deadlineMs);
        fn_->Stall(ticksPerRead);
        const uint32_t t0 = Platform_Ticks();
        EXPECT_EQ(98u, FN_GetStatus(nullptr, nullptr, nullptr));
        const uint32_t spent = Platform_Ticks() - t0;
        // At least the whole deadline has to pass, but not more than one further read of 50 ticks:
        // a read begun just before the deadline still runs to its end.
        EXPECT_GE(spent, Platform_MsToTicks(c.expectedMs));
        EXPECT_LE(spent, Platform_MsToTicks(c.expectedMs) + ticksPerRead);
        EXPECT_TRUE(FatalStatus & 0x04);
        // The module answers again: the next exchange works.
        fn_->Stall(0);
        // A successful exchange after the stall shows that the failure neither sticks nor leaves
        // the link unusable, and it clears bit 0x04.
        EXPECT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
        EXPECT_EQ(0, FatalStatus & 0x04);
    }
    // Restores the core's own deadline, so that the shortened one does not carry over.
    FN_SetExchangeDeadline(0);

    // A batch lost to a hung module fails its document as a refusal does:
    // whether the data arrived is unknown, so the receipt is not completed.
    Bytes a = Tlv(1059, 100, 1);
    ASSERT_EQ(0u, FN_ExchangeCommand(0x07, a.data(), 100, nullptr, nullptr, nullptr));
    fn_->Stall(ticksPerRead);
    EXPECT_EQ(98u, FN_GetStatus(nullptr, nullptr, nullptr));  // the batch, then the status
    fn_->Stall(0);
    // The temporary vector lives until the end of the full expression, so its data pointer stays
    // valid throughout the call.
    EXPECT_EQ(98u, FN_DoCommand(Bytes{0x16}.data(), 1, nullptr, nullptr));
    EXPECT_TRUE(fn_->Requests(0x16).empty());
    ASSERT_EQ(0u, FN_Break());
    EXPECT_EQ(0u, FN_DoCommand(Bytes{0x16}.data(), 1, nullptr, nullptr));
    EXPECT_EQ(1u, fn_->Requests(0x16).size());
}

// The core itself stopped while it waited for the answer, its clock moving
// far past the deadline: the answer waiting in the link is the exchange's,
// unless it is the module's previous one (the request never reached it).
TEST_F(FnCanned, AnswerWaitingAfterTheCoresOwnPauseIsTaken)
{
    const Bytes status(30, 0);
    const Bytes closed = {1, 0, 7, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};  // receipt 1, FD 7, its fiscal sign
    struct Case {
        Bytes answer;  // the module's answer to the request
        uint32_t result;
    } cases[] = {{closed, 0}, {status, 98}};
    // The first case answers with something new and is accepted in spite of the late clock. The
    // second repeats the status answer just received, which cannot be told from a leftover of the
    // earlier exchange, so it counts as a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        fn_->Answer(0x30, 0, status);
        // Makes the status answer the previous one, which the second case then meets again.
        ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
        fn_->Answer(0x16, 0, c.answer);
        // Moves the clock by 33 seconds during one read that returns nothing; the answer stays in
        // the peer for the following read.
        fn_->HoldNextRead(Platform_MsToTicks(33000));
        uint8_t answer[32] = {0};
        uint16_t length = sizeof answer;
        EXPECT_EQ(c.result, FN_DoCommand(Bytes{0x16}.data(), 1, answer, &length));
        EXPECT_EQ(c.result ? 0x04 : 0, FatalStatus & 0x04);
        if (!c.result) {
            EXPECT_EQ(c.answer, Bytes(answer, answer + length));
        }
    }
}

// ---- command buffer ----

TEST_F(FnBase, TlvFitsTheBufferToItsLastByte)
{
    FN_ClearDataBuf();
    // Placed by hand so that a bare four-byte header ends exactly at 1024. One byte of value would
    // end at 1025, so the second call returns 1 and leaves the size alone.
    FNBufferSize = 1020;
    EXPECT_EQ(0u, FN_AddTLVBuf(1000, 0, nullptr));
    EXPECT_EQ(1024, FNBufferSize);
    FNBufferSize = 1020;
    uint8_t one = 1;
    EXPECT_EQ(1u, FN_AddTLVBuf(1000, 1, &one));
    EXPECT_EQ(1020, FNBufferSize);
}

TEST_F(FnBase, SumsGoInTheFewestBytes)
{
    // The core's unit is a hundredth of a kopeck, so each value is divided by 100 and written low
    // byte first without leading zero bytes: 1234500 gives 12345, or 39 30. Zero still takes one
    // byte. The second form puts a 0x02 before the number.
    struct Case {
        uint64_t fix;
        bool frac;
        Bytes value;
    } cases[] = {
        {0, false, {0x00}},
        {10000, false, {0x64}},          // 1 rouble = 100 kopecks
        {1234500, false, {0x39, 0x30}},  // 12345 kopecks
        {10000, true, {0x02, 0x64}},
        {0, true, {0x02, 0x00}},
    };
    for (const Case& c : cases) {
        FN_ClearDataBuf();
        uint8_t v[8];
        Fix(v, c.fix);
        ASSERT_EQ(0u, c.frac ? FN_AddTLBFrac(1023, v) : FN_AddTLBKop(1043, v));
        ASSERT_EQ(4u + c.value.size(), FNBufferSize);
        EXPECT_EQ(c.frac ? 1023 : 1043, FNBuffer[0] | (FNBuffer[1] << 8));
        EXPECT_EQ(c.value.size(), static_cast<size_t>(FNBuffer[2] | (FNBuffer[3] << 8)));
        EXPECT_EQ(c.value, Bytes(FNBuffer + 4, FNBuffer + FNBufferSize)) << c.fix;
    }
}

TEST_F(FnBase, StringTlvStopsAtTheNulOrTheMaximum)
{
    FN_ClearDataBuf();
    // Five characters are allowed, so the text is cut to CASHI and the TLV takes 4 + 5 bytes. The
    // second text ends before its limit and is not padded: 4 + 2.
    ASSERT_EQ(0u, FN_AddStringTLVBuf(1021, 5, "CASHIER"));
    EXPECT_EQ(9, FNBufferSize);
    EXPECT_EQ("CASHI", std::string(reinterpret_cast<char*>(FNBuffer + 4), 5));
    FN_ClearDataBuf();
    ASSERT_EQ(0u, FN_AddStringTLVBuf(1021, 64, "AB"));
    EXPECT_EQ(6, FNBufferSize);
}

TEST_F(FnBase, NameAndAddressAreTrimmedAndJoined)
{
    // Four lines of 45 bytes: two for the name, then two for the address. SetUp does not clear
    // config, so the test blanks the lines itself.
    uint8_t* lines = config + CONFIG_HEADER_LINES;
    std::memset(lines, 0, 45 * 4);
    std::memcpy(lines, "  ROMASHKA ", 11);
    std::memcpy(lines + 45, " LLC", 4);
    std::memcpy(lines + 90, " MOSCOW, LENINA", 15);
    // The first address line continues in the registers. Its text goes between the two configured
    // address lines and ends up as the 1 after LENINA.
    std::memcpy(Reg + REGIST_ADDRESS1_CONT, " 1", 2);
    // A line of spaces only contributes nothing to the joined address, not even a trailing blank.
    std::memcpy(lines + 135, "   ", 3);
    FN_ClearDataBuf();
    ASSERT_EQ(0u, FN_AddNameAddress(1));
    EXPECT_EQ(1048, FNBuffer[0] | (FNBuffer[1] << 8));
    EXPECT_EQ("ROMASHKA LLC", std::string(reinterpret_cast<char*>(FNBuffer + 4), FNBufferSize - 4));
    FN_ClearDataBuf();
    ASSERT_EQ(0u, FN_AddNameAddress(0));
    EXPECT_EQ(1009, FNBuffer[0] | (FNBuffer[1] << 8));
    EXPECT_EQ("MOSCOW, LENINA 1", std::string(reinterpret_cast<char*>(FNBuffer + 4), FNBufferSize - 4));

    std::memset(lines, 0, 45 * 2);
    FN_ClearDataBuf();
    ASSERT_EQ(0u, FN_AddNameAddress(1));
    // With both name lines empty no TLV is written at all, not one with an empty value.
    EXPECT_EQ(0, FNBufferSize);
}

TEST_F(FnBase, FormatVersionTagsFollowTheRegistration)
{
    // A size of 5 is a four-byte header with a one-byte value, and 0 means the tag is left out.
    // Version 2 writes both tags, version 3 only 1189, version 1 neither.
    struct Case {
        uint8_t version;
        uint16_t size1189;
        uint16_t size1209;
    } cases[] = {{1, 0, 0}, {2, 5, 5}, {3, 5, 0}};
    for (const Case& c : cases) {
        Reg[REGIST_FFD_VERSION] = c.version;
        FN_ClearDataBuf();
        ASSERT_EQ(0u, FN_AddFFDVersion());
        EXPECT_EQ(c.size1189, FNBufferSize) << int(c.version);
        FN_ClearDataBuf();
        ASSERT_EQ(0u, FN_AddFFDVersionTotal());
        EXPECT_EQ(c.size1209, FNBufferSize) << int(c.version);
    }
}

TEST(FnValues, ModuleSumsBecomeFixedPoint)
{
    // 0x3039 is 12345 kopecks, which becomes 1234500 in core units. The return value is the number
    // of bytes used. Lengths of -1 and 9 are both taken as 8, and a length of 1 reads just 0x39,
    // or 57 kopecks.
    const uint8_t bytes[8] = {0x39, 0x30, 0, 0, 0, 0, 0, 0};
    uint8_t money[8];
    EXPECT_EQ(6, ValueFnToMoney(money, bytes, 6));
    EXPECT_EQ(1234500u, FixValue(money));
    EXPECT_EQ(8, ValueFnToMoney(money, bytes, -1));
    EXPECT_EQ(8, ValueFnToMoney(money, bytes, 9));
    EXPECT_EQ(1234500u, FixValue(money));
    EXPECT_EQ(1, ValueFnToMoney(money, bytes, 1));
    EXPECT_EQ(5700u, FixValue(money));
}

// ---- answer layouts ----

namespace {

// A receipt block: count, then sums 1..12 of base+i kopecks.
Bytes OperationBlock(uint32_t count, uint64_t base)
{
    // With twelve sums the block takes 4 + 12 * 6 = 76 bytes, the length the operation counter
    // case expects further down.
    Bytes b;
    Put32(b, count);
    for (int i = 0; i < FN_SUM_COUNT; ++i)
        PutSum(b, base + i);
    return b;
}

} // namespace

TEST_F(FnCanned, CountersPutPurchaseBeforeReturnOfSale)
{
    Bytes answer;
    Put16(answer, 12);
    Put32(answer, 40);
    // Block n counts n and its sums start at n * 1000 kopecks, so a value found in the result
    // tells which block it came from.
    for (uint32_t block = 1; block <= 4; ++block) {
        Bytes b = OperationBlock(block, block * 1000);
        answer.insert(answer.end(), b.begin(), b.end());
    }
    Put32(answer, 9);
    for (uint32_t i = 1; i <= 4; ++i) {
        Put32(answer, i);
        PutSum(answer, i * 7);
    }
    fn_->Answer(0x36, 0, answer);
    FN_Counters c;
    ASSERT_EQ(0u, FN_GetCounters(1, &c));
    EXPECT_EQ(Bytes({0x36, 1}), fn_->Requests().back());
    EXPECT_EQ(12, c.shift);
    EXPECT_EQ(40u, c.receipts);
    // The second and third blocks change places on the way into op[]: op[1] holds the module's
    // block 3 and op[2] its block 2.
    const uint32_t blockOf[4] = {1, 3, 2, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(blockOf[i], c.op[i].count);
        EXPECT_EQ(blockOf[i] * 1000 * 100, FixValue(c.op[i].sums[FN_SUM_TOTAL]));
        EXPECT_EQ((blockOf[i] * 1000 + 11) * 100, FixValue(c.op[i].sums[FN_SUM_VAT10_110]));
    }
    EXPECT_EQ(9u, c.corrections.count);
    // The correction totals are not reordered: index 2 holds the third entry, with count 3 and 21
    // kopecks, unlike the blocks above.
    EXPECT_EQ(3u, c.corrections.opCount[2]);
    EXPECT_EQ(21u * 100, FixValue(c.corrections.opSum[2]));
}

TEST_F(FnCanned, CorrectionCountersSwapTheirCounts)
{
    Bytes answer;
    Put16(answer, 3);
    Put32(answer, 5);
    for (uint32_t block = 1; block <= 2; ++block) {
        Put32(answer, block * 10);      // by own decision
        Put32(answer, block * 10 + 1);  // by prescription
        for (int i = 0; i < FN_SUM_COUNT; ++i)
            PutSum(answer, block * 100 + i);
    }
    fn_->Answer(0x36, 0, answer);
    FN_ExtCounters c;
    ASSERT_EQ(0u, FN_GetShiftCounters(0, 1, &c));
    EXPECT_EQ(Bytes({0x36, 0, 1}), fn_->Requests().back());
    EXPECT_EQ(3, c.shift);
    EXPECT_EQ(5u, c.count);
    // The first count in the answer lands in count[2] and the second in count[1], while count[0]
    // stays 0. Code reading these fields must not assume the wire order.
    EXPECT_EQ(10u, c.op[0].count[2]);
    EXPECT_EQ(11u, c.op[0].count[1]);
    EXPECT_EQ(0u, c.op[0].count[0]);
    EXPECT_EQ(20u, c.op[1].count[2]);
    EXPECT_EQ((200u + 11) * 100, FixValue(c.op[1].sums[FN_SUM_VAT10_110]));
}

TEST_F(FnCanned, ArchiveDocumentInShortAndLongForm)
{
    fn_->Answer(0x40, 0, {3, 1, 0xD1, 0xD2});
    uint8_t type = 0, confirmed = 0, extra = 0x77;
    uint8_t data[FN_BUFFER_SIZE];
    uint16_t len = 0;
    // The first argument picks the command: 2 asks with 0x40 and 3 with 0x50. The document number
    // follows it low byte first.
    ASSERT_EQ(0u, FN_GetDocArc(2, 0x01020304, &type, &confirmed, &extra, data, &len));
    EXPECT_EQ(Bytes({0x40, 4, 3, 2, 1}), fn_->Requests().back());
    EXPECT_EQ(3, type);
    EXPECT_EQ(1, confirmed);
    EXPECT_EQ(0x77, extra);
    EXPECT_EQ(Bytes({0xD1, 0xD2}), Bytes(data, data + len));

    fn_->Answer(0x50, 0, {1, 0x42, 3, 0xE1});
    confirmed = 9;
    ASSERT_EQ(0u, FN_GetDocArc(3, 7, &type, &confirmed, &extra, data, &len));
    EXPECT_EQ(0x50, fn_->Requests().back()[0]);
    // When the first byte of the long answer is 1, the type gets 0x80 added (3 becomes 0x83) and
    // the second byte goes to extra. When it is 0, as in the next answer, type and confirmation
    // flag follow as in the short form.
    EXPECT_EQ(0x83, type);
    EXPECT_EQ(0x42, extra);
    EXPECT_EQ(9, confirmed);  // the long form has no confirmation flag
    EXPECT_EQ(Bytes({0xE1}), Bytes(data, data + len));

    fn_->Answer(0x50, 0, {0, 5, 1, 0xE2, 0xE3});
    ASSERT_EQ(0u, FN_GetDocArc(3, 8, &type, &confirmed, &extra, data, &len));
    EXPECT_EQ(5, type);
    EXPECT_EQ(1, confirmed);
    EXPECT_EQ(Bytes({0xE2, 0xE3}), Bytes(data, data + len));
}

TEST_F(FnCanned, RegistrationRequestLayouts)
{
    uint8_t d[7];
    Date7(d, 3, 2, 2025, 9, 5);
    // Format 1.05: the reason byte from the flags (bit 3 -> 3).
    ASSERT_EQ(0u, FN_EndFisc(2, d, "7701", "42", 1, 0xC5, 0, 0x08, 0, nullptr, nullptr, nullptr));
    Bytes r = fn_->Requests().back();
    // Five date bytes, twelve and twenty characters of space-padded text and three single bytes
    // make 40 after the command.
    ASSERT_EQ(1u + 40u, r.size());
    EXPECT_EQ(0x03, r[0]);
    EXPECT_EQ(Bytes({25, 2, 3, 9, 5}), Bytes(r.begin() + 1, r.begin() + 6));
    EXPECT_EQ("7701        ", std::string(r.begin() + 6, r.begin() + 18));
    EXPECT_EQ("42                  ", std::string(r.begin() + 18, r.begin() + 38));
    EXPECT_EQ(1, r[38]);
    // 0xC5 & 0x3F is 0x05: the two upper bits of the work mode are not sent.
    EXPECT_EQ(0x05, r[39]);  // low 6 bits of the work mode
    EXPECT_EQ(3, r[40]);
    // Bit 1 means no reason byte.
    ASSERT_EQ(0u, FN_EndFisc(2, d, "7701", "42", 1, 0, 0, 0x0A, 0, nullptr, nullptr, nullptr));
    // 0x0A has bits 1 and 3 set. Bit 1 wins, and the request is one byte shorter although bit 3
    // would give a reason.
    EXPECT_EQ(1u + 39u, fn_->Requests().back().size());
    // Format 1.1: reason, OFD INN and the reasons word.
    fn_->Answer(0xA3, 0, {0x11, 0x22, 0x33, 0x44, 1, 0, 0, 0});
    uint32_t fd = 0, fpd = 0;
    ASSERT_EQ(0u, FN_EndFisc(3, d, "7701", "42", 1, 0, 4, 0, 0x00010002, "7704", &fd, &fpd));
    r = fn_->Requests().back();
    // The 40 bytes as before, then twelve characters and a four-byte word, low byte first.
    ASSERT_EQ(1u + 56u, r.size());
    EXPECT_EQ(0xA3, r[0]);
    EXPECT_EQ(4, r[40]);
    EXPECT_EQ("7704        ", std::string(r.begin() + 41, r.begin() + 53));
    EXPECT_EQ(Bytes({2, 0, 1, 0}), Bytes(r.begin() + 53, r.end()));
    EXPECT_EQ(0x44332211u, fd);
    EXPECT_EQ(1u, fpd);
}

TEST_F(FnCanned, ReportExchangeAndResourceLayouts)
{
    Bytes report;
    Put32(report, 77);
    Put32(report, 0xABCDEF01);
    Put32(report, 5);
    report.insert(report.end(), {24, 12, 31});
    fn_->Answer(0x19, 0, report);
    uint32_t unsent = 0, fd = 0, fpd = 0;
    uint8_t oldest[7];
    ASSERT_EQ(0u, FN_EndReport(&unsent, oldest, &fd, &fpd));
    EXPECT_EQ(5u, unsent);
    EXPECT_EQ(77u, fd);
    EXPECT_EQ(0xABCDEF01u, fpd);
    // The date arrives as year, month, day and is turned into the core's order, with 2000 added to
    // the year.
    EXPECT_EQ(31, oldest[0]);
    EXPECT_EQ(12, oldest[1]);
    EXPECT_EQ(2024, oldest[2] | (oldest[3] << 8));

    fn_->Answer(0x20, 0, {0x03, 1, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 24, 1, 2, 3, 4});
    uint8_t state = 0;
    uint16_t messages = 0;
    uint32_t first = 0;
    ASSERT_EQ(0u, FN_GetExchState(&state, &messages, &first, nullptr));
    // The second answer byte is 1, so 0x40 is merged into the state byte 0x03.
    EXPECT_EQ(0x43, state);  // reading a message adds 0x40
    EXPECT_EQ(0x0102, messages);
    EXPECT_EQ(0x10000u, first);

    Bytes resources(9, 0);
    Put32(resources, 111);
    Put32(resources, 222);
    fn_->Answer(0x64, 0, resources);
    uint32_t r1 = 0, r2 = 0;
    ASSERT_EQ(0u, FN_GetFreeResources(&r1, &r2));
    EXPECT_EQ(Bytes({0x64, 0x9B, 0x01}), fn_->Requests().back());
    // The two values change places: the last one in the answer goes to the first output.
    EXPECT_EQ(222u, r1);
    EXPECT_EQ(111u, r2);
    EXPECT_EQ(0, FNBufferSize);  // the answer replaced the document being assembled
}

TEST_F(FnCanned, OfdReceiptAnswerAndMissingArguments)
{
    fn_->Answer(0x26, 0, {0x00, 0xAA, 0xBB});
    const uint8_t receipt[] = {1, 2, 3};
    uint16_t len = sizeof receipt;
    uint8_t code = 9;
    uint8_t message[600];
    ASSERT_EQ(0u, FN_SendConfirm(&len, receipt, &code, message));
    EXPECT_EQ(Bytes({0x26, 1, 2, 3}), fn_->Requests().back());
    EXPECT_EQ(0, code);
    // The length is the receipt's size on the way in and the message's size on the way out. The
    // answer's first byte is the code, so two of the three bytes remain.
    EXPECT_EQ(2, len);
    EXPECT_EQ(0xAA, message[0]);
    // Absent arguments are turned down with a return code, and the codes differ: 1 from the OFD
    // calls and 98 from the archive one.
    EXPECT_EQ(1u, FN_SendConfirm(&len, nullptr, &code, message));
    EXPECT_EQ(1u, FN_ReadOFD(nullptr, 0, &len, 10));
    EXPECT_EQ(98u, FN_GetConfirmArc(1, nullptr, &len));

    fn_->Answer(0x26, 0x14);
    len = sizeof receipt;
    EXPECT_EQ(0x54u, FN_SendConfirm(&len, receipt, &code, message));
    // A refused receipt yields no message, so the length is set to 0 instead of keeping the 3
    // passed in.
    EXPECT_EQ(0, len);
}

TEST_F(FnCanned, StatusWithTheForgetBitClearsTheStoredNumber)
{
    Bytes status = {0x0B, 0, 0, 1, 0, 24, 1, 1, 0, 0};
    status.insert(status.end(), kFnNumber, kFnNumber + 16);
    Put32(status, 0);
    fn_->Answer(0x30, 0, status);
    // A number different from the module's. Compared as usual it would raise the substitution
    // flag; here it is cleared instead and the flag stays 0.
    std::memcpy(Reg + REGIST_FN_NUMBER, "1111222233334444", 16);
    FNSubstitutionDetected = 0;
    ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
    EXPECT_EQ(0x0B + 0x20, FN_Status);
    EXPECT_EQ(0, Reg[REGIST_FN_NUMBER]);
    EXPECT_EQ(0, FNSubstitutionDetected);
}

// ---- short answers ----
//
// Every storage command with answer fields, against a module that cuts its
// answer: shorter than the fields the call reads is a failed exchange with a
// log line, and nothing of it reaches the outputs; exactly as long is enough.

#include "CLogHelper.h"
#include "fnsim/container.h"
#include "fnsim/sign.h"

#include <functional>

namespace {

// Declared early because ShortCase names it in its function types, while the class itself needs
// ShortCase complete for its test parameter.
class FnShort;

// Every output a command may write, filled with a mark before the call.
struct Outputs {
    // Plain arrays and counter structures, because the test fills the whole object with memset and
    // compares it with memcmp. A member owning memory, such as a string, would break both.
    uint8_t u8[4];
    uint16_t u16[4];
    uint32_t u32[4];
    uint8_t date[8];
    char text[2][24];
    FN_Counters counters;
    FN_ExtCounters ext;
    FN_OperationCounter op;
    FN_DocumentsCounter docs;
    uint8_t data[FN_BUFFER_SIZE];
};

struct ShortCase {
    const char* name;
    uint8_t command;
    // What the call reads, not the length of the module's full answer: command 0x32 appears with 3
    // for the end date and with 5 for the registration counts.
    uint16_t need;  // answer bytes the call reads
    uint8_t ffd;    // formats the module supports
    // Brings the module into the phase the command needs; null when a fresh module will do.
    std::function<void(FnShort&)> prepare;
    std::function<uint32_t(FnShort&, Outputs&)> call;
    int texts = 0;  // text outputs (Outputs::text), left empty when the call fails
};

class FnShort : public FnSim, public ::testing::WithParamInterface<std::tuple<ShortCase, int>> {
protected:
    void SetUp() override
    {
        // Comes first because the log file is created under root_. The level has to let errors
        // through, since the test searches this file for the line about the short answer.
        FnSim::SetUp();
        c_log_reset();
        c_log_addTxtFile(root_.at("/fn.log").c_str(), 1 << 20, 1);
        c_log_setLvl(LOG_ERROR);
    }
    void TearDown() override
    {
        c_log_reset();
        FnSim::TearDown();
    }

public:
    // Public, like the members after it, because the functions in kShortCases work on the fixture
    // from outside. Format 3 takes the longer closing command with a further text; other values
    // use the common Register.
    void Registered(uint8_t ffd)
    {
        if (ffd == 3) {
            ASSERT_EQ(0u, FN_StartFisc(3, 0));
            ASSERT_EQ(0u, FN_EndFisc(3, date_, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, "7704", nullptr,
                                     nullptr));
        } else {
            Register();
        }
    }
    void ShiftOpen(uint8_t ffd = 2)
    {
        Registered(ffd);
        OpenShift();
    }
    uint8_t* date() { return date_; }
    // Built by the prepare step and read by the call. It belongs to the fixture because the two
    // are separate functions and the bytes have to live on between them.
    Bytes receipt;
};

// The answers' lengths as the module's protocol lays them out.
const ShortCase kShortCases[] = {
    {"Status", 0x30, 30, 2, nullptr,
     [](FnShort&, Outputs& o) { return FN_GetStatus(o.u8, o.date, o.u32); }},
    {"EndDate", 0x32, 3, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetEndDate(o.date); }},
    {"RegCounts", 0x32, 5, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetRegCounts(o.u8, o.u8 + 1); }},
    {"Version", 0x33, 17, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetVersion(o.text[0], o.u8); }, 1},
    {"FormatVersions", 0x3A, 2, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetFFD(o.u8, o.u8 + 1); }},
    {"KeysResource", 0x3B, 2, 3, nullptr,
     [](FnShort& t, Outputs& o) { return FN_GetKeysResource(t.date(), o.u16); }},
    {"FreeMemory", 0x3D, 8, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetFreeMemory(o.u32, o.u32 + 1); }},
    {"CurrentShift", 0x10, 5, 2, nullptr,
     [](FnShort&, Outputs& o) { return FN_GetCurrShift(o.u8, o.u16, o.u16 + 1); }},
    {"Registration", 0x03, 8, 2, [](FnShort&) { ASSERT_EQ(0u, FN_StartFisc(2, 0)); },
     [](FnShort& t, Outputs& o) {
         return FN_EndFisc(2, t.date(), "7701234567", "0000000001012345", 1, 0, 0, 0, 0, nullptr, o.u32, o.u32 + 1);
     }},
    {"Registration11", 0xA3, 8, 3, [](FnShort&) { ASSERT_EQ(0u, FN_StartFisc(3, 0)); },
     [](FnShort& t, Outputs& o) {
         return FN_EndFisc(3, t.date(), "7701234567", "0000000001012345", 1, 0, 0, 0, 0, "7704", o.u32, o.u32 + 1);
     }},
    {"CloseModule", 0x05, 8, 2,
     [](FnShort& t) {
         t.Registered(2);
         ASSERT_EQ(0u, FN_StartClose());
     },
     [](FnShort& t, Outputs& o) { return FN_EndClose(t.date(), "0000000001012345", o.u32, o.u32 + 1); }},
    {"OpenShift", 0x12, 10, 2,
     [](FnShort& t) {
         t.Registered(2);
         ASSERT_EQ(0u, FN_StartShift(0, t.date()));
     },
     [](FnShort&, Outputs& o) { return FN_EndShift(2, 0, o.u16, o.u32, o.u32 + 1, o.u8); }},
    {"OpenShift11", 0x12, 10, 3,
     [](FnShort& t) {
         t.Registered(3);
         // The needed length stays 10 with format 3 as well: the warnings byte after it is
         // optional and does not make an answer too short.
         ASSERT_EQ(0u, FN_StartShift(0, t.date()));
     },
     [](FnShort&, Outputs& o) { return FN_EndShift(3, 0, o.u16, o.u32, o.u32 + 1, o.u8); }},
    {"CloseShift", 0x14, 10, 2,
     [](FnShort& t) {
         t.ShiftOpen();
         ASSERT_EQ(0u, FN_StartShift(1, t.date()));
     },
     [](FnShort&, Outputs& o) { return FN_EndShift(2, 1, o.u16, o.u32, o.u32 + 1, o.u8); }},
    {"CloseReceipt", 0x16, 10, 2,
     [](FnShort& t) {
         t.ShiftOpen();
         ASSERT_EQ(0u, FN_StartTicket(t.date(), 0));
     },
     [](FnShort& t, Outputs& o) {
         uint8_t total[8];
         Fix(total, 10000);
         return FN_EndTicket(t.date(), 1, total, o.u16, o.u32, o.u32 + 1);
     }},
    {"SettlementReport", 0x19, 15, 2,
     [](FnShort& t) {
         t.Registered(2);
         ASSERT_EQ(0u, FN_StartReport(t.date()));
     },
     [](FnShort&, Outputs& o) { return FN_EndReport(o.u32, o.date, o.u32 + 1, o.u32 + 2); }},
    {"ExchangeState", 0x20, 13, 2, [](FnShort& t) { t.Registered(2); },
     [](FnShort&, Outputs& o) { return FN_GetExchState(o.u8, o.u16, o.u32, o.date); }},
    {"StartMessage", 0x22, 2, 2,
     [](FnShort& t) {
         t.Registered(2);
         ASSERT_EQ(0u, FN_Connect(1));
     },
     [](FnShort&, Outputs& o) { return FN_StartOFD(o.u16); }},
    {"OfdReceipt", 0x26, 1, 2,
     [](FnShort& t) {
         t.Registered(2);
         // The module takes a receipt only in the course of a transfer, so the connection is made
         // and a message started and ended before the receipt is built for document 1 with the key
         // belonging to the same module number.
         ASSERT_EQ(0u, FN_Connect(1));
         ASSERT_EQ(0u, FN_StartOFD(nullptr));
         ASSERT_EQ(0u, FN_EndOFD(0));
         t.receipt = fnsim::BuildContainer(fnsim::kDocOfdReceipt, kFnNumber, 1, {}, fnsim::KeyOfModule(kFnNumber));
     },
     [](FnShort& t, Outputs& o) {
         uint16_t len = static_cast<uint16_t>(t.receipt.size());  // in/out, not an answer field
         return FN_SendConfirm(&len, t.receipt.data(), o.u8, o.data);
     }},
    {"ArchiveDocument", 0x40, 2, 2, [](FnShort& t) { t.Registered(2); },
     [](FnShort&, Outputs& o) { return FN_GetDocArc(0, 1, o.u8, o.u8 + 1, o.u8 + 2, o.data, o.u16); }},
    {"ArchiveDocumentLong", 0x50, 3, 2, [](FnShort& t) { t.Registered(2); },
     [](FnShort&, Outputs& o) { return FN_GetDocArc(3, 1, o.u8, o.u8 + 1, o.u8 + 2, o.data, o.u16); }},
    {"Unconfirmed", 0x42, 2, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetUnConfirmArc(o.u16); }},
    {"RegistrationData", 0x43, 48, 2, [](FnShort& t) { t.Registered(2); },
     [](FnShort&, Outputs& o) {
         return FN_GetFiscInfoArc(255, o.date, o.text[0], o.text[1], o.u8, o.u8 + 1, o.u8 + 2, o.u32, o.u32 + 1);
     },
     2},
    {"StartDocumentTlv", 0x45, 4, 2, [](FnShort& t) { t.Registered(2); },
     [](FnShort&, Outputs& o) { return FN_StartDocArcTLV(1, o.u16, o.u16 + 1); }},
    {"Clock", 0x66, 4, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetDateTime(o.u32); }},
    {"Resources", 0x64, 17, 2, nullptr,
     [](FnShort&, Outputs& o) { return FN_GetFreeResources(o.u32, o.u32 + 1); }},
    {"Counters", 0x36, 354, 3, nullptr, [](FnShort&, Outputs& o) { return FN_GetCounters(0, &o.counters); }},
    {"ReceiptCounters", 0x36, 310, 3, nullptr,
     [](FnShort&, Outputs& o) { return FN_GetShiftCounters(1, 0, &o.ext); }},
    {"CorrectionCounters", 0x36, 166, 3, nullptr,
     [](FnShort&, Outputs& o) { return FN_GetShiftCounters(1, 1, &o.ext); }},
    {"OperationCounter", 0x38, 76, 2, nullptr,
     [](FnShort&, Outputs& o) { return FN_GetCalcCounter(0, 1, &o.op); }},
    {"UnsentCounter", 0x39, 44, 2, nullptr, [](FnShort&, Outputs& o) { return FN_GetUnsentDocsCounter(&o.docs); }},
};

// Cuts: to nothing, to one byte less than the fields, to exactly the fields.
enum Cut { EMPTY, ONE_SHORT, EXACT };

} // namespace

TEST_P(FnShort, AnswerShorterThanItsFieldsIsAFailedExchange)
{
    const ShortCase& c = std::get<0>(GetParam());
    const Cut cut = static_cast<Cut>(std::get<1>(GetParam()));
    // SetUp already runs a simulator supporting format 2; the other cases replace it before
    // anything is prepared.
    if (c.ffd != 2) {
        fnsim::Config config;
        config.ffdSupported = c.ffd;
        StartSim(config);
    }
    if (c.prepare)
        c.prepare(*this);
    // A failed assertion inside the prepare function returns from that function alone, so the test
    // has to stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    // For the status command with its 30 bytes the three cuts give 0, 29 and 30.
    const uint16_t length = cut == EMPTY ? 0 : cut == ONE_SHORT ? static_cast<uint16_t>(c.need - 1) : c.need;
    // Set after the preparation, so that the cut meets the call under test and not a command used
    // to get there.
    sim_->InjectShortAnswer(c.command, length);

    Outputs out, mark;
    std::memset(&out, 0xEE, sizeof out);
    // A second object with the same fill is the reference. Since both are filled byte for byte,
    // padding is equal too and memcmp can cover the whole object.
    std::memset(&mark, 0xEE, sizeof mark);
    // The status call also writes these globals, so they get marks of their own and are checked
    // separately from out.
    std::strcpy(FN_No, "untouched");
    FN_Status = 0x5A5A;
    FatalStatus = 0;
    uint32_t r = c.call(*this, out);
    const std::string log = ReadWholeFile(root_.at("/fn.log"));

    if (cut == EXACT) {
        EXPECT_EQ(0u, r);
        // At the exact length it is enough that some output changed; the values themselves are the
        // business of the layout tests.
        EXPECT_NE(0, std::memcmp(&out, &mark, sizeof out));
        EXPECT_EQ(std::string::npos, log.find("its fields need"));
        return;
    }
    EXPECT_EQ(FN_ERR_EXCHANGE, r);
    EXPECT_TRUE(FatalStatus & 0x04);
    // A text output is left an empty text, never the caller's unterminated bytes.
    for (int i = 0; i < c.texts; ++i) {
        EXPECT_EQ('\0', out.text[i][0]) << "text " << i;
        // The empty text is allowed to differ from the mark. Once checked, its first byte is put
        // back so that the comparison below covers the remaining bytes.
        out.text[i][0] = mark.text[i][0];
    }
    EXPECT_EQ(0, std::memcmp(&out, &mark, sizeof out)) << "a field of the short answer reached an output";
    EXPECT_STREQ("untouched", FN_No);
    EXPECT_EQ(0x5A5A, FN_Status);
    char line[96];
    std::snprintf(line, sizeof line, "answer to command %02x (", c.command);
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    std::snprintf(line, sizeof line, "holds %u bytes, its fields need %u", static_cast<unsigned>(length),
                  static_cast<unsigned>(c.need));
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    // The module is sound again: the next exchange clears the fault.
    EXPECT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, FatalStatus & 0x04);
}

namespace {

std::string ShortCaseName(const ::testing::TestParamInfo<FnShort::ParamType>& info)
{
    // Indexed by the cut's value, so the order has to match enum Cut. Names are joined without
    // separators, as in StatusOneShort, because the test framework accepts no spaces or
    // punctuation in them.
    static const char* const cuts[] = {"Empty", "OneShort", "Exact"};
    return std::string(std::get<0>(info.param).name) + cuts[std::get<1>(info.param)];
}

} // namespace

// Crosses each command with the three cuts, so a new line in the table gets all of them without
// further code.
INSTANTIATE_TEST_SUITE_P(Commands, FnShort,
                         ::testing::Combine(::testing::ValuesIn(kShortCases), ::testing::Values(EMPTY, ONE_SHORT, EXACT)),
                         ShortCaseName);

TEST_F(FnCanned, OperationsCounterNeedsItsTenCounts)
{
    // The simulator does not know command 0x37; a fixed peer answers it.
    Bytes answer;
    Put16(answer, 4);
    for (uint32_t i = 1; i <= 10; ++i)
        Put32(answer, i * 11);
    uint16_t shift = 0xEEEE;
    uint32_t counts[10];
    std::fill(std::begin(counts), std::end(counts), 0xEEEEEEEEu);
    // Two bytes of shift and ten counts of four make 42. Dropping the last byte damages only the
    // tenth count, yet no output may change, the shift included.
    fn_->Answer(0x37, 0, Bytes(answer.begin(), answer.end() - 1));
    EXPECT_EQ(FN_ERR_EXCHANGE, FN_GetOperationsCounter(1, &shift, counts));
    EXPECT_EQ(0xEEEE, shift);
    EXPECT_EQ(0xEEEEEEEEu, counts[9]);
    fn_->Answer(0x37, 0, answer);
    ASSERT_EQ(0u, FN_GetOperationsCounter(1, &shift, counts));
    EXPECT_EQ(4, shift);
    EXPECT_EQ(110u, counts[9]);
}

TEST_F(FnSim, WarningsOfAShiftReportAreReadOnlyWhenTheModuleGivesThem)
{
    fnsim::Config config;
    config.ffdSupported = 3;
    StartSim(config);
    ASSERT_EQ(0u, FN_StartFisc(3, 0));
    ASSERT_EQ(0u, FN_EndFisc(3, date_, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, "7704", nullptr, nullptr));
    // Without the warnings byte (a module keeping the older format in use)
    // the caller's value stays; with it, it is read.
    ASSERT_EQ(0u, FN_StartShift(0, date_));
    // Cuts the answer right before the warnings byte. The call must still succeed, with the shift
    // number read and the 0x55 left in place.
    sim_->InjectShortAnswer(0x12, 10);
    uint16_t shift = 0;
    uint8_t warnings = 0x55;
    ASSERT_EQ(0u, FN_EndShift(3, 0, &shift, nullptr, nullptr, &warnings));
    EXPECT_EQ(1, shift);
    EXPECT_EQ(0x55, warnings);
    ASSERT_EQ(0u, FN_StartShift(1, date_));
    ASSERT_EQ(0u, FN_EndShift(3, 1, &shift, nullptr, nullptr, &warnings));
    // The closing answer is not cut, so the module's 0 replaces the mark.
    EXPECT_EQ(0, warnings);
}
