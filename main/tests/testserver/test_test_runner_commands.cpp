// The test server's runner against a fake register: each command's number,
// outcome and answer data; the refusals (positions out of range, a poll
// period below 1, a hub over plain HTTP off loopback, an unknown leaf kind,
// "SET_DATE_TO_FS"); the answer that would pass the message limit; and a
// runner without the register's services.
#include "EncodeConvertor.h"
#include "platform/ticks.h"
#include "varno_test_api.h"
#include "varno_test_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using json = nlohmann::json;

// Requests are parsed and run as the server would do it, but against FakeRegister, which gives
// fixed answers and writes down the calls that change something or carry an argument. A test can
// so tell a refusal by the runner, which leaves no call, from one by the register, which does. The
// fixture's run() takes tasks through parse, runner and answer text and returns the parsed
// answers; one() does the same for a single task. The fake gives its names in CP866, and the
// answers are expected in UTF-8.
std::string cp866(const std::string& utf8)
{
    EncodeConvertor conv;
    int err = 0;
    return conv.UTF8toCP866(utf8, &err);
}

// A register whose every service answers, and that records what it was asked.
class FakeRegister : public VarnoTestServices {
public:
    // The result of the next snapshot only; after that screenSnapshot itself sets it to -2.
    int screenResult = 0;
    // Decides only what countersGet returns. The data is filled in either way.
    bool countersOk = true;
    // A list of documents, each of them a list of tags; here one document with one tag.
    json docs = json::array({json::array({{{"tag", 1040}, {"name", "x"}, {"value", 7}}})});
    // The number of the last position on the fake's receipt; numbers from 1 up to it are found.
    uint32_t positions = 2;
    // Calls in the order they were made. Plain reads such as keypadMode are not recorded.
    std::vector<std::string> calls;

    int screenSnapshot(uint8_t* bmp) override
    {
        calls.push_back("screen");
        // The pattern starts again every 256 bytes, so byte 255 is 255 and byte 256 is 0. A test
        // can so see that bytes are neither moved nor sent as negative numbers.
        for (size_t i = 0; i < VARNO_TEST_API::SCREEN_BYTES; ++i)
            bmp[i] = static_cast<uint8_t>(i & 0xFF);
        const int r = screenResult;
        screenResult = -2;  // unchanged until the screen is drawn again
        return r;
    }
    bool keypadMode(int& mode) override
    {
        mode = 3;
        return true;
    }
    bool loaderOn(bool& on) override
    {
        on = true;
        return true;
    }
    bool fsReset() override { return record("fs_reset"); }
    bool wifiStatus(std::string& status) override
    {
        status = "WIFI_CONNECTED";
        return true;
    }
    bool killNtpd() override { return record("killall ntpd"); }
    bool searchGoods(const std::string& code, Position_new& position) override
    {
        // The position is filled in even for an unknown code, so the runner has to go by the
        // return value and not by what it finds in the position.
        position.barcode = code;
        position.goods_name = cp866("Хлеб");
        return code == "4600000000001";
    }
    bool findPosition(uint32_t number, Position_new& position) override
    {
        // The call is recorded before the range is checked, so a number that the register refuses
        // still leaves a trace.
        record("position " + std::to_string(number));
        if (number < 1 || number > positions)
            return false;
        position.pos_num = number;
        position.goods_name = cp866("Молоко");
        return true;
    }
    bool menuLeaf(std::string& current, std::string& parent, std::vector<std::string>& childs) override
    {
        current = cp866("Продажа");
        parent = cp866("Меню");
        childs = {cp866("Оплата"), cp866("Отмена")};
        return true;
    }
    bool sniffer(std::list<VARNO_TEST_API::SNIFFER_RECORD>& records) override
    {
        // One complete record, one with an empty request, and one whose request holds the byte FF,
        // which is not valid UTF-8.
        records = {{"https://cloud/poll", {"{}", "{\"a\": 1}"}},
                   {"https://cloud/empty", {"", "{}"}},
                   {"https://cloud/raw", {"{\"code\": \"\xff\"}", "{}"}}};
        return true;
    }
    bool setPollTime(int seconds) override { return record("poll " + std::to_string(seconds)); }
    bool cfgGet(VARNO_TEST_API::CFG_GET_TASK& task) override
    {
        // ARTICLE gets a value with a quote in it, to test the escaping. Other fields stay empty,
        // as for a key that is not known.
        for (auto& f : task.fields)
            if (f.name == "ARTICLE")
                f.value = "A\"1";
        return true;
    }
    bool countersGet(VARNO_TEST_API::CONTERS_GET_TASK& task) override
    {
        // The group is filled in before the failure is reported, so a test can check that data
        // from a failed call is not sent.
        task.counters_data["SHIFT_NUM"] = 4;
        return countersOk;
    }
    bool hubMode(const std::string& url) override { return record("hub " + url); }
    bool discounts(std::vector<Discount>& out) override
    {
        // Mode 2 must be answered as "AUTO" and type 1 as "RUB". Only the start date is set, so
        // the keys for the finish date and the rem_id must be absent.
        Discount d;
        d.id = 5;
        d.mode = 2;
        d.type = 1;
        d.name = cp866("Скидка");
        d.value = 10.5;
        d.start_date = 86400;
        out = {d};
        return true;
    }
    bool lastFdNum(uint32_t& number) override
    {
        number = 42;
        return true;
    }
    bool curDate(std::string& date) override
    {
        date = "20260105T090700+03:00";
        return true;
    }
    bool reset() override
    {
        record("reset");
        return false;  // the register went off: the task still says "OK"
    }
    bool docsFromFs(uint32_t number, json& out) override
    {
        // The number is recorded as the runner passed it on; the documents are the same for each
        // number.
        record("docs " + std::to_string(number));
        out = docs;
        return true;
    }
    bool dateFromFs(time_t& date) override
    {
        date = 86400;
        return true;
    }
    bool ofdDocsCount(uint32_t& count) override
    {
        count = 3;
        return true;
    }

private:
    // Returns true so that a service can record its call and report success in one statement.
    bool record(const std::string& call)
    {
        calls.push_back(call);
        return true;
    }
};

