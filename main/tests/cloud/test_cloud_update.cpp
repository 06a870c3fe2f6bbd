// The statistics document's post, the update query and the bounded download
// of a release, against cabsim on verified TLS.
#include "cabsim_fixture.h"
#include "file_limit.h"
#include "config.h"
#include "constants.h"

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The trailing slash matters: the version is appended to this path directly.
const std::string kUpdatePath = "/v2/projects/varno/products/tarvel/updates/";

class CloudUpdateTest : public CabsimTest {
protected:
    // Picks the logged requests whose path matches exactly, in order of arrival. An entry without
    // a path is passed over instead of throwing.
    std::vector<json> requestsTo(const std::string& path)
    {
        std::vector<json> out;
        for (const json& r : requests())
            if (r.value("path", "") == path)
                out.push_back(r);
        return out;
    }
    // Builds the service's answer offering one patch. The extra pair of braces around the patch
    // makes "patches" an array of one object; without it the version and the file would be members
    // of "patches" itself.
    static std::string patch(const std::string& version, const std::string& url)
    {
        return json{{"status", 0},
                    {"data",
                     {{"patches",
                       {{{"version", {{"to", version}}}, {"file", {{"url", url}, {"md5", "0123"}, {"size", 10}}}}}}}}}
            .dump();
    }
};

}  // namespace

TEST_F(CloudUpdateTest, StatisticsDocumentReachesTheStatisticsServiceAndAnEmptyUuidPostsNothing)
{
    link("eth0", "1", "up");
    HttpsExchange c;
    Config cfg;
    cfg.UUID = "reg-5";
    ASSERT_EQ(JSON::STAT_DONE, c.sendStatistics(&cfg, {"LOADED", "2.31.0"}));
    std::vector<json> posts = requestsTo("/orvikat/stats");
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("POST", posts[0].value("method", ""));
    const std::string body = posts[0].value("body", "");
    const json doc = json::parse(body);
    EXPECT_EQ("reg-5", doc["uuid"]);
    // Only eth0 was given a link, so the document has a wired section and no wireless one.
    EXPECT_TRUE(doc["data"].contains("eth"));
    EXPECT_FALSE(doc["data"].contains("wlan"));
    EXPECT_FALSE(doc["data"].contains("fn_flags"));
    EXPECT_EQ("LOADED", doc["data"]["update"]["status"]);
    // As sent: the top-level keys in byte order.
    size_t at = 0;
    // The document is indented by four spaces, so a line break, exactly four spaces and the key
    // match only at the top level; a nested key of the same name stands deeper. Each position
    // found must not lie before the previous one.
    for (const char* key : {"\"data\"", "\"kkt_model\"", "\"kkt_readable_model\"", "\"model\"", "\"readable_model\"",
                            "\"uuid\"", "\"version\""}) {
        const size_t next = body.find(std::string("\n    ") + key);
        ASSERT_NE(std::string::npos, next) << key;
        EXPECT_LE(at, next) << key;
        at = next;
    }
    // An error status is a completed transfer; the answer is not read.
    script({{"POST /orvikat/stats", {{"status", 500}, {"body", "oops"}}}});
    EXPECT_EQ(JSON::STAT_DONE, c.sendStatistics(&cfg, {}));
    cfg.UUID.clear();
    EXPECT_EQ(JSON::STAT_NO_UUID, c.sendStatistics(&cfg, {}));
    EXPECT_EQ(JSON::STAT_NULL, c.sendStatistics(nullptr, {}));
    // Two posts in all, the accepted one and the one answered 500. The empty UUID and the null
    // configuration returned their codes without sending.
    EXPECT_EQ(2u, requestsTo("/orvikat/stats").size());
}

