// The cloud client's endpoints: the URL table of either cloud from the
// deployment's host settings, its listing, and hub mode's method paths and
// rewrite.
#include "cloud_fixture.h"
#include "testsupport/log_db.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// The site and the update site are different domains, and so are the production and beta names, so
// a URL built from the wrong setting cannot match by chance.
const char* const kHosts =
    "hubName=hub\nhubNameBeta=hubbeta\nupdateName=upd\nupdateNameBeta=updbeta\n"
    "siteServer=cabinet.test\nupdateSiteServer=files.test\n";

}  // namespace

TEST_F(CloudTest, UrlTableFollowsTheSelectedCloudAndTheStoreUrlsStayOnProduction)
{
    deploy(kHosts);
    HttpsExchange c;
    // Each row points at the client's own string, so one table serves both passes: it reads
    // whatever urlsInit has just written there.
    struct Url {
        const std::string* member;
        const char* production;
        const char* beta;
    };
    // The strings are compared whole, including the port, which only some of them carry. The
    // configuration and image URLs are the same in both columns, since they stay on the production
    // host. urlUpdate alone lies under the update site's domain and does change with the cloud.
    const Url urls[] = {
        {&c.urlStatistics, "https://hub.cabinet.test:443/orvikat/stats", "https://hubbeta.cabinet.test:443/orvikat/stats"},
        {&c.urlSearchProduct, "https://hub.cabinet.test/kemo/v1/search_product/v2",
         "https://hubbeta.cabinet.test/kemo/v1/search_product/v2"},
        {&c.urlLogs, "https://hub.cabinet.test:443/kemo/upload/v1/", "https://hubbeta.cabinet.test:443/kemo/upload/v1/"},
        {&c.urlConfigs, "https://upd.cabinet.test:443/v2/projects/varno/products/tarvel/configs",
         "https://upd.cabinet.test:443/v2/projects/varno/products/tarvel/configs"},
        {&c.urlUpdate, "https://upd.files.test/v2/projects/varno/products/tarvel/updates/",
         "https://updbeta.files.test/v2/projects/varno/products/tarvel/updates/"},
        {&c.urlImageUpdate, "https://upd.cabinet.test/v2/projects/varno/products/current_image/updates/",
         "https://upd.cabinet.test/v2/projects/varno/products/current_image/updates/"},
        {&c.urlHandshake, "https://hub.cabinet.test/orvikat/handshake/v2", "https://hubbeta.cabinet.test/orvikat/handshake/v2"},
        {&c.urlRegistrationReport, "https://hub.cabinet.test/orvikat/registration_report/v1",
         "https://hubbeta.cabinet.test/orvikat/registration_report/v1"},
        {&c.urlKktRegistrationInfo, "https://hub.cabinet.test/orvikat/kkt_register_info/v1",
         "https://hubbeta.cabinet.test/orvikat/kkt_register_info/v1"},
        {&c.urlPoll, "https://hub.cabinet.test/orvikat/poll/v3", "https://hubbeta.cabinet.test/orvikat/poll/v3"},
        {&c.urlCountersReport, "https://hub.cabinet.test/orvikat/counters_report/v1",
         "https://hubbeta.cabinet.test/orvikat/counters_report/v1"},
        {&c.urlReceipt, "https://hub.cabinet.test/orvikat/purchase_document_report/v3",
         "https://hubbeta.cabinet.test/orvikat/purchase_document_report/v3"},
        {&c.urlMoneyDocumentReport, "https://hub.cabinet.test/orvikat/money_document_report/v1",
         "https://hubbeta.cabinet.test/orvikat/money_document_report/v1"},
        {&c.urlShiftDocumentReport, "https://hub.cabinet.test/orvikat/shift_document_report/v1",
         "https://hubbeta.cabinet.test/orvikat/shift_document_report/v1"},
        {&c.urlOfdRegister, "https://hub.cabinet.test/orvikat/ofd_register/v1",
         "https://hubbeta.cabinet.test/orvikat/ofd_register/v1"},
        {&c.urlOfdRegistrationStatus, "https://hub.cabinet.test/orvikat/ofd_registration_status/v1",
         "https://hubbeta.cabinet.test/orvikat/ofd_registration_status/v1"},
        {&c.urlOfdSign, "https://hub.cabinet.test/orvikat/ofd_sign/v1", "https://hubbeta.cabinet.test/orvikat/ofd_sign/v1"},
        {&c.urlReloadProducts, "https://hub.cabinet.test/orvikat/reload_products/v1",
         "https://hubbeta.cabinet.test/orvikat/reload_products/v1"},
        {&c.urlRequestMrpTables, "https://hub.cabinet.test/orvikat/request_mrp_tables/v1",
         "https://hubbeta.cabinet.test/orvikat/request_mrp_tables/v1"},
        {&c.urlCashInfoReport, "https://hub.cabinet.test/orvikat/cash_info_report/v1",
         "https://hubbeta.cabinet.test/orvikat/cash_info_report/v1"},
        {&c.urlAddToCabinet, "https://hub.cabinet.test/orvikat/register/v1", "https://hubbeta.cabinet.test/orvikat/register/v1"},
        {&c.urlDelFromCabinet, "https://hub.cabinet.test/orvikat/unregister/v1",
         "https://hubbeta.cabinet.test/orvikat/unregister/v1"},
        {&c.urlWhoAmI, "https://hub.cabinet.test/orvikat/who_am_i/v1", "https://hubbeta.cabinet.test/orvikat/who_am_i/v1"},
    };
    // Ties the table to the count in the listing: 23 URLs less the configuration store are 22, and
    // the two labels make 24. A new row changes both numbers.
    ASSERT_EQ(23u, sizeof urls / sizeof urls[0]);
    // Beta comes first and production second, so the second pass also shows that urlsInit replaces
    // every URL of the cloud chosen before.
    for (const bool production : {false, true}) {
        // Each pass needs an empty log, as the lines of two listings would be counted together.
        FreshLogDb(logPath());
        c.urlsInit(production);
        for (const Url& u : urls)
            EXPECT_EQ(production ? u.production : u.beta, *u.member) << production;
        // The listing: the two labels in use and 22 URLs, without the
        // configuration store.
        std::vector<std::string> listed;
        // Log records may still be waiting to be written, so they are flushed before the database
        // is read.
        flushLogDb_c();
        // The listing's lines are told from other log records by their leading tab.
        for (const auto& row : testsupport::ReadLogDb(logPath()))
            if (!row.second.empty() && row.second[0] == '\t')
                listed.push_back(row.second);
        ASSERT_EQ(24u, listed.size()) << production;
        // A line is a tab, 30 columns, a colon and 100 columns, 132 characters in all, so 160
        // bytes hold it with its terminator. The label is padded on the right and the value on the
        // left.
        char first[160], poll[160];
        std::snprintf(first, sizeof first, "\t%-30s:%100s", "Hub name", production ? "hub" : "hubbeta");
        std::snprintf(poll, sizeof poll, "\t%-30s:%100s", "Poll", c.urlPoll.c_str());
        // The order of the listing is fixed too: the hub name comes first and the poll URL stands
        // at index 11, counted from 0.
        EXPECT_EQ(first, listed[0]);
        EXPECT_EQ(poll, listed[11]);
        for (const std::string& line : listed)
            EXPECT_EQ(std::string::npos, line.find("/configs")) << line;
    }
    EXPECT_EQ("cabinet.test", c.getSiteServer());
    EXPECT_EQ(c.urlReceipt, c.getUrlReceipt());
    EXPECT_EQ(c.urlUpdate, c.getUrlUpdate());
    EXPECT_EQ("TARVEL", c.getUpModelName());
    c.setSenderEmail("shop@example.test");
    EXPECT_EQ("shop@example.test", c.getSenderEmail());
}

