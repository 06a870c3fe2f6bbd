// The dispatcher's requests, the handshake and the counters and cash
// information reports against cabsim on verified TLS: the bodies as they
// arrive, the methods, headers and queries of the direct transfers, and the
// result codes of each kind of answer.
#include "cabsim/model.h"
#include "cabsim_fixture.h"
#include "config.h"
#include "counters.h"
#include "fcclient/records.h"

#include <memory>

namespace {

// A storage number in the form the cash information report accepts: with it the report carries the
// storage's fields, while "12345" in the same test gives is_fn false. The image transfers send the
// same value as their fn_number query.
const std::string kFn = "9999078900001234";

// Adds a raised eth0 link to the cabsim fixture, because without a carrier the client returns 255
// before anything is sent. Tests that only call the parsers and name tables use CloudTest
// directly.
class CloudRequestsTest : public CabsimTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first: the link belongs to the test root that the base
        // fixture provides.
        CabsimTest::SetUp();
        link("eth0", "1", "up");
    }
    // The latest request cabsim took; fails the test when there is none.
    nlohmann::json last() const
    {
        // EXPECT is used because ASSERT can't be used in a function that returns a value. With no
        // request the test is marked failed and an empty object comes back, so value("body", "")
        // still works, while at() on it throws.
        const std::vector<nlohmann::json> got = requests();
        EXPECT_FALSE(got.empty());
        return got.empty() ? nlohmann::json::object() : got.back();
    }
    std::string lastBody() const { return last().value("body", ""); }
    // The key is the method and the path in one string, such as "POST /orvikat/handshake/v2". The
    // body is given as raw text, so a test can answer with something that is not JSON.
    void answerWith(const std::string& key, const std::string& body) const
    {
        script({{key, {{"body", body}}}});
    }
    // Each call builds a new model on the test's root. A verdict or PIN set through one such
    // temporary still affects the next request, so the state doesn't live in the object and needs
    // no instance kept between calls.
    cabsim::Model model() const { return cabsim::Model(root_.path()); }
};

// A JSON document as the dispatcher writes it: sorted keys, 4-space indent.
bool Canonical(const std::string& text)
{
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    return !doc.is_discarded() && doc.dump(4, ' ', false) == text;
}

}  // namespace

// Sends the handshake first to cabsim's own model and then to scripted answers. The first part
// checks the body and the model's count, the second only the code that each answer turns into.
TEST_F(CloudRequestsTest, TheHandshakeListsItsMethodsAndReadsTheVerdict)
{
    HttpsExchange c;
    Config cfg;
    cfg.UUID = "reg-1";
    cfg.VARNO_VERSION = "2.30.0";
    ASSERT_EQ(0, c.sendHandshake(cfg));
    // The version was set only in the configuration, so the handshake itself must have copied it
    // into the client.
    EXPECT_EQ("2.30.0", c.version);
    const std::string body = lastBody();
    EXPECT_EQ("/orvikat/handshake/v2", last().at("path"));
    EXPECT_TRUE(Canonical(body)) << body;
    // A find result of 0 means that the body starts with this text, which pins the nesting, the
    // indent and the first method of the "in" list without repeating the whole body.
    EXPECT_EQ(0u, body.find("{\n    \"data\": {\n        \"methods\": {\n            \"in\": {\n"
                            "                \"bind_product\": 1,\n"))
        << body;
    const nlohmann::json doc = nlohmann::json::parse(body);
    EXPECT_EQ("reg-1", doc.at("uuid"));
    EXPECT_EQ(15u, doc.at("data").at("methods").at("out").size());
    EXPECT_EQ(13u, doc.at("data").at("methods").at("in").size());
    EXPECT_EQ(8, doc.at("data").at("methods").at("in").at("upsert_product"));
    EXPECT_EQ(3, doc.at("data").at("methods").at("out").at("poll"));
    // cabsim's model checked the two lists and counted the handshake.
    EXPECT_EQ(1u, model().State("reg-1").handshakes);

    // The model's verdict applies from the next request on: the same call that gave 0 above now
    // gives 3.
    ASSERT_TRUE(model().SetVerdict("NEED_UPDATE"));
    EXPECT_EQ(3, c.sendHandshake(cfg));
    // The codes separate an empty answer (254), one that can't be read (253) and readable JSON
    // without a result (-1). They hold for the handshake; the counters report turns "{}" into 175
    // instead.
    const struct {
        const char* answer;
        int result;
    } answers[] = {
        {"{}", 253},                    // too short to be read
        {"", 254},                      // an empty answer
        {"{\"status\": \"fine\"}", -1},  // no "result"
        {"{\"result\": \"NEED_HANDSHAKE\"}", 2},
        {"<html><body>bad gateway</body></html>", 253},
    };
    for (const auto& a : answers) {
        answerWith("POST /orvikat/handshake/v2", a.answer);
        EXPECT_EQ(a.result, c.sendHandshake(cfg)) << a.answer;
    }
}

