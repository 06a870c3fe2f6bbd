// The goods of the cloud: the readers of the upsert, bind and delete tasks,
// the tax and goods type names and the reader of a product search answer.
#include "EncodeConvertor.h"
#include "json.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

namespace {

// Each test runs on its own fixture object, with a log database set up before its body. Most tests
// feed JSON to a reader, compare the filled record, then search the log for the line that a
// refusal leaves there. Nothing is carried from one test to the next through the members.
class JsonGoods : public ::testing::Test {
protected:
    // The directory has to exist first, since the log database is created inside it.
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
    }
    // Looks for a literal substring in the whole log text. A hit proves that the line was written
    // during the test, not which call wrote it.
    bool logged(const std::string& text) const
    {
        return FlushedLogDbText(root_.at("/Varno/logDb.db")).find(text) != std::string::npos;
    }
    // An upsert task whose data is a valid good with `change` merged in.
    static json upsert(const json& change)
    {
        json data = {{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"name", "Хлеб"}, {"price", 4599}};
        // By the merge patch rules a null removes its key, an object is merged key by key, and
        // another value, lists included, replaces the old one. So {"rem_id": null} gives a good
        // without rem_id, while {"price": -1} leaves the other four fields valid.
        data.merge_patch(change);
        return {{"type", "upsert_product"}, {"task_id", 77}, {"data", data}};
    }
    TestRoot root_;
    JSON json_;
};

TEST_F(JsonGoods, AnUpsertReadsEveryFieldOfItsGood)
{
    // These keys join the five of the base good. The rem_id, tax, type, name and price checked
    // below therefore come from upsert(), for example the price 4599.
    const json task = upsert({{"index", "ix"},
                              {"item", "it-5"},
                              {"precision", 3},
                              {"measure", "кг"},
                              {"articles", {"A1"}},
                              {"barcodes", {"4600000000008", "4600000000015"}},
                              {"group_name", "Выпечка"},
                              {"origin_country_code", "643"},
                              {"custom_entry_num", "10702070/1"},
                              {"excise_duty", 12},
                              {"marked", true},
                              {"variety_name", "XL"},
                              {"sort_order", 4},
                              {"parent", {{"rem_id", "p-1"}, {"name", "Куртка"}}},
                              {"alcohol", true},
                              {"alcohol_meta",
                               {{"alc_code", "0001"}, {"alc_type_code", "200"}, {"capacity", 0.5}, {"alc_content", 40.0},
                                {"keg", true}}}});
    JSON::JSON_UPSERT_PRODUCT r;
    // A nonzero id set beforehand makes the 0 expected below meaningful: the reader has to
    // overwrite the field, not just leave it alone.
    r.taskId = 9;
    ASSERT_TRUE(json_.parseUpsertProduct(task, r));
    const JSON::JSON_META& m = r.product.meta;
    EXPECT_EQ(0u, r.taskId);  // the poll reader sets it
    EXPECT_EQ("ix", r.product.index);
    EXPECT_EQ("r-1", m.remId);
    // The record keeps its text in CP866, so the expected value goes through the same conversion.
    // Plain ASCII values such as "it-5" are compared as they are.
    EXPECT_EQ(toCp866("Хлеб"), m.name);
    EXPECT_EQ("it-5", m.item);
    EXPECT_EQ(4599u, m.price);
    // Tax and type arrive as names and are stored as numbers: NDS_20 becomes 1 and COUNTABLE
    // becomes 1. The scale flag below follows from the type, as the task has no such key.
    EXPECT_EQ(1u, m.nds);
    EXPECT_EQ(1u, m.goodsType);
    EXPECT_FALSE(m.scale);
    EXPECT_FLOAT_EQ(3.0f, m.precision);
    EXPECT_EQ(toCp866("кг"), m.measure);
    EXPECT_EQ("A1", m.articles);
    // A list is folded into one string with commas and no spaces. A list of one, like the articles
    // above, gets no comma.
    EXPECT_EQ("4600000000008,4600000000015", m.barcodes);
    EXPECT_EQ(toCp866("Выпечка"), m.groupName);
    EXPECT_EQ("643", m.originCountryCode);
    EXPECT_EQ("10702070/1", m.customEntryNum);
    EXPECT_EQ(12, m.exciseDuty);
    EXPECT_TRUE(m.marked);
    EXPECT_EQ("XL", m.varietyName);
    EXPECT_EQ(4, m.sortOrder);
    // The nested parent object is flattened into two fields of the good itself.
    EXPECT_EQ("p-1", m.parentRemId);
    EXPECT_EQ(toCp866("Куртка"), m.parentName);
    EXPECT_TRUE(m.alcohol);
    EXPECT_EQ("0001", m.alcoholMeta.alcCode);
    EXPECT_EQ("200", m.alcoholMeta.alcTypeCode);
    EXPECT_DOUBLE_EQ(0.5, m.alcoholMeta.capacity);
    EXPECT_DOUBLE_EQ(40.0, m.alcoholMeta.alcContent);
    EXPECT_TRUE(m.alcoholMeta.keg);
}

