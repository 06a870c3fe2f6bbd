// Operations end to end against the in-test terminal: the payment with its
// WAIT packet, host relay and three-part reply; the protocol's failures; the
// 5-s and 45-s deadlines on manual ticks; the terminal over TCP; the
// descriptors left after a second initResources; libcardlink2.
#include "cardlink/sa_com.h"
#include "cardlink_fixture.h"
#include "platform/ticks.h"
#include "register_paths.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Lets a test play the terminal on its own thread while the operation runs on another. Calls made
// through api_ go to the linked library unless the test puts in other pointers.
class CardlinkExchange : public CardlinkTest {
public:
    // Starts operation `code` on the caller's thread of the library.
    std::future<int> Start(int code, int amount = 150)
    {
        // The operation blocks until its exchange ends, so it needs a real thread: a deferred call
        // would not start before get(), and the terminal would wait for a request in vain. The
        // future's destructor also waits for the operation, so the terminal must outlive it.
        return std::async(std::launch::async, [this, code, amount] {
            OP_PARAMS p{};
            p.amount = amount;
            return api_.exec(code, &p);
        });
    }
    // The request of the exchange just started: one STX packet, nothing before.
    Bytes Request(Terminal& t)
    {
        const Bytes req = t.readUnit();
        EXPECT_FALSE(req.empty());
        // Guards the index, since a timeout gives an empty unit and EXPECT_FALSE does not stop the
        // test.
        EXPECT_EQ(req.empty() ? 0 : req[0], cardlink::STX);
        return req;
    }
    CardlinkApi api_{initResources, execOperation, getResult, freeResources};
};

const char kSlip[] = "0xDF^^FIRST COPY~0xDA^^SECOND COPY~";
const char kPan[] = "4276123456781234";

// Field 90, the slip, is left out, so a reply made of these fields alone yields a null receipt.
Fields ReplyFields()
{
    return {{6, "20261228014500"}, {10, kPan}, {13, "AB1234"}, {14, "000011112222"},
            {15, "00"}, {19, "OK"}, {27, "00012345"}, {39, "1"}};
}

// The reply in three SOH parts, the slip split across them.
std::vector<Bytes> ThreePartReply()
{
    const std::string slip = kSlip;
    Bytes first = Records(ReplyFields());
    // The record header is built by hand because it declares the whole slip, 35 bytes, while this
    // part carries the first 10. Parts two and three bring 10 and 15 more with no record header of
    // their own. The high length byte can be 0 because the slip is under 256 bytes.
    const Bytes f90{90, static_cast<uint8_t>(slip.size()), 0};
    first.insert(first.end(), f90.begin(), f90.end());
    first.insert(first.end(), slip.begin(), slip.begin() + 10);
    // The parts are numbered 1 and 2, and the last one has no number.
    return {SohPart(1, first), SohPart(2, B(slip.substr(10, 10))), SohPart(0, B(slip.substr(20)))};
}

// The descriptor opendir() uses is counted as well. It is there in each count, so comparing two
// counts is still exact.
int CountOpen()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

} // namespace

