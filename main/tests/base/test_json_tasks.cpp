// The readers of the smaller cloud tasks: discounts, cashier accounts, the
// promo banner, the request of a fiscal document and the minimum-price
// tables.
#include "EncodeConvertor.h"
#include "json.h"
#include "log_root_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <string>

using nlohmann::json;

namespace {

// Wraps the data in the envelope the parsers take. Passing null gives a task whose "data" key is
// present but null.
json task(const char* type, const json& data) { return {{"task_id", 5}, {"type", type}, {"data", data}}; }

class JsonDiscountTask : public LogRootTest {
protected:
    // An accepted discount with the change merged in. A null in the change removes the key, which
    // is how the tests drop "result" or "targets", while an array such as "targets" is replaced
    // whole.
    static json discount(const json& change = json::object())
    {
        json d = {{"rem_id", "d-1"},
                  {"name", "Скидка"},
                  {"mode", "AUTO"},
                  {"start_on_date", "2021-03-01"},
                  {"finish_on_date", "2021-03-31"},
                  {"result", {{"type", "PERCENT"}, {"value", 1050}}},
                  {"targets", json::array({{{"data", {{"products", json::array({{{"rem_id", "g-1"}}})}}}}})}};
        d.merge_patch(change);
        return task("upsert_discount", d);
    }
    JSON json_;
    // One record is reused for consecutive readings within a test and is not reset by the test, so
    // clearing old values is left to the parser.
    JSON::JSON_UPSERT_DISCOUNT d;
};

TEST_F(JsonDiscountTask, AnUpsertReadsItsModeKindValueDatesAndGoods)
{
    ASSERT_EQ(JSON::DISCOUNT_ERR_SUCCESS, json_.parseUpsertDiscount(discount(), d));
    EXPECT_EQ("d-1", d.remId);
    EXPECT_EQ(toCp866("Скидка"), d.name);
    EXPECT_EQ(2, d.mode);
    EXPECT_EQ(2, d.kind);
    // The number 1050 from the task is kept as text.
    EXPECT_EQ("1050", d.value);
    ASSERT_EQ(1u, d.products.size());
    EXPECT_EQ("g-1", d.products[0].remId);
    // localtime_r needs the address of a time_t, hence the copy. The date has to come out as
    // midnight in the local zone; tm counts months from 0, so 2 is March, and years from 1900.
    const time_t start = d.startDate;
    tm local{};
    localtime_r(&start, &local);
    EXPECT_EQ(2021 - 1900, local.tm_year);
    EXPECT_EQ(2, local.tm_mon);
    EXPECT_EQ(1, local.tm_mday);
    EXPECT_EQ(0, local.tm_hour);
    EXPECT_EQ(0, local.tm_min);

    struct Case {
        json change;
        int mode, kind;
        int32_t start;  // -1: not looked at
    };
    // The mode is matched with its case: "AUTO" gives 2, but "auto" falls to 1. The kinds are 1
    // for SUM, 2 for PERCENT and 3 for FIXSUM. A date in another format is no failure: it reads as
    // 0 and leaves a line in the log. The row that removes the targets has to stay last for the
    // check after the loop.
    const Case cases[] = {
        {{{"mode", "auto"}}, 1, 2, -1},
        {{{"result", {{"type", "SUM"}, {"value", 10}}}}, 2, 1, -1},
        {{{"result", {{"type", "FIXSUM"}, {"value", 10}}}}, 2, 3, -1},
        {{{"start_on_date", "01.03.2021"}}, 2, 2, 0},
        {{{"targets", nullptr}}, 2, 2, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(JSON::DISCOUNT_ERR_SUCCESS, json_.parseUpsertDiscount(discount(c.change), d)) << c.change;
        EXPECT_EQ(c.mode, d.mode) << c.change;
        EXPECT_EQ(c.kind, d.kind) << c.change;
        if (c.start >= 0) {
            EXPECT_EQ(c.start, d.startDate) << c.change;
        }
    }
    // The earlier rows each put one product into d, so an empty list here shows that a reading
    // without targets clears the previous goods.
    EXPECT_TRUE(d.products.empty());
    EXPECT_TRUE(logged("Bad format!!! Nead YYYY-MM-DD"));
}

TEST_F(JsonDiscountTask, FaultsOfUpsertAndDelete)
{
    json noData = discount();
    noData.erase("data");
    struct Case {
        json task;
        JSON::DISCOUNT_ERR code;
        const char* line;
    };
    // Several faults share DISCOUNT_ERR_DATA_EMPTY: missing data, an empty name and a rem_id of
    // the wrong type. The expected log line is what tells them apart. A missing "targets" is
    // accepted, but a target that is present must have data, a non-empty product list and a
    // non-empty rem_id in it.
    const Case cases[] = {
        {json(), JSON::DISCOUNT_ERR_EMPTY_JSON, "DISCOUNT_ERR_EMPTY_JSON!"},
        {noData, JSON::DISCOUNT_ERR_DATA_EMPTY, "DISCOUNT_ERR_DATA_EMPTY!"},
        {discount({{"name", ""}}), JSON::DISCOUNT_ERR_DATA_EMPTY, "EMPTY DISCOUNT DATA!"},
        {discount({{"mode", ""}}), JSON::DISCOUNT_ERR_EMPTY_MODE, "EMPTY DISCOUNT MODE!"},
        {discount({{"result", nullptr}}), JSON::DISCOUNT_ERR_RESULT_EMPTY, "DISCOUNT_ERR_RESULT_EMPTY!"},
        {discount({{"targets", json::array({{{"x", 1}}})}}), JSON::DISCOUNT_ERR_TARGET_DATA_EMPTY,
         "DISCOUNT_ERR_TARGET_DATA_EMPTY!"},
        {discount({{"targets", json::array({{{"data", {{"products", json::array()}}}}})}}),
         JSON::DISCOUNT_ERR_TARGET_PRODUCTS_EMPTY, "DISCOUNT_ERR_TARGET_PRODUCTS_EMPTY!"},
        {discount({{"targets", json::array({{{"data", {{"products", json::array({{{"rem_id", ""}}})}}}}})}}),
         JSON::DISCOUNT_ERR_EMPTY_PRODUCT_REM_ID, "DISCOUNT_ERR_EMPTY_PRODUCT_REM_ID!"},
        {discount({{"rem_id", 5}}), JSON::DISCOUNT_ERR_DATA_EMPTY, "Ooops!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, json_.parseUpsertDiscount(c.task, d)) << c.task;
        EXPECT_TRUE(logged(c.line)) << c.line;
    }

    JSON::JSON_DELETE_DISCOUNT del;
    EXPECT_EQ(JSON::DISCOUNT_ERR_SUCCESS, json_.parseDeleteDiscount(task("delete_discount", {{"rem_id", "d-1"}}), del));
    EXPECT_EQ("d-1", del.remId);
    EXPECT_EQ(JSON::DISCOUNT_ERR_DATA_EMPTY, json_.parseDeleteDiscount(task("delete_discount", {{"rem_id", ""}}), del));
    EXPECT_TRUE(logged("EMPTY DISCOUNT REM ID!"));
    // A null "data" counts as empty data, whereas a task that is itself null, as in the next
    // check, has a code of its own.
    EXPECT_EQ(JSON::DISCOUNT_ERR_DATA_EMPTY, json_.parseDeleteDiscount(task("delete_discount", nullptr), del));
    EXPECT_EQ(JSON::DISCOUNT_ERR_EMPTY_JSON, json_.parseDeleteDiscount(json(), del));
}

using JsonCashierTask = LogRootTest;

TEST_F(JsonCashierTask, UpsertAndDelete)
{
    JSON json_;
    JSON::JSON_UPSERT_CASHIER c;
    // The task has no "inn". It is optional and reads as an empty text, while the tab number, the
    // name and the password are required.
    ASSERT_TRUE(json_.parseUpsertCashier(
        task("upsert_cashier", {{"tab_number", "17"}, {"name", "Иванов"}, {"password", "secret-4411"}}), c));
    EXPECT_EQ("17", c.tabNumber);
    EXPECT_EQ(toCp866("Иванов"), c.name);
    EXPECT_EQ("", c.inn);
    EXPECT_EQ("secret-4411", c.password);

    // The log so far is kept, so that the next check can compare the whole text and notice an
    // extra line, not just find an expected one.
    const std::string before = logText();
    EXPECT_FALSE(
        json_.parseUpsertCashier(task("upsert_cashier", {{"tab_number", "17"}, {"name", "Иванов"}, {"password", ""}}), c));
    EXPECT_EQ(before + "parseUpsertCashier\n", logText()) << "an empty password is refused without a line of its own";
    // The record still held "17" from the successful reading, so the empty text shows that a
    // refusal clears it.
    EXPECT_EQ("", c.tabNumber);

    // The tab number has to be a string; the number 17 is refused as a wrong type and not
    // converted.
    EXPECT_FALSE(json_.parseUpsertCashier(
        task("upsert_cashier", {{"tab_number", 17}, {"name", "Иванов"}, {"password", "secret-4412"}}), c));
    EXPECT_TRUE(logged("parseUpsertCashier Ooops!"));
    EXPECT_FALSE(json_.parseUpsertCashier(task("upsert_cashier", {{"name", "Иванов"}, {"password", "secret-4413"}}), c));
    EXPECT_TRUE(logged(std::string("parseUpsertCashier: Отсутствуют обязательные поля")));
    // The passwords in this test, 4411, 4412 and 4413, share this beginning, so one search covers
    // the accepted task and both refused ones.
    EXPECT_FALSE(logged("secret-44")) << "a password never reaches the log";

    JSON::JSON_DELETE_CASHIER del;
    EXPECT_TRUE(json_.parseDeleteCashier(task("delete_cashier", {{"tab_number", "17"}}), del));
    EXPECT_EQ("17", del.tabNumber);
    EXPECT_FALSE(json_.parseDeleteCashier(task("delete_cashier", {{"name", "x"}}), del));
    EXPECT_TRUE(logged(std::string("parseDeleteCashier: Отсутствуют обязательные поля")));
    // An empty tab number is refused just like a missing one.
    EXPECT_FALSE(json_.parseDeleteCashier(task("delete_cashier", {{"tab_number", ""}}), del));
}

using JsonSmallTasks = LogRootTest;

TEST_F(JsonSmallTasks, Banner)
{
    JSON json_;
    JSON::JSON_MODIFY_BANNER b;
    ASSERT_TRUE(json_.parseModifyBanner(task("modify_banner", {{"image", "https://x/b.png"}, {"delete", false}}), b));
    EXPECT_EQ("https://x/b.png", b.imageUrl);
    EXPECT_FALSE(b.isDelete);
    // With "delete" set the image may be empty, since there is nothing to fetch.
    ASSERT_TRUE(json_.parseModifyBanner(task("modify_banner", {{"image", ""}, {"delete", true}}), b));
    EXPECT_TRUE(b.isDelete);
    // Both keys are required and typed. The refusals here are a number for the image, a missing
    // "delete", an image text that is no web address, and a "delete" given as text.
    EXPECT_FALSE(json_.parseModifyBanner(task("modify_banner", {{"image", 5}, {"delete", false}}), b));
    EXPECT_TRUE(logged("parseModifyBanner data isnt valid!"));
    EXPECT_FALSE(json_.parseModifyBanner(task("modify_banner", {{"image", "https://x/b.png"}}), b));
    EXPECT_FALSE(json_.parseModifyBanner(task("modify_banner", {{"image", "<html>"}, {"delete", false}}), b));
    EXPECT_FALSE(json_.parseModifyBanner(task("modify_banner", {{"image", "https://x"}, {"delete", "yes"}}), b));
}

TEST_F(JsonSmallTasks, FsDocumentRequest)
{
    JSON json_;
    JSON::JSON_FN_DOCUMENT_REQUEST r;
    ASSERT_TRUE(json_.parseFnDocumentRequest(
        task("fn_document_request", {{"fd_number", 42}, {"fn_number", 9999078900001234ULL}}), r));
    EXPECT_EQ(42, r.fdNumber);
    EXPECT_EQ("9999078900001234", r.fnNumber);
    struct Case {
        json data;
        const char* line;
    };
    // The document number must be a positive integer, so 0 and -3 are refused although their type
    // is right. A missing key and a wrong type log different lines, and a fraction such as 1.5
    // counts as a wrong type.
    const Case cases[] = {
        {{{"fd_number", 0}, {"fn_number", 1}}, ""},
        {{{"fd_number", -3}, {"fn_number", 1}}, ""},
        {{{"fn_number", 1}}, "не хватает обязательных полей"},
        {{{"fd_number", "42"}, {"fn_number", 1}}, "Неправильные поля в запросе"},
        {{{"fd_number", 42}, {"fn_number", 1.5}}, "Неправильные поля в запросе"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(json_.parseFnDocumentRequest(task("fn_document_request", c.data), r)) << c.data;
        EXPECT_TRUE(logged(std::string(c.line))) << c.data;
    }
}

TEST_F(JsonSmallTasks, MinimumPriceTables)
{
    JSON json_;
    JSON::JSON_UPDATE_MRP_TABLES t;
    // As the poll's text brings it.
    const json table = json::parse(R"({"start_date": "2021-01-01", "data": [{"cond": {"gt": 28.0, "lte": 100.0},
        "price": {"vodka": 26500, "cognac": 50100, "brandy": 36300, "liquor": 0, "champagne": 0}}]})");
    ASSERT_TRUE(json_.parseUpdateMRPtables(task("update_mrp_tables", {{"tables", json::array({table})}}), t));
    ASSERT_EQ(1u, t.tables.tables.size());
    EXPECT_EQ("2021-01-01", t.tables.tables[0].start_date);
    ASSERT_EQ(1u, t.tables.tables[0].conditions.size());
    // Each condition is a pair, and its second half holds the prices.
    EXPECT_EQ(26500u, t.tables.tables[0].conditions[0].second.vodka);

    // The second table of the last refused row: its "data" is a number where a list of conditions
    // belongs.
    json broken = table;
    broken["data"] = 5;
    // The last row holds a good table followed by a broken one. The whole task is refused, and the
    // good table is not kept either.
    const json refused[] = {
        {{"tables", json::array()}},
        {{"tables", json::object()}},
        json::object(),
        {{"tables", json::array({table, broken})}},
    };
    for (const json& data : refused) {
        EXPECT_FALSE(json_.parseUpdateMRPtables(task("update_mrp_tables", data), t)) << data;
        // t was filled by the successful reading above, so the first row also shows that a refusal
        // discards the tables read earlier.
        EXPECT_TRUE(t.tables.tables.empty()) << data;
    }
    EXPECT_TRUE(logged(std::string("parseUpdateMRPtables: Отсутствуют обязательные поля [data] или [data][tables]")));
}

}  // namespace