// Each row patches the valid good, so its outcome depends on the patched keys alone. The rows pin
// the number stored for each tax and type name, and which odd values are tolerated and which
// refuse the whole good.
TEST_F(JsonGoods, UpsertTaxesTypesAndLists)
{
    // In a row with ok false, the numbers, the flag and the barcodes are not compared, because the
    // loop leaves such a row early.
    struct Case {
        const char* name;
        json change;
        bool ok;
        uint64_t nds, type;
        bool scale;
        const char* barcodes;
    } cases[] = {
        {"NDS_20", json::object(), true, 1, 1, false, ""},
        {"NDS_18", {{"tax", "NDS_18"}}, true, 1, 1, false, ""},
        {"NDS_10", {{"tax", "NDS_10"}}, true, 2, 1, false, ""},
        {"NDS_20_CALCULATED", {{"tax", "NDS_20_CALCULATED"}}, true, 3, 1, false, ""},
        {"NDS_10_CALCULATED", {{"tax", "NDS_10_CALCULATED"}}, true, 4, 1, false, ""},
        {"NDS_0", {{"tax", "NDS_0"}}, true, 5, 1, false, ""},
        {"NDS_NO_TAX", {{"tax", "NDS_NO_TAX"}}, true, 6, 1, false, ""},
        {"an unknown tax", {{"tax", "VAT_7"}}, true, 6, 1, false, ""},
        {"SCALABLE", {{"type", "SCALABLE"}}, true, 1, 64, true, ""},
        {"CLOTHES", {{"type", "CLOTHES"}}, true, 1, 31, false, ""},
        {"MILK", {{"type", "MILK"}}, true, 1, 256, false, ""},
        {"one barcode", {{"barcodes", {"46"}}}, true, 1, 1, false, "46"},
        {"an empty list", {{"barcodes", json::array()}}, true, 1, 1, false, ""},
        {"alcohol without its data", {{"alcohol", true}}, true, 1, 1, false, ""},
        {"lower case type", {{"type", "scalable"}}, false, 0, 0, false, ""},
        {"a numeric tax", {{"tax", 1}}, false, 0, 0, false, ""},
        {"no rem_id", {{"rem_id", nullptr}}, false, 0, 0, false, ""},
        {"alcohol of capacity 0", {{"alcohol", true}, {"alcohol_meta", {{"capacity", 0}}}}, false, 0, 0, false, ""},
        {"alcohol without a capacity", {{"alcohol", true}, {"alcohol_meta", {{"alc_code", "1"}}}}, false, 0, 0, false,
         ""},
    };
    // Tax and type differ on unknown names: "VAT_7" is accepted and stored as 6, the same as
    // NDS_NO_TAX, while "scalable" refuses the good, as type names are case-sensitive. The alcohol
    // flag alone passes, but once alcohol_meta is present, a capacity that is missing or 0 refuses
    // the good.
    for (const Case& c : cases) {
        JSON::JSON_UPSERT_PRODUCT r;
        ASSERT_EQ(c.ok, json_.parseUpsertProduct(upsert(c.change), r)) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.nds, r.product.meta.nds) << c.name;
        EXPECT_EQ(c.type, r.product.meta.goodsType) << c.name;
        EXPECT_EQ(c.scale, r.product.meta.scale) << c.name;
        EXPECT_EQ(c.barcodes, r.product.meta.barcodes) << c.name;
    }
    // These run after the loop, so they cover the table as a whole: an unknown type, a zero
    // capacity and a missing field each have their own log text.
    EXPECT_TRUE(logged("parseUpsertProduct UNKNOWN GOODS TYPE!"));
    EXPECT_TRUE(logged("parseUpsertProduct alchohol capacity equal 0!"));
    EXPECT_TRUE(logged(std::string("Ошибка в таске upsert_product, не хватает обязательных полей")));
}

