// The test server's events queue (producer side) and the one JSON writer:
// refusals, the overfill rule, order under concurrent producers, what the
// log holds, and the JSON text's form.
#include "json_dump.h"
#include "varno_test_api.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the events queue from the producer's side, the exact text of jsonDump and the reading
// of the idle setting. Each queue test gets its own api and a fresh log database, opens the
// channel, pushes with addEvent, collects with takeEvents and then reads the log back. The channel
// starts closed: addEvent refuses before eventsOpen and again after eventsClose, while events
// already queued can still be taken.
class EventsQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(logPath());
    }
    std::string logPath() const { return root_.at("/Varno/logDb.db"); }
    static std::string event(const char* kind, const std::string& secret)
    {
        // The marker text always goes into keyPress, whatever the kind, so a test can look for it
        // both in the queue and in the log.
        nlohmann::json j;
        j["type"] = kind;
        j["data"]["keyData"]["keyPress"] = secret;
        return jsonDump(j);
    }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    // Declared before api_, so the root is made first and destroyed last, and the api does not
    // outlive it.
    TestRoot root_;
    VARNO_TEST_API api_;
};

TEST_F(EventsQueue, ClosedChannelAndEmptyTextAreRefused)
{
    EXPECT_EQ(-1, api_.addEvent(event(VARNO_TEST_API::EVENT_KEY, "closed-1")));
    EXPECT_EQ("", FlushedLogDbText(logPath())) << "a closed channel logs nothing";

    api_.eventsOpen();
    EXPECT_TRUE(api_.eventsRunning());
    // Empty text is refused even on an open channel, and unlike a refusal on a closed one it
    // leaves a log line.
    EXPECT_EQ(-1, api_.addEvent(""));
    EXPECT_EQ(0, api_.addEvent(event(VARNO_TEST_API::EVENT_KEY, "open-2")));
    const std::vector<std::string> got = api_.takeEvents();
    ASSERT_EQ(1u, got.size()) << "nothing from before the channel opened, nothing empty";
    EXPECT_NE(std::string::npos, got[0].find("open-2"));
    EXPECT_NE(std::string::npos, FlushedLogDbText(logPath()).find("addEvent Event is empty!"));

    // Closing wakes the sender with what is left and refuses producers.
    EXPECT_EQ(0, api_.addEvent(event(VARNO_TEST_API::EVENT_KEY, "last")));
    api_.eventsClose();
    EXPECT_FALSE(api_.eventsRunning());
    // Closing does not discard what was queued: the event added just before is still handed out.
    EXPECT_EQ(1u, api_.takeEvents().size());
    EXPECT_EQ(-1, api_.addEvent(event(VARNO_TEST_API::EVENT_KEY, "after")));
    // With the channel closed and nothing left, the call comes back empty instead of waiting.
    EXPECT_TRUE(api_.takeEvents().empty());
}

TEST_F(EventsQueue, OverfillKeepsTheNewestThousandAndLogsOnceWithoutTheTexts)
{
    api_.eventsOpen();
    // Numbers 0 to 1000 are one more than the queue holds. The last call still returns 0, since
    // overfilling drops the oldest event rather than refusing the new one.
    for (int i = 0; i < 1001; ++i)
        ASSERT_EQ(0, api_.addEvent(event(VARNO_TEST_API::EVENT_LCD, "pin-" + std::to_string(i) + "-x")));
    const std::vector<std::string> got = api_.takeEvents();
    ASSERT_EQ(1000u, got.size());
    // pin-0 was dropped, so the front is pin-1. The closing "-x" keeps "pin-1" from also matching
    // pin-10 or pin-1000.
    EXPECT_NE(std::string::npos, got.front().find("pin-1-x"));
    EXPECT_NE(std::string::npos, got.back().find("pin-1000-x"));

    const std::string log = FlushedLogDbText(logPath());
    EXPECT_EQ(1u, count(log, "addEvent Queue is overfill!"));
    EXPECT_EQ(0u, count(log, "pin-")) << "event texts never reach the log";
    // Each accepted event has its own log line, including the one that was later dropped.
    EXPECT_EQ(1001u, count(log, "addEvent : LCD event, "));
}

