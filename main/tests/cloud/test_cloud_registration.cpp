// The registration report, the registration info and the OFD application
// against cabsim on verified TLS: the documents as they arrive, the pending
// reports kept until the cabinet takes them, the readers' results for each
// kind of answer, and cabsim's state machine of the application.
#include "EncodeConvertor.h"
#include "cabsim/model.h"
#include "cabsim_fixture.h"
#include "config.h"
#include "json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// Drives the cabinet's registration exchange from the client side and compares both ends: the
// codes and records the client fills, and the documents and state cabsim keeps. The fixture
// describes one register in cfg, and cabsim's model, opened on the same test root, shows what
// arrived under its uuid. Reports that were not taken stay as files under /Varno and are sent
// before newer ones. The application goes through create, send, poll and sign, where a call's
// result and the verdict inside the answer are separate things. Scripted answers stay in force
// until replaced, and an empty script returns cabsim to its own behaviour.
const char kUuid[] = "reg-91";
const char kReportPath[] = "/orvikat/registration_report/v1";

class CloudRegistrationTest : public CabsimTest {
protected:
    void SetUp() override
    {
        CabsimTest::SetUp();
        link("eth0", "1", "up");
        cfg.UUID = kUuid;
        cfg.VARNO_VERSION = "2.30.0";
        cfg.KKT_PLANT_NUM = "0012345678";
        cfg.KKT_REG_NUM = "0000000001012345";
        // Bits 2 and 32 stand for SIMPLE and PATENT in the documents; the same pair read back from
        // a registration info gives 34.
        cfg.TAX_SYSTEMS = 2 | 32;
        cfg.KKT_SIGNS = 8;
        cfg.ORGANIZATION_NAME = toCp866("ООО \"Ромашка\"");
        cfg.CALCULATION_ADDRESS = toCp866("г. Минск, ул. Ленина, 1");
        cfg.CALCULATION_PLACE = toCp866("Магазин \"У дома\"");
        cfg.ORGANIZATION_INN = "7701234567";
        cfg.OFD_NAME = toCp866("ОФД");
        cfg.OFD_SERVER_ADDRESS = "ofd.test";
        cfg.OFD_SERVER_PORT = 7777;
        // The spaces are deliberate input: the report must carry this number without them.
        cfg.OFD_INN = "77 01 23 45 67";
        cfg.CHECK_RECEIPT_ADDRESS = "check.test";
        cfg.FS_NUMBER = "9999078900001234";
        ::mkdir(root_.at("/Varno").c_str(), 0755);
        c = std::make_unique<HttpsExchange>();
    }
    // Opened anew on each call, on the directory the fixture uses.
    cabsim::Model model() const { return cabsim::Model(root_.path()); }
    std::vector<nlohmann::json> reports() const
    {
        // Reports come in the order cabsim stored them, which the tests use to tell older from
        // newer. A text that is not JSON makes parse() throw and fails the test.
        std::vector<nlohmann::json> out;
        for (const std::string& text : model().State(kUuid).registrationReports)
            out.push_back(nlohmann::json::parse(text));
        return out;
    }
    std::string lastBody() const
    {
        const std::vector<nlohmann::json> got = requests();
        // Without any request this is an empty text, which the callers' JSON parsing then rejects.
        return got.empty() ? std::string() : got.back().value("body", "");
    }
    // The default name is the newest unsent report; an older one set aside gets a numeric suffix
    // such as ".1".
    bool pending(const std::string& name = "/Varno/ex_reg_rep") const
    {
        return ::access(root_.at(name).c_str(), F_OK) == 0;
    }
    void answerWith(const std::string& path, const nlohmann::json& answer) const
    {
        script({{"POST " + path, answer}});
    }
    // Lines of the log holding `text` (as stored in either code page).
    size_t count(const std::string& text)
    {
        const std::string log = logText();
        size_t n = 0;
        // Meant for texts with Cyrillic letters. A purely ASCII text is the same in both code
        // pages, so each occurrence would be counted twice.
        for (const std::string& form : {text, toCp866(text)})
            for (size_t at = log.find(form); at != std::string::npos; at = log.find(form, at + 1))
                ++n;
        return n;
    }

    Config cfg;
    // Made once the deployment's settings point at cabsim.
    std::unique_ptr<HttpsExchange> c;
};

