// The PAX pinpad bridge with the card-payment link library against the
// terminal simulator in this process, on a pseudo-terminal under the test's
// root (dev/ttyACM0), beside a dev/ttyPos0 with nothing behind it where a
// case asks for one. Manual ticks: the bridge's pause after an operation and
// the library's wait for a silent line pass only as the test moves them.
// Checked on the simulator's records, the INI file and the bridge's answers.
#include "EncodeConvertor.h"
#include "bankhostsim/bankhostsim.h"
#include "cabsim/test_pki.h"
#include "cardlink/flog.h"
#include "log_root_test.h"
#include "pax_clock.h"
#include "paxsim/paxsim.h"
#include "scripted_pinpad.h"
#include "simcommon/pty_device.h"
#include "smartSale.h"

#include <algorithm>
#include <ctime>
#include <future>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using TerminalAPI::SmartSale;
using TerminalAPI::TerminalExc;

namespace {

// The library's daily log line once a request is on the line and its wait
// for the acknowledgement has begun.
const char kRequestSent[] = "Отправка запроса на терминал";

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string IniFor(const std::string& device, const std::string& id)
{
    return "[Terminal]\n\n"
           "#Terminal address port\n#Host=\"192.168.0.10:2000\"\n\n"
           "#Device name\nDevName=\"" + device + "\"\n\n"
           "#Port speed\n#BaudRate=\"115200\"\n\n"
           "#Terminal id\nId=\"" + id + "\"\n\n"
           "#Timeout (ms)\n#Tout=\"10000\"\n\n"
           "#[Params]\n";
}

std::set<int> Threads()
{
    const std::vector<int> ids = ThreadIds();
    return std::set<int>(ids.begin(), ids.end());
}

}  // namespace

class SmartSaleTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        root_.mkdirs("/dev");
        char buf[4096];
        cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
        // The library writes its daily log in the working directory.
        ASSERT_EQ(::chdir(root_.path().c_str()), 0);
        Platform_TicksSetManual(true);
    }
    void TearDown() override
    {
        SmartSale::releaseInstance();
        if (pax_ && HasFailure())
            ReportPaxsim(*pax_);
        pax_.reset();
        bankhostsim::CloseAll({&silentMaster_, &silentSlave_});
        Platform_TicksSetManual(false);
        (void)!::chdir(cwd_.c_str());
        LogRootTest::TearDown();
    }

    void startPax(paxsim::Options options = paxsim::Options())
    {
        options.logToStderr = false;
        pax_ = std::make_unique<paxsim::PaxSim>(options);
        std::string error;
        ASSERT_TRUE(pax_->Start(root_.path(), &error)) << error;
    }
    // dev/ttyPos0: a line that takes every byte and never answers.
    void silentTtyPos()
    {
        std::string name, step;
        ASSERT_TRUE(simcommon::OpenRawPty(silentMaster_, silentSlave_, name, step)) << step;
        ASSERT_TRUE(simcommon::LinkDevice(name, root_.at("/dev/ttyPos0"), step)) << step;
    }

    std::string dailyLog() const
    {
        const time_t now = std::time(nullptr);
        struct tm lt;
        ::localtime_r(&now, &lt);
        char name[16];
        std::snprintf(name, sizeof name, "/%02d%02d.log", lt.tm_mon + 1, lt.tm_mday);
        return ReadWholeFile(root_.path() + name);
    }

    // `call` on a thread while the pauses pass; with `silentFirst`, the
    // first request goes to the silent line, whose 5-s wait for an ACK the
    // clock then runs out.
    template <class F>
    auto run(F call, bool silentFirst = false) -> decltype(call())
    {
        auto f = std::async(std::launch::async, call);
        bool silentDone = !silentFirst;
        return PassPaxPauses(
            f,
            [&] {
                if (!silentDone && Count(dailyLog(), kRequestSent) >= 1) {
                    Platform_TicksAdvance(600);
                    silentDone = true;
                }
            },
            pax_.get());
    }
    SmartSale* connect(bool silentFirst = false)
    {
        return run([] { return SmartSale::instance(); }, silentFirst);
    }
    // The library's packets to the terminal, in order.
    std::vector<paxsim::Fields> requests() const
    {
        std::vector<paxsim::Fields> out;
        for (const paxsim::LineRecord& r : pax_->records()) {
            paxsim::Fields f;
            std::string error;
            if (r.in && r.kind == paxsim::Unit::Stx && paxsim::ParseStx(r.bytes, f, error))
                out.push_back(f);
        }
        return out;
    }
    static std::string field(const paxsim::Fields& f, int number)
    {
        const std::string* v = paxsim::Find(f, number);
        return v ? *v : "<none>";
    }
    // The reply's field 90, joined from its parts as the terminal sent them.
    std::string sentSlip() const
    {
        std::vector<std::string> parts;
        for (const paxsim::LineRecord& r : pax_->records())
            if (!r.in && r.kind == paxsim::Unit::Soh)
                parts.push_back(r.bytes);
        paxsim::Fields joined;
        EXPECT_TRUE(paxsim::JoinSohParts(parts, joined));
        return field(joined, 90);
    }

    std::unique_ptr<paxsim::PaxSim> pax_;
    int silentMaster_ = -1, silentSlave_ = -1;
    std::string cwd_;
};