// Removing the carrier file takes the link down after the set-up has raised it. The kinds in the
// loop mix posted JSON with direct transfers, so both routes have to check the link before they
// send.
TEST_F(CloudRequestsTest, WithoutALinkEveryKindFailsAtOnceAndSendsNothing)
{
    ::unlink(root_.at("/sys/class/net/eth0/carrier").c_str());
    HttpsExchange c;
    Config cfg;
    cfg.UUID = "reg-1";
    EXPECT_EQ(255, c.sendHandshake(cfg));
    // An empty search code gives 255 as well, so a code is set here to make sure that the missing
    // link is what stops SEARCH_PRODUCT.
    c.requestValue = "4600000000000";
    for (const HttpsExchange::METHODS kind :
         {HttpsExchange::POLL, HttpsExchange::SEARCH_PRODUCT, HttpsExchange::COUNTERS_REPORT, HttpsExchange::UPDATE,
          HttpsExchange::LOGS, HttpsExchange::IMAGE_DOWNLOAD, HttpsExchange::DOWNLOAD})
        EXPECT_EQ(255, c.sendRequest(kind, c.urlPoll, &cfg)) << kind;
    EXPECT_EQ("", c.getAnswer());
    // The code alone would not show whether something went out; cabsim's empty request list does.
    EXPECT_TRUE(requests().empty());
}

// Compares the bodies as text, not as parsed JSON, because these two are not in the sorted,
// indented form: the poll even has a space before the first colon. A change of spacing or key
// order fails here.
TEST_F(CloudRequestsTest, ThePollAndTheSearchAreWrittenByteForByte)
{
    HttpsExchange c;
    c.uuid = "reg-1";
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::POLL, c.urlPoll, nullptr));
    EXPECT_EQ("{\"uuid\" : \"reg-1\",\"data\": {}}", lastBody());
    // The results are a bare member without outer braces; the poll puts the text as it stands
    // between the braces of "data".
    c.pollData = "\"task_results\":[{\"task_id\":7,\"result\":\"SUCCESS\"}]";
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::POLL, c.urlPoll, nullptr));
    EXPECT_EQ("{\"uuid\" : \"reg-1\",\"data\": {\"task_results\":[{\"task_id\":7,\"result\":\"SUCCESS\"}]}}",
              lastBody());
    // A successful poll empties pollData, so the results go out once. The third poll shows it: its
    // data is {} again, the same as in the first.
    EXPECT_EQ("", c.pollData);
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::POLL, c.urlPoll, nullptr));
    EXPECT_EQ("{\"uuid\" : \"reg-1\",\"data\": {}}", lastBody());

    c.requestValue = "4607001234567";
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::SEARCH_PRODUCT, c.urlSearchProduct, nullptr));
    EXPECT_EQ("{\"uuid\":\"reg-1\",\"data\":{\"barcode\":\"4607001234567\"}}", lastBody());
    EXPECT_EQ("/kemo/v1/search_product/v2", last().at("path"));

    // An empty code is refused with 255 before the transfer, so the number of requests cabsim has
    // taken must not change.
    const size_t before = requests().size();
    c.requestValue.clear();
    EXPECT_EQ(255, c.sendRequest(HttpsExchange::SEARCH_PRODUCT, c.urlSearchProduct, nullptr));
    EXPECT_EQ(before, requests().size());
}

// Puts one awkward string in both the uuid and the request value, then parses what arrived.
// Getting the same string back proves that the escaping neither breaks the document nor alters the
// value.
TEST_F(CloudRequestsTest, QuotesBackslashesAndControlBytesArriveAsValidJson)
{
    HttpsExchange c;
    // The literal is split because a hex escape takes in all the hex digits that follow: written
    // in one piece, \x1dd would be read as a single value too large for a char.
    const std::string odd = "a\"b\\c\x1d" "d\n";
    c.uuid = odd;
    c.requestValue = odd;
    for (const HttpsExchange::METHODS kind : {HttpsExchange::POLL, HttpsExchange::SEARCH_PRODUCT,
                                              HttpsExchange::ADDTOCABINET, HttpsExchange::HANDSHAKE}) {
        // The poll URL also serves for the handshake and the search, and the result code is
        // ignored, since only the body that arrives matters here.
        const std::string url = kind == HttpsExchange::ADDTOCABINET ? c.urlAddToCabinet : c.urlPoll;
        c.sendRequest(kind, url, nullptr);
        const nlohmann::json doc = nlohmann::json::parse(lastBody(), nullptr, false);
        // This has to stop the test: calling at() on a discarded document would throw and hide the
        // body that caused it.
        ASSERT_FALSE(doc.is_discarded()) << kind << ": " << lastBody();
        EXPECT_EQ(odd, doc.at("uuid")) << kind;
        if (kind == HttpsExchange::SEARCH_PRODUCT) {
            EXPECT_EQ(odd, doc.at("data").at("barcode"));
        }
        if (kind == HttpsExchange::ADDTOCABINET) {
            EXPECT_EQ(odd, doc.at("data").at("pin"));
        }
    }
}