// Builds a result as the register would hand it over. Code 26 is success and brings the fiscal
// data; with other codes those fields keep their defaults.
HttpsExchange::EX_REG_RESULT Result(int32_t type, int32_t code, uint32_t reason = 0)
{
    HttpsExchange::EX_REG_RESULT r;
    r.regType = type;
    r.resultCode = code;
    r.reason = reason;
    if (code == 26) {
        r.numberFd = "3";
        r.fiscalSign = "1234567890";
        // The order is day, month, year, hour, minute, second, time zone: this value is sent as
        // 2026-12-28T10:20:30+03:00.
        r.date = {28, 12, 2026, 10, 20, 30, 3};
    }
    return r;
}

}  // namespace

TEST_F(CloudRegistrationTest, FailureCodesNameTheirErrors)
{
    const struct {
        // The codes run into gaps and past both ends: 24 lies between two known codes, 0 and -3
        // below them and 27 just above success. They share one fallback name and message.
        int32_t code;
        const char* name;
        const char* message;
    } cases[] = {
        {10, "KKT_REG_NUM_EMPTY", "Не заполнен регистрационный номер ККТ"},
        {22, "FS_ERROR", "Ошибка выполнения операции в ККТ"},
        {25, "AUTOMAT_NUMBER_IS_EMPTY", "Отсутствует номер автомата"},
        {24, "UNKNOWN ERROR!", "Неизвестная ошибка!"},
        {0, "UNKNOWN ERROR!", "Неизвестная ошибка!"},
        {-3, "UNKNOWN ERROR!", "Неизвестная ошибка!"},
        {27, "UNKNOWN ERROR!", "Неизвестная ошибка!"},
    };
    for (const auto& k : cases) {
        HttpsExchange::EX_REG_RESULT r = Result(1, k.code);
        EXPECT_EQ(0, c->err_reg_res_init(&r));
        EXPECT_EQ(k.name, r.errorCode) << k.code;
        // The record keeps the message in CP866; it turns into UTF-8 when the report is built.
        EXPECT_EQ(toCp866(k.message), r.errorMessage) << k.code;
    }
    HttpsExchange::EX_REG_RESULT done = Result(1, 26);
    // Success must leave the error fields alone, and a value set beforehand makes an overwrite
    // visible.
    done.errorCode = "kept";
    EXPECT_EQ(0, c->err_reg_res_init(&done));
    EXPECT_EQ("kept", done.errorCode);
    EXPECT_EQ(1, c->err_reg_res_init(nullptr));
    EXPECT_TRUE(logged("NULL EX_REG_RESULT PTR!!!"));
}

