// The USB serial node resolver over a fake /sys/class/tty tree in a fresh
// root: the vendor table case by case, the highest node of a class winning,
// and a device that leaves between two questions.
#include "node_resolver.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One row of the table: the nodes to plug in and the answers expected from the three questions.
// Scanner and pinpad are answered as full /dev paths, the scale as the bare node name.
struct Layout {
    const char* what;
    std::map<std::string, std::string> products;  // node -> PRODUCT value
    std::string scanner;
    std::string scale;
    // 0 goes with an empty scale name; product 1fc9/8a gives 1 and 483/a1 gives 2.
    int scaleKind;
    // 3 stands for no pinpad, because 0 is already a real kind.
    int pinpadKind;
    std::string pinpad;
};

const Layout kLayouts[] = {
    {"nothing", {}, "", "", 0, 3, ""},
    {"massak and scanner", {{"ttyACM0", "483/a1/200"}, {"ttyACM1", "c2e/b61/1"}}, "/dev/ttyACM1", "ttyACM0", 2, 3, ""},
    {"shtrih scale", {{"ttyACM2", "1fc9/8a/100"}}, "", "ttyACM2", 1, 3, ""},
    {"pinpad kind 0", {{"ttyACM0", "11ca/219/1"}}, "", "", 0, 0, "/dev/ttyACM0"},
    {"pinpad kind 1", {{"ttyACM1", "294a/1/1"}}, "", "", 0, 1, "/dev/ttyACM1"},
    {"pinpad kind 2", {{"ttyACM3", "a050/2/3"}}, "", "", 0, 2, "/dev/ttyACM3"},
    {"known other device", {{"ttyACM0", "3eb/24/100"}}, "", "", 0, 3, ""},
    {"two scanners, highest wins", {{"ttyACM1", "c2e/1/1"}, {"ttyACM3", "5e3/2/2"}}, "/dev/ttyACM3", "", 0, 3, ""},
    {"all three", {{"ttyACM0", "1fc9/8a/100"}, {"ttyACM1", "11ca/219/1"}, {"ttyACM2", "c2e/b61/1"}},
     "/dev/ttyACM2", "ttyACM0", 1, 0, "/dev/ttyACM1"},
    {"node beyond ttyACM3 ignored", {{"ttyACM4", "c2e/b61/1"}}, "", "", 0, 3, ""},
};

class NodeResolver : public ::testing::TestWithParam<Layout> {
protected:
    // instance() hands out one shared object, so it is released after each test and the next test
    // does not ask a resolver left from an earlier root.
    void TearDown() override { NodeConflictResolver::releaseInstance(); }
    // Lays the node's uevent file as the resolver will read it. PRODUCT stands between other keys,
    // so the line has to be found by its key and not by its place.
    void plug(const std::string& node, const std::string& product)
    {
        root_.mkdirs("/sys/class/tty/" + node + "/device");
        root_.writeFile("/sys/class/tty/" + node + "/device/uevent",
                        "DEVTYPE=usb_interface\nDRIVER=cdc_acm\nPRODUCT=" + product + "\nTYPE=2/0/0\n");
    }
    TestRoot root_;
};

TEST_P(NodeResolver, NamesTheDevices)
{
    const Layout& l = GetParam();
    for (const auto& p : l.products)
        plug(p.first, p.second);
    NodeConflictResolver* r = NodeConflictResolver::instance();
    EXPECT_EQ(r->getScanerNode(), l.scanner) << l.what;
    // The two pairs run in opposite order: name then kind for the scale, kind then path for the
    // pinpad.
    EXPECT_EQ(r->getScaleNode(), std::make_pair(l.scale, l.scaleKind)) << l.what;
    EXPECT_EQ(r->getPinpadNode(), std::make_pair(l.pinpadKind, l.pinpad)) << l.what;
}

INSTANTIATE_TEST_SUITE_P(Layouts, NodeResolver, ::testing::ValuesIn(kLayouts));

// A suite of its own for the tests that lay their own tree. They run under TEST_F, where no row is
// set, so they must not call GetParam().
class NodeResolverFixture : public NodeResolver {};

TEST_F(NodeResolverFixture, UnpluggedDeviceLeavesTheNextAnswer)
{
    plug("ttyACM0", "483/a1/200");
    NodeConflictResolver* r = NodeConflictResolver::instance();
    EXPECT_EQ(r->getScaleNode(), std::make_pair(std::string("ttyACM0"), 2));
    // The same resolver object is asked again after the removal, so the second answer must come
    // from the tree as it is now and not from a remembered result.
    RemoveTree(root_.at("/sys/class/tty/ttyACM0"));
    EXPECT_EQ(r->getScaleNode(), std::make_pair(std::string(), 0));
}

TEST_F(NodeResolverFixture, VendorLine)
{
    plug("ttyACM0", "1fc9/8a/100");
    root_.mkdirs("/sys/class/tty/ttyACM1/device");
    // A uevent without PRODUCT, and without a newline after its last line.
    root_.writeFile("/sys/class/tty/ttyACM1/device/uevent", "DRIVER=cdc_acm\nTYPE=2/0/0");
    NodeConflictResolver* r = NodeConflictResolver::instance();
    EXPECT_EQ(r->getVendor("ttyACM0"), "PRODUCT=1fc9/8a/100");
    EXPECT_EQ(r->getVendor("ttyACM1"), "");  // no product line
    EXPECT_EQ(r->getVendor("ttyACM2"), "");  // no node
    EXPECT_EQ(r->getVendor("ttyACM0"), "PRODUCT=1fc9/8a/100");  // the stream is reusable
}

} // namespace
