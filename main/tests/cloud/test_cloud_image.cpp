// The who-am-I binding, the register image and the support logs against
// cabsim on verified TLS: what each request carries, what the stores keep,
// and the answers that must upload or restore nothing.
#include "cabsim/model.h"
#include "cabsim_fixture.h"
#include "config.h"
#include "register_image.h"
#include "shell_output.h"

#include <sqlite3.h>
#include <unistd.h>

namespace {

// Runs the client's owner query, image transfer and log upload against the simulated cloud and
// compares results, recorded requests and files under the test root. The fixture gives the
// register its identity and a link; tests that upload first lay out the files to be packed. An
// upload has two steps, a request that yields the target and a PUT to that target, and the tests
// script either answer to see how far the client goes. Recorded requests pile up during a test, so
// later checks use the growth in their number or the last entry. The log parser is also run alone
// on literal answers.
const std::string kFn = "9999078900001234";
const std::string kPass = "plovesbirk";

class CloudImageTest : public CabsimTest {
protected:
    void SetUp() override
    {
        CabsimTest::SetUp();
        link("eth0", "1", "up");
        cfg_.UUID = "reg-1";
        cfg_.FS_NUMBER = kFn;
    }
    // The files of a register: its configuration with secrets, its time
    // stamp, its zone link and the core's state files.
    void layRegister() const
    {
        root_.mkdirs("/etc");
        root_.mkdirs("/solum_memory_files");
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(root_.at("/Varno/configDb.db").c_str(), &db));
        // The FS number is spelled out here and must stay equal to kFn, because the log test looks
        // for kFn in the archived copy of this database. The two secrets are searched for there by
        // the same literal texts.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "CREATE TABLE CONFIG (ID INTEGER, NET_PASS TEXT, CLOUD_PIN TEXT, FS_NUMBER TEXT);"
                                          "INSERT INTO CONFIG VALUES (1, 'wifi-secret', '97531', '9999078900001234');",
                                          nullptr, nullptr, nullptr));
        sqlite3_close(db);
        root_.writeFile("/Varno/timestamp", "1767000000\n");
        ::symlink("/usr/share/zoneinfo/Europe/Moscow", root_.at("/etc/localtime").c_str());
        root_.writeFile("/solum_memory_files/fn_state.bin", std::string(4000, 'S'));
    }
    // Filters by exact method and by path prefix, keeping the order of requests(). A request that
    // lacks one of the fields is treated as having an empty text there, so it is passed over
    // instead of throwing.
    std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& pathStart) const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : requests()) {
            if (r.value("method", "") == method && r.value("path", "").rfind(pathStart, 0) == 0)
                out.push_back(r);
        }
        return out;
    }
    // Takes a path as the board sees it and maps it under the test root. access() follows links,
    // so a link whose target is missing counts as absent.
    bool exists(const std::string& boardPath) const { return ::access(root_.at(boardPath).c_str(), F_OK) == 0; }
    cabsim::Model model() const { return cabsim::Model(root_.path()); }
    Config cfg_;
};

}  // namespace

