// The poll and the shift and money document reports against cabsim on
// verified TLS: the documents as they arrive and the result of each kind of
// answer.
#include "EncodeConvertor.h"
#include "cabsim_fixture.h"
#include "config.h"

#include <memory>

namespace {

// Sends polls and shift and money reports through one client and compares the body that arrived
// and the code returned with literal expectations. The fixture makes the client anew for each test
// after the base setup, and builds a filled shift whose cashier is in CP866. Body checks read the
// last recorded request, so they have to follow their own send before another one is made.
class CloudPollReportsTest : public CabsimTest {
protected:
    void SetUp() override
    {
        CabsimTest::SetUp();
        link("eth0", "1", "up");
        cfg_.UUID = "reg-9";
        // Made once the deployment's settings point at cabsim.
        cloud_ = std::make_unique<HttpsExchange>();
    }
    // An ASSERT cannot stand in a function that returns a value, so the failure is noted with
    // EXPECT and an empty object is returned, instead of calling back() on an empty vector.
    nlohmann::json last() const
    {
        const std::vector<nlohmann::json> got = requests();
        EXPECT_FALSE(got.empty());
        return got.empty() ? nlohmann::json::object() : got.back();
    }
    std::string lastBody() const { return last().value("body", ""); }
    static JSON::SHIFTS shift(const std::string& type)
    {
        JSON::SHIFTS s;
        s.shift = 12;
        s.number = 345;
        s.date = "2026-12-28T10:00:00.000+03:00";
        s.type = type;
        s.sum_cash_begin = 1000;
        s.sum_cash_end = 2500;
        s.count_cash_out = 1;
        s.count_cash_in = 2;
        s.cashier = toCp866("Петров \"Пётр\"");
        return s;
    }
    Config cfg_;
    std::unique_ptr<HttpsExchange> cloud_;
};

}  // namespace

TEST_F(CloudPollReportsTest, APollCarriesTheResultsAndReadsTheTasks)
{
    JSON::JSON_POLL_ poll;
    poll.taskResults = {{5, 1, "IGNORE", 3}};
    script({{"POST /orvikat/poll/v3",
             {{"body", R"({"result":"OK","data":{"tasks":[{"type":"delete_product","task_id":8,"data":{"rem_id":"r"}}]}})"}}}});
    ASSERT_EQ(0, cloud_->sendPollNew(&cfg_, &poll));
    // Compared as text, so the uneven blanks around the colons count too. Of {5, 1, "IGNORE", 3}
    // the body shows the id 5, a result written as a word, and the text twice.
    EXPECT_EQ(R"({"uuid" : "reg-9","data": {"task_results":[{"task_id":5,"result":"WARNING","error_code":"IGNORE","message":"IGNORE"}]}})",
              lastBody());
    ASSERT_EQ(1u, poll.tasks.size());
    EXPECT_EQ(8u, poll.tasks[0].taskId);
    EXPECT_EQ(1u, poll.taskData.deleteProducts.size());

    struct Case {
        nlohmann::json answer;
        int code;
    };
    // {"empty", true} is not the same as an empty body: 255 against 254. An answer of {} and an
    // HTML page give 170 here, while the reports give 253 for both.
    const std::vector<Case> cases = {
        {{{"body", ""}}, 254},
        {{{"body", "{}"}}, 170},
        {{{"html", true}}, 170},
        {{{"body", R"({"result":"NEED_HANDSHAKE"})"}}, 2},
        {{{"body", R"({"result":"NEED_REGISTERED"})"}}, 1},
        {{{"empty", true}}, 255},
    };
    for (const Case& k : cases) {
        script({{"POST /orvikat/poll/v3", k.answer}});
        EXPECT_EQ(k.code, cloud_->sendPollNew(&cfg_, &poll)) << k.answer.dump();
    }
    EXPECT_EQ(255, cloud_->sendPollNew(&cfg_, nullptr));
}

