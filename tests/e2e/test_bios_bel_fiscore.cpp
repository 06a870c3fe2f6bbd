// The Belarusian side against the real fiscal core: the next document
// number comes from 0x02 request 8 of its state record, and the Belarusian
// codes, which the core does not serve, are refused with 02 and change
// nothing there.
#include "bios.h"
#include "fcclient/fclib.h"
#include "fiscal_fixture.h"
#include "logstore/logstore.h"

#include <cstdlib>

namespace {

class BiosBelFiscore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        const Reply r = command(0x02, {"8"});
        ASSERT_EQ(0, r.error);
        ASSERT_GE(r.fields.size(), 2u);
        next_ = std::atoi(r.fields[1].c_str());
        conn_.close();
        root_.mkdirs("/Varno");
        libSetTimeouts(3000, 30000);
    }
    void connect(BIOS& bios)
    {
        bios.setIP("127.0.0.1");
        bios.setPort(port_);
        bios.setPass(COUNTRY_RUSSIA);
        bios.setErrors(COUNTRY_BELARUS);
        ASSERT_TRUE(bios.initConnection());
    }
    // What the core reports of itself: status words and the next number.
    std::vector<int> state()
    {
        int fatal = -1, status = -1, doc = -1;
        EXPECT_EQ(0, getStatusFlags(fatal, status, doc));
        char buf[32] = {0};
        EXPECT_EQ(0, getKKTInfoNum(8, 1, buf, sizeof buf));
        return {fatal, status, doc, std::atoi(buf)};
    }
    int next_ = -1;
};

TEST_F(BiosBelFiscore, NextDocumentNumberIsTheCoresAndBelarusianCodesAreRefused)
{
    BIOS bios;
    connect(bios);
    ASSERT_GT(next_, 0);
    EXPECT_EQ(next_, bios.bel()->getNextDocNum());

    const std::vector<int> before = state();
    CloseDocResult_By closed;
    int fatal = 0, current = 0, doc = 0, skno = 0;
    const double sums[16] = {};
    std::string text;
    const int codes[] = {
        libOpenDocument_By(2, 16, 0, 1, "c", 11),
        libOpenShift_By(),
        libCloseDocument_By(1, closed),
        libCancelDocument_By(1, "x", sums),
        libSetSettingsKSA_By(32, 2, "x"),
        libGetStatusFlags_By(fatal, current, doc, skno),
        libBLRPrintControlTapeFromECT(),
        getStrServiceInfoSKNO(100, 1, text),
    };
    for (int c : codes)
        EXPECT_EQ(2, c);
    EXPECT_FALSE(bios.bel()->openShift());
    EXPECT_EQ(before, state());
    EXPECT_EQ(next_, bios.bel()->getNextDocNum());
}

}  // namespace
