// The diagnostics' test of the PAX pinpad on the Menu, with the bridge and
// the card-payment link library against the terminal simulator in this
// process on dev/ttyACM0 of the test's root: the lines appended to
// /Varno/diagnostics, the screens as the test server's events, keys from the
// keyboard stand-in. Manual ticks: the bridge's pauses pass a second at a
// time, the no-answer screen's wait a tick at a time.
#include "events_peek.h"
#include "key_text.h"
#include "pax_clock.h"
#include "paxsim/paxsim.h"
#include "scripted_pinpad.h"
#include "screen_lines.h"
#include "smartSale.h"
#include "test_menu_fixture.h"

#include <algorithm>
#include <memory>

using TerminalAPI::SmartSale;

namespace {

const std::string kConnected = "NOTIFICATION_WARNING:Терминал|успешно|подключен| ";
const std::string kNoAnswer = "NOTIFICATION_WARNING:Нет|ответа|от|терминала";
const std::string kFinal = "NOTIFICATION_OK:Тест|завершён|[Отмена]-Выход|[Ввод]-дальше";

// The screens among `shown` that this test draws, in order (the loader's
// and the framework's own are left out).
std::vector<std::string> TestScreens(const std::vector<std::string>& shown)
{
    std::vector<std::string> out;
    for (const std::string& s : shown)
        if (s == kConnected || s == kNoAnswer || s == kFinal || s.rfind("NOTIFICATION_WARNING:Нет|связи", 0) == 0)
            out.push_back(s);
    return out;
}

}  // namespace

class CheckTerminalTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        ::unlink(diagnostics().c_str());
        LcdRoot().mkdirs("/dev");
    }
    void TearDown() override
    {
        SmartSale::releaseInstance();
        pax_.reset();
        MenuTest::TearDown();
    }
    static std::string diagnostics() { return LcdRoot().at("/Varno/diagnostics"); }
    void startPax()
    {
        paxsim::Options options;
        options.logToStderr = false;
        pax_ = std::make_unique<paxsim::PaxSim>(options);
        std::string error;
        ASSERT_TRUE(pax_->Start(LcdRoot().path(), &error)) << error;
    }
    std::vector<std::string> screens() { return TestScreens(ScreenLines(TakeEvents(*menu->testApi))); }

    std::unique_ptr<paxsim::PaxSim> pax_;
};

TEST_F(CheckTerminalTest, APinpadThatAnswersWritesTheSuccessAndItsTextAndTheFinalKeyIsReturned)
{
    struct Case {
        const char* text;  // of the terminal's check; empty: paxsim's, without one
        const char* keys;  // the first closes the result screen, the second the final one
        KEYS returned;
        const char* file;
    };
    const Case cases[] = {
        {"", "EE", KEY_ENTER,
         "TERMINAL TEST ...\n"
         "TERMINAL TEST COMPLETE SUCCESS!!! ...\n"
         "TERMINAL RESPONSE: [] ...\n"},
        {"OK", "EC", KEY_CANCEL,
         "TERMINAL TEST ...\n"
         "TERMINAL TEST COMPLETE SUCCESS!!! ...\n"
         "TERMINAL TEST WARNING [ OK ] ...\n"
         "TERMINAL TEST COMPLETE SUCCESS!!! ...\n"
         "TERMINAL RESPONSE: [OK] ...\n"},
    };
    for (const Case& c : cases) {
        ::unlink(diagnostics().c_str());
        std::unique_ptr<ScriptedPinpad> textPinpad;
        if (*c.text)
            textPinpad = std::make_unique<ScriptedPinpad>(LcdRoot().path(), c.text);
        else
            startPax();
        Menu& m = make();
        for (uint8_t k : KeysOfText(c.keys))
            press(k);
        auto f = AsyncTracked(flowTid_, [&] { return m.checkTerminal(); });
        EXPECT_EQ(PassPaxPauses(f, {}, pax_.get()), c.returned) << c.text;
        EXPECT_EQ(ReadWholeFile(diagnostics()), c.file) << c.text;
        EXPECT_EQ(screens(), (std::vector<std::string>{kConnected, kConnected, kFinal})) << c.text;
        SmartSale::releaseInstance();
        if (pax_ && HasFailure())
            ReportPaxsim(*pax_);
        pax_.reset();
    }
}

TEST_F(CheckTerminalTest, WithoutAPinpadTheFileGainsOnlyTheStartLineAndTheNoAnswerScreenWaitsTwoSeconds)
{
    for (const KEYS key : {KEY_ENTER, KEY_CANCEL}) {
        ::unlink(diagnostics().c_str());
        Menu& m = make();
        auto f = AsyncTracked(flowTid_, [&] { return m.checkTerminal(); });
        // The clock moves a tick each time the flow sleeps, until the final
        // screen is up; then the key is pressed once.
        uint32_t noAnswerAt = 0, finalAt = 0;
        const KEYS got = PassPaxPauses(f, [&] {
            if (finalAt)
                return;
            AsleepOrDone(flowTid_, [&] { return FutureReady(f); });
            if (!noAnswerAt && EventsPeek::queued(*m.testApi, "ответа"))
                noAnswerAt = Platform_Ticks();
            if (EventsPeek::queued(*m.testApi, "завершён")) {
                finalAt = Platform_Ticks();
                press(key);
                return;
            }
            Platform_TicksAdvance(1);
        });
        EXPECT_EQ(got, key);
        EXPECT_EQ(ReadWholeFile(diagnostics()), "TERMINAL TEST ...\n");
        EXPECT_EQ(screens(), (std::vector<std::string>{kNoAnswer, kFinal}));
        ASSERT_NE(noAnswerAt, 0u);
        EXPECT_GE(finalAt - noAnswerAt, 199u);
        EXPECT_LE(finalAt - noAnswerAt, 202u);
        EXPECT_TRUE(logged("checkTerminal Ops! Err: 5 msg: PAXes: don't FOUND!"));
    }
}

TEST_F(CheckTerminalTest, WithoutItsFileObjectTheTestShowsAndWritesNothing)
{
    Menu& m = make();
    m.files.reset();
    EXPECT_EQ(m.checkTerminal(), KEY_CANCEL);
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    EXPECT_EQ(::access(diagnostics().c_str(), F_OK), -1);
    EXPECT_TRUE(logged("checkTerminal Null Vo object ptr!!!"));
}
