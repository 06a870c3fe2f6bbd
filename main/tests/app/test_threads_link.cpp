// The fiscal-core link thread's passes against the scripted fake core, and
// the background-events passes over the outcome record that fiscal
// operations leave: what is shown (notification events), what only logged.
#include "EncodeConvertor.h"
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"
#include "test_menu_fixture.h"
#include "bios.h"

namespace {

// What a fiscal operation leaves in the outcome record.
void leave(bool critical, int code, const std::string& text)
{
    // Held over the whole update, so that a reader taking the same mutex never sees a code with
    // the text of another message.
    std::lock_guard<std::mutex> g(fb_errMutex);
    // Every message gets a new number, so the same code left twice still counts as two messages.
    ++fb_messageSeq;
    // A message is either critical or a warning, never both. The fields of the other group are
    // reset below, so nothing of an earlier message survives in them.
    fb_wasErr = critical;
    fb_wasWarning = !critical;
    fb_errCode = critical ? code : 0;
    fb_warnCode = critical ? 0 : code;
    fb_errMess = critical ? toCp866(text) : std::string();
    fb_warnMess = critical ? std::string() : toCp866(text);
}

// Builds the one event expected for a shown message. The message's words fill four places, and the
// places left over hold a single space.
std::vector<std::string> Words(std::vector<std::string> w)
{
    return {NotificationEvent("NOTIFICATION_WARNING", w)};
}

}  // namespace

TEST_F(MenuTest, BackgroundEventsShowEachCriticalCodeOnceAndOnlyWarningEight)
{
    Menu& m = make();
    fbErrorClear();
    // Passed to each pass in turn: it remembers the codes already handled, so the result of a step
    // depends on the steps before it.
    Menu::BackgroundMemory memory;
    const std::vector<std::string> none;
    // The order of the rows matters. Code 5 is shown, kept quiet when it comes again at once, and
    // shown once more after code 6 has come between.
    struct Step {
        // Code 2222 is shown in stage 2; in stages 0 and 1 it stays in the record unshown.
        int64_t stage;
        bool critical;
        int code;
        std::string text;
        std::vector<std::string> shown;
        bool pendingAfter;  // the error group still holds the code
    } steps[] = {
        {2, true, 5, "Нет бумаги в принтере", Words({"Нет", "бумаги", "в", "принтере"}), false},
        {2, true, 5, "Нет бумаги в принтере", none, true},  // the same code again: kept, not shown
        {2, true, 6, "Single", Words({"Single", " ", " ", " "}), false},
        {2, true, 5, "Нет бумаги", Words({"Нет", "бумаги", " ", " "}), false},  // shown again after another
        {2, true, 2222, "Fiscal now", Words({"Fiscal", "now", " ", " "}), false},
        {0, true, 2222, "Study mode", none, true},
        {1, true, 2222, "Study mode", none, true},
        {2, false, 9, "Other warning", none, false},
        {2, false, 8, "Warning\teight\nshown five", Words({"Warning", "eight", "shown", "five"}), false},
        {2, false, 8, "Warning eight", none, true},  // the same warning is handled once
    };
    for (const Step& s : steps) {
        leave(s.critical, s.code, s.text);
        m.config.STAGE = s.stage;
        withClock([&] { m.backgroundEventsPass(memory); });
        EXPECT_EQ(s.shown, TakeEvents(*m.testApi)) << s.code << " " << s.text;
        const FbErrorState after = fbErrorSnapshot();
        // Looks at the code of the group this step wrote: a handled message has been cleared by
        // the pass, while a repeated one still stands there.
        EXPECT_EQ(s.pendingAfter, (s.critical ? after.errCode : after.warnCode) == s.code) << s.code;
        // Empties the record but not `memory`, so a kept code cannot run into the next step while
        // the knowledge of what was shown goes on.
        fbErrorClear();
    }
    EXPECT_TRUE(logged("(код ошибки 9): 'Other warning'"));
    EXPECT_TRUE(logged("(код ошибки 6): 'Single'"));
    // None of the codes in the table raises this flag; code 84 below does.
    EXPECT_EQ(0, m.ofdMemoryExhausted.load());

    leave(true, 84, "OFD full");
    withClock([&] { m.backgroundEventsPass(memory); });
    EXPECT_EQ(Words({"OFD", "full", " ", " "}), TakeEvents(*m.testApi));
    EXPECT_EQ(1, m.ofdMemoryExhausted.load());
}

