// The OFD link stepped state by state against the `ofdsim` program on
// 127.0.0.1 and the storage module in-process: the message reaches the
// server behind its header, the answer comes back into the module, and the
// faulty servers (silent, split, short, refusing) get what they should. The
// test plays the main cycle, which reads the messages for the link. The
// tick source is driven by hand, so the 300-s resend takes no time.
#include "test_ofd_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ofdtest;

namespace {

enum { FETCH = 0, CONNECT = 1, SEND = 2, RECEIVE = 3 };

std::string BinDir()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

class OfdLink : public OfdCore {
protected:
    void TearDown() override
    {
        StopOfd();
        Network_OfdLinkReset();
        Network_SetOfd("", 0);
        ofdSettings.done();
        OfdCore::TearDown();
    }
    void StartOfd(const std::string& mode, bool resetLink = true)
    {
        dir_ = root_.at("/ofd");
        ::mkdir(dir_.c_str(), 0755);
        ::unlink((dir_ + "/port").c_str());
        const std::string program = BinDir() + "/ofdsim";
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::execl(program.c_str(), "ofdsim", "--port", port_ ? std::to_string(port_).c_str() : "0", "--dir",
                    dir_.c_str(), "--mode", mode.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls for the port file: the simulator is another process.
        for (int i = 0; i < 500 && Text("/port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = static_cast<uint16_t>(std::atoi(Text("/port").c_str()));
        ASSERT_NE(0, port_) << "ofdsim did not start: " << program;
        Network_SetOfd("127.0.0.1", port_);
        if (resetLink)
            Network_OfdLinkReset();
    }
    void StopOfd()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string Text(const std::string& name) const { return ReadWholeFile(dir_ + name); }
    size_t Received() const
    {
        size_t n = 0;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (struct dirent* e = ::readdir(d))
                n += std::string(e->d_name).rfind("message-", 0) == 0;
            ::closedir(d);
        }
        return n;
    }
    // The server writes what it got in its own process: this polls its
    // directory.
    bool WaitReceived(size_t n)
    {
        for (int i = 0; i < 300 && Received() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Received() == n;
    }
    // Steps the link until it is in `state`; false after `limit` steps.
    bool StepUntil(int state, int limit = 100)
    {
        for (int i = 0; i < limit; ++i)
            if (Network_OfdLinkStep() == state)
                return true;
        return false;
    }
    // The link asks for the next message; the test, as the main cycle,
    // serves the request; the link takes the answer.
    int Fetch()
    {
        EXPECT_EQ(FETCH, Network_OfdLinkStep());
        EXPECT_TRUE(OFDRelay_ServeLink());
        return Network_OfdLinkStep();
    }
    // Sends the next message and brings its answer back into the module.
    void ExchangeOne()
    {
        ASSERT_EQ(SEND, Fetch());
        ASSERT_TRUE(StepUntil(RECEIVE));
        ASSERT_TRUE(StepUntil(FETCH));
        ASSERT_EQ(1u, CommandBuffer_OfdAnswerCount());
        ASSERT_TRUE(OFDRelay_ServeAnswer());
    }
    std::string dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

TEST_F(OfdLink, MessageReachesTheServerAndItsReceiptLeavesTheQueue)
{
    RegisterAndOpenShift();
    StartOfd("answer");
    ExchangeOne();
    EXPECT_EQ(1u, Queued());
    EXPECT_EQ(0u, ConfirmationTimer.load());
    ExchangeOne();
    EXPECT_EQ(0u, Queued());
    // Nothing more to send.
    EXPECT_EQ(FETCH, Fetch());

    ASSERT_TRUE(WaitReceived(2));
    const std::string first = Text("/message-0001.bin");
    const Bytes message = MessageOf(1);
    ASSERT_EQ(30 + message.size(), first.size());
    EXPECT_EQ(std::string("\x2A\x08\x41\x0A\x81\xA2\x01\x05", 8), first.substr(0, 8));
    EXPECT_EQ(std::string(kFn), first.substr(8, 16));
    EXPECT_EQ(message.size(), static_cast<size_t>(uint8_t(first[24]) | (uint8_t(first[25]) << 8)));
    EXPECT_EQ(std::string("\x14\x00\x00\x00", 4), first.substr(26, 4));
    EXPECT_EQ(std::string(message.begin(), message.end()), first.substr(30));
    const std::string log = Text("/ofdsim.log");
    EXPECT_EQ(std::string::npos, log.find("mismatch")) << log;
    // One connection for both: it is kept open between messages.
    EXPECT_EQ(std::string::npos, log.find("connection 2")) << log;
}

// The link reads nothing itself: its messages come from the source the core
// set. Without one it has nothing to send and stays at fetching, however
// many messages the module holds; with the source back the next fetch sends.
TEST_F(OfdLink, WithoutItsMessageSourceTheLinkStaysAtFetching)
{
    RegisterAndOpenShift();
    StartOfd("answer");
    struct SourceBack {
        ~SourceBack() { Network_SetMessageSource(OFDRelay_AskMessage, OFDRelay_CancelAsk); }
    } back;
    Network_SetMessageSource(nullptr, nullptr);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(FETCH, Network_OfdLinkStep()) << "step " << i;
    EXPECT_FALSE(OFDRelay_LinkAsking());
    Network_OfdLinkReset();  // no request to drop: nothing to call

    Network_SetMessageSource(OFDRelay_AskMessage, OFDRelay_CancelAsk);
    EXPECT_EQ(SEND, Fetch());
}

TEST_F(OfdLink, SilentServerGetsTheMessageAgainAfter300Seconds)
{
    RegisterAndOpenShift();
    StartOfd("silent");
    ASSERT_EQ(SEND, Fetch());
    ASSERT_TRUE(StepUntil(RECEIVE));
    ASSERT_TRUE(WaitReceived(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RECEIVE, Network_OfdLinkStep());
    Platform_TicksAdvance(OFD_CONFIRMATION_TICKS - 100);
    EXPECT_EQ(RECEIVE, Network_OfdLinkStep());
    Platform_TicksAdvance(100);
    EXPECT_EQ(SEND, Network_OfdLinkStep());
    EXPECT_EQ(RECEIVE, Network_OfdLinkStep());
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_EQ(Text("/message-0001.bin"), Text("/message-0002.bin"));
    EXPECT_EQ(std::string::npos, Text("/ofdsim.log").find("connection 2"));
    EXPECT_EQ(2u, Queued());
}

TEST_F(OfdLink, AnswerSplitAcrossSegmentsIsReassembled)
{
    RegisterAndOpenShift();
    StartOfd("split");
    ExchangeOne();
    EXPECT_EQ(1u, Queued());
    EXPECT_TRUE(sim_->Snapshot().archive[0].confirmed);
}

TEST_F(OfdLink, AnswerShorterThanItsHeaderIsRefused)
{
    RegisterAndOpenShift();
    StartOfd("short");
    ASSERT_EQ(SEND, Fetch());
    ASSERT_TRUE(StepUntil(RECEIVE));
    // The 20 bytes come; the rest never does.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(RECEIVE, Network_OfdLinkStep());
    Platform_TicksAdvance(OFD_ANSWER_WAIT_TICKS);
    EXPECT_EQ(FETCH, Network_OfdLinkStep());
    EXPECT_EQ(0u, CommandBuffer_OfdAnswerCount());
    EXPECT_EQ(2u, Queued());
    // The message goes again, on a new connection, when its receipt is overdue.
    EXPECT_EQ(FETCH, Fetch());
    Platform_TicksAdvance(OFD_CONFIRMATION_TICKS);
    EXPECT_EQ(SEND, Fetch());
    EXPECT_EQ(CONNECT, Network_OfdLinkStep());
    EXPECT_EQ(SEND, Network_OfdLinkStep());
    EXPECT_EQ(RECEIVE, Network_OfdLinkStep());
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_EQ(Text("/message-0001.bin"), Text("/message-0002.bin"));
}

TEST_F(OfdLink, RefusedConnectionIsRetriedUntilTheServerListens)
{
    RegisterAndOpenShift();
    StartOfd("refuse");
    ASSERT_EQ(SEND, Fetch());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CONNECT, Network_OfdLinkStep());
    EXPECT_FALSE(ofdSettings.checkConnected());
    Run(0xA5);
    EXPECT_EQ("0\x1C", ReplyData(0));
    // The same port starts answering.
    StopOfd();
    StartOfd("answer", false);
    ASSERT_TRUE(StepUntil(SEND, 20));
    ASSERT_TRUE(StepUntil(RECEIVE));
    ASSERT_TRUE(StepUntil(FETCH));
    ASSERT_TRUE(OFDRelay_ServeAnswer());
    EXPECT_EQ(1u, Queued());
    Run(0xA5);
    EXPECT_EQ("1\x1C", ReplyData(1));
}

TEST_F(OfdLink, NewAddressReconnectsBeforeTheNextSend)
{
    RegisterAndOpenShift();
    StartOfd("answer");
    ExchangeOne();
    // Same server, another name for it: the link closes and connects again.
    Network_SetOfd("localhost", port_);
    ExchangeOne();
    EXPECT_EQ(0u, Queued());
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_NE(std::string::npos, Text("/ofdsim.log").find("connection 2"));
}

// Between messages the link does not ask over and over: having been told
// that there is nothing to send, it waits, not asking, until the main cycle
// notes a change (a command's end); then it asks at once and the new
// document reaches the server. On real ticks, with the link on a thread of
// its own as in the core.
TEST_F(OfdLink, WithNothingToSendTheLinkWaitsForAChangeAndThenAsksAtOnce)
{
    RegisterAndOpenShift();
    StartOfd("answer");
    ExchangeOne();
    ExchangeOne();
    ASSERT_EQ(0u, Queued());
    // The link's request answered "no message" while the ticks are still the test's.
    EXPECT_EQ(FETCH, Network_OfdLinkStep());
    ASSERT_TRUE(OFDRelay_ServeLink());

    struct WaitHook {
        WaitHook() { Network_SetMessageWait(OFDRelay_AwaitChange); }
        ~WaitHook() { Network_SetMessageWait(nullptr); }
    } hook;
    Platform_TicksSetManual(false);
    std::atomic<bool> stop{false};
    std::atomic<int> linkTid{0};
    std::thread link([&] {
        linkTid = CurrentThreadId();
        while (!stop)
            Network_OfdLinkStep();
    });
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& link;
        ~Joiner()
        {
            stop = true;
            OFDRelay_CancelAsk();  // ends a wait for a change
            link.join();
        }
    } joiner{stop, link};
    // Polls for the thread's id: the thread writes it itself.
    for (int i = 0; i < 500 && linkTid == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(0, linkTid.load());
    // The link took the answer and sleeps on its condition, not asking: the
    // old pause between requests was a plain sleep, followed by a request.
    ASSERT_TRUE(ThreadWaitsOnFutex(linkTid));
    EXPECT_FALSE(OFDRelay_LinkAsking());

    // A shift closed: its message waits in the module; the command's end is noted.
    uint8_t date[7];
    Date7(date, 17, 18);
    ASSERT_EQ(0u, FN_StartShift(1, date));
    uint16_t shift = 0;
    uint32_t fd = 0, fpd = 0;
    ASSERT_EQ(0u, FN_EndShift(2, 1, &shift, &fd, &fpd, nullptr));
    ASSERT_EQ(1u, Queued());
    OFDRelay_NoteChange();
    // Polls for the request: the link thread makes it.
    for (int i = 0; i < 500 && !OFDRelay_LinkAsking(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(OFDRelay_LinkAsking());
    ASSERT_TRUE(OFDRelay_ServeLink());
    ASSERT_TRUE(WaitReceived(3));
    EXPECT_EQ(30 + MessageOf(fd).size(), Text("/message-0003.bin").size());
}

}  // namespace