TEST_F(SmartSaleTest, ASilentTtyPosIsPassedOverAndTheIniFileNamesThePinpadOnTtyAcmWithItsOwnId)
{
    silentTtyPos();
    startPax();
    SmartSale* pax = connect(true);
    ASSERT_NE(pax, nullptr);
    EXPECT_EQ(pax->kind(), 3);
    EXPECT_EQ(root_.readFile("/Varno/ss.cfg"), IniFor("/dev/ttyACM0", "PX800417"));

    // The first check went out under the default identifier, the second
    // under the one the pinpad reported.
    const std::vector<paxsim::Fields> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(field(sent[0], 25), "26");
    EXPECT_EQ(field(sent[0], 27), "00000000");
    EXPECT_EQ(field(sent[1], 25), "26");
    EXPECT_EQ(field(sent[1], 27), "PX800417");
    EXPECT_TRUE(logged("connect to device: /dev/ttyACM0 with id: PX800417 SUCCESS"));
    EXPECT_TRUE(logged("connect Ops! Err: 2 msg: Get Terminal Id FAILED!"));  // the silent line
    EXPECT_EQ(SmartSale::instance(), pax);  // one instance
}

TEST_F(SmartSaleTest, APaymentComesInUtf8AndTheNextOperationStartsTenSecondsAfterItReturned)
{
    startPax();
    SmartSale* pax = connect();
    PassPaxPause();

    SmartSale::Response r;
    ASSERT_EQ(pax->pay(15000, r), 1);
    const uint32_t paid = Platform_Ticks();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.textResponse, "ОДОБРЕНО");
    EXPECT_EQ(r.pan, "427638******5678");
    EXPECT_EQ(r.authCode, "300001");
    EXPECT_EQ(r.refNumber, "100000000001");
    EXPECT_EQ(r.hostResponseCode, "00");
    EXPECT_EQ(r.terminalId, "PX800417");
    EXPECT_EQ(r.hostDateTime.size(), 14u);
    // The slip as iconv reads the bytes the terminal sent.
    int err = 0;
    const std::string slip = EncodeConvertor().CP1251toUTF8(sentSlip(), &err);
    ASSERT_EQ(err, 0);
    EXPECT_NE(slip.find("КАРТА: 427638******5678"), std::string::npos) << slip;
    EXPECT_EQ(r.receipt, slip);
    EXPECT_EQ(field(requests().back(), 0), "15000");

    // The second operation waits out the pause that the first one began.
    SmartSale::Response second;
    EXPECT_EQ(run([&] { return pax->checkResult(second); }), 1);
    EXPECT_GE(Platform_Ticks() - paid, 1000u);
    EXPECT_EQ(field(requests().back(), 25), "59");
}

