// The cloud client's transfers to plain-HTTP peers (a hub on loopback, the
// production server, the screenshot receiver), the refusals made before any
// transfer, and the redaction of what the log shows.
#include "cloud_fixture.h"
#include "cloud/http_receiver.h"
#include "cloud_log.h"

#include <nlohmann/json.hpp>

// Runs the cloud client against a local HTTP receiver that records what arrives and gives scripted
// answers. In hub mode sendData adds the real address to a JSON body, posts it to the hub, keeps
// the answer for the calling thread when asked, and records the exchange when the static sniffer
// switch is on. With no link up it sends and records nothing. Other tests cover the factory
// request, the file upload and the masking of log text, which is also checked as a plain function.
TEST_F(CloudTest, WithNoLinkUpNothingIsSentOrRecordedAndTheKeptAnswerIsEmpty)
{
    HttpReceiver hub;
    HttpsExchange c;
    c.setHubModeUrl(hub.url());
    HttpsExchange::jsonSnifferEnable = true;
    for (const bool keep : {false, true}) {
        EXPECT_EQ(255, c.sendData("{\"a\":1}", c.urlPoll, keep));
        EXPECT_EQ("", c.getAnswer());
    }
    EXPECT_EQ(255, c.downloadInThread(c.urlUpdate));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(c.snifferDataGet().empty());
    EXPECT_TRUE(logged("NET is not Ready!!! "));
}

TEST_F(CloudTest, HubModeCarriesTheJsonRequestToTheHubWithItsRealUrl)
{
    link("eth0", "1", "up");
    HttpReceiver hub({{500, "{\"result\":\"REQUEST_FAILURE\"}"}});
    HttpsExchange c;
    c.setHubModeUrl(hub.url());
    HttpsExchange::jsonSnifferEnable = true;

    EXPECT_EQ(0, c.sendData("{\"uuid\":\"u-1\",\"data\":{\"z\":1,\"a\":2}}", c.urlPoll, true));
    // An error status is a completed transfer: the verdict is in the answer.
    EXPECT_EQ("{\"result\":\"REQUEST_FAILURE\"}", c.getAnswer());
    // A text that does not parse cannot take the real_url member, so -1 comes back with nothing
    // sent, and the hub counts two requests for the three calls.
    EXPECT_EQ(-1, c.sendData("not json", c.urlPoll, true));
    EXPECT_TRUE(logged("Error add real_url in JSON!"));
    EXPECT_EQ("{\"result\":\"REQUEST_FAILURE\"}", c.getAnswer());  // untouched by a request not made
    EXPECT_EQ(0, c.sendData("", c.urlHandshake, false));

    const std::vector<HttpRequest> got = hub.requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("/poll/v3", got[0].target);
    EXPECT_EQ("application/json", got[0].header("content-type"));
    // Plain HTTP never carries the cloud's credentials.
    EXPECT_EQ("", got[0].header("authorization"));
    const nlohmann::json sent = nlohmann::json::parse(got[0].body);
    EXPECT_EQ(c.urlPoll, sent.at("real_url"));
    // The hub gets the document written anew with an indent of four and sorted keys, so a comes
    // before z although the caller wrote z first.
    EXPECT_EQ(sent.dump(4), got[0].body);
    EXPECT_EQ("/handshake/v2", got[1].target);
    EXPECT_EQ("", got[1].body);

    const auto records = c.snifferDataGet();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(hub.url() + "/poll/v3", records.front().first);
    EXPECT_EQ(got[0].body, records.front().second.first);
    EXPECT_EQ("{\"result\":\"REQUEST_FAILURE\"}", records.front().second.second);
}

