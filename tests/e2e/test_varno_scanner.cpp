// A scanned code reaches a running Varno's sale flow through the test
// server's "SCANNER" task, sent by vtclient over the real socket: the code
// is handed over as given (the sale input and its log line), a long or
// unprintable one too, refused only by the marking-code parser. A USB
// serial scanner of the scanner simulator reaches the same hand-over, and is
// read rather than a keyboard-like one plugged in beside it.
#include "fiscal_fixture.h"
#include "scansim/scansim.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

namespace {

class VarnoScanner : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
    }
    // A registered register with its shift open, printing on the simulator.
    std::vector<std::string> coreArgs() const override { return {}; }
    bool ticksJump() const override { return true; }
    void TearDown() override
    {
        varno_.kill();
        session_.stop();
    }
    std::map<std::string, std::string> varnoEnv() const
    {
        auto e = env();
        for (const auto& kv : session_.env())
            e[kv.first] = kv.second;
        return e;
    }
    // Sends one "SCANNER" task through the session; returns its answer.
    nlohmann::json scan(const std::string& code)
    {
        const nlohmann::json request = {
            {"tasks", {{{"command", "SCANNER"}, {"task_id", 1}, {"data", {{"code", code}}}}}}};
        const std::string out = session_.answer(session_.send(request));
        EXPECT_FALSE(out.empty()) << ReadWholeFile(root_.at("/vtclient.out"));
        return nlohmann::json::parse(out, nullptr, false);
    }
    static std::string taskResult(const nlohmann::json& answer)
    {
        if (answer.is_discarded() || !answer.contains("tasks") || answer["tasks"].empty())
            return "no answer";
        return answer["tasks"][0].value("result", "none");
    }
    ChildProcess printsim_;
    VarnoProcess varno_;
    VarnoSession session_{root_};
};

}  // namespace

TEST_F(VarnoScanner, ScannerTaskReachesTheHandOverAsGiven)
{
    conn_.close();  // the core serves one client: Varno
    ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, varnoEnv()));
    ASSERT_TRUE(session_.start());
    // The start-up, its clock moved on over its pauses.
    const auto started = [&] { return VarnoLog(root_).find("thread update_statusbar_ started") != std::string::npos; };
    ASSERT_TRUE(DriveClockUntil(root_, started)) << VarnoLog(root_) << ReadWholeFile(root_.at("/varno.out"));
    struct Case {
        const char* name;
        std::string code;
        bool refusedAsMarking;
    } cases[] = {
        {"a 19-character code", "4601234567890123456", false},
        {"5000 characters", std::string(5000, 'Z'), true},
        {"bytes that are not printable", std::string("\x01\x02\x7f") + std::string(20, '\x1d'), true},
    };
    for (const Case& c : cases) {
        const size_t opsBefore = VarnoLog(root_).size();
        EXPECT_EQ("OK", taskResult(scan(c.code))) << c.name;
        // The hand-over puts the code into the sale input and logs it.
        EXPECT_TRUE(WaitForVarnoLog(root_, "barcodeString: " + c.code, 10000)) << c.name;
        const std::string after = VarnoLog(root_).substr(opsBefore);
        EXPECT_EQ(c.refusedAsMarking, after.find("scannerEmulate Ops!") != std::string::npos) << c.name << after;
    }
    EXPECT_EQ(-1, varno_.exitCode(0));  // the program goes on
}

