// The purchases of cloud tasks: the outcome of a purchase the cabinet
// fiscalized, the external purchase with its checks and tags, and the name
// hash.
#include "EncodeConvertor.h"
#include "config.h"
#include "json.h"
#include "log_root_test.h"
#include "ntpd.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

namespace {

// The tests start from the accepted answer of success(), alter a copy where a fault is wanted, and
// wrap it with task() before parsing. The test framework builds a new fixture for each test, so
// neither the parser nor the record carries anything from one test into the next.
class JsonPurchaseResult : public LogRootTest {
protected:
    static json task(const json& data) { return {{"task_id", 41}, {"type", "purchase_document_result"}, {"data", data}}; }
    // The short keys of "result" do not map onto the record by name: "i" ends up in fd and "n"
    // ends up in i. The values 15 and 1 differ so that a mix-up of the two would show.
    static json success()
    {
        return {{"status", "SUCCESS"},
                {"origin", {{"number", 7}, {"shift", 3}}},
                {"customer", {{"phone", "+79990001122"}}},
                {"result",
                 {{"t", "20200101T1000"}, {"s", "123.45"}, {"fn", "9999078900001234"}, {"i", "15"},
                  {"fp", "3522165000"}, {"n", 1}}}};
    }
    JSON json_;
    JSON::JSON_PURCHASE_DOCUMENT_RESULT r;
};

TEST_F(JsonPurchaseResult, ASuccessFillsTheFiscalDataWithTheZoneShiftOfItsTime)
{
    ASSERT_NE(0, json_.parsePurchaseDocumentResult(task(success()), r));
    EXPECT_EQ(41u, r.taskId);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(7u, r.number);
    EXPECT_EQ(3u, r.shift);
    EXPECT_DOUBLE_EQ(123.45, r.sum);
    EXPECT_EQ("9999078900001234", r.fn);
    // This is "n" from the answer, a number there and a text here. The "i" of the answer, the text
    // "15", is read as the number 15 into fd below.
    EXPECT_EQ("1", r.i);
    EXPECT_EQ("3522165000", r.fp);
    EXPECT_EQ(15u, r.fd);
    EXPECT_EQ("+79990001122", r.phone);
    EXPECT_EQ(2020, r.date.year);
    EXPECT_EQ(10, r.date.hours);
    Ntpd* clock = Ntpd::instance();
    // The zone is taken from the clock while the test runs, so the expectation follows whichever
    // zone is current instead of assuming one.
    const int offset = clock->getZoneinfo().at(clock->getCurrentZoneIndex()).offset;
    // The offset counts hours, so it is turned into seconds: an offset of 3 would put dateTime
    // 10800 seconds above the plain conversion of the date.
    EXPECT_EQ(Convert::dateIsoToTimet(r.date) + offset * 3600, r.dateTime);
}

TEST_F(JsonPurchaseResult, RefusalsAndFailures)
{
    // One altered answer and its expected outcome. The status and code columns are compared only
    // for rows with accepted 1, and an empty line means that no log text is looked for.
    struct Case {
        const char* what;
        json data;
        int accepted;
        int status;
        int code;
        const char* line;
    };
    json noFp = success();
    noFp["result"].erase("fp");
    json pool = success();
    pool["status"] = "ERROR";
    // The assignment replaces the whole "result", so none of the fiscal fields of the success
    // remain beside the code and the message.
    pool["result"] = {{"code", "E_EMPTY_DEVICE_POOL"}, {"message", "Нет касс"}};
    json other = pool;
    other["result"]["code"] = "OTHER";
    // An answer without "status" is still accepted when its "result" carries a known code: it
    // gives the same status 2 and code as the explicit "ERROR" it was copied from.
    json noStatus = pool;
    noStatus.erase("status");
    json noOrigin = success();
    noOrigin.erase("origin");
    json badType = success();
    // The key is present but holds a text instead of a number, which takes a different path from a
    // missing key and logs a different line.
    badType["origin"]["number"] = "7";
    const Case cases[] = {
        {"no fp", noFp, 0, 0, 0, "Отсутствуют обязательные поля"},
        {"pool empty", pool, 1, 2, JSON::E_EMPTY_DEVICE_POOL, ""},
        {"unknown code", other, 0, 2, 0, "parsePurchaseDocumentResult Ooops!"},
        {"no status", noStatus, 1, 2, JSON::E_EMPTY_DEVICE_POOL, ""},
        {"no origin", noOrigin, 0, -1, 0, "Отсутствуют обязательные поля"},
        {"number a text", badType, 0, -1, 0, "parsePurchaseDocumentResult Ooops!"},
    };
    for (const Case& c : cases) {
        // A new record for each row keeps the values of an earlier row from satisfying the checks
        // of a later one.
        JSON::JSON_PURCHASE_DOCUMENT_RESULT rec;
        // The parser's result is reduced to 1 or 0, because only zero against nonzero matters
        // here.
        EXPECT_EQ(c.accepted, json_.parsePurchaseDocumentResult(task(c.data), rec) != 0 ? 1 : 0) << c.what;
        if (c.accepted) {
            EXPECT_EQ(c.status, rec.status) << c.what;
            EXPECT_EQ(c.code, rec.code) << c.what;
            // The accepted rows all descend from pool, so one expected message serves them. It
            // arrives in UTF-8 and is stored in CP866.
            EXPECT_EQ(toCp866("Нет касс"), rec.message) << c.what;
        }
        if (*c.line) {
            EXPECT_TRUE(logged(c.line)) << c.what;
        }
    }
}

class JsonExternalPurchase : public LogRootTest {
protected:
    // A position that passes the product check: 2 x 5000 = 10000. A change to quantity, price or
    // total of a COUNTABLE position must keep that product, or the position is refused for it.
    static json position(const json& change = json::object())
    {
        json p = {{"name", "Молоко"}, {"type", "COUNTABLE"}, {"quantity", 2}, {"price", 5000}, {"total", 10000}};
        // A merge patch replaces plain values and whole arrays, merges nested objects key by key,
        // and removes a key whose new value is null.
        p.merge_patch(change);
        return p;
    }
    // A complete, accepted purchase with the given change merged into "data". Since arrays are
    // replaced whole, a test that changes a position has to pass the full "positions" array.
    static json purchase(const json& change = json::object())
    {
        json data = {{"rem_id", "ext-1"},
                     {"type", "SALE"},
                     {"tax_mode", "DEFAULT"},
                     {"positions", json::array({position()})},
                     {"payments", json::array({{{"type", "CASH"}, {"sum", 10000}}})},
                     {"total", {{"total_sum", 10000}}}};
        data.merge_patch(change);
        return {{"task_id", 12}, {"type", "external_purchase"}, {"data", data}};
    }
    void SetUp() override
    {
        LogRootTest::SetUp();
        // Starts each test without the automatic sign, which tag 1036 needs. AcceptedEdges sets
        // the field to 4 to get the same tag through.
        cfg.KKT_SIGNS = 0;
    }
    // Parses into the shared p after resetting it, so each call stands alone. The tests look at p
    // afterwards and therefore see the outcome of the latest call only.
    JSON::EXTERNAL_PURCHASE_ERR read(const json& task)
    {
        p = JSON::JSON_EXTERNAL_PURCHASE();
        return json_.parseExternalPurchase(task, p, cfg);
    }
    // Builds a change that suits both purchase() and position(), as both levels keep their tags
    // under the same key.
    static json tags(const json& list) { return {{"tags", list}}; }
    JSON json_;
    Config cfg;
    JSON::JSON_EXTERNAL_PURCHASE p;
};

TEST_F(JsonExternalPurchase, AGoodPurchaseIsReadWhole)
{
    json t = purchase({{"attributes", {{"email", "a@b.ru"}, {"phone", "+79990001122"}}},
                       {"total", {{"total_sum", 10000}, {"taxes_sum", {{"NDS_10_CALCULATED", 50}, {"NDS_18", 7}}}}},
                       {"tags", json::array({{{"tag", 1192}, {"value", "доп"}}})}});
    // The position's tags are put in after purchase() has built the document, which keeps the
    // default position and avoids writing out the whole array.
    t["data"]["positions"][0]["tags"] = json::array({{{"tag", 1212}, {"value", 1}}, {{"tag", 1214}, {"value", true}}});
    ASSERT_EQ(JSON::EX_PURCHASE_OK, read(t));
    EXPECT_EQ(12u, p.task_id);
    EXPECT_EQ("ext-1", p.rem_id);
    EXPECT_EQ("DEFAULT", p.tax_mode);
    ASSERT_EQ(1u, p.positions.size());
    const JSON::JSON_POSITION_EXTERNAL& pos = p.positions[0];
    EXPECT_EQ(toCp866("Молоко"), pos.name);
    EXPECT_EQ(2u, pos.quantity);
    EXPECT_EQ(10000u, pos.total);
    // Besides the parsed map, the position keeps its tags as compact JSON text.
    EXPECT_EQ(R"([{"tag":1212,"value":1},{"tag":1214,"value":true}])", pos.tags_text);
    // The JSON type of the value decides the kind of a tag: true becomes a BOOLEAN read through
    // flag, 1 is read through number, and a string becomes a TEXT in CP866.
    EXPECT_EQ(JSON::TAG_VALUE::BOOLEAN, pos.tags.at(1214).kind);
    EXPECT_TRUE(pos.tags.at(1214).flag);
    EXPECT_EQ(1u, pos.tags.at(1212).number);
    EXPECT_EQ(JSON::TAG_VALUE::TEXT, p.tags.at(1192).kind);
    EXPECT_EQ(toCp866("доп"), p.tags.at(1192).text);
    ASSERT_EQ(1u, p.payments.size());
    EXPECT_EQ(10000u, p.payments[0].sum);
    EXPECT_EQ("a@b.ru", p.attributes.email);
    EXPECT_EQ("+79990001122", p.attributes.phone);
    // The key NDS_10_CALCULATED of the task is stored under another name, NDS_10_110.
    EXPECT_EQ(50u, p.total.taxes_sum.NDS_10_110);
    EXPECT_EQ(7u, p.total.taxes_sum.NDS_18);
    // Taxes the task does not mention read as zero and are no fault.
    EXPECT_EQ(0u, p.total.taxes_sum.NDS_NO);
    EXPECT_EQ(0u, p.total.taxes_sum.NDS_0);
}

TEST_F(JsonExternalPurchase, EveryFaultHasItsCode)
{
    struct Case {
        const char* what;
        json task;
        JSON::EXTERNAL_PURCHASE_ERR code;
    };
    json noData = purchase();
    noData.erase("data");
    json emptyData = purchase();
    emptyData["data"] = json::object();
    json arrayData = purchase();
    // A non-empty array passes the checks for missing and for empty data, and fails only at the
    // first required key, rem_id.
    arrayData["data"] = json::array({1});
    const auto without = [](const char* key) {
        json t = purchase();
        t["data"].erase(key);
        return t;
    };
    const auto positionWithout = [](const char* key) {
        json pos = position();
        pos.erase(key);
        return purchase({{"positions", json::array({pos})}});
    };
    const auto onePosition = [](const json& change) { return purchase({{"positions", json::array({position(change)})}}); };
    // This is 2^64, one more than an unsigned 64-bit integer can hold. The JSON library then keeps
    // the number as floating point, so the price is no longer an integer.
    const json big = json::parse("18446744073709551616");
    json noTotalSum = purchase();
    // Assigned directly, because a merge patch with {"x": 1} would leave the default total_sum in
    // place beside it.
    noTotalSum["data"]["total"] = {{"x", 1}};
    // Some rows are built so that only one rule can refuse them. Zero quantity and zero price use
    // SERVICE, whose total is not compared with the product. In the overflow row 4294967296 x
    // 4294967296 is 2^64, which wraps to 0 in 64 bits and would agree with the total of 0. The
    // payments 18446744073709551615 and 1 wrap to 0 in the same way.
    const Case cases[] = {
        {"not an object", json::array(), JSON::EX_PURCHASE_NO_DATA},
        {"no data", noData, JSON::EX_PURCHASE_NO_DATA},
        {"data {}", emptyData, JSON::EX_PURCHASE_DATA_EMPTY},
        {"data an array", arrayData, JSON::EX_PURCHASE_NO_REM_ID},
        {"no rem_id", without("rem_id"), JSON::EX_PURCHASE_NO_REM_ID},
        {"no type", without("type"), JSON::EX_PURCHASE_NO_TYPE},
        {"no positions", without("positions"), JSON::EX_PURCHASE_NO_POSITIONS},
        {"no payments", without("payments"), JSON::EX_PURCHASE_NO_PAYMENTS},
        {"payments []", purchase({{"payments", json::array()}}), JSON::EX_PURCHASE_NO_PAYMENTS},
        {"no total", without("total"), JSON::EX_PURCHASE_NO_TOTAL},
        {"no total_sum", noTotalSum, JSON::EX_PURCHASE_NO_TOTAL_SUM},
        {"payment without sum", purchase({{"payments", json::array({{{"type", "CASH"}}})}}),
         JSON::EX_PURCHASE_PAYMENT_NO_SUM},
        {"position without name", positionWithout("name"), JSON::EX_PURCHASE_POSITION_NO_NAME},
        {"position without type", positionWithout("type"), JSON::EX_PURCHASE_POSITION_NO_TYPE},
        {"position without quantity", positionWithout("quantity"), JSON::EX_PURCHASE_POSITION_NO_QUANTITY},
        {"position without price", positionWithout("price"), JSON::EX_PURCHASE_POSITION_NO_PRICE},
        {"countable 2 x 5000 = 9999", onePosition({{"total", 9999}}), JSON::EX_PURCHASE_POSITION_INVALID},
        {"quantity 0", onePosition({{"quantity", 0}, {"type", "SERVICE"}}), JSON::EX_PURCHASE_POSITION_INVALID},
        {"price 0", onePosition({{"price", 0}, {"type", "SERVICE"}}), JSON::EX_PURCHASE_POSITION_INVALID},
        {"empty rem_id", purchase({{"rem_id", ""}}), JSON::EX_PURCHASE_EMPTY_VALUE},
        {"empty position name", onePosition({{"name", ""}}), JSON::EX_PURCHASE_EMPTY_VALUE},
        {"1036 without the automatic sign", purchase(tags(json::array({{{"tag", 1036}, {"value", "A-1"}}}))),
         JSON::EX_PURCHASE_NOT_AUTOMATIC},
        {"1021 in a position", onePosition(tags(json::array({{{"tag", 1021}, {"value", "x"}}}))),
         JSON::EX_PURCHASE_TAG_NOT_ALLOWED},
        {"unknown tag", purchase(tags(json::array({{{"tag", 9999}, {"value", 1}}}))), JSON::EX_PURCHASE_TAG_NOT_ALLOWED},
        {"tag value -5", purchase(tags(json::array({{{"tag", 1192}, {"value", -5}}}))), JSON::EX_PURCHASE_BAD_TAG},
        {"tag value 1.5", purchase(tags(json::array({{{"tag", 1192}, {"value", 1.5}}}))), JSON::EX_PURCHASE_BAD_TAG},
        {"tag value an object", purchase(tags(json::array({{{"tag", 1192}, {"value", {{"a", 1}}}}}))),
         JSON::EX_PURCHASE_BAD_TAG},
        {"tag without value", purchase(tags(json::array({{{"tag", 1192}}}))), JSON::EX_PURCHASE_BAD_TAG},
        {"tag number a text", purchase(tags(json::array({{{"tag", "1192"}, {"value", 1}}}))), JSON::EX_PURCHASE_BAD_TAG},
        {"tags an object", purchase(tags({{"tag", 1192}})), JSON::EX_PURCHASE_BAD_TAG},
        {"negative quantity", onePosition({{"quantity", -2}}), JSON::EX_PURCHASE_POSITION_INVALID},
        {"quantity a text", onePosition({{"quantity", "2"}}), JSON::EX_PURCHASE_POSITION_INVALID},
        {"price beyond 64 bits", onePosition({{"price", big}}), JSON::EX_PURCHASE_POSITION_INVALID},
        {"quantity x price overflows", onePosition({{"quantity", 4294967296LL}, {"price", 4294967296LL}, {"total", 0}}),
         JSON::EX_PURCHASE_POSITION_INVALID},
        {"negative payment", purchase({{"payments", json::array({{{"sum", -1}}})}}), JSON::EX_PURCHASE_PAYMENT_NO_SUM},
        {"payments overflow",
         purchase({{"payments", json::array({{{"sum", 18446744073709551615ULL}}, {{"sum", 1}}})}}),
         JSON::EX_PURCHASE_PAYMENT_NO_SUM},
        {"negative total", purchase({{"total", {{"total_sum", -10000}}}}), JSON::EX_PURCHASE_NO_TOTAL_SUM},
        {"unknown tax mode", purchase({{"tax_mode", "FLAT"}}), JSON::EX_PURCHASE_NO_DATA},
        {"rem_id a number", purchase({{"rem_id", 5}}), JSON::EX_PURCHASE_NO_DATA},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, read(c.task)) << c.what;
}

TEST_F(JsonExternalPurchase, AcceptedEdges)
{
    const auto onePosition = [](const json& change) { return purchase({{"positions", json::array({position(change)})}}); };
    json noTotal = position();
    noTotal.erase("total");
    json noTaskId = purchase();
    noTaskId.erase("task_id");
    // A total that is zero or absent skips the product check, and a SERVICE may have a total of 1
    // beside a product of 10000. An empty "positions" array passes, although a missing one is
    // refused. The row without task_id has to stay last, because the check after the loop reads
    // what it left in p.
    const json accepted[] = {
        onePosition({{"total", 0}}),
        purchase({{"positions", json::array({noTotal})}}),
        onePosition({{"type", "SERVICE"}, {"total", 1}}),
        purchase({{"positions", json::array()}}),
        noTaskId,
    };
    for (const json& t : accepted)
        EXPECT_EQ(JSON::EX_PURCHASE_OK, read(t)) << t.dump();
    EXPECT_EQ(0u, p.task_id);

    // An email without "@" and a phone without "+" are dropped, but the purchase itself is still
    // accepted.
    ASSERT_EQ(JSON::EX_PURCHASE_OK, read(purchase({{"attributes", {{"email", "ab.ru"}, {"phone", "79990001122"}}}})));
    EXPECT_EQ("", p.attributes.email);
    EXPECT_EQ("", p.attributes.phone);

    // When a tag comes twice in one list, the later value wins.
    const json twice = tags(json::array({{{"tag", 1192}, {"value", "first"}}, {{"tag", 1192}, {"value", "second"}}}));
    ASSERT_EQ(JSON::EX_PURCHASE_OK, read(purchase(twice)));
    EXPECT_EQ("second", p.tags.at(1192).text);

    cfg.KKT_SIGNS = 4;
    EXPECT_EQ(JSON::EX_PURCHASE_OK, read(purchase(tags(json::array({{{"tag", 1036}, {"value", "A-1"}}})))));
    EXPECT_EQ(JSON::EX_PURCHASE_OK, read(purchase(tags(json::array({{{"tag", 1021}, {"value", "x"}}})))));
    json minusOne = purchase();
    // A negative task_id is not refused, unlike a negative quantity or sum: -1 wraps to the
    // largest unsigned 64-bit value.
    minusOne["task_id"] = -1;
    ASSERT_EQ(JSON::EX_PURCHASE_OK, read(minusOne));
    EXPECT_EQ(UINT64_MAX, p.task_id);
}

TEST_F(JsonExternalPurchase, AFailedReadingKeepsWhatWasReadAndTheClearEmptiesIt)
{
    // The first position is good and the second fails the product check. Both are in the list
    // afterwards, so a caller has to go by the returned code and not by the contents of p.
    ASSERT_EQ(JSON::EX_PURCHASE_POSITION_INVALID,
              read(purchase({{"positions", json::array({position(), position({{"total", 9999}})})}})));
    EXPECT_EQ(2u, p.positions.size());
    // Set to false first, so that the check below shows the clear putting it back to true.
    p.valid = false;
    JSON::external_purchase_clear(&p);
    EXPECT_TRUE(p.valid);
    EXPECT_TRUE(p.positions.empty());
    EXPECT_TRUE(p.rem_id.empty());
    // A null pointer is tolerated and leaves only a line in the log.
    JSON::external_purchase_clear(nullptr);
    EXPECT_TRUE(logged("ERROR! EXTERNAL PURCHASE CLEAR NULL PTR!"));
}

TEST(HashString, KnownValues)
{
    EXPECT_EQ(10007u, hashString(""));
    // The expected values agree with starting at 10007 and, from the last character back to the
    // first, multiplying by 37 and XORing in the character. For "A" that is 10007 x 37 = 370259,
    // and 370259 XOR 65 = 370194.
    EXPECT_EQ(370194u, hashString("A"));
    EXPECT_EQ(506833275u, hashString("abc"));
    // The second argument is the index to start from, so "abc" from 1 hashes the same characters
    // as "bc".
    EXPECT_EQ(hashString("bc"), hashString("abc", 1));
}

}  // namespace