TEST_F(CloudPollReportsTest, TheShiftDocumentWritesItsNumbersAsTexts)
{
    JSON::SHIFT_DOCUMENT_REPORT_JSON report;
    report.uuid = "reg-9";
    report.shifts = {shift(JSON::OPEN_SHIFT)};
    ASSERT_EQ(0, cloud_->sendShiftDocumentReport(&report));
    EXPECT_EQ("/orvikat/shift_document_report/v1", last().at("path"));
    nlohmann::json doc = nlohmann::json::parse(lastBody());
    EXPECT_EQ(doc.dump(4, ' ', false), lastBody());  // sorted keys, 4 blanks, UTF-8 unescaped
    // An opening shift leaves out sum_cash_end and both cash counts, although shift() filled them
    // with 2500, 1 and 2; the closing shift below carries them.
    const nlohmann::json opened = {{"cashier", {{"name", "Петров \"Пётр\""}}},
                                   {"date", "2026-12-28T10:00:00.000+03:00"},
                                   {"number", "345"},
                                   {"shift", "12"},
                                   {"sum_cash_begin", "1000"},
                                   {"type", "OPEN_SHIFT"}};
    EXPECT_EQ(nlohmann::json({{"uuid", "reg-9"}, {"data", {{"shifts", {opened}}}}}), doc);

    JSON::SHIFTS closed = shift(JSON::CLOSE_SHIFT);
    // The total 1150 = 900 + 250 is set in the record but does not appear in the body. Payment
    // counts and sums go out as numbers, while the shift's own figures go out as texts.
    closed.counters = {{JSON::SALE, {{JSON::CASH, 3, 900}, {JSON::CASHLESS, 1, 250}}, 1150}};
    report.shifts = {closed};
    ASSERT_EQ(0, cloud_->sendShiftDocumentReport(&report));
    doc = nlohmann::json::parse(lastBody());
    const nlohmann::json& s = doc["data"]["shifts"][0];
    EXPECT_EQ("CLOSE_SHIFT", s["type"]);
    EXPECT_EQ("2500", s["sum_cash_end"]);
    EXPECT_EQ("1", s["count_cash_out"]);
    EXPECT_EQ("2", s["count_cash_in"]);
    EXPECT_EQ(nlohmann::json::parse(R"([{"type":"SALE","payments":[{"type":"CASH","count":3,"sum":900},
                                        {"type":"CASHLESS","count":1,"sum":250}]}])"),
              s["counters"]);
}

TEST_F(CloudPollReportsTest, TheMoneyDocumentIsWrittenByHandInItsOrder)
{
    JSON::MONEY_DOCUMENT_REPORT_JSON report;
    report.uuid = "reg-9";
    report.documents = {{7, 3, "2026-12-28T10:00:00.000+03:00", "MONEY_OUT", 12345, toCp866("Иван \"Ив\\\"")}};
    ASSERT_EQ(0, cloud_->sendMoneyDocumentReport(&report));
    EXPECT_EQ("/orvikat/money_document_report/v1", last().at("path"));
    // The comparison is made on the text because parsing would sort the keys and hide their order:
    // the cashier comes before the sum here, though the record holds them the other way round. The
    // name's quotes and backslash must arrive escaped.
    EXPECT_EQ(R"({"uuid":"reg-9","data":{"documents":[{"shift":7,"number":3,"date":"2026-12-28T10:00:00.000+03:00",)"
              R"("type":"MONEY_OUT","cashier":{"name":"Иван \"Ив\\\""},"sum":12345}]}})",
              lastBody());
}

TEST_F(CloudPollReportsTest, ReportAnswersGiveTheirCodes)
{
    JSON::SHIFT_DOCUMENT_REPORT_JSON shiftReport;
    shiftReport.shifts = {shift(JSON::OPEN_SHIFT)};
    JSON::MONEY_DOCUMENT_REPORT_JSON moneyReport;
    moneyReport.documents = {{1, 1, "d", "MONEY_IN", 100, "c"}};
    struct Case {
        nlohmann::json answer;
        int code;
    };
    // A document without a result member gives -1 if it holds something else, but 253 if it is
    // bare {}.
    const std::vector<Case> cases = {
        {{{"body", R"({"result": "OK"})"}}, 0},
        {{{"body", ""}}, 254},
        {{{"body", "{}"}}, 253},
        {{{"html", true}}, 253},
        {{{"body", R"({"result": "NEED_HANDSHAKE"})"}}, 2},
        {{{"body", R"({"other": "OK"})"}}, -1},
        {{{"empty", true}}, 255},
    };
    for (const Case& k : cases) {
        // The pattern names no method and covers both report paths, so one script answers both
        // sends of a row.
        script({{"/orvikat/*", k.answer}});
        EXPECT_EQ(k.code, cloud_->sendShiftDocumentReport(&shiftReport)) << k.answer.dump();
        EXPECT_EQ(k.code, cloud_->sendMoneyDocumentReport(&moneyReport)) << k.answer.dump();
    }
    // A null report gives -1, where a null poll gives 255.
    EXPECT_EQ(-1, cloud_->sendShiftDocumentReport(nullptr));
    EXPECT_EQ(-1, cloud_->sendMoneyDocumentReport(nullptr));
}
