// The Bluetooth manager against the BlueZ tool stand-ins: switching on and
// off, discovery, device details, binding /dev/rfcomm0 and the in-range check.
#include "btlink/Varno_bluetooth.h"
#include "standins.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// In capitals, as rfcomm shows addresses; RfcommBind compares its argument with that output letter
// by letter.
const std::string kTerminal = "00:1A:7D:DA:71:13";
const std::string kPhone = "A4:C1:38:5F:02:9E";

class Bluetooth : public ::testing::Test {
protected:
    // The controller up and the daemon running, as after a successful On.
    void switchedOn()
    {
        ASSERT_TRUE(Varno_Bluetooth::On());
        // Forgets the commands On itself ran, so the counts and call lists in a test start from
        // here.
        tools_.clearCalls();
    }
    void inRange(const std::string& scanLines) { tools_.set("hcitool_scan", scanLines); }

    TestRoot root_;
    // Built from root_, so it must stay declared after it.
    StandIns tools_{root_.path()};
};

TEST_F(Bluetooth, OnBringsUpTheControllerThenTheDaemon)
{
    // The starting state is off, which shows that the later true comes from On.
    EXPECT_FALSE(Varno_Bluetooth::CheckRun());
    ASSERT_TRUE(Varno_Bluetooth::On());
    EXPECT_EQ(tools_.count("hciconfig hci0 up piscan"), 1u);
    EXPECT_EQ(tools_.count("bluetoothd -d"), 1u);
    EXPECT_NE(tools_.daemon("bluetoothd"), 0);
    EXPECT_TRUE(Varno_Bluetooth::CheckRun());
}

TEST_F(Bluetooth, OnWhenAlreadyUpChangesNothing)
{
    switchedOn();
    // The same process id must be there after the refused On: the daemon was neither restarted nor
    // doubled.
    pid_t daemon = tools_.daemon("bluetoothd");
    EXPECT_FALSE(Varno_Bluetooth::On());
    EXPECT_EQ(tools_.count("hciconfig hci0 up piscan"), 0u);
    EXPECT_EQ(tools_.count("bluetoothd -d"), 0u);
    EXPECT_EQ(tools_.daemon("bluetoothd"), daemon);

    // Only the controller up (the daemon died) counts as running too.
    ::kill(daemon, SIGKILL);
    // A killed process ends when it next runs, which a loaded machine delays;
    // not our child, its end shows only in the process table: this polls it.
    for (int i = 0; i < 500 && tools_.daemon("bluetoothd") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must hold before the next step. With the daemon still alive, On would refuse because of it,
    // and the test would say nothing about a controller that is up alone.
    ASSERT_EQ(tools_.daemon("bluetoothd"), 0);
    EXPECT_FALSE(Varno_Bluetooth::On());
    EXPECT_FALSE(Varno_Bluetooth::CheckRun());
}

TEST_F(Bluetooth, ADaemonThatDoesNotStartTakesTheControllerDownAgain)
{
    // The tool itself still runs, but no daemon appears, so On uses up its checks and then has to
    // take the controller down again.
    tools_.set("bluetoothd.fail", "always");
    EXPECT_FALSE(Varno_Bluetooth::On());
    EXPECT_EQ(tools_.count("hciconfig hci0 down"), 1u);
    EXPECT_FALSE(tools_.has("hci0.up"));
    // The library's lock was released on the way out.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Varno_Bluetooth::CheckRun());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(Bluetooth, AControllerThatDoesNotComeUpStartsNoDaemon)
{
    // The command runs but the controller does not read back as up, so On must stop before the
    // second step.
    tools_.set("hci.fail", "always");
    EXPECT_FALSE(Varno_Bluetooth::On());
    EXPECT_EQ(tools_.count("bluetoothd -d"), 0u);
}

TEST_F(Bluetooth, OffStopsTheDaemonTakesTheControllerDownAndReleasesTheBinding)
{
    switchedOn();
    // Without a binding the release at the end of Off would have nothing to show.
    ASSERT_TRUE(Varno_Bluetooth::RfcommBind(kTerminal));
    // Noted before Off, because the kill command must name exactly this process.
    pid_t daemon = tools_.daemon("bluetoothd");
    ASSERT_TRUE(Varno_Bluetooth::Off());
    EXPECT_EQ(tools_.count("kill -9 " + std::to_string(daemon)), 1u);
    EXPECT_EQ(tools_.daemon("bluetoothd"), 0);
    EXPECT_FALSE(tools_.has("hci0.up"));
    EXPECT_FALSE(tools_.has("rfcomm0.bind"));
    EXPECT_EQ(tools_.calls("rfcomm").back(), "rfcomm release rfcomm0");
    EXPECT_FALSE(Varno_Bluetooth::CheckRun());
}

TEST_F(Bluetooth, OffWhenNothingRunsFails)
{
    EXPECT_FALSE(Varno_Bluetooth::Off());
    // Off must give up before looking for processes; a kill without a target would show in this
    // list.
    EXPECT_TRUE(tools_.calls("kill").empty());
}

TEST_F(Bluetooth, OffFailsWhenTheControllerStaysUp)
{
    switchedOn();
    // The daemon still stops, but the controller stays up. Releasing the binding is the last step,
    // so rfcomm must not have been called.
    tools_.set("hci_down.fail", "1");
    EXPECT_FALSE(Varno_Bluetooth::Off());
    EXPECT_TRUE(tools_.calls("rfcomm").empty());
}

TEST_F(Bluetooth, ScanAppendsEveryDeviceLineWithItsWholeName)
{
    switchedOn();
    // The third line has blanks in front, dashes in the address and a double blank in the name.
    // The name keeps its inner and trailing blanks and loses just those before it. The last line
    // has no address and is skipped.
    inRange("\t" + kTerminal + "\tKestrel K20 Terminal\n" + "\t" + kPhone + "\tn/a\n" +
            "  11-22-33-44-55-66  Dashed  Name \n" + "garbage line\n");
    // One entry is there beforehand, to show that Scan appends: 1 + 3 found gives 4.
    std::vector<DeviceInfo> devices(1);
    devices[0].addr = "kept";
    ASSERT_TRUE(Varno_Bluetooth::Scan(devices));
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].addr, "kept");
    EXPECT_EQ(devices[1].addr, kTerminal);
    EXPECT_EQ(devices[1].name, "Kestrel K20 Terminal");
    EXPECT_EQ(devices[2].addr, kPhone);
    EXPECT_EQ(devices[2].name, "n/a");
    EXPECT_EQ(devices[3].addr, "11-22-33-44-55-66");
    EXPECT_EQ(devices[3].name, "Dashed  Name ");
    EXPECT_EQ(tools_.calls("hcitool"), (std::vector<std::string>{"hcitool scan"}));
}

