// The simulator over its socket, as the transport speaks to it: 'W' + frame,
// 'R' + n answered with exactly n bytes, an empty message for a read the
// module does not acknowledge. Also the `fnsim` program as the demo runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fnsim/frame.h"
#include "fnsim/simulator.h"
#include "testsupport/testroot.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the simulator through its Unix socket and checks the bytes that come back. Client sends a
// request as one message and asks for answer bytes with another, so a test can look at each step
// on its own. FnSocket runs a Simulator inside the test process, where faults are injected and
// state is inspected directly while the requests go over the socket. The last test starts the
// program as a child process and reaches it through the same Client. A Client connects once, in
// its constructor, so the socket must exist by then.
class Client {
public:
    explicit Client(const std::string& path)
    {
        // This socket type keeps message boundaries: one recv takes one whole answer, and an empty
        // message shows as a size of 0.
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        // Copies at most size - 1 bytes, so the zeroed last byte always ends the path.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
        // A simulator that stays silent makes recv fail after 2 s instead of hanging the test;
        // injected delays must stay below that.
        struct timeval tv = {2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void Write(const Bytes& frame)
    {
        Bytes msg{'W'};
        msg.insert(msg.end(), frame.begin(), frame.end());
        // A failed ASSERT leaves only Write, not the calling test, which then goes on to its
        // reads.
        ASSERT_EQ(static_cast<ssize_t>(msg.size()), ::send(fd_, msg.data(), msg.size(), 0));
    }
    // The bytes of one read; -1 in `size` when nothing came.
    Bytes Read(size_t n, ssize_t& size)
    {
        // The count goes low byte first: 16 is sent as 0x10 0x00, 300 as 0x2C 0x01.
        const uint8_t msg[3] = {'R', uint8_t(n), uint8_t(n >> 8)};
        Bytes out(4096);
        size = -1;
        if (::send(fd_, msg, 3, 0) != 3)
            return {};
        size = ::recv(fd_, out.data(), out.size(), 0);
        // An empty result covers both cases, so callers tell them apart by `size`: 0 for an empty
        // message, -1 for a timeout or error.
        out.resize(size > 0 ? static_cast<size_t>(size) : 0);
        return out;
    }
    // A whole exchange: the 3-byte head, then the frame it announces.
    Bytes Exchange(uint8_t cmd, const Bytes& data = {})
    {
        Write(fnsim::BuildRequest(cmd, data));
        ssize_t size = 0;
        Bytes head = Read(3, size);
        // Callers index the result with at(3), which throws on this empty vector and so fails the
        // test.
        if (size != 3)
            return {};
        // The length field leaves out five bytes: the first byte, the field itself and the CRC. A
        // head of 04 06 00 gives 6 + 5 = 11. The second read starts over, so it returns the whole
        // frame, head included.
        return Read((head[1] | (head[2] << 8)) + 5, size);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class FnSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnsim::Config c;
        c.stateFile = root_.at("/fn.state");
        sim_.reset(new fnsim::Simulator(c));
        ASSERT_TRUE(sim_->Start(root_.at("/fn.sock"))) << sim_->error();
    }
    // Declared before sim_ and therefore destroyed after it, so the simulator goes away while its
    // root still exists.
    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> sim_;
};

TEST_F(FnSocket, ReadsGiveTheStartOfTheCurrentAnswer)
{
    Client c(root_.at("/fn.sock"));
    ASSERT_TRUE(c.connected());
    c.Write(fnsim::BuildRequest(0x10, {}));
    ssize_t size = 0;
    Bytes head = c.Read(3, size);
    ASSERT_EQ(3, size);
    // Length 6 is the code byte plus five data bytes.
    EXPECT_EQ((Bytes{0x04, 0x06, 0x00}), head);
    Bytes frame = c.Read(11, size);  // every read starts at the answer's first byte
    ASSERT_EQ(11, size);
    EXPECT_EQ(fnsim::BuildAnswer(0, {0, 0, 0, 0, 0}), frame);
    Bytes longer = c.Read(16, size);  // past the answer: exactly n bytes all the same
    EXPECT_EQ(16, size);
}

TEST_F(FnSocket, BadFrameIsAnsweredWithCodeOne)
{
    Client c(root_.at("/fn.sock"));
    Bytes frame = fnsim::BuildRequest(0x30, {});
    // Without data the CRC begins at byte 4, after the three-byte head and the command, so length
    // and command stay intact.
    frame[4] ^= 0xFF;  // CRC
    c.Write(frame);
    ssize_t size = 0;
    Bytes answer = c.Read(6, size);
    ASSERT_EQ(6, size);
    EXPECT_EQ(0x01, answer[3]);
    bool logged = false;
    // The log ties the code to the CRC check and not to some other refusal.
    for (const std::string& line : sim_->LogLines())
        logged = logged || line.find("bad CRC") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FnSocket, InjectedFaults)
{
    Client c(root_.at("/fn.sock"));
    // An error code for one command, once.
    sim_->InjectError(0x30, 0x02);
    EXPECT_EQ(0x02, c.Exchange(0x30).at(3));
    EXPECT_EQ(0x00, c.Exchange(0x30).at(3));
    // The same after two requests that pass.
    sim_->InjectError(0x30, 0x02, -1, 1, 2);
    // Exchange reads twice but sends one request, so the count of two passes covers two whole
    // exchanges.
    EXPECT_EQ(0x00, c.Exchange(0x30).at(3));
    EXPECT_EQ(0x00, c.Exchange(0x30).at(3));
    EXPECT_EQ(0x02, c.Exchange(0x30).at(3));
    EXPECT_EQ(0x00, c.Exchange(0x30).at(3));
    // A busy module: the first reads after a request are not acknowledged.
    sim_->SetBusyReads(2);
    // Written and read separately, because Exchange gives up at the first empty head.
    c.Write(fnsim::BuildRequest(0x30, {}));
    ssize_t size = 0;
    c.Read(3, size);
    EXPECT_EQ(0, size);
    c.Read(3, size);
    EXPECT_EQ(0, size);
    c.Read(3, size);
    EXPECT_EQ(3, size);
    sim_->SetBusyReads(0);
    // A lost request: nothing is executed and no read is acknowledged.
    sim_->InjectNoAnswer(1);
    c.Write(fnsim::BuildRequest(0x02, {0}));
    c.Read(3, size);
    EXPECT_EQ(0, size);
    // An empty read alone would also fit a busy module; no open document shows that the command
    // did not run.
    EXPECT_EQ(0, sim_->Snapshot().openDoc);
    // A slow answer.
    sim_->SetDelayMs(150);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Exchange(0x30).empty());
    // Exchange makes two reads, so the delay must apply to both: 2 x 150 = 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

bool Logged(const fnsim::Simulator& sim, const std::string& text)
{
    for (const std::string& line : sim.LogLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(FnSocket, DelayedAnswerHoldsOnlyTheFirstReadAfterItsCommand)
{
    Client c(root_.at("/fn.sock"));
    sim_->DelayAnswer(0x02, 300);
    c.Write(fnsim::BuildRequest(0x30, {}));
    ssize_t size = 0;
    auto t0 = std::chrono::steady_clock::now();
    c.Read(3, size);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300)) << "another command";
    c.Write(fnsim::BuildRequest(0x02, {0}));
    // Restarted after the request is sent, so the 300 ms must pass within the read itself.
    t0 = std::chrono::steady_clock::now();
    c.Read(3, size);
    EXPECT_EQ(3, size);
    EXPECT_NE(0, sim_->Snapshot().openDoc);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_TRUE(Logged(*sim_, "answer to command 0x02 gone out after 300 ms"));
    t0 = std::chrono::steady_clock::now();
    c.Read(6, size);
    EXPECT_EQ(6, size);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300)) << "the next read";
}