TEST_F(CloudTest, UndeployedHostsLieUnderInvalidAndTheUpdateDomainFollowsTheSite)
{
    // Built before anything is deployed, this client falls back to the reserved .invalid domain,
    // which never resolves, so a device without settings reaches no real host.
    HttpsExchange undeployed;
    EXPECT_EQ("https://hub.cloud.invalid/orvikat/poll/v3", undeployed.urlPoll);
    // Only the site is set here. The update host keeps its default name, and its domain comes from
    // siteServer because updateSiteServer is absent. A new client is needed to see the settings.
    deploy("siteServer=cabinet.test\n");
    HttpsExchange c;
    EXPECT_EQ("https://update.cabinet.test/v2/projects/varno/products/tarvel/updates/", c.urlUpdate);
}

TEST_F(CloudTest, MethodNameOfARealUrl)
{
    HttpsExchange c;
    // The first row contains both "stats" and "update", and the statistics name wins. An update
    // address keeps its whole path behind "/update". The ordinary methods keep only name and
    // version, so poll/v3 loses its "/orvikat" prefix. A missing version or a slash after it gives
    // an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"https://hub.x/orvikat/stats/update", "/stats"},
        {"http://prod.x/v2/test/start", "/v2/test/start"},
        {"http://prod.x/v2/test/finish", "/v2/test/finish"},
        {"https://upd.x/v2/projects/varno/products/tarvel/updates/", "/update/v2/projects/varno/products/tarvel/updates/"},
        {"https://hub.x/orvikat/ofd_sign/v1", "/ofd_sign/v1"},
        {"https://hub.x/orvikat/poll/v3", "/poll/v3"},
        {"https://hub.x/kemo/v1/search_product/v2", "/search_product/v2"},
        {"https://hub.x/orvikat/ofd_sign", ""},
        {"https://hub.x/orvikat/poll/v3/", ""},
    };
    for (const auto& c2 : cases)
        EXPECT_EQ(c2.second, c.methodNameGet(c2.first)) << c2.first;
    // The last two rows have no method name, and this line in the log is the trace they leave.
    EXPECT_TRUE(logged("Method don't found!"));
}