TEST_F(CloudTest, TheLogShowsSecretsMaskedAndTheSnifferKeepsThemAsSent)
{
    link("eth0", "1", "up");
    deploy("cloudAuthPassword=pw-Zq81\ncloudProductToken=tok-77aa\n");
    HttpReceiver hub({{200, "{\"result\":\"OK\",\"parameters\":{\"_ssuk\":\"k-5511\"},\"url\":\"https://s/x?_ssuk=k-5511\"}"}});
    HttpsExchange c;
    c.setHubModeUrl(hub.url());
    HttpsExchange::jsonSnifferEnable = true;
    // The body covers several forms of a secret: a value with an escaped quote inside, a number
    // without quotes, a capitalised name with a blank before its colon, and the deployment's token
    // and password within an ordinary member, where only their values can give them away.
    const std::string body = "{\"data\":{\"password\":\"s3cr\\\"et\",\"pin\":4321,\"net_pass\":\"wifi-9\","
                             "\"note\":\"tok-77aa pw-Zq81\",\"Password\" : \"Up-1\"}}";
    ASSERT_EQ(0, c.sendData(body, c.urlPoll, true));
    const std::string text = logText();
    for (const char* secret : {"s3cr", "4321", "wifi-9", "k-5511", "tok-77aa", "pw-Zq81", "Up-1"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    EXPECT_NE(std::string::npos, text.find("\"password\": \"***\""));
    EXPECT_NE(std::string::npos, text.find("\"pin\": ***"));
    EXPECT_NE(std::string::npos, text.find("?_ssuk=***"));
    EXPECT_NE(std::string::npos, text.find("Message from server: "));
    const auto records = c.snifferDataGet();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records.front().second.first.find("wifi-9"));
    EXPECT_NE(std::string::npos, records.front().second.second.find("k-5511"));
}

TEST_F(CloudTest, SendRequestPostsTheTextAsUtf8AndKeepsTheAnswer)
{
    link("eth0", "1", "up");
    HttpReceiver hub({{200, "{\"result\":\"OK\"}"}});
    HttpsExchange c;
    c.setHubModeUrl(hub.url());
    // The text goes in as CP866 and must be posted as UTF-8; sent unconverted, its Cyrillic bytes
    // would make the parse below throw.
    EXPECT_EQ(0, c.sendRequest(CP866_TEXT("{\"name\":\"Касса\"}")));
    EXPECT_EQ("{\"result\":\"OK\"}", c.getAnswer());
    const std::vector<HttpRequest> got = hub.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/registration_report/v1", got[0].target);
    EXPECT_EQ("Касса", nlohmann::json::parse(got[0].body).at("name"));
    EXPECT_TRUE(logged("MESSAGE TO SERVER: {\"name\":\"Касса\"}"));
}

TEST_F(CloudTest, EachThreadReadsTheAnswerOfItsOwnTransfer)
{
    link("eth0", "1", "up");
    HttpReceiver hub({{200, "first"}, {200, "second"}});
    HttpsExchange c;
    c.setHubModeUrl(hub.url());
    ASSERT_EQ(0, c.sendData("{}", c.urlPoll, true));
    std::string other;
    // A transfer in a second thread must not replace the answer kept for the first. The join comes
    // before other is read, so the two threads do not touch it at the same time.
    std::thread([&] {
        c.sendData("{}", c.urlPoll, true);
        other = c.getAnswer();
    }).join();
    EXPECT_EQ("second", other);
    EXPECT_EQ("first", c.getAnswer());
}

TEST_F(CloudTest, GetRequestReplacesTheAnswerWithTheBody)
{
    HttpReceiver prod({{200, "00:11:22:33:44:55"}});
    HttpsExchange c;
    // The factory request makes no link check.
    EXPECT_EQ(0, c.sendGetRequest(prod.url() + "/mac"));
    EXPECT_EQ("00:11:22:33:44:55", c.getAnswer());
    ASSERT_EQ(1u, prod.requests().size());
    EXPECT_EQ("GET", prod.requests()[0].method);
    EXPECT_EQ("/mac", prod.requests()[0].target);
    EXPECT_TRUE(logged("MAC: 00:11:22:33:44:55"));
    // Nobody listens: 255 and an empty answer.
    const int closed = LoopbackFreePort();
    EXPECT_EQ(255, c.sendGetRequest("http://127.0.0.1:" + std::to_string(closed) + "/mac"));
    // The failed request also wipes the MAC fetched before, so a caller cannot take the old answer
    // for a new one.
    EXPECT_EQ("", c.getAnswer());
    EXPECT_TRUE(logged("Ошибка получения MAC от сервера: (7)"));
}

TEST_F(CloudTest, SendFilePostsTheNameAndTheFileAndFailsOnAnErrorStatus)
{
    // The content has a NUL inside, so its length is given: 2 + 1 + 4 = 7. Without it the string
    // would end after "gz" and sending bytes past a NUL would go untested.
    root_.writeFile("/Varno/log.tar.gz", std::string("gz\0data", 7));
    const std::string path = root_.at("/Varno/log.tar.gz");
    struct Case {
        int status;
        int result;
    };
    // Each status gets its own receiver, so requests()[0] belongs to that case. 404 and 500 share
    // the result 22; the log line tells which status it was.
    for (const Case k : {Case{200, 0}, Case{201, 0}, Case{404, 22}, Case{500, 22}}) {
        HttpReceiver store({{k.status, "page"}});
        EXPECT_EQ(k.result, HttpsExchange::sendFile(store.url() + "/upload", path)) << k.status;
        ASSERT_EQ(1u, store.requests().size());
        const auto parts = store.requests()[0].formParts();
        ASSERT_EQ(2u, parts.size());
        EXPECT_EQ("log.tar.gz", parts.at("name").second);
        EXPECT_EQ("log.tar.gz", parts.at("file").first);
        EXPECT_EQ(std::string("gz\0data", 7), parts.at("file").second);
    }
    EXPECT_TRUE(logged("Failed : http:404"));
    EXPECT_EQ(-1, HttpsExchange::sendFile("http://127.0.0.1:9/upload", ""));
    EXPECT_TRUE(logged("Unresolved file path!"));
}

// The redaction alone: a secret's member or query parameter in any case is
// masked wherever it stands; a name that is only part of another name, or a
// member name not followed by its colon, is left as it is.
TEST(CloudLogText, MasksSecretMembersAndParametersOnly)
{
    struct Case {
        const char* text;
        const char* want;
    };
    // The mask replaces the value alone: the name's case, the blanks around the colon and the
    // quotes stay, and a number becomes a bare ***. An escaped quote does not end a value. A
    // parameter counts only after ? or &, so a text that starts with pin=1 is kept, and its value
    // ends at &, # or a blank: ?pin=77&_SSUK=k1#f becomes ?pin=***&_SSUK=***#f.
    const Case cases[] = {
        {"{\"pin\":1234}", "{\"pin\":***}"},
        {"{\"PIN\" :  \"12\\\"34\",\"a\":1}", "{\"PIN\" :  \"***\",\"a\":1}"},
        {"{\"spin\":5,\"pins\":6,\"pin\"}", "{\"spin\":5,\"pins\":6,\"pin\"}"},
        {"[\"pin\", \"password\"]", "[\"pin\", \"password\"]"},
        {"{\"net_pass\":\"w\",\"x\":{\"Password\":\"p\"}}", "{\"net_pass\":\"***\",\"x\":{\"Password\":\"***\"}}"},
        {"GET /a?pin=77&_SSUK=k1#f", "GET /a?pin=***&_SSUK=***#f"},
        {"/a?spin=1&xpin=2&pin=3 ok", "/a?spin=1&xpin=2&pin=*** ok"},
        {"pin=1 password\"=2", "pin=1 password\"=2"},
        {"Ключ \"pin\": \"Я\"", "Ключ \"pin\": \"***\""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, cloudLogText(c.text, {})) << c.text;
    // The second argument lists values to mask wherever they stand, even in a member whose name is
    // not secret.
    EXPECT_EQ("{\"a\":\"x *** y\"}", cloudLogText("{\"a\":\"x tok-1 y\"}", {"tok-1", ""}));
}