// The upsert reader does no lenient conversion: a number sent as text, a 1 sent for a boolean or a
// bare string sent for a list refuses the good.
TEST_F(JsonGoods, UpsertRefusesWrongTypesAndRanges)
{
    // Each entry spoils one field of a good that is otherwise valid. The price 2147483648 is 2^31,
    // one more than a signed 32-bit integer can hold. The alcohol entries need the flag as well,
    // which the table above shows to be accepted by itself.
    const json bad[] = {
        {{"price", -1}},
        {{"price", 2147483648LL}},
        {{"price", 12.5}},
        {{"price", "100"}},
        {{"precision", -3}},
        {{"excise_duty", -1}},
        {{"sort_order", -1}},
        {{"name", 5}},
        {{"rem_id", 5}},
        {{"rem_id", ""}},
        {{"marked", 1}},
        {{"barcodes", "46"}},
        {{"barcodes", {"46", 47}}},
        {{"parent", "p-1"}},
        {{"alcohol", true}, {"alcohol_meta", "x"}},
        {{"alcohol", true}, {"alcohol_meta", {{"capacity", "0.5"}}}},
        {{"alcohol", true}, {"alcohol_meta", {{"capacity", -0.5}}}},
    };
    for (const json& change : bad) {
        JSON::JSON_UPSERT_PRODUCT r;
        // The rows have no names, so a failure prints the patch itself.
        EXPECT_FALSE(json_.parseUpsertProduct(upsert(change), r)) << change.dump();
    }
    // A task without data, or with data of another type, is refused too.
    JSON::JSON_UPSERT_PRODUCT r;
    EXPECT_FALSE(json_.parseUpsertProduct(json{{"type", "upsert_product"}}, r));
    EXPECT_FALSE(json_.parseUpsertProduct(json{{"data", json::array()}}, r));
    // A wrong value is logged with the name of its field, unlike a missing one, which gets the
    // general text checked in the previous test.
    EXPECT_TRUE(logged(std::string("Ошибка в таске upsert_product, неверное поле 'price'")));
}