TEST_F(FnSocket, RepeatedRequestRunsTwiceAndGivesTheSecondAnswer)
{
    Client c(root_.at("/fn.sock"));
    sim_->InjectRepeat(0x02);
    // Byte 3 is the answer's code, which here happens to equal the command's number.
    EXPECT_EQ(0x02, c.Exchange(0x02, {0}).at(3)) << "the document is already open the second time";
    EXPECT_NE(0, sim_->Snapshot().openDoc) << "the first run opened it";
    EXPECT_TRUE(Logged(*sim_, "command 0x02 taken twice (injected), code 0x00 the first time"));
    EXPECT_EQ(0x00, c.Exchange(0x06).at(3)) << "used up";
    EXPECT_EQ(0, sim_->Snapshot().openDoc);
}

TEST_F(FnSocket, ShortAnswerIsCutInAWellFormedFrameAndTheCommandRuns)
{
    Client c(root_.at("/fn.sock"));
    const Bytes full = c.Exchange(0x30);
    ASSERT_EQ(6u + 30u, full.size());
    sim_->InjectShortAnswer(0x30, 7, 2);
    sim_->InjectShortAnswer(0x02, 0);  // start of registration: no data to cut, stays pending
    for (int i = 0; i < 2; ++i) {
        const Bytes cut = c.Exchange(0x30);
        ASSERT_EQ(6u + 7u, cut.size());
        EXPECT_EQ(Bytes(full.begin() + 3, full.begin() + 4 + 7), Bytes(cut.begin() + 3, cut.end() - 2));
        // Rebuilding the frame from the cut data checks that length and CRC were made for the 7
        // bytes, not copied from the full answer.
        EXPECT_EQ(fnsim::BuildAnswer(0x00, Bytes(full.begin() + 4, full.begin() + 4 + 7)), cut);
    }
    EXPECT_EQ(full, c.Exchange(0x30));  // used up
    EXPECT_EQ(0x00, c.Exchange(0x02, {0}).at(3));
    EXPECT_NE(0, sim_->Snapshot().openDoc);  // the command ran
    sim_->ClearFaults();
    EXPECT_EQ(36u, c.Exchange(0x30).size());
}

