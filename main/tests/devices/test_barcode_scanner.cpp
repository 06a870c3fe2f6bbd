// The barcode scanner against the scanner simulator's three kinds in a fresh
// root (USB serial at /dev/ttyACM0, keyboard-like at /dev/input/event0,
// built-in at /dev/ttyS5). Weight barcodes by a table of codes.
#include "barcodeScanner.h"
#include "log_root_test.h"
#include "node_resolver.h"
#include "scansim/scansim.h"
#include "testsupport/poll.h"

#include <algorithm>
#include <future>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using scansim::KeyEvent;

// Checks how a scanner object finds a device, turns its input into codes and notices its loss, and
// how weight barcodes are taken apart. Most device tests plug a simulator into the test root, let
// identScan choose scannerType and then send input for readCodeString, which reads by that type.
// Losing the device shows as an empty code and, at the latest on the next readCodeString, as
// SCANNER_OFF, after which a new search is needed. Keys are sent as events, and typed makes each
// code a press (1) followed by a release (0).
std::vector<KeyEvent> typed(const std::vector<uint16_t>& codes)
{
    std::vector<KeyEvent> keys;
    for (uint16_t c : codes) {
        keys.push_back({c, 1});
        keys.push_back({c, 0});
    }
    return keys;
}

class BarcodeScannerTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        // The keyboard-like scanner's node belongs in this directory, so it has to exist before a
        // test plugs that simulator.
        root_.mkdirs("/dev/input");
    }
    void TearDown() override
    {
        // The resolver is one shared instance that would outlive the fixture. It is released
        // before the base class cleans up, so that the next test doesn't go on with an instance
        // made for this one.
        NodeConflictResolver::releaseInstance();
        LogRootTest::TearDown();
    }
    BarcodeScanner scanner;
};

// Kept as a string of its own because a hex escape takes in every hex digit after it. Written
// inside the longer literal below, \x1D would swallow the digits 8005172000 and so on.
const std::string kGs = "\x1D";

}  // namespace

// Goods and weight are also checked for refused codes, where the result must be an empty string
// and 0. The errors list is exact: a message it doesn't name must be absent from the log.
struct WeightCase {
    const char* code;
    bool parsed;
    const char* goods;
    uint64_t weight;
    std::vector<std::string> errors;  // the error lines logged
};

// An accepted code is a 2-digit prefix, 5 digits of goods, 5 of weight and a check digit: 21 47113
// 00250 2 gives goods 47113 and weight 250. In the table 21 and 30 are accepted as prefixes, while
// 19, 31 and 46 are refused without a message. The code with the letter H is refused silently too:
// H lies 24 past '0', which ends in the same digit as the 4 it replaces, so the check digit still
// fits.
TEST_F(BarcodeScannerTest, WeightBarcodesSplitIntoGoodsCodeAndWeight)
{
    const WeightCase cases[] = {
        {"2147113002502", true, "47113", 250, {}},
        {"3047113002504", true, "47113", 250, {}},
        {"2112345999999", true, "12345", 99999, {}},
        {"1947113002509", false, "", 0, {}},  // valid EAN-13, no weight prefix
        {"3147113002501", false, "", 0, {}},
        {"4600266005755", false, "", 0, {}},
        {"2147113000003", false, "", 0, {"Weight is null!"}},
        {"2147113002503", false, "", 0, {"Invalid EAN13"}},  // wrong check digit
        {"214711300250", false, "", 0, {"Invalid size!", "Invalid EAN13"}},
        {"21H7113002502", false, "", 0, {}},  // letters: judged by the same sums, refused by the pattern
    };
    for (const WeightCase& c : cases) {
        FreshLogDb(logPath());
        // Starts with leftover values, so a refusal that returned false without clearing the
        // result would be caught.
        BarcodeScanner::WeightBarcode result{"stale", 7};
        EXPECT_EQ(c.parsed, scanner.weightBarcodeParse(c.code, result)) << c.code;
        EXPECT_EQ(c.goods, result.first) << c.code;
        EXPECT_EQ(c.weight, result.second) << c.code;
        const std::string log = logText();
        // Looks for each message in every case, so an unexpected one fails the test just as a
        // missing one does. The log is made fresh per case, or lines of earlier codes would count
        // here.
        for (const std::string line : {"Weight is null!", "Invalid EAN13", "Invalid size!"}) {
            const bool expected = std::find(c.errors.begin(), c.errors.end(), line) != c.errors.end();
            EXPECT_EQ(expected, log.find(line) != std::string::npos) << c.code << ": " << line;
        }
    }
}

