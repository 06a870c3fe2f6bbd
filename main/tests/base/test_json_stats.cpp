// The configuration and statistics document and the JSON form of the list of
// fiscal storage numbers.
#include "EncodeConvertor.h"
#include "config.h"
#include "constants.h"
#include "json.h"
#include "log_root_test.h"
#include "net.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the real network with two fixed answers, so that the document's link-dependent
// parts do not hinge on the machine the tests run on.
class LinksNet : public Net {
public:
    LinksNet(bool eth, bool wlan) : eth_(eth), wlan_(wlan) {}
    bool ethIsReady() override { return eth_; }
    bool wlanIsReady() override { return wlan_; }

private:
    bool eth_, wlan_;
};

class StatsDocTest : public LogRootTest {
protected:
    // The document of `cfg` with these links up; the builder's result in `rc`.
    nlohmann::json build(Config& cfg, bool eth, bool wlan, const JSON::UpdateInfo& update, int& rc,
                         std::string* text = nullptr)
    {
        JSON json;
        // The document builder asks this member about the links, so it has to be replaced before
        // jsonCfgCreate runs. The JSON object owns the substitute.
        json.net = std::make_unique<LinksNet>(eth, wlan);
        std::string out;
        rc = json.jsonCfgCreate(&cfg, update, out);
        if (text)
            *text = out;
        // A refused build leaves the text empty, and parsing an empty text would throw. A null
        // document is returned instead, and the caller tells the cases apart by rc.
        return out.empty() ? nlohmann::json() : nlohmann::json::parse(out);
    }
    // The least a document needs here is the UUID, since the builder refuses an empty one. The
    // organization name is put in as CP866, the encoding the configuration holds, so that the
    // UTF-8 check has a conversion to observe.
    static void fill(Config& cfg)
    {
        cfg.UUID = "4f1e2d3c-0000-4000-8000-00000000abcd";
        cfg.ORGANIZATION_NAME = toCp866("ООО Ромашка");
        cfg.NET_PASS = "wifi-secret-77";
        cfg.NET_WIFI_NAME = "shop";
        cfg.KKT_PLANT_NUM = "0000000001";
    }
};

TEST_F(StatsDocTest, TopLevelKeysComeInByteOrderAndTextsInUtf8)
{
    Config cfg;
    fill(cfg);
    int rc = 0;
    std::string text;
    const nlohmann::json doc = build(cfg, false, false, {}, rc, &text);
    ASSERT_EQ(JSON::STAT_DONE, rc);
    std::vector<std::string> keys;
    // The parsed object walks its keys in sorted order whatever the text looked like. This loop
    // therefore settles which keys exist, and the order as written is checked on the text itself.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ((std::vector<std::string>{"data", "kkt_model", "kkt_readable_model", "model", "readable_model", "uuid",
                                        "version"}),
              keys);
    // The text as written keeps that order, indented by four blanks.
    EXPECT_LT(text.find("\"data\""), text.find("\"kkt_model\""));
    EXPECT_NE(std::string::npos, text.find("\n    \"uuid\": \"" + cfg.UUID + "\""));
    EXPECT_EQ("ООО Ромашка", doc["data"]["user_info"]["organization_name"]);
    EXPECT_EQ(VERSION_FOR_STAT, doc["version"]);
    EXPECT_EQ(modelName, doc["kkt_readable_model"]);
    // One array of the addresses inside an array.
    ASSERT_TRUE(doc["data"]["net_ip"].is_array());
    ASSERT_EQ(1u, doc["data"]["net_ip"].size());
    EXPECT_TRUE(doc["data"]["net_ip"][0].is_array());
}

