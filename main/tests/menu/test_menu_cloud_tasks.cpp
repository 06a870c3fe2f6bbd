// The cloud task payloads applied on a Menu with its real stores: discounts
// into the goods catalogue, cashiers into the user store, the tables into
// the minimum-price database, the purchase results, the banner file and the
// refusals of a document request; the banner shown when a shift opens.
#include "EncodeConvertor.h"
#include "fake_cloud.h"
#include "filesvo.h"
#include "goods_new.h"
#include "lcd.h"
#include "mrp.h"
#include "receiptsDb.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "text_files.h"
#include "users.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

// The length of 8 is given explicitly, so the string holds exactly the PNG signature; "picture"
// after it stands in for image data, which makes the value pass a signature check without being a
// decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// A cloud whose banner download writes the bytes a test sets, or fails.
class BannerCloud : public FakeCloud {
public:
    bool download = true;
    std::string bytes = kPng;
    std::string lastUrl;
    // Writes the bytes even when the download is set to fail, so a failing case still leaves a
    // complete PNG behind and only the returned false can stop it being used. The temporary stream
    // is closed at the end of its statement, before the caller looks at the file.
    bool uploadModifyBanner(const std::string& path, const std::string& url) override
    {
        lastUrl = url;
        std::ofstream(LcdRoot().at(path), std::ios::binary) << bytes;
        return download;
    }
};

// Each test calls start() first, hands a task structure straight to the matching apply method of
// the Menu, then checks both the returned result and what the store or the file holds afterwards.
class MenuCloudTasks : public MenuTest {
protected:
    // The fixture and the Menu share one BannerCloud, so a test can change the download's outcome
    // after the Menu is built. The checks are EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    Menu& start()
    {
        Menu& m = make();
        cloud = std::make_shared<BannerCloud>();
        m.cloud = cloud;
        // The stores the start prepares.
        EXPECT_TRUE(Users::instance()->prepareStore());
        EXPECT_LE(0, m.receiptsDb->createPurchaseResultsDb());
        return m;
    }
    static std::string banner() { return LcdRoot().at(Lcd::_nameFileModifyBanner); }
    std::shared_ptr<BannerCloud> cloud;
};

TEST_F(MenuCloudTasks, ADiscountLandsInTheCatalogueWithItsGoodsAndGoesAgain)
{
    Menu& m = start();
    ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
    JSON::JSON_UPSERT_DISCOUNT d;
    d.taskId = 4;
    d.remId = "d-1";
    d.name = toCp866("Скидка");
    d.mode = 2;
    d.kind = 2;
    // The task carries the value as text in hundredths: "1050" must come back from the catalogue
    // as 10.5.
    d.value = "1050";
    d.products = {{"g-1"}};
    const JSON::JSON_TASK_RESULTS r = m.applyUpsertDiscount(d);
    EXPECT_EQ(4u, r.taskId);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("OK", r.message);
    std::vector<Discount> found;
    ASSERT_TRUE(m.goodsNew->getDiscounts(found, DISCOUNT_MODE_ALL));
    ASSERT_EQ(1u, found.size());
    EXPECT_DOUBLE_EQ(10.5, found[0].value);
    EXPECT_EQ("d-1", found[0].rem_id);

    EXPECT_EQ(0, m.applyDeleteDiscount({5, "d-1"}).result);
    // Emptied first, so that the row of the earlier read cannot pass for one that outlived the
    // deletion.
    found.clear();
    m.goodsNew->getDiscounts(found, DISCOUNT_MODE_ALL);
    EXPECT_TRUE(found.empty());
}

