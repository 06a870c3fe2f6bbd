// Finding the display among the USB serial ports by the vendor in sysfs.
#include "buyerdisp/CustomDisplay.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Each row describes a set of ports by their uevent PRODUCT values and gives the path a scan must
// settle on. The parameterised test writes one uevent file per port and runs scan(); the two tests
// after it cover a repeated scan and a port that is found but does not open.
struct Layout {
    const char* name;
    std::map<std::string, std::string> productByPort;  // port -> uevent PRODUCT value
    std::string found;                                 // "" when none
};

class Discovery : public ::testing::TestWithParam<Layout> {};

// The vendor sits on the third line, so a match also shows that the scan reads past the first
// lines; "3eb/2404/100" becomes "PRODUCT=3eb/2404/100", which contains DISPLAY_VENDOR.
std::string Uevent(const std::string& product)
{
    return "DEVTYPE=usb_interface\nDRIVER=cdc_acm\nPRODUCT=" + product + "\nTYPE=2/0/0\n";
}

} // namespace

TEST_P(Discovery, KeepsTheFirstListedPortOfTheVendor)
{
    const Layout& l = GetParam();
    TestRoot root;
    for (const auto& [port, product] : l.productByPort)
        root.writeFile("/sys/class/tty/" + port + "/device/uevent", Uevent(product));
    CustomDisplay display;
    EXPECT_EQ(display.scan(), !l.found.empty());
    EXPECT_EQ(display.devicePath(), l.found);
}

// FirstOfTwo expects ttyACM1 although ttyACM3 is written first in the row, because scan() follows
// the order of LIST_PORTS. In LongerVendor the slash rules out "3eba" and the "PRODUCT=" prefix
// rules out "13eb".
INSTANTIATE_TEST_SUITE_P(
    Ports, Discovery,
    ::testing::Values(Layout{"NoPorts", {}, ""},
                      Layout{"OnlyOtherVendors", {{"ttyACM0", "483/a1/200"}, {"ttyACM1", "c2e/b61/1"}}, ""},
                      Layout{"AfterAScale", {{"ttyACM0", "483/a1/200"}, {"ttyACM2", "3eb/2404/100"}}, "/dev/ttyACM2"},
                      Layout{"FirstOfTwo", {{"ttyACM3", "3eb/1/1"}, {"ttyACM1", "3eb/2404/100"}}, "/dev/ttyACM1"},
                      Layout{"LastListedPort", {{"ttyACM3", "3eb/2404/100"}}, "/dev/ttyACM3"},
                      Layout{"NotAListedPort", {{"ttyACM4", "3eb/2404/100"}}, ""},
                      // Only the whole vendor matches.
                      Layout{"LongerVendor", {{"ttyACM0", "3eba/1/1"}, {"ttyACM1", "13eb/1/1"}}, ""}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(Discovery, ForgetsAPortThatIsGoneAndFindsTheNewOne)
{
    TestRoot root;
    root.writeFile("/sys/class/tty/ttyACM0/device/uevent", Uevent("3eb/2404/100"));
    CustomDisplay display;
    ASSERT_TRUE(display.scan());
    EXPECT_EQ(display.devicePath(), "/dev/ttyACM0");
    // With the uevent file gone the stream yields no line, so no port matches; the path is empty
    // afterwards because scanLocked() clears it before searching.
    RemoveTree(root.at("/sys/class/tty/ttyACM0"));
    EXPECT_FALSE(display.scan());
    EXPECT_EQ(display.devicePath(), "");
    root.writeFile("/sys/class/tty/ttyACM3/device/uevent", Uevent("3eb/2404/100"));
    EXPECT_TRUE(display.scan());
    EXPECT_EQ(display.devicePath(), "/dev/ttyACM3");
}

TEST(Discovery, AVendorWithoutItsNodeIsNoDisplay)
{
    TestRoot root;
    root.writeFile("/sys/class/tty/ttyACM0/device/uevent", Uevent("3eb/2404/100"));
    CustomDisplay display;
    EXPECT_FALSE(display.check());  // found in sysfs, but /dev/ttyACM0 does not open
    EXPECT_FALSE(display.isOpen());
    // writeString() runs check() again, which fails at the open, so it returns before building any
    // bytes.
    EXPECT_FALSE(display.writeString(0, "x"));
}