// The whole payment: request, WAIT, relay to the host through 16 and 17, the
// reply in three parts, EOT; then the reply record.
void RunPayment(CardlinkExchange& fx, Terminal& t, HostServer& host, std::future<int>& op)
{
    const Bytes req = t.readUnit();
    ASSERT_FALSE(req.empty());
    EXPECT_TRUE(cardlink::KorvelPacket::WellFormed(req.data(), static_cast<int>(req.size())));
    const Fields f = RecordsOf(req);
    // Stops here on a wrong count, since the loop below indexes seven fields.
    ASSERT_EQ(f.size(), 7u);
    const int order[] = {0, 4, 8, 21, 25, 26, 27};
    // 150 is the default amount of Start(). Field 21 holds the current time, so its value is
    // skipped here and its length of 14 is checked after the loop.
    const char* values[] = {"150", "643", "3", nullptr, "1", "1", "00012345"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(f[i].first, order[i]);
        if (values[i]) {
            EXPECT_EQ(f[i].second, values[i]);
        }
    }
    EXPECT_EQ(f[3].second.size(), 14u);
    t.sendByte(cardlink::ACK);
    // A WAIT packet comes in place of the reply: the library acknowledges it and goes on with the
    // exchange.
    t.send(Stx({{25, "21"}}));
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});

    // The relay commands arrive while the operation still waits for its reply, so the library has
    // to serve them inside the exchange.
    RelayRound(t, host, "AUTH REQUEST", "APPROVED", false);

    for (const Bytes& part : ThreePartReply()) {
        t.send(part);
        // Each part is acknowledged before the next is sent, and EOT follows after the last.
        EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
    }
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
    // get() waits for the operation's thread, so the record read next is complete.
    ASSERT_EQ(op.get(), 1);
    const OP_RESULT* r = fx.api_.result();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->auth_code, "AB1234");
    EXPECT_STREQ(r->ref_num, "000011112222");
    EXPECT_STREQ(r->host_rc, "00");
    EXPECT_EQ(r->status, 1);
    EXPECT_STREQ(r->pan, kPan);
    EXPECT_STREQ(r->term_id, "00012345");
    ASSERT_NE(r->receipt, nullptr);
    EXPECT_STREQ(r->receipt, kSlip);
}