TEST_F(CloudImageTest, WhoAmINamesTheOwnerOfARegisterBoundByItsUuid)
{
    HttpsExchange c;
    JSON::JSON_REGISTER record;
    // Not bound yet: the answer names no owner.
    EXPECT_EQ(255, c.sendWhoAmI("reg-1", record));
    ASSERT_TRUE(model().HoldByUuid(true, "reg-1"));
    ASSERT_EQ(0, c.sendWhoAmI("reg-1", record));
    EXPECT_EQ("owner@cabinet.test", record.response.owner);
    EXPECT_EQ("7701234567", record.response.displayInn);
    EXPECT_TRUE(model().State("reg-1").bound);
    const nlohmann::json doc = nlohmann::json::parse(requests().back().at("body").get<std::string>());
    EXPECT_EQ((nlohmann::json{{"uuid", "reg-1"}, {"data", {{"model", {{"model", "TARVEL"}, {"readable_model", "TARVEL"}}}}}}),
              doc);
    // Equal values are not enough: the body must also have sorted keys and an indent of four, as
    // dump(4) writes them.
    EXPECT_EQ(doc.dump(4), requests().back().at("body").get<std::string>());

    const size_t before = requests().size();
    EXPECT_EQ(255, c.sendWhoAmI("", record));
    EXPECT_EQ(before, requests().size());
    // The result word is weighed before the owner: NEED_REGISTERED gives 1 although its owner is
    // empty, while the same owner under OK gives 255. An owner spelled "null" is no owner either,
    // and a missing owner member is a separate case, 170. The successful row must stay last,
    // because the check after the loop reads its owner from the shared record.
    const struct {
        const char* answer;
        int result;
    } answers[] = {
        {"", 175},
        {"{\"result\": \"OK\", \"data\": {\"owner\": \"null\"}}", 255},
        {"{\"result\": \"OK\", \"data\": {\"owner\": \"\"}}", 255},
        {"{\"result\": \"NEED_REGISTERED\", \"data\": {\"owner\": \"\"}}", 1},
        {"{\"result\": \"OK\", \"data\": {}}", 170},
        {"{\"result\": \"OK\", \"data\": {\"owner\": \"boss@shop.test\"}}", 0},
    };
    for (const auto& a : answers) {
        script({{"POST /orvikat/who_am_i/v1", {{"body", a.answer}}}});
        EXPECT_EQ(a.result, c.sendWhoAmI("reg-1", record)) << a.answer;
    }
    EXPECT_EQ("boss@shop.test", record.response.owner);
}

TEST_F(CloudImageTest, TheImageGoesToTheStoreOfItsFsNumberAndComesBackWhole)
{
    layRegister();
    HttpsExchange c;
    ASSERT_EQ(0, c.uploadImage(cfg_));
    const std::vector<nlohmann::json> asks = requestsTo("PUT", "/v2/projects/varno/products/tarvel/configs");
    ASSERT_EQ(1u, asks.size());
    EXPECT_EQ("uuid=reg-1&fn_number=" + kFn, asks[0].at("query"));
    const std::vector<nlohmann::json> puts = requestsTo("PUT", "/files/images/");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("_ssuk=cabsim-ssuk", puts[0].at("query"));
    // The image's store gets the key in the query but not the product token, unlike the log store,
    // whose PUT must carry the token.
    EXPECT_FALSE(puts[0].at("headers").contains("X-PRODUCT-TOKEN"));
    // No work file is left, nor the pass phrase in the log.
    EXPECT_FALSE(exists("/Varno/image.tar"));
    EXPECT_FALSE(exists("/Varno/image.enc"));
    EXPECT_FALSE(logged(kPass));

    // What the store keeps deciphers with the tool into exactly the members.
    const std::string stored = root_.at("/cabsim/files/images/" + kFn + ".enc");
    ::setenv("IMAGE_TEST_PASS", kPass.c_str(), 1);
    // Names and their order are compared exactly, so a member added to the image changes this
    // text. The phrase comes from the environment variable set above and so does not stand in the
    // command itself.
    EXPECT_EQ("Varno/configDb.db\nVarno/timestamp\netc/localtime\nsolum_memory_files/\nsolum_memory_files/fn_state.bin\n",
              ShellOutput("openssl enc -d -aes-256-cbc -md sha256 -pass env:IMAGE_TEST_PASS -in '" + stored + "' | tar tf -"));

    // The download comes into its own path, never the update archive's.
    root_.mkdirs("/download");
    root_.writeFile("/download/varnoUpdate.tar", "a waiting update");
    ASSERT_TRUE(c.downloadImage(cfg_));
    EXPECT_EQ(ReadWholeFile(stored), root_.readFile(c.imageFilePath));
    EXPECT_EQ("a waiting update", root_.readFile("/download/varnoUpdate.tar"));
    EXPECT_EQ("fn_number=" + kFn, requestsTo("GET", "/v2/projects/varno/products/tarvel/configs").back().at("query"));

    // An answer naming another FS number downloads nothing.
    script({{"GET /v2/projects/varno/products/tarvel/configs",
             {{"body", "{\"data\": {\"uuid\": \"reg-1\", \"fn_number\": \"9999000000000001\", \"url\": \"https://"
                       "cabinet.test/files/images/" + kFn + ".enc\"}}"}}}});
    EXPECT_FALSE(c.downloadImage(cfg_));
    // The successful download above left its file at this path, so a refusal also has to clear
    // away the earlier image.
    EXPECT_FALSE(exists(c.imageFilePath));
    // No image kept: true, and no file.
    script({{"GET /v2/projects/varno/products/tarvel/configs", {{"body", ""}}}});
    EXPECT_TRUE(c.downloadImage(cfg_));
    EXPECT_FALSE(exists(c.imageFilePath));
}

