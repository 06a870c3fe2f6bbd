// The exchange over the transport against the FN simulator: the simulator
// listens in the test's root and is linked as $REGISTER_ROOT/dev/i2c-0, as in
// the demo. Ticks are manual, so the 30 retries of a failing read cost no time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fnlink/fiscal_store_lib.h"
#include "fnlink_1_1/bsp_fiscal_mem.h"
#include "fnlink_1_1/fiscal_store_lib_1_1.h"
#include "fnlink_1_1/fs_frame.h"
#include "fnlink_1_1/fs_log.h"
#include "fnsim/simulator.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

namespace {

// The exchange record of a user (the fiscal core keeps one like it).
struct Exchange {
    unsigned char start = 0x04, cmd = 0, code = 0;
    unsigned short crc = 0xFFFF, wlen = 0, rlen = 0;
    unsigned char rbuf[FS_FRAME_MAX] = {};
    unsigned char wbuf[FS_FRAME_MAX] = {};
    std::vector<FS_ANSWER_LOG> log;

    template <class Lib>
    void aim(Lib& lib)
    {
        lib.rbuf = rbuf;
        lib.wbuf = wbuf;
        lib.pkg_start = &start;
        lib.pkg_cmd = &cmd;
        lib.pkg_crc = &crc;
        lib.wlen = &wlen;
        lib.rlen = &rlen;
        lib.answ_code = &code;
        lib.answ_log = &log;
    }
    unsigned answerCode() const { return rbuf[3]; }
    std::vector<unsigned char> answerData() const { return {rbuf + 4, rbuf + rlen - 2}; }
};

class FsTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform_TicksSetManual(true);
        root_.mkdirs("/dev");
        fnsim::Config config;
        config.stateFile = root_.at("/fnsim.state");
        config.fnNumber = "9999078900005555";
        sim_.reset(new fnsim::Simulator(config));
        ASSERT_TRUE(sim_->Start(root_.at("/fnsim.sock"))) << sim_->error();
        ASSERT_EQ(0, ::symlink(root_.at("/fnsim.sock").c_str(), root_.at("/dev/i2c-0").c_str()));
        ex_.aim(lib_);
    }
    void TearDown() override
    {
        sim_.reset();
        Platform_TicksSetManual(false);
    }

    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> sim_;
    Fiscal_store_lib_1_1 lib_;
    Exchange ex_;
};

TEST_F(FsTransport, StatusRoundTrip)
{
    ASSERT_EQ(0, lib_.cmd_send(0x30, nullptr, 0));
    EXPECT_EQ(0x30, ex_.cmd);
    EXPECT_EQ(6, ex_.wlen);
    EXPECT_EQ(0u, ex_.answerCode());
    ASSERT_EQ(30 + 6, ex_.rlen);
    EXPECT_EQ(0x01, ex_.rbuf[4]);  // phase: ready for registration
    EXPECT_EQ("9999078900005555", std::string(reinterpret_cast<char*>(ex_.rbuf + 4 + 10), 16));
    ASSERT_EQ(1u, ex_.log.size());
    EXPECT_EQ(0x30, ex_.log[0].cmd);
    EXPECT_EQ(0, ex_.log[0].code);
    EXPECT_EQ(-1, fm_handle);  // closed after the exchange
}

TEST_F(FsTransport, RequestDataReachesTheModule)
{
    unsigned char kind = 0;
    ASSERT_EQ(0, lib_.cmd_send(0x02, &kind, 1));
    EXPECT_EQ(0u, ex_.answerCode());
    EXPECT_EQ(fnsim::kOpenRegistration, sim_->Snapshot().openDoc);
}

TEST_F(FsTransport, ModuleErrorIsStillAnExchange)
{
    // A shift cannot be opened on an unregistered module: the module's verdict.
    unsigned char date[5] = {24, 5, 17, 10, 30};
    ASSERT_EQ(0, lib_.cmd_send(0x11, date, 5));
    EXPECT_EQ(2u, ex_.answerCode());
    EXPECT_EQ(6, ex_.rlen);  // only the answer code
    ASSERT_EQ(1u, ex_.log.size());
    EXPECT_EQ(0x11, ex_.log[0].cmd);
    EXPECT_EQ(2, ex_.log[0].code);
}