TEST_F(MenuTest, BackgroundEventsDropWhatComesWhileAMessageHoldsTheKeypad)
{
    Menu& m = make();
    Menu::BackgroundMemory memory;
    m.config.STAGE = 2;
    leave(true, 7, "Dropped");
    // Stands for another message that is holding the keypad when the pass runs.
    m.keypad->keypadModeLock();
    withClock([&] { m.backgroundEventsPass(memory); });
    m.keypad->keypadModeUnlock();
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    // The code is remembered and the record cleared although nothing was shown, and this is why
    // the repeat below stays quiet.
    EXPECT_EQ(7, memory.lastErrCode);
    EXPECT_FALSE(fbErrorSnapshot().wasErr);

    // The dropped code counts as handled: the same code after it stays quiet.
    leave(true, 7, "Dropped");
    withClock([&] { m.backgroundEventsPass(memory); });
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    fbErrorClear();
}

// Each core message is judged once, in a line written when what it showed is
// off the screen (after the keypad's unlock), so that a key pressed after the
// line is taken; a pass with nothing new writes nothing.
TEST_F(MenuTest, BackgroundEventsLogHowFarTheyHaveJudgedTheCoreMessages)
{
    Menu& m = make();
    fbErrorClear();
    Menu::BackgroundMemory memory;
    m.config.STAGE = 2;
    // Takes the sequence number at the moment of the call, so it has to be used after leave() has
    // raised it for the step.
    const auto judged = [&](const std::string& how) {
        return "core messages judged up to #" + std::to_string(fbErrorSnapshot().seq) + " (" + how + ")";
    };
    struct Step {
        bool critical;
        int code;
        bool locked;
        const char* how;
    } steps[] = {
        {true, 5, false, "shown"},
        {true, 5, false, "not shown"},  // told already
        {false, 8, false, "shown"},
        {false, 9, false, "not shown"},  // a warning the cashier is not told
        {true, 7, true, "dropped under a message"},
    };
    for (const Step& s : steps) {
        leave(s.critical, s.code, "Text");
        if (s.locked)
            m.keypad->keypadModeLock();
        withClock([&] { m.backgroundEventsPass(memory); });
        if (s.locked)
            m.keypad->keypadModeUnlock();
        const std::string log = logText();
        // Searches from the end for the newest line. The number in it differs for each step, so an
        // equal outcome of an earlier step does not match.
        const size_t line = log.rfind(judged(s.how));
        ASSERT_NE(std::string::npos, line) << s.code << "\n" << log;
        // Only a shown message is checked for order, since the pass itself then locks and unlocks
        // the keypad. In the locked step the test unlocks after the pass, so the last unlock comes
        // after the line.
        if (!s.locked && std::string(s.how) == "shown") {
            EXPECT_LT(log.rfind("keypadModeUnlock"), line) << s.code;
        }
        TakeEvents(*m.testApi);
    }
    // Marks the end of the log so far; the search below starts there and sees only what the idle
    // pass adds.
    const size_t lines = logText().size();
    withClock([&] { m.backgroundEventsPass(memory); });
    EXPECT_EQ(std::string::npos, logText().find("core messages judged", lines));
    fbErrorClear();
}

