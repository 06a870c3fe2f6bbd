// The dispatcher's own rules: unknown codes, the fatal-state refusal, the
// extended error kept for command 06, packet-mode replies, no-reply codes.
#include "dispatch_harness.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        coretest::ResetCoreState(0x02);  // not fiscalised: no storage module check
        channel_.Attach();
    }
    void TearDown() override
    {
        channel_.Detach();
        DocFormMode = 0;
        FatalStatus = 0;
    }
    // Runs one command through the dispatcher as the main cycle would.
    void run(uint8_t code, const std::string& data = "") { channel_.Dispatch(code, data); }
    // Error code digits of reply i.
    std::string error(size_t i) const { return replies.at(i).substr(4, 2); }
    TestRoot root_;
    coretest::CommandChannel channel_;
    std::vector<std::string>& replies = channel_.replies;
};

} // namespace

TEST_F(Dispatcher, UnknownAndOutOfTableCodesGetError02)
{
    for (uint8_t code : {0x07, 0x22, 0xB6, 0xFF}) {
        replies.clear();
        run(code);
        ASSERT_EQ(replies.size(), 1u) << int(code);
        EXPECT_EQ(error(0), "02") << int(code);
        EXPECT_EQ(is_cmd_active, 0);
    }
}

TEST_F(Dispatcher, NoOperationsReplySuccessWithoutDataAndA2StaysSilent)
{
    run(0x65);
    run(0x66);
    run(0xA2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].substr(2, 4), "6500");
    EXPECT_EQ(replies[0][6], '\x03');
    EXPECT_EQ(replies[1].substr(2, 4), "6600");
    EXPECT_EQ(is_cmd_active, 0);
}

TEST_F(Dispatcher, FatalStateRefusesZeroingTheDrawerAndChangesNothing)
{
    nvr[185] = 0x10;
    FatalStatus = 0x40;
    run(0x54);
    EXPECT_EQ(error(0), "20");
    EXPECT_EQ(nvr[185], 0x10);
    FatalStatus = 0;
    run(0x54);
    EXPECT_EQ(error(1), "00");
    EXPECT_EQ(nvr[185], 0);
}

TEST_F(Dispatcher, ExtendedErrorIsClearedByEveryCommandButItsQuery)
{
    StatusErrorExt = 37;
    run(0x06);  // its handler is not built yet; the dispatcher must not clear first
    EXPECT_EQ(StatusErrorExt, 37);
    run(0x65);
    EXPECT_EQ(StatusErrorExt, 0);
}

TEST_F(Dispatcher, PacketModeAnswersOnlyFailuresOfPacketCommands)
{
    DocFormMode = 0x02;
    CurrCmdToExec = 0x42;
    is_cmd_active = 1;
    CmdData = CmdCashSoftData;
    CmdDataSize = 0;
    CmdEndProc(0x42, 0);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(is_cmd_active, 0);

    is_cmd_active = 1;
    CmdEndProc(0x42, 3);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(error(0), "03");
    EXPECT_EQ(ReturnFlag & 0x02, 0x02);

    // A command outside the packet set is answered as usual.
    run(0x65);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(error(1), "00");

    // The close command leaves packet mode before its own reply.
    run(0x31);
    EXPECT_EQ(DocFormMode & 0x02, 0);
    EXPECT_EQ(replies.size(), 3u);
}

TEST_F(Dispatcher, DiagnosticRecordHoldsTheLastResult)
{
    run(0xB6);
    EXPECT_EQ(diagNvr[2], 0x02);
    EXPECT_EQ(diagNvr[3], 0x00);
}

TEST_F(Dispatcher, LogTextsOfCommandsAndErrors)
{
    EXPECT_STREQ(PrintCommandDescription(0x30), "Открыть документ");
    EXPECT_STREQ(PrintCommandDescription(0xEE), "Неизвестная команда");
    EXPECT_STREQ(PrintErrorDescription(0x07), "Ошибка контрольной суммы в команде");
    EXPECT_STREQ(PrintErrorDescription(0x30), "Неизвестная ошибка");
}