TEST_F(SmartSaleTest, TheFourCardOperationsSendTheirCodesAndARefundCutsTheEarlierCodesToSixteen)
{
    startPax();
    SmartSale* pax = connect();
    SmartSale::Response paid;
    ASSERT_EQ(run([&] { return pax->pay(15000, paid); }), 1);

    // The refund names the payment by its reference number; the code of 20
    // characters goes out as its first 16.
    SmartSale::Response refund = paid;
    refund.authCode = "12345678901234567890";
    ASSERT_EQ(run([&] { return pax->revert(5000, refund); }), 1);
    const paxsim::Fields sent = requests().back();
    EXPECT_EQ(field(sent, 25), "29");
    EXPECT_EQ(field(sent, 0), "5000");
    EXPECT_EQ(field(sent, 13), "1234567890123456");
    EXPECT_EQ(field(sent, 14), paid.refNumber);
    EXPECT_EQ(refund.refNumber, "100000000002");  // the refund's own answer

    // A cancellation names the payment by its codes; the automatic one after
    // a failed sale sends the amount alone and undoes the terminal's last
    // payment.
    struct Case {
        const char* name;
        std::function<int(SmartSale::Response&)> op;
        const char* code;  // field 25 sent
        int status;
        const char* auth;  // field 13 sent
    };
    const Case cases[] = {
        {"cancel", [&](SmartSale::Response& r) { return pax->cancel(100, r); }, "4", 1, "300003"},
        {"cancelError", [&](SmartSale::Response& r) { return pax->cancelError(100, r); }, "53", 1, "<none>"},
    };
    for (const Case& c : cases) {
        SmartSale::Response r;
        ASSERT_EQ(run([&] { return pax->pay(100, r); }), 1) << c.name;
        EXPECT_EQ(run([&] { return c.op(r); }), c.status) << c.name;
        EXPECT_EQ(field(requests().back(), 25), c.code) << c.name;
        EXPECT_EQ(field(requests().back(), 0), "100") << c.name;
        EXPECT_EQ(field(requests().back(), 13), c.auth) << c.name;
    }
}

TEST_F(SmartSaleTest, TheKeyLoadingSendsItsModeAndARefundOfNoPaymentGivesTheDeclinesStatus)
{
    startPax();
    SmartSale* pax = connect();
    SmartSale::Response r;
    EXPECT_EQ(run([&] { return pax->execAdd(21, r, 2, 10); }), 1);
    EXPECT_EQ(r.textResponse, "КЛЮЧИ ЗАГРУЖЕНЫ");
    EXPECT_EQ(field(requests().back(), 25), "76");
    EXPECT_EQ(field(requests().back(), 64), "2");

    // A refund that names no payment is declined with status 2: exec gives
    // the status, the answer is parsed.
    SmartSale::Response refund;
    refund.refNumber = "999999999999";
    EXPECT_EQ(run([&] { return pax->revert(100, refund); }), 2);
    EXPECT_EQ(refund.textResponse, "ОТКАЗ");
    EXPECT_EQ(refund.hostResponseCode, "05");
}

// The additional operations answer with the library's result: a terminal
// that declines one (status 2) still gives 1, and its answer is parsed.
TEST_F(SmartSaleTest, ExecAddGivesOneForADeclinedAdditionalOperation)
{
    ScriptedPinpad declining(root_.path(), paxsim::ToCp1251("ОТКАЗ"), 2);
    SmartSale* pax = connect();
    SmartSale::Response r;
    EXPECT_EQ(run([&] { return pax->execAdd(21, r, 1, 10); }), 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.textResponse, "ОТКАЗ");
    // exec gives the terminal's status instead.
    EXPECT_EQ(run([&] { return pax->checkResult(r); }), 2);
}

// The terminal's text with the byte Windows-1251 leaves undefined: only that
// byte is lost.
TEST_F(SmartSaleTest, APaymentAnswerLosesOnlyTheUndefinedByteOfItsText)
{
    ScriptedPinpad pinpad(root_.path(), paxsim::ToCp1251("ОДОБРЕНО") + "\x98!");
    SmartSale* pax = connect();
    SmartSale::Response r;
    EXPECT_EQ(run([&] { return pax->pay(15000, r); }), 1);
    EXPECT_EQ(r.textResponse, "ОДОБРЕНО!");
    EXPECT_EQ(r.receipt, "");  // no slip in the answer
}

