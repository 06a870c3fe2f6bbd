// The test server of a running Varno under clients that misbehave: one that
// sends half a request, or never opens its events channel, is let go after
// the idle time once another client waits; a client that comes right after
// another left gets its own events; and a PIN typed at the login screen
// leaves no digit in the KEY events.
#include "loopback.h"
#include "varno_sale_fixture.h"

#include <poll.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

const std::string kDelimiter = "/r/n";
const char kEmptyRequest[] = "{\"tasks\": []}";
const char kArrowUp[] =
    "{\"tasks\": [{\"command\": \"KEYPAD_ACTION\", \"task_id\": 1, \"data\": {\"action\": \"KEY_DOWN\", \"key1\": 3}},"
    "{\"command\": \"KEYPAD_ACTION\", \"task_id\": 2, \"data\": {\"action\": \"KEY_UP\", \"key1\": 3}}]}";

// A request is small: a blocking send takes it whole.
void SendAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

// One side of a test client: what has come on it, cut into messages.
struct Channel {
    int fd = -1;
    std::string buf;
    std::vector<std::string> messages;
    bool closed = false;
    // Reads what is there within `ms`; true once a message matches `want`
    // (any message when empty).
    bool poll(int ms, const std::string& want = "")
    {
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && !closed && ::poll(&p, 1, ms) > 0) {
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                closed = true;
            if (n > 0)
                buf.append(chunk, static_cast<size_t>(n));
            for (size_t at = buf.find(kDelimiter); at != std::string::npos; at = buf.find(kDelimiter)) {
                messages.push_back(buf.substr(0, at));
                buf.erase(0, at + kDelimiter.size());
            }
        }
        for (const std::string& m : messages)
            if (want.empty() || m.find(want) != std::string::npos)
                return true;
        return false;
    }
};

struct Client {
    Channel cmd;
    Channel ev;
    ~Client() { leave(); }
    void leave()
    {
        for (Channel* c : {&cmd, &ev}) {
            if (c->fd >= 0)
                ::close(c->fd);
            c->fd = -1;
        }
    }
};

class VarnoServerFaults : public VarnoSale {
protected:
    int testPort() const { return std::stoi(session_.env().at("VARNO_TEST_PORT")); }
    int eventsPort() const { return std::stoi(session_.env().at("VARNO_EVENTS_PORT")); }
    // Varno without the recorder (the test's clients are the server's only
    // ones), started up with no client: a session's time counts from its
    // client's connection.
    void startServer()
    {
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        for (const auto& kv : session_.env())
            e[kv.first] = kv.second;
        e["VARNO_TEST_IDLE"] = std::to_string(kIdle);
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return logCount("thread update_statusbar_ started") > 0; }))
            << diagnostics();
    }
    size_t logCount(const std::string& text) const { return countOf(VarnoLog(root_), text); }
    // Both connections; the events listener is there as soon as the server
    // has taken the command connection.
    void connect(Client& c, bool events = true)
    {
        c.cmd.fd = LoopbackConnect(testPort());
        ASSERT_GE(c.cmd.fd, 0);
        if (events) {
            c.ev.fd = LoopbackConnect(eventsPort());
            ASSERT_GE(c.ev.fd, 0);
        }
    }
    // The clock moved on a second at a time until `channel` holds a message
    // with `want`: `seconds` steps, and on a loaded machine more, for up to
    // 30 s of real time (serving a client takes steps of its own; more steps
    // only move the time-outs of a client already served). The server looks
    // at its clients in waits of up to a second of real time.
    bool driveUntil(Channel& channel, const std::string& want, int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int s = 0; s < seconds || std::chrono::steady_clock::now() < until; ++s) {
            if (channel.poll(0, want))
                return true;
            JumpClock(root_, 1);
            if (channel.poll(30, want))
                return true;
        }
        return channel.poll(1100, want);
    }
    // Nothing comes on `channel` while the clock moves on `seconds`, a
    // second at a time.
    bool quietFor(Channel& channel, int seconds)
    {
        for (int s = 0; s < seconds; ++s) {
            JumpClock(root_, 1);
            if (channel.poll(30))
                return false;
        }
        return !channel.poll(1100);
    }

    static constexpr int kIdle = 60;
    static constexpr const char* kListener = "eventsThreadStart Events listener create success";
    // The arrow's event (a time-out's code, 30, begins alike).
    static constexpr const char* kKeyUp = "\"keyPress\": 3\n";
};

