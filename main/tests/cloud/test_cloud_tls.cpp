// The cloud client's transfers against cabsim on verified TLS: the JSON
// post and its answer, refused certificates, the resumable download with
// its checks, redirects, the bound of an answer, stalls and cut bodies.
#include "cabsim_fixture.h"

#include <fstream>

namespace {

// The letters make a misplaced piece visible: 7 and 26 share no factor, so each run of 26 bytes
// holds every letter, and i / 26 shifts the next run by one. Byte 0 is 'a', byte 1 is 'h', byte 26
// is 'b', and the pattern repeats only after 676 bytes.
std::string Bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

const char kBasic[] = "Basic a2VtbzpRbTdyVHoyTHBXOXhLYzRWbkg4c1lkM0JmSjZnUnQxRQ==";

}  // namespace

TEST_F(CabsimTest, JsonPostCarriesTheCredentialsAndAnErrorStatusIsACompletedTransfer)
{
    link("eth0", "1", "up");
    HttpsExchange c;
    const std::string body = "{\"uuid\":\"u-1\"}";
    ASSERT_EQ(0, c.sendData(body, c.urlPoll, true));
    EXPECT_EQ(0, c.analizeAnswer(c.getAnswer()));

    // sendData reports on the transfer and analizeAnswer on the content: the 500 still gives 0,
    // and the refusal shows only as 5 from the kept body.
    script({{"POST /orvikat/registration_report/v1", {{"status", 500}, {"body", "{\"result\":\"REQUEST_FAILURE\"}"}}}});
    EXPECT_EQ(0, c.sendData(body, c.getUrlRegistrationReport(), true));
    EXPECT_EQ("{\"result\":\"REQUEST_FAILURE\"}", c.getAnswer());
    EXPECT_EQ(5, c.analizeAnswer(c.getAnswer()));
    // Without the keep flag the store keeps the last kept answer.
    EXPECT_EQ(0, c.sendData(body, c.urlPoll, false));
    EXPECT_EQ("{\"result\":\"REQUEST_FAILURE\"}", c.getAnswer());

    const std::vector<nlohmann::json> got = requests();
    // The error answer and the unkept answer were posts too, so the log holds three, with the
    // report at index 1.
    ASSERT_EQ(3u, got.size());
    for (const nlohmann::json& r : got) {
        EXPECT_EQ("POST", r.at("method"));
        EXPECT_EQ("hub.cabinet.test", r.at("sni"));
        EXPECT_EQ(kBasic, r.at("headers").value("Authorization", ""));
        EXPECT_EQ("application/json", r.at("headers").value("Content-Type", ""));
        EXPECT_EQ(body, r.at("body"));
    }
    EXPECT_EQ("/orvikat/registration_report/v1", got[1].at("path"));
}

TEST_F(CabsimTest, CredentialsGoOnlyToTheConfiguredCloudHosts)
{
    link("eth0", "1", "up");
    HttpsExchange c;
    // This host is not among the configured ones. The post still completes; only the Authorization
    // header is held back.
    EXPECT_EQ(0, c.sendData("{}", url("elsewhere", "/orvikat/poll/v3"), true));
    const std::vector<nlohmann::json> got = requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_FALSE(got[0].at("headers").contains("Authorization"));
}

TEST_F(CabsimTest, ACertificateOfAnotherCaOrForAnotherNameIsRefusedBeforeAnythingIsSent)
{
    link("eth0", "1", "up");
    for (const char* hub : {"ca2", "wrongname"}) {
        // The client takes its host names from the settings when it is built, so each pass deploys
        // first and then makes a new client.
        deploy(settings(std::string("hubName=") + hub + "\n"));
        HttpsExchange c;
        // The log starts afresh for each host, or the second pass could be satisfied by the lines
        // of the first.
        FreshLogDb(logPath());
        EXPECT_EQ(255, c.sendData("{}", c.urlPoll, true)) << hub;
        EXPECT_EQ("", c.getAnswer()) << hub;
        // libcurl's own words on the certificate reach the log.
        EXPECT_TRUE(logged("ERROR from server: (60) ")) << hub;
        EXPECT_TRUE(logged("certificate") || logged("subject name")) << hub;
    }
    // Checked after both hosts: the handshake failed each time, so no HTTP request was ever
    // recorded.
    EXPECT_TRUE(requests().empty());
}

