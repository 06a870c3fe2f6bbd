// The client library's printer-status call against the real core with the
// printer simulator: the status word is 0 with paper in and carries the
// no-paper bit without it; the menu's printer check built on it.
#include "bios.h"
#include "fcclient/fclib.h"
#include "fiscal_fixture.h"
#include "menu.h"
#include "varno_root.h"

#include <cstdlib>
#include <memory>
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
    // The menu's check, through a Menu linked to the core as its link
    // thread links it (its screen in this root, its working directory /Varno).
    bool menuPrinterIsOK()
    {
        conn_.close();
        LayOutVarnoRoot(root_);
        char cwd[4096] = {};
        EXPECT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
        EXPECT_EQ(0, ::chdir(root_.at("/Varno").c_str()));
        ::setenv("FISCORE_PORT", std::to_string(port_).c_str(), 1);
        bool ok = false;
        {
            Menu menu;
            menu.biosLinkSetUp();
            EXPECT_TRUE(menu.bios->initConnection());
            ok = menu.printerIsOK();
        }
        ::unsetenv("FISCORE_PORT");
        EXPECT_EQ(0, ::chdir(cwd));
        return ok;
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

TEST_F(PrinterStatusCore, MenuFindsTheReadyPrinterOk)
{
    EXPECT_TRUE(menuPrinterIsOK());
}

TEST_F(NoPaperStatusCore, MenuFindsThePrinterWithoutPaperNotOk)
{
    EXPECT_FALSE(menuPrinterIsOK());
}

TEST_F(NoPaperStatusCore, PrinterWithoutPaperAnswersTheNoPaperBit)
{
    int status = 0;
    ASSERT_EQ(0, printerStatus(status));
    EXPECT_NE(0, status);
    EXPECT_EQ(0x02, status & 0x02) << status;
}
