// The hand-over of a scanned code to the sale flow, from the scanner thread
// and from the test server's "SCANNER" task: the stored code, the marking
// code, the sale input line and the one Enter per code.
#include "keyboard/keyboard_api.h"
#include "test_menu_fixture.h"
#include "varno_test_runner.h"

#include <future>
#include <string>
#include <vector>

namespace {

// Enter presses queued in the keyboard library since the last call.
int takeEnterPresses()
{
    int enters = 0;
    // Reads until a call returns no events, so calling this before a step also empties the queue
    // of earlier presses.
    for (;;) {
        Keyboard_KeyEvent_t* e = nullptr;
        int n = 0, r = 0;
        Keyboard_API_GetKeyEvents(&e, &n, &r);
        if (n == 0)
            return enters;
        // The key is in the low byte of the code. Counting just the press events keeps a key's
        // release from being taken for a second Enter.
        for (int i = 0; i < n; ++i)
            if ((e[i].code & 0xFF) == KEY_ENTER && e[i].kind == KEYBOARD_EVENT_PRESS)
                ++enters;
    }
}

// Built from GS1 groups: 01 with the 14-digit GTIN 04600001234567, 21 with the serial number, then
// 93. The sale flow gets the GTIN without its leading zero, which is the 13 digits of kMilkGtin.
const std::string kMilkMark = "0104600001234567" "21" "Ab1-2x" "93" "cr+5";
const std::string kMilkGtin = "4600001234567";

std::string controlBytes()
{
    std::string s;
    // Starts at 1 to leave out the zero byte; with 0x7f added, the string has 32 bytes.
    for (char c = 1; c < 32; ++c)
        s += c;
    return s + "\x7f";
}

// mark and refused are separate because a code can be neither: 19 digits are no marking code but
// log no "Ops!" line, while 26 letters do. A refused code must still reach the sale flow
// unchanged.
struct HandOverCase {
    const char* name;
    std::string code;
    bool mark;          // parses as a marking code
    std::string given;  // what the sale flow receives
    bool refused;       // the parser's "Ops!" line
};

std::vector<HandOverCase> handOverCases()
{
    return {
        {"Short19", "4600001234567123456", false, "4600001234567123456", false},
        {"MarkingCode", kMilkMark, true, kMilkGtin, false},
        {"LongNotAMark", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {"FiveThousand", std::string(5000, '7'), false, std::string(5000, '7'), true},
        {"NotPrintable", controlBytes(), false, controlBytes(), true},
    };
}

}  // namespace

TEST_F(MenuTest, HandOverDeliversTheCodeOrTheMarkingCodesGtinWithOneEnterPerCode)
{
    Menu& m = make();
    for (const bool emulated : {false, true}) {
        for (const uint8_t toInput : {0, 1}) {
            for (const HandOverCase& c : handOverCases()) {
                SCOPED_TRACE(std::string(c.name) + (emulated ? " emulated" : " scanner") +
                             (toInput ? " toInput" : ""));
                // The same menu runs all the combinations, so queued Enters, the log, the input
                // line and the ready flag are reset first. Otherwise an earlier code could satisfy
                // these checks.
                takeEnterPresses();
                FreshLogDb(logPath());
                m.scannedInput.clear();
                m.scannedCodeReady = 0;
                m.scanToInput = toInput;
                if (emulated)
                    m.scannerEmulate(c.code);
                else
                    m.scannerHandOver(c.code, false);

                EXPECT_EQ(1, m.scannedCodeReady);
                EXPECT_EQ(c.given, m.scannedCode);
                // Null unless the last code parsed as a marking code.
                const std::shared_ptr<DataMatrix> mark = m.scannedMarkingCode();
                EXPECT_EQ(c.mark, mark != nullptr);
                if (mark) {
                    EXPECT_EQ(kMilkGtin, mark->data.gtin);
                }
                // The test server's scan always fills the input line.
                EXPECT_EQ(emulated || toInput ? c.given : "", m.scannedInput);
                // The Enter depends on toInput alone: an emulated scan without it fills the input
                // line but presses nothing.
                EXPECT_EQ(toInput ? 1 : 0, takeEnterPresses());
                const std::string log = logText();
                // Each path logs a refusal under its own name, so the prefix also proves which one
                // ran.
                const std::string ops = std::string(emulated ? "scannerEmulate" : "barcodeScannerThread_") + " Ops! ";
                EXPECT_EQ(c.refused, log.find(ops) != std::string::npos);
                EXPECT_EQ(emulated, log.find("barcodeString: ") != std::string::npos);
            }
        }
    }
}

TEST_F(MenuTest, HandOverWakesTheSaleFlowAndLeavesATakenMarkingCodeWhole)
{
    Menu& m = make();
    m.scannerHandOver(kMilkMark, false);
    // Held across the next hand-over, to check that a reader's record outlives its replacement in
    // the menu.
    const std::shared_ptr<DataMatrix> taken = m.scannedMarkingCode();
    ASSERT_TRUE(taken);

    // Cleared so that the waiter cannot finish on the first scan.
    m.scannedCodeReady = 0;
    auto waiter = std::async(std::launch::async, [&m] {
        std::unique_lock<std::mutex> lock(m.scannerMutex);
        // The predicate covers both orders: if the hand-over comes before the wait begins, the
        // flag is already set and no wake-up is needed.
        m.scannerCv.wait(lock, [&m] { return m.scannedCodeReady != 0; });
        return m.scannedCode;
    });
    m.scannerHandOver("4600001234567", false);
    // The time limit turns a missing wake-up into a failed check.
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ("4600001234567", waiter.get());

    // The short code dropped the menu's record, not the one the reader holds.
    EXPECT_EQ(nullptr, m.scannedMarkingCode());
    EXPECT_EQ(kMilkGtin, taken->data.gtin);
    EXPECT_EQ(kMilkMark, taken->code);
}

TEST_F(MenuTest, ScannerTaskOfTheTestServerReachesTheHandOver)
{
    Menu& m = make();
    m.scanToInput = 1;
    takeEnterPresses();
    struct Case {
        const char* json;  // the code as a JSON text
        std::string given;
        bool mark;
    };
    // The second code has a zero byte in the middle, so the expected text is built from pieces
    // with explicit lengths, 7 + 1 + 16 = 24 bytes; a plain literal would stop at the zero.
    const std::vector<Case> cases = {
        {"\"0104600001234567" "21" "Ab1-2x" "93" "cr+5\"", kMilkGtin, true},
        {"\"\\u0001\\u0002\\u001b[2J\\u007f\\u0000ABCDEFGHIJKLMNOP\"",
         std::string("\x01\x02\x1b[2J\x7f", 7) + std::string(1, '\0') + "ABCDEFGHIJKLMNOP", false},
    };
    VarnoTestRunner runner = m.testRunner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        m.testApi->packet = std::string("{\"tasks\": [{\"command\": \"SCANNER\", \"data\": {\"code\": ") + c.json + "}}]}";
        // The packet must be parsed before the runner is called, as that fills the tasks whose
        // result is read below.
        ASSERT_EQ(0, m.testApi->parse());
        // Goes in as ACTIONS_CODE and is overwritten by the runner, with 19 for this command.
        uint16_t code = VARNO_TEST_API::ACTIONS_CODE;
        EXPECT_EQ(0, runner.VarnoTestAction(code));
        EXPECT_EQ(19, code);
        EXPECT_EQ("OK", m.testApi->tasks.at(0).result);
        EXPECT_EQ(c.given, m.scannedInput);
        EXPECT_EQ(c.mark, m.scannedMarkingCode() != nullptr);
        EXPECT_EQ(1, takeEnterPresses());
    }

    // Five thousand characters come through whole.
    m.testApi->packet = "{\"tasks\": [{\"command\": \"SCANNER\", \"data\": {\"code\": \"" + std::string(5000, 'Z') + "\"}}]}";
    ASSERT_EQ(0, m.testApi->parse());
    uint16_t code = VARNO_TEST_API::ACTIONS_CODE;
    EXPECT_EQ(0, runner.VarnoTestAction(code));
    EXPECT_EQ(std::string(5000, 'Z'), m.scannedInput);
    // The text is refused as a marking code and logged so, yet it was delivered in full.
    EXPECT_TRUE(logged("scannerEmulate Ops! "));
}