TEST_F(CardlinkExchange, PaymentOnTheSerialLine)
{
    // The terminal comes before initResources(), which opens the device and needs the link in
    // place.
    PtyTerminal t(root_.path());
    HostServer host;
    AllowHosts("127.0.0.1");
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    auto op = Start(1);
    RunPayment(*this, t, host, op);
    // The operation has ended by now, so one reading of the log is enough and no polling is
    // needed.
    const std::string log = Log();
    for (const char* line : {"[L0] Отправка запроса на терминал", "[L0] Терминал подтвердил получение запроса",
                             "[L0] --- ПРОКАТАЙТЕ КАРТУ НА ТЕРМИНАЛЕ ---", "[L0] Получен пакет 'WAIT'",
                             "[L0] Запрос на процессинг переслан", "[L0] Получен ответ процессинга",
                             "[L0] Ответ на запрос получен"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The card number only masked; slip and host data by length.
    EXPECT_EQ(log.find(kPan), std::string::npos);
    // The first 6 and last 4 of the 16 digits stay, with 6 asterisks between them.
    EXPECT_NE(log.find("427612******1234"), std::string::npos);
    EXPECT_EQ(log.find("FIRST COPY"), std::string::npos);
    EXPECT_EQ(log.find("APPROVED"), std::string::npos);
}

TEST_F(CardlinkExchange, PaymentWithTheTerminalOverTcp)
{
    TcpTerminal t;
    // Host takes the place of DevName, which selects TCP instead of the serial line.
    ASSERT_EQ(initResources(WriteIni("[Terminal]\nHost = 127.0.0.1:" + std::to_string(t.port()) + "\nId = 00012345\n")
                                .c_str()),
              1);
    auto op = Start(1);
    // The library connects when the operation starts, not at initialisation, so the accept follows
    // Start().
    ASSERT_TRUE(t.accept());
    const Bytes req = t.readUnit();
    EXPECT_EQ(FieldOf(req, 0), "150");
    t.sendByte(cardlink::ACK);
    // The one connection slot holds the control channel: no relay.
    EXPECT_EQ(FieldOf(t.userCommand(16, 1, "127.0.0.1;9"), 67), "1");
    t.send(Stx(ReplyFields()));
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
    ASSERT_EQ(op.get(), 1);
    EXPECT_STREQ(getResult()->auth_code, "AB1234");
    // ReplyFields() has no field 90, so there is no slip to return.
    EXPECT_EQ(getResult()->receipt, nullptr);
}

TEST_F(CardlinkExchange, FailuresEndWithTheirTextAndEot)
{
    const Bytes reply = Stx(ReplyFields());
    // The record declares 65535 bytes and brings 65000 of them. The part still fits the packet's
    // 16-bit length, and the text goes over the limit with the next part.
    Bytes hugeFirst{90, 0xFF, 0xFF};
    hugeFirst.insert(hugeFirst.end(), 65000, 'x');
    struct Case {
        const char* name;
        // A script takes over once the request has been read and stops before the EOT. The loop
        // below checks the ending, which is the same for all the cases.
        std::function<void(Terminal&, const Bytes& req)> script;
        const char* error;
    };
    const Case cases[] = {
        {"four NAKs",
         [](Terminal& t, const Bytes& req) {
             // Each of the first three NAKs brings the identical packet again, so the request goes
             // out four times in all. The fourth NAK ends the attempt.
             for (int i = 0; i < 3; ++i) {
                 t.sendByte(cardlink::NAK);
                 EXPECT_EQ(t.readUnit(), req) << "resend " << i + 1;
             }
             t.sendByte(cardlink::NAK);
         },
         "Исчерпано число попыток отправки данных"},
        {"four garbage bytes",
         [](Terminal& t, const Bytes&) {
             t.sendByte(cardlink::ACK);
             // Three bad answers are each met with a NAK; the fourth brings EOT instead.
             for (int i = 0; i < 3; ++i) {
                 t.sendByte(0x55);
                 EXPECT_EQ(t.readUnit(), Bytes{cardlink::NAK});
             }
             t.sendByte(0x55);
         },
         "Слишком много некорректных ответов"},
        {"four replies with a bad CRC",
         [&reply](Terminal& t, const Bytes&) {
             t.sendByte(cardlink::ACK);
             for (int i = 0; i < 3; ++i) {
                 // The length is intact, so the library can read the packet to its end and sends
                 // one NAK for all of it, not one for each byte.
                 t.send(SwapCrc(reply));
                 EXPECT_EQ(t.readUnit(), Bytes{cardlink::NAK});
             }
             t.send(SwapCrc(reply));
         },
         "Слишком много некорректных ответов"},
        {"a declared length beyond any buffer",
         [](Terminal& t, const Bytes&) {
             t.sendByte(cardlink::ACK);
             // The declared 65535 bytes never follow. The library must refuse the length at once
             // instead of waiting for them: these three bytes draw three NAKs, and the single byte
             // after them is the fourth bad answer.
             t.send({0x02, 0xFF, 0xFF});
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(t.readUnit(), Bytes{cardlink::NAK});
             t.sendByte(0x00);
         },
         "Слишком много некорректных ответов"},
        {"a receipt text over the collector",
         [&hugeFirst](Terminal& t, const Bytes&) {
             t.sendByte(cardlink::ACK);
             t.send(SohPart(1, hugeFirst));
             EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
             // 65000 + 1000 = 66000 bytes, more than the 65535 declared. The part is well formed
             // with a correct CRC, so the NAK comes from the size of the collected text.
             const Bytes over = SohPart(2, Bytes(1000, 'y'));
             for (int i = 0; i < 3; ++i) {
                 t.send(over);
                 EXPECT_EQ(t.readUnit(), Bytes{cardlink::NAK});
             }
             t.send(over);
         },
         "Слишком много некорректных ответов"},
        {"a packet in place of the ACK", [&reply](Terminal& t, const Bytes&) { t.send(reply); },
         "Ошибка протокола связи"},
    };
    PtyTerminal t(root_.path());
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    // All cases share one initialisation, so each also shows that the failure before it left the
    // line usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = Start(1);
        const Bytes req = Request(t);
        c.script(t, req);
        EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
        EXPECT_EQ(op.get(), 0);
        EXPECT_TRUE(WaitLog(std::string("Error=4 ") + c.error));
        // A failed operation still has a record, but with status 0, empty text and no receipt.
        const OP_RESULT* r = getResult();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, 0);
        EXPECT_STREQ(r->auth_code, "");
        EXPECT_EQ(r->receipt, nullptr);
        // A stray byte left here would be taken for the start of the next case's request.
        EXPECT_TRUE(t.quiet());
    }
}