struct HidCase {
    const char* name;
    std::vector<KeyEvent> keys;
    std::string code;
    bool unknown28;
};

TEST_F(BarcodeScannerTest, KeyboardLikeScannerTypesTheCodeWithShiftAndSkipsUnmappedKeys)
{
    // Shift (42) goes down before the letters and comes up after them, so it's held across three
    // full presses and releases.
    std::vector<KeyEvent> shifted = {{42, 1}};
    for (const KeyEvent& k : typed({16, 17, 18}))
        shifted.push_back(k);
    shifted.push_back({42, 0});
    // Characters come from presses only. Key 30 pressed once and repeated twice (value 2) gives a
    // single "a", and a press without a release still counts. Releasing shift takes effect at
    // once: key 3 gives "@" while 54 is held and "2" afterwards. Key 28 neither ends the code nor
    // adds to it, it is just logged as unknown.
    const HidCase cases[] = {
        {"shift QWE", shifted, "QWE", false},
        {"plain qwe", typed({16, 17, 18}), "qwe", false},
        {"right shift, then released", {{54, 1}, {3, 1}, {54, 0}, {3, 1}}, "@2", false},
        {"enter inside", typed({2, 3, 28, 4}), "123", true},
        {"auto-repeat ignored", {{30, 1}, {30, 2}, {30, 2}, {30, 0}}, "a", false},
        {"punctuation", typed({12, 13, 26, 27, 39, 40, 41, 43, 51, 52, 53}), "-=[];'`\\,./", false},
    };
    scansim::HidScanner hid;
    ASSERT_TRUE(hid.plug(root_.path()));
    ASSERT_TRUE(scanner.identScan());
    ASSERT_EQ(BarcodeScanner::SCANNER_HID, scanner.scannerType);
    for (const HidCase& c : cases) {
        FreshLogDb(logPath());
        ASSERT_TRUE(hid.send(c.keys));
        EXPECT_EQ(c.code, scanner.readCodeString()) << c.name;
        EXPECT_EQ(c.unknown28, logged("UNKNOWN input code : 28")) << c.name;
        EXPECT_EQ(BarcodeScanner::SCANNER_HID, scanner.scannerType) << c.name;
    }
}

TEST_F(BarcodeScannerTest, KeyboardLikeScannerUnpluggedMidCodeGivesEmptyThenTurnsOff)
{
    scansim::HidScanner hid;
    ASSERT_TRUE(hid.plug(root_.path()));
    ASSERT_TRUE(scanner.identScan());
    // The read blocks until input or loss of the device, so it runs on a thread of its own while
    // the test sends and unplugs. It calls readCodeHID directly, which leaves scannerType alone;
    // the later readCodeString is what turns it off.
    auto read = std::async(std::launch::async, [this] { return scanner.readCodeHID(); });
    // The reader's open, after which the pipe keeps what is sent: only
    // /proc tells of another thread's descriptors.
    ASSERT_TRUE(PollUntil([&] { return OpenDescriptorsOf(hid.devicePath()) >= 2; }, 5000));
    // One descriptor is the simulator's own and the other the reader's. Sending before the second
    // appears would test something else than a read under way.
    ASSERT_EQ(2, OpenDescriptorsOf(hid.devicePath()));
    // Two digits arrive and then the device goes. The expected result is an empty string, so a
    // half-received code is dropped and never returned as "12".
    ASSERT_TRUE(hid.send(typed({2, 3})));
    hid.unplug();
    EXPECT_EQ("", read.get());
    EXPECT_EQ(BarcodeScanner::SCANNER_HID, scanner.scannerType);
    EXPECT_EQ("", scanner.readCodeString());
    EXPECT_EQ(BarcodeScanner::SCANNER_OFF, scanner.scannerType);
    EXPECT_FALSE(scanner.identScan());
}

