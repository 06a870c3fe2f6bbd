// The client library's printer-status call against the real core with the
// printer simulator: the status word is 0 with paper in and carries the
// no-paper bit without it.
#include "bios.h"
#include "fcclient/fclib.h"
#include "fiscal_fixture.h"

#include <mutex>

namespace {

class PrinterStatusCore : public Fiscore {
protected:
    void prepareRoot() override { fiscal::StartPrintsim(printsim_, root_, env(), printerOptions_); }
    // The status word as the menu asks it: under the client lock of BIOS.
    int printerStatus(int& status)
    {
        conn_.close();
        libSetIP("127.0.0.1");
        libSetPort(port_);
        libSetPasswd(COUNTRY_RUSSIA);
        std::lock_guard<std::mutex> lock(BIOS::commandMutex());
        return getPrinterStatus(status);
    }
    std::vector<std::string> printerOptions_;
    ChildProcess printsim_;
};

class NoPaperStatusCore : public PrinterStatusCore {
protected:
    NoPaperStatusCore() { printerOptions_ = {"--no-paper"}; }
};

}  // namespace

TEST_F(PrinterStatusCore, ReadyPrinterAnswersZero)
{
    int status = -1;
    ASSERT_EQ(0, printerStatus(status));
    EXPECT_EQ(0, status);
}

TEST_F(NoPaperStatusCore, PrinterWithoutPaperAnswersTheNoPaperBit)
{
    int status = 0;
    ASSERT_EQ(0, printerStatus(status));
    EXPECT_NE(0, status);
    EXPECT_EQ(0x02, status & 0x02) << status;
}