TEST_F(CardlinkExchange, RecoversFromEnqAndOneBadPacket)
{
    PtyTerminal t(root_.path());
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    auto op = Start(1);
    Request(t);
    // The ENQs must be passed over without an answer: the next unit read is the NAK for the bad
    // packet.
    t.send({cardlink::ENQ, cardlink::ENQ, cardlink::ACK});
    const Bytes reply = Stx(ReplyFields());
    t.send(SwapCrc(reply));
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::NAK});
    // The same reply sent intact is accepted, so one bad packet costs a resend and not the
    // operation.
    t.send(reply);
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
    ASSERT_EQ(op.get(), 1);
    EXPECT_EQ(getResult()->status, 1);
}

TEST_F(CardlinkExchange, NoAckWithinFiveSeconds)
{
    PtyTerminal t(root_.path());
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    auto op = Start(1);
    Request(t);
    // Advancing the clock before the library reaches this step could move it before the deadline
    // is set, and the wait would then not end.
    ASSERT_TRUE(WaitLog("Отправка запроса на терминал"));
    // 500 ticks are the 5 s, so a tick is 10 ms.
    Platform_TicksAdvance(500);
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
    EXPECT_EQ(op.get(), 0);
    EXPECT_TRUE(WaitLog("Error=4 Терминал не подтвердил получение запроса"));
}

TEST_F(CardlinkExchange, NoReplyWithinFortyFiveSecondsWaitPacketsNotCounting)
{
    PtyTerminal t(root_.path());
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    auto op = Start(1);
    Request(t);
    ASSERT_TRUE(WaitLog("Отправка запроса на терминал"));
    // Just inside the 5 s, the ACK is still taken.
    Platform_TicksAdvance(499);
    t.sendByte(cardlink::ACK);
    // The 45 s run from the ACK, so the library must have taken it before the clock moves again.
    ASSERT_TRUE(WaitLog("Терминал подтвердил получение запроса"));
    // 4000 + 499 + 1 = 4500 ticks, or 45 s. If a WAIT packet restarted the wait, the last tick
    // would not end it.
    Platform_TicksAdvance(4000);
    t.send(Stx({{25, "21"}}));
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
    // At 4499 ticks, one short of the deadline, a WAIT packet is still acknowledged.
    Platform_TicksAdvance(499);
    t.send(Stx({{25, "21"}}));
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
    // 45 s after the ACK, whatever the WAIT packets.
    Platform_TicksAdvance(1);
    EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
    EXPECT_EQ(op.get(), 0);
    EXPECT_TRUE(WaitLog("Error=4 Терминал не ответил на запрос"));
}

TEST_F(CardlinkExchange, UnknownOperationSendsNothing)
{
    PtyTerminal t(root_.path());
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    OP_PARAMS p{};
    // Called on the test's own thread: the code is refused before anything is sent, so no terminal
    // has to answer.
    EXPECT_EQ(execOperation(7, &p), 0);
    EXPECT_NE(Log().find("[L0] Unknown Operation=7"), std::string::npos);
    EXPECT_TRUE(t.quiet());
}

TEST_F(CardlinkExchange, RequestOverItsBufferIsNotSent)
{
    PtyTerminal t(root_.path());
    // Uses the link directly, because here the test can fill a packet with a field of any length.
    KorvelLink link;
    link.SetControlChannelDevice(t.device().c_str());
    ASSERT_EQ(link.InitResources(), 1);
    cardlink::KorvelPacket req, reply;
    req.SetIntField(25, 1);
    req.SetCharField(70, std::string(4100, 'z').c_str());
    // Returns without a terminal playing along, since the failure comes before the first byte is
    // sent.
    link.Exchange(&req, &reply, 0);
    EXPECT_EQ(link.GetErrorCode(), 4);
    EXPECT_STREQ(link.GetErrorDescription(), "Ошибка передачи пакета");
    EXPECT_TRUE(t.quiet());
    link.FreeResources();
}

