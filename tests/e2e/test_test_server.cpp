// The test and automation server through real TCP clients on 127.0.0.1:
// framing, the answer envelope, refusals, CLOSE_SESSION, the events channel,
// clients that follow one another closely, the shift events, and the waits
// on the (manual) tick source.
#include "loopback.h"
#include "process.h"
#include "session_client.h"
#include "testsupport/logdb.h"
#include "testsupport/running_ticks.h"
#include "testsupport/testroot.h"
#include "varno_test_api.h"
#include "varno_test_runner.h"
#include "bsp.h"
#include "keypad.h"

#include "platform/ticks.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kEmptyAnswer = "{\n    \"tasks\": [],\n    \"uuid\": \"\"\n}";
// Logged once per session, when its events connection is open.
const char kEventsOpen[] = "eventsThreadStart Events client accept success";

// Connects to 127.0.0.1:port, retrying while nobody listens; -1 when no
// listener appears within `ms`.
int Connect(int port, int ms = 5000, int rcvbuf = 0) { return LoopbackConnect(port, ms, rcvbuf); }

void SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
}

// Reads what arrives within `ms` (stops early once `until` bytes are seen at
// the end); "closed" is set when the peer closed the connection.
std::string ReadFor(int fd, int ms, const std::string& until = "", bool* closed = nullptr)
{
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            if (closed != nullptr)
                *closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
        if (!until.empty() && got.size() >= until.size() && got.compare(got.size() - until.size(), until.size(), until) == 0)
            break;
    }
    return got;
}

// Reads `count` messages (each ending with "/r/n") within a few seconds,
// each read taking what comes for 50 ms (a message too many shows); with
// `atEnd` a read ends as soon as what came ends a message.
std::vector<std::string> ReadMessages(int fd, size_t count, int ms = 5000, bool atEnd = false)
{
    std::vector<std::string> out;
    std::string buf;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count && Clock::now() < end) {
        buf += ReadFor(fd, 50, atEnd ? "/r/n" : "");
        for (size_t at = buf.find("/r/n"); at != std::string::npos; at = buf.find("/r/n")) {
            out.push_back(buf.substr(0, at));
            buf.erase(0, at + 4);
        }
    }
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

class TestServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(logPath());
        Platform_TicksSetManual(true);
        port_ = FreePort();
        eventsPort_ = FreePort();
        ::setenv("VARNO_TEST_PORT", std::to_string(port_).c_str(), 1);
        ::setenv("VARNO_EVENTS_PORT", std::to_string(eventsPort_).c_str(), 1);
        server_ = std::make_shared<VARNO_TEST_API>();
        runner_ = std::make_unique<VarnoTestRunner>(server_, [this](VarnoTestRunner::KeyAction a, uint8_t key) {
            std::lock_guard<std::mutex> g(keysMutex_);
            keys_.push_back({a, key});
        });
    }
    void TearDown() override
    {
        for (int fd : fds_)
            ::close(fd);
        if (thread_.joinable()) {
            server_->shutdown();
            thread_.join();
        }
        server_.reset();
        Platform_TicksSetManual(false);
        ::unsetenv("VARNO_TEST_PORT");
        ::unsetenv("VARNO_EVENTS_PORT");
    }
    void start()
    {
        thread_ = std::thread([this] { VarnoTestServer_(*runner_); });
    }
    // A client on both channels.
    std::pair<int, int> connectClient(int rcvbuf = 0)
    {
        const int cmd = Connect(port_);
        EXPECT_GE(cmd, 0);
        fds_.push_back(cmd);
        const int ev = Connect(eventsPort_, 5000, rcvbuf);
        EXPECT_GE(ev, 0);
        fds_.push_back(ev);
        return {cmd, ev};
    }
    // The client's task is answered OK, and an event reaches its events
    // connection (`atEnd` as ReadMessages has it).
    void ExpectServed(const std::pair<int, int>& c, int n, bool atEnd = false)
    {
        const std::vector<std::string> answer = ReadMessages(c.first, 1, 5000, atEnd);
        ASSERT_EQ(1u, answer.size()) << "the task never reached the server";
        EXPECT_NE(std::string::npos, answer[0].find("\"result\": \"OK\"")) << answer[0];
        const std::string event = "{\"n\": " + std::to_string(n) + "}";
        ASSERT_EQ(0, server_->addEvent(event));
        const std::vector<std::string> events = ReadMessages(c.second, 1, 5000, atEnd);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(event, events[0]);
    }
    // Closes a client's connections (-1: none).
    void leave(std::pair<int, int> c)
    {
        for (int fd : {c.first, c.second}) {
            if (fd < 0)
                continue;
            ::close(fd);
            fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
        }
    }
    // Sends a request and returns the one message that comes back (empty
    // when none came within `ms`).
    std::string ask(int fd, const std::string& request, int ms = 3000)
    {
        SendAll(fd, request);
        const std::vector<std::string> got = ReadMessages(fd, 1, ms);
        return got.empty() ? std::string() : got[0];
    }
    // Moves the ticks on until the server has taken `texts` requests in
    // all, then waits until it is back waiting for the next: a text that it
    // would answer has been answered by then.
    bool takeTexts(size_t texts)
    {
        bool taken = false;
        // Polls with moves of the clock: the server reads on its own thread,
        // and its second of silence counts from a read the test cannot see.
        for (int i = 0; i < 200 && !taken; ++i) {
            taken = waitLog(kTaken, texts, 5);
            if (!taken)
                Platform_TicksAdvance(50);
        }
        // Polls the log: the server writes it from its own thread.
        for (int i = 0; i < 500 && taken; ++i) {
            const std::string l = log();
            if (l.rfind("MESSAGE WAIT") > l.rfind(kTaken) && l.rfind("MESSAGE WAIT") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static constexpr const char* kTaken = "MESSAGE FROM REMOTE CLIENT";
    std::string logPath() const { return root_.at("/Varno/logDb.db"); }
    std::string log() const { return FlushedLogDbText(logPath()); }
    bool waitLog(const std::string& what, size_t times = 1, int tries = 1000)
    {
        for (int i = 0; i < tries; ++i) {
            if (Count(log(), what) >= times)
                return true;
            // Polls the log: the server writes it from its own thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TestRoot root_;
    int port_ = -1;
    int eventsPort_ = -1;
    std::shared_ptr<VARNO_TEST_API> server_;
    std::unique_ptr<VarnoTestRunner> runner_;
    std::thread thread_;
    std::vector<int> fds_;
    // The keys injected so far (the server thread injects them).
    std::vector<std::pair<VarnoTestRunner::KeyAction, uint8_t>> keys()
    {
        std::lock_guard<std::mutex> g(keysMutex_);
        return keys_;
    }
    std::mutex keysMutex_;
    std::vector<std::pair<VarnoTestRunner::KeyAction, uint8_t>> keys_;
};

TEST_F(TestServer, EmptyRequestsAreAnsweredWithTheEnvelope)
{
    start();
    const auto c = connectClient();
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}"));
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"other\": true}"));
    server_->setUuid("4f1c-uuid");
    const std::string answer = ask(c.first, "{\"tasks\": [{\"command\": \"RESET\", \"task_id\": 3}]}");
    EXPECT_EQ("{\n    \"tasks\": [\n        {\n            \"result\": \"ERROR\",\n            \"task_id\": 3\n"
              "        }\n    ],\n    \"uuid\": \"4f1c-uuid\"\n}",
              answer);
    EXPECT_EQ("", ReadFor(c.first, 200)) << "one answer per request";
}

// Following the clock, the socket waits block until a client or a request
// comes (no wake-ups to look): requests are still answered, and a shutdown
// ends the server while it waits for the next one.
TEST_F(TestServer, FollowingTheClockItAnswersAndEndsAtShutdown)
{
    Platform_TicksSetManual(false);
    start();
    // Each listener takes its start-up pause of three seconds first.
    const int cmd = Connect(port_, 20000);
    ASSERT_GE(cmd, 0);
    fds_.push_back(cmd);
    const int ev = Connect(eventsPort_, 20000);
    ASSERT_GE(ev, 0);
    fds_.push_back(ev);
    EXPECT_EQ(kEmptyAnswer, ask(cmd, "{\"tasks\": []}", 20000));
    const std::string answer = ask(cmd,
                                   "{\"tasks\": [{\"command\": \"KEYPAD_ACTION\", \"task_id\": 1, "
                                   "\"data\": {\"action\": \"KEY_DOWN\", \"key1\": 28}}]}",
                                   20000);
    EXPECT_NE(std::string::npos, answer.find("\"result\": \"OK\"")) << answer;
    ASSERT_EQ(1u, keys().size());
    EXPECT_EQ(28, keys()[0].second);
    server_->shutdown();
    thread_.join();
}

TEST_F(TestServer, RefusedRequestsGetNoAnswerAndTheNextIsServed)
{
    start();
    const auto c = connectClient();
    const std::string refused[] = {
        "{\"tasks\": [",
        "{\"tasks\": [{\"command\": \"RESET\", \"note\": \"<html>\"}]}",
        "{\"tasks\": [{\"command\": \"RESET\"}, {\"command\": \"RESET\"}, {\"command\": \"SECRET-4711\"}]}",
        "{\"tasks\": [{\"command\": \"SCANNER\", \"data\": {}}]}",
        std::string(1000, '\0'),
        "{\"tasks\": [{\"command\": \"RESET\", \"x\": \"\xff\xfe\"}]}",
        std::string(250000, 'x'),
        // Two requests sent together.
        "{\"tasks\": []}{\"tasks\": []}",
    };
    size_t texts = 0;
    for (const std::string& request : refused) {
        SendAll(c.first, request);
        // One text per 200000 bytes at most.
        texts += (request.size() + VARNO_TEST_API::BUF_SIZE - 1) / VARNO_TEST_API::BUF_SIZE;
        ASSERT_TRUE(takeTexts(texts)) << request.substr(0, 60);
        EXPECT_EQ("", ReadFor(c.first, 100)) << request.substr(0, 60);
        EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}")) << request.substr(0, 60);
        ++texts;
    }
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(0u, Count(log(), "SECRET-4711")) << "no request text reaches the log";
    EXPECT_NE(std::string::npos, log().find("UNKNOWN TASK!!!"));
}