TEST_F(CloudRegistrationTest, ReportsReachTheCabinetWithTheirRequisites)
{
    // A failure: its error in UTF-8, the current date, no registration data.
    HttpsExchange::EX_REG_RESULT failed = Result(1, 10);
    ASSERT_EQ(0, c->sendRegistrationReport(&cfg, &failed));
    EXPECT_FALSE(pending());
    std::vector<nlohmann::json> got = reports();
    ASSERT_EQ(1u, got.size());
    // A copy, not a reference, because got is assigned again further down and its old elements
    // disappear.
    const nlohmann::json f = got[0].at("data");
    EXPECT_EQ(kUuid, got[0].at("uuid"));
    EXPECT_EQ("REGISTRATION", f.at("type"));
    EXPECT_EQ(nlohmann::json({{"code", "KKT_REG_NUM_EMPTY"}, {"message", "Не заполнен регистрационный номер ККТ"}}),
              f.at("error"));
    EXPECT_EQ("Кабинет Орвика", f.at("cashier").at("name"));
    EXPECT_FALSE(f.contains("registration_data"));
    EXPECT_FALSE(f.contains("reason"));
    // The date is the current one, so its length is checked instead: 10 characters of date, the
    // "T", 8 of time and 6 of offset make 25.
    EXPECT_EQ(25u, f.at("date").get<std::string>().size()) << f.dump();

    // A success with the OFD: its INN without spaces, the place of
    // settlements as both shop name and real address, agents null.
    cfg.PAYING_AGENT_SIGN = 1;
    // The agent sign without any agent in the mask: PAY_AGENTS still appears in work_mode, while
    // the list of agents is null.
    cfg.AGENT_MASK = 0;
    // Type 2 is sent as CHANGE_PARAMETERS, and its reason is passed on; the first report, with
    // reason 0, had no such key.
    HttpsExchange::EX_REG_RESULT changed = Result(2, 26, 5);
    ASSERT_EQ(0, c->sendRegistrationReport(&cfg, &changed));
    got = reports();
    ASSERT_EQ(2u, got.size());
    const nlohmann::json s = got[1].at("data");
    EXPECT_EQ("CHANGE_PARAMETERS", s.at("type"));
    EXPECT_EQ(5, s.at("reason"));
    EXPECT_EQ("2026-12-28T10:20:30+03:00", s.at("date"));
    const nlohmann::json& data = s.at("registration_data");
    EXPECT_EQ("3", data.at("number_fd"));
    EXPECT_EQ("1234567890", data.at("fiscal_sign"));
    EXPECT_EQ(nlohmann::json({{"legal_name", "ООО \"Ромашка\""},
                              {"address", "г. Минск, ул. Ленина, 1"},
                              {"real_address", "Магазин \"У дома\""},
                              {"shop_name", "Магазин \"У дома\""},
                              {"inn", "7701234567"}}),
              data.at("shop_info"));
    const nlohmann::json& info = data.at("kkt_registration_info");
    EXPECT_EQ("0000000001012345", info.at("registry_number"));
    EXPECT_EQ(nlohmann::json({"SIMPLE", "PATENT"}), info.at("tax_modes"));
    EXPECT_EQ(false, info.at("autonomic"));
    EXPECT_EQ(nlohmann::json({{"name", "ОФД"},
                              {"server_host", "ofd.test"},
                              {"server_port", 7777},
                              {"inn", "7701234567"},
                              {"check_url", "check.test"}}),
              info.at("ofd_provider"));
    // SERVICES comes from bit 8 of KKT_SIGNS, PAY_AGENTS from the paying agent sign set above.
    EXPECT_EQ(nlohmann::json({"SERVICES", "PAY_AGENTS"}), info.at("work_mode"));
    EXPECT_TRUE(info.at("agents").is_null());
    EXPECT_EQ(cfg.REC_SENDER_EMAIL, info.at("sender_email"));

    // Autonomous: no OFD provider.
    cfg.KKT_MODE = 1;
    HttpsExchange::EX_REG_RESULT autonomous = Result(1, 26);
    ASSERT_EQ(0, c->sendRegistrationReport(&cfg, &autonomous));
    got = reports();
    ASSERT_EQ(3u, got.size());
    const nlohmann::json a = got[2].at("data").at("registration_data").at("kkt_registration_info");
    EXPECT_FALSE(a.contains("ofd_provider")) << a.dump();
    EXPECT_EQ(true, a.at("autonomic"));

    EXPECT_EQ(-1, c->sendRegistrationReport(nullptr, &autonomous));
    EXPECT_EQ(-1, c->sendRegistrationReport(&cfg, nullptr));
    // Without a result the builder gives the JSON text "null", not an empty string.
    EXPECT_EQ("null", c->RegistrationReportJsonCreate(nullptr, &cfg));
}

