// State files that cannot be saved, end to end: the fiscal core and the FN
// simulator as programs, the protocol over TCP. A failed save answers an
// error, is logged and puts the register in its fatal state; after the fault
// is gone and the core restarted (killed, as by a power cut), the shift
// counters hold exactly the receipts the module took.
//
// Faults come from the writer's test hook (FISCORE_SAVE_FAULT names a file
// whose presence fails saves after the count it holds) and from a real
// full file system: a 1-MB tmpfs mounted on the state directory (the hook
// stands in where mounting is not allowed).
#include "fiscal_fixture.h"

#include <cmath>
#include <fcntl.h>
#include <sys/mount.h>

namespace {

using namespace fiscal;

class FailedSaves : public FiscalRegister {
protected:
    std::map<std::string, std::string> env() const override
    {
        auto e = FiscalRegister::env();
        e["FISCORE_SAVE_FAULT"] = root_.at("/save.fault");
        return e;
    }
    // Saves fail from now on, after `letThrough` more.
    void fault(int letThrough) { root_.writeFile("/save.fault", std::to_string(letThrough)); }
    void clearFault() { ::unlink(root_.at("/save.fault").c_str()); }

    uint16_t fatalStatus()
    {
        Reply st = command(0x00, {});
        return st.fields.empty() ? 0xFFFF : static_cast<uint16_t>(std::stoul(st.fields[0]));
    }
    // The core's shift counters: sales receipts and their sum in kopecks.
    std::pair<int, uint64_t> counted()
    {
        Reply sales = command(0x01, {"7"});
        Reply sums = command(0x01, {"3"});
        uint64_t sum = 0;
        for (size_t i = 1; i < sums.fields.size(); ++i)
            sum += static_cast<uint64_t>(std::llround(std::stod(sums.fields[i]) * 100));
        return {sales.fields.size() >= 2 ? std::stoi(sales.fields[1]) : -1, sum};
    }
    // Receipts the module holds in its open shift, asked with the core stopped.
    int moduleReceipts()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        Bytes shift;
        EXPECT_EQ(0, fn.exchange(0x10, {}, &shift));
        return shift.size() >= 5 ? shift[3] | (shift[4] << 8) : -1;
    }
    // After a power cut and a start with the fault gone: no fatal state, and
    // the shift counts each receipt of the module once, at 15.00 each.
    // Returns the module's receipts.
    int expectCountedOnceAfterRestart()
    {
        killCore();
        clearFault();
        startCoreD();
        EXPECT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error) << log();
        EXPECT_EQ(0, fatalStatus()) << log();
        const auto kept = counted();
        stopCore();
        const int receipts = moduleReceipts();
        EXPECT_EQ(receipts, kept.first) << "sales counted in the shift";
        EXPECT_EQ(static_cast<uint64_t>(receipts) * 1500, kept.second) << "sales sum of the shift";
        startCoreD();
        EXPECT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
        return receipts;
    }
    // The Z report prints the shift's sales: count and sum.
    void expectZReport(int receipts)
    {
        ASSERT_EQ(0, command(0x21, {kCashier}).error) << log();
        char total[16];
        std::snprintf(total, sizeof total, "%d.00", receipts * 15);
        const std::string line = "  ПРИХОД                 *" + std::to_string(receipts);
        const std::string z = paper(true);
        const size_t at = z.rfind(line);
        ASSERT_NE(at, std::string::npos) << z;
        const std::string rest = z.substr(at, z.find('\n', at) - at);
        EXPECT_NE(rest.find(total), std::string::npos) << rest;
    }
};

// The close of the second sale meets a failing save after k saves went
// through: before the module takes the receipt, between its taking it and
// the counters, and after.
class FailedSaveInClose : public FailedSaves, public ::testing::WithParamInterface<int> {};

TEST_P(FailedSaveInClose, AnswersAnErrorStopsFiscalWorkAndCountsTheReceiptOnce)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);

    fault(GetParam());
    const Reply close = command(0x31, kPlace);
    const std::string text = log();
    const std::string tail = " not saved: fatal state until restart";
    const size_t failed = text.find(tail);
    ASSERT_NE(failed, std::string::npos) << "no save failed in the close\n" << text;
    const std::string diag = "solum_diagNvr.bin";
    // Only the diagnostic record written after the reply was decided may fail
    // under a reply of 00: the document itself was recorded whole.
    if (close.error == 0)
        EXPECT_EQ(diag, text.substr(failed - diag.size(), diag.size())) << "a close not saved answered 00\n" << text;
    else
        EXPECT_LE(close.fields.size(), 2u) << "an unrecorded receipt's number or fiscal sign in the reply";
    EXPECT_EQ(1, fatalStatus() & 1) << "fatal state bit 0";
    EXPECT_EQ(0x20, command(0x30, {"2", "1", kCashier}).error) << "the next fiscal command";
    EXPECT_EQ(0x20, command(0x21, {kCashier}).error);

    const int receipts = expectCountedOnceAfterRestart();
    EXPECT_GE(receipts, 1);
    expectZReport(receipts);
}

INSTANTIATE_TEST_SUITE_P(SavesLetThrough, FailedSaveInClose, ::testing::Range(0, 9));

// The state directory on a 1-MB file system, filled after one sale.
class FullDisk : public FailedSaves {
protected:
    void prepareRoot() override
    {
        root_.mkdirs("/solum_memory_files");
        mounted_ = ::mount("tmpfs", root_.at("/solum_memory_files").c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        if (!mounted_)
            std::printf("no tmpfs here: the writer's hook stands in for the full disk\n");
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(root_.at("/solum_memory_files").c_str(), MNT_DETACH);
    }
    void fill()
    {
        if (!mounted_) {
            fault(0);
            return;
        }
        const std::string filler = root_.at("/solum_memory_files/filler");
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void freeSpace()
    {
        ::unlink(root_.at("/solum_memory_files/filler").c_str());
        clearFault();
    }
    bool mounted_ = false;
};

TEST_F(FullDisk, SecondSaleIsRefusedAndTheShiftStaysTrue)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    fill();

    // The sale a cashier would try: it must not be confirmed, and the
    // register must refuse fiscal work from then on.
    const Reply open = command(0x30, {"2", "1", kCashier});
    const Reply item = command(0x42, {kGoods, "", "1.5", "10.00", "0"});
    command(0x44, {});
    command(0x47, {"0", "20.00"});
    const Reply close = command(0x31, kPlace);
    EXPECT_NE(0, close.error) << log();
    EXPECT_TRUE(open.error != 0 || item.error != 0) << "the sale went on after a save failed";
    // Refused for the state directory, not for the module or its link.
    EXPECT_EQ(0x20, open.error != 0 ? open.error : item.error);
    EXPECT_EQ(1, fatalStatus() & 1);
    EXPECT_NE(log().find("No space left on device"), std::string::npos);
    EXPECT_EQ(0x20, command(0x21, {kCashier}).error);

    // Power cut, space freed, restart.
    killCore();
    freeSpace();
    EXPECT_EQ(1, moduleReceipts()) << "the module took a sale that was refused";
    startCoreD();
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error) << log();
    EXPECT_EQ(0, fatalStatus()) << log();
    EXPECT_EQ(1, counted().first);
    EXPECT_EQ(1500u, counted().second);

    // The register works again, and its Z report is right.
    sale();
    expectZReport(2);
}

}  // namespace
