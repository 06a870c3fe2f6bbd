// The daily log and its dumps, and the receipt helpers.
#include "cardlink_fixture.h"

#include <fstream>
#include <sstream>

namespace {

class CardlinkLog : public CardlinkTest {};

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so a missing log fails the checks
    // that look for a line.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST_F(CardlinkLog, PrefixLevelsAndDumps)
{
    // Only "pay" of the prefix shows in the file name read below. With 1 as the level, the level 0
    // line is written and the level 2 line is not.
    setlog("pay_terminal", 1);
    outlog(0, "zero %d%%", 100);
    outlog(2, "not written");
    uint8_t bytes[17];
    // One full row of 16 bytes and a second row of one byte, 'A' + 16 = 0x51 = 'Q'.
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>('A' + i);
    bytes[0] = 0x01;
    out_pkt(1, bytes, 17);
    out_txt(1, "50% off\r\nline two\rtail");
    const std::string log = Log();
    // The file of the prefix holds it: Log() reads the one without.
    EXPECT_EQ(log.find("zero"), std::string::npos);
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char name[32];
    std::snprintf(name, sizeof name, "pay%02d%02d.log", lt.tm_mon + 1, lt.tm_mday);
    const std::string pay = ReadFile(root_.path() + "/" + name);
    EXPECT_NE(pay.find("[L0] zero 100%"), std::string::npos);
    EXPECT_EQ(pay.find("not written"), std::string::npos);
    const std::string row1 = "01 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    .BCDEFGHIJKLMNOP";
    EXPECT_NE(pay.find("[L1] " + row1 + "\n"), std::string::npos) << pay;
    // "51 " and 45 spaces fill 16 columns of 3; 3 more spaces put the text at column 51, as in row
    // 1 (47 + 4).
    EXPECT_NE(pay.find("[L1] 51 " + std::string(45, ' ') + "   Q\n"), std::string::npos) << pay;
    for (const char* line : {"[L1] 50% off\n", "[L1] line two\n", "[L1] tail\n"})
        EXPECT_NE(pay.find(line), std::string::npos) << line;
}

TEST_F(CardlinkLog, ReceiptCopiesToAFile)
{
    const std::string path = root_.path() + "/chk.txt";
    const std::string text = "head0xDF^^COPY ONE~0xDA^^COPY TWO~";
    const std::string before = text;
    ASSERT_EQ(outChk(path.c_str(), text.c_str(), "--\n", 1), 1);
    EXPECT_EQ(text, before);
    std::string expect = "COPY ONE";
    // The last argument of 1 adds these five blank lines after the first copy, before the
    // separator.
    for (int i = 0; i < 5; ++i)
        expect += " \r\n";
    expect += "--\nCOPY TWO";
    EXPECT_EQ(ReadFile(path), expect);
    // A second receipt in the same file: the separator first, no padding.
    ASSERT_EQ(outChk(path.c_str(), "0xDF^^ONLY~rest", "==", 0), 1);
    EXPECT_EQ(ReadFile(path), expect + "==ONLY==");
    EXPECT_EQ(outChk((root_.path() + "/no/such/dir/x").c_str(), text.c_str(), "", 0), 0);
}

TEST_F(CardlinkLog, CardTypeFromTheReceipt)
{
    struct Case {
        const char* text;
        const char* type;
    };
    // A type of 64 characters gives an empty result, not a cut one. The string must outlive the
    // cases, which keep its c_str().
    const std::string longType = "0xDE^^" + std::string(64, 'V') + "~";
    const Case cases[] = {
        {"x0xDE^^VISA~rest", "VISA"},
        {"0xDE^^~", ""},
        {"0xDE^^MIR", ""},
        {"no marker~", ""},
        {longType.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string copy = c.text;
        EXPECT_STREQ(get_gard_type(c.text), c.type);
        EXPECT_EQ(copy, c.text);
    }
}