TEST_F(MenuCloudTasks, ACashierLogsInWithTheTaskPasswordUntilDeletedAndAnAdministratorIsNeverTouched)
{
    Menu& m = start();
    Users* users = Users::instance();
    const JSON::JSON_TASK_RESULTS added = m.applyUpsertCashier({10, "301", toCp866("Облачный"), "", "5738291"});
    EXPECT_EQ(0, added.result);
    EXPECT_TRUE(users->isCashier("5738291"));
    EXPECT_FALSE(logged("5738291")) << "the password never reaches the log";

    // The tab number comes from the default administrator, so the upsert and the delete below both
    // aim at a user that exists; each must answer 2 and leave the record in place.
    const std::string adminTab = Users::getDefaultAdministrator().tabNumber;
    const JSON::JSON_TASK_RESULTS onAdmin = m.applyUpsertCashier({11, adminTab, "x", "", "9182736"});
    EXPECT_EQ(2, onAdmin.result);
    EXPECT_EQ("This user password already exists", onAdmin.message);
    EXPECT_EQ(2, m.applyDeleteCashier({12, adminTab}).result);
    EXPECT_TRUE(users->isUserExist(adminTab, Users::FIELD_TAB_NUMBER));

    EXPECT_EQ(0, m.applyDeleteCashier({13, "301"}).result);
    EXPECT_FALSE(users->isCashier("5738291"));
    EXPECT_EQ(0, m.applyDeleteCashier({14, "404"}).result) << "an unknown cashier is gone already";
}

TEST_F(MenuCloudTasks, TheTablesLandInTheirDatabaseAndGiveTheBottleItsPrice)
{
    Menu& m = start();
    JSON json;
    JSON::JSON_UPDATE_MRP_TABLES t;
    // The tables go through the real parser, so this also covers the JSON layout. The single
    // condition is above 28 and up to 100, and the 40 of the bottle below falls inside it.
    ASSERT_TRUE(json.parseUpdateMRPtables(nlohmann::json::parse(R"({"task_id": 12, "data": {"tables": [
        {"start_date": "2021-01-01", "data": [{"cond": {"gt": 28, "lte": 100},
         "price": {"vodka": 26500, "cognac": 50100, "brandy": 36300, "liquor": 1, "champagne": 1}}]}]}})"),
                                          t));
    EXPECT_EQ(0, m.applyUpdateMrpTables(t).result);
    Position_new vodka;
    vodka.goods_type = GoodsData::GOODS_ALCOHOL;
    vodka.alcohol = true;
    vodka.alc_type_code = "200";
    vodka.alc_content = 40;
    vodka.capacity = 0.5;
    // Only a price other than zero is required; the exact amount for the 0.5 bottle is not fixed
    // here.
    EXPECT_NE(0u, m.getAlcoholMRP(vodka));

    // A default structure carries no tables, and that must be reported as a failure rather than
    // accepted as an empty update.
    JSON::JSON_UPDATE_MRP_TABLES none;
    EXPECT_EQ("Update MRP tables fail!", m.applyUpdateMrpTables(none).message);
}

TEST_F(MenuCloudTasks, APurchaseResultIsStored)
{
    Menu& m = start();
    JSON::JSON_PURCHASE_DOCUMENT_RESULT r;
    r.taskId = 9;
    r.status = 0;
    r.number = 7;
    r.shift = 3;
    r.fn = "9999078900001234";
    r.fp = "3522165000";
    r.fd = 15;
    ASSERT_NE(nullptr, m.receiptsDb);
    EXPECT_EQ(0, m.applyPurchaseResult(r).result);
    // Read from the database file itself, not through the Menu; columns are joined by "|" and each
    // row ends with a newline.
    EXPECT_EQ("3522165000|15\n", SqliteRows(LcdRoot().at("/Varno/receiptsDb.db"),
                                          "SELECT FP, FD FROM PURCHASE_RESULTS WHERE TASK_ID = 9;"));
}

