// Bluetooth mode beside the BlueZ tool stand-ins: the terminal is listed by
// hcitool and sdptool while it serves, and `rfcomm bind` of its MAC links the
// root's rfcomm0 to its node, over which it speaks in parts of 250 bytes.
#include "briselsim/briselsim.h"
#include "register_side.h"

#include "standins.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string kTerminal = "5C:F8:21:0A:3B:7E";
const std::string kPhone = "A4:50:46:11:22:33";

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int Tool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(BriselSimBluetooth, BindOfItsMacLinksTheRootsRfcommToTheTerminal)
{
    TestRoot root;
    StandIns tools(root.path());
    tools.set("hcitool_scan", "\t" + kPhone + "\tPhone\n");
    tools.set("hcitool_inq", "\t" + kPhone + "\tclock offset: 0x1234\tclass: 0x5a020c\n");
    tools.set("hci0.up", "");
    briselsim::Options o;
    o.device = "rfcomm0";
    o.bluetoothMac = "5c:f8:21:0a:3b:7e";  // kept as the tools show it
    o.slipBytes = 600;
    o.logToStderr = false;
    briselsim::BriselSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(root.path(), &error)) << error;
    const std::string node = root.at("/dev/rfcomm0");
    EXPECT_EQ(sim.devicePath(), node);
    EXPECT_FALSE(Exists(node));  // not bound yet

    EXPECT_EQ(tools.get("hcitool_scan"), "\t" + kPhone + "\tPhone\n\t" + kTerminal + "\tBrisel T2\n");
    const std::string inq = tools.get("hcitool_inq");
    EXPECT_NE(inq.find(kPhone + "\tclock offset: 0x1234\tclass: 0x5a020c"), std::string::npos) << inq;
    EXPECT_NE(inq.find(kTerminal + "\tclock offset: 0x5f31\tclass: 0x240404"), std::string::npos) << inq;
    EXPECT_NE(tools.get("sdp_" + kTerminal).find("Service Name: Serial Port"), std::string::npos);

    // Another device has no serial node: bound, nothing appears.
    ASSERT_EQ(Tool("rfcomm bind /dev/rfcomm0 " + kPhone), 0);
    EXPECT_FALSE(Exists(node));
    ASSERT_EQ(Tool("rfcomm release rfcomm0"), 0);

    ASSERT_EQ(Tool("rfcomm bind /dev/rfcomm0 " + kTerminal), 0);
    ASSERT_TRUE(Exists(node));
    {
        bristest::RegisterSide line;
        ASSERT_TRUE(line.open(node));
        ASSERT_TRUE(line.send(R"({ "jsonrpc": "2.0", "method": "TestConnection", "id": "1" })", 250));
        std::string final;
        ASSERT_TRUE(line.play(final));
        EXPECT_EQ(final, R"({"jsonrpc":"2.0","result":"OK","id":"1"})");
        line.received.clear();
        line.frames.clear();
        ASSERT_TRUE(line.send(
            R"({ "jsonrpc": "2.0", "method": "Transaction", "id": "2", "params": { "Operation": "Purchase", "Amount": "4000", "Currency": { "Code": 643, "Name": "RUB", "Exp": 2 } } })",
            250));
        ASSERT_TRUE(line.play(final));
        size_t parted = 0;
        for (const auto& f : line.frames) {
            briselsim::Frame frame;
            ASSERT_TRUE(briselsim::ParseFrame(f, frame));
            EXPECT_LE(frame.data.size(), 250u);
            parted += frame.count > 1;
        }
        EXPECT_GE(parted, 3u);  // the 600-byte slip
    }
    ASSERT_EQ(Tool("rfcomm release rfcomm0"), 0);
    EXPECT_FALSE(Exists(node));
    ASSERT_EQ(Tool("rfcomm bind /dev/rfcomm0 " + kTerminal), 0);
    EXPECT_TRUE(Exists(node));

    // Out of range once it has stopped: the phone's lines stay.
    sim.Stop();
    EXPECT_EQ(tools.get("hcitool_scan"), "\t" + kPhone + "\tPhone\n");
    EXPECT_EQ(tools.get("hcitool_inq"), "\t" + kPhone + "\tclock offset: 0x1234\tclass: 0x5a020c\n");
    EXPECT_FALSE(tools.has("sdp_" + kTerminal));
    EXPECT_FALSE(Exists(sim.radioPath()));
    EXPECT_FALSE(Exists(node));
    EXPECT_TRUE(sim.findings().empty()) << sim.findings()[0];
}

TEST(BriselSimBluetooth, RefusesAWiredDeviceOrABadMac)
{
    TestRoot root;
    const struct {
        const char* device;
        const char* mac;
    } cases[] = {{"ttyACM1", "5C:F8:21:0A:3B:7E"}, {"rfcomm0", "5C:F8:21"}, {"rfcomm0", "5C:F8:21:0A:3B/../x"}};
    for (const auto& c : cases) {
        briselsim::Options o;
        o.device = c.device;
        o.bluetoothMac = c.mac;
        o.logToStderr = false;
        briselsim::BriselSim sim(o);
        EXPECT_FALSE(sim.Start(root.path())) << c.device << " " << c.mac;
    }
}

// As a program, --bluetooth alone serves rfcomm0 and lists the terminal.
TEST(BriselSimBluetooth, ProgramTakesTheMacOfItsCommandLine)
{
    TestRoot root;
    StandIns tools(root.path());
    briselsim::Program program;
    briselsim::Options o;
    o.device = "rfcomm0";
    o.bluetoothMac = kTerminal;
    o.bluetoothName = "Kassa BT";
    std::string error;
    ASSERT_TRUE(program.Start(BRISELSIM_BIN, root.path(), o, &error)) << error;
    EXPECT_EQ(tools.get("hcitool_scan"), "\t" + kTerminal + "\tKassa BT\n");
    EXPECT_TRUE(program.Stop());
    EXPECT_EQ(tools.get("hcitool_scan"), "");
}

}  // namespace
