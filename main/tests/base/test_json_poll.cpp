// The poll exchange's records: the task-results fragment, the parser of
// the poll answer with its per-kind dispatch and codes, and the list
// utilities.
#include "config.h"
#include "json.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"
#include "users.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The tests share one path: parse() hands an answer to the parser, which fills poll_ with a task
// list and with separate payload records for each kind. The same poll_ is passed on each call, so
// a test that parses twice sees what the first call left unless it clears the record.
class JsonPoll : public ::testing::Test {
protected:
    // The log database is created inside this directory, so the order of the two steps matters.
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
    }
    // Matches a literal substring anywhere in the log, whichever call wrote it. Where the source
    // of a line matters, the log has to be started anew first.
    bool logged(const std::string& text) const
    {
        return FlushedLogDbText(root_.at("/Varno/logDb.db")).find(text) != std::string::npos;
    }
    int parse(const std::string& answer) { return json_.jsonPollParser(answer, &poll_, config_); }
    // An "OK" answer with these tasks.
    static std::string ok(const json& tasks) { return json{{"result", "OK"}, {"data", {{"tasks", tasks}}}}.dump(); }
    // A complete upsert that its reader accepts. The id is signed so that a test can send -1.
    static json upsert(int64_t id)
    {
        return {{"type", "upsert_product"},
                {"task_id", id},
                {"data", {{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"name", "X"}, {"price", 100}}}};
    }
    TestRoot root_;
    JSON json_;
    Config config_;
    JSON::JSON_POLL_ poll_;
};

// The fragment is a bare "key":[...] pair without outer braces, meant to be placed inside a larger
// object. The text of a result serves as both error_code and message.
TEST_F(JsonPoll, TheFragmentCarriesEachResultAndEscapesItsMessage)
{
    EXPECT_EQ("", JSON::jsonPollStrCreate(&poll_));  // no results: an empty "data"
    // The second value selects the result word: 0 gives SUCCESS, 1 WARNING and 2 ERROR. The
    // trailing 3 does not appear in the output.
    poll_.taskResults = {{5, 1, "IGNORE", 3}};
    EXPECT_EQ(R"("task_results":[{"task_id":5,"result":"WARNING","error_code":"IGNORE","message":"IGNORE"}])",
              JSON::jsonPollStrCreate(&poll_));
    // A success drops its text, hence "unused" is absent below. The unknown code 7 is sent as
    // ERROR and logged, so the task still gets an answer.
    poll_.taskResults = {{7, 0, "unused", 3}, {8, 2, "Fail read stlv", 3}, {9, 7, "odd", 3}};
    EXPECT_EQ(R"("task_results":[{"task_id":7,"result":"SUCCESS"},)"
              R"({"task_id":8,"result":"ERROR","error_code":"Fail read stlv","message":"Fail read stlv"},)"
              R"({"task_id":9,"result":"ERROR","error_code":"odd","message":"odd"}])",
              JSON::jsonPollStrCreate(&poll_));
    EXPECT_TRUE(logged("UNKNOWN TASK RESULT!"));

    // A quote, a backslash and a control byte leave the poll valid JSON.
    poll_.taskResults = {{4, 2, "a\"b\\c\x01\n", 3}};
    // The braces make the fragment a full document. JSON forbids raw control bytes inside strings,
    // so parse() would throw if the 0x01 or the line feed were not escaped.
    const json body = json::parse("{" + JSON::jsonPollStrCreate(&poll_) + "}");
    EXPECT_EQ("a\"b\\c\x01\n", body["task_results"][0]["message"]);
    EXPECT_EQ(body["task_results"][0]["message"], body["task_results"][0]["error_code"]);
}