// Covers both ways into the report: totals set on the client in kopecks, and sums in rubles passed
// to sendCountersReport_bios. It then sends the same bad answers to the counters and the cash
// information reports, whose codes differ.
TEST_F(CloudRequestsTest, TheCountersReportSumsTheReceiptsAndReadsTheAnswer)
{
    HttpsExchange c;
    c.uuid = "reg-1";
    c.cashTotal = 100;
    c.cashlessTotal = 250;
    c.balanceTotal = 70;
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::COUNTERS_REPORT, c.urlCountersReport, nullptr));
    // The receipts figure is not set anywhere: it is the sum of cash and cashless, 100 + 250 =
    // 350. The balance of 70 stays out of it.
    EXPECT_EQ("{\n    \"data\": {\n        \"balance\": 70,\n        \"cash\": 100,\n        \"cashless\": 250,\n"
              "        \"receipts\": 350\n    },\n    \"uuid\": \"reg-1\"\n}",
              lastBody());
    EXPECT_NE("", model().State("reg-1").countersReport);

    // From the fiscal core's rubles, rounded to the kopeck.
    Config cfg;
    cfg.UUID = "reg-2";
    OPERATION<double> sums;
    // 45.67 becomes 4567. The 0.29 is the telling case: times 100 it is slightly below 29 in a
    // double, so cutting off the fraction would give 28, while rounding gives 29. The receipts are
    // then 4567 + 29 = 4596.
    sums.CASH = 45.67;
    sums.CARD = 0.29;
    // The drawer is already in kopecks and arrives unchanged, unlike the two sums beside it.
    uint64_t drawer = 12345;
    ASSERT_EQ(0, c.sendCountersReport_bios(&cfg, sums, drawer));
    const nlohmann::json data = nlohmann::json::parse(lastBody()).at("data");
    EXPECT_EQ(4567u, data.at("cash"));
    EXPECT_EQ(29u, data.at("cashless"));
    EXPECT_EQ(4596u, data.at("receipts"));
    EXPECT_EQ(12345u, data.at("balance"));

    // The two readers agree on an empty answer (254), on NEED_HANDSHAKE (2) and on a result that
    // is not a string (-1). They differ on "{}" and on plain text, where the counters report gives
    // 175 and 250 but the cash information report gives 253 for both.
    const struct {
        const char* answer;
        int counters;  // the reader's own code is passed on
        int cashInfo;  // the cash information's refusal is 253
    } answers[] = {
        {"", 254, 254},
        {"{}", 175, 253},
        {"not json at all", 250, 253},
        {"{\"result\": \"NEED_HANDSHAKE\"}", 2, 2},
        {"{\"result\": 5, \"extra\": true}", -1, -1},
    };
    // Stage 0 keeps the registration and shop parts out of the cash information report, so the
    // requisites can stay unset in this configuration.
    cfg.STAGE = 0;
    for (const auto& a : answers) {
        script({{"POST /orvikat/counters_report/v1", {{"body", a.answer}}},
                {"POST /orvikat/cash_info_report/v1", {{"body", a.answer}}}});
        EXPECT_EQ(a.counters, c.sendCountersReport_bios(&cfg, sums, drawer)) << a.answer;
        EXPECT_EQ(a.cashInfo, c.sendCashInfoReport(&cfg)) << a.answer;
    }
    // Without a configuration these reports give -1, a different code from the 255 of a transfer
    // that was not made. The poll and the search, in contrast, accept a null configuration and use
    // the client's own uuid.
    EXPECT_EQ(-1, c.sendCountersReport(&cfg, nullptr));
    EXPECT_EQ(-1, c.sendCashInfoReport(nullptr));
    EXPECT_EQ(-1, c.sendRequest(HttpsExchange::CASH_INFO_REPORT, c.urlCashInfoReport, nullptr));
}