TEST_F(CabsimTest, DownloadResumesACutTransferWithTheRangeHeld)
{
    link("eth0", "1", "up");
    const std::string file = Bytes(5000);
    serve("updates/varno.tar", file);
    struct Case {
        const char* name;
        // An array scripts the answers to successive requests, and an empty object in it leaves
        // that request to the normal service.
        nlohmann::json answers;
        int result;
        size_t requests;
    };
    // All cases lose the first transfer at byte 1000. A proper part adds the other 4000 bytes, and
    // a repeated whole body must still end as 5000 bytes, not 6000. Whole bodies cut at 1000 again
    // never get further, so the client gives up after six requests. A part from 500 when 1000 was
    // asked for fails at once, without a third request.
    const Case cases[] = {
        {"resumed part", nlohmann::json::array({{{"cut", 1000}}, nlohmann::json::object()}), 0, 2},
        {"Range ignored, the whole body", nlohmann::json::array({{{"cut", 1000}}, {{"ignore_range", true}}}), 0, 2},
        {"cuts without progress", nlohmann::json::array({{{"cut", 1000}}, {{"ignore_range", true}, {"cut", 1000}}}),
         255, 6},
        {"part starting elsewhere", nlohmann::json::array({{{"cut", 1000}}, {{"range_from", 500}}}), 255, 2},
    };
    for (const Case& k : cases) {
        // The request log grows over all cases, so the entries that were there before are counted
        // here and dropped below.
        const size_t before = requests().size();
        script({{"/files/updates/*", k.answers}});
        HttpsExchange c;
        EXPECT_EQ(k.result, c.downloadInThread(url("upd", "/files/updates/varno.tar"))) << k.name;
        std::vector<nlohmann::json> got = requests();
        got.erase(got.begin(), got.begin() + static_cast<long>(before));
        ASSERT_EQ(k.requests, got.size()) << k.name;
        for (const nlohmann::json& r : got)
            EXPECT_EQ("b83e0f27-6d1a-7c95-e2b4-90a7f5c3d618", r.at("headers").value("X-PRODUCT-TOKEN", "")) << k.name;
        EXPECT_FALSE(got[0].at("headers").contains("Range")) << k.name;
        // The range starts at the number of bytes held. Its end, 6000, lies past the last byte of
        // the file, 4999.
        EXPECT_EQ("bytes=1000-6000", got[1].at("headers").value("Range", "")) << k.name;
        if (k.result == 0) {
            EXPECT_EQ(file, ReadWholeFile(root_.at("/download/varnoUpdate.tar"))) << k.name;
            // After a download the answer is the size in decimal, not the content; after a failure
            // it is empty.
            EXPECT_EQ("5000", c.getAnswer()) << k.name;
        } else {
            EXPECT_EQ("", c.getAnswer()) << k.name;
        }
    }
}

TEST_F(CabsimTest, DownloadFailsOnAnEmptyFileAnEmptyUrlAndAPlainHttpUrl)
{
    link("eth0", "1", "up");
    HttpsExchange c;
    script({{"/files/updates/*", {{"body", ""}}}});
    EXPECT_EQ(255, c.downloadInThread(url("upd", "/files/updates/empty.tar")));
    EXPECT_EQ(255, c.downloadInThread(""));
    EXPECT_TRUE(logged("Ошибка, пустая строка URL!"));
    EXPECT_EQ(255, c.downloadInThread("http://127.0.0.1:" + std::to_string(prodPort()) + "/mac"));
    // Only the empty file was asked for: the empty URL and the plain HTTP one are refused before a
    // request goes out.
    EXPECT_EQ(1u, requests().size());
}

TEST_F(CabsimTest, BadAnswersFailAndKeepNothing)
{
    link("eth0", "1", "up");
    // The limit is static and so shared by all clients; one second keeps the stall case short.
    HttpsExchange::stallSeconds = 1;
    struct Case {
        const char* name;
        nlohmann::json answer;
    };
    // The size case is one byte over the bound, 16777217. The cut and stall cases deliver the
    // start of a body, 10 and 4 bytes, which must not be kept as an answer.
    const Case cases[] = {
        {"redirect to plain HTTP", {{"status", 302}, {"location", "http://hub.cabinet.test/orvikat/poll/v3"}}},
        {"redirect to a badly certified host",
         {{"status", 302}, {"location", "https://wrongname.cabinet.test/orvikat/poll/v3"}}},
        {"over 16 MB", {{"size", (16 << 20) + 1}}},
        {"cut body", {{"body", "{\"result\":\"OK\",\"data\":\"...\"}"}, {"cut", 10}}},
        {"stall", {{"body", "{\"result\":\"OK\"}"}, {"stall", true}, {"stall_after", 4}}},
        {"no answer", {{"empty", true}}},
    };
    // One client serves all cases with the keep flag on, so a fragment kept in one of them would
    // show.
    HttpsExchange c;
    for (const Case& k : cases) {
        script({{"POST /orvikat/poll/v3", k.answer}});
        EXPECT_EQ(255, c.sendData("{}", c.urlPoll, true)) << k.name;
        EXPECT_EQ("", c.getAnswer()) << k.name;
    }
}

TEST_F(CabsimTest, ProbeIsFalseOnANotFoundPage)
{
    // Unlike sendData, which counts an error status as a completed transfer, the probe takes a 404
    // as failure.
    const std::string missing = "http://127.0.0.1:" + std::to_string(prodPort()) + "/nothing";
    EXPECT_FALSE(HttpsExchange::checkWebSite(missing, 5));
    EXPECT_TRUE(logged("[http_code: 404]"));
}
