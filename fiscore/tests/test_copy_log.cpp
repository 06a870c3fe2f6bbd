// Report copy log: with the memory layout this register hands out nothing is
// kept, so both copies print as absent; a reprint is never captured.
#include "doc_fixture.h"

#include "copy_log.h"

using namespace doctest;

namespace {

class CopyLog : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        CopyLog_Reset();
        InitLog();
    }
    void TearDown() override
    {
        CopyLog_Reset();
        DocFixture::TearDown();
    }
    bool OnPaper(const char* utf8) const { return Paper().find(utf8) != std::string::npos; }
};

TEST_F(CopyLog, BothCopyCommandsPrintThatThereIsNoCopy)
{
    for (uint8_t code : {0xA1, 0xA3}) {
        printer_->clearPaper();
        EXPECT_EQ(Error(code, {}), 0) << int(code);
        EXPECT_TRUE(OnPaper("      КОПИЯ ОТСУТСТВУЕТ.")) << int(code) << Paper();
    }
}

TEST_F(CopyLog, ACopyOfACaptureThatKeptNothingIsStillAbsent)
{
    for (int log : {COPY_LOG_SHIFT_CLOSE, COPY_LOG_REGISTRATION}) {
        EXPECT_EQ(OpenLog(log), log);
        EXPECT_EQ(CPrintF("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ\r\n"), 0);
        CloseLog(log);
        EXPECT_EQ(GetLogFreeSpace(log), 0u);
        uint8_t byte = 0x55;
        EXPECT_EQ(ReadLog(log, 0, &byte, 1), 0u);
        printer_->clearPaper();
        EXPECT_EQ(PrintLog(log), 0);
        EXPECT_TRUE(OnPaper("КОПИЯ ОТСУТСТВУЕТ.")) << Paper();
    }
}

TEST_F(CopyLog, OnlyLogsZeroAndOneExist)
{
    printer_->clearPaper();
    EXPECT_EQ(PrintLog(2), 3);
    EXPECT_EQ(Paper(), "");
    EXPECT_EQ(OpenLog(2), -1);
    EXPECT_EQ(OpenLog(-1), -1);
    CloseLog(5);  // ignored
    WriteLogByte(7, 'x');
}

TEST_F(CopyLog, AReprintIsNotCapturedAndTheCaptureGoesOnAfterIt)
{
    // The capturing log stays the same across a reprint of the other one.
    EXPECT_EQ(OpenLog(COPY_LOG_SHIFT_CLOSE), COPY_LOG_SHIFT_CLOSE);
    EXPECT_EQ(PrintLog(COPY_LOG_REGISTRATION), 0);
    // Capture is still aimed at log 0: a byte with log -1 goes there and
    // nowhere else, and closing log 0 ends it.
    WriteLogByte(COPY_LOG_CAPTURING, 'A');
    CloseLog(COPY_LOG_SHIFT_CLOSE);
    printer_->clearPaper();
    EXPECT_EQ(PrintLog(COPY_LOG_REGISTRATION), 0);
    EXPECT_TRUE(OnPaper("КОПИЯ ОТСУТСТВУЕТ."));
}

} // namespace