TEST_F(MenuTest, LinkPassShowsTheClientFailureTextExceptNoConnection)
{
    Menu& m = make();
    // Has to run before setPort() below, because it chooses a port itself and would replace that
    // of the fake core.
    m.biosLinkSetUp();
    EXPECT_EQ("127.0.0.1", m.bios->ip());
    libSetTimeouts(300, 300);
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    const uint16_t port = fake.port();
    struct Case {
        fcfake::Fault fault;
        int code;  // the client's link code
    } cases[] = {
        {fcfake::Fault::WrongId, 1009},
        {fcfake::Fault::BadChecksum, 1008},
        {fcfake::Fault::NoReply, 1006},
    };
    m.bios->setPort(port);
    for (const Case& c : cases) {
        fake.push(0x10, {0, {}, c.fault});
        // Marked as not linked before each row, so that the pass tries to connect and meets the
        // fault queued for command 0x10.
        m.bios->setConnected(false);
        EXPECT_FALSE(withClock([&] { return m.biosLinkPass(); }, 2000)) << c.code;
        std::string text;
        // Makes sure that the client has a text for this code, so that there is something to show.
        libIsErrorCritical(c.code, FB_OPERATION_LEVEL_3, text);
        ASSERT_FALSE(text.empty());
        const std::vector<std::string> got = TakeEvents(*m.testApi);
        ASSERT_EQ(1u, got.size()) << c.code;
        EXPECT_NE(std::string::npos, got[0].find("NOTIFICATION_WARNING")) << c.code;
        // The failure is not left in the outcome record, where the background pass would find it
        // and could show it a second time.
        EXPECT_FALSE(fbErrorSnapshot().wasErr) << c.code;
        // After the notice the drawer is asked to draw again and the keypad is free, so the screen
        // and the keys are usable even though the link failed.
        EXPECT_TRUE(m.lcd->drawerRefresh);
        EXPECT_FALSE(m.keypad->locked);
    }

    // Linked: the pass polls the storage and the core's status after its wait.
    fake.clearRecord();
    // From here on command 0x10 gets a plain answer without a fault, so the connection succeeds.
    fake.setDefault(0x10, {});
    m.bios->setConnected(false);
    EXPECT_TRUE(withClock([&] { return m.biosLinkPass(); }, 2000));
    EXPECT_TRUE(m.bios->isConnected());
    const std::vector<fcfake::Received> got = fake.received();
    // At least three requests: the connection's 0x10 comes first and the polls follow. The
    // assertion also guards the index below.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(0x10, got[0].code);
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());

    // Nobody listening: code 2010, logged and never shown.
    fake.stop();
    m.bios->setConnected(false);
    EXPECT_FALSE(withClock([&] { return m.biosLinkPass(); }, 2000));
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    EXPECT_TRUE(logged("BIOS: Error init initConnection!!! message = '"));
    libSetTimeouts(3000, 30000);
}

TEST_F(MenuTest, LinkSetUpTakesThePortFromTheEnvironment)
{
    Menu& m = make();
    struct Case {
        // A null pointer means that the variable is unset. Unset, empty and unreadable values all
        // give port 50003; "51234" is taken as it stands.
        const char* env;
        int port;
    } cases[] = {{nullptr, 50003}, {"51234", 51234}, {"junk", 50003}, {"", 50003}};
    for (const Case& c : cases) {
        if (c.env)
            ::setenv("FISCORE_PORT", c.env, 1);
        else
            ::unsetenv("FISCORE_PORT");
        m.biosLinkSetUp();
        // A null pointer must not be streamed as text, so the unset case prints a word instead.
        EXPECT_EQ(c.port, m.bios->port()) << (c.env ? c.env : "unset");
        // The set-up only prepares the address and port; connecting is left to the link pass.
        EXPECT_FALSE(m.bios->isConnected());
    }
    ::unsetenv("FISCORE_PORT");
}

TEST_F(MenuTest, LinkStatusAsksTheCashierOnlyInTheFiscalStage)
{
    Menu& m = make();
    m.bios->setConnected(false);
    // No key is queued for these stages, so the call has to answer false without asking anything.
    for (int64_t stage : {0, 1}) {
        m.config.STAGE = stage;
        EXPECT_FALSE(m.fn_connect_status());
        EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    }
    m.config.STAGE = 2;
    // Queued before the call, because in stage 2 the message waits for a key.
    press(KEY_ENTER);
    EXPECT_FALSE(withClock([&] { return m.fn_connect_status(); }));
    const std::vector<std::string> got = TakeEvents(*m.testApi);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(std::string::npos, got[0].find("\"Ошибка\""));
    // The stage is still 2, so the link state alone turns the answer to true.
    m.bios->setConnected(true);
    EXPECT_TRUE(m.fn_connect_status());
    // The link was marked up by hand with no connection behind it, so the mark is taken back
    // before the menu goes away.
    m.bios->setConnected(false);
}
