// The cloud product search against cabsim on verified TLS: the request it
// posts, the records a product answer fills and the answers that leave the
// good not found with the records as they were.
#include "EncodeConvertor.h"
#include "cabsim_fixture.h"
#include "goods.h"
#include "position_new.h"

#include <memory>

namespace {

// The method and path that the scripted search answers are tied to; a different path would leave
// them unused.
constexpr const char* kSearch = "POST /kemo/v1/search_product/v2";

// Holds the client and the two records that a search fills. They last for the whole test, so a
// second search starts from what the first one left behind.
class CloudSearchTest : public CabsimTest {
protected:
    void SetUp() override
    {
        CabsimTest::SetUp();
        link("eth0", "1", "up");
        // The client reads the deployment's settings when it is made.
        cloud_ = std::make_unique<HttpsExchange>();
        cloud_->uuid = "reg-1";
    }
    void answerWith(const std::string& body) const { script({{kSearch, {{"body", body}}}}); }
    int search(const std::string& code) { return cloud_->sendSearchProduct(code, goods_, position_); }

    std::unique_ptr<HttpsExchange> cloud_;
    Goods goods_;
    Position_new position_;
};

// Traces one answer with two products into both records, then a second answer for a product sold
// by weight.
TEST_F(CloudSearchTest, AProductFillsTheGoodAndThePosition)
{
    // The products are read in order into the same good: the second replaces the name and price
    // (8990 instead of 1), and since it has no barcodes, the first one's code stays.
    answerWith(R"({"result":"OK","data":{"products":[{"name":"Старое","price":1,"barcodes":["4600000000008"]},)"
               R"({"name":"Молоко 3,2%","price":8990,"precision":0.5}]}})");
    ASSERT_EQ(0, search("4600000000008"));
    const std::vector<nlohmann::json> got = requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("{\"uuid\":\"reg-1\",\"data\":{\"barcode\":\"4600000000008\"}}", got.back().value("body", ""));

    const GoodsData& g = goods_.positions->current.goods;
    EXPECT_EQ(toCp866("Молоко 3,2%"), g.name);
    // The number 0.5 is stored as text with six decimals.
    EXPECT_EQ("0.500000", g.precision);
    EXPECT_EQ("4600000000008", g.barcode);  // kept from the first product
    EXPECT_EQ(8990u, g.price);
    EXPECT_EQ(1, g.goods_type);
    EXPECT_EQ(5, g.nds);
    EXPECT_EQ(toCp866("Молоко 3,2%"), position_.goods_name);
    EXPECT_EQ("4600000000008", position_.barcode);
    EXPECT_EQ("4600000000008", position_.mode_value);
    EXPECT_EQ(1, position_.mode);
    EXPECT_EQ(8990u, position_.unit_price);
    EXPECT_EQ(8990u, position_.pos_cost);
    EXPECT_EQ(1u, position_.goods_type);
    EXPECT_EQ(5, position_.tax_number);

    answerWith(R"({"result":"OK","data":{"products":[{"name":"Сыр","price":10.5,"scale":true}]}})");
    ASSERT_EQ(0, search("2"));
    // The scale flag changes the type from 1 to 64 in both records.
    EXPECT_EQ(64, goods_.positions->current.goods.goods_type);
    EXPECT_EQ(64u, position_.goods_type);
    // The position still held 8990 from the first search, so the 0 shows that the old price
    // doesn't survive.
    EXPECT_EQ(0u, position_.unit_price);
}

// A refused or empty answer must not leave a half-filled position, so both records are checked
// after each one.
TEST_F(CloudSearchTest, UnusableAnswersLeaveTheRecordsAsTheyWere)
{
    const char* answers[] = {
        "<html><body>502 Bad Gateway</body></html>",
        R"({"result":"<html>"})",
        R"({"result":"USER_FAILURE","data":{"products":[{"name":"A","price":1}]}})",
        "",
        "{}",
        R"({"result":"OK","data":{"products":[]}})",
        R"({"result":"OK","data":{}})",
    };
    for (const char* answer : answers) {
        answerWith(answer);
        // Set again before each search, so that a change made by one answer can't hide behind
        // another.
        position_.goods_name = "kept";
        goods_.positions->current.goods.price = 77;
        EXPECT_EQ(255, search("4600000000008")) << answer;
        EXPECT_EQ("kept", position_.goods_name) << answer;
        EXPECT_EQ(77u, goods_.positions->current.goods.price) << answer;
    }
    // No code: nothing is posted.
    const size_t before = requests().size();
    EXPECT_EQ(255, search(""));
    EXPECT_EQ(before, requests().size());
    EXPECT_TRUE(logged("End sendSearchProduct with result: 255"));
}

// A lost link ends in the same 255 with the position untouched, but here no request reaches
// cabsim.
TEST_F(CloudSearchTest, WithoutALinkNothingIsPosted)
{
    ::unlink(root_.at("/sys/class/net/eth0/carrier").c_str());
    position_.goods_name = "kept";
    EXPECT_EQ(255, search("4600000000008"));
    EXPECT_EQ("kept", position_.goods_name);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