TEST_F(FsTransport, InjectedCodeCarriesTheTag)
{
    sim_->InjectError(0x07, 0x18, 1008);
    unsigned char tlv[5] = {0xF0, 0x03, 0x01, 0x00, 0x01};
    ASSERT_EQ(0, lib_.cmd_send(0x07, tlv, sizeof tlv));
    EXPECT_EQ(0x18u, ex_.answerCode());
    EXPECT_EQ((std::vector<unsigned char>{0xF0, 0x03}), ex_.answerData());
}

TEST_F(FsTransport, LostRequestFailsAndLogsNothing)
{
    sim_->InjectNoAnswer(1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, lib_.cmd_send(0x30, nullptr, 0));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("READ ERROR!"));
    EXPECT_NE(std::string::npos, out.find("FISCAL MEM CONNECT ERROR!"));
    EXPECT_TRUE(ex_.log.empty());
    EXPECT_EQ(0x30, lib_.answ_entry.cmd);
    // The device stays open after a failed read; the user closes it and the
    // next exchange opens it again.
    EXPECT_GE(fm_handle, 0);
    EXPECT_EQ(0, bsp_fiscal_mem_close());
    ASSERT_EQ(0, lib_.cmd_send(0x30, nullptr, 0));
    EXPECT_EQ(1u, ex_.log.size());
}

TEST_F(FsTransport, BusyModuleIsRetriedUpToThirtyReads)
{
    struct Case {
        int busyReads;
        int result;
    } cases[] = {{0, 0}, {5, 0}, {29, 0}, {30, -1}};
    for (const Case& c : cases) {
        sim_->SetBusyReads(c.busyReads);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, lib_.cmd_send(0x10, nullptr, 0)) << c.busyReads;
        ::testing::internal::GetCapturedStdout();
        bsp_fiscal_mem_close();
    }
}

TEST_F(FsTransport, MissingDeviceFailsToOpen)
{
    ASSERT_EQ(0, ::unlink(root_.at("/dev/i2c-0").c_str()));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, lib_.cmd_send(0x30, nullptr, 0));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStdout().find("CAN'T OPEN FILE I2C0!"));
    EXPECT_EQ(-1, fm_handle);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, bsp_fiscal_mem_close());  // nothing open: refused, nothing else closed
    ::testing::internal::GetCapturedStdout();
}

TEST_F(FsTransport, CoreObjectRunsTheSameExchange)
{
    Fiscal_store_lib core;
    Exchange ex;
    ex.aim(core);
    ASSERT_EQ(0, core.cmd_send(0x30, nullptr, 0));
    EXPECT_EQ(30 + 6, ex.rlen);
    EXPECT_EQ(0x30, core.answ_entry.cmd);
    ASSERT_EQ(1u, ex.log.size());
    // The core never empties the answer log; the object keeps it bounded.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(0, core.cmd_send(0x10, nullptr, 0));
    EXPECT_LE(ex.log.size(), 128u);
    EXPECT_EQ(0x10, ex.log.back().cmd);
}

TEST_F(FsTransport, ReceiptFlowThroughTheCoreObject)
{
    Fiscal_store_lib core;
    Exchange ex;
    ex.aim(core);
    auto send = [&](unsigned char cmd, std::vector<unsigned char> data) {
        EXPECT_EQ(0, core.cmd_send(cmd, data.empty() ? nullptr : data.data(), static_cast<unsigned short>(data.size())));
        EXPECT_EQ(0u, ex.answerCode()) << std::hex << int(cmd);
        return ex.answerData();
    };
    std::vector<unsigned char> reg = {24, 5, 17, 9, 0};
    const char* inn = "7700000000  ";
    const char* rn = "0000000001012345    ";
    reg.insert(reg.end(), inn, inn + 12);
    reg.insert(reg.end(), rn, rn + 20);
    reg.push_back(1);
    reg.push_back(0);
    send(0x02, {0});
    send(0x03, reg);
    send(0x11, {24, 5, 17, 9, 5});
    send(0x12, {});
    send(0x15, {24, 5, 17, 9, 10});
    send(0x07, {0xFD, 0x03, 0x06, 0x00, 'I', 'v', 'a', 'n', 'o', 'v'});
    std::vector<unsigned char> closed = send(0x16, {24, 5, 17, 9, 11, 1, 0x10, 0x27, 0, 0, 0});
    ASSERT_EQ(10u, closed.size());
    EXPECT_EQ(1, closed[0] | (closed[1] << 8));
    EXPECT_EQ(3u, closed[2] | (closed[3] << 8) | (closed[4] << 16) | (closed[5] << 24));
    const fnsim::State state = sim_->Snapshot();
    ASSERT_EQ(3u, state.archive.size());
    EXPECT_EQ(fnsim::kDocReceipt, state.archive[2].type);
    EXPECT_EQ(10000u, state.archive[2].total);
    EXPECT_EQ(7u, ex.log.size());
}