TEST_F(CloudRegistrationTest, APendingReportIsNeverReplacedByANewOne)
{
    // The cabinet answers with an error page: a completed transfer that
    // took nothing.
    answerWith(kReportPath, {{"status", 500}, {"body", "{\"result\": \"REQUEST_FAILURE\"}"}});
    HttpsExchange::EX_REG_RESULT first = Result(1, 10);
    EXPECT_NE(0, c->sendRegistrationReport(&cfg, &first));
    ASSERT_TRUE(pending());
    // Kept for comparison: the same bytes must turn up under the other name once a second report
    // arrives.
    const std::string firstText = root_.readFile("/Varno/ex_reg_rep");
    EXPECT_NE(std::string::npos, firstText.find("KKT_REG_NUM_EMPTY"));

    // A second report meanwhile: the first is tried again, then kept in a
    // file of its own.
    HttpsExchange::EX_REG_RESULT second = Result(4, 6);
    EXPECT_NE(0, c->sendRegistrationReport(&cfg, &second));
    ASSERT_TRUE(pending("/Varno/ex_reg_rep.1"));
    // The older report moves to the suffixed name and the new one takes the plain name, so the
    // suffix marks age, not novelty.
    EXPECT_EQ(firstText, root_.readFile("/Varno/ex_reg_rep.1"));
    EXPECT_NE(std::string::npos, root_.readFile("/Varno/ex_reg_rep").find("FN_CLOSED"));
    EXPECT_EQ(2u, HttpsExchange::pendingRegistrationReports().size());
    EXPECT_TRUE(reports().empty());  // the scripted answers keep nothing

    // The cabinet takes them again: the oldest goes first, each file is
    // deleted once taken.
    script(nlohmann::json::object());
    EXPECT_EQ(0, c->sendPendingRegistrationReports());
    ASSERT_EQ(2u, reports().size());
    EXPECT_EQ("KKT_REG_NUM_EMPTY", reports()[0].at("data").at("error").at("code"));
    EXPECT_EQ("CLOSE_FN", reports()[1].at("data").at("type"));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(pending("/Varno/ex_reg_rep.1"));
    // 1 means there was nothing to send, as distinct from 0 for a completed sending.
    EXPECT_EQ(1, c->sendPendingRegistrationReports());  // none left

    // A pending report goes out before a new one, which the cabinet takes.
    answerWith(kReportPath, {{"status", 503}, {"body", ""}});
    HttpsExchange::EX_REG_RESULT third = Result(1, 9);
    EXPECT_NE(0, c->sendRegistrationReport(&cfg, &third));
    script(nlohmann::json::object());
    HttpsExchange::EX_REG_RESULT fourth = Result(1, 8);
    // One call delivers two reports: the third, still waiting as a file, and then the fourth. With
    // the two taken earlier that makes four.
    EXPECT_EQ(0, c->sendRegistrationReport(&cfg, &fourth));
    ASSERT_EQ(4u, reports().size());
    EXPECT_EQ("DATE_ERROR", reports()[2].at("data").at("error").at("code"));
    EXPECT_EQ("CFG_ERROR", reports()[3].at("data").at("error").at("code"));
    EXPECT_TRUE(HttpsExchange::pendingRegistrationReports().empty());
}

TEST_F(CloudRegistrationTest, TheRegistrationInfoFillsItsFields)
{
    const std::string inn12 = "770123456789";
    // The document mixes known values with an unknown tax mode, an unknown work mode and an agent
    // without a type. It also lacks the autonomic flag and the sender's e-mail, so defaults are
    // exercised as well.
    ASSERT_TRUE(model().SetRegistrationInfo(nlohmann::json{
        {"shop_info", {{"legal_name", "ООО \"Ромашка\""}, {"inn", inn12}, {"kpp", "770101001"}, {"address", "Минск"}}},
        {"kkt_registration_info",
         {{"registry_number", "0000000001012345"},
          {"tax_modes", {"SIMPLE", "PATENT", "NO_SUCH_TAX"}},
          {"work_mode", {"SERVICES", "AUTOMATIC", "FLYING"}},
          {"agents", {{{"type", "ATTORNEY"}}, {{"kind", "AGENT"}}}},
          {"automatic_device_number", "А-1"},
          {"ofd_provider", {{"name", "ОФД"}, {"server_host", "ofd.test"}, {"server_port", 7777}, {"inn", "7701"}}}}}}
                                                .dump()));
    JSONKKTRegInfo info;
    std::string answer;
    ASSERT_EQ(0, c->sendKKTRegistrInfo(&cfg, &info, answer));
    EXPECT_EQ(kUuid, nlohmann::json::parse(lastBody()).at("uuid"));
    EXPECT_NE(std::string::npos, answer.find("registry_number"));
    // SIMPLE is 2 and PATENT is 32. The unknown name adds nothing and leaves one line in the log,
    // and the rest of the document is still read.
    EXPECT_EQ(34, info.taxModes);
    EXPECT_EQ(1u, count("Неизвестный тип системы налогообложения в задании регистрации!!!"));
    EXPECT_EQ(1u, count("Неизвестный режим работы в задании регистрации!!!"));
    EXPECT_EQ(1u, count("Неизвестный агент в задании регистрации!!!"));
    EXPECT_TRUE(info.autonomic);  // missing means autonomous
    EXPECT_TRUE(info.services && info.automatic);
    EXPECT_FALSE(info.cipher || info.excise || info.bso);
    // ATTORNEY alone gives this bit; the entry that has "kind" instead of "type" is the one logged
    // as unknown.
    EXPECT_EQ(16, info.agents);
    EXPECT_EQ(0, std::memcmp(info.kpp, "770101001", 9));  // fills the field, no terminator
    // Unlike the nine characters of kpp, these twelve leave room for a terminator, so the field
    // can be read as a C string.
    EXPECT_EQ(inn12, std::string(info.inn));
    EXPECT_EQ(toCp866("ООО \"Ромашка\""), std::string(info.legalName));
    EXPECT_EQ(toCp866("А-1"), std::string(info.automaticDeviceNumber));
    // The length is bounded because this field is not assumed to end in a terminator.
    EXPECT_EQ("0000000001012345", std::string(info.registryNumber, strnlen(info.registryNumber, 20)));
    EXPECT_EQ(toCp866("ОФД"), std::string(info.ofdName));
    EXPECT_EQ(7777, info.ofdServerPort);
    // The document names no sender, and the field ends up equal to the one in the configuration.
    EXPECT_EQ(cfg.REC_SENDER_EMAIL, std::string(info.senderEmail));
    EXPECT_EQ(0, info.result);
}

