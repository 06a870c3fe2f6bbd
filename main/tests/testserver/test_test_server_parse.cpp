// The test server's request parser and the check of received JSON texts,
// on the parser directly: the table of shapes, refusals and defaults.
#include "json.h"
#include "varno_test_api.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Feeds request texts straight to the pre-check and the parser and compares return codes, log
// lines and parsed fields with tables. A text is put in packet, parse() returns 0 or a refusal
// code and fills tasks, and an accepted row's check then reads tasks. One api object serves all
// rows of a table, so the size checks also show that tasks of an earlier request do not linger.
// The last test pins the command and counter name lists that the parser publishes.
TEST(JsonPreAnalize, ResultsAndLogLines)
{
    TestRoot root;
    // The log database lies in this directory, so the directory has to be there before FreshLogDb
    // gets the path.
    root.mkdirs("/Varno");
    FreshLogDb(root.at("/Varno/logDb.db"));
    struct Case {
        const char* text;
        int result;
        // nullptr means the row says nothing about the log, not that the log must stay empty.
        const char* line;
    };
    // Empty text and cut-off JSON share the code 250 and differ only in the logged line. The HTML
    // row is well-formed JSON, yet the page inside its string value is enough for code 6.
    const Case cases[] = {
        {"", 250, "JSON IS EMPTY!"},
        {"{\"tasks\": [", 250, "JSON INCORRECT!"},
        {"{\"a\": \"<html><body>502</body></html>\"}", 6, "NET ERROR!"},
        {"{\"tasks\": []}", 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, JSON::jsonPreAnalizeErrors(c.text)) << c.text;
        if (c.line != nullptr) {
            // Nothing here empties the log between rows, so a match could come from an earlier
            // one; the three expected texts differ, which ties each to its own row.
            EXPECT_NE(std::string::npos, FlushedLogDbText(root.at("/Varno/logDb.db")).find(c.line)) << c.line;
        }
    }
}