TEST_F(CloudImageTest, AnUploadThatTheStoreDoesNotTakeCountsAsFailed)
{
    layRegister();
    HttpsExchange c;
    const std::string configs = "PUT /v2/projects/varno/products/tarvel/configs";
    // The number of file uploads tells a refusal of the first answer (0) from a failure at the
    // store (1). An empty first answer is a success with nothing sent. The last row scripts the
    // store alone, so it relies on script() having dropped the plain HTTP target of the row
    // before.
    const struct {
        const char* what;
        nlohmann::json script;
        int result;
        size_t fileUploads;
    } cases[] = {
        {"an empty answer: no image wanted", {{configs, {{"body", ""}}}}, 0, 0},
        {"no parameters", {{configs, {{"body", "{\"data\": {\"url\": \"https://cabinet.test/files/i.enc\"}}"}}}}, 255, 0},
        {"an HTML page", {{configs, {{"html", true}}}}, 255, 0},
        {"a target of plain HTTP",
         {{configs, {{"body", "{\"data\": {\"url\": \"http://127.0.0.1:1/x\", \"parameters\": {\"_ssuk\": \"k\"}}}"}}}},
         255, 0},
        {"a store answering 200", {{"PUT /files/images/*", {{"status", 200}, {"body", ""}}}}, 255, 1},
    };
    for (const auto& k : cases) {
        script(k.script);
        const size_t before = requestsTo("PUT", "/files/").size();
        EXPECT_EQ(k.result, c.uploadImage(cfg_)) << k.what;
        EXPECT_EQ(k.fileUploads, requestsTo("PUT", "/files/").size() - before) << k.what;
        EXPECT_FALSE(exists("/Varno/image.tar")) << k.what;
        EXPECT_FALSE(exists("/Varno/image.enc")) << k.what;
    }
    // A key with characters of a query is sent encoded, after "&" when the
    // target has a query of its own.
    script({{configs,
             {{"body", "{\"data\": {\"url\": \"https://cabinet.test/files/images/k.enc?v=2\", \"parameters\": "
                       "{\"_ssuk\": \"a&b=c\"}}}"}}},
            {"PUT /files/images/*", {{"status", 201}, {"body", ""}}}});
    EXPECT_EQ(0, c.uploadImage(cfg_));
    // The key a&b=c has to arrive as one value: & becomes %26 and = becomes %3D, or the query
    // would be read as having a second parameter b.
    EXPECT_EQ("v=2&_ssuk=a%26b%3Dc", requestsTo("PUT", "/files/images/").back().at("query"));
}

