// The printer API without a printer: the UTF-8 text file of `fiscore -d`,
// the attribute byte and the checks made before anything is sent.
#include "heatprint/heatprint_API.h"
#include "heatprint/log.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Runs each test in a fresh working directory with the output on the file.
class FileOutput : public ::testing::Test {
protected:
    // The text file has a relative name, so the directory is changed before the output is selected
    // and the file cleared. In another order the file could land in the directory the tests were
    // started from.
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(::chdir(root_.path().c_str()), 0);
        ASSERT_EQ(Heatprint_API_SetOutput(HEATPRINT_OUTPUT_FILE), HEATPRINT_OUTPUT_FILE);
        Heatprint_API_clearFile();
    }
    // The output choice and the working directory belong to the process, not to the fixture, so
    // both are put back for the tests that follow. This runs before root_ is destroyed, so the
    // directory is left while its owner still exists.
    void TearDown() override
    {
        Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
        ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
    }
    // Reads the file afresh on each call and by its relative name, so it is of use only between
    // SetUp and TearDown.
    std::string file() { return ReadWholeFile("printer_UTF8.txt"); }

    TestRoot root_;
    std::string oldCwd_;
};

} // namespace

TEST_F(FileOutput, TextGoesToTheFileAsUtf8)
{
    const std::string utf8 = "Кассовый чек №1";
    EXPECT_EQ(Heatprint_API_Print(utf8.data(), static_cast<uint32_t>(utf8.size())), 0);
    EXPECT_EQ(Heatprint_API_LineFeed(), 0);
    const char cp866[] = "\x80 \xEF \xF0 \xB0";
    // The size less one leaves out the literal's terminator. The bytes 0x80, 0xEF, 0xF0 and 0xB0
    // arrive in the file as "А", "я", "Ё" and "░", while the text given to Heatprint_API_Print is
    // UTF-8 already and is expected unchanged.
    EXPECT_EQ(Heatprint_API_PrintCp866(cp866, sizeof cp866 - 1), 0);
    EXPECT_EQ(file(), utf8 + "\nА я Ё ░");
}

TEST_F(FileOutput, ALineOfBoxCharactersIsWrittenWhole)
{
    // Every box character takes three bytes in UTF-8.
    std::string cp866(40, '\xCD');
    // Forty bytes in become 120 bytes out, so a conversion buffer sized by the input length would
    // not hold this line.
    EXPECT_EQ(Heatprint_API_PrintCp866(cp866.data(), static_cast<uint32_t>(cp866.size())), 0);
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += "═";
    EXPECT_EQ(file(), expected);
}

TEST_F(FileOutput, ClearFileEmptiesItAndPrintToFileStopsAtZero)
{
    // The length is an upper limit: here the zero after "abc" ends the text before 7 is reached,
    // and further down the length of 2 cuts "abcdef" to "ab".
    Heatprint_API_printToFile("abc\0def", 7);
    EXPECT_EQ(file(), "abc");
    Heatprint_API_clearFile();
    EXPECT_EQ(file(), "");
    Heatprint_API_printToFile("abcdef", 2);
    EXPECT_EQ(file(), "ab");
}

// The file is held open between texts: each text is in it once its call
// returns, and a file removed while the core stood still (a new document
// clears it first) or a switch of the output is followed to the new file.
TEST_F(FileOutput, EachTextIsInTheFileAtOnceAndANewFileIsFollowed)
{
    std::string expected;
    for (const char* text : {"one", "two", "three"}) {
        // The length of 10 is more than any of these words has, so it is the terminator that ends
        // each one.
        Heatprint_API_printToFile(text, 10);
        expected += text;
        // Reading the file through its own handle after each call shows that nothing waits in a
        // buffer of the writer.
        ASSERT_EQ(file(), expected);
    }
    // Removing an open file only takes away its name: on POSIX systems, writes to the old handle
    // would still succeed but go to a file nobody can find. The call after each removal has to
    // bring the name back.
    ASSERT_EQ(::unlink("printer_UTF8.txt"), 0);
    Heatprint_API_clearFile();
    Heatprint_API_printToFile("four", 4);
    EXPECT_EQ(file(), "four");
    ASSERT_EQ(::unlink("printer_UTF8.txt"), 0);
    // Selecting the output that is already set counts as a switch too, so it must not be
    // short-circuited as having no effect.
    ASSERT_EQ(Heatprint_API_SetOutput(HEATPRINT_OUTPUT_FILE), HEATPRINT_OUTPUT_FILE);
    EXPECT_EQ(Heatprint_API_LineFeed(), 0);
    EXPECT_EQ(file(), "\n");
}