// The second client waits behind a first that owes the server a complete
// request or its events connection: nothing before the idle time (the
// setting's, on the ticks), then the first is let go and the second is served
// on both channels.
TEST_F(VarnoServerFaults, AClientOwingARequestOrItsEventsIsLetGoForTheNext)
{
    struct Case {
        const char* name;
        bool events;
        const char* sent;
    };
    const Case cases[] = {
        {"half a request", true, "{\"tasks\": [{\"command\": \"KEYPAD_"},
        {"no events channel", false, ""},
    };
    startServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t listeners = logCount(kListener);
        Client first;
        connect(first, c.events);
        if (HasFatalFailure())
            return;
        SendAll(first.cmd.fd, c.sent);
        if (!c.events) {
            // Its listener waits for it. The client behind comes later than
            // a client's own events connection would (it follows its command
            // connection at once): the scenario's time, in real time as the
            // kernel dates connections.
            ASSERT_TRUE(waitLogCount(kListener, listeners + 1)) << diagnostics();
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        Client second;
        connect(second);
        if (HasFatalFailure())
            return;
        SendAll(second.cmd.fd, kArrowUp);
        EXPECT_TRUE(quietFor(second.cmd, kIdle / 2)) << "served before the idle time";
        EXPECT_FALSE(first.cmd.closed);
        ASSERT_TRUE(driveUntil(second.cmd, "\"result\": \"OK\"", 60)) << diagnostics();
        first.cmd.poll(1000);
        EXPECT_TRUE(first.cmd.closed) << "the first client is let go";
        EXPECT_TRUE(driveUntil(second.ev, kKeyUp, 20)) << "the second client's events reach it";
        EXPECT_FALSE(first.ev.poll(0, kKeyUp)) << "nothing of the second goes to the first";
    }
}

// Clients one after another, each connecting as soon as the one before has
// left, however it left: each gets its answer and its own events. A client
// that leaves with its request unread is still in its session when the next
// connects, and the next one's events connection is not taken for its.
TEST_F(VarnoServerFaults, AClientRightAfterAnotherLeftGetsItsOwnEvents)
{
    struct Case {
        const char* name;
        bool events;
        bool answered;  // waits for its answer before it leaves
        const char* sent;
    };
    const Case cases[] = {
        {"both channels, after its answer", true, true, kEmptyRequest},
        {"both channels, at once", true, false, ""},
        {"its request unread, without events", false, false, kEmptyRequest},
    };
    startServer();
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            {
                Client before;
                connect(before, c.events);
                if (HasFatalFailure())
                    return;
                SendAll(before.cmd.fd, c.sent);
                if (c.answered) {
                    ASSERT_TRUE(driveUntil(before.cmd, "\"tasks\"", 20)) << diagnostics();
                }
            }
            Client next;
            next.cmd.fd = LoopbackConnect(testPort());
            ASSERT_GE(next.cmd.fd, 0);
            // Refused while the session before closes; retried.
            next.ev.fd = LoopbackConnect(eventsPort(), 20000);
            ASSERT_GE(next.ev.fd, 0);
            SendAll(next.cmd.fd, kArrowUp);
            ASSERT_TRUE(driveUntil(next.cmd, "\"result\": \"OK\"", 20)) << diagnostics();
            EXPECT_TRUE(driveUntil(next.ev, kKeyUp, 20)) << "no events came";
        }
    }
}

// The PIN's digits come out as one masked code, and the login goes on.
TEST_F(VarnoServerFaults, APinTypedAtTheLoginGivesKeyEventsWithoutItsDigits)
{
    prepareStores();
    startVarno();
    toPasswordEntry();
    if (HasFatalFailure())
        return;
    const size_t mark = events().size();
    const std::string pin = Users::getDefaultCashier().password;
    typePassword(pin, "NOTIFICATION_USER");
    if (HasFatalFailure())
        return;
    std::vector<int> codes;
    const std::string& all = events();
    const size_t greeting = all.find("NOTIFICATION_USER", mark);
    const std::string key = "\"keyPress\":";
    for (size_t at = all.find(key, mark); at < greeting; at = all.find(key, at + 1))
        codes.push_back(std::atoi(all.c_str() + at + key.size()));
    EXPECT_EQ(std::vector<int>(pin.size(), Keypad::KEY_EVENT_MASKED), codes);
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
}

}  // namespace
