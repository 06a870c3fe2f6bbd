// The electronic journal and the report copies on a running register. The
// register's journal card keeps no data and its copy log area has no room,
// so the journal finds nothing and both copies print as absent; a CAN on the
// command channel stops a journal printout that runs.
#include "fiscal_fixture.h"

#include "fcclient/frame.h"

using namespace fiscal;

namespace {

class JournalCore : public FiscalRegister {
protected:
    // What the core printed since `from` (a length of the text file).
    std::string printedSince(size_t from) const
    {
        std::string p = paper();
        return from < p.size() ? p.substr(from) : std::string();
    }
};

TEST_F(JournalCore, ReportCopiesAreAbsentAfterAZReport)
{
    sale();
    ASSERT_EQ(0, command(0x21, {kCashier}).error);
    for (uint8_t code : {0xA1, 0xA3}) {
        size_t before = paper().size();
        EXPECT_EQ(0, command(code, {}).error) << int(code);
        std::string copy = code == 0xA1 ? paper() : printedSince(before);  // 0xA1 empties the file first
        EXPECT_NE(copy.find("      КОПИЯ ОТСУТСТВУЕТ."), std::string::npos) << int(code) << copy;
        EXPECT_EQ(copy.find("ЗАКРЫТИИ"), std::string::npos) << int(code) << copy;
    }
}

TEST_F(JournalCore, TheJournalCommandsFindNothingOnThisCard)
{
    ASSERT_EQ(0, command(0x12, {"5", "0", "32"}).error);  // journal on
    sale();
    size_t before = paper().size();
    EXPECT_EQ(0, command(0xB1, {"1"}).error);
    std::string printed = printedSince(before);
    EXPECT_NE(printed.find("ДОКУМЕНТ ИЗ СКЛ 1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ДОКУМЕНТ НЕ НАЙДЕН"), std::string::npos) << printed;

    Reply info = command(0xB4, {"1"});
    EXPECT_EQ(0, info.error);
    EXPECT_EQ(info.fields, (std::vector<std::string>{"1", "0", "0"}));
    EXPECT_EQ(3, command(0xB4, {"5"}).error);
    EXPECT_EQ(0x10, command(0xB5, {"1"}).error);
    EXPECT_EQ(0, command(0xB0, {}).error);
}

TEST_F(JournalCore, ACanOnTheCommandChannelStopsARunningPrintout)
{
    ASSERT_EQ(0, command(0x12, {"5", "0", "32"}).error);
    sale();
    // The CAN follows the command at once, while the printout runs.
    size_t before = paper().size();
    std::string b1 = fcclient::buildFrame("TOVK", 'j', 0xB1, {"1", "999999"});
    ASSERT_TRUE(conn_.sendRaw(b1 + "\x18"));
    Reply r;
    ASSERT_TRUE(conn_.readReply(r, 10000));
    EXPECT_EQ(0, r.error);
    std::string printed = printedSince(before);
    EXPECT_NE(printed.find("ДОКУМЕНТЫ ИЗ СКЛ С 1 ПО 999999"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ОТЧЕТ ПРЕРВАН"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("ДОКУМЕНТ НЕ НАЙДЕН"), std::string::npos) << printed;

    // The CAN is forgotten after that command: the next printout runs to its end.
    before = paper().size();
    EXPECT_EQ(0, command(0xB1, {"1", "999999"}).error);
    printed = printedSince(before);
    EXPECT_EQ(printed.find("ОТЧЕТ ПРЕРВАН"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ДОКУМЕНТ НЕ НАЙДЕН"), std::string::npos) << printed;
}

} // namespace