TEST_F(CloudRegistrationTest, RegistrationInfoAnswersGiveTheirCodes)
{
    const char kInfo[] = "/orvikat/kkt_register_info/v1";
    const struct {
        const char* body;
        int result;
        // The code left in the record, which may differ from the call's: NEED_HANDSHAKE returns -1
        // but stores 2. An empty body, an empty object and a page that is not JSON leave the
        // record's 0.
        int32_t recordResult;
    } cases[] = {
        {"{\"result\": \"NEED_HANDSHAKE\"}", -1, 2},
        {"{\"result\": \"SOMETHING\", \"data\": {}}", -1, -1},
        {"{\"nothing\": \"here at all\"}", 170, 170},
        {"{\"result\": \"OK\", \"data\": {}}", 170, 170},
        {"", 254, 0},
        {"{}", 175, 0},
        {"<html>not json</html>", 250, 0},
        // A text longer than its field refuses the whole document.
        {"{\"result\": \"OK\", \"data\": {\"shop_info\": {\"inn\": \"12345678901234567\"}}}", 170, 170},
        {"{\"result\": \"OK\", \"data\": {\"shop_info\": {\"kpp\": \"1234567890\"}}}", 170, 170},
    };
    for (const auto& k : cases) {
        answerWith(kInfo, {{"body", k.body}});
        // A new record for each answer, so a code or text from the previous case cannot pass for
        // this one's.
        JSONKKTRegInfo info;
        std::string answer;
        EXPECT_EQ(k.result, c->sendKKTRegistrInfo(&cfg, &info, answer)) << k.body;
        EXPECT_EQ(k.recordResult, info.result) << k.body;
        // The number stays empty even where 17 digits were sent: an overlong text is not cut to
        // fit.
        EXPECT_EQ(0, info.inn[0]) << k.body;
    }
    std::string answer;
    EXPECT_EQ(-1, c->sendKKTRegistrInfo(nullptr, nullptr, answer));
}

