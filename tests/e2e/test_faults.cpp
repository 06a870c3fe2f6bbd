// Faults around a running register: a printer that goes silent right after
// the module closed a receipt, and a wall clock that jumps back an hour and
// forward a day. Each time the core must keep answering, count every receipt
// once and keep the storage's documents sound.
#include "fiscal_fixture.h"

#include <csignal>
#include <ctime>

namespace {

using namespace fiscal;

// The storage's receipts and the core's sales counter must agree.
template <typename Register>
class Faults : public Register {
protected:
    uint16_t salesCount()
    {
        Reply r = this->command(0x01, {"7"});
        return r.fields.size() >= 2 ? static_cast<uint16_t>(std::stoul(r.fields[1])) : 0xFFFF;
    }
    // Documents of a type in the storage, read with the core stopped.
    int storedOfType(uint16_t wanted)
    {
        int n = 0;
        for (uint32_t fd = 1, last = this->lastFd(); fd <= last; ++fd) {
            uint16_t type = 0;
            this->archived(fd, &type);
            n += type == wanted;
        }
        return n;
    }
    // The status request answers, without a fatal state.
    void sound()
    {
        Reply st;
        ASSERT_TRUE(this->conn_.command(0x00, {}, st, 10000)) << "the core stopped answering\n" << this->log();
        ASSERT_GE(st.fields.size(), 1u);
        EXPECT_EQ("0", st.fields[0]) << "fatal state\n" << this->log();
    }
};

class SilentPrinter : public Faults<PrintedRegister> {};

TEST_F(SilentPrinter, AReceiptClosedInTheModuleIsCountedOnceAndTheCoreRecovers)
{
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    ASSERT_EQ(0, command(0x42, {kGoods, "", "1", "10.00", "0"}).error);
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "10.00"}).error);
    // The printer stops at the closing block's first line, once the module
    // has the receipt: the simulator stops itself there (stopped from here
    // after the module's answer, it raced the core, which could print the
    // whole block before the stop).
    ASSERT_EQ(0, ::kill(printsim_.pid(), SIGUSR1));
    ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", 0x41, 0x31, kPlace)));
    ASSERT_TRUE(printsim_.stopped()) << "the printer never stopped\n" << log();
    ASSERT_NE(std::string::npos, log().find("receipt completed in the storage"))
        << "the printer stopped before the module took the receipt\n" << log();
    // The scenario: the printer stays silent for 3 s while the core waits on it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(0, ::kill(printsim_.pid(), SIGCONT));
    // The close is answered once the printer is back, and only once.
    Reply close;
    ASSERT_TRUE(conn_.readReply(close, 60000)) << "no answer to the close\n" << log();
    EXPECT_EQ(0, close.error) << log();
    ASSERT_NO_FATAL_FAILURE(sound());
    EXPECT_EQ(1, salesCount());
    // The register goes on: the next receipt closes and is counted.
    sale();
    EXPECT_EQ(2, salesCount());
    stopCore();
    EXPECT_EQ(2, storedOfType(3)) << "receipts in the storage";
}

class ClockJumps : public Faults<FiscalRegister> {};

TEST_F(ClockJumps, BackAnHourAndForwardADay)
{
    sale();
    // An hour back: the module refuses a document dated before its last
    // one; the core passes the refusal on and counts nothing.
    setClock(::time(nullptr) - 3600);
    Reply open = command(0x30, {"2", "1", kCashier});
    EXPECT_GE(open.error, 0x41) << "a receipt dated before the last document";
    EXPECT_LE(open.error, 0x63);
    ASSERT_NO_FATAL_FAILURE(sound());
    command(0x32, {});
    EXPECT_EQ(1, salesCount());
    // A day forward: the shift is over 24 hours; it closes, a new one opens
    // and sells. A minute past the day, so the shift's age is over 24 hours
    // even when it opened within the same second as the jump.
    setClock(::time(nullptr) + 86400 + 60);
    EXPECT_EQ(0x0A, command(0x30, {"2", "1", kCashier}).error);
    ASSERT_NO_FATAL_FAILURE(sound());
    command(0x32, {});
    ASSERT_EQ(0, command(0x21, {kCashier}).error) << log();
    ASSERT_EQ(0, command(0x23, {kCashier}).error) << log();
    sale();
    EXPECT_EQ(1, salesCount());
    ASSERT_NO_FATAL_FAILURE(sound());
    // The storage: two receipts, one shift close, and no document dated
    // before the one ahead of it.
    stopCore();
    EXPECT_EQ(2, storedOfType(3));
    EXPECT_EQ(1, storedOfType(5));
    for (uint32_t fd = 2, last = lastFd(); fd <= last; ++fd) {
        uint16_t type = 0;
        const std::vector<Tlv> earlier = archived(fd - 1, &type), later = archived(fd, &type);
        const Tlv* a = Find(earlier, 1012);
        const Tlv* b = Find(later, 1012);
        if (a && b) {
            EXPECT_LE(Le(a->value), Le(b->value)) << "document " << fd << " is dated before document " << fd - 1;
        }
    }
}

}  // namespace