TEST_F(CloudTest, HubModeRewriteSortsTheKeysAndReplacesRealUrl)
{
    HttpsExchange c;
    c.setHubModeUrl("http://127.0.0.1:9");
    struct Case {
        const char* body;
        bool ok;
        const char* bodyAfter;
        const char* urlAfter;
    };
    // The new address is the hub mode URL followed by the method name. In the first row the old
    // real_url gives way to the address asked for, and the keys are sorted at both levels. An
    // empty body stays empty while its URL is still rewritten. Text that cannot be parsed returns
    // false and leaves both strings as they were.
    const Case cases[] = {
        {"{\"uuid\":\"u\",\"real_url\":\"old\",\"data\":{\"b\":1,\"a\":2}}", true,
         "{\n    \"data\": {\n        \"a\": 2,\n        \"b\": 1\n    },\n    \"real_url\": "
         "\"https://hub.x/orvikat/poll/v3\",\n    \"uuid\": \"u\"\n}",
         "http://127.0.0.1:9/poll/v3"},
        {"", true, "", "http://127.0.0.1:9/poll/v3"},
        {"not json", false, "not json", "https://hub.x/orvikat/poll/v3"},
    };
    for (const Case& k : cases) {
        // Both arguments are changed in place, so every case starts from its own copies.
        std::string body = k.body, url = "https://hub.x/orvikat/poll/v3";
        EXPECT_EQ(k.ok, c.hubModeAddRealUrl(body, url)) << k.body;
        EXPECT_EQ(k.bodyAfter, body) << k.body;
        EXPECT_EQ(k.urlAfter, url) << k.body;
    }
}