TEST_F(TestServer, ARequestInTwoPiecesIsAnsweredOnce)
{
    start();
    const auto c = connectClient();
    SendAll(c.first, "{\"tasks\": [{\"command\": \"KEYPAD_ACTION\", ");
    // The first piece has been read on its own.
    ASSERT_TRUE(waitLog("REQUEST PART:"));
    SendAll(c.first, "\"data\": {\"action\": \"KEY_DOWN\", \"key1\": 5}}]}");
    const std::vector<std::string> got = ReadMessages(c.first, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("\"result\": \"OK\""));
    // The next request's answer comes next: nothing more came in between.
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}"));
    EXPECT_EQ("", ReadFor(c.first, 300));
    EXPECT_EQ(1u, keys().size());
}

TEST_F(TestServer, KeypadActionMapsTheActionsAndOtherCommandsAnswerError)
{
    start();
    const auto c = connectClient();
    const std::string answer = ask(
        c.first,
        "{\"tasks\": ["
        "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 1, \"data\": {\"action\": \"KEY_DOWN\", \"key1\": 28}},"
        "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 2, \"data\": {\"action\": \"KEY_UP\", \"key1\": 284}},"
        "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 3, \"data\": {\"action\": \"KEY_HOLD\", \"key1\": 2}},"
        "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 4, \"data\": {\"action\": \"KEY_PRESS\", \"key1\": 2}},"
        "{\"command\": \"LCD_SCREEN\", \"task_id\": 5}, {\"command\": \"SET_DATE_TO_FS\", \"task_id\": 6}]}");
    const nlohmann::json j = nlohmann::json::parse(answer);
    const char* const results[] = {"OK", "OK", "OK", "ERROR", "ERROR", "ERROR"};
    ASSERT_EQ(6u, j["tasks"].size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(static_cast<int>(i + 1), j["tasks"][i]["task_id"].get<int>());
        EXPECT_EQ(results[i], j["tasks"][i]["result"].get<std::string>()) << i;
    }
    using A = VarnoTestRunner::KeyAction;
    const std::vector<std::pair<A, uint8_t>> expected = {{A::KeyDown, 28}, {A::KeyUp, 28}, {A::KeyHold, 2}};
    EXPECT_EQ(expected, keys());
}

TEST_F(TestServer, CloseSessionRunsTheTasksBeforeItAndTheClientConnectsAgain)
{
    start();
    auto c = connectClient();
    SendAll(c.first, "{\"tasks\": ["
                     "{\"command\": \"KEYPAD_ACTION\", \"data\": {\"action\": \"KEY_DOWN\", \"key1\": 7}},"
                     "{\"command\": \"CLOSE_SESSION\"},"
                     "{\"command\": \"KEYPAD_ACTION\", \"data\": {\"action\": \"KEY_UP\", \"key1\": 7}}]}");
    bool closed = false;
    EXPECT_EQ("", ReadFor(c.first, 3000, "", &closed));
    EXPECT_TRUE(closed) << "the server ends the connection";
    ASSERT_EQ(1u, keys().size());
    EXPECT_EQ(VarnoTestRunner::KeyAction::KeyDown, keys()[0].first);
    for (int round = 0; round < 2; ++round) {
        c = connectClient();
        EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}")) << round;
        SendAll(c.first, "{\"tasks\": [{\"command\": \"CLOSE_SESSION\"}]}");
        ReadFor(c.first, 3000, "", &closed);
    }
}

TEST_F(TestServer, AClientThatVanishesDoesNotLockTheServer)
{
    start();
    auto c = connectClient();
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}"));
    ::close(c.first);
    ::close(c.second);
    fds_.clear();
    // The old events listener is gone once the server has let the client go.
    ASSERT_TRUE(waitLog("CLIENT DISCONNECT ..."));
    c = connectClient();
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}"));
}