TEST_F(FsTransport, OneConnectionCarriesTheExchanges)
{
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(0, lib_.cmd_send(i % 2 ? 0x30 : 0x10, nullptr, 0)) << i;
        EXPECT_EQ(0u, ex_.answerCode());
        EXPECT_EQ(-1, fm_handle);
    }
    EXPECT_EQ(50u, ex_.log.size());
    EXPECT_EQ(1u, sim_->Connections());
}

// The status answer's module number: which simulator answered.
std::string ModuleNumber(const Exchange& ex) { return std::string(reinterpret_cast<const char*>(ex.rbuf + 14), 16); }

// The module's socket laid anew at the same path: by a restarted simulator,
// or by a new one while the old still serves. The next exchange reaches the
// new one.
TEST_F(FsTransport, SimulatorStartedAgainIsReachedAgain)
{
    for (bool stopOld : {true, false}) {
        ASSERT_EQ(0, lib_.cmd_send(0x30, nullptr, 0));
        EXPECT_EQ("9999078900005555", ModuleNumber(ex_));
        fnsim::Config config;
        config.stateFile = root_.at(stopOld ? "/other.state" : "/beside.state");
        config.fnNumber = stopOld ? "9999078900001111" : "9999078900002222";
        std::unique_ptr<fnsim::Simulator> old = std::move(sim_);
        if (stopOld)
            old.reset();
        sim_.reset(new fnsim::Simulator(config));
        ASSERT_TRUE(sim_->Start(root_.at("/fnsim.sock"))) << sim_->error();
        ASSERT_EQ(0, lib_.cmd_send(0x30, nullptr, 0)) << stopOld;
        EXPECT_EQ(config.fnNumber, ModuleNumber(ex_)) << stopOld;
        EXPECT_EQ(1u, sim_->Connections());
        // Back to the fixture's module for the next case.
        sim_.reset();
        config.stateFile = root_.at("/fnsim.state");
        config.fnNumber = "9999078900005555";
        sim_.reset(new fnsim::Simulator(config));
        ASSERT_TRUE(sim_->Start(root_.at("/fnsim.sock"))) << sim_->error();
    }
}

// A read that timed out leaves its answer on the way: the failed exchange's
// connection goes with it, and the next exchange, made before the late answer
// comes, is answered on a new one with its own answer.
TEST_F(FsTransport, LateAnswerOfAFailedExchangeIsNotTakenByTheNext)
{
    sim_->DelayAnswer(0x30, 400);
    // On the running clock a deadline of one tick allows one try, waited for
    // 100 ms, and the pause after it.
    Platform_TicksSetManual(false);
    bsp_fiscal_mem_set_deadline(1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, lib_.cmd_send(0x30, nullptr, 0));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStdout().find("FISCAL MEM DEADLINE PASSED!"));
    bsp_fiscal_mem_set_deadline(0);
    EXPECT_EQ(0, bsp_fiscal_mem_close());
    // A shift cannot be opened on an unregistered module: a short answer,
    // unlike the status answer that came late.
    unsigned char date[5] = {24, 5, 17, 10, 30};
    ASSERT_EQ(0, lib_.cmd_send(0x11, date, 5));
    EXPECT_EQ(2u, ex_.answerCode());
    EXPECT_EQ(6, ex_.rlen);
    EXPECT_EQ(2u, sim_->Connections());
}

