// The day's step 9: the cash put in and taken out and the closing as the
// cabinet took them, with the core's counters; the X and closing reports
// (and the terminal's reconciliation when one is set) on paper in order;
// the 2G link up and down as modemsim and the stand-ins saw it; the log on
// the stick; the switch-off's countdown and its recorded power-off.
#include "cabsim/model.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

void CheckMoneyAndClosingInTheCabinet(const RegisterRun& r)
{
    const cabsim::RegisterState state = cabsim::Model(r.root).State(whole_day::Uuid(r));
    ASSERT_GE(state.moneyDocuments.size(), 2u);
    ASSERT_FALSE(state.shiftDocuments.empty());
    const json closed = json::parse(state.shiftDocuments.back())["data"]["shifts"][0];
    ASSERT_EQ("CLOSE_SHIFT", closed.value("type", "")) << closed.dump();
    // The day's last two money documents: 500 in, 200 out, in that shift.
    const struct {
        const char* type;
        uint64_t sum;
    } money[] = {{"MONEY_IN", 50000}, {"MONEY_OUT", 20000}};
    for (size_t i = 0; i < 2; ++i) {
        const json d =
            json::parse(state.moneyDocuments[state.moneyDocuments.size() - 2 + i])["data"]["documents"][0];
        EXPECT_EQ(money[i].type, d.value("type", "")) << d.dump();
        EXPECT_EQ(money[i].sum, d.value("sum", uint64_t{0})) << d.dump();
        EXPECT_EQ(closed.value("shift", ""), std::to_string(d.value("shift", 0u))) << d.dump();
    }

    // The closing's totals are the core's, asked just before it.
    const json answer = json::parse(ReadAll(r.at("/day09-counters.json")), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << ReadAll(r.at("/day09-counters.json"));
    const json& task = answer["tasks"][0];
    ASSERT_EQ("OK", task.value("result", "")) << task.dump();
    const json& c = task["counters_data"];
    const auto kopecks = [&](const char* group, const char* name) {
        return static_cast<int64_t>(std::llround(c[group].value(name, -1.0) * 100));
    };
    const int64_t drawer = kopecks("SALE_SUMS", "CASH") - kopecks("RET_SUMS", "CASH") + kopecks("REC_SUMS", "INSERT") -
                           kopecks("REC_SUMS", "RESERVE");
    EXPECT_EQ(std::to_string(drawer), closed.value("sum_cash_end", "")) << c.dump();
    EXPECT_EQ(std::to_string(c["REC_CNTS"].value("INSERT", -1)), closed.value("count_cash_in", "")) << c.dump();
    EXPECT_EQ(std::to_string(c["REC_CNTS"].value("RESERVE", -1)), closed.value("count_cash_out", "")) << c.dump();
    EXPECT_EQ(50000, kopecks("REC_SUMS", "INSERT")) << c.dump();
    EXPECT_EQ(20000, kopecks("REC_SUMS", "RESERVE")) << c.dump();
    EXPECT_EQ(std::to_string(c.value("SHIFT_NUM", -1)), closed.value("shift", "")) << c.dump();
}

void CheckTheReportsOnPaper(const RegisterRun& r)
{
    std::vector<std::string> pages;
    for (const auto& e : fs::directory_iterator(r.at("/paper")))
        if (e.path().extension() == ".txt")
            pages.push_back(e.path().string());
    std::sort(pages.begin(), pages.end());
    const auto last = [&](const std::string& text) {
        size_t at = pages.size();
        for (size_t i = 0; i < pages.size(); ++i)
            if (ReadAll(pages[i]).find(text) != std::string::npos)
                at = i;
        return at;
    };
    const size_t x = last("ОТЧЕТ X ");
    const size_t z = last("ОТЧ. О ЗАКР. СМ.");
    ASSERT_LT(x, pages.size());
    ASSERT_LT(z, pages.size());
    EXPECT_LT(x, z);
    // Both tell the cash moved; the closing's is the shift's last page.
    for (const size_t page : {x, z}) {
        const std::string text = ReadAll(pages[page]);
        EXPECT_NE(std::string::npos, text.find("ВНЕСЕНИЕ               *1          500.00")) << text;
        EXPECT_NE(std::string::npos, text.find("ИЗЪЯТИЕ                *1          200.00")) << text;
    }
    EXPECT_NE(std::string::npos, ReadAll(pages[z]).find("НЕПЕРЕДАННЫХ ФД 0")) << ReadAll(pages[z]);
    // A terminal set is reconciled at the closing, between the two reports.
    const std::string mode = whole_day::Column(r, "TERMINAL_MODE");
    const size_t reconciled = last("СВЕРКА ИТОГОВ");
    if (mode == "2\n" || mode == "3\n" || mode == "4\n") {
        EXPECT_LT(x, reconciled) << "terminal mode " << mode;
        EXPECT_LT(reconciled, z) << "terminal mode " << mode;
    } else {
        EXPECT_EQ(pages.size(), reconciled) << "no terminal, yet a reconciliation: " << pages[reconciled];
    }
}

void CheckTheModemLinkWentUpThenDown(const RegisterRun& r)
{
    const std::vector<std::string> start = {"AT+CFUN=1,1", "ATE0", "AT+CPIN?", "AT+CIMI", "AT+IPR=?", "AT+IPR=115200"};
    std::vector<std::string> heard = Lines(ReadAll(r.at("/modemsim/commands")));
    ASSERT_EQ(start.size() + 1, heard.size()) << ReadAll(r.at("/modemsim/commands"));
    EXPECT_EQ(start, std::vector<std::string>(heard.begin(), heard.begin() + static_cast<long>(start.size())));
    EXPECT_EQ("AT+CFUN=1,1", heard.back()) << "the modem reset as the link went down";
    // pppd started by the link's start, then ended by its stop.
    std::vector<std::string> ppp;
    for (const std::string& call : Lines(ReadAll(r.at("/standin/calls.log"))))
        if (call.find("pppd") != std::string::npos)
            ppp.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"killall pppd", "pppd debug 115200 call megafon", "killall pppd"}), ppp);
    EXPECT_EQ("0\n", ReadAll(r.at("/sys/class/net/ppp0/carrier")));
    EXPECT_EQ("0\n", whole_day::Column(r, "IS_2G_UP"));
    // The SIM's IMSI reached no log.
    EXPECT_EQ(std::string::npos, SqliteRows(r.at("/Varno/logDb.db"), "SELECT TEXT FROM LOG;").find("250020123456789"));
}