// The same data goes to both readers, which shows how their demands differ: bind needs two
// non-empty text ids, delete needs rem_id alone and ignores a bad item_id.
TEST_F(JsonGoods, BindAndDeleteTasks)
{
    struct Case {
        const char* name;
        json data;
        bool bind, del;
    } cases[] = {
        {"both ids", {{"item_id", "i-1"}, {"rem_id", "r-1"}}, true, true},
        {"an empty item id", {{"item_id", ""}, {"rem_id", "r-1"}}, false, true},
        {"a numeric item id", {{"item_id", 5}, {"rem_id", "r-1"}}, false, true},
        {"no rem_id", {{"item_id", "i-1"}}, false, false},
        {"an empty object", json::object(), false, false},
        {"null", nullptr, false, false},
        {"a numeric rem_id", {{"item_id", "i-1"}, {"rem_id", 5}}, false, false},
    };
    for (const Case& c : cases) {
        // The type "x" is no real kind, yet both readers accept the task. They look at the data
        // only, so choosing the right reader is up to the caller.
        const json task = {{"type", "x"}, {"task_id", 3}, {"data", c.data}};
        JSON::JSON_BIND_PRODUCT b;
        EXPECT_EQ(c.bind, json_.parseBindProduct(task, b)) << c.name;
        if (c.bind) {
            EXPECT_EQ("i-1", b.itemId);
            EXPECT_EQ("r-1", b.remId);
        }
        JSON::JSON_DELETE_PRODUCT d;
        EXPECT_EQ(c.del, json_.parseDeleteProduct(task, d)) << c.name;
        // A refused delete must leave the id empty, so that a rejected value cannot pass for a
        // product to delete.
        EXPECT_EQ(c.del ? "r-1" : "", d.remId) << c.name;
    }
    // An empty id and a missing one are both refused, but bind logs them with different texts.
    EXPECT_TRUE(logged(std::string("Ошибка в таске bind_product, пустые значения")));
    EXPECT_TRUE(logged(std::string("Ошибка в таске bind_product, не хватает обязательных полей")));
    EXPECT_TRUE(logged(std::string("Ошибка в таске delete_product")));
}

// Each pair is checked in both directions, so a type added to one conversion but not to the other
// shows up once it is listed here.
TEST_F(JsonGoods, GoodsTypeNamesBothWays)
{
    const std::pair<int, const char*> names[] = {
        {1, "COUNTABLE"}, {64, "SCALABLE"}, {128, "ALCOHOL"}, {31, "CLOTHES"},
        {30, "SHOES"},    {4, "SERVICE"},   {32, "TOBACCO"},  {256, "MILK"},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(name, JSON::goodsTypeFromOurToCab(static_cast<GoodsData::GOODS_TYPE>(type)));
        EXPECT_EQ(type, JSON::goodsTypeFromCabToOur(name));
    }
    // Numbers without a name fall back to COUNTABLE. 65 is 64 + 1, so the match is on the whole
    // value and not on the bit of SCALABLE.
    for (int other : {0, 20, 21, 65})
        EXPECT_EQ("COUNTABLE", JSON::goodsTypeFromOurToCab(static_cast<GoodsData::GOODS_TYPE>(other))) << other;
}

// One record receives the whole list: a later product overwrites the fields it carries, and a
// field it lacks keeps the earlier value. Here the price ends as 250 from the second product,
// while the barcodes remain those of the first.
TEST_F(JsonGoods, SearchAnswers)
{
    const std::string two =
        R"({"result":"OK","data":{"products":[{"name":"A","price":100,"barcodes":["1","2"]},)"
        R"({"name":"Б","price":250,"scale":true,"precision":0.5,"measure":"кг"}]}})";
    JSON::JSON_PRODUCT p;
    ASSERT_EQ(0, JSON::jsonSearchProductParser(two, p));
    EXPECT_EQ("Б", p.meta.name);  // the caller converts it
    EXPECT_EQ(250u, p.meta.price);
    EXPECT_TRUE(p.meta.scale);
    EXPECT_FLOAT_EQ(0.5f, p.meta.precision);
    EXPECT_EQ("кг", p.meta.measure);
    EXPECT_EQ("1,2", p.meta.barcodes);  // the second carried none

    // Three outcomes are told apart: 0 for a product read, 250 or 6 for text that is no usable
    // answer, and -1 for well-formed JSON that is not OK or brings no product.
    struct Case {
        const char* name;
        std::string answer;
        int result;
        uint64_t price;
    } cases[] = {
        {"a fractional price", R"({"result":"OK","data":{"products":[{"name":"A","price":12.5}]}})", 0, 0},
        {"a negative price", R"({"result":"OK","data":{"products":[{"name":"A","price":-5}]}})", 0, 0},
        {"a text price", R"({"result":"OK","data":{"products":[{"name":"A","price":"abc"}]}})", 0, 0},
        {"an HTML page", "<html><body>502</body></html>", 250, 7},
        {"JSON holding a page", R"({"result":"<html>"})", 6, 7},
        {"empty", "", 250, 7},
        {"{}", "{}", -1, 7},
        {"no products", R"({"result":"OK","data":{}})", -1, 7},
        {"an empty list", R"({"result":"OK","data":{"products":[]}})", -1, 7},
        {"refused", R"({"result":"USER_FAILURE","data":{"products":[{"name":"A","price":1}]}})", -1, 7},
    };
    for (const Case& c : cases) {
        JSON::JSON_PRODUCT r;
        // The 7 separates "set to 0" from "not touched". A bad price still counts as success and
        // stores 0, while a failed answer leaves the 7. The row "refused" does hold a product with
        // price 1, so its verdict keeps that product out of the record.
        r.meta.price = 7;
        EXPECT_EQ(c.result, JSON::jsonSearchProductParser(c.answer, r)) << c.name;
        EXPECT_EQ(c.price, r.meta.price) << c.name;
    }
    EXPECT_TRUE(logged("SEARCH PRODUCT FAILED!!!"));
}

