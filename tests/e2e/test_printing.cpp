// Printing across programs: the fiscal core with the printer simulator on
// its pty. The start-up ticket must come out as a document of its own (text
// and picture), the -d option must write the same lines to the text file,
// the cut command waits for the printer, and the last-printed-document
// capture holds what was printed.
#include "fiscore_fixture.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

// Waits for a file with content (or, for a device link, for the link).
bool WaitForFile(const std::string& path, int ms, bool link = false)
{
    struct stat st;
    // Polls for a file another process makes.
    for (int i = 0; i < ms / 20; ++i) {
        if (link ? ::lstat(path.c_str(), &st) == 0 : (::stat(path.c_str(), &st) == 0 && st.st_size > 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Capital Cyrillic letters and ASCII as CP866, for the capture's bytes.
std::string Cp866Capitals(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == 0xD0 && i + 1 < utf8.size()) {
            unsigned cp = 0x400u + (static_cast<unsigned char>(utf8[++i]) & 0x3F);
            out += static_cast<char>(0x80 + (cp - 0x410));
        }
    }
    return out;
}

// The printed lines without carriage returns and with the clock replaced.
std::string Normalised(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return std::regex_replace(text, std::regex("\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d"), "DATE");
}

uint32_t PngWidth(const std::string& png)
{
    if (png.size() < 24)
        return 0;
    uint32_t w = 0;
    for (int i = 16; i < 20; ++i)
        w = (w << 8) | static_cast<unsigned char>(png[static_cast<size_t>(i)]);
    return w;
}

class PrintingCore : public Fiscore {
protected:
    void prepareRoot() override
    {
        std::vector<std::string> args{"--root", root_.path()};
        args.insert(args.end(), printerOptions_.begin(), printerOptions_.end());
        ASSERT_TRUE(printsim_.start("printsim", args, root_.path(), env(), root_.at("/printsim.out")));
        ASSERT_TRUE(WaitForFile(root_.at("/dev/ttyS10"), 5000, true));
    }
    std::string paper(const char* name) const { return ReadWholeFile(root_.path() + "/paper/" + name); }

    std::vector<std::string> printerOptions_;
    ChildProcess printsim_;
};

class NoPaperCore : public PrintingCore {
protected:
    NoPaperCore() { printerOptions_ = {"--no-paper"}; }
};

} // namespace

TEST_F(PrintingCore, StartupTicketIsADocumentOfItsOwnInTextAndPicture)
{
    ASSERT_TRUE(WaitForFile(root_.at("/paper/0001.png"), 5000)) << "no document from the start-up ticket";
    std::string text = paper("0001.txt");
    EXPECT_NE(text.find("              ДИАГНОСТИКА\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ЗН ККТ"), std::string::npos) << text;
    EXPECT_NE(text.find(" Солум К1\n"), std::string::npos) << text;
    std::string png = paper("0001.png");
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(PngWidth(png), 576u);
    EXPECT_GT(png.size(), 1000u);
}

TEST_F(PrintingCore, TextFileModeWritesTheSameLines)
{
    ASSERT_TRUE(WaitForFile(root_.at("/paper/0001.txt"), 5000));
    std::string onPaper = paper("0001.txt");

    // A second register, with -d and no printer.
    TestRoot other;
    other.mkdirs("/dev");
    ChildProcess fnsim, core;
    std::map<std::string, std::string> environment{{"REGISTER_ROOT", other.path()},
                                                   {"FISCORE_PORT", std::to_string(FreePort())},
                                                   {"FISCORE_AGENT_PORT", std::to_string(FreePort())}};
    ASSERT_TRUE(fnsim.start("fnsim", {"--socket", other.at("/dev/i2c-0"), "--state", other.at("/fnsim.state")},
                            other.path(), environment, other.at("/fnsim.log")));
    ASSERT_TRUE(WaitForFile(other.at("/dev/i2c-0"), 2000, true));
    ASSERT_TRUE(core.start("fiscore", {"-d"}, other.path(), environment, other.at("/fiscore.out")));
    std::string log;
    // Polls the core's log, written from its process.
    for (int i = 0; i < 500 && log.find("All Inited OK") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = ReadWholeFile(other.path() + "/mordix.log");
    }
    ASSERT_NE(log.find("All Inited OK"), std::string::npos);
    std::string inFile = ReadWholeFile(other.path() + "/printer_UTF8.txt");
    core.stop();
    fnsim.stop();
    EXPECT_EQ(Normalised(inFile), Normalised(onPaper));
}

TEST_F(PrintingCore, CutCommandWaitsForThePrinterAndEndsADocument)
{
    ASSERT_TRUE(WaitForFile(root_.at("/paper/0001.txt"), 5000));
    Reply r = command(0x34, {});
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(WaitForFile(root_.at("/paper/0002.png"), 5000)) << "the cut did not end a document";
}

TEST_F(PrintingCore, LastPrintedDocumentHoldsTheTicket)
{
    Reply r = command(0x98, {"1"});
    if (r.error == 2)
        GTEST_SKIP() << "command 0x98 is not in this build";
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_NE(r.fields[0].find(Cp866Capitals("ДИАГНОСТИКА")), std::string::npos);
    EXPECT_NE(r.fields[0].find(Cp866Capitals("ЗН ККТ")), std::string::npos);
}

TEST_F(NoPaperCore, CutReportsNoPaper)
{
    Reply r = command(0x34, {});
    EXPECT_EQ(r.error, 8);
}