TEST(TestRequestParse, TableOfCases)
{
    TestRoot root;
    ::unsetenv("VARNO_TEST_PORT");
    VARNO_TEST_API api;
    using Check = std::function<void(const std::vector<VARNO_TEST_API::TASK>&)>;
    struct Case {
        std::string request;
        int result;
        // Empty for refused requests: only the code counts there, and tasks is not looked at.
        Check check;
    };
    const auto none = [](const std::vector<VARNO_TEST_API::TASK>& t) { EXPECT_TRUE(t.empty()); };
    // 250 is text that does not parse, 6 is an HTML page inside valid JSON, 170 is a wrong shape
    // or value type, and -16 is an unknown or absent command or a SCANNER without a code. The same
    // gap can give different codes: SCANNER with null data is -16, while KEYPAD_ACTION without
    // data is 170. One bad task refuses the whole request, as the third command "FLY" shows.
    const Case cases[] = {
        {"", 250, nullptr},
        {"{\"tasks\": [}", 250, nullptr},
        {"{\"tasks\": [{\"command\": \"RESET\", \"x\": \"<html>\"}]}", 6, nullptr},
        {"{\"tasks\": []}", 0, none},
        {"{\"other\": 1}", 0, none},
        {"null", 0, none},
        {"[1, 2]", 170, nullptr},
        {"{\"tasks\": 3}", 170, nullptr},
        {"{\"tasks\": [5]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"RESET\", \"task_id\": 7.9}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) {
             // ASSERT leaves the lambda on a wrong size, so the unchecked t[0] below cannot read
             // past the end.
             ASSERT_EQ(1u, t.size());
             // A fractional id is cut, not rounded: 7.9 gives 7. An id too large for an integer,
             // such as 1e300, is refused with 170 instead.
             EXPECT_EQ(7, t[0].task_id);
             // The result is already "OK" after parsing, before a runner has touched the task.
             EXPECT_EQ("OK", t[0].result);
         }},
        {"{\"tasks\": [{\"command\": \"RESET\"}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) { EXPECT_EQ(0, t.at(0).task_id); }},
        {"{\"tasks\": [{\"command\": \"RESET\", \"task_id\": \"7\"}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"RESET\", \"task_id\": 1e300}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"RESET\"}, {\"command\": \"RESET\"}, {\"command\": \"FLY\"}]}", -16, nullptr},
        {"{\"tasks\": [{\"task_id\": 1}]}", -16, nullptr},
        {"{\"tasks\": [{\"command\": \"SCANNER\", \"data\": {}}]}", -16, nullptr},
        {"{\"tasks\": [{\"command\": \"SCANNER\", \"data\": []}]}", -16, nullptr},
        {"{\"tasks\": [{\"command\": \"SCANNER\", \"data\": null}]}", -16, nullptr},
        {"{\"tasks\": [{\"command\": \"SCANNER\", \"data\": {\"code\": \"4601\"}}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) { EXPECT_EQ("4601", t.at(0).scanner_code); }},
        {"{\"tasks\": [{\"command\": \"KEYPAD_ACTION\", \"data\": {\"action\": \"KEY_DOWN\", \"key1\": 28}}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) {
             EXPECT_EQ("KEY_DOWN", t.at(0).keypad_ctrl.action);
             EXPECT_EQ(28, t.at(0).keypad_ctrl.key1);
             // key2 is not in the request and falls back to 0.
             EXPECT_EQ(0, t.at(0).keypad_ctrl.key2);
         }},
        {"{\"tasks\": [{\"command\": \"KEYPAD_ACTION\"}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"KEYPAD_ACTION\", \"data\": {\"key1\": \"28\"}}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"GET_LEAF\", \"leaf_data\": {}}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) { EXPECT_EQ("", t.at(0).menu.leaf); }},
        {"{\"tasks\": [{\"command\": \"GET_LEAF\"}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"SET_POLL_TIME\"}, {\"command\": \"SET_POLL_TIME\", \"poll_time\": 30}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) {
             // -1 stands for a poll time that was not sent, which keeps it apart from a sent 0.
             EXPECT_EQ(-1, t.at(0).poll_time);
             EXPECT_EQ(30, t.at(1).poll_time);
         }},
        {"{\"tasks\": [{\"command\": \"CFG_GET\", \"cfg_data\": {\"fields\": [\"\", \"X\"]}}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) {
             // The empty name is dropped, so two listed fields leave one and "X" moves to index 0.
             // Its value is still empty after parsing.
             ASSERT_EQ(1u, t.at(0).cfg_get.fields.size());
             EXPECT_EQ("X", t[0].cfg_get.fields[0].name);
             EXPECT_EQ("", t[0].cfg_get.fields[0].value);
         }},
        {"{\"tasks\": [{\"command\": \"CFG_GET\", \"cfg_data\": {}}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"COUNTERS_GET\", \"counters\": [\"\", \"\"]}]}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) { EXPECT_TRUE(t.at(0).counters_get.counters.empty()); }},
        {"{\"tasks\": [{\"command\": \"COUNTERS_GET\"}]}", 170, nullptr},
        {"{\"tasks\": [{\"command\": \"SEARCH_GOODS\", \"code\": \"46\"}, {\"command\": \"SEARCH_POSITION\", "
         "\"pos_num\": 3}, {\"command\": \"HUB_MODE_ON\", \"url\": \"h\"}, {\"command\": \"SET_UTM\", \"url\": \"u\"}, "
         "{\"command\": \"GET_DOC_FROM_FS\", \"fd\": 12}, {\"command\": \"SET_DATE_TO_FS\", \"date\": 1700000000}]}",
         0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) {
             ASSERT_EQ(6u, t.size());
             // These six commands take their values from keys of the task itself, not from a
             // nested "data". The key "code" therefore lands in goods.code here, but in
             // scanner_code when SCANNER sends it inside "data".
             EXPECT_EQ("46", t[0].goods.code);
             EXPECT_EQ(3, t[1].goods.pos_num);
             EXPECT_EQ("h", t[2].hub_url);
             EXPECT_EQ("u", t[3].utm_url);
             EXPECT_EQ(12, t[4].fd);
             EXPECT_EQ(1700000000, t[5].date);
         }},
        // "tasks" as an object: its member values in key order.
        {"{\"tasks\": {\"b\": {\"command\": \"RESET\", \"task_id\": 2}, \"a\": {\"command\": \"RESET\", \"task_id\": 1}}}", 0,
         [](const std::vector<VARNO_TEST_API::TASK>& t) {
             ASSERT_EQ(2u, t.size());
             // "b" with id 2 comes first in the text, but "a" sorts before it, so the ids arrive
             // as 1, 2.
             EXPECT_EQ(1, t[0].task_id);
             EXPECT_EQ(2, t[1].task_id);
         }},
    };
    for (const Case& c : cases) {
        api.packet = c.request;
        EXPECT_EQ(c.result, api.parse()) << c.request;
        if (c.check)
            c.check(api.tasks);
    }
}

TEST(TestRequestParse, CommandVocabularyAndCounterNames)
{
    ::unsetenv("VARNO_TEST_PORT");
    VARNO_TEST_API api;
    // Pinned on purpose: adding or removing a command has to change this number too.
    ASSERT_EQ(28u, VARNO_TEST_API::commandNames().size());
    for (const std::string& command : VARNO_TEST_API::commandNames()) {
        // One body carries the members that the various commands insist on, so the same text suits
        // the whole list. A new command that requires another key needs that key added here.
        api.packet = "{\"tasks\": [{\"command\": \"" + command +
                     "\", \"data\": {\"code\": \"1\"}, \"leaf_data\": {}, \"cfg_data\": {\"fields\": []}, "
                     "\"counters\": []}]}";
        // An unknown command would give -16, so 0 shows that the parser knows each listed name.
        EXPECT_EQ(0, api.parse()) << command;
    }
    const std::vector<std::string>& names = VARNO_TEST_API::counterNames();
    ASSERT_EQ(50u, names.size());
    EXPECT_EQ("SHIFT_NUM", names.front());
    // Together with the first and last names, this index notices an entry moved across the middle
    // even when the count stays 50.
    EXPECT_EQ("CASH_IN_DRAWER", names[33]);
    EXPECT_EQ("CNT", names.back());
    EXPECT_STREQ("NDS_18_118", VARNO_TEST_API::NDS_18_118_);
    // A set drops duplicates, so a size of 50 means that no counter name occurs twice.
    EXPECT_EQ(50u, std::set<std::string>(names.begin(), names.end()).size());
}

}  // namespace