TEST_F(MenuCloudTasks, TheBannerIsReplacedOnlyByAWholePngAndRemovedOnDelete)
{
    Menu& m = start();
    // Still starts with the PNG signature but differs from kPng by its suffix, so the comparison
    // tells a kept banner from a replaced one.
    const std::string old = kPng + "-old";
    LcdRoot().mkdirs("/Varno/ico/promo");
    LcdRoot().writeFile(Lcd::_nameFileModifyBanner, old);
    struct Case {
        const char* what;
        bool download;
        std::string bytes;
        const char* message;
        std::string after;
    };
    // The order matters: both refusals expect the old banner to be still on disk, so the case that
    // replaces it has to come last.
    const Case cases[] = {
        {"an HTML page", true, "<html><body>portal</body></html>", "Error! not PNG file", old},
        {"a failed download", false, kPng, "Error download file", old},
        {"a PNG", true, kPng, "OK", kPng},
    };
    for (const Case& c : cases) {
        cloud->download = c.download;
        cloud->bytes = c.bytes;
        const JSON::JSON_TASK_RESULTS r = m.applyModifyBanner({14, "https://cabinet.test/files/b.png", false});
        EXPECT_EQ(c.message, r.message) << c.what;
        EXPECT_EQ(c.after, FileBytes(banner())) << c.what;
        // access() answers 0 for an existing file, so any other value means that no partial
        // download stays beside the banner, whether the case succeeded or not.
        EXPECT_NE(0, ::access((banner() + ".part").c_str(), F_OK)) << c.what;
    }
    EXPECT_EQ("https://cabinet.test/files/b.png", cloud->lastUrl);
    // With the last field true the task removes the banner, and the address may be empty.
    // Repeating it below must succeed too, so a task delivered twice does no harm.
    EXPECT_EQ(0, m.applyModifyBanner({15, "", true}).result);
    EXPECT_NE(0, ::access(banner().c_str(), F_OK));
    EXPECT_EQ(0, m.applyModifyBanner({16, "", true}).result) << "no banner to remove";
}

TEST_F(MenuCloudTasks, ADocumentOfAnotherStorageIsRefusedWithoutReadingTheCore)
{
    Menu& m = start();
    // The register's own storage number ends in 1234 and the request's in 9999; this mismatch
    // alone must bring the refusal.
    m.config.FS_NUMBER = "9999078900001234";
    const JSON::JSON_TASK_RESULTS r = m.applyFnDocumentRequest({13, 5, "9999078900009999"});
    EXPECT_EQ(2, r.result);
    EXPECT_EQ("Invalid fn number", r.message);
    EXPECT_TRUE(logged("Invalid fn number 9999078900001234 != 9999078900009999"));
    // No trace of the document read in the log shows that the number was compared before the
    // storage was asked for anything.
    EXPECT_FALSE(logged("getDocSTLV"));
}

TEST_F(MenuCloudTasks, TheBannerIsShownUntilEnterOnlyWhenItIsAPng)
{
    Menu& m = start();
    // Drops the events of the start, so that the screens counted below come from the banner alone.
    TakeEvents(*m.testApi);
    m.showModifyBanner();  // none: nothing shown, no key read
    EXPECT_TRUE(ScreenLines(TakeEvents(*m.testApi)).empty());
    LcdRoot().mkdirs("/Varno/ico/promo");
    LcdRoot().writeFile(Lcd::_nameFileModifyBanner, "<html></html>");
    m.showModifyBanner();
    EXPECT_TRUE(ScreenLines(TakeEvents(*m.testApi)).empty());
    LcdRoot().writeFile(Lcd::_nameFileModifyBanner, kPng);
    // Queued before the call, because showModifyBanner keeps the banner up until it reads Enter.
    press(KEY_ENTER);
    withClock([&] { m.showModifyBanner(); return 0; });
    const std::vector<std::string> events = TakeEvents(*m.testApi);
    ASSERT_EQ(1u, ScreenLines(events).size());
    std::string all;
    for (const std::string& e : events)
        all += e + "\n";
    // One screen alone could be any message; the file name among the events shows that it was the
    // banner.
    EXPECT_NE(std::string::npos, all.find("modify_banner.png")) << all;
    ::unlink(banner().c_str());
}

}  // namespace