TEST_F(VarnoScanner, UsbSerialScannerCodesReachTheHandOverWhole)
{
    conn_.close();
    scansim::UsbScanner usb;
    ASSERT_TRUE(usb.plug(root_.path()));
    // A keyboard-like scanner beside it: the USB one is read.
    scansim::HidScanner hid;
    ASSERT_TRUE(hid.plug(root_.path()));
    ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, varnoEnv()));
    ASSERT_TRUE(session_.start());
    ASSERT_TRUE(WaitForVarnoLog(root_, "identScan:: USB_SERIAL FOUDND!", 30000)) << VarnoLog(root_);
    const std::string mark = std::string("010460026600575521gj*yyZC") + '\x1D' + "800517200093HtTO24010078104";
    for (const std::string& code : {std::string("4600266005755"), mark}) {
        const size_t before = VarnoLog(root_).size();
        ASSERT_TRUE(usb.scan(code));
        // The thread's hand-over logs the code as it came, separator and all.
        const auto handedOver = [&] { return VarnoLog(root_).find(code, before) != std::string::npos; };
        EXPECT_TRUE(DriveClockUntil(root_, handedOver, 30)) << code << VarnoLog(root_).substr(before);
    }
    // Each read after a code says which scanner it reads. The first read may
    // start before the start-up has set the debug level, its line dropped.
    ASSERT_TRUE(WaitForVarnoLog(root_, "SCANNER_USB_SERIAL", 30000)) << VarnoLog(root_);
    ASSERT_TRUE(hid.type("hidcode"));
    const size_t typed = VarnoLog(root_).size();
    ASSERT_TRUE(usb.scan("4600266005755"));
    const auto usbRead = [&] { return VarnoLog(root_).find("4600266005755", typed) != std::string::npos; };
    EXPECT_TRUE(DriveClockUntil(root_, usbRead, 30)) << VarnoLog(root_).substr(typed);
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("hidcode"));
    hid.unplug();
    // Unplugged, the scanner is turned off; plugged in again, found again.
    usb.unplug();
    const size_t unplugged = VarnoLog(root_).size();
    const auto off = [&] { return VarnoLog(root_).find("SCANNER_OFF", unplugged) != std::string::npos; };
    EXPECT_TRUE(DriveClockUntil(root_, off, 30)) << VarnoLog(root_).substr(unplugged);
    ASSERT_TRUE(usb.plug(root_.path()));
    const auto found = [&] { return VarnoLog(root_).find("USB_SERIAL FOUDND!", unplugged) != std::string::npos; };
    EXPECT_TRUE(DriveClockUntil(root_, found, 30)) << VarnoLog(root_).substr(unplugged);
    const size_t replugged = VarnoLog(root_).size();
    ASSERT_TRUE(usb.scan("4600266005755"));
    const auto again = [&] { return VarnoLog(root_).find("4600266005755", replugged) != std::string::npos; };
    EXPECT_TRUE(DriveClockUntil(root_, again, 30)) << VarnoLog(root_).substr(replugged);
    // A marking code parsed whole: no parser refusal for it.
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("barcodeScannerThread_ Ops!"));
    // The test server's scan keeps working beside it.
    EXPECT_EQ("OK", taskResult(scan("4601234567890123456")));
    EXPECT_TRUE(WaitForVarnoLog(root_, "barcodeString: 4601234567890123456", 10000));
    EXPECT_EQ(-1, varno_.exitCode(0));
}

TEST_F(VarnoScanner, KeyboardLikeScannerTypesCodesWithShift)
{
    conn_.close();
    scansim::HidScanner hid;
    ASSERT_TRUE(hid.plug(root_.path()));
    ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, varnoEnv()));
    ASSERT_TRUE(session_.start());
    std::vector<scansim::KeyEvent> shifted = {{42, 1}, {16, 1}, {16, 0}, {17, 1}, {17, 0}, {18, 1}, {18, 0}, {42, 0}};
    std::vector<scansim::KeyEvent> withEnter = scansim::HidScanner::keysOf("12");
    withEnter.push_back({28, 1});
    withEnter.push_back({28, 0});
    for (const scansim::KeyEvent& k : scansim::HidScanner::keysOf("3"))
        withEnter.push_back(k);
    const struct {
        std::vector<scansim::KeyEvent> keys;
        std::string code;
    } cases[] = {
        {shifted, "QWE"},
        {scansim::HidScanner::keysOf("qwe"), "qwe"},
        {withEnter, "123"},
    };
    for (const auto& c : cases) {
        const size_t before = VarnoLog(root_).size();
        ASSERT_TRUE(hid.send(c.keys));
        // The code ends with the scanner's pause; the hand-over logs it alone on its line.
        const auto handedOver = [&] { return VarnoLog(root_).find(c.code, before) != std::string::npos; };
        EXPECT_TRUE(DriveClockUntil(root_, handedOver, 30)) << c.code << VarnoLog(root_).substr(before);
    }
    EXPECT_NE(std::string::npos, VarnoLog(root_).find("UNKNOWN input code : 28"));
    EXPECT_EQ(-1, varno_.exitCode(0));
}