// The return value sorts answers by how far they get: 170 when there is nothing usable, 181 when a
// part has the wrong type or range, and otherwise a number for the verdict, such as 0 for OK, 2
// for NEED_HANDSHAKE and -1 when it is missing.
TEST_F(JsonPoll, AnswersGiveTheirCodes)
{
    struct Case {
        const char* name;
        std::string answer;
        int code;
        size_t tasks;
    };
    // 4294967296 is 2^32, one more than 32 bits can hold, and refuses the whole answer. In the
    // last row the first task was already stored when the second failed, so code 181 does not mean
    // an empty record.
    const std::vector<Case> cases = {
        {"empty object", "{}", 170, 0},
        {"not JSON", "not json at all", 170, 0},
        {"HTML", R"({"page":"<html><body>502</body></html>"})", 170, 0},
        {"no result", R"({"data":{"tasks":[]}})", -1, 0},
        {"a verdict", R"({"result":"NEED_HANDSHAKE"})", 2, 0},
        {"an array", R"([{"result":"OK"},1,2])", 181, 0},
        {"OK without data", R"({"result":"OK"})", 0, 0},
        {"result no text", R"({"result":0,"data":{}})", 181, 0},
        {"tasks no list", R"({"result":"OK","data":{"tasks":{"a":1}}})", 181, 0},
        {"task_id as text", ok(json::array({{{"type", "upsert_product"}, {"task_id", "5"}}})), 181, 0},
        {"task_id too big", ok(json::array({{{"type", "upsert_product"}, {"task_id", 4294967296LL}}})), 181, 0},
        {"type no text", ok(json::array({{{"type", 3}, {"task_id", 5}}})), 181, 0},
        {"registration without data", ok(json::array({{{"type", "registration"}, {"task_id", 5}}})), 181, 0},
        {"second task bad", ok(json::array({upsert(1), {{"type", "x"}, {"task_id", 1.5}}})), 181, 1},
    };
    for (const Case& c : cases) {
        // Some refusals leave the record untouched, so without this the counts of a row could
        // include tasks of an earlier one.
        JSON::json_poll_clear(&poll_);
        EXPECT_EQ(c.code, parse(c.answer)) << c.name;
        EXPECT_EQ(c.tasks, poll_.tasks.size()) << c.name;
        // A task refused for its type never leaves a half-filled record.
        EXPECT_EQ(c.tasks, poll_.taskData.upsertProducts.size()) << c.name;
    }
    EXPECT_TRUE(logged("NO TASKS FROM CABINET"));
    EXPECT_TRUE(logged("JSON parser nlohmann exception!"));
}

// An answer refused with 170 is turned away before the task list is emptied, so the earlier task
// and verdict survive. The caller has to go by the return code, not by the contents of the record.
TEST_F(JsonPoll, ARefusedAnswerLeavesTheRecordAsItWas)
{
    ASSERT_EQ(0, parse(ok(json::array({upsert(3)}))));
    EXPECT_EQ(170, parse("{}"));
    ASSERT_EQ(1u, poll_.tasks.size());
    EXPECT_EQ(0, poll_.result);
}

