// A receipt's close that the module took while the fiscal core could not
// see its answer, end to end with fiscore, fnsim, printsim and ofdsim as
// programs. The core stopped (SIGSTOP) right after the module wrote the
// receipt and continued when its clock is far past the exchange's deadline:
// the answer waiting in the link is the close's (the core's ticks jump over
// the stop through regclock, as the monotonic clock runs on, so the test does
// not wait the stop out). The module given the close twice: its refusal of
// the second is settled from its archive. Either way the receipt is counted,
// printed and sent once, and the next receipt is made.
#include "fiscal_fixture.h"

#include <csignal>
#include <dirent.h>
#include <string>
#include <thread>

namespace {

using namespace fiscal;

constexpr size_t kNvrSales = 217;  // sale receipts in the shift (16-bit)

uint16_t Nvr16(const TestRoot& root, size_t at)
{
    const std::string nvr = root.readFile("/solum_memory_files/solum_nvr.bin");
    return static_cast<uint16_t>(static_cast<uint8_t>(nvr.at(at)) | (static_cast<uint8_t>(nvr.at(at + 1)) << 8));
}

// Continues a stopped process whatever the test's outcome.
struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
};

class FnStall : public PrintedRegister {
protected:
    // fnsim logs every command it takes (-v) into /fnsim.err.
    bool jumpsFormatPauses() const override { return true; }
    // The module takes a while before the close's answer: long enough to
    // find the core waiting for it.
    std::vector<std::string> fnArgs() const override { return {"--delay-answer", "0x16:400"}; }
    void TearDown() override
    {
        ofdsim_.stop();
        PrintedRegister::TearDown();
    }
    // The messages ofdsim took, one file each.
    size_t ofdMessages() const
    {
        size_t n = 0;
        if (DIR* dir = ::opendir(root_.at("/ofd").c_str())) {
            while (const dirent* e = ::readdir(dir))
                n += std::string(e->d_name).rfind("message-", 0) == 0 ? 1 : 0;
            ::closedir(dir);
        }
        return n;
    }
    bool fnLogged(const std::string& text) const
    {
        return ReadWholeFile(root_.at("/fnsim.err")).find(text) != std::string::npos;
    }
    // Starts ofdsim and points the core at it, opens the shift and leaves a
    // sale paid.
    void paidSale()
    {
        root_.mkdirs("/ofd");
        ASSERT_TRUE(ofdsim_.start("ofdsim", {"--port", "0", "--dir", root_.at("/ofd")}, root_.path(), env(),
                                  root_.at("/ofdsim.out")));
        ASSERT_TRUE(WaitForPath(root_.at("/ofd/port"), 5000));
        ASSERT_EQ(0, command(0x12, {"77", "0", "127.0.0.1"}).error);
        ASSERT_EQ(0, command(0x12, {"78", "0", root_.readFile("/ofd/port")}).error);
        ASSERT_EQ(0, command(0x23, {kCashier}).error);
        openSale();
        ASSERT_EQ(0, command(0x44, {}).error);
        ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    }
    // After the close answered `closed`: the core is not fatal, the next
    // receipt is made, and each party holds the first receipt once: the
    // module, the core's counters, the paper and the OFD.
    void expectCountedOnce(const Reply& closed)
    {
        ASSERT_EQ(0, closed.error) << log().substr(log().size() > 6000 ? log().size() - 6000 : 0);
        ASSERT_EQ(10u, closed.fields.size());
        Reply status = command(0x00, {});
        ASSERT_GE(status.fields.size(), 1u);
        EXPECT_EQ(0, std::stoi(status.fields[0])) << "fatal status";
        EXPECT_EQ(1, command(0x31, kPlace).error) << "no receipt left to close";
        sale();

        const uint32_t fd = static_cast<uint32_t>(std::stoul(closed.fields[3]));
        const std::string firstLine = "ФД " + std::to_string(fd) + "  ФП ";
        const std::string nextLine = "ФД " + std::to_string(fd + 1) + "  ФП ";
        // Polls printsim's pages: it writes one once the paper has been still for a moment.
        EXPECT_TRUE(WaitUntil([&] { return PaperText(root_).find(nextLine) != std::string::npos; }, 10000))
            << PaperText(root_);
        const std::string paper = PaperText(root_);
        EXPECT_NE(std::string::npos, paper.find(firstLine)) << paper;
        EXPECT_EQ(paper.find(firstLine), paper.rfind(firstLine)) << "printed twice\n" << paper;
        // Every document up to the next receipt went to the OFD, once. Polls
        // ofdsim's messages, written by another process.
        const size_t documents = fd + 1;
        EXPECT_TRUE(WaitUntil([&] { return ofdMessages() >= documents; }, 15000)) << ofdMessages();
        EXPECT_EQ(documents, ofdMessages());
        stopCore();
        EXPECT_EQ(fd + 1, lastFd());
        uint16_t type = 0;
        const std::vector<Tlv> first = archived(fd, &type);
        EXPECT_EQ(3, type);
        ASSERT_NE(nullptr, Find(first, 1020));
        EXPECT_EQ(1500u, Le(Find(first, 1020)->value));
        EXPECT_EQ(2, Nvr16(root_, kNvrSales));
    }
    ChildProcess ofdsim_;
};

// How long the core's clock runs while it is stopped: just past the
// exchange's 5-s deadline, and far past it and its slack.
class FnStallFor : public FnStall, public testing::WithParamInterface<int> {};

TEST_P(FnStallFor, CoreStoppedAfterTheModuleWroteTheReceiptTakesTheWaitingAnswer)
{
    ASSERT_NO_FATAL_FAILURE(paidSale());
    Reply closed;
    bool answered = false;
    std::thread close([&] { answered = conn_.command(0x31, kPlace, closed, 30000); });
    {
        Continue guard{proc_.pid()};  // should a step below end the test
        // Polls fnsim's log (another process writes it): the module has taken
        // the close and holds its answer for a moment.
        const bool taken = WaitUntil([this] { return fnLogged("command 0x16 ("); }, 15000);
        if (taken) {
            EXPECT_EQ(0, ::kill(proc_.pid(), SIGSTOP));
            EXPECT_TRUE(proc_.stopped()) << "fiscore never stopped";
            // The answer goes into the stopped core's socket.
            EXPECT_TRUE(WaitUntil([this] { return fnLogged("answer to command 0x16 gone out"); }, 5000));
            std::string out;
            EXPECT_EQ(0, RunToEnd("regclock", {"--root", root_.path(), "--jump", std::to_string(GetParam())},
                                  root_.path(), env(), out))
                << out;
            EXPECT_EQ(0, ::kill(proc_.pid(), SIGCONT));
        }
        close.join();
        ASSERT_TRUE(taken) << "the close never reached the module";
    }
    ASSERT_TRUE(answered) << "no answer to the close";
    expectCountedOnce(closed);
}

INSTANTIATE_TEST_SUITE_P(Stops, FnStallFor, testing::Values(6, 33));

// The bus repeats the close after the module took it: the module answers
// the repeat as a document it holds no longer, and the close still answers
// with the receipt's fiscal data.
class FnTakenTwice : public FnStall {
protected:
    std::vector<std::string> fnArgs() const override { return {"--repeat", "0x16"}; }
};

TEST_F(FnTakenTwice, CloseTheModuleTookBeforeAnswersWithTheReceiptsFiscalData)
{
    ASSERT_NO_FATAL_FAILURE(paidSale());
    const Reply closed = command(0x31, kPlace);
    EXPECT_TRUE(fnLogged("command 0x16 taken twice"));
    expectCountedOnce(closed);
}

}  // namespace