std::string KeyDownTask(int key)
{
    return "{\"tasks\": [{\"command\": \"KEYPAD_ACTION\", \"task_id\": 1, \"data\": {\"action\": \"KEY_DOWN\", "
           "\"key1\": " +
           std::to_string(key) + "}}]}";
}

// The next client connects while the session before still runs, so its
// events connection reaches that session's listener, and it sends its task
// at once: the task is answered and the events reach that connection.
TEST_F(TestServer, AClientConnectingWhileTheSessionBeforeEndsIsServedWithItsEvents)
{
    start();
    const auto before = connectClient();
    ASSERT_TRUE(waitLog(kEventsOpen));
    const auto next = connectClient();
    SendAll(next.first, KeyDownTask(5));
    leave(before);
    ExpectServed(next, 1);
    EXPECT_EQ(1u, keys().size());
}

// A client leaves while its events connection is awaited: the connection
// the next client makes then is not taken for the one that left.
TEST_F(TestServer, AClientThatLeavesBeforeItsEventsConnectionTakesNoneOfTheNext)
{
    start();
    const int before = Connect(port_);
    ASSERT_GE(before, 0);
    fds_.push_back(before);
    // The command accept's wait and the events accept's.
    ASSERT_TRUE(waitLog("ACCEPT WAIT ...", 2));
    leave({before, -1});
    const auto next = connectClient();
    SendAll(next.first, KeyDownTask(6));
    ExpectServed(next, 2);
}

// Clients one after another, as the e2e flows use the server: one that
// leaves without a request (with both channels or only the command one),
// then one that sends its task as soon as it is connected. Every task is
// answered, and run once.
TEST_F(TestServer, ClientsOneAfterAnotherEachSendingATaskAtOnceAreEachServed)
{
    start();
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        const int cmd = Connect(port_);
        ASSERT_GE(cmd, 0) << i;
        fds_.push_back(cmd);
        int ev = -1;
        if (i % 2 == 0) {
            ev = Connect(eventsPort_);
            ASSERT_GE(ev, 0) << i;
            fds_.push_back(ev);
        }
        leave({cmd, ev});
        const auto c = connectClient();
        SendAll(c.first, KeyDownTask(i));
        const std::vector<std::string> answer = ReadMessages(c.first, 1);
        ASSERT_EQ(1u, answer.size()) << "round " << i << ": the task never reached the server";
        EXPECT_NE(std::string::npos, answer[0].find("\"result\": \"OK\"")) << answer[0];
        leave(c);
    }
    const auto got = keys();
    ASSERT_EQ(static_cast<size_t>(rounds), got.size());
    for (int i = 0; i < rounds; ++i)
        EXPECT_EQ(i, got[static_cast<size_t>(i)].second);
}

// A client that sends its request and leaves at once is still in its session
// (its request is served) when the next one connects, mostly within the
// same tick of the kernel's clock: the events connection made after the
// close is the next one's. Many rounds: the server's reads of the two
// connections' ages fall either side of a tick only now and then.
TEST_F(TestServer, AClientLeavingWithItsRequestUnreadTakesNoneOfTheNextOnesEvents)
{
    start();
    const int rounds = 300;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const int before = Connect(port_);
        ASSERT_GE(before, 0);
        fds_.push_back(before);
        SendAll(before, "{\"tasks\": []}");
        leave({before, -1});
        const auto next = connectClient();
        SendAll(next.first, KeyDownTask(i % 256));
        // Each read back at its message's end: the rounds are many.
        ExpectServed(next, i, true);
        if (HasFatalFailure())
            return;
        leave(next);
    }
    EXPECT_EQ(static_cast<size_t>(rounds), keys().size());
}