// Each test gets a new server object and a new fake, so results and recorded calls do not carry
// over. The manual clock is switched off again afterwards because it is shared by the process.
class TestRunnerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("VARNO_TEST_PORT");
        Platform_TicksSetManual(true);  // the runner's pauses after each task
        api_ = std::make_shared<VARNO_TEST_API>();
        fake_ = std::make_shared<FakeRegister>();
    }
    void TearDown() override { Platform_TicksSetManual(false); }

    // Runs one request as the server does; the parsed answer.
    json run(const std::string& tasks, bool withServices = true, uint16_t* lastCode = nullptr)
    {
        api_->packet = "{\"tasks\": [" + tasks + "]}";
        EXPECT_EQ(0, api_->parse()) << tasks;
        // The two null pointers are parts these tests do without. Leaving out the services as well
        // gives a runner that can only do what needs no register.
        VarnoTestRunner runner(api_, nullptr, nullptr, withServices ? fake_ : nullptr);
        // The code goes in as ACTIONS_CODE and comes out as the number of the last command that
        // set one.
        uint16_t code = VARNO_TEST_API::ACTIONS_CODE;
        runner.VarnoTestAction(code);
        if (lastCode)
            *lastCode = code;
        const std::string text = api_->answer_create();
        EXPECT_FALSE(text.empty());
        return json::parse(text).at("tasks");
    }
    json one(const std::string& task, bool withServices = true)
    {
        const json tasks = run(task, withServices);
        // A wrong number of answers is reported here; at() then throws if there is none at all.
        EXPECT_EQ(1u, tasks.size());
        return tasks.at(0);
    }

    std::shared_ptr<VARNO_TEST_API> api_;
    std::shared_ptr<FakeRegister> fake_;
};