TEST_F(EventsQueue, ConcurrentProducersArriveCompleteAndEachInItsOwnOrder)
{
    api_.eventsOpen();
    // 4 * 200 = 800 events stay below the limit of 1000, so none is dropped even if the consumer
    // falls behind. Raising either number past that limit would break the count.
    constexpr int kProducers = 4, kEach = 200;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([this, p] {
            for (int i = 0; i < kEach; ++i)
                api_.addEvent(std::to_string(p) + " " + std::to_string(i));
        });
    // The number expected next from each producer; order between producers is left open.
    std::vector<int> next(kProducers, 0);
    int total = 0;
    // Counts arrivals rather than calls, as one takeEvents may return any share of the events.
    while (total < kProducers * kEach) {
        for (const std::string& text : api_.takeEvents()) {
            // "3 17" is producer 3, event 17. The fixed positions work only while producer numbers
            // have one digit.
            const int p = std::stoi(text.substr(0, 1));
            EXPECT_EQ(next[static_cast<size_t>(p)], std::stoi(text.substr(2))) << text;
            // Follows the number actually seen, so a single gap is reported once and not for each
            // later event.
            next[static_cast<size_t>(p)] = std::stoi(text.substr(2)) + 1;
            ++total;
        }
    }
    // A std::thread destroyed while joinable ends the program, so each one is joined before the
    // vector goes away.
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(kProducers * kEach, total);
}

TEST(JsonDump, SortedKeysFourSpacesAndUtf8KeptOrReplaced)
{
    struct Case {
        nlohmann::json value;
        std::string text;
    };
    // Object keys come out sorted, but arrays keep their order: "b" stays before "a". The stray
    // byte 0xFF and the cut-off 0xD0 each turn into EF BF BD, the replacement character, where a
    // strict dump would throw. Those literals are split because a following "b" would be read as
    // another hex digit of the escape.
    const Case cases[] = {
        {nlohmann::json::parse(R"({"type":"PRINTER","data":{"printerData":["b","a"]}})"),
         "{\n    \"data\": {\n        \"printerData\": [\n            \"b\",\n            \"a\"\n        ]\n    },\n"
         "    \"type\": \"PRINTER\"\n}"},
        {nlohmann::json{{"type", "PRINTER"}}, "{\n    \"type\": \"PRINTER\"\n}"},
        {nlohmann::json{{"z", 1}, {"a", nullptr}, {"m", true}}, "{\n    \"a\": null,\n    \"m\": true,\n    \"z\": 1\n}"},
        {nlohmann::json("ОТЧЁТ X"), "\"ОТЧЁТ X\""},
        {nlohmann::json("a\xff" "b\xd0"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        {nlohmann::json("tab\tquote\""), "\"tab\\tquote\\\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, jsonDump(c.value));
}

}  // namespace

namespace {

// The idle time a client may owe the server while another waits: the
// setting's whole seconds, or the default for anything else.
TEST(TestServerIdleSetting, ReadFromTheEnvironmentWithItsDefault)
{
    struct Case {
        const char* value;  // nullptr: unset
        uint32_t seconds;
    };
    const uint32_t byDefault = VARNO_TEST_API::DEFAULT_IDLE_SECONDS;
    // The accepted range is 1 to 86400, as the pair 86400 and 86401 shows. The whole text has to
    // be a number, so "12s" gives the default and not 12.
    const Case cases[] = {{nullptr, byDefault}, {"", byDefault},      {"5", 5},          {"86400", 86400},
                          {"0", byDefault},     {"-3", byDefault},    {"86401", byDefault}, {"12s", byDefault},
                          {"x", byDefault}};
    // The rows compare with the constant itself, so only this line notices a changed default.
    EXPECT_EQ(30u, byDefault);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("VARNO_TEST_IDLE", c.value, 1);
        else
            ::unsetenv("VARNO_TEST_IDLE");
        // Made anew after the variable is set, so the value read belongs to this row.
        VARNO_TEST_API api;
        EXPECT_EQ(c.seconds, api.idleSeconds());
    }
    ::unsetenv("VARNO_TEST_IDLE");
}

}  // namespace
