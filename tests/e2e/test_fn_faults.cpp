// The storage module failing under a sale, end to end: the fiscal core and
// the FN simulator as programs, the protocol over TCP. A refused batch of a
// receipt's data must never let the receipt be completed without it; a hung
// module must not hang the core. The module's archive and the core's state
// files are read while the core is stopped.
#include "fiscal_fixture.h"

#include <chrono>
#include <csignal>
#include <string>

namespace {

using namespace fiscal;

constexpr uint16_t kDocReceipt = 3;
constexpr size_t kNvrSales = 217;     // sale receipts in the shift (16-bit)
constexpr size_t kNvrAnnulled = 221;  // annulled receipts (16-bit)
constexpr int kFatalFnLink = 0x04;    // status word: the module's link failed

uint16_t Nvr16(const TestRoot& root, size_t at)
{
    const std::string nvr = root.readFile("/solum_memory_files/solum_nvr.bin");
    return static_cast<uint16_t>(static_cast<uint8_t>(nvr.at(at)) | (static_cast<uint8_t>(nvr.at(at + 1)) << 8));
}

class FnFaults : public FiscalRegister {
protected:
    std::vector<std::string> fnArgs() const override { return fnArgs_; }
    // Opens the shift and runs the module again with these fault options, the
    // core stopped meanwhile so that it never sees the module go.
    void restartFnWith(const std::vector<std::string>& args)
    {
        ASSERT_EQ(0, command(0x23, {kCashier}).error);  // the shift, before any fault
        stopCore();
        fnsim_.stop();
        fnArgs_ = args;
        startFn();
        before_ = lastFd();
        sales_ = Nvr16(root_, kNvrSales);
        annulled_ = Nvr16(root_, kNvrAnnulled);
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    // After the core has stopped: the receipts that reached the module since
    // restartFnWith, each with its cashier.
    void expectOneWholeReceipt()
    {
        const uint32_t last = lastFd();
        ASSERT_EQ(before_ + 1, last) << "the module holds one receipt more, no other document";
        uint16_t type = 0;
        const auto tlvs = archived(last, &type);
        EXPECT_EQ(kDocReceipt, type);
        const Tlv* cashier = Find(tlvs, 1021);
        ASSERT_NE(nullptr, cashier) << "the receipt lacks its cashier";
        EXPECT_EQ(kCashier, std::string(cashier->value.begin(), cashier->value.end()));
        EXPECT_EQ(sales_ + 1, Nvr16(root_, kNvrSales));
    }
    Reply commandWithin(uint8_t code, const std::vector<std::string>& fields, int timeoutMs, long* elapsedMs)
    {
        const auto t0 = std::chrono::steady_clock::now();
        Reply r;
        EXPECT_TRUE(conn_.command(code, fields, r, timeoutMs)) << "no reply to " << int(code);
        *elapsedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        return r;
    }

    std::vector<std::string> fnArgs_;
    uint32_t before_ = 0;
    uint16_t sales_ = 0, annulled_ = 0;
};

TEST_F(FnFaults, RefusedBatchFailsTheReceiptThatIsAnnulledAndMadeAgain)
{
    // The first document data after the restart (the open's cashier) is refused.
    restartFnWith({"--error", "0x07:0x02"});
    // The refusal is answered by the command whose data it was, by the next
    // one that brings data of the receipt, or at the latest by the close; the
    // receipt is never completed, also when the close is repeated.
    const std::vector<std::pair<uint8_t, std::vector<std::string>>> steps = {
        {0x30, {"2", "1", kCashier}}, {0x42, {kGoods, "", "1.5", "10.00", "0"}}, {0x44, {}},
        {0x47, {"0", "20.00"}}, {0x31, kPlace}, {0x31, kPlace}};
    int first = 0;
    for (const auto& step : steps) {
        const int error = command(step.first, step.second).error;
        if (!first)
            first = error;
        if (step.first == 0x31) {
            EXPECT_NE(0, error) << "a receipt without its cashier was completed";
        } else if (first && !(step.first == 0x44 && error == 0)) {
            // The subtotal brings the module nothing: once a line before it
            // answered the refusal, it may pass (the close never does).
            EXPECT_TRUE(error == 0x42 || error == 1) << int(step.first) << ": " << error;
        }
    }
    EXPECT_EQ(0x42, first) << "the module's refusal";
    EXPECT_EQ(0, command(0x00, {}).error) << "the core still answers";

    // Annulled, and made again whole.
    ASSERT_EQ(0, command(0x32, {}).error);
    sale();
    stopCore();
    expectOneWholeReceipt();
    EXPECT_EQ(annulled_ + 1, Nvr16(root_, kNvrAnnulled));
}

// Continues a stopped process whatever the test's outcome.
struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
};

TEST_F(FnFaults, HungModuleGivesAnErrorInSecondsAndTheReceiptIsCountedOnce)
{
    restartFnWith({});
    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    // A storage request sends the receipt's queued data on first, so the
    // module holds all of it before it hangs.
    ASSERT_EQ(0, command(0x78, {"2"}).error);

    ASSERT_EQ(0, ::kill(fnsim_.pid(), SIGSTOP));
    {
        Continue guard{fnsim_.pid()};
        ASSERT_TRUE(fnsim_.stopped()) << "fnsim never stopped";
        long ms = 0;
        Reply r = commandWithin(0x31, kPlace, 40000, &ms);
        EXPECT_EQ(0x62, r.error) << "the link error";
        // Two exchanges of 5 s each (the status asked before every command
        // and the close's own): far from the transport's own 150 s each.
        EXPECT_LT(ms, 2 * 5000 + 3000);

        // Another connection is served meanwhile; the status shows the link failed.
        conn_.close();
        ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 5000));
        Reply status = commandWithin(0x00, {}, 15000, &ms);
        ASSERT_EQ(0, status.error);
        ASSERT_GE(status.fields.size(), 3u);
        EXPECT_TRUE(std::stoi(status.fields[0]) & kFatalFnLink) << status.fields[0];
        EXPECT_LT(ms, 11000);
        EXPECT_GE(ext(), 0) << "0x06 is answered too";
    }

    // The module answers again: the close completes, once.
    Reply closed;
    ASSERT_TRUE(conn_.command(0x31, kPlace, closed, 15000));
    ASSERT_EQ(0, closed.error) << log().substr(log().size() > 6000 ? log().size() - 6000 : 0);
    EXPECT_EQ(0, std::stoi(command(0x00, {}).fields.at(0)) & kFatalFnLink);
    EXPECT_EQ(1, command(0x31, kPlace).error) << "no receipt left to close";
    stopCore();
    expectOneWholeReceipt();
    EXPECT_EQ(annulled_, Nvr16(root_, kNvrAnnulled));
}

}  // namespace