TEST_F(TestRunnerCommands, EachCommandSetsItsNumberAndAnswersItsData)
{
    struct Case {
        const char* task;
        uint16_t number;
        const char* key;  // the data key, null for none
        json value;       // null: only its presence is checked
    };
    // In CFG_GET the value A"1 comes back with a backslash before the quote as part of the text,
    // and an empty value becomes the word "null". GET_LEAF answers only the parts its leaf kind
    // names, and ALL gives the three of them.
    const Case cases[] = {
        {R"({"command": "KEYPAD_MODE"})", 3, "keypad_mode", 3},
        {R"({"command": "LOADER_STATUS"})", 4, "loader_status", "ON"},
        {R"({"command": "CFG_GET", "cfg_data": {"fields": ["ARTICLE", "NOPE"]}})", 6, "cfg_data",
         {{"ARTICLE", "A\\\"1"}, {"NOPE", "null"}}},
        {R"({"command": "COUNTERS_GET", "counters": ["SHIFT_NUM"]})", 7, "counters_data", {{"SHIFT_NUM", 4}}},
        {R"({"command": "SEARCH_GOODS", "code": "4600000000001"})", 8, "GoodsData", nullptr},
        {R"({"command": "GET_LEAF", "leaf_data": {"leaf": "ALL"}})", 10, "leaf",
         {{"current", "Продажа"}, {"parent", "Меню"}, {"childs", {"Оплата", "Отмена"}}}},
        {R"({"command": "GET_LEAF", "leaf_data": {"leaf": "CHILD"}})", 10, "leaf", {{"childs", {"Оплата", "Отмена"}}}},
        {R"({"command": "GET_LEAF", "leaf_data": {"leaf": "PARENT"}})", 10, "leaf", {{"parent", "Меню"}}},
        {R"({"command": "GET_LEAF", "leaf_data": {"leaf": "CURRENT"}})", 10, "leaf", {{"current", "Продажа"}}},
        {R"({"command": "HUB_MODE_ON", "url": "https://hub.example/api/"})", 12, nullptr, nullptr},
        {R"({"command": "HUB_MODE_OFF"})", 13, nullptr, nullptr},
        {R"({"command": "GET_DISCOUNTS"})", 15, "discounts", nullptr},
        {R"({"command": "SET_POLL_TIME", "poll_time": 5})", 17, nullptr, nullptr},
        {R"({"command": "KILL_NTPD"})", 18, nullptr, nullptr},
        {R"({"command": "GET_WIFI_STATUS"})", 20, "wifi_status", "WIFI_CONNECTED"},
        {R"({"command": "FS_RESET"})", 21, nullptr, nullptr},
        {R"({"command": "LAST_FD_NUM_GET"})", 22, "last_fd_num", 42},
        {R"({"command": "GET_DOC_FROM_FS", "fd": 1})", 23, "docs_from_fs", nullptr},
        {R"({"command": "GET_DATE_FROM_FS"})", 24, "date_from_fs", nullptr},
        {R"({"command": "GET_CUR_DATE"})", 25, "date", "20260105T090700+03:00"},
        {R"({"command": "RESET"})", 26, nullptr, nullptr},
        {R"({"command": "SET_UTM", "url": "http://127.0.0.1:8080"})", 27, nullptr, nullptr},
        {R"({"command": "GET_OFD_DOCS_CNT"})", 28, "need_send_to_ofd", 3},
    };
    for (const Case& c : cases) {
        uint16_t code = 0;
        const json tasks = run(c.task, true, &code);
        ASSERT_EQ(1u, tasks.size()) << c.task;
        const json& t = tasks.at(0);
        EXPECT_EQ(c.number, code) << c.task;
        EXPECT_EQ("OK", t.at("result")) << c.task;
        // Each answer has two keys of its own plus the data key, if there is one. Counting them
        // catches data that belongs to another command.
        const size_t keys = 2 + (c.key ? 1 : 0);
        EXPECT_EQ(keys, t.size()) << t.dump();
        if (c.key && !c.value.is_null()) {
            EXPECT_EQ(c.value, t.at(c.key)) << c.task;
        } else if (c.key) {
            EXPECT_TRUE(t.contains(c.key)) << c.task;
        }
    }
    // The address is kept by the server object and not by the register, so SET_UTM leaves no entry
    // in the calls below.
    EXPECT_EQ("http://127.0.0.1:8080", api_->utmUrl());
    // The calls follow the order of the cases. Turning hub mode off is the same service called
    // with an empty address, which is recorded as "hub " with nothing after it.
    const std::vector<std::string> calls = {"hub https://hub.example/api/", "hub ", "poll 5", "killall ntpd",
                                            "fs_reset", "docs 1", "reset"};
    EXPECT_EQ(calls, fake_->calls);
}

TEST_F(TestRunnerCommands, GoodsPositionsDiscountsAndDatesAnswerTheirObjects)
{
    // Five commands share one request, so the test also shows that the good not found second does
    // not stop the later ones.
    const json t = run(R"({"command": "SEARCH_GOODS", "code": "4600000000001"},
                          {"command": "SEARCH_GOODS", "code": "0000"},
                          {"command": "SEARCH_POSITION", "pos_num": 2},
                          {"command": "GET_DISCOUNTS"},
                          {"command": "GET_DATE_FROM_FS"})");
    EXPECT_EQ("Хлеб", t[0].at("GoodsData").at("goods_name"));
    EXPECT_FALSE(t[0].contains("PositionData"));
    EXPECT_EQ("ERROR", t[1].at("result"));
    EXPECT_FALSE(t[1].contains("GoodsData")) << "never a half-filled answer";
    // A position is answered in two objects, its number in PositionData and its name in GoodsData,
    // while a goods search gives GoodsData alone.
    EXPECT_EQ(2u, t[2].at("PositionData").at("pos_num"));
    EXPECT_EQ("Молоко", t[2].at("GoodsData").at("goods_name"));
    const json d = t[3].at("discounts").at(0);
    EXPECT_EQ(5, d.at("id"));
    EXPECT_EQ("AUTO", d.at("mode"));
    EXPECT_EQ("RUB", d.at("type"));
    EXPECT_EQ("Скидка", d.at("name"));
    EXPECT_DOUBLE_EQ(10.5, d.at("value").get<double>());
    EXPECT_TRUE(d.contains("start_on_date"));
    EXPECT_FALSE(d.contains("finish_on_date"));
    EXPECT_FALSE(d.contains("rem_id"));
    const std::string date = t[4].at("date_from_fs");
    // 19 characters of date and time, five of ".000+" and five of the zone offset make 29. The
    // date is compared by its form and not its value, since the fake's 86400 is shown in local
    // time.
    ASSERT_EQ(29u, date.size()) << date;
    EXPECT_EQ(".000+", date.substr(19, 5)) << date;
}

TEST_F(TestRunnerCommands, RefusalsAnswerErrorAndTouchNothing)
{
    struct Case {
        const char* task;
        const char* call;  // what the register is asked, null: nothing
    };
    // Position 3 passes the runner's own check, which only asks for 1 or more, and is refused by
    // the register, which has two; this is the one case that leaves a call. A missing poll time is
    // refused like 0. KEYPAD_ACTION fails because the runner was made without its two pointer
    // arguments.
    const Case cases[] = {
        {R"({"command": "SEARCH_POSITION", "pos_num": 0})", nullptr},
        {R"({"command": "SEARCH_POSITION", "pos_num": -1})", nullptr},
        {R"({"command": "SEARCH_POSITION", "pos_num": 3})", "position 3"},
        {R"({"command": "SET_POLL_TIME", "poll_time": 0})", nullptr},
        {R"({"command": "SET_POLL_TIME"})", nullptr},
        {R"({"command": "HUB_MODE_ON", "url": "http://hub.example/api/"})", nullptr},
        {R"({"command": "HUB_MODE_ON", "url": ""})", nullptr},
        {R"({"command": "GET_LEAF", "leaf_data": {"leaf": "SIBLING"}})", nullptr},
        {R"({"command": "KEYPAD_ACTION", "data": {"action": "KEY_PRESS", "key1": 28}})", nullptr},
    };
    for (const Case& c : cases) {
        // The fake is kept for the whole test, so its calls are cleared before each case.
        fake_->calls.clear();
        const json t = one(c.task);
        EXPECT_EQ("ERROR", t.at("result")) << c.task;
        EXPECT_EQ(2u, t.size()) << t.dump();
        const std::vector<std::string> expected = c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
        EXPECT_EQ(expected, fake_->calls) << c.task;
    }
}

TEST_F(TestRunnerCommands, APositionNumberAboveThirtyTwoBitsIsRefusedNotCut)
{
    // 2^32 + 1 would be position 1 if cut to its low 32 bits; the parser
    // takes numbers of int range only, so the runner's check is on the task.
    api_->packet = R"({"tasks": [{"command": "SEARCH_POSITION", "pos_num": 1}]})";
    ASSERT_EQ(0, api_->parse());
    // The number is put into the parsed task directly. The shift is done on a 64-bit 1, because an
    // int cannot be shifted by 32.
    api_->tasks[0].goods.pos_num = (int64_t{1} << 32) + 1;
    VarnoTestRunner runner(api_, nullptr, nullptr, fake_);
    uint16_t code = VARNO_TEST_API::ACTIONS_CODE;
    EXPECT_EQ(1, runner.VarnoTestAction(code));
    EXPECT_EQ("ERROR", api_->tasks[0].result);
    // The fake would have found position 1, so an empty list shows that the number was refused
    // before it could be shortened.
    EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(TestRunnerCommands, HubUrlsOverHttpsOrLoopbackOnly)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://hub.example/api/", true},     {"HTTPS://hub.example", true},
        {"http://127.0.0.1:8443/hub/", true},   {"http://localhost/hub", true},
        {"http://[::1]:80/", true},             {"http://hub.example/api/", false},
        {"http://127.0.0.1.evil.example/", false}, {"http://127.0.0.1@evil.example/", false},
        {"https://user@hub.example/", false},   {"ftp://127.0.0.1/", false},
        {"127.0.0.1:8080", false},              {"", false},
        {"http://", false},                     {"http://[::1/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, hubUrlAllowed(c.url)) << c.url;
}

TEST_F(TestRunnerCommands, ScreenSnapshotThenWarningWhileUnchanged)
{
    // Both snapshots are in one request. The fake gives 0 for the first and -2 for the second,
    // which must become a warning with a message and no picture.
    const json t = run(R"({"command": "LCD_SCREEN", "task_id": 1}, {"command": "LCD_SCREEN", "task_id": 2})");
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ("OK", t[0].at("result"));
    ASSERT_EQ(1086u, t[0].at("lcd_screen").size());
    EXPECT_EQ(255, t[0].at("lcd_screen").at(255));
    EXPECT_EQ(0, t[0].at("lcd_screen").at(256));
    EXPECT_EQ("WARNING", t[1].at("result"));
    EXPECT_EQ("Экран не обновлялся", t[1].at("message"));
    EXPECT_FALSE(t[1].contains("lcd_screen"));
}

TEST_F(TestRunnerCommands, SetDateToFsIsNotSupported)
{
    uint16_t code = 0;
    // KEYPAD_MODE goes first so that the code holds 3 before the unsupported command runs; alone,
    // that command could not show whether it leaves the code as it was.
    const json t = run(R"({"command": "KEYPAD_MODE"}, {"command": "SET_DATE_TO_FS", "date": 1700000000})", true, &code);
    EXPECT_EQ("ERROR", t[1].at("result"));
    EXPECT_EQ("not supported", t[1].at("message"));
    EXPECT_EQ(3, code) << "the code stays the previous task's";
}

TEST_F(TestRunnerCommands, FailedCounterGroupsAnswerError)
{
    fake_->countersOk = false;
    const json t = one(R"({"command": "COUNTERS_GET", "counters": ["SHIFT_NUM", "SALE_SUMS"]})");
    EXPECT_EQ("ERROR", t.at("result"));
    // The fake did fill in SHIFT_NUM, so the runner has to throw away what a failed call left
    // behind.
    EXPECT_FALSE(t.contains("counters_data"));
}

TEST_F(TestRunnerCommands, SnifferRecordsWithAnEmptyTextAreLeftOutAndBadBytesReplaced)
{
    const json t = one(R"({"command": "JSON_SNIFFER"})");
    const json& records = t.at("sniffer_data");
    // Of the three records, the one with the empty request is missing, and the one with the bad
    // byte moves up to index 1.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("https://cloud/poll", records[0].at("url"));
    EXPECT_EQ("{\"a\": 1}", records[0].at("jsonData"));
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD. Without the exchange the
    // JSON library would throw on the byte FF when it writes the answer.
    EXPECT_EQ("{\"code\": \"\xef\xbf\xbd\"}", records[1].at("request"));
}

TEST_F(TestRunnerCommands, NegativeDocumentNumberIsAnEmptyList)
{
    const json t = one(R"({"command": "GET_DOC_FROM_FS", "fd": -5})");
    EXPECT_EQ("OK", t.at("result"));
    EXPECT_EQ(json::array(), t.at("docs_from_fs"));
    // The runner answers by itself without asking the register, because a negative number cannot
    // be passed on as the unsigned one docsFromFs takes.
    EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(TestRunnerCommands, AnAnswerPastTheMessageLimitMarksTheTaskThatMadeIt)
{
    // About 300 KB of documents, between two small tasks.
    json doc = json::array();
    for (int i = 0; i < 6000; ++i)
        doc.push_back({{"tag", 1000 + i}, {"name", std::string(20, 'n')}, {"value", i}});
    fake_->docs = json::array({doc});
    // The large answer stands in the middle to show that only its own task is marked: the one
    // before keeps its data and the one after still runs.
    const json t = run(R"({"command": "LAST_FD_NUM_GET", "task_id": 1},
                          {"command": "GET_DOC_FROM_FS", "fd": 0, "task_id": 2},
                          {"command": "GET_OFD_DOCS_CNT", "task_id": 3})");
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ(42, t[0].at("last_fd_num"));
    EXPECT_EQ("ERROR", t[1].at("result"));
    EXPECT_EQ("answer too long", t[1].at("message"));
    // The documents are taken out together with setting the error, or the answer would still be
    // too long to send.
    EXPECT_FALSE(t[1].contains("docs_from_fs"));
    EXPECT_EQ(3, t[2].at("need_send_to_ofd"));

    // Ten thousand configuration keys, each answered "null".
    std::string fields;
    for (int i = 0; i < 10000; ++i)
        fields += (i ? ",\"" : "\"") + std::string("FIELD_NAME_") + std::to_string(i) + "\"";
    // Here the size comes from many short values rather than from one large block, and it must
    // lead to the same refusal.
    const json c = one(R"({"command": "CFG_GET", "cfg_data": {"fields": [)" + fields + "]}}");
    EXPECT_EQ("ERROR", c.at("result"));
    EXPECT_EQ("answer too long", c.at("message"));
    // The text must leave at least four bytes of the buffer free, even after a refusal.
    EXPECT_LE(api_->answer_create().size() + 4, VARNO_TEST_API::BUF_SIZE);
}

TEST_F(TestRunnerCommands, WithoutTheRegistersServicesCommandsNeedingThemAnswerError)
{
    // The list holds commands that need a service or another part of the register. A new command
    // of this kind belongs here, so that its check for missing services is tested.
    const char* const tasks[] = {
        R"({"command": "LCD_SCREEN"})",
        R"({"command": "KEYPAD_MODE"})",
        R"({"command": "LOADER_STATUS"})",
        R"({"command": "CFG_GET", "cfg_data": {"fields": ["ARTICLE"]}})",
        R"({"command": "COUNTERS_GET", "counters": ["SHIFT_NUM"]})",
        R"({"command": "SEARCH_GOODS", "code": "4600000000001"})",
        R"({"command": "SEARCH_POSITION", "pos_num": 1})",
        R"({"command": "GET_LEAF", "leaf_data": {"leaf": "ALL"}})",
        R"({"command": "JSON_SNIFFER"})",
        R"({"command": "HUB_MODE_ON", "url": "https://hub.example/"})",
        R"({"command": "HUB_MODE_OFF"})",
        R"({"command": "GET_DISCOUNTS"})",
        R"({"command": "SET_POLL_TIME", "poll_time": 5})",
        R"({"command": "KILL_NTPD"})",
        R"({"command": "SCANNER", "data": {"code": "1"}})",
        R"({"command": "GET_WIFI_STATUS"})",
        R"({"command": "FS_RESET"})",
        R"({"command": "LAST_FD_NUM_GET"})",
        R"({"command": "GET_DOC_FROM_FS", "fd": 1})",
        R"({"command": "GET_DATE_FROM_FS"})",
        R"({"command": "GET_CUR_DATE"})",
        R"({"command": "RESET"})",
        R"({"command": "GET_OFD_DOCS_CNT"})",
    };
    for (const char* task : tasks) {
        // A runner with null services must answer each command with a plain error and no data, and
        // must not call through the null pointer.
        const json t = one(task, false);
        EXPECT_EQ("ERROR", t.at("result")) << task;
        EXPECT_EQ(2u, t.size()) << t.dump();
    }
    // What needs nothing of the register still runs.
    EXPECT_EQ("OK", one(R"({"command": "SET_UTM", "url": "http://127.0.0.1:1"})", false).at("result"));
    // GET_LAST_PURCHASE also succeeds without services, as it asks nothing of the register.
    EXPECT_EQ("OK", one(R"({"command": "GET_LAST_PURCHASE"})", false).at("result"));
}

}  // namespace