TEST_F(SmartSaleTest, WithoutAnAnsweringPinpadTheInstanceThrowsNotFoundAndKeepsNothing)
{
    struct Case {
        const char* name;
        bool silentTtyPos;
    };
    for (const Case c : {Case{"no device", false}, Case{"a silent ttyPos0", true}}) {
        if (c.silentTtyPos)
            silentTtyPos();
        const std::set<int> before = Threads();
        try {
            connect(c.silentTtyPos);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const TerminalExc& e) {
            EXPECT_EQ(e.code(), 5) << c.name;
            EXPECT_EQ(e.text(), "PAXes: don't FOUND!") << c.name;
        }
        EXPECT_FALSE(SmartSale::pausing()) << c.name;
        // The half-made instance's pause thread was joined.
        EXPECT_TRUE(PollUntil([&] { return Threads() == before; }, 2000)) << c.name;  // /proc drops it on its own time
    }
}

TEST_F(SmartSaleTest, ATerminalIdThatIsNotOneToThirtyOneLettersAndDigitsRejectsTheDeviceAndStaysOutOfTheIni)
{
    for (const char* id : {"PX\"80", "PX\n80", "PX=80", "00000000", "PX 80", "ПИН80"}) {
        paxsim::Options options;
        options.terminalId = paxsim::ToCp1251(id);
        startPax(options);
        try {
            connect();
            ADD_FAILURE() << id << ": accepted";
        } catch (const TerminalExc& e) {
            EXPECT_EQ(e.code(), 5) << id;
        }
        // Only the default identifier of the first try was written.
        EXPECT_EQ(root_.readFile("/Varno/ss.cfg"), IniFor("/dev/ttyACM0", "00000000")) << id;
        EXPECT_EQ(requests().size(), 1u) << id;
        pax_.reset();
    }
}