TEST_F(CloudImageTest, TheLogsGoUpWithTheirDigestAndWithoutSecrets)
{
    layRegister();
    root_.writeFile("/Varno/varno.log", "a log line\n");
    // The log database is written out, as a running register's is.
    logERR_c(0, "a line before the upload");
    ASSERT_TRUE(logged("a line before the upload"));
    HttpsExchange c;
    std::string number;
    ASSERT_EQ(0, c.sendLog(cfg_, number));
    EXPECT_EQ("1", number);
    const nlohmann::json ask = requestsTo("GET", "/kemo/upload/v1/").at(0);
    const std::string query = ask.at("query");
    EXPECT_EQ(0u, query.find("model=Tarvel&uuid=reg-1&version=")) << query;
    EXPECT_LT(std::string("model=Tarvel&uuid=reg-1&version=").size(), query.size()) << query;
    const nlohmann::json put = requestsTo("PUT", "/files/logs/").at(0);
    EXPECT_EQ("/files/logs/1.tar.gz", put.at("path"));
    EXPECT_EQ("604800", put.at("headers").at("X-Delete-After"));
    // 32 characters is the length of an MD5 digest in hex; the digest itself is not compared here.
    EXPECT_EQ(32u, put.at("headers").at("ETag").get<std::string>().size());
    EXPECT_NE("", put.at("headers").value("X-PRODUCT-TOKEN", ""));
    EXPECT_FALSE(exists("/Varno/logs.tar.gz"));
    EXPECT_FALSE(exists("/Varno/md5log"));

    // The archive holds the databases and logs, the secrets blanked.
    root_.mkdirs("/out");
    ShellOutput("tar xzf '" + root_.at("/cabsim/files/logs/1.tar.gz") + "' -C '" + root_.at("/out") + "'");
    EXPECT_EQ("configDb.db\nlogDb.db\nvarno.log\n", ShellOutput("ls '" + root_.at("/out") + "'"));
    EXPECT_FALSE(logged("left out of the logs")) << logText();
    // The raw bytes are searched instead of querying the table, because SQLite can leave old
    // values in unused parts of the file after an update.
    const std::string db = ReadWholeFile(root_.at("/out/configDb.db"));
    EXPECT_EQ(std::string::npos, db.find("wifi-secret"));
    EXPECT_EQ(std::string::npos, db.find("97531"));
    // The FS number must survive, which shows that the row was blanked in places and not dropped
    // as a whole.
    EXPECT_NE(std::string::npos, db.find(kFn));
    EXPECT_EQ("a log line\n", ReadWholeFile(root_.at("/out/varno.log")));

    // A store answering 200, and an answer the parser refuses, upload nothing
    // kept: 255, no archive left; an empty answer names no target: 175.
    const struct {
        const char* what;
        nlohmann::json script;
        int result;
    } cases[] = {
        {"a store answering 200", {{"PUT /files/logs/*", {{"status", 200}, {"body", ""}}}}, 255},
        {"an HTML page", {{"GET /kemo/upload/v1/", {{"html", true}}}}, 255},
        {"an empty answer", {{"GET /kemo/upload/v1/", {{"body", ""}}}}, 175},
    };
    for (const auto& k : cases) {
        script(k.script);
        EXPECT_EQ(k.result, c.sendLog(cfg_, number)) << k.what;
        // number still held 1 from the upload above, so a failure has to empty it, even where the
        // target was given and only the store's answer was wrong.
        EXPECT_EQ("", number) << k.what;
        EXPECT_FALSE(exists("/Varno/logs.tar.gz")) << k.what;
    }
}

TEST_F(CloudImageTest, TheLogParserTakesANumericIdAndDefaultsTheRetention)
{
    const struct {
        const char* answer;
        // These are the parser's own codes. sendLog does not pass them all on: an HTML page is 250
        // here but 255 there, and an empty answer is 250 here but 175 there.
        int result;
        const char* id;
        // A missing retention and a negative one both read as 0; stored unchecked in this unsigned
        // field, -5 would become 4294967291.
        uint32_t deleteAfter;
    } cases[] = {
        {"{\"url\": \"https://s/x\", \"id\": 4711, \"parameters\": {\"_ssuk\": \"k\"}}", 0, "4711", 0},
        {"{\"url\": \"https://s/x\", \"id\": \"L-9\", \"headers\": {\"X-Delete-After\": 86400}, \"parameters\": "
         "{\"_ssuk\": \"k\"}}",
         0, "L-9", 86400},
        {"{\"url\": \"https://s/x\", \"parameters\": {\"_ssuk\": \"k\"}}", 170, "", 0},
        {"{\"url\": \"https://s/x\", \"id\": 1, \"headers\": {\"X-Delete-After\": -5}, \"parameters\": {\"_ssuk\": "
         "\"k\"}}",
         0, "1", 0},
        {"<html><body>502</body></html>", 250, "", 0},
        {"", 250, "", 0},
    };
    for (const auto& k : cases) {
        JSON::JSON_LOGS record;
        EXPECT_EQ(k.result, JSON::jsonLogsParser(k.answer, record)) << k.answer;
        EXPECT_EQ(k.id, record.id) << k.answer;
        EXPECT_EQ(k.deleteAfter, record.deleteAfter) << k.answer;
    }
}