TEST_F(FileOutput, AnEmptyCp866TextIsRefusedWithOne)
{
    EXPECT_EQ(Heatprint_API_PrintCp866("", 0), 1);
}

TEST_F(FileOutput, OperationsWithoutTextAreSkippedWithZero)
{
    // No port was ever initialised: anything reaching the printer would give 2.
    uint8_t bitmap[4] = {};
    HeatprintDirectCommand direct;
    EXPECT_EQ(Heatprint_API_SetFont(1), 0);
    EXPECT_EQ(Heatprint_API_SetAttributes(1, 1, 0, 0, 0), 0);
    EXPECT_EQ(Heatprint_API_SetFontAttributes(1, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Heatprint_API_FeedPoints(30), 0);
    EXPECT_EQ(Heatprint_API_PrintGraphic(0, 1, 4, bitmap), 0);
    EXPECT_EQ(Heatprint_API_PrintQrCode("abc", 3), 0);
    EXPECT_EQ(Heatprint_API_SetBurnParameters(1, 2), 0);
    EXPECT_EQ(Heatprint_API_PrintDiagnosticPage(), 0);
    EXPECT_EQ(Heatprint_API_PrintBarCode(0, 2, 50, 1, "123", 3), 0);
    EXPECT_EQ(Heatprint_API_DirectCommand(&direct), 0);
    EXPECT_EQ(Heatprint_API_LoadDesign(bitmap, 4), 0);
    EXPECT_EQ(Heatprint_API_SetDesignParam(1, bitmap, 4), 0);
    EXPECT_EQ(Heatprint_API_InitDesignParams(), 0);
    EXPECT_EQ(Heatprint_API_PrintDesignBlock(0, 1), 0);
    EXPECT_EQ(Heatprint_API_SetString(1, "x", 1), 0);
    EXPECT_EQ(Heatprint_API_Cut(0), 0);
    // Calls that carry text, such as the QR code, the bar code and Heatprint_API_SetString, leave
    // no trace of it in the file either.
    EXPECT_EQ(file(), "");
}

// The text file leaves out formatting as a matter of course (a debug line),
// but a QR code or a picture missing from it is worth a warning.
TEST_F(FileOutput, SkippedFormattingIsDebugSkippedContentAWarning)
{
    uint8_t bitmap[4] = {};
    struct Case {
        // The complete expected output. The "WARN" prefix is the same for both kinds of message,
        // so the kinds differ only in the level from which they appear.
        const char* line;
        // True for a line that appears at levels 6 and 7, false for one that appears at 7 only.
        bool warning;
        // Lambdas without captures convert to a plain function pointer, so the bitmap comes in as
        // an argument.
        int (*call)(const uint8_t*);
    } cases[] = {
        {"WARN Skip SetFont\n", false, [](const uint8_t*) { return Heatprint_API_SetFont(1); }},
        {"WARN Skip line feed\n", false, [](const uint8_t*) { return Heatprint_API_LineFeed(); }},
        {"WARN Skip feed points\n", false, [](const uint8_t*) { return Heatprint_API_FeedPoints(30); }},
        {"WARN Skip print QR-code\n", true, [](const uint8_t*) { return Heatprint_API_PrintQrCode("abc", 3); }},
        {"WARN Skip Heatprint_API_PrintGraphic\n", true,
         [](const uint8_t* b) { return Heatprint_API_PrintGraphic(0, 1, 4, b); }},
    };
    // The loop puts the level back to 6 after each call, which restores the initial state only if
    // it was 6 to begin with.
    ASSERT_EQ(Log_GetLevel(), 6);
    for (const Case& c : cases)
        for (int level : {6, 7}) {
            Log_SetLevel(level);
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(c.call(bitmap), 0);
            const std::string out = ::testing::internal::GetCapturedStdout();
            // The level is restored before the comparison, so a failed expectation cannot leave it
            // at 7.
            Log_SetLevel(6);
            // The condition groups as (c.warning || level == 7). SetFont, for example, is expected
            // to print nothing at level 6 and its line at level 7.
            EXPECT_EQ(c.warning || level == 7 ? c.line : "", out) << c.line << " at level " << level;
        }
}

TEST_F(FileOutput, StateReportsPaperPresent)
{
    PrinterInfo info;
    // The fields start at 1 so that a field the call resets can be told from one it leaves alone.
    info.printingFlag = 1;
    info.notReadyFlag = 1;
    info.reserved = 1;
    EXPECT_EQ(Heatprint_API_GetPrinterInfo(&info), 0);
    EXPECT_EQ(info.isPaperDetected, 1);
    EXPECT_EQ(info.notReadyFlag, 0);
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(info.printingFlag, 1);  // left as it was
}

TEST_F(FileOutput, TooLongTextIsRefusedInEitherMode)
{
    std::string text(2049, 'a');
    EXPECT_EQ(Heatprint_API_Print(text.data(), 2049), 3);
    EXPECT_EQ(Heatprint_API_PrintCp866(text.data(), 2049), 3);
    // A refused text leaves nothing behind, not even its first part.
    EXPECT_EQ(file(), "");
}

TEST(PrinterChecks, UnsupportedOperationsAnswerFiveWithoutAPrinter)
{
    // This test has no fixture, so it selects the output itself. The same operations that answer 0
    // with the file output answer 5 here, and since an uninitialised port would give 2, the answer
    // comes before the port is used.
    ASSERT_EQ(Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER), HEATPRINT_OUTPUT_PRINTER);
    uint8_t image[4] = {};
    HeatprintDirectCommand direct;
    EXPECT_EQ(Heatprint_API_PrintDiagnosticPage(), 5);
    EXPECT_EQ(Heatprint_API_PrintBarCode(0, 2, 50, 1, "123", 3), 5);
    EXPECT_EQ(Heatprint_API_DirectCommand(&direct), 5);
    EXPECT_EQ(Heatprint_API_LoadDesign(image, 4), 5);
    EXPECT_EQ(Heatprint_API_SetDesignParam(1, image, 4), 5);
    EXPECT_EQ(Heatprint_API_InitDesignParams(), 5);
    EXPECT_EQ(Heatprint_API_PrintDesignBlock(0, 1), 5);
    EXPECT_EQ(Heatprint_API_SetString(1, "x", 1), 5);
    EXPECT_EQ(Heatprint_API_Reboot(2), 3);
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(Heatprint_API_GetLibraryVersion(&major, &minor), 0);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 3u);
}