// A peer of the test's own in place of the module: listens at the root's
// device path; returns the listening socket or -1.
int ListenAsTheModule(TestRoot& root, struct sockaddr_un* addr)
{
    root.mkdirs("/dev");
    const std::string path = root.at("/dev/i2c-0");
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::strncpy(addr->sun_path, path.c_str(), sizeof addr->sun_path - 1);
    if (::bind(listener, reinterpret_cast<struct sockaddr*>(addr), sizeof *addr) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// Serves one connection as the module would: a read 'R' + n is answered with
// reply(n), a request frame calls onWrite, and with `keeps` a 'K' is answered
// as the simulator answers it (one connection for the exchanges).
void ServeOneConnection(int listener, bool keeps, const std::function<std::vector<unsigned char>(size_t)>& reply,
                        const std::function<void()>& onWrite = {})
{
    int c = ::accept(listener, nullptr, nullptr);
    unsigned char msg[2048];
    ssize_t n;
    while ((n = ::recv(c, msg, sizeof msg, 0)) > 0) {
        if (keeps && msg[0] == 'K' && n == 1)
            ::send(c, msg, 1, MSG_NOSIGNAL);
        if (msg[0] == 'W' && onWrite)
            onWrite();
        if (msg[0] != 'R')
            continue;
        const std::vector<unsigned char> answer = reply(msg[1] | (msg[2] << 8));
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(c);
}

// A peer that answers every read with one fixed frame head, to show that an
// answer announcing more than the user's buffer is refused, not read.
TEST(FsTransportRaw, AnswerPastTheBufferIsRefused)
{
    TestRoot root;
    struct sockaddr_un addr;
    const int listener = ListenAsTheModule(root, &addr);
    ASSERT_GE(listener, 0);
    std::thread peer([listener] {
        ServeOneConnection(listener, false, [](size_t n) {
            std::vector<unsigned char> reply(n, 0);
            const unsigned char head[3] = {0x04, 0x00, 0x04};  // length field 1024
            std::memcpy(reply.data(), head, std::min<size_t>(n, 3));
            return reply;
        });
    });
    Platform_TicksSetManual(true);
    {
        Fiscal_store_lib_1_1 lib;
        Exchange ex;
        ex.aim(lib);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(-1, lib.cmd_send(0x30, nullptr, 0));
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ex.log.empty());
        bsp_fiscal_mem_close();
    }
    Platform_TicksSetManual(false);
    peer.join();
    ::close(listener);
}

// A peer that knows nothing of keeping a connection ('K' goes unanswered) and
// serves one connection at a time until it closes: each exchange comes on a
// connection of its own, closed after it, as before the simulator kept them.
TEST(FsTransportRaw, PeerThatDoesNotKeepGetsAConnectionPerExchange)
{
    TestRoot root;
    struct sockaddr_un addr;
    const int listener = ListenAsTheModule(root, &addr);
    ASSERT_GE(listener, 0);
    std::atomic<int> connections{0};
    std::thread peer([&] {
        unsigned char answer[6] = {0x04, 0x01, 0x00, 0x00, 0, 0};  // code 0, no data
        const unsigned short crc = fs_crc16(answer + 1, 3);
        answer[4] = static_cast<unsigned char>(crc & 0xFF);
        answer[5] = static_cast<unsigned char>(crc >> 8);
        for (int c; (c = ::accept(listener, nullptr, nullptr)) >= 0;) {
            ++connections;
            unsigned char msg[2048];
            while (::recv(c, msg, sizeof msg, 0) > 0)
                if (msg[0] == 'R')
                    ::send(c, answer, std::min<size_t>(sizeof answer, msg[1] | (msg[2] << 8)), MSG_NOSIGNAL);
            ::close(c);
        }
    });
    Platform_TicksSetManual(true);
    Fiscal_store_lib_1_1 lib;
    Exchange ex;
    ex.aim(lib);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, lib.cmd_send(0x10, nullptr, 0)) << i;
        EXPECT_EQ(6, ex.rlen);
    }
    Platform_TicksSetManual(false);
    ::shutdown(listener, SHUT_RDWR);  // ends the peer's accept once the last connection is gone
    peer.join();
    EXPECT_EQ(3, connections.load());
    ::close(listener);
}