// Clearing has to reach the nested structures too, which is why a value is set at each level, down
// to the alcohol data.
TEST_F(JsonGoods, ClearUtilities)
{
    JSON::JSON_UPSERT_PRODUCT u;
    u.taskId = 5;
    u.product.index = "i";
    u.product.meta.name = "n";
    u.product.meta.alcoholMeta.capacity = 1;
    // The list holds copies, so emptying it leaves u filled for the single-record check that
    // follows.
    std::vector<JSON::JSON_UPSERT_PRODUCT> list{u, u};
    JSON::upsert_products_clear(&list);
    EXPECT_TRUE(list.empty());
    JSON::upsert_product_clear(&u);
    EXPECT_EQ(0u, u.taskId);
    EXPECT_EQ("", u.product.index);
    EXPECT_EQ("", u.product.meta.name);
    EXPECT_EQ(0.0, u.product.meta.alcoholMeta.capacity);
    // A null pointer is reported in the log and otherwise ignored, so the calls must simply
    // return.
    JSON::upsert_product_clear(nullptr);
    JSON::bind_product_clear(nullptr);
    JSON::delete_product_clear(nullptr);
    EXPECT_TRUE(logged("ERROR! UPSERT PRODUCT NULL PTR!"));
    EXPECT_TRUE(logged("ERROR! BIND PRODUCT NULL PTR!"));
    EXPECT_TRUE(logged("ERROR! DELETE PRODUCT NULL PTR!"));
}

TEST_F(JsonGoods, APositionIsClearedWithItsProduct)
{
    JSON::JSON_POSITION p;
    // All four numbers are nonzero, so that one sum can check them together below: if just the
    // discount were kept, the sum would be 10 and not 0.
    p.number = 1, p.quantity = 2000, p.price = 3550, p.discount = 10;
    p.product.index = "B_4600000000017";
    p.product.meta.name = "n";
    p.product.meta.barcodes = "4600000000017";
    std::vector<JSON::JSON_POSITION> list{p, p};
    JSON::positions_clear(&list);
    EXPECT_TRUE(list.empty());
    JSON::position_clear(&p);
    EXPECT_EQ(0u, p.number + p.quantity + p.price + p.discount);
    // Clearing a position includes its product, so a reused position cannot show the index, name
    // or barcodes of the one before.
    EXPECT_EQ("", p.product.index);
    EXPECT_EQ("", p.product.meta.name);
    EXPECT_EQ("", p.product.meta.barcodes);
    JSON::position_clear(nullptr);
    EXPECT_TRUE(logged("ERROR! POSITION CLEAR NULL PTR!"));
}

}  // namespace
