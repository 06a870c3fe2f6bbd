// The barcode scanner against stand-ins for its three kinds in a fresh root:
// a pseudo-terminal linked at /dev/ttyACM0 with a uevent the resolver takes
// for a scanner, a FIFO at /dev/input/event0 fed with input events, and a
// pseudo-terminal at /dev/ttyS5 for the built-in scanner. Weight barcodes
// by a table of codes.
#include "barcodeScanner.h"
#include "log_root_test.h"
#include "node_resolver.h"

#include <fcntl.h>
#include <future>
#include <linux/input.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Key {
    uint16_t code;
    int32_t value;  // 1 press, 0 release, 2 repeat
};

void writeEvents(int fd, const std::vector<Key>& keys)
{
    for (const Key& k : keys) {
        input_event ev{};
        ev.type = EV_KEY;
        ev.code = k.code;
        ev.value = k.value;
        ASSERT_EQ(static_cast<ssize_t>(sizeof ev), ::write(fd, &ev, sizeof ev));
        input_event sync{};  // what a keyboard sends between keys: not a key event
        ASSERT_EQ(static_cast<ssize_t>(sizeof sync), ::write(fd, &sync, sizeof sync));
    }
}

std::vector<Key> typed(const std::vector<uint16_t>& codes)
{
    std::vector<Key> keys;
    for (uint16_t c : codes) {
        keys.push_back({c, 1});
        keys.push_back({c, 0});
    }
    return keys;
}

// A pseudo-terminal whose slave is linked at `boardPath` in the root, raw so
// that no line discipline cuts or echoes a code.
class Pty {
public:
    explicit Pty(const std::string& link)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(0, ::grantpt(master_));
        EXPECT_EQ(0, ::unlockpt(master_));
        const std::string slave = ::ptsname(master_);
        termios tio{};
        EXPECT_EQ(0, ::tcgetattr(master_, &tio));
        ::cfmakeraw(&tio);
        EXPECT_EQ(0, ::tcsetattr(master_, TCSANOW, &tio));
        EXPECT_EQ(0, ::symlink(slave.c_str(), link.c_str()));
    }
    ~Pty() { ::close(master_); }
    void send(const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(master_, bytes.data(), bytes.size())); }

private:
    int master_ = -1;
};

class BarcodeScannerTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        root_.mkdirs("/dev/input");
    }
    void TearDown() override
    {
        NodeConflictResolver::releaseInstance();
        LogRootTest::TearDown();
    }
    void plugUsb(const std::string& node)
    {
        root_.mkdirs("/sys/class/tty/" + node + "/device");
        root_.writeFile("/sys/class/tty/" + node + "/device/uevent", "DRIVER=cdc_acm\nPRODUCT=c2e/b61/1\nTYPE=2/0/0\n");
    }
    // The FIFO, held open for writing (and reading, so it opens at once).
    int makeHid()
    {
        const std::string path = root_.at("/dev/input/event0");
        EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600));
        const int fd = ::open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        return fd;
    }
    BarcodeScanner scanner;
};

const std::string kGs = "\x1D";

}  // namespace

struct WeightCase {
    const char* code;
    bool parsed;
    const char* goods;
    uint64_t weight;
    const char* logLine;  // "" none
};

TEST_F(BarcodeScannerTest, WeightBarcodesSplitIntoGoodsCodeAndWeight)
{
    const WeightCase cases[] = {
        {"2147113002502", true, "47113", 250, ""},
        {"3047113002504", true, "47113", 250, ""},
        {"2112345999999", true, "12345", 99999, ""},
        {"1947113002509", false, "", 0, ""},  // valid EAN-13, no weight prefix
        {"3147113002501", false, "", 0, ""},
        {"4600266005755", false, "", 0, ""},
        {"2147113000003", false, "", 0, "Weight is null!"},
        {"2147113002503", false, "", 0, "Invalid EAN13"},  // wrong check digit
        {"214711300250", false, "", 0, "Invalid size!"},
        {"21A7113002502", false, "", 0, ""},  // letters: judged by the same sums, refused by the pattern
    };
    for (const WeightCase& c : cases) {
        FreshLogDb(logPath());
        BarcodeScanner::WeightBarcode result{"stale", 7};
        EXPECT_EQ(c.parsed, scanner.weightBarcodeParse(c.code, result)) << c.code;
        EXPECT_EQ(c.goods, result.first) << c.code;
        EXPECT_EQ(c.weight, result.second) << c.code;
        const std::string log = logText();
        if (*c.logLine != '\0')
            EXPECT_NE(std::string::npos, log.find(c.logLine)) << c.code;
        for (const char* line : {"Weight is null!", "Invalid EAN13", "Invalid size!"})
            if (std::string(line) != c.logLine)
                EXPECT_EQ(std::string::npos, log.find(line)) << c.code << ": " << line;
    }
}

struct HidCase {
    const char* name;
    std::vector<Key> keys;
    std::string code;
    bool unknown28;
};