TEST(FnProgram, ServesUntilTerminated)
{
    TestRoot root;
    const std::string sock = root.at("/fn.sock");
    const std::string state = root.at("/fn.state");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves by exec or _exit only, so it never runs the test's destructors or exit
    // handlers, which would act on the parent's files.
    if (pid == 0) {
        ::execl(FNSIM_PROGRAM, "fnsim", "--socket", sock.c_str(), "--state", state.c_str(), "--fn",
                "9999078900002222", "--error", "0x11:7", "--short-answer", "0x33:5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct stat st;
    // Polls for the socket: the simulator is another process.
    for (int i = 0; i < 200 && ::stat(sock.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        // The inner scope closes this connection before the signal is sent.
        Client c(sock);
        ASSERT_TRUE(c.connected());
        Bytes status = c.Exchange(0x30);
        ASSERT_EQ(36u, status.size());
        EXPECT_EQ("9999078900002222", std::string(status.begin() + 14, status.begin() + 30));
        EXPECT_EQ(6u + 5u, c.Exchange(0x33).size());
        EXPECT_EQ(6u + 17u, c.Exchange(0x33).size());
        EXPECT_EQ(0x07, c.Exchange(0x11, {24, 5, 17, 9, 0}).at(3));
        // Leaves a registration open, so that there is something to save at shutdown.
        EXPECT_EQ(0x00, c.Exchange(0x02, {0}).at(3));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // False if SIGTERM had killed the process outright; it must catch the signal and return by
    // itself.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, ::stat(state.c_str(), &st));  // the open registration was saved
    EXPECT_NE(0, ::stat(sock.c_str(), &st));   // the socket is removed
}

}  // namespace