void CheckTheLogIsOnTheStick(const RegisterRun& r)
{
    const std::string sql = "SELECT ID, TEXT FROM LOG ORDER BY ID;";
    const std::string copied = SqliteRows(r.at("/mnt/sda1/logDb.db"), sql);
    ASSERT_FALSE(copied.empty());
    ASSERT_NE(0u, copied.rfind("error:", 0)) << copied.substr(0, 200);
    // The log as it stood then: the start of the log the day ended with.
    EXPECT_EQ(0u, SqliteRows(r.at("/Varno/logDb.db"), sql).rfind(copied, 0));
}

void CheckTheSwitchOffCountedDownAndWasRecorded(const RegisterRun& r)
{
    const std::string events = ReadAll(r.at("/events.jsonl"));
    size_t at = events.rfind("\"Смена\",\"закрыта\"");
    ASSERT_NE(std::string::npos, at);
    for (int n = 5; n > 0; --n) {
        at = events.find("\"Выключение\",\"ККТ\",\"" + std::to_string(n) + "\"", at);
        ASSERT_NE(std::string::npos, at) << n;
    }
    EXPECT_NE(std::string::npos, events.find("\"Выключите\",\"ККТ\"", at));
    const std::vector<std::string> recorded = Lines(ReadAll(r.at("/var/log/register_events")));
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ("poweroff", recorded.back());
    EXPECT_EQ(1, std::count(recorded.begin(), recorded.end(), "poweroff"));
}

}  // namespace

DAY_CHECK(9, CheckMoneyAndClosingInTheCabinet);
DAY_CHECK(9, CheckTheReportsOnPaper);
DAY_CHECK(9, CheckTheModemLinkWentUpThenDown);
DAY_CHECK(9, CheckTheLogIsOnTheStick);
DAY_CHECK(9, CheckTheSwitchOffCountedDownAndWasRecorded);