// Sends one report per row and checks which optional parts are present. The requisites below are
// the same for all rows, so a difference between two reports comes from the stage, the mode, the
// KPP, the storage number or the validity date.
TEST_F(CloudRequestsTest, TheCashInformationFollowsTheStageAndTheRequisites)
{
    HttpsExchange c;
    const struct {
        const char* name;
        int64_t stage;
        uint8_t mode;  // KKT_MODE 1: autonomous
        std::string kpp;
        std::string fn;
        std::string validBefore;
        // In these rows the registration and shop parts appear at stages 2 and 3. Within them the
        // OFD is left out in autonomous mode, and the KPP when it is empty. The expiry needs both
        // an accepted storage number and a usable date: "000000" and the four-digit "3112" give
        // none, and neither does a good date with storage "12345".
        bool registration, ofd, kppSent, isFn, expire;
    } cases[] = {
        {"training", 0, 0, "770101001", kFn, "311227", false, false, false, true, true},
        {"envd", 1, 0, "", kFn, "311227", false, false, false, true, true},
        {"fiscal", 2, 0, "770101001", kFn, "311227", true, true, true, true, true},
        {"fiscal, autonomous, no kpp", 2, 1, "", kFn, "000000", true, false, false, true, false},
        {"fiscal, invalid storage", 2, 0, "", "12345", "311227", true, true, false, false, false},
        {"fiscal, short date", 3, 0, "", kFn, "3112", true, true, false, true, false},
    };
    for (const auto& k : cases) {
        Config cfg;
        cfg.UUID = "reg-1";
        cfg.VARNO_VERSION = "2.30.0";
        cfg.STAGE = k.stage;
        cfg.KKT_MODE = k.mode;
        cfg.FS_NUMBER = k.fn;
        cfg.fnValidBefore = k.validBefore;
        cfg.fiscalMode = 1;
        cfg.KKT_PLANT_NUM = "0001234567";
        cfg.KKT_REG_NUM = "0000000001012345";
        // The configuration holds its texts in CP866 while the report is UTF-8. The checks below
        // compare with plain UTF-8 literals, so a missing conversion shows up as a mismatch.
        cfg.ORGANIZATION_NAME = toCp866("ООО Ромашка");
        cfg.ORGANIZATION_INN = "7701234567";
        cfg.ORGANIZATION_KPP = k.kpp;
        cfg.CALCULATION_PLACE = toCp866("Зал");
        cfg.CALCULATION_ADDRESS = toCp866("Тверь");
        // A bit mask: 9 is 1 + 8, which the report names DEFAULT and ENVD, in the order of the
        // bits.
        cfg.TAX_SYSTEMS = 9;
        // Three fields feed the single work_mode list: 1 here gives CIPHER, 4 in the additional
        // signs gives LOTTERY, and the paying agent sign gives PAY_AGENTS.
        cfg.KKT_SIGNS = 1;
        cfg.ADD_KKT_SIGNS = 4;
        cfg.PAYING_AGENT_SIGN = 1;
        // 5 is 1 + 4, so two agents are listed; the report puts them out as objects with a type,
        // not as plain strings.
        cfg.AGENT_MASK = 5;
        cfg.OFD_NAME = toCp866("Такском");
        // The spaces are deliberate input: the report must send the number without them, as
        // 7704211201.
        cfg.OFD_INN = "77 04 21 1201";
        cfg.OFD_SERVER_ADDRESS = "ofd.test";
        cfg.OFD_SERVER_PORT = 7777;
        cfg.AUTO_PRINTER_NUM.clear();
        ASSERT_EQ(0, c.sendCashInfoReport(&cfg)) << k.name;
        const std::string body = lastBody();
        EXPECT_TRUE(Canonical(body)) << k.name;
        const nlohmann::json data = nlohmann::json::parse(body).at("data");
        // Comparing parsed documents ignores the key order inside the objects, but the order of
        // array elements still counts, here and in the lists below.
        EXPECT_EQ(nlohmann::json::parse(R"([{"product":"tarvel","project":"varno","type":"CASH","version":"2.30.0"}])"),
                  data.at("versions"))
            << k.name;
        EXPECT_EQ(k.registration, data.contains("kkt_registration_info")) << k.name;
        EXPECT_EQ(k.registration, data.contains("shop_info")) << k.name;
        if (k.registration) {
            const nlohmann::json& reg = data.at("kkt_registration_info");
            EXPECT_EQ(nlohmann::json::parse(R"(["DEFAULT","ENVD"])"), reg.at("tax_modes")) << k.name;
            EXPECT_EQ(nlohmann::json::parse(R"(["CIPHER","LOTTERY","PAY_AGENTS"])"), reg.at("work_mode")) << k.name;
            EXPECT_EQ(nlohmann::json::parse(R"([{"type":"BANK_PAY_AGENT"},{"type":"PAY_AGENT"}])"), reg.at("agents"));
            EXPECT_EQ(k.mode == 1, reg.at("autonomic")) << k.name;
            EXPECT_EQ(k.ofd, reg.contains("ofd_provider")) << k.name;
            if (k.ofd) {
                EXPECT_EQ("7704211201", reg.at("ofd_provider").at("inn")) << k.name;
                EXPECT_EQ("Такском", reg.at("ofd_provider").at("name")) << k.name;
                EXPECT_EQ(7777, reg.at("ofd_provider").at("server_port")) << k.name;
            }
            const nlohmann::json& shop = data.at("shop_info");
            EXPECT_EQ(k.kppSent, shop.contains("kpp")) << k.name;
            EXPECT_EQ("ООО Ромашка", shop.at("legal_name")) << k.name;
            EXPECT_EQ("Зал", shop.at("real_address")) << k.name;
        }
        const nlohmann::json& kkt = data.at("kkt_info");
        EXPECT_EQ("Тарвел", kkt.at("kkt_registry_name")) << k.name;
        EXPECT_EQ(k.isFn, kkt.at("is_fn")) << k.name;
        // These four fields come and go together with is_fn, so a storage number that is not
        // accepted must leave no trace of them.
        for (const char* key : {"fn_number", "fn_registered", "fn_registry_name", "ffd_version"})
            EXPECT_EQ(k.isFn, kkt.contains(key)) << k.name << " " << key;
        EXPECT_EQ(k.expire, data.contains("kkt_expire_date")) << k.name;
        if (k.expire) {
            // The stored date is day, month, year with two digits each: "311227" becomes
            // 2027-12-31.
            EXPECT_EQ("2027-12-31T10:01:21", data.at("kkt_expire_date")) << k.name;
        }
        // The value depends on the clock at the time of sending, so only its presence is checked.
        EXPECT_TRUE(data.contains("local_time")) << k.name;
        EXPECT_NE("", model().State("reg-1").cashInfoReport) << k.name;
    }
}