TEST_F(TestServer, AnAnswerLargerThanTheSocketBufferArrivesWholeAndOnce)
{
    start();
    const auto c = connectClient();
    std::string request = "{\"tasks\": [";
    for (int i = 0; i < 2000; ++i)
        request += std::string(i ? "," : "") + "{\"command\": \"RESET\", \"task_id\": " + std::to_string(i) + "}";
    request += "]}";
    const int small = 4096;
    ::setsockopt(c.first, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    SendAll(c.first, request);
    // The answer is being written into the small window before it is read.
    ASSERT_TRUE(waitLog("MESSAGE TO CLIENT :"));
    const std::string got = ReadFor(c.first, 5000, "/r/n");
    ASSERT_GT(got.size(), 100000u);
    ASSERT_EQ("/r/n", got.substr(got.size() - 4));
    const nlohmann::json j = nlohmann::json::parse(got.substr(0, got.size() - 4));
    ASSERT_EQ(2000u, j["tasks"].size());
    EXPECT_EQ(1999, j["tasks"][1999]["task_id"].get<int>());
    EXPECT_EQ("", ReadFor(c.first, 200));
}

TEST_F(TestServer, EventsFlowOnlyWhileAClientIsAcceptedAndInOrder)
{
    EXPECT_EQ(-1, server_->addEvent("{\"type\": \"KEY\"}"));
    start();
    // No events listener before a command client is accepted.
    EXPECT_EQ(-1, Connect(eventsPort_, 300));
    const int cmd = Connect(port_);
    ASSERT_GE(cmd, 0);
    fds_.push_back(cmd);
    ASSERT_TRUE(waitLog("eventsThreadStart Events port up"));
    ASSERT_TRUE(server_->eventsRunning());
    // Queued before the events connection is made: delivered once it is.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, server_->addEvent("{\"n\": " + std::to_string(i) + "}"));
    const int ev = Connect(eventsPort_);
    ASSERT_GE(ev, 0);
    fds_.push_back(ev);
    for (int i = 3; i < 6; ++i)
        ASSERT_EQ(0, server_->addEvent("{\"n\": " + std::to_string(i) + "}"));
    const std::vector<std::string> got = ReadMessages(ev, 6);
    ASSERT_EQ(6u, got.size());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ("{\"n\": " + std::to_string(i) + "}", got[static_cast<size_t>(i)]);
    runner_->shiftEvent(VARNO_TEST_API::SHIFT_OPENED);
    const std::vector<std::string> shift = ReadMessages(ev, 1);
    ASSERT_EQ(1u, shift.size());
    EXPECT_EQ("SHIFT_OPENED", nlohmann::json::parse(shift[0])["data"]["shiftData"]["status"]);
}

// With nothing queued an event is written on the producer's thread, as far
// as the socket takes it; the sender writes the rest and what came after it.
// Through a small receive buffer, bursts of events of every size arrive
// whole and in order; an event into an empty channel wakes no sender.
TEST_F(TestServer, EventsWrittenAtOnceOrByTheSenderArriveWholeAndInOrder)
{
    start();
    const auto c = connectClient(4096);
    ASSERT_TRUE(waitLog(kEventsOpen));
    int n = 0;
    for (size_t size : {size_t{10}, size_t{700}, size_t{3000}, size_t{60000}, size_t{1}}) {
        std::vector<std::string> sent;
        for (int i = 0; i < 150; ++i, ++n)
            sent.push_back("{\"n\": " + std::to_string(n) + ", \"pad\": \"" + std::string(size + i % 7, 'p') + "\"}");
        for (const std::string& e : sent)
            ASSERT_EQ(0, server_->addEvent(e));
        EXPECT_EQ(sent, ReadMessages(c.second, sent.size(), 20000)) << size;
    }
    const size_t wakes = Count(log(), "eventsTransmitter Wake up!");
    for (int i = 0; i < 20; ++i, ++n) {
        const std::string e = "{\"n\": " + std::to_string(n) + "}";
        ASSERT_EQ(0, server_->addEvent(e));
        EXPECT_EQ(std::vector<std::string>{e}, ReadMessages(c.second, 1));
    }
    EXPECT_EQ(wakes, Count(log(), "eventsTransmitter Wake up!"));
}

TEST_F(TestServer, ShiftEventTextsAndNoEventWithoutAClient)
{
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {{0, "SHIFT_OPENED"}, {1, "SHIFT_CLOSED"}, {2, "SHIFT_24"}, {3, "ERROR"}, {-1, "ERROR"}};
    // Without an events client nothing is queued.
    runner_->shiftEvent(VARNO_TEST_API::SHIFT_CLOSED);
    server_->eventsOpen();
    for (const Case& c : cases)
        runner_->shiftEvent(static_cast<VARNO_TEST_API::EVENT_SHIFT_STATUS>(c.status));
    const std::vector<std::string> got = server_->takeEvents();
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ("{\n    \"data\": {\n        \"shiftData\": {\n            \"status\": \"SHIFT_CLOSED\"\n        }\n"
              "    },\n    \"type\": \"SHIFT\"\n}",
              got[1]);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(cases[i].text, nlohmann::json::parse(got[i])["data"]["shiftData"]["status"]) << i;
    VarnoTestRunner orphan(nullptr, nullptr);
    orphan.shiftEvent(VARNO_TEST_API::SHIFT_24);
}

TEST_F(TestServer, AStalledEventsClientSlowsNeitherProducersNorAnswers)
{
    start();
    const auto c = connectClient(4096);
    const std::string big = "{\"type\": \"LCD\", \"pin\": \"SECRET-4711\", \"pad\": \"" + std::string(2048, 'p') + "\"}";
    // Events are added until the queue overflows: how many the socket's
    // buffers take first depends on how far the kernel grew them (up to
    // about 4 MB, some 2,000 of these events), so the count is not fixed.
    Clock::duration adding{};
    bool overfilled = false;
    for (int round = 0; round < 20 && !overfilled; ++round) {
        const auto begin = Clock::now();
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(0, server_->addEvent(big));
        adding += Clock::now() - begin;
        overfilled = waitLog("addEvent Queue is overfill!", 1, 100);
    }
    EXPECT_TRUE(overfilled);
    EXPECT_LT(adding, std::chrono::seconds(5)) << "a stalled client slowed the producer";
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": [], \"pin\": \"SECRET-4711\"}"));
    // The stuck write gives up after 600 s on the tick source (moved again
    // while the sender was still filling the socket's buffers; under load the
    // sender may reach its wait only after several moves).
    bool gaveUp = false;
    for (int round = 0; round < 40 && !gaveUp; ++round) {
        Platform_TicksAdvance(601 * 100);
        gaveUp = waitLog("SEND TIMEOUT!!!", 1, 50);
    }
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(kEmptyAnswer, ask(c.first, "{\"tasks\": []}"));
    EXPECT_EQ(0u, Count(log(), "SECRET-4711")) << "requests and events are never logged";
}