TEST_F(CloudUpdateTest, UpdateQueryOffersOnlyANewerReadableRelease)
{
    link("eth0", "1", "up");
    const std::string base = url("upd", kUpdatePath);
    // The client asks at the base address with its own version appended, so this is the path to
    // script and to look up.
    const std::string running = kUpdatePath + varno_cur_version;
    // Versions compare by number: 2.30.10 is newer than the running 2.30.0. A release that is not
    // offered is still read into the record, as 3.0 shows. The 400-letter address gives 170, and
    // 250 is a mark for any nonzero code.
    const struct {
        const char* name;
        json answer;  // null: cabsim's own "{}"
        int rc;
        bool available;
        const char* version;
    } cases[] = {
        {"no release", nullptr, 0, false, ""},
        {"an empty body", {{"body", ""}}, 0, false, ""},
        {"a newer patch", {{"body", patch("2.30.10", "https://upd.cabinet.test/files/u.tar")}}, 0, true, "2.30.10"},
        {"the running one", {{"body", patch(varno_cur_version, "https://u/a.tar")}}, 0, false, "2.30.0"},
        {"3.0 is never newer", {{"body", patch("3.0", "https://u/a.tar")}}, 0, false, "3.0"},
        {"an over-long address", {{"body", patch("2.31.0", "https://u/" + std::string(400, 'a'))}}, 170, false, ""},
        {"an HTML page", {{"html", true}}, 250, false, ""},
    };
    for (const auto& c : cases) {
        // An empty script puts cabsim back to its own answers, so nothing of an earlier case
        // remains.
        if (c.answer.is_null())
            script(json::object());
        else
            script({{"GET " + running, c.answer}});
        HttpsExchange cloud;
        Config cfg;
        cfg.UUID = "reg-6";
        JSONUpdate record;
        bool available = false;
        const int rc = cloud.sendUpdate(base, &available, record, &cfg);
        // The HTML page only has to fail; its exact code is left open.
        if (c.rc == 250) {
            EXPECT_NE(0, rc) << c.name;
        } else {
            EXPECT_EQ(c.rc, rc) << c.name;
        }
        EXPECT_EQ(c.available, available) << c.name;
        // The record is compared only after success, because the failing rows state no version for
        // it.
        if (c.rc == 0) {
            EXPECT_STREQ(c.version, record.version) << c.name;
        }
        // Requests pile up over the cases, so the last entry is the one that belongs to this case.
        const std::vector<json> got = requestsTo(running);
        ASSERT_FALSE(got.empty()) << c.name;
        EXPECT_EQ("reg-6", got.back()["headers"].value("uuid", "")) << c.name;
        EXPECT_FALSE(got.back()["headers"].value("X-PRODUCT-TOKEN", "").empty()) << c.name;
    }
}

TEST_F(CloudUpdateTest, BoundedDownloadResumesACutButStopsPastItsBoundOrStalled)
{
    link("eth0", "1", "up");
    const std::string file(20000, 'r');
    serve("updates/rel.tar", file);
    const std::string path = root_.at("/download/rel.part");
    HttpsExchange c;
    // The first answer breaks off at 7000 bytes and the second is normal, so a complete file
    // proves that the download went on after the cut.
    script({{"/files/updates/*", json::array({{{"cut", 7000}}, json::object()})}});
    // The bound is inclusive: 20000 bytes pass under a bound of 20000, and the same file fails
    // under 19999.
    EXPECT_EQ(0, c.downloadTo(url("upd", "/files/updates/rel.tar"), path, 20000));
    EXPECT_EQ(file, ReadWholeFile(path));
    script(json::object());
    EXPECT_EQ(255, c.downloadTo(url("upd", "/files/updates/rel.tar"), path, 19999));
    EXPECT_TRUE(logged("more bytes than announced"));
    EXPECT_EQ(255, c.downloadTo("", path, 0));
    // A transfer that stops sending fails once its stall time is up.
    HttpsExchange::stallSeconds = 1;
    script({{"/files/updates/*", {{"stall", true}, {"stall_after", 10}}}});
    EXPECT_EQ(255, c.downloadTo(url("upd", "/files/updates/rel.tar"), path, 20000));
    // The stall limit is static, so it is put back for the transfers that follow.
    HttpsExchange::stallSeconds = 60;
    // A disk that fills during the transfer: the download fails.
    script(json::object());
    ::unlink(path.c_str());
    // The file may grow to 4096 bytes and the release has 20000, so writing has to fail on the
    // way, and the download must report that instead of a short file.
    EXPECT_EQ(255, UnderFileLimit(4096, [&] { return c.downloadTo(url("upd", "/files/updates/rel.tar"), path, 20000); }));
}
