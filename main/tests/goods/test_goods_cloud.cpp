// Goods tasks of the cloud into a real goodsDb.db: an upserted good with its
// codes, found again by one of its barcodes, the size row of clothes, the
// delete, and a refused task that leaves the catalogue as it was.
#include "EncodeConvertor.h"
#include "goods.h"
#include "goods_new.h"
#include "json.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

namespace {

// Sends upsert tasks through two stages, JSON::parseUpsertProduct() and then
// Goods_new::upsertCloudGood(), and inspects what lands in the database. upsert() joins the stages
// and returns 177 when the parser refuses the task, so a bad task stops before the catalogue is
// opened for it. rows() reads the tables directly, while findGood() and getGoodsIDByRemID() show
// that the stored codes and identifiers can be used. SetUp() has to create the tables first.
class GoodsCloud : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(goods_.makeGoodsDbReady(), 0);
    }
    std::string rows(const std::string& sql) { return SqliteRows(root_.at("/Varno/goodsDb.db"), sql, {}); }
    // Reads the task as the task manager does and hands its good over.
    int upsert(const json& data)
    {
        JSON::JSON_UPSERT_PRODUCT r;
        if (!json_.parseUpsertProduct(json{{"type", "upsert_product"}, {"task_id", 1}, {"data", data}}, r))
            return 177;
        return goods_.upsertCloudGood(r.product);
    }

    // The root comes first, so it outlives the catalogue that has its file there.
    TestRoot root_;
    Goods_new goods_;
    JSON json_;
};

TEST_F(GoodsCloud, AnUpsertedGoodLandsWithItsCodesAndSellsByOne)
{
    // The name ends in two blanks, which are gone in the stored row.
    ASSERT_EQ(0, upsert({{"rem_id", "r-1"}, {"tax", "NDS_10"}, {"type", "SCALABLE"}, {"name", "Сыр  "},
                         {"price", 65000}, {"precision", 3}, {"measure", "кг"},
                         {"barcodes", {"4600000000008", "4600000000015"}}, {"articles", {"A-7"}},
                         {"group_name", "Молочное"}, {"marked", true}}));
    // The row shows the conversions: texts are stored in code page 866, NDS_10 becomes 2, SCALABLE
    // becomes 64, and the barcodes are joined by a comma.
    EXPECT_EQ(rows("SELECT PRECISION, MEASURE, NAME, BARCODE, ARTICUL, GOODS_TYPE, PRICE, NDS, REM_ID, DEP_NAME, "
                   "MARKED FROM GOODS;"),
              "3|" + toCp866("кг") + "|" + toCp866("Сыр") + "|4600000000008,4600000000015|A-7|64|65000|2|r-1|" +
                  toCp866("Молочное") + "|1\n");
    // Two barcodes and one article give three code rows.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM GOODS_CODE;"), "3\n");

    Goods goods;
    Position_new found;
    // Looks for the second barcode, which a comparison with the whole comma list would miss.
    ASSERT_EQ(0, goods_.findGood("4600000000015", &goods, &found));
    EXPECT_EQ(toCp866("Сыр"), found.goods_name);
    EXPECT_EQ(65000u, found.unit_price);
    EXPECT_EQ(64u, found.goods_type);

    // The same remote id changes the good in place.
    ASSERT_EQ(0, upsert({{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"name", "Сыр"},
                         {"price", 100}, {"barcodes", {"4600000000022"}}}));
    // One row is still all there is: the task replaced the barcode list and did not add to it.
    EXPECT_EQ(rows("SELECT BARCODE, PRICE, NDS FROM GOODS;"), "4600000000022|100|1\n");
    // The code rows of the replaced barcodes have to go too, otherwise the old code would still
    // sell this good.
    EXPECT_NE(0, goods_.findGood("4600000000008", &goods, &found));

    ASSERT_EQ(0, goods_.deleteCloudGood("r-1"));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM GOODS;"), "0\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM GOODS_CODE;"), "0\n");
}

TEST_F(GoodsCloud, ClothesGetTheirSizeRow)
{
    // The model goes in first because the size row of the next good needs its identifier.
    ASSERT_EQ(0, upsert({{"rem_id", "model"}, {"tax", "NDS_20"}, {"type", "CLOTHES"}, {"name", "Куртка"}}));
    ASSERT_EQ(0, upsert({{"rem_id", "m-48"}, {"tax", "NDS_20"}, {"type", "CLOTHES"}, {"name", "Куртка 48"},
                         {"variety_name", "48"}, {"sort_order", 2},
                         {"parent", {{"rem_id", "model"}, {"name", "Куртка"}}}}));
    // The database assigns both identifiers, so they are looked up and not assumed.
    int32_t model = 0, size = 0;
    ASSERT_TRUE(goods_.getGoodsIDByRemID("model", model));
    ASSERT_TRUE(goods_.getGoodsIDByRemID("m-48", size));
    // The single row belongs to the size; the model has no parent and gets none.
    EXPECT_EQ(rows("SELECT ID, ID_PARENT, PARENT_NAME, SIZE_NAME, SORT_ORDER FROM WEAR;"),
              std::to_string(size) + "|" + std::to_string(model) + "|" + toCp866("Куртка") + "|48|2\n");

    // A parent the catalogue lacks: the good lands, without a size row.
    ASSERT_EQ(0, upsert({{"rem_id", "s-1"}, {"tax", "NDS_20"}, {"type", "SHOES"}, {"name", "Boot"},
                         {"parent", {{"rem_id", "absent"}}}}));
    // The model, the size 48 and the shoes: a missing parent does not make the task fail.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM GOODS;"), "3\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM WEAR;"), "1\n");
    // Countable goods with a parent keep no size row.
    ASSERT_EQ(0, upsert({{"rem_id", "c-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"name", "C"},
                         {"parent", {{"rem_id", "model"}}}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM WEAR;"), "1\n");
}

TEST_F(GoodsCloud, ARefusedTaskLeavesTheCatalogueAsItWas)
{
    ASSERT_EQ(0, upsert({{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"name", "A"}, {"price", 5}}));
    // Both tables are captured, so a change to the good or to its codes would show.
    const std::string before = rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;");
    // A negative price, a number in place of the name, and a type in lower case. All use the
    // remote id of the stored good, so a task applied in part would alter that row.
    for (const json& bad : {json{{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"price", -5}},
                            json{{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"name", 7}},
                            json{{"rem_id", "r-1"}, {"tax", "NDS_20"}, {"type", "countable"}}})
        EXPECT_EQ(177, upsert(bad)) << bad.dump();
    EXPECT_EQ(before, rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;"));
}

}  // namespace