// Follows one client through a binding, a refused PIN, an unbinding and a lost link. The steps
// build on each other, because the record and the model's bound state carry over from one to the
// next.
TEST_F(CloudRequestsTest, TheBindingAnswerFillsTheRecordOnlyWhenItCanBeRead)
{
    cabsim::Account account;
    account.owner = "shop@example.ru";
    account.productCount = 250;
    // The account and the PIN have to be in the model before the request, since the answer is made
    // from them.
    ASSERT_TRUE(model().SetAccount(account));
    ASSERT_TRUE(model().SetPin("24680"));
    HttpsExchange c;
    c.uuid = "reg-1";
    c.requestValue = "24680";
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::ADDTOCABINET, c.urlAddToCabinet, nullptr));
    const nlohmann::json body = nlohmann::json::parse(lastBody());
    EXPECT_EQ(nlohmann::json::parse(R"({"model":{"model":"TARVEL","readable_model":"Orvika Tarvel"},"pin":"24680"})"),
              body.at("data"));
    EXPECT_EQ("shop@example.ru", c.cabinetRegister.response.owner);
    EXPECT_EQ(250u, c.cabinetRegister.response.productCount);
    // The account above sets no shop name, so this one comes from cabsim. It arrives as UTF-8 and
    // the record keeps it in CP866.
    EXPECT_EQ(toCp866("Магазин у дома"), c.cabinetRegister.response.shopName);
    EXPECT_TRUE(model().State("reg-1").bound);

    // Another PIN: the cabinet's verdict, and the record says so.
    c.requestValue = "11111";
    EXPECT_EQ(4, c.sendRequest(HttpsExchange::ADDTOCABINET, c.urlAddToCabinet, nullptr));
    // A refusal is still an answer that can be read, so it overwrites the record: the owner from
    // the first binding is gone and the result holds 4. Compare the failed post at the end, which
    // touches nothing.
    EXPECT_EQ("", c.cabinetRegister.response.owner);
    EXPECT_EQ(4, c.cabinetRegister.response.result);

    ASSERT_EQ(0, c.sendRequest(HttpsExchange::DELFROMCABINET, c.urlDelFromCabinet, nullptr));
    EXPECT_EQ("{\n    \"uuid\": \"reg-1\"\n}", lastBody());
    EXPECT_FALSE(model().State("reg-1").bound);

    // A post that fails leaves the record as it was.
    c.cabinetRegister.response.owner = "kept@example.ru";
    ::unlink(root_.at("/sys/class/net/eth0/carrier").c_str());
    EXPECT_EQ(255, c.sendRequest(HttpsExchange::ADDTOCABINET, c.urlAddToCabinet, nullptr));
    EXPECT_EQ("kept@example.ru", c.cabinetRegister.response.owner);
    EXPECT_TRUE(logged("Error send ADDTOCABINET"));
}