TEST_F(CardlinkExchange, SecondInitLeavesNoDescriptorBehind)
{
    PtyTerminal t(root_.path());
    const std::string ini = SerialIni(t.device());
    // Counted after the terminal is built, so its own descriptors are in both numbers.
    const int before = CountOpen();
    ASSERT_EQ(initResources(ini.c_str()), 1);
    // The second call comes without freeResources() between, so it must itself close what the
    // first one opened.
    ASSERT_EQ(initResources(ini.c_str()), 1);
    freeResources();
    EXPECT_EQ(CountOpen(), before);
    // A device that is not there: 0, and nothing left open either.
    EXPECT_EQ(initResources(SerialIni("/dev/ttyACM9").c_str()), 0);
    EXPECT_EQ(CountOpen(), before);
    EXPECT_NE(Log().find("com_port_open() for /dev/ttyACM9  failed"), std::string::npos);
}

// A line another device holds (its lock taken) is refused at once rather
// than waited for: the pinpad search goes on to its next line.
TEST_F(CardlinkExchange, LineHeldByAnotherUserIsRefusedAtOnce)
{
    PtyTerminal t(root_.path());
    // An flock() lock belongs to the open file, not the process, so this separate open conflicts
    // with the library's even within one process.
    const int other = ::open(root_.at(t.device()).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // Run on another thread so that an open that does wait for the lock shows up as a failed check
    // after 10 s and not as a hung test.
    auto opened = std::async(std::launch::async, [&] { return initResources(SerialIni(t.device()).c_str()); });
    const bool atOnce = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ::flock(other, LOCK_UN);  // a waiting open ends too
    ::close(other);
    EXPECT_TRUE(atOnce) << "waited for the lock";
    EXPECT_EQ(opened.get(), 0);
    freeResources();
    // The refusal must leave nothing behind that blocks the line once the other holder has gone.
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1) << "free again";
    freeResources();
}