TEST_F(BarcodeScannerTest, KeyboardLikeScannerTypesTheCodeWithShiftAndSkipsUnmappedKeys)
{
    std::vector<Key> shifted = {{42, 1}};
    for (const Key& k : typed({16, 17, 18}))
        shifted.push_back(k);
    shifted.push_back({42, 0});
    const HidCase cases[] = {
        {"shift QWE", shifted, "QWE", false},
        {"plain qwe", typed({16, 17, 18}), "qwe", false},
        {"right shift, then released", {{54, 1}, {3, 1}, {54, 0}, {3, 1}}, "@2", false},
        {"enter inside", typed({2, 3, 28, 4}), "123", true},
        {"auto-repeat ignored", {{30, 1}, {30, 2}, {30, 2}, {30, 0}}, "a", false},
        {"punctuation", typed({12, 13, 26, 27, 39, 40, 41, 43, 51, 52, 53}), "-=[];'`\\,./", false},
    };
    const int fd = makeHid();
    ASSERT_TRUE(scanner.identScan());
    ASSERT_EQ(BarcodeScanner::SCANNER_HID, scanner.scannerType);
    for (const HidCase& c : cases) {
        FreshLogDb(logPath());
        writeEvents(fd, c.keys);
        EXPECT_EQ(c.code, scanner.readCodeString()) << c.name;
        EXPECT_EQ(c.unknown28, logged("UNKNOWN input code : 28")) << c.name;
        EXPECT_EQ(BarcodeScanner::SCANNER_HID, scanner.scannerType) << c.name;
    }
    ::close(fd);
}

TEST_F(BarcodeScannerTest, KeyboardLikeScannerUnpluggedMidCodeGivesEmptyThenTurnsOff)
{
    const std::string path = root_.at("/dev/input/event0");
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    ASSERT_TRUE(scanner.identScan());
    auto read = std::async(std::launch::async, [this] { return scanner.readCodeHID(); });
    // The writer's open waits for the reader's; its close comes mid-code.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    writeEvents(fd, typed({2, 3}));
    ::close(fd);
    EXPECT_EQ("", read.get());
    EXPECT_EQ(BarcodeScanner::SCANNER_HID, scanner.scannerType);
    ::unlink(path.c_str());
    EXPECT_EQ("", scanner.readCodeString());
    EXPECT_EQ(BarcodeScanner::SCANNER_OFF, scanner.scannerType);
    EXPECT_FALSE(scanner.identScan());
}

TEST_F(BarcodeScannerTest, UsbSerialScannerGivesWholeCodesAndWinsOverTheKeyboardLikeOne)
{
    const int hid = makeHid();
    Pty pty(root_.at("/dev/ttyACM0"));
    plugUsb("ttyACM0");
    ASSERT_TRUE(scanner.identScan());
    EXPECT_EQ(BarcodeScanner::SCANNER_USB_SERIAL, scanner.scannerType);
    const std::string mark = "010460026600575521gj*yyZC" + kGs + "800517200093HtTO24010078104";
    const std::string longest(BarcodeScanner::maxCodeSize, '7');
    const struct {
        std::string sent;
        std::string code;
    } cases[] = {
        {"4600266005755\r\n", "4600266005755"},
        {mark + "\r\n", mark},
        {std::string("\0\r", 2) + "\r\n4600266005755\r\n", "4600266005755"},  // a NUL or a lone CR is no code
        {longest + "\r\n", longest},
    };
    for (const auto& c : cases) {
        pty.send(c.sent);
        EXPECT_EQ(c.code, scanner.readCodeString()) << c.sent.size();
    }
    FreshLogDb(logPath());
    pty.send(std::string(BarcodeScanner::maxCodeSize + 1, '8') + "\r\n");
    EXPECT_EQ("", scanner.readCodeString());  // dropped whole, never cut
    EXPECT_TRUE(logged("code over 8192 bytes dropped"));
    pty.send("4600266005755\r\n");
    EXPECT_EQ("4600266005755", scanner.readCodeString());

    // Unplugged: the next read turns it off; replugged, it is found again.
    RemoveTree(root_.at("/sys/class/tty/ttyACM0"));
    EXPECT_EQ("", scanner.readCodeString());
    EXPECT_EQ(BarcodeScanner::SCANNER_OFF, scanner.scannerType);
    plugUsb("ttyACM0");
    EXPECT_TRUE(scanner.identScan());
    EXPECT_EQ(BarcodeScanner::SCANNER_USB_SERIAL, scanner.scannerType);
    ::close(hid);
}

TEST_F(BarcodeScannerTest, BuiltInScannerReadsOneCodePerCallThroughScanlink)
{
    EXPECT_EQ("/dev/ttyS5", NodeConflictResolver::instance()->getIntegratedScannerNode());
    EXPECT_FALSE(NodeConflictResolver::instance()->hasIntegratedScanner());
    scanner.scannerType = BarcodeScanner::SCANNER_SERIAL;
    EXPECT_EQ("", scanner.readCodeString());  // no line
    EXPECT_TRUE(logged("readCodeString:: Error while reading from serial port!"));
    EXPECT_FALSE(scanner.startScan());
    EXPECT_TRUE(logged("startScan:: Error while Start scan!"));
    EXPECT_FALSE(scanner.endScan());
    EXPECT_TRUE(logged("endScan:: Error while End scan!"));

    Pty pty(root_.at("/dev/ttyS5"));
    EXPECT_TRUE(scanner.startScan());
    pty.send(std::string("\0\r\n", 3) + "4600266005755\r\n0104600266005755\n");
    EXPECT_EQ("4600266005755", scanner.readCodeString());
    EXPECT_EQ("0104600266005755", scanner.readCodeString());
    EXPECT_TRUE(logged("readCodeString:: code = '4600266005755'"));
    EXPECT_TRUE(scanner.endScan());
    // Nothing else is a code: a serial scanner that the built-in one stands
    // in for is looked for again by every search.
    EXPECT_FALSE(scanner.identScan());
}

TEST_F(BarcodeScannerTest, SecondModelsScannerOperationsGiveFixedAnswersSilently)
{
    EXPECT_TRUE(scanner.powerOnLomvikScanner());
    EXPECT_FALSE(scanner.setParamLomvikScanner());
    EXPECT_FALSE(scanner.getStatusLomvikScanner());
    EXPECT_TRUE(scanner.powerOffLomvikScanner());
    EXPECT_FALSE(logged("not built"));
}