// A bad task inside a good answer does not fail the parse. It stays in the list with status 2, so
// that it can be reported, while an accepted one waits with -1.
TEST_F(JsonPoll, EveryTaskIsListedWithItsKindIdAndStatus)
{
    const json tasks = {
        upsert(10),
        {{"type", "upsert_product"}, {"task_id", 11}, {"data", {{"rem_id", "r"}}}},  // no tax: refused
        {{"type", "bind_product"}, {"task_id", 12}, {"data", {{"item_id", "i"}, {"rem_id", "r"}}}},
        {{"type", "bind_product"}, {"task_id", 13}, {"data", {{"item_id", ""}, {"rem_id", "r"}}}},
        {{"type", "delete_product"}, {"task_id", 14}, {"data", {{"rem_id", "r"}}}},
        {{"type", "delete_product"}, {"task_id", 15}, {"data", json::object()}},
        {{"type", "Upsert_Product"}, {"task_id", 16}},
        {{"task_id", 17}},
        {{"type", "upsert_product"}, {"task_id", 0}},
        {{"type", "upsert_product"}},
        upsert(-1),
    };
    ASSERT_EQ(0, parse(ok(tasks)));
    struct Row {
        uint64_t id;
        int32_t type;
        int32_t status;
    };
    // Eleven tasks go in and nine come out: those with id 0 or no id are dropped, as there is
    // nothing to report them under. An unknown or absent type is kept as type 0, and names are
    // case-sensitive. The id -1 wraps to UINT64_MAX, that is 2^64 - 1.
    const std::vector<Row> rows = {{10, 3, -1}, {11, 3, 2}, {12, 1, -1}, {13, 1, 2}, {14, 2, -1},
                                   {15, 2, 2},  {16, 0, 2}, {17, 0, 2},  {UINT64_MAX, 3, -1}};
    ASSERT_EQ(rows.size(), poll_.tasks.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, poll_.tasks[i].taskId) << i;
        EXPECT_EQ(rows[i].type, poll_.tasks[i].type) << i;
        EXPECT_EQ(rows[i].status, poll_.tasks[i].status) << i;
    }
    // Refused tasks leave no payload, so positions differ between the lists: the last task is
    // tasks[8] but upsertProducts[1]. The taskId is what links the two.
    ASSERT_EQ(2u, poll_.taskData.upsertProducts.size());
    EXPECT_EQ(10u, poll_.taskData.upsertProducts[0].taskId);
    EXPECT_EQ(UINT64_MAX, poll_.taskData.upsertProducts[1].taskId);
    ASSERT_EQ(1u, poll_.taskData.bindProducts.size());
    EXPECT_EQ(12u, poll_.taskData.bindProducts[0].taskId);
    ASSERT_EQ(1u, poll_.taskData.deleteProducts.size());
    EXPECT_EQ(14u, poll_.taskData.deleteProducts[0].taskId);
    // The refusals are also logged by code. These searches do not tie a code to a particular task.
    EXPECT_TRUE(logged("Код ошибки = 186"));
    EXPECT_TRUE(logged("Код ошибки = 177"));
    EXPECT_TRUE(logged("Код ошибки = 178"));
    EXPECT_TRUE(logged("Код ошибки = 179"));
    EXPECT_TRUE(logged("jsonPollParser:: WARNING! task_id = 0"));
    EXPECT_TRUE(logged("9 TASKS PARSED FROM CABINET"));

    // Each parse starts from an empty list; the payloads stay until cleared.
    ASSERT_EQ(0, parse(ok(json::array({upsert(20)}))));
    ASSERT_EQ(1u, poll_.tasks.size());
    // Two upserts remain from the first answer and one is new, which makes three beside a single
    // listed task.
    EXPECT_EQ(3u, poll_.taskData.upsertProducts.size());
}