// Calls the parser directly, without cabsim. Codes 0 and 1 write the record, even with an empty
// owner; 170, 250 and 6 leave it alone.
TEST_F(CloudTest, TheBindingAnswerOfEachShapeGivesItsCodeAndARefusedOneKeepsTheRecord)
{
    const struct {
        const char* answer;
        int result;
        const char* owner;  // null: the record is left as it was
        uint64_t count;
    } cases[] = {
        {R"({"result":"OK","data":{"kkt_name":"K"}})", 170, nullptr, 0},
        {R"({"result":"NEED_REGISTERED","message":"no such PIN","data":{"owner":""}})", 1, "", 0},
        {R"({"result":"OK","data":{"owner":""}})", 0, "", 0},
        {R"({"data":{"owner":""}})", 170, nullptr, 0},
        {R"({"result":"OK","data":{"owner":null}})", 170, nullptr, 0},
        {R"({"data":{"owner":"a@b.ru","product_count":"250"}})", 0, "a@b.ru", 250},
        {R"({"data":{"owner":"a@b.ru","product_count":"25x0"}})", 0, "a@b.ru", 25},
        {R"({"data":{"owner":"a@b.ru","product_count":250}})", 0, "a@b.ru", 250},
        {R"({"data":{"owner":"a@b.ru","product_count":250.9}})", 0, "a@b.ru", 250},
        {R"({"data":{"owner":"a@b.ru","product_count":true}})", 0, "a@b.ru", 0},
        {R"({"data":{"owner":"a@b.ru","kkt_name":7}})", 170, nullptr, 0},
        {R"({"data":"owner"})", 170, nullptr, 0},
        {R"(["owner"])", 170, nullptr, 0},
        {"{}", 170, nullptr, 0},
        {"<html><body>{}</body></html>", 250, nullptr, 0},
        {R"({"page":"<html>"})", 6, nullptr, 0},
        {"", 250, nullptr, 0},
    };
    for (const auto& k : cases) {
        JSON::JSON_REGISTER record;
        // Both fields start with values that no answer gives, so a record left alone can be told
        // from one filled with an empty owner and a count of 0.
        record.response.owner = "before@b.ru";
        record.response.productCount = 9;
        EXPECT_EQ(k.result, JSON::jsonRegCabinetParser(k.answer, record)) << k.answer;
        EXPECT_EQ(k.owner ? k.owner : "before@b.ru", record.response.owner) << k.answer;
        EXPECT_EQ(k.owner ? k.count : 9u, record.response.productCount) << k.answer;
    }
    JSON::JSON_REGISTER record;
    // The table checks only owner and count; this repeats the refusal to show that its message and
    // code are kept in the record too.
    JSON::jsonRegCabinetParser(R"({"result":"NEED_REGISTERED","message":"no such PIN","data":{"owner":""}})", record);
    EXPECT_EQ("no such PIN", record.response.message);
    EXPECT_EQ(1, record.response.result);
}

// Checks what goes outside the body in the transfers that are not JSON posts: method, path,
// headers and query, and for the download where the bytes end up.
TEST_F(CloudRequestsTest, DirectTransfersCarryTheirMethodsHeadersAndQueries)
{
    HttpsExchange c;
    // Differs from the configuration's UUID on purpose: the update's header shows "reg-1", from
    // the configuration, while the log request, sent without one, uses this value. The space and
    // the ampersand have to be escaped, giving reg%201%26x, or the query would split at the
    // ampersand.
    c.uuid = "reg 1&x";
    Config cfg;
    cfg.UUID = "reg-1";
    cfg.FS_NUMBER = kFn;
    // The caller appends the version to the update URL; it becomes the last part of the path.
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::UPDATE, c.getUrlUpdate() + "2.30.0", &cfg));
    EXPECT_EQ("{}", c.getAnswer());
    nlohmann::json r = last();
    EXPECT_EQ("GET", r.at("method"));
    EXPECT_EQ("/v2/projects/varno/products/tarvel/updates/2.30.0", r.at("path"));
    EXPECT_EQ("reg-1", r.at("headers").value("uuid", ""));
    EXPECT_NE("", r.at("headers").value("X-PRODUCT-TOKEN", ""));
    EXPECT_FALSE(r.at("headers").contains("Authorization"));

    ASSERT_EQ(0, c.sendRequest(HttpsExchange::LOGS, c.urlLogs, nullptr));
    r = last();
    EXPECT_EQ("GET", r.at("method"));
    EXPECT_EQ("model=Tarvel&uuid=reg%201%26x&version=2.30.0", r.at("query"));
    EXPECT_NE("", r.at("headers").value("X-PRODUCT-TOKEN", ""));

    // The upload names both the uuid and the storage number, the download only the storage number.
    // With a null configuration the query is empty, yet the request is still made.
    const struct {
        HttpsExchange::METHODS kind;
        const Config* cfg;
        const char* method;
        std::string query;
    } images[] = {
        {HttpsExchange::IMAGE_UPLOAD, &cfg, "PUT", "uuid=reg-1&fn_number=" + kFn},
        {HttpsExchange::IMAGE_UPLOAD, nullptr, "PUT", ""},
        {HttpsExchange::IMAGE_DOWNLOAD, &cfg, "GET", "fn_number=" + kFn},
        {HttpsExchange::IMAGE_DOWNLOAD, nullptr, "GET", ""},
    };
    for (const auto& i : images) {
        // An error status is a completed transfer.
        EXPECT_EQ(0, c.sendRequest(i.kind, c.urlConfigs, i.cfg)) << i.query;
        r = last();
        EXPECT_EQ(i.method, r.at("method")) << i.query;
        EXPECT_EQ("/v2/projects/varno/products/tarvel/configs", r.at("path")) << i.query;
        EXPECT_EQ(i.query, r.value("query", "")) << i.query;
        // The default of -1 makes a missing length fail instead of passing for an empty body.
        EXPECT_EQ(0, r.value("body_length", -1)) << i.query;
    }

    serve("updates/varno.tar", std::string(3000, 'v'));
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::DOWNLOAD, url("upd", "/files/updates/varno.tar"), nullptr));
    // For a download the answer holds the number of bytes as text, not the content; the content
    // goes to the file under /download.
    EXPECT_EQ("3000", c.getAnswer());
    EXPECT_EQ(std::string(3000, 'v'), ReadWholeFile(root_.at("/download/varnoUpdate.tar")));
    // Only over HTTPS.
    const size_t before = requests().size();
    EXPECT_EQ(255, c.sendRequest(HttpsExchange::DOWNLOAD,
                                 "http://127.0.0.1:" + std::to_string(prodPort()) + "/mac", nullptr));
    EXPECT_EQ(before, requests().size());
}

