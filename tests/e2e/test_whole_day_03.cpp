// The day's step 3, from the peers: the cabinet's tasks each answered once
// and successfully, in the task order, also past the poll cabsim answered
// with an HTML page; the goods as the cabinet sent them; the registration
// in fnsim's archive with the number and fiscal sign of the report the
// cabinet got, sent to ofdsim; the cash information of the registered
// storage after it.
#include "EncodeConvertor.h"
#include "cabsim/model.h"
#include "fiscal_fixture.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using whole_day::Asked;
using whole_day::Uuid;

const std::vector<uint64_t> kTasks = {301, 302, 303, 304, 305, 306, 307};

// The task ids of a poll's results, in its order.
std::vector<uint64_t> ResultIds(const json& poll)
{
    std::vector<uint64_t> ids;
    const json body = json::parse(poll.value("body", "{}"), nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        return ids;
    for (const json& r : body["data"].value("task_results", json::array()))
        ids.push_back(r.value("task_id", uint64_t{0}));
    return ids;
}

void CheckEveryTaskAnsweredOnceInOrder(const RegisterRun& r)
{
    const cabsim::RegisterState state = cabsim::Model(r.root).State(Uuid(r));
    for (uint64_t id : kTasks) {
        ASSERT_EQ(1u, state.taskResults.count(id)) << "no result of task " << id;
        EXPECT_EQ("SUCCESS", json::parse(state.taskResults.at(id)).value("result", "")) << state.taskResults.at(id);
    }
    std::vector<json> polls;
    for (const json& a : Asked(r, "https"))
        if (a.value("path", "") == "/orvikat/poll/v3")
            polls.push_back(a);
    // The poll the step had answered with an HTML page; cabsim's model
    // counted every other one.
    const size_t html = std::stoul(ReadAll(r.at("/day03.html-poll")));
    ASSERT_LT(html + 1, polls.size()) << "no poll after the HTML page";
    EXPECT_EQ(polls.size() - 1, state.polls);
    // The results the model took: each task's once, in the task order.
    std::vector<uint64_t> taken;
    for (size_t i = 0; i < polls.size(); ++i)
        if (i != html)
            for (uint64_t id : ResultIds(polls[i]))
                if (id >= kTasks.front() && id <= kTasks.back())
                    taken.push_back(id);
    EXPECT_EQ(kTasks, taken);
    // What the HTML page answered came again in the next poll.
    const std::vector<uint64_t> lost = ResultIds(polls[html]);
    const std::vector<uint64_t> next = ResultIds(polls[html + 1]);
    for (uint64_t id : lost)
        EXPECT_NE(next.end(), std::find(next.begin(), next.end(), id)) << "task " << id << " after the HTML page";
}
DAY_CHECK(3, CheckEveryTaskAnsweredOnceInOrder);

void CheckTheGoodsAsTheCabinetSentThem(const RegisterRun& r)
{
    // Name, price, barcode, measure, kind, tax, marked, alcohol and its
    // code, kind, volume and strength.
    const std::string got = SqliteRows(r.at("/Varno/goodsDb.db"),
                                       "SELECT REM_ID, NAME, PRICE, BARCODE, MEASURE, GOODS_TYPE, NDS, MARKED, ALCOHOL, "
                                       "ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT FROM GOODS ORDER BY REM_ID;");
    const std::string piece = toCp866("шт");
    const std::string want =
        "apples-1|" + toCp866("Яблоки") + "|12000|2000000000015|" + toCp866("кг") + "|64|2|0|0|||0.0|0.0\n" +
        "bread-1|" + toCp866("Хлеб") + "|4500|4600000000015|" + piece + "|1|2|0|0|||0.0|0.0\n" +
        "cigs-1|" + toCp866("Сигареты Лето") + "|18900|4600000000039|" + piece + "|32|1|1|0|||0.0|0.0\n" +
        "vodka-1|" + toCp866("Водка Зимняя") + "|45000|4600000000046|" + piece +
        "|128|1|0|1|0000000000012345678|200|0.5|40.0\n";
    EXPECT_EQ(want, got);
    EXPECT_EQ(toCp866("Петрова") + "\n",
              SqliteRows(r.at("/Varno/usersDb.db"), "SELECT NAME FROM USERS WHERE TAB_NUMBER='21';"));
    EXPECT_EQ("10.0\n", SqliteRows(r.at("/Varno/goodsDb.db"), "SELECT VALUE FROM DISCOUNTS WHERE REM_ID='d-bread';"));
}
DAY_CHECK(3, CheckTheGoodsAsTheCabinetSentThem);

void CheckTheRegistrationReportIsTheArchivesDocument(const RegisterRun& r)
{
    const cabsim::RegisterState state = cabsim::Model(r.root).State(Uuid(r));
    json reg;
    for (const std::string& text : state.registrationReports) {
        const json report = json::parse(text);
        if (report.at("data").contains("registration_data")) {
            EXPECT_TRUE(reg.is_null()) << "a second registration report: " << text;
            reg = report;
        }
    }
    ASSERT_FALSE(reg.is_null()) << state.registrationReports.size() << " reports";
    EXPECT_EQ("REGISTRATION", reg["data"].value("type", ""));
    // Dated by its document, in the register's zone.
    EXPECT_EQ(0u, reg["data"].value("date", "").rfind("2027-03-15T08:3", 0)) << reg.dump();
    const json& data = reg["data"]["registration_data"];
    EXPECT_EQ("7701234567", data.at("shop_info").value("inn", ""));
    const std::string regNumber = data.at("kkt_registration_info").value("registry_number", "");
    EXPECT_EQ(fiscal::IssuedRegNumber("0000000001", "7701234567", "0010000042"), regNumber);

    const whole_day::ArchivedDocument archived = whole_day::Archived(r, std::stoul(data.value("number_fd", "0")));
    EXPECT_EQ(1, archived.type) << "the report's document is no registration";
    const std::vector<fiscal::Tlv>& doc = archived.tlvs;
    EXPECT_EQ(std::to_string(fiscal::FiscalSign(doc)), data.value("fiscal_sign", ""));
    const fiscal::Tlv* number = fiscal::Find(doc, 1037);
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(regNumber, std::string(number->value.begin(), number->value.end()).substr(0, 16));
    const fiscal::Tlv* fn = fiscal::Find(doc, 1041);
    ASSERT_NE(nullptr, fn);
    const fiscal::Tlv* cashier = fiscal::Find(doc, 1021);
    ASSERT_NE(nullptr, cashier);
    EXPECT_EQ(toCp866("Петрова"), std::string(cashier->value.begin(), cashier->value.end()));

    // The core sent it to the OFD the task named, ofdsim.
    EXPECT_NE(std::string::npos, ReadAll(r.at("/ofdsim.log"))
                                     .find("document " + data.value("number_fd", "?") + " of type 1"))
        << ReadAll(r.at("/ofdsim.log"));

    // The cash information after the registration names the same storage,
    // registered.
    ASSERT_FALSE(state.cashInfoReport.empty());
    const json info = json::parse(state.cashInfoReport)["data"]["kkt_info"];
    EXPECT_EQ(std::string(fn->value.begin(), fn->value.end()), info.value("fn_number", ""));
    EXPECT_TRUE(info.value("fn_registered", false)) << info.dump();
}
DAY_CHECK(3, CheckTheRegistrationReportIsTheArchivesDocument);

}  // namespace