// Each kind is tried with data its reader takes and, for most, with data it refuses: first one
// task per answer, then the whole table in a single answer.
TEST_F(JsonPoll, EachKindGoesToItsReaderAndARefusalGivesItsCode)
{
    const auto task = [](const char* type, int id, const json& data) {
        return json{{"type", type}, {"task_id", id}, {"data", data}};
    };
    // Braces around pairs that start with a string become JSON objects, so the lists of one
    // element are spelled out with json::array.
    const json discount = {{"rem_id", "d-1"},
                           {"name", "D"},
                           {"mode", "AUTO"},
                           {"result", {{"type", "PERCENT"}, {"value", 1050}}},
                           {"targets", json::array({{{"data", {{"products", json::array({{{"rem_id", "g-1"}}})}}}}})}};
    struct Case {
        json task;
        int32_t type;
        int32_t status;
        // 0 means that no code is looked for. Codes are shared between kinds, for example 182 by
        // upsert_discount and modify_banner, so a code alone does not name the kind.
        int code;  // in the refusal's log line
        const char* message;
    };
    const std::vector<Case> cases = {
        {task("upsert_discount", 40, discount), 4, -1, 0, ""},
        {task("upsert_discount", 41, {{"rem_id", "d-1"}}), 4, 2, 182, ""},
        {task("delete_discount", 42, {{"rem_id", "d-1"}}), 5, -1, 0, ""},
        {task("delete_discount", 43, {{"rem_id", ""}}), 5, 2, 183, ""},
        {task("upsert_cashier", 44, {{"tab_number", "17"}, {"name", "I"}, {"password", "pw-1"}}), 10, -1, 0, ""},
        {task("upsert_cashier", 45, {{"tab_number", 17}}), 10, 2, 177, ""},
        {task("delete_cashier", 46, {{"tab_number", "17"}}), 11, -1, 0, ""},
        {task("delete_cashier", 47, {{"tab_number", ""}}), 11, 2, 179, ""},
        {task("modify_banner", 48, {{"image", "https://x/b.png"}, {"delete", false}}), 14, -1, 0, ""},
        {task("modify_banner", 49, {{"image", 5}, {"delete", false}}), 14, 2, 182, ""},
        {task("fn_document_request", 50, {{"fd_number", 42}, {"fn_number", 1}}), 13, -1, 0, ""},
        {task("fn_document_request", 51, {{"fd_number", 0}, {"fn_number", 1}}), 13, 2, 181, ""},
        {task("purchase_document_result", 52, {{"x", 1}}), 9, 2, 184, "POLL_PARSE_ERRORS::BAD_PURCHASE_DOCUMENT_RESULT"},
        {task("update_mrp_tables", 53, {{"x", 1}}), 12, -1, 0, ""},
        {task("external_purchase", 54, json::object()), 6, -1, 0, ""},
    };
    for (const Case& c : cases) {
        JSON::json_poll_clear(&poll_);
        // The log starts anew for each row because of the shared codes: otherwise the banner's 182
        // in task 49 could be satisfied by the line that task 41 left.
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(0, parse(ok(json::array({c.task})))) << c.task;
        ASSERT_EQ(1u, poll_.tasks.size()) << c.task;
        EXPECT_EQ(c.type, poll_.tasks[0].type) << c.task;
        EXPECT_EQ(c.status, poll_.tasks[0].status) << c.task;
        EXPECT_EQ(c.message, poll_.tasks[0].message) << c.task;
        if (c.code != 0) {
            EXPECT_TRUE(logged("Код ошибки = " + std::to_string(c.code))) << c.task;
        }
    }
    // The accepted ones' records carry their task ids; the refused leave none.
    JSON::json_poll_clear(&poll_);
    json all = json::array();
    for (const Case& c : cases)
        all.push_back(c.task);
    ASSERT_EQ(0, parse(ok(all)));
    const JSON::TASK_DATA& d = poll_.taskData;
    ASSERT_EQ(1u, d.upsertDiscounts.size());
    EXPECT_EQ(40u, d.upsertDiscounts[0].taskId);
    ASSERT_EQ(1u, d.deleteDiscounts.size());
    ASSERT_EQ(1u, d.upsertCashiers.size());
    EXPECT_EQ(44u, d.upsertCashiers[0].taskId);
    ASSERT_EQ(1u, d.deleteCashiers.size());
    // The banner and the document request are single records, not lists. The refused tasks 49 and
    // 51 come after the accepted 48 and 50 in this answer and must not overwrite them.
    EXPECT_EQ(48u, d.modifyBanner.taskId);
    EXPECT_EQ("https://x/b.png", d.modifyBanner.imageUrl);
    EXPECT_EQ(50u, d.fnDocumentRequest.taskId);
    EXPECT_TRUE(d.purchaseDocumentResults.empty());
    // Task 53 was accepted with status -1 and still adds nothing here, so a waiting status does
    // not guarantee a payload.
    EXPECT_TRUE(d.updateMrpTables.empty());
    ASSERT_EQ(1u, d.externalPurchases.size());
    EXPECT_EQ(54u, d.externalPurchases[0].task_id);
    // The empty external purchase is listed as waiting, and its defect shows only in this flag.
    // Whoever takes the record has to check it.
    EXPECT_FALSE(d.externalPurchases[0].valid);
}