TEST_F(CardlinkExchange, UnoptimisedLibraryRunsTheSamePayment)
{
    // RTLD_LOCAL keeps this library's symbols, which have the same names as the linked ones, out
    // of the global scope.
    void* lib = ::dlopen(CARDLINK2_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    api_.init = reinterpret_cast<int (*)(const char*)>(::dlsym(lib, "initResources"));
    api_.exec = reinterpret_cast<int (*)(int, const OP_PARAMS*)>(::dlsym(lib, "execOperation"));
    api_.result = reinterpret_cast<OP_RESULT* (*)()>(::dlsym(lib, "getResult"));
    api_.free = reinterpret_cast<void (*)()>(::dlsym(lib, "freeResources"));
    ASSERT_TRUE(api_.init && api_.exec && api_.result && api_.free);
    // Equal addresses would mean that the lookup found the linked library, and the test would run
    // that one a second time.
    ASSERT_NE(reinterpret_cast<void*>(api_.init), reinterpret_cast<void*>(&initResources));
    {
        // The inner scope ends the future, the host and the terminal before dlclose(), so no
        // thread is still running code that gets unloaded.
        PtyTerminal t(root_.path());
        HostServer host;
        AllowHosts("127.0.0.1");
        ASSERT_EQ(api_.init(SerialIni(t.device()).c_str()), 1);
        auto op = Start(1);
        RunPayment(*this, t, host, op);
        // The first library stayed untouched.
        EXPECT_EQ(getResult(), nullptr);
        // TearDown() frees the linked library, so this one has to be freed here.
        api_.free();
    }
    ::dlclose(lib);
}

TEST_F(CardlinkExchange, RequestsByOperation)
{
    struct Case {
        const char* name;
        // Chooses execAddOperation() with the mode instead of execOperation() with a parameter
        // record.
        bool add;
        int code;
        int mode;
        bool params;
        Fields want; // besides 21, 26 and 27 of execOperation
    };
    // The lists are compared whole, so an optional field sent although its parameter was left zero
    // or empty fails the case just as a missing one does.
    const Case cases[] = {
        {"refund, empty optional fields", false, 2, 0, false, {{0, "150"}, {4, "643"}, {8, "3"}, {25, "29"}}},
        {"cancellation with every optional field", false, 3, 0, true,
         {{0, "150"}, {1, "7"}, {4, "643"}, {8, "3"}, {13, "A1"}, {14, "0123456789ABCDEF"}, {25, "4"}, {34, "-2"}}},
        {"reconciliation", false, 4, 0, false, {{25, "59"}}},
        {"automatic cancellation", false, 5, 0, false, {{0, "150"}, {4, "643"}, {8, "3"}, {25, "53"}}},
        {"terminal check", false, 10, 0, false, {{25, "26"}}},
        {"user command 22 in mode 1", false, 13, 0, false, {{25, "63"}, {64, "1"}, {65, "22"}}},
        {"key loading in mode 5", true, 21, 5, false, {{25, "76"}, {27, "00012345"}, {64, "5"}}},
        {"key loading in mode 0", true, 21, 0, false, {{25, "76"}, {27, "00012345"}}},
        {"user command 31", true, 24, 0, false, {{25, "63"}, {65, "31"}}},
    };
    PtyTerminal t(root_.path());
    ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = std::async(std::launch::async, [&c] {
            if (c.add)
                return execAddOperation(c.code, c.mode);
            OP_PARAMS p{};
            p.amount = 150;
            if (c.params) {
                p.value1 = 7;
                // Three bytes, to copy the terminating zero along with A1.
                std::memcpy(p.auth_code, "A1", 3);
                // All 16 bytes, no zero byte: taken whole, no further.
                std::memcpy(p.ref_num, "0123456789ABCDEF", 16);
                p.value34 = -2;
            }
            return execOperation(c.code, &p);
        });
        Fields got = RecordsOf(Request(t));
        Fields want = c.want;
        if (!c.add) {
            // Date and time, always 14 digits.
            for (auto& f : got)
                if (f.first == 21 && f.second.size() == 14)
                    f.second = "dt";
            // Sorting works because the request carries its fields in ascending order: for the
            // refund, 0, 4, 8, 25 with 21, 26, 27 added become 0, 4, 8, 21, 25, 26, 27. A date of
            // another length is not replaced by "dt" and so fails the comparison.
            want.insert(want.end(), {{21, "dt"}, {26, "1"}, {27, "00012345"}});
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want);
        t.sendByte(cardlink::ACK);
        // Field 39 alone is enough of a reply for the operation to return 1.
        t.send(Stx({{39, "1"}}));
        EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
        EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
        EXPECT_EQ(op.get(), 1);
    }
}

TEST_F(CardlinkExchange, TerminalOverTcpThatRefusesTheConnection)
{
    int port;
    {
        // Taking a port and closing its listener gives a number where a connection is refused.
        TcpTerminal gone;
        port = gone.port();
    }
    // Initialisation succeeds although nobody listens, because the connection is first tried by
    // the operation.
    ASSERT_EQ(initResources(WriteIni("[Terminal]\nHost = 127.0.0.1:" + std::to_string(port) + "\n").c_str()), 1);
    auto op = Start(1);
    // The refusal is logged first, and the operation ends with its error once the clock has moved
    // on by 5 s.
    ASSERT_TRUE(WaitLog("Не удалось установить соединение с терминалом"));
    Platform_TicksAdvance(500);
    EXPECT_EQ(op.get(), 0);
    EXPECT_TRUE(WaitLog("Error=4 Не удалось подключиться к терминалу"));
}