// Once a hub URL is set, the update and the image transfers go there, although the callers pass
// the same URLs as before. The server name that cabsim records tells where each request landed.
TEST_F(CloudRequestsTest, HubModeCarriesTheUpdateAndTheImagesToTheHub)
{
    HttpsExchange c;
    c.setHubModeUrl("http://127.0.0.1:" + std::to_string(hubPort()));
    Config cfg;
    cfg.UUID = "reg-1";
    cfg.FS_NUMBER = kFn;
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::UPDATE, c.getUrlUpdate() + "2.30.0", &cfg));
    nlohmann::json r = last();
    EXPECT_EQ("hub", r.at("server"));
    // The hub's path gets an /update prefix and ends at updates/, without the version that the
    // caller appended.
    EXPECT_EQ("/update/v2/projects/varno/products/tarvel/updates/", r.at("path"));
    for (const HttpsExchange::METHODS kind : {HttpsExchange::IMAGE_UPLOAD, HttpsExchange::IMAGE_DOWNLOAD}) {
        c.sendRequest(kind, c.urlConfigs, &cfg);
        EXPECT_EQ("hub", last().at("server")) << kind;
    }
    // The log request keeps its own URL.
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::LOGS, c.urlLogs, nullptr));
    EXPECT_EQ("https", last().at("server"));
}

TEST_F(CloudRequestsTest, TheProductionServerTakesTheTestAndTheMacWithoutCredentials)
{
    // The client reads the settings when it is made, so the deployment has to be written before
    // the client is constructed below.
    deploy(settings("productionServer=http://127.0.0.1:" + std::to_string(prodPort()) + "\n"));
    root_.writeFile("/sys/class/net/eth0/address", "02:00:5e:10:00:01\n");
    HttpsExchange c;
    c.partNumber = "TARVEL-01";
    c.serialNumber = "0001234567";
    c.uuid = "reg-1";
    ASSERT_EQ(0, c.sendRequest(HttpsExchange::TEST_START, c.getUrlTestStart(), nullptr));
    nlohmann::json r = last();
    EXPECT_EQ("prod", r.at("server"));
    EXPECT_EQ("/v2/test/start", r.at("path"));
    EXPECT_FALSE(r.at("headers").contains("Authorization"));
    EXPECT_EQ(nlohmann::json::parse(R"({"partNumber":"TARVEL-01","serialNumber":"0001234567"})"),
              nlohmann::json::parse(r.value("body", "")));

    // A finish report names only what it has in usable form: the first row has no storage number
    // and the second no valid MAC, and the field concerned is left out, not sent empty.
    const struct {
        const char* ethAddress;
        const char* fn;
        const char* fields;
    } finishes[] = {
        {"02:00:5e:10:00:01", "", R"({"DEVICE_UUID":"reg-1","ETH_MAC":"02:00:5e:10:00:01"})"},
        {"not a mac", kFn.c_str(), R"({"DEVICE_UUID":"reg-1","FN_REG_NUMBER":"9999078900001234"})"},
    };
    for (const auto& f : finishes) {
        // The client already exists at this point, so the address has to be read from the file at
        // each request and not once at construction.
        root_.writeFile("/sys/class/net/eth0/address", std::string(f.ethAddress) + "\n");
        c.fnNumber = f.fn;
        ASSERT_EQ(0, c.sendRequest(HttpsExchange::TEST_FINISH, c.getUrlTestFinish(), nullptr));
        r = last();
        EXPECT_EQ("/v2/test/finish", r.at("path"));
        EXPECT_EQ(nlohmann::json::parse(f.fields), nlohmann::json::parse(r.value("body", "")).at("fields"))
            << f.ethAddress;
    }

    ASSERT_EQ(0, c.sendRequest(HttpsExchange::FACTORY_MAC, c.getUrlFactoryMac(), nullptr));
    EXPECT_EQ("GET", last().at("method"));
    EXPECT_EQ("/mac", last().at("path"));
    EXPECT_NE("", c.getAnswer());
}