TEST_F(CloudRegistrationTest, MembersOfUnexpectedTypesAreMissing)
{
    // The parser is called directly, without a transfer, so the codes are its own.
    JSON j;
    const struct {
        const char* doc;
        int result;
    } cases[] = {
        // Numbers for texts, a text for the boolean and for the lists.
        {"{\"data\": {\"shop_info\": {\"inn\": 7701, \"legal_name\": [\"x\"]}, \"kkt_registration_info\": "
         "{\"registry_number\": 5, \"autonomic\": \"no\", \"tax_modes\": \"SIMPLE\", \"cash_number\": \"7\", "
         "\"ofd_provider\": {\"server_port\": \"77\", \"name\": 1}}}}",
         0},
        // A poll's registration data: the document itself.
        {"{\"kkt_registration_info\": {\"autonomic\": false, \"tax_modes\": [\"DEFAULT\", 8]}}", 0},
        {"{\"result\": 5, \"kkt_registration_info\": {\"autonomic\": false}}", 0},
        {"[1, 2, 3]", 170},
        {"not json", 170},
    };
    for (const auto& k : cases) {
        JSONKKTRegInfoStr texts;
        JSONKKTRegInfo info;
        // A member of the wrong type does not fail the call: 0 comes back and the field stays
        // empty or zero. A document that is an array, or not JSON, gives 170.
        EXPECT_EQ(k.result, j.parseKktRegistr(k.doc, texts, info)) << k.doc;
        EXPECT_EQ("", texts.inn);
        EXPECT_EQ("", texts.legalName);
        EXPECT_EQ("", texts.registryNumber);
        EXPECT_EQ(0, texts.cashNumber);
        EXPECT_EQ(0, info.ofdServerPort);
        EXPECT_EQ("", texts.ofdName);
    }
    JSONKKTRegInfoStr texts;
    JSONKKTRegInfo info;
    ASSERT_EQ(0, j.parseKktRegistr(cases[0].doc, texts, info));
    // The text "no" is not a boolean, so the flag counts as missing, and missing means autonomous.
    EXPECT_TRUE(info.autonomic);
    EXPECT_EQ(0, info.taxModes);
    // The same records are reused on purpose: the values of the first document must give way to
    // those of the second.
    ASSERT_EQ(0, j.parseKktRegistr(cases[1].doc, texts, info));
    EXPECT_FALSE(info.autonomic);
    // DEFAULT is bit 1; the number 8 in the same list is no name and adds nothing.
    EXPECT_EQ(1, info.taxModes);
}

// Leading zeros are dropped first, and the remaining length decides: exactly nine digits get one
// zero back, while eight or ten stay as they are. A number made of zeros alone becomes empty.
TEST_F(CloudRegistrationTest, TheApplicationsFactoryNumberIsNormalised)
{
    const struct {
        const char* stored;
        const char* sent;
    } cases[] = {
        {"000123456789", "0123456789"},  // 9 significant digits: one zero in front
        {"123456789", "0123456789"},
        {"0012345678", "12345678"},  // 8 as they are
        {"1234567890", "1234567890"},
        {"0000", ""},
        {"", ""},
    };
    for (const auto& k : cases) {
        cfg.KKT_PLANT_NUM = k.stored;
        JSON::JSON_OFD_REGISTER r;
        ASSERT_EQ(0, JSON::JSON_OFDRegisterCreate(&cfg, &r));
        EXPECT_EQ(k.sent, r.kktFactoryNumber) << k.stored;
    }
    JSON::JSON_OFD_REGISTER r;
    EXPECT_EQ(1, JSON::JSON_OFDRegisterCreate(nullptr, &r));
    EXPECT_EQ(1, JSON::JSON_OFDRegisterCreate(&cfg, nullptr));
}