TEST_F(StatsDocTest, OptionalPartsFollowStageLinksDateAndUpdate)
{
    // One configuration and the optional parts expected from it. The date is read as day, month,
    // year: "150326" gives 2026-03-15, while all zeros, five digits or an empty text give no date.
    // The fn_flags part appears only at stage 2, and "update" needs both of its texts to be
    // non-empty.
    struct Case {
        const char* name;
        int64_t stage;
        bool eth, wlan;
        std::string validBefore;
        JSON::UpdateInfo update;
        bool fnFlags, hasEth, hasWlan;
        const char* expire;  // null: none
        bool hasUpdate;
    } cases[] = {
        {"training, no link", 0, false, false, "150326", {}, false, false, false, "2026-03-15T10:01:21", false},
        {"fiscal, Ethernet", 2, true, false, "000000", {"LOADED", "2.31.0"}, true, true, false, nullptr, true},
        {"ENVD, Wi-Fi", 1, false, true, "15032", {"LOADED", ""}, false, false, true, nullptr, false},
        {"both links", 2, true, true, "", {"", "2.31.0"}, true, true, true, nullptr, false},
    };
    for (const Case& c : cases) {
        Config cfg;
        fill(cfg);
        cfg.STAGE = c.stage;
        cfg.fnValidBefore = c.validBefore;
        // Index 1 is the flag reported as resources_exhastion. The others are left alone, so
        // immediate_replacement must come out false.
        cfg.FS_FLAGS[1] = 1;
        int rc = 0;
        // If the build failed, taking "data" from the null document yields null and does not
        // throw, so the assertion on rc gets to report the failure with the row's name.
        const nlohmann::json data = build(cfg, c.eth, c.wlan, c.update, rc)["data"];
        ASSERT_EQ(JSON::STAT_DONE, rc) << c.name;
        EXPECT_EQ(c.fnFlags, data.contains("fn_flags")) << c.name;
        if (c.fnFlags) {
            EXPECT_EQ(true, data["fn_flags"]["resources_exhastion"]) << c.name;
            EXPECT_EQ(false, data["fn_flags"]["immediate_replacement"]) << c.name;
        }
        EXPECT_EQ(c.hasEth, data.contains("eth")) << c.name;
        EXPECT_EQ(c.hasWlan, data.contains("wlan")) << c.name;
        EXPECT_EQ(c.expire != nullptr, data.contains("kkt_expire_date")) << c.name;
        // The document is const, and looking up a missing key in a const object is not allowed, so
        // the value is read only where it is expected.
        if (c.expire) {
            EXPECT_EQ(c.expire, data["kkt_expire_date"]) << c.name;
        }
        EXPECT_EQ(c.hasUpdate, data.contains("update")) << c.name;
        EXPECT_EQ(JSON::getStageName(c.stage), data["main_info"]["stage"]) << c.name;
    }
}

TEST_F(StatsDocTest, WifiPasswordGoesOutButNeverIntoTheLog)
{
    // The level is lowered to debug so that the detailed lines are written as well and the search
    // for the password covers them.
    setLogLevel_c(LOGSTORE_DEBUG);
    Config cfg;
    fill(cfg);
    int rc = 0;
    const nlohmann::json doc = build(cfg, false, true, {}, rc);
    ASSERT_EQ(JSON::STAT_DONE, rc);
    EXPECT_EQ("wifi-secret-77", doc["data"]["wlan"]["net_pass"]);
    // Finding this line shows that the builder did log, which gives the absence checked next its
    // meaning.
    EXPECT_TRUE(logged("Statistics Json is complite"));
    EXPECT_FALSE(logged("wifi-secret-77"));
}

TEST_F(StatsDocTest, EmptyUuidOrMissingConfigurationBuildsNothing)
{
    Config cfg;
    int rc = 0;
    // The old content shows that a refused build empties the caller's text instead of leaving it
    // untouched.
    std::string text = "old";
    build(cfg, true, true, {}, rc, &text);
    EXPECT_EQ(JSON::STAT_NO_UUID, rc);
    EXPECT_TRUE(text.empty());
    JSON json;
    EXPECT_EQ(JSON::STAT_NULL, json.jsonCfgCreate(nullptr, {}, text));
}

TEST(FsTableJson, WritesOneMemberALineAndReadsUpToTheFirstGap)
{
    const std::vector<std::string> none;
    EXPECT_EQ("{\n}\n", JSON::fs_table_JSON(&none));
    const std::vector<std::string> two = {"9999078900001234", "9999078900005678"};
    EXPECT_EQ("{\n    \"FS NUMBER #1\": \"9999078900001234\",\n    \"FS NUMBER #2\": \"9999078900005678\"\n}\n",
              JSON::fs_table_JSON(&two));
    EXPECT_EQ(two, JSON::fs_table_get(JSON::fs_table_JSON(&two)));
    // Reading starts at #1 and stops at the first number that is missing or empty. In the first
    // row #3 is missing, so "d" under #4 is not reached; in the second the empty #1 ends the list
    // at once, although #2 has a value.
    const struct {
        const char* text;
        std::vector<std::string> list;
    } reads[] = {
        {"{\"FS NUMBER #1\": \"a\", \"FS NUMBER #2\": \"b\", \"FS NUMBER #4\": \"d\"}", {"a", "b"}},
        {"{\"FS NUMBER #1\": \"\", \"FS NUMBER #2\": \"b\"}", {}},
        {"{}", {}},
    };
    for (const auto& r : reads)
        EXPECT_EQ(r.list, JSON::fs_table_get(r.text)) << r.text;
}

}  // namespace