// Integers are cast to the enumeration to reach values that no transfer handles. Each must end
// with 255 and a log line, and 14 is reported with a different line from the others.
TEST_F(CloudRequestsTest, ValuesThatAreNoRequestKindMakeNoTransfer)
{
    HttpsExchange c;
    const struct {
        int kind;
        const char* line;
    } cases[] = {{0, "Unknown request type!"}, {12, "Unknown request type!"}, {14, "Unknown type METHODS!!!"},
                 {19, "Unknown request type!"}};
    for (const auto& k : cases) {
        // Starts each case with a new log; otherwise the line from an earlier case would satisfy
        // the check.
        FreshLogDb(logPath());
        EXPECT_EQ(255, c.sendRequest(static_cast<HttpsExchange::METHODS>(k.kind), c.urlPoll, nullptr)) << k.kind;
        EXPECT_TRUE(logged(k.line)) << k.kind;
    }
    EXPECT_TRUE(requests().empty());
}

// Runs the name tables without a network. Each mask goes through both the text and the array
// forms, so the two can't drift apart in names or order.
TEST_F(CloudTest, TaxSystemsWorkModesAndAgentsAreNamedInTheirOrder)
{
    HttpsExchange c;
    const struct {
        uint8_t taxes;
        const char* text;
        const char* array;
    } taxes[] = {
        {9, R"("tax_modes":["DEFAULT","ENVD"])", R"(["DEFAULT","ENVD"])"},
        {0, R"("tax_modes":[])", "[]"},
        {64, R"("tax_modes":[])", "[]"},
        {65, R"("tax_modes":["DEFAULT"])", R"(["DEFAULT"])"},
        {63, R"("tax_modes":["DEFAULT","SIMPLE","SIMPLE_WO","ENVD","AGRICULT","PATENT"])",
         R"(["DEFAULT","SIMPLE","SIMPLE_WO","ENVD","AGRICULT","PATENT"])"},
    };
    for (const auto& t : taxes) {
        EXPECT_EQ(t.text, c.getJSONStrForTaxes(t.taxes)) << int(t.taxes);
        EXPECT_EQ(nlohmann::json::parse(t.array), c.getTaxesArray(t.taxes)) << int(t.taxes);
        EXPECT_EQ(nlohmann::json::parse(t.array), c.getJSONForTaxes(t.taxes)) << int(t.taxes);
    }
    // These take a single system, not a mask: 8 and 32 have names, while 3, two bits at once,
    // gives an empty string here and UNKNOWN_SNO from the hub's table.
    EXPECT_EQ("\"ENVD\"", c.getTaxNameForCabinet(8));
    EXPECT_EQ("PATENT", c.getTaxNameForCabinetWithoutEscapingQuotes(32));
    EXPECT_EQ("", c.getTaxNameForCabinet(3));
    EXPECT_EQ("UNKNOWN_SNO", c.getSnoNameForHub(3));
    EXPECT_EQ("SIMPLE_WO", c.getSnoNameForHub(4));

    const struct {
        uint8_t modes, addModes;
        bool agent;
        const char* text;
        const char* array;
    } modes[] = {
        {0, 0, false, R"("workMode":[])", "[]"},
        {2, 0, false, R"("work_mode":[])", "[]"},
        {1, 4, true, R"("work_mode":["CIPHER","LOTTERY","PAY_AGENTS"])", R"(["CIPHER","LOTTERY","PAY_AGENTS"])"},
        {63, 7, true,
         R"("work_mode":["CIPHER","AUTOMATIC","SERVICES","BSO","INTERNET","EXCISE","GAMBLING","LOTTERY","PAY_AGENTS"])",
         R"(["CIPHER","AUTOMATIC","SERVICES","BSO","INTERNET","EXCISE","GAMBLING","LOTTERY","PAY_AGENTS"])"},
    };
    for (const auto& m : modes) {
        EXPECT_EQ(m.text, c.getJSONStrForWorkMode(m.modes, m.addModes, m.agent)) << m.text;
        EXPECT_EQ(nlohmann::json::parse(m.array), c.getWorkModeArray(m.modes, m.addModes, m.agent)) << m.text;
    }

    // With no known agent bit the result is null, not an empty array, so a caller has to test for
    // that. Seven bits are known: 127 lists seven agents and 128 none.
    EXPECT_TRUE(c.getAgents(0).is_null());
    EXPECT_TRUE(c.getAgents(128).is_null());
    EXPECT_EQ(nlohmann::json::parse(R"([{"type":"BANK_PAY_AGENT"},{"type":"PAY_AGENT"}])"), c.getAgents(5));
    EXPECT_EQ(7u, c.getAgents(127).size());
    EXPECT_EQ("AGENT", c.getAgents(127).back().at("type"));
}