TEST_F(BarcodeScannerTest, UsbSerialScannerGivesWholeCodesAndWinsOverTheKeyboardLikeOne)
{
    scansim::HidScanner hid;
    ASSERT_TRUE(hid.plug(root_.path()));
    scansim::UsbScanner usb;
    ASSERT_TRUE(usb.plug(root_.path()));
    // Both scanners are plugged, the keyboard-like one first, so the choice of USB serial follows
    // from its rank and not from the order of plugging.
    ASSERT_TRUE(scanner.identScan());
    EXPECT_EQ(BarcodeScanner::SCANNER_USB_SERIAL, scanner.scannerType);
    const std::string mark = "010460026600575521gj*yyZC" + kGs + "800517200093HtTO24010078104";
    // A code of exactly the largest size must pass. The loop reads it whole, and the send after
    // the loop is one byte longer and is refused.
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
        ASSERT_TRUE(usb.sendRaw(c.sent));
        EXPECT_EQ(c.code, scanner.readCodeString()) << c.sent.size();
    }
    FreshLogDb(logPath());
    ASSERT_TRUE(usb.sendRaw(std::string(BarcodeScanner::maxCodeSize + 1, '8') + "\r\n"));
    EXPECT_EQ("", scanner.readCodeString());  // dropped whole, never cut
    EXPECT_TRUE(logged("code over 8192 bytes dropped"));
    // The oversized code has been consumed up to its line end, so the next one is read from its
    // own first byte.
    ASSERT_TRUE(usb.sendRaw("4600266005755\r\n"));
    EXPECT_EQ("4600266005755", scanner.readCodeString());

    // Unplugged: the next read turns it off; replugged, it is found again.
    usb.unplug();
    EXPECT_EQ("", scanner.readCodeString());
    EXPECT_EQ(BarcodeScanner::SCANNER_OFF, scanner.scannerType);
    ASSERT_TRUE(usb.plug(root_.path()));
    EXPECT_TRUE(scanner.identScan());
    EXPECT_EQ(BarcodeScanner::SCANNER_USB_SERIAL, scanner.scannerType);
    ASSERT_TRUE(usb.scan("4600266005755"));
    EXPECT_EQ("4600266005755", scanner.readCodeString());

    // Unplugged while a read waits: an empty code, then the type turns off.
    char pts[256] = {};
    // The device node is a link, and open descriptors are counted by the path it leads to.
    // readlink adds no terminator, so the array is zeroed and its last byte is held back.
    ASSERT_GT(::readlink(usb.devicePath().c_str(), pts, sizeof pts - 1), 0);
    auto read = std::async(std::launch::async, [this] { return scanner.readCodeString(); });
    // The reader's open beside the simulator's own (told only by /proc).
    ASSERT_TRUE(PollUntil([&] { return OpenDescriptorsOf(pts) >= 2; }, 5000));
    ASSERT_EQ(2, OpenDescriptorsOf(pts));
    usb.unplug();
    EXPECT_EQ("", read.get());
    EXPECT_EQ("", scanner.readCodeString());
    EXPECT_EQ(BarcodeScanner::SCANNER_OFF, scanner.scannerType);
}

TEST_F(BarcodeScannerTest, BuiltInScannerReadsOneCodePerCallThroughScanlink)
{
    EXPECT_EQ("/dev/ttyS5", NodeConflictResolver::instance()->getIntegratedScannerNode());
    EXPECT_FALSE(NodeConflictResolver::instance()->hasIntegratedScanner());
    // Set by hand, because identScan doesn't report the built-in scanner, as the end of this test
    // shows.
    scanner.scannerType = BarcodeScanner::SCANNER_SERIAL;
    EXPECT_EQ("", scanner.readCodeString());  // no line
    EXPECT_TRUE(logged("readCodeString:: Error while reading from serial port!"));
    EXPECT_FALSE(scanner.startScan());
    EXPECT_TRUE(logged("startScan:: Error while Start scan!"));
    EXPECT_FALSE(scanner.endScan());
    EXPECT_TRUE(logged("endScan:: Error while End scan!"));

    scansim::BuiltinScanner builtin;
    ASSERT_TRUE(builtin.plug(root_.path()));
    EXPECT_TRUE(scanner.startScan());
    // The explicit length 3 is needed because the literal starts with a NUL, which would otherwise
    // end it at once. One send carries a line without a code and two codes, the second ended by a
    // bare LF. The first read must skip the empty line and leave the second code for the next
    // call.
    ASSERT_TRUE(builtin.sendRaw(std::string("\0\r\n", 3) + "4600266005755\r\n0104600266005755\n"));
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
    // No simulator is plugged here, so these answers can't depend on a device.
    EXPECT_TRUE(scanner.powerOnLomvikScanner());
    EXPECT_FALSE(scanner.setParamLomvikScanner());
    EXPECT_FALSE(scanner.getStatusLomvikScanner());
    EXPECT_TRUE(scanner.powerOffLomvikScanner());
    EXPECT_FALSE(logged("not built"));
}