TEST_F(TestServer, AcceptAndEventsWaitsRunOnTheTickSource)
{
    start();
    ASSERT_TRUE(waitLog("ACCEPT REMOTE CLIENT ..."));
    // The wait's deadline is set: a move of the ticks now ends it.
    ASSERT_TRUE(waitLog("ACCEPT WAIT ..."));
    Platform_TicksAdvance(181 * 100);
    ASSERT_TRUE(waitLog("REMOTE SELECT TIMEOUT!!!"));
    // A client that never opens the events channel is answered once the
    // events accept has waited its 180 s.
    const int cmd = Connect(port_);
    ASSERT_GE(cmd, 0);
    fds_.push_back(cmd);
    ASSERT_TRUE(waitLog("ACCEPT REMOTE CLIENT ...", 3));
    ASSERT_TRUE(waitLog("ACCEPT WAIT ...", 3));
    Platform_TicksAdvance(181 * 100);
    ASSERT_TRUE(waitLog("eventsThreadStart Events client accept failed!"));
    EXPECT_EQ(kEmptyAnswer, ask(cmd, "{\"tasks\": []}"));
}

TEST_F(TestServer, APortHeldByAnotherProgramCyclesThroughBindErrors)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, ::listen(holder, 1));
    fds_.push_back(holder);
    start();
    EXPECT_TRUE(waitLog("BIND ERROR!", 3));
    server_->shutdown();
    thread_.join();
}

// Runs vtclient with the fixture's ports; its standard output, standard
// error and exit status.
struct ClientRun {
    std::string out;
    int status = -1;
};
ClientRun RunVtclient(int port, int eventsPort, const std::string& args)
{
    const std::string cmd = BinPath("vtclient") + " --port " + std::to_string(port) + " --events-port " +
                            std::to_string(eventsPort) + " --timeout 5 " + args + " 2>&1";
    ClientRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The e2e flows' way: a recording vtclient is stopped (at once, or once it
// has its events connection) and a vtclient with one task starts.
TEST_F(TestServer, AVtclientTaskAfterTheRecorderIsStoppedIsAnswered)
{
    start();
    const std::string ports[] = {"--port", std::to_string(port_), "--events-port", std::to_string(eventsPort_)};
    const int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        const size_t opened = Count(log(), kEventsOpen);
        ChildProcess recorder;
        ASSERT_TRUE(recorder.start("vtclient", {ports[0], ports[1], ports[2], ports[3], "--timeout", "30", "--events",
                                                root_.at("/events.jsonl")},
                                   root_.path(), {}));
        if (i % 2 == 1) {
            ASSERT_TRUE(waitLog(kEventsOpen, opened + 1)) << i;
        }
        recorder.stop();
        const ClientRun task = RunVtclient(port_, eventsPort_, "-e '" + KeyDownTask(i) + "'");
        ASSERT_EQ(0, task.status) << i << ": " << task.out;
        EXPECT_NE(std::string::npos, task.out.find("\"result\": \"OK\"")) << task.out;
    }
    EXPECT_EQ(static_cast<size_t>(rounds), keys().size());
}