TEST_F(Bluetooth, ScanWithTheControllerDownFails)
{
    std::vector<DeviceInfo> devices;
    // The controller is checked before the tool is started, hence no hcitool call and an untouched
    // list.
    EXPECT_FALSE(Varno_Bluetooth::Scan(devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(tools_.calls("hcitool").empty());
}

TEST_F(Bluetooth, ScanWithNothingInRangeSucceedsEmpty)
{
    switchedOn();
    std::vector<DeviceInfo> devices;
    // Finding nobody is a success; false is kept for a scan that could not be made.
    EXPECT_TRUE(Varno_Bluetooth::Scan(devices));
    EXPECT_TRUE(devices.empty());
}

TEST_F(Bluetooth, BindReplacesAnEarlierBinding)
{
    switchedOn();
    ASSERT_TRUE(Varno_Bluetooth::RfcommBind(kPhone));
    ASSERT_TRUE(Varno_Bluetooth::RfcommBind(kTerminal));
    EXPECT_EQ(tools_.get("rfcomm0.bind"), kTerminal + " 1\n");
    // Each bind is a release, a bind and a read-back. The release also comes before the first
    // bind, when nothing is bound yet, and must not make it fail.
    EXPECT_EQ(tools_.calls("rfcomm"),
              (std::vector<std::string>{"rfcomm release rfcomm0", "rfcomm bind /dev/rfcomm0 " + kPhone,
                                        "rfcomm show rfcomm0", "rfcomm release rfcomm0",
                                        "rfcomm bind /dev/rfcomm0 " + kTerminal, "rfcomm show rfcomm0"}));
}

TEST_F(Bluetooth, BindIsCheckedAgainstWhatTheToolShows)
{
    switchedOn();
    // rfcomm shows addresses in upper case: a lower-case request does not match.
    EXPECT_FALSE(Varno_Bluetooth::RfcommBind("00:1a:7d:da:71:13"));
}

TEST_F(Bluetooth, BindRefusesAMalformedAddressWithoutRunningRfcomm)
{
    switchedOn();
    // Each address breaks a different rule. The first two have 16 and 18 characters; "1G" and the
    // dashes have the right 17 and fail on the pattern; the text after the semicolon makes the
    // next too long; the last is empty. The controller is up, so each refusal is due to the
    // address alone.
    for (const std::string mac : {"00:1A:7D:DA:71:1", "00:1A:7D:DA:71:133", "00:1A:7D:DA:71:1G",
                                  "00-1A-7D-DA-71-13", "00:1A:7D:DA:71:13;reboot", ""})
        EXPECT_FALSE(Varno_Bluetooth::RfcommBind(mac)) << mac;
    EXPECT_TRUE(tools_.calls("rfcomm").empty());
}

TEST_F(Bluetooth, BindNeedsTheController)
{
    // The address is a good one, so the refusal can come only from the controller being down.
    EXPECT_FALSE(Varno_Bluetooth::RfcommBind(kTerminal));
    EXPECT_TRUE(tools_.calls("rfcomm").empty());
}

TEST_F(Bluetooth, DeviceInfoReadsServicesUuidAndClass)
{
    switchedOn();
    // Two services, each with a UUID. The record handle and class list lines also begin with
    // "Service" but must not be taken for names, and the second name contains the label once more,
    // which is removed as well.
    tools_.set("sdp_" + kTerminal,
               "Service Name: SerialPort\n"
               "Service RecHandle: 0x10000\n"
               "Service Class ID List:\n"
               "  UUID 128: 00001101-0000-1000-8000-00805f9b34fb\n"
               "Service Name: Kestrel Service Name: Link\n"
               "  UUID 128: 5e2f3a6b-1c2d-4e5f-8a9b-0c1d2e3f4a5b\n");
    // The phone comes first with another class, so taking the first class printed would give
    // 0x5a020c and fail the test.
    tools_.set("hcitool_inq", "\t" + kPhone + "\tclock offset: 0x1234\tclass: 0x5a020c\n" + "\t" + kTerminal +
                                  "\tclock offset: 0x4d2e\tclass: 0x1f0100\n");
    DeviceInfo d;
    d.addr = kTerminal;
    ASSERT_TRUE(Varno_Bluetooth::DeviceGetInfo(d));
    EXPECT_EQ(d.serviceName, (std::vector<std::string>{"SerialPort", "Kestrel Link"}));
    EXPECT_EQ(d.uid, "5e2f3a6b-1c2d-4e5f-8a9b-0c1d2e3f4a5b");  // the last UUID line wins
    EXPECT_EQ(d.dev_class, 0x1f0100u);
    EXPECT_EQ(tools_.count("sdptool browse " + kTerminal), 1u);
}

TEST_F(Bluetooth, DeviceInfoOfADeviceOutOfRangeKeepsWhatItHad)
{
    switchedOn();
    DeviceInfo d;
    d.addr = kTerminal;
    d.serviceName = {"SerialPort"};
    d.uid = "00001101-0000-1000-8000-00805f9b34fb";
    d.dev_class = 0x1f0100;
    // The tools have nothing on this device, and the call still succeeds. Names and UUID are
    // written only when a line is found, so the old ones stay, while the class is set on every
    // call and drops to 0.
    ASSERT_TRUE(Varno_Bluetooth::DeviceGetInfo(d));
    EXPECT_EQ(d.serviceName, (std::vector<std::string>{"SerialPort"}));
    EXPECT_EQ(d.uid, "00001101-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(d.dev_class, 0u);
}

TEST_F(Bluetooth, DeviceInfoRefusesAMalformedAddress)
{
    switchedOn();
    DeviceInfo d;
    // This form has the right 17 characters and a scan accepts it, but the tools that take an
    // address are given colons only.
    d.addr = "11-22-33-44-55-66";
    EXPECT_FALSE(Varno_Bluetooth::DeviceGetInfo(d));
    EXPECT_TRUE(tools_.calls("sdptool").empty());
}

TEST_F(Bluetooth, ConnectStatusSeesTheBoundDeviceInRange)
{
    switchedOn();
    ASSERT_TRUE(Varno_Bluetooth::RfcommBind(kTerminal));
    // The bound device is second in the list, so the check has to look past the first entry.
    inRange("\t" + kPhone + "\tPhone\n\t" + kTerminal + "\tKestrel K20\n");
    std::string mac;
    EXPECT_TRUE(Varno_Bluetooth::DeviceConnectStatus(mac));
    EXPECT_EQ(mac, kTerminal);

    // The binding stays and only the scan changes, so the answer must come from a new scan and not
    // from the binding or an earlier result.
    inRange("\t" + kPhone + "\tPhone\n");
    // Cleared so that a value written despite the false answer would be noticed.
    mac.clear();
    EXPECT_FALSE(Varno_Bluetooth::DeviceConnectStatus(mac));
    EXPECT_EQ(mac, "");
}

TEST_F(Bluetooth, ConnectStatusWithNothingBoundDoesNotScan)
{
    switchedOn();
    // The terminal is in range but not bound. The binding is read first, and without one the scan
    // must not run at all.
    inRange("\t" + kTerminal + "\tKestrel K20\n");
    std::string mac;
    EXPECT_FALSE(Varno_Bluetooth::DeviceConnectStatus(mac));
    EXPECT_TRUE(tools_.calls("hcitool").empty());
}

} // namespace