TEST(HeatprintAttributes, BitsAndByte)
{
    Attributes a;
    Attributes_Init(&a);
    Attributes_SetDoubleHeight(&a, true);
    Attributes_SetInvert(&a, true);
    // Double height is 0x01 and invert is 0x10, which together make 0x11. The other three
    // attributes share the bits 0x0E, so all five give 0x1F.
    EXPECT_EQ(Attributes_GetByte(&a), 0x11);
    EXPECT_TRUE(Attributes_GetDoubleHeight(&a));
    EXPECT_FALSE(Attributes_GetDoubleWidth(&a));
    Attributes_SetDoubleWidth(&a, true);
    Attributes_SetUnderline(&a, true);
    Attributes_SetStrikeout(&a, true);
    EXPECT_EQ(Attributes_GetByte(&a), 0x1F);
    EXPECT_TRUE(Attributes_GetUnderline(&a) && Attributes_GetStrikeout(&a) && Attributes_GetInvert(&a));
    Attributes_SetInvert(&a, false);
    EXPECT_EQ(Attributes_GetByte(&a), 0x0F);
    EXPECT_TRUE(Attributes_SetByte(&a, 31));
    EXPECT_EQ(Attributes_GetByte(&a), 31);
    // 31 is the highest value the five bits can form. 32 sets a bit outside them and is refused,
    // with the previous byte kept.
    EXPECT_FALSE(Attributes_SetByte(&a, 32));
    EXPECT_EQ(Attributes_GetByte(&a), 31);
    Attributes_SetDefault(&a);
    EXPECT_EQ(Attributes_GetByte(&a), 0);
}