// One session for many requests: each input line is sent once the one
// before is answered, on the same connection; the input's end, or the
// server closing the channel after CLOSE_SESSION, ends it.
TEST_F(TestServer, AVtclientSessionSendsEachLineOnceTheLastIsAnswered)
{
    start();
    const std::string in = root_.at("/session.in");
    const struct {
        const char* name;
        std::string input;
        size_t answers;
        size_t keys;  // injected in all by the end of this case
    } cases[] = {
        // The last line without its line end, blank lines skipped.
        {"input end", KeyDownTask(1) + "\n\n" + KeyDownTask(2) + "\n" + KeyDownTask(3), 3, 3},
        {"close session", KeyDownTask(4) + "\n{\"tasks\": [{\"command\": \"CLOSE_SESSION\", \"task_id\": 1}]}\n" +
                              KeyDownTask(5) + "\n",
         1, 4},
    };
    size_t sessions = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(in, std::ios::binary | std::ios::trunc);
            out << c.input;
        }
        const ClientRun run = RunVtclient(port_, eventsPort_, "--session < " + in);
        ++sessions;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(c.answers, Count(run.out, "\"result\": \"OK\"")) << run.out;
        EXPECT_EQ(c.answers, Count(run.out, "\"uuid\"")) << run.out;
        ASSERT_TRUE(waitLog("CLIENT DISCONNECT ...", sessions));
        EXPECT_EQ(sessions, Count(log(), kEventsOpen)) << "one accepted client per session";
        const auto injected = keys();
        ASSERT_EQ(c.keys, injected.size());
        for (size_t i = 0; i < injected.size(); ++i)
            EXPECT_EQ(i + 1, injected[i].second);
    }
    // A session takes no request of its own on the command line.
    EXPECT_EQ(1, RunVtclient(port_, eventsPort_, "--session -e '{}'").status);
}

// The in-process session: requests one after another on one connection;
// CLOSE_SESSION in the middle of a request runs the tasks before it, none
// after, answers nothing, and the next session is served.
TEST_F(TestServer, AnInProcessSessionIsServedUntilCloseSessionAndTheNextConnects)
{
    start();
    SessionClient session;
    ASSERT_TRUE(session.open(port_, eventsPort_));
    for (int key = 1; key <= 2; ++key)
        EXPECT_NE(std::string::npos, session.ask(nlohmann::json::parse(KeyDownTask(key))).find("\"result\": \"OK\""));
    const nlohmann::json keyTask = nlohmann::json::parse(KeyDownTask(3))["tasks"][0];
    nlohmann::json request = {{"tasks", {keyTask, {{"command", "CLOSE_SESSION"}, {"task_id", 2}}, keyTask}}};
    ASSERT_TRUE(session.send(request));
    std::string extra;
    EXPECT_TRUE(session.closedByServer(5000, &extra)) << extra;
    ASSERT_EQ(3u, keys().size()) << "the task after CLOSE_SESSION ran";
    EXPECT_EQ(3, keys()[2].second);
    ASSERT_TRUE(session.open(port_, eventsPort_));
    EXPECT_NE(std::string::npos, session.ask(nlohmann::json::parse(KeyDownTask(4))).find("\"result\": \"OK\""));
    EXPECT_EQ(2u, Count(log(), kEventsOpen));
}

TEST_F(TestServer, VtclientSendsKeysWaitsForEventsAndRecordsThem)
{
    start();
    const ClientRun keys = RunVtclient(port_, eventsPort_, "keys KEY_ENTER 7 --no-such-option-is-a-key");
    EXPECT_EQ(1, keys.status) << keys.out;
    EXPECT_NE(std::string::npos, keys.out.find("unknown key")) << keys.out;

    const ClientRun ok = RunVtclient(port_, eventsPort_, "keys KEY_ENTER 7");
    ASSERT_EQ(0, ok.status) << ok.out;
    const nlohmann::json answer = nlohmann::json::parse(ok.out);
    ASSERT_EQ(4u, answer["tasks"].size());
    for (const auto& t : answer["tasks"])
        EXPECT_EQ("OK", t["result"]);
    using A = VarnoTestRunner::KeyAction;
    std::vector<std::pair<A, uint8_t>> expected = {{A::KeyDown, 28}, {A::KeyUp, 28}, {A::KeyDown, 7}, {A::KeyUp, 7}};
    {
        std::lock_guard<std::mutex> g(keysMutex_);
        EXPECT_EQ(expected, keys_);
    }
    // The client vanished: the server lets it go before the next one.
    ASSERT_TRUE(waitLog("CLIENT DISCONNECT ..."));
    const ClientRun hold = RunVtclient(port_, eventsPort_, "--hold keys KEY_1");
    ASSERT_EQ(0, hold.status) << hold.out;
    ASSERT_TRUE(waitLog("CLIENT DISCONNECT ...", 2));
    {
        std::lock_guard<std::mutex> g(keysMutex_);
        ASSERT_EQ(5u, keys_.size());
        EXPECT_EQ(A::KeyHold, keys_[4].first);
        EXPECT_EQ(18, keys_[4].second);
    }

    // --wait: satisfied by a matching event, recorded with --events.
    const std::string file = root_.at("/events.jsonl");
    // Produced once this client's events connection is open: the log line
    // of the session before it may still be the last one.
    std::thread producer([this] {
        waitLog(kEventsOpen, 3);
        runner_->shiftEvent(VARNO_TEST_API::SHIFT_OPENED);
        runner_->shiftEvent(VARNO_TEST_API::SHIFT_CLOSED);
    });
    const ClientRun waited = RunVtclient(port_, eventsPort_, "--wait SHIFT.status=SHIFT_CLOSED --events " + file);
    producer.join();
    EXPECT_EQ(0, waited.status) << waited.out;
    const std::string lines = ReadWholeFile(file);
    EXPECT_EQ(2u, Count(lines, "\n"));
    EXPECT_NE(std::string::npos, lines.find("\"arrival\""));
    EXPECT_NE(std::string::npos, lines.find("SHIFT_CLOSED"));
    ASSERT_TRUE(waitLog("CLIENT DISCONNECT ...", 3));

    // A time-out names what was awaited and the last event seen.
    std::thread late([this] {
        waitLog(kEventsOpen, 4);
        runner_->shiftEvent(VARNO_TEST_API::SHIFT_24);
    });
    const ClientRun timedOut = RunVtclient(port_, eventsPort_, "--timeout 2 --wait KEY");
    late.join();
    EXPECT_EQ(2, timedOut.status) << timedOut.out;
    EXPECT_NE(std::string::npos, timedOut.out.find("waiting for KEY")) << timedOut.out;
    EXPECT_NE(std::string::npos, timedOut.out.find("SHIFT_24")) << timedOut.out;
}

}  // namespace