// A read asks the simulator for a frame's room: the answer's head and its
// frame come with one read. A peer that gives the head alone to the first
// read is asked again for the frame.
TEST(FsTransportRaw, OneReadBringsTheWholeAnswer)
{
    TestRoot root;
    struct sockaddr_un addr;
    const int listener = ListenAsTheModule(root, &addr);
    ASSERT_GE(listener, 0);
    unsigned char answer[9] = {0x04, 0x04, 0x00, 0x00, 0x11, 0x22, 0x33, 0, 0};  // code 0, three data bytes
    const unsigned short crc = fs_crc16(answer + 1, 6);
    answer[7] = static_cast<unsigned char>(crc & 0xFF);
    answer[8] = static_cast<unsigned char>(crc >> 8);
    struct Case {
        size_t firstCap;  // bytes given to an exchange's first read
        int reads;        // reads an exchange takes
    } cases[] = {{FS_FRAME_MAX, 1}, {3, 2}};
    std::atomic<size_t> firstCap{0};
    std::atomic<int> reads{0};
    std::thread peer([&] {
        ServeOneConnection(
            listener, true,
            [&](size_t want) {
                std::vector<unsigned char> reply(std::min(want, reads++ == 0 ? firstCap.load() : want), 0);
                std::memcpy(reply.data(), answer, std::min(reply.size(), sizeof answer));
                return reply;
            },
            [&] { reads = 0; });
    });
    Platform_TicksSetManual(true);
    {
        Fiscal_store_lib_1_1 lib;
        Exchange ex;
        ex.aim(lib);
        for (const Case& c : cases) {
            firstCap = c.firstCap;
            ASSERT_EQ(0, lib.cmd_send(0x30, nullptr, 0)) << c.firstCap;
            EXPECT_EQ(c.reads, reads.load()) << c.firstCap;
            EXPECT_EQ(9, ex.rlen);
            EXPECT_EQ(std::vector<unsigned char>({0x11, 0x22, 0x33}), ex.answerData()) << c.firstCap;
        }
    }
    Platform_TicksSetManual(false);
    // The kept connection ends with an exchange opened and closed unanswered.
    bsp_fiscal_mem_init();
    bsp_fiscal_mem_close();
    peer.join();
    ::close(listener);
}

// A module that takes its time on every read and never answers: each read
// request costs `ticksPerRead` of the (manual) clock and is answered empty.
// Without a deadline the transport tries 30 times; with one it stops once the
// deadline has passed, and a bound set with 0 is lifted again.
TEST(FsTransportRaw, DeadlineEndsTheTriesOfAHungModule)
{
    TestRoot root;
    struct sockaddr_un addr;
    const int listener = ListenAsTheModule(root, &addr);
    ASSERT_GE(listener, 0);
    constexpr uint32_t ticksPerRead = 50;  // 0.5 s
    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    Platform_TicksSetManual(true);
    std::thread peer([&] {
        while (!stop) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                break;
            unsigned char msg[2048];
            while (::recv(c, msg, sizeof msg, 0) > 0) {
                if (msg[0] != 'R')
                    continue;
                ++reads;
                Platform_TicksAdvance(ticksPerRead);
                ::send(c, msg, 0, MSG_NOSIGNAL);
            }
            ::close(c);
        }
    });
    struct Case {
        unsigned deadlineTicks;
        int maxReads;
    } cases[] = {
        {0, 30},                     // no bound: all 30 tries of the head read
        {500, 500 / ticksPerRead},   // 5 s: ten reads at most
        {100, 100 / ticksPerRead},   // 1 s: two
    };
    for (const Case& c : cases) {
        Fiscal_store_lib_1_1 lib;
        Exchange ex;
        ex.aim(lib);
        reads = 0;
        bsp_fiscal_mem_set_deadline(c.deadlineTicks);
        const uint32_t t0 = Platform_Ticks();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(-1, lib.cmd_send(0x30, nullptr, 0)) << c.deadlineTicks;
        const std::string out = ::testing::internal::GetCapturedStdout();
        bsp_fiscal_mem_close();
        bsp_fiscal_mem_set_deadline(0);
        if (c.deadlineTicks == 0) {
            EXPECT_EQ(30, reads.load());
            EXPECT_EQ(std::string::npos, out.find("DEADLINE")) << out;
        } else {
            EXPECT_LE(reads.load(), c.maxReads) << c.deadlineTicks;
            EXPECT_GE(reads.load(), 1);
            EXPECT_LE(Platform_Ticks() - t0, c.deadlineTicks + ticksPerRead);
            EXPECT_NE(std::string::npos, out.find("FISCAL MEM DEADLINE PASSED!")) << out;
        }
        EXPECT_TRUE(ex.log.empty());
    }
    stop = true;
    {
        // One last connection wakes the peer's accept.
        int c = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ::connect(c, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
        ::close(c);
    }
    peer.join();
    ::close(listener);
    Platform_TicksSetManual(false);
}

}  // namespace