TEST_F(SmartSaleTest, ReleaseEndsThePauseThreadEvenDuringAPauseAndANewInstanceHasExactlyOne)
{
    startPax();
    const std::set<int> before = Threads();
    const auto pauseThreads = [&] {
        std::set<int> now = Threads(), added;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(added, added.end()));
        return added;
    };
    connect();
    // connect's helper thread leaves /proc on its own time.
    ASSERT_TRUE(PollUntil([&] { return pauseThreads().size() == 1; }, 2000));
    const std::set<int> first = pauseThreads();

    // The last check's pause is in progress: release does not wait for it.
    // (Once the terminal has the check's last bytes: closing the line
    // empties its queues.)
    ASSERT_TRUE(PollUntil([&] { return PaxsimSettled(pax_.get()); }, 10000));  // read on the terminal's own time
    ASSERT_TRUE(SmartSale::pausing());
    auto released = std::async(std::launch::async, [] { SmartSale::releaseInstance(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "release waited for the pause";
    EXPECT_FALSE(SmartSale::pausing());
    EXPECT_TRUE(PollUntil([&] { return pauseThreads().empty(); }, 2000));

    connect();
    ASSERT_TRUE(PollUntil([&] { return pauseThreads().size() == 1; }, 2000));
    EXPECT_NE(pauseThreads(), first);
    // The new pause thread lets the next operation through after its pause.
    SmartSale::Response r;
    EXPECT_EQ(run([&] { return SmartSale::instance()->checkConnection(r); }), 1);
}

// A payment whose host traffic the library relays over TLS to bankhostsim,
// with every level of the library's log on: neither that log nor the
// program's holds the Triple-DES key, the client key, the host's data, the
// whole card number or the slip.
TEST_F(SmartSaleTest, ATlsPaymentLeavesNoKeyHostDataCardNumberOrSlipInEitherLog)
{
    std::string error;
    ASSERT_TRUE(cabsim::TestPki(TEST_PKI_SCRIPT, TEST_PKI_DIR, error)) << error;
    const std::string pki = TEST_PKI_DIR;
    bankhostsim::Options bank;
    bank.tlsCert = pki + "/server.pem";
    bank.tlsKey = pki + "/server.key";
    bank.tlsCa = pki + "/ca.pem";
    bank.recordDir = root_.at("/bankhostsim");
    bankhostsim::BankHostSim host(bank);
    ASSERT_TRUE(host.Start()) << host.error();
    root_.writeFile("/Varno/deploy.conf", "bankHostAllow=127.0.0.1\n");
    ::chmod(root_.at("/Varno/deploy.conf").c_str(), 0600);
    paxsim::Options terminal;
    terminal.bankHost = "127.0.0.1;" + std::to_string(host.port());
    terminal.tlsCa = pki + "/ca.pem";
    terminal.tlsCert = pki + "/client.pem";
    terminal.tlsKey = pki + "/client.key";
    terminal.fullPan = true;
    startPax(terminal);

    SmartSale* pax = connect();
    SmartSale::Response r;
    setlog("", 9);
    const int status = run([&] { return pax->pay(15000, r); });
    setlog("", 0);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(r.authCode, "314159");  // from the host's answer
    EXPECT_EQ(r.pan, "4276380012345678");
    ASSERT_EQ(host.requests().size(), 1u);
    const std::string hostAnswer = "RC=00 AUTH=314159 RRN=000000271828";

    std::string desKey;
    for (const std::string& f : pax_->findings())
        if (f.rfind("des key ", 0) == 0) {
            ASSERT_TRUE(paxsim::Unhex(f.substr(8), desKey));
        }
    ASSERT_EQ(desKey.size(), 16u);
    std::vector<std::string> pemLines;
    const std::string pem = ReadWholeFile(pki + "/client.key");
    for (size_t from = pem.find('\n') + 1, to; (to = pem.find('\n', from)) != std::string::npos; from = to + 1)
        if (to - from >= 40)
            pemLines.push_back(pem.substr(from, to - from));
    ASSERT_GT(pemLines.size(), 10u);

    ASSERT_NE(dailyLog().find("SSL Соединение с процессингом установлено"), std::string::npos);
    const std::string program = logText();
    ASSERT_NE(program.find("427638******5678"), std::string::npos);  // the answer was logged, masked
    for (const auto& [name, log] : {std::pair<const char*, std::string>{"library", dailyLog()}, {"program", program}}) {
        EXPECT_EQ(log.find(desKey), std::string::npos) << name;
        EXPECT_EQ(log.find(paxsim::Hex(desKey)), std::string::npos) << name;
        for (const std::string& line : pemLines)
            EXPECT_EQ(log.find(line), std::string::npos) << name << ": " << line;
        EXPECT_EQ(log.find(host.requests()[0]), std::string::npos) << name;
        EXPECT_EQ(log.find(hostAnswer), std::string::npos) << name;
        EXPECT_EQ(log.find("4276380012345678"), std::string::npos) << name;
        for (const std::string& slip : {std::string("КОПИЯ КЛИЕНТА"), paxsim::ToCp1251("КОПИЯ КЛИЕНТА")})
            EXPECT_EQ(log.find(slip), std::string::npos) << name;
    }
}

TEST(SmartSaleText, Windows1251ComesOutAsIconvReadsItWithoutTheUndefinedByte)
{
    EncodeConvertor conv;
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98)
            continue;
        const std::string one(1, static_cast<char>(b));
        int err = 0;
        EXPECT_EQ(SmartSale::CP1251toUTF8(one.c_str()), conv.CP1251toUTF8(one, &err)) << std::hex << b;
        EXPECT_EQ(err, 0) << std::hex << b;
    }
    EXPECT_EQ(SmartSale::CP1251toUTF8("\xCE\xCA\x98!"), "ОК!");
    EXPECT_EQ(SmartSale::CP1251toUTF8(""), "");
    EXPECT_EQ(SmartSale::CP1251toUTF8(nullptr), "");
}

TEST(SmartSaleText, TheLoggedViewMasksTheCardNumberAndLeavesOutTheSlip)
{
    SmartSale::Response r;
    r.terminalId = "PX800417";
    r.status = 1;
    r.textResponse = "ОДОБРЕНО";
    r.receipt = "СЛИП 4276380012345678";
    r.pan = "4276380012345678";
    r.authCode = "300001";
    const std::string view = r.view();
    EXPECT_EQ(view.find("4276380012345678"), std::string::npos) << view;
    EXPECT_EQ(view.find(toCp866("СЛИП")), std::string::npos) << view;
    EXPECT_NE(view.find("427638******5678"), std::string::npos) << view;
    EXPECT_NE(view.find(toCp866("ОДОБРЕНО")), std::string::npos) << view;
    char row[128];
    std::snprintf(row, sizeof row, "%-25s%-50s\n", "Terminal Id", "PX800417");
    EXPECT_EQ(view.rfind(row, 0), 0u) << view;
}