namespace {

// The keypad behind the server: KEYPAD_ACTION and vtclient keys go through
// the board glue into the keyboard library, a waiting key1_get reads them and
// the KEY event comes out on the events port.
class KeypadOverTestServer : public TestServer {
protected:
    void SetUp() override
    {
        TestServer::SetUp();
        runner_ = std::make_unique<VarnoTestRunner>(server_, [](VarnoTestRunner::KeyAction a, uint8_t key) {
            switch (a) {
            case VarnoTestRunner::KeyAction::KeyDown: KeyDown(key); break;
            case VarnoTestRunner::KeyAction::KeyUp: KeyUp(key); break;
            case VarnoTestRunner::KeyAction::KeyHold: KeyHold(key); break;
            }
        });
        set_keypad_mode(KEYPAD_MODE_FREE);
        keypad_ = std::make_unique<Keypad>(std::make_shared<std::condition_variable>(),
                                           std::make_shared<std::condition_variable>(), server_);
        keypad_->keyClick = false;
        // The keypad polls on the tick source: keep it moving, slower than
        // real time so that no server wait ends early.
        ticks_.start(1);
    }
    void TearDown() override
    {
        ticks_.stop();
        keypad_.reset();
        TestServer::TearDown();
    }
    std::future<int> waitingKey()
    {
        // Long enough for the flow, finite so that a failure cannot hang the run.
        return std::async(std::launch::async, [this] { return keypad_->key1_get(20000000); });
    }

    std::unique_ptr<Keypad> keypad_;
    RunningTicks ticks_;
};

const char kKeyEvent28[] =
    "{\n    \"data\": {\n        \"keyData\": {\n            \"keyPress\": 28\n        }\n    },\n    \"type\": \"KEY\"\n}";

TEST_F(KeypadOverTestServer, KeypadActionEnterReachesAWaitingKey1GetAndTheEventsPort)
{
    start();
    const auto c = connectClient();
    std::future<int> key = waitingKey();
    const std::string answer =
        ask(c.first, "{\"tasks\": ["
                     "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 1, \"data\": {\"action\": \"KEY_DOWN\", \"key1\": 28}},"
                     "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 2, \"data\": {\"action\": \"KEY_UP\", \"key1\": 28}}]}");
    const nlohmann::json j = nlohmann::json::parse(answer);
    ASSERT_EQ(2u, j["tasks"].size()) << answer;
    for (const auto& t : j["tasks"])
        EXPECT_EQ("OK", t["result"]);
    ASSERT_EQ(std::future_status::ready, key.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(KEY_ENTER, key.get());
    const std::vector<std::string> events = ReadMessages(c.second, 1);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(kKeyEvent28, events[0]);
    // Once: the release brings nothing more.
    EXPECT_EQ(KEY_TIMEOUT, keypad_->key1_get(50000));
}

TEST_F(KeypadOverTestServer, VtclientKeysDoesTheSame)
{
    start();
    std::future<int> key = waitingKey();
    const ClientRun run = RunVtclient(port_, eventsPort_, "--wait KEY.keyPress=28 keys KEY_ENTER");
    EXPECT_EQ(0, run.status) << run.out;
    ASSERT_EQ(std::future_status::ready, key.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(KEY_ENTER, key.get());
    EXPECT_EQ(KEY_TIMEOUT, keypad_->key1_get(50000));
}

}  // namespace