// A registration is stored with its type as a number, CHANGE_PARAMETERS as 2 and CLOSE_FN as 4,
// and optional parts fall back to defaults.
TEST_F(JsonPoll, ARegistrationTaskKeepsItsDataCashierAndDate)
{
    const json info = {{"type", "CHANGE_PARAMETERS"},
                       {"execute_date", "2027-01-10"},
                       {"kkt_registration_info", {{"inn", "7701"}}},
                       {"cashier", {{"name", "Иванов"}, {"inn", "1234"}}}};
    const json tasks = {{{"type", "registration"}, {"task_id", 30}, {"data", info}},
                        {{"type", "registration"}, {"task_id", 31}, {"data", {{"type", "CLOSE_FN"}}}}};
    ASSERT_EQ(0, parse(ok(tasks)));
    ASSERT_EQ(2u, poll_.taskData.registrations.size());
    const JSON::JSON_REGISTRATION& a = poll_.taskData.registrations[0];
    EXPECT_EQ(30u, a.taskId);
    EXPECT_EQ(2, a.regType);
    EXPECT_EQ("2027-01-10", a.executeDate);
    // Both sides are compared as parsed JSON, so key order and spacing in the stored text do not
    // matter.
    EXPECT_EQ(info, json::parse(a.regData));
    EXPECT_EQ(toCp866("Иванов"), a.cashierName);  // kept in CP866 as the default name
    EXPECT_EQ("1234", a.cashierInn);
    const JSON::JSON_REGISTRATION& b = poll_.taskData.registrations[1];
    EXPECT_EQ(4, b.regType);
    // The second task carries nothing but its type: its data text stays empty and the cashier gets
    // the default name.
    EXPECT_EQ("", b.regData);
    EXPECT_EQ(Users::User::DEFAULT_NAME, b.cashierName);
    EXPECT_EQ(-1, poll_.tasks[1].status);
    EXPECT_TRUE(logged("Delayed redistration! execute_date = '2027-01-10'"));
}

// The search goes by status in list order: 0 and 1 are passed over as finished, while 2 and -1 are
// returned. A refused task thus gets its turn ahead of a later waiting one.
TEST_F(JsonPoll, TheNextTaskIsTheFirstWaitingOrRefusedOne)
{
    std::vector<JSON::JSON_TASK> tasks = {{1, 3, 0, ""}, {2, 3, 1, ""}};
    // With nothing left to do the result is null, so callers have to check it before use.
    EXPECT_EQ(nullptr, JSON::NextTaskGet(&tasks));
    tasks.push_back({3, 3, 2, ""});
    tasks.push_back({4, 3, -1, ""});
    ASSERT_NE(nullptr, JSON::NextTaskGet(&tasks));
    EXPECT_EQ(3u, JSON::NextTaskGet(&tasks)->taskId);
    // The pointer leads into the list itself, so the status written here makes the next call move
    // on to task 4. Such a pointer must not be kept across a push_back, which may move the
    // elements.
    JSON::NextTaskGet(&tasks)->status = 1;
    EXPECT_EQ(4u, JSON::NextTaskGet(&tasks)->taskId);

    poll_.tasks = tasks;
    EXPECT_TRUE(JSON::isTaskProcessed(2, poll_));
    // An id that is not in the list counts as not processed.
    EXPECT_FALSE(JSON::isTaskProcessed(9, poll_));
    JSON::task_clear(&poll_.tasks[0]);
    EXPECT_EQ(0u, poll_.tasks[0].taskId);
    // A cleared task goes back to -1, the waiting value, and not to 0, which would mark it as
    // finished.
    EXPECT_EQ(-1, poll_.tasks[0].status);
}

}  // namespace
