// The cloud product search end to end: a running Varno -t with the real
// fiscal core, fnsim, printsim and cabsim (verified TLS, the test CA). A
// scanned code the catalogue lacks brings the cloud's question; after Enter
// the register asks cabsim, shows the cloud's name, takes the VAT choice and
// sells the good, which reaches the storage's archive. With the cloud goods
// off, or the link down, nothing is asked and the plain notice stays.
#include "cabsim/model.h"
#include "varno_cabinet_fixture.h"

namespace {

const char kUuid[] = "7a3d9e51-0c4b-4f28-b6e1-93d2c58a0f17";
const char kCloudCode[] = "4607001234567";
// The status bar's clock and icons.
const char kBar[] = "320,0,160,30";

class VarnoCloudSearch : public VarnoBesideCabsim {
protected:
    void prepareRoot() override
    {
        VarnoBesideCabsim::prepareRoot();
        if (HasFatalFailure())
            return;
        const nlohmann::json catalogue = nlohmann::json::array(
            {{{"name", "Кефир"}, {"price", 7990}, {"scale", false}, {"barcodes", {kCloudCode}}}});
        ASSERT_TRUE(cabsim::Model(root_.path()).SetCatalogue(catalogue.dump()));
    }
    // The stores of a sale, the register bound to the cabinet, its cloud
    // goods on or off.
    void prepareCloudStores(bool cloudGoods)
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        cfg.IS_CABINET_ENABLE = true;
        cfg.CLOUD_GOODS = cloudGoods;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
        ASSERT_EQ(0, db.updateOptimized(0, ::IS_CABINET_ENABLE, &cfg));
        ASSERT_EQ(0, db.updateOptimized(0, ::CLOUD_GOODS, &cfg));
    }
    std::vector<nlohmann::json> searches() const
    {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") == "/kemo/v1/search_product/v2")
                found.push_back(nlohmann::json::parse(r.value("body", "{}")));
        return found;
    }

};

}  // namespace

TEST_F(VarnoCloudSearch, AScannedCodeTheCatalogueLacksIsSoldFromTheCloud)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareCloudStores(true);
    startVarno();
    loginIntoSale();
    setLink(true);

    ASSERT_TRUE(scan(kCloudCode, "облака?")) << diagnostics();
    const std::string question = events();
    EXPECT_NE(std::string::npos, question.find("Товар не найден!"));
    EXPECT_NE(std::string::npos, question.find("Добавить из"));
    ExpectVarnoScreenSettles(root_, "cloud_search_question", kBar);
    ASSERT_TRUE(pressFor("KEY_ENTER", "Название товара:", 30)) << diagnostics() << cabsim_.diagnostics();
    EXPECT_TRUE(waitEvents(question.size(), "Кефир")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "cloud_search_name", kBar);
    const std::vector<nlohmann::json> asked = searches();
    ASSERT_EQ(1u, asked.size()) << cabsim_.diagnostics();
    // The identifier is the exchange's, which the cabinet thread's handshake
    // sets; that thread is not in this program yet, so it may still be empty.
    EXPECT_TRUE(asked[0].at("uuid").is_string());
    EXPECT_EQ(nlohmann::json({{"barcode", kCloudCode}}), asked[0].at("data"));
    EXPECT_EQ(2u, asked[0].size());

    // The name taken, then the VAT choice as it stands: the good is on the
    // sale screen with its name and price.
    const size_t named = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    ASSERT_TRUE(waitEvents(named, "79,90")) << events().substr(named);
    EXPECT_NE(std::string::npos, events().find("Кефир", named));
    ExpectVarnoScreenSettles(root_, "cloud_search_sale_line", kBar);

    payCash("KEY_ENTER", {"KEY_1", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();

    // The link down: the same code asks nothing.
    setLink(false);
    ASSERT_TRUE(scan(kCloudCode, "Товар не найден!")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    EXPECT_EQ(1u, searches().size());
    const std::string rows = SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;");
    ASSERT_FALSE(rows.empty());
    const uint32_t fd = static_cast<uint32_t>(std::stoul(rows));

    varno_.kill();
    stopCore();
    bool sold = false;
    for (const fiscal::Tlv& t : archived(fd)) {
        if (t.tag != 1059)
            continue;
        const std::vector<fiscal::Tlv> inner = fiscal::Parse(t.value);
        const fiscal::Tlv* name = fiscal::Find(inner, 1030);
        const fiscal::Tlv* price = fiscal::Find(inner, 1079);
        const std::string text = name ? std::string(name->value.begin(), name->value.end()) : "";
        sold = (text == toCp866("Кефир") || text == "Кефир") && price && fiscal::Le(price->value) == 7990;
    }
    EXPECT_TRUE(sold);
}

TEST_F(VarnoCloudSearch, WithTheCloudGoodsOffOrTheLinkDownNothingIsAsked)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareCloudStores(false);
    startVarno();
    loginIntoSale();
    setLink(true);
    ASSERT_TRUE(scan(kCloudCode, "Товар не найден!")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    EXPECT_EQ(std::string::npos, events().find("облака?"));
    EXPECT_TRUE(searches().empty());
}