TEST_F(CloudRegistrationTest, TheApplicationCarriesItsMembersEscaped)
{
    // The quote would end the JSON string early if it were written unescaped, so this PIN tests
    // the writer.
    cfg.CLOUD_PIN = "12\"34";
    cfg.CLOUD_TEL = "+375291234567";
    cfg.CLOUD_ORG_FNS_NUM = "0101";
    cfg.CLOUD_KKT_FNS_NUM = "0202";
    const struct {
        uint8_t signs, addSigns, agent;
        bool autonomic;
        // Bits 1 and 8 of the signs give CIPHER and SERVICES, bit 2 of the additional signs gives
        // GAMBLING, and the agent sign gives PAY_AGENTS. Bit 2 of the ordinary signs sets
        // autonomic instead, and 4, 16 and 32 add no mode.
        nlohmann::json workMode;  // null: none sent
    } cases[] = {
        {4, 0, 0, false, nullptr},
        {8, 0, 0, false, {"SERVICES"}},
        {2, 0, 0, true, nullptr},
        {4 | 16 | 32, 0, 0, false, nullptr},
        {1, 2, 1, false, {"CIPHER", "GAMBLING", "PAY_AGENTS"}},
    };
    for (const auto& k : cases) {
        cfg.KKT_SIGNS = k.signs;
        cfg.ADD_KKT_SIGNS = k.addSigns;
        cfg.PAYING_AGENT_SIGN = k.agent;
        JSON::JSON_OFD_REGISTER r;
        ASSERT_EQ(0, JSON::JSON_OFDRegisterCreate(&cfg, &r));
        ASSERT_EQ(0, c->sendOFDRegister(&r));
        EXPECT_EQ("OK", r.result);
        // result is the outer verdict on the request, dataResult the one inside "data"; a refused
        // application differs in the second.
        EXPECT_EQ("OK", r.dataResult);
        const nlohmann::json doc = nlohmann::json::parse(lastBody(), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << lastBody();
        const nlohmann::json& reg = doc.at("data").at("kkt_registration_info");
        EXPECT_EQ(k.autonomic, reg.at("autonomic")) << lastBody();
        // An absent key reads as null here, which lets a case expecting no work mode be compared
        // in the same way as the others.
        EXPECT_EQ(k.workMode.is_null() ? nlohmann::json() : k.workMode, reg.value("work_mode", nlohmann::json()))
            << lastBody();
    }
    const nlohmann::json doc = nlohmann::json::parse(lastBody());
    EXPECT_EQ(kUuid, doc.at("uuid"));
    // Here CALCULATION_ADDRESS goes into real_address and CALCULATION_PLACE into shop_name; the
    // registration report puts the place into both. These checks look at the body of the loop's
    // last pass.
    EXPECT_EQ(nlohmann::json({{"shop_name", "Магазин \"У дома\""},
                              {"real_address", "г. Минск, ул. Ленина, 1"},
                              {"inn", "7701234567"},
                              {"fns_number", "0101"},
                              {"pin", "12\"34"},
                              {"phone", "+375291234567"}}),
              doc.at("data").at("shop_info"));
    EXPECT_EQ(nlohmann::json({{"kkt_factory_number", "12345678"},
                              {"kkt_registry_name", "Тарвел"},
                              {"fn_number", "9999078900001234"}}),
              doc.at("data").at("kkt_info"));
    EXPECT_EQ("0202", doc.at("data").at("kkt_registration_info").at("fns_number"));
    EXPECT_EQ(nlohmann::json({"SIMPLE", "PATENT"}), doc.at("data").at("kkt_registration_info").at("tax_modes"));
    EXPECT_EQ("WAITING", model().State(kUuid).ofdStatus);
    // Both spellings are searched for, since the log could hold the PIN raw or as it stands in the
    // JSON text.
    EXPECT_FALSE(logged("12\\\"34"));  // the PIN never reaches the log
    EXPECT_FALSE(logged("12\"34"));
}

TEST_F(CloudRegistrationTest, TheApplicationRunsToRegisteredThroughTheCode)
{
    JSON::JSON_OFD_REGISTER application;
    ASSERT_EQ(0, JSON::JSON_OFDRegisterCreate(&cfg, &application));
    ASSERT_EQ(0, c->sendOFDRegister(&application));
    JSON::JSON_OFD_REGISTRATION_STATUS status;
    ASSERT_EQ(0, JSON::JSON_OFDRegistrationStatusCreate(&cfg, &status));
    EXPECT_EQ(kUuid, status.uuid);
    EXPECT_EQ(1, JSON::JSON_OFDRegistrationStatusCreate(nullptr, &status));
    // Each poll moves cabsim's application one step on: the first answers WAITING, the second
    // NEED_SIGN. An additional poll here would shift the steps that follow.
    ASSERT_EQ(0, c->sendOFDRegistrationStatus(&status));  // waiting, no registry number
    EXPECT_EQ("WAITING", status.status);
    ASSERT_EQ(0, c->sendOFDRegistrationStatus(&status));
    EXPECT_EQ("NEED_SIGN", status.status);
    JSON::JSON_OFD_SIGN sign;
    EXPECT_EQ(1, JSON::JSON_OFD_Sign(&cfg, "", &sign));
    EXPECT_TRUE(logged("TEH CODE IS EMPTY!!!"));
    ASSERT_EQ(0, JSON::JSON_OFD_Sign(&cfg, "654321", &sign));
    EXPECT_EQ(kUuid, sign.uuid);
    // A wrong code is still a completed exchange: the call returns 0 and the refusal is found in
    // dataResult alone.
    ASSERT_EQ(0, c->sendOFDSign(&sign));
    EXPECT_EQ("INVALID_CODE", sign.dataResult);
    // The refused code did not close the application, so the same record can be sent again with
    // another one.
    sign.code = "123456";
    ASSERT_EQ(0, c->sendOFDSign(&sign));
    EXPECT_EQ("OK", sign.result);
    EXPECT_EQ("OK", sign.dataResult);
    EXPECT_EQ(nlohmann::json::parse(lastBody()), nlohmann::json({{"uuid", kUuid}, {"data", {{"code", "123456"}}}}));
    ASSERT_EQ(0, c->sendOFDRegistrationStatus(&status));
    EXPECT_EQ("REGISTERED", status.status);
    EXPECT_EQ(nlohmann::json::parse(lastBody()), nlohmann::json({{"uuid", kUuid}}));
    // cabsim remembers both codes, the refused one included.
    EXPECT_EQ(2u, model().State(kUuid).ofdCodes.size());

    // A refused application.
    ASSERT_TRUE(model().SetOfd("{\"application\": \"NO_CLOUD_SIGN\"}"));
    // The call again returns 0 although the application is turned down; a caller has to look at
    // dataResult to notice.
    ASSERT_EQ(0, c->sendOFDRegister(&application));
    EXPECT_EQ("NO_CLOUD_SIGN", application.dataResult);
    EXPECT_EQ("ERROR", model().State(kUuid).ofdStatus);
}

TEST_F(CloudRegistrationTest, OfdAnswersGiveTheirCodes)
{
    const char kStatus[] = "/orvikat/ofd_registration_status/v1";
    const struct {
        const char* body;
        int result;
        // NEED_REPORT without a registry number returns 170 but still stores the status, and a
        // numeric status is stored as the text "5". The empty object gives 0 here, where the
        // registration info reader gives 175.
        const char* status;  // the record's after the answer
        const char* line;    // logged, when not empty
    } cases[] = {
        {"{\"result\": \"OK\", \"data\": {\"status\": \"NEED_REPORT\"}}", 170, "NEED_REPORT", "REG NUMBER IS EMPTY!!!"},
        {"{\"result\": \"OK\", \"data\": {\"status\": \"NEED_REPORT\", \"kkt_registration_info\": "
         "{\"registry_number\": \"0000000001012345\"}}}",
         0, "NEED_REPORT", ""},
        {"{\"result\": \"OK\", \"data\": {\"status\": \"WAITING\"}}", 0, "WAITING", ""},
        {"{\"result\": \"OK\", \"data\": {\"error_message\": \"x\"}}", 170, "", "REQUIRED FIELDS DONT FOUND!!! "},
        {"{\"result\": \"OK\", \"data\": {\"status\": 5}}", 0, "5", ""},
        {"{}", 0, "kept", ""},
        {"{\"a\":1}", 0, "kept", ""},
        {"", 254, "kept", ""},
        {"not json at all", 250, "kept", ""},
        {"{\"page\": \"<html>proxy</html>\"}", 6, "kept", ""},
    };
    for (const auto& k : cases) {
        answerWith(kStatus, {{"body", k.body}});
        JSON::JSON_OFD_REGISTRATION_STATUS status;
        status.uuid = kUuid;
        // A marker that shows whether the answer touched the record: it survives answers without a
        // result, while an "OK" whose data lacks a status clears it.
        status.status = "kept";
        EXPECT_EQ(k.result, c->sendOFDRegistrationStatus(&status)) << k.body;
        EXPECT_EQ(k.status, status.status) << k.body;
        if (*k.line) {
            EXPECT_TRUE(logged(k.line)) << k.body;
        }
    }
    answerWith("/orvikat/ofd_register/v1", {{"body", "{\"result\": \"OK\"}"}});
    JSON::JSON_OFD_REGISTER application;
    // "OK" without data is not enough: the call gives 170, yet the outer result has already been
    // stored.
    EXPECT_EQ(170, c->sendOFDRegister(&application));
    EXPECT_EQ("OK", application.result);
    // Sending a null record gives -1, whereas the functions that create these records answer null
    // with 1.
    EXPECT_EQ(-1, c->sendOFDRegister(nullptr));
    EXPECT_EQ(-1, c->sendOFDRegistrationStatus(nullptr));
    EXPECT_EQ(-1, c->sendOFDSign(nullptr));
    EXPECT_TRUE(logged("NULL JSON OFD SIGN POINTER!!!"));
}
