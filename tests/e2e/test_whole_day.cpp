// The day of a new register on a PC, as `scripts/run.sh --day` runs it with
// the programs of this build: the factory mode from the bench's scanned
// codes to the recorded restart, then the first start that takes the zone,
// the NTP time and the cabinet's binding. Then what the peers hold: the
// production server's records, the cabinet's binding and reports, the
// production page, the stand-ins' calls and the main program's stores.
#include "cabsim/model.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using whole_day::Asked;
using whole_day::Column;
using whole_day::IndexOf;
using whole_day::Paths;

struct Entry {
    int step;
    const char* name;
    whole_day::Check check;
};

std::vector<Entry>& Checks()
{
    static std::vector<Entry> all;
    return all;
}

void RemoveDayRoot(const RegisterRun& r)
{
    if (!::testing::Test::HasFailure() && r.root.rfind("/tmp/register-day.", 0) == 0)
        fs::remove_all(r.root);
}

}  // namespace

bool whole_day::Add(int step, const char* name, Check check)
{
    Checks().push_back({step, name, check});
    return true;
}

void whole_day::RunChecks(const RegisterRun& r)
{
    std::vector<Entry> all = Checks();
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.step < b.step; });
    for (const Entry& e : all) {
        if (r.out.find("=== " + std::to_string(e.step) + ".") == std::string::npos) {
            ADD_FAILURE() << "step " << e.step << " did not run: " << e.name;
            continue;
        }
        SCOPED_TRACE(std::string("step ") + std::to_string(e.step) + ": " + e.name);
        e.check(r);
    }
}

TEST(WholeDay, TheFactoryProducesTheRegisterAndItsFirstStartFindsItBoundInTheCabinet)
{
    const RegisterRun r = RunRegister(Ports(), REGISTER_BIN_DIR, nullptr, "--day");
    ASSERT_EQ(0, r.status) << r.out;
    for (const char* step : {"=== root", "=== peers", "=== fiscal core: serial number", "=== 1. factory",
                             "=== 2. first start", "=== summary"})
        EXPECT_NE(std::string::npos, r.out.find(step)) << step << "\n" << r.out;

    // The factory's server: the MAC, then the start and the finish of the
    // bench's register with its new identity.
    const std::vector<nlohmann::json> prod = Asked(r, "prod");
    ASSERT_EQ((std::vector<std::string>{"/mac", "/v2/test/start", "/v2/test/finish"}), Paths(prod)) << r.out;
    const nlohmann::json start = nlohmann::json::parse(prod[1].value("body", "{}"));
    EXPECT_EQ("4600000001001", start.value("partNumber", ""));
    EXPECT_EQ("0010000042", start.value("serialNumber", ""));
    const nlohmann::json finish = nlohmann::json::parse(prod[2].value("body", "{}"));
    EXPECT_EQ("4600000001001", finish.value("partNumber", ""));
    EXPECT_EQ("0010000042", finish.value("serialNumber", ""));
    const std::string uuid = finish.at("fields").value("DEVICE_UUID", "");
    ASSERT_EQ(36u, uuid.size()) << finish.dump();
    EXPECT_EQ("02:00:5e:aa:bb:01", finish.at("fields").value("ETH_MAC", ""));
    const std::string fn = finish.at("fields").value("FN_REG_NUMBER", "");
    EXPECT_TRUE(std::regex_match(fn, std::regex("[0-9]{16}"))) << fn;

    // The stores hold what the factory gave, and the binding.
    EXPECT_EQ(uuid + "\n", Column(r, "UUID"));
    EXPECT_EQ("4600000001001\n", Column(r, "ARTICLE"));
    EXPECT_EQ("0010000042\n", Column(r, "KKT_PLANT_NUM"));
    EXPECT_EQ("1\n", Column(r, "IS_CABINET_ENABLE"));
    EXPECT_EQ("owner@cabinet.test\n", Column(r, "CABINET_REG_EMAIL"));

    // The production page with the plant number and the UUID; the restart
    // recorded once, the MAC written, the printer tested.
    std::string production;
    for (const auto& e : fs::directory_iterator(r.at("/paper")))
        if (e.path().extension() == ".txt" && ReadAll(e.path().string()).find("ПРОИЗВОДСТВО ЗАВЕРШЕНО") != std::string::npos)
            production = ReadAll(e.path().string());
    EXPECT_NE(std::string::npos, production.find(uuid)) << production;
    EXPECT_NE(std::string::npos, production.find("ФН " + fn)) << production;
    EXPECT_NE(std::string::npos, production.find("0010000042")) << production;
    EXPECT_EQ("reboot\n", ReadAll(r.at("/var/log/register_events")));
    const std::string calls = ReadAll(r.at("/standin/calls.log"));
    EXPECT_NE(std::string::npos, calls.find("setMacAddress.sh 02:00:5e:10:00:01\n")) << calls;
    EXPECT_NE(std::string::npos, calls.find("heatprint_test ")) << calls;

    // The storage module of the factory's check is the one fnsim holds.
    EXPECT_NE(std::string::npos, ReadAll(r.at("/fnsim.state")).substr(0, 64).find(fn));

    // The first start: the NTP server's time (08:31 in Moscow, 05:31 UTC),
    // told on 3426 after the zone's choice.
    EXPECT_NE(std::string::npos, calls.find("\nntpdate")) << calls;
    EXPECT_NE(std::string::npos, r.out.find("the clock from NTP: clock 2027-03-15 05:31")) << r.out;
    const std::string events = ReadAll(r.at("/events.jsonl"));
    const size_t time = events.find("\"source\":\"NTPD\",\"timezone\":3}},\"type\":\"TIME\"");
    ASSERT_NE(std::string::npos, time) << events;
    EXPECT_LT(events.find("2.Московский"), time);
    const size_t unix = events.rfind("\"dateUnix\":", time);
    // 08:31 on 2027-03-15 as the event counts it (the local time's seconds).
    EXPECT_EQ((1805088660 + 3 * 3600) / 60, std::stoll(events.substr(unix + 11)) / 60) << events.substr(unix, 80);
    EXPECT_NE(std::string::npos, r.out.find("every listening socket of fiscore and Varno is on 127.0.0.1"));
    // No placeholder on the road.
    std::istringstream log(SqliteRows(r.at("/Varno/logDb.db"), "SELECT TEXT FROM LOG;") +
                           ReadAll(r.at("/mordix.log")));
    for (std::string line; std::getline(log, line);) {
        EXPECT_EQ(std::string::npos, line.find("UNKNOWN ACTION!!!")) << line;
        EXPECT_EQ(std::string::npos, line.find("not built")) << line;
    }

    // The cabinet: who-am-I by the UUID, then the handshake and the cash
    // information (the unbound cabinet thread's own may come before it);
    // the statistics document; no image release offered.
    const std::vector<nlohmann::json> https = Asked(r, "https");
    const std::vector<std::string> paths = Paths(https);
    const size_t who = IndexOf(paths, "/orvikat/who_am_i/v1");
    ASSERT_LT(who, paths.size()) << r.out;
    EXPECT_EQ(uuid, nlohmann::json::parse(https[who].value("body", "{}")).value("uuid", ""));
    const size_t handshake = IndexOf(paths, "/orvikat/handshake/v2", who);
    EXPECT_LT(handshake, paths.size());
    EXPECT_LT(IndexOf(paths, "/orvikat/cash_info_report/v1", handshake), paths.size());
    EXPECT_LT(IndexOf(paths, "/orvikat/stats"), paths.size());
    const cabsim::RegisterState state = cabsim::Model(r.root).State(uuid);
    EXPECT_TRUE(state.bound);
    EXPECT_EQ("owner@cabinet.test", state.owner);
    EXPECT_GE(state.handshakes, 1u);
    ASSERT_FALSE(state.cashInfoReport.empty());
    const nlohmann::json info = nlohmann::json::parse(state.cashInfoReport).at("data").at("kkt_info");
    EXPECT_EQ(fn, info.value("fn_number", ""));
    EXPECT_EQ("0010000042", info.value("kkt_factory_number", ""));
    // (The image the shift's opening puts into the store is no download.)
    for (const nlohmann::json& a : https) {
        if (a.value("method", "") == "GET") {
            EXPECT_NE(0u, a.value("path", "").rfind("/files/", 0)) << "nothing downloaded: " << a.value("path", "");
        }
    }

    // A picture for each checked step, listed in the index.
    const std::string index = ReadAll(r.at("/screens/index.txt"));
    std::istringstream lines(index);
    size_t shots = 0;
    for (std::string line; std::getline(lines, line); ++shots)
        EXPECT_TRUE(fs::exists(r.at("/screens/" + line.substr(line.rfind('\t') + 1)))) << line;
    EXPECT_GE(shots, 6u) << index;

    // What the later steps left with the peers.
    whole_day::RunChecks(r);
    RemoveDayRoot(r);
}

TEST(WholeDay, AFailedStepIsNamedWithTheLastEventAndPicture)
{
    char dir[] = "/tmp/wholebin.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string noShots = BinWith(std::string(dir) + "/a", "fbshot", "#!/bin/sh\nexit 1\n");
    const RegisterRun r = RunRegister(Ports(), noShots, nullptr, "--day");
    EXPECT_NE(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("FAILED at step '1. factory': fbshot could not save the screen")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("last event received: {")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("last screen saved: none")) << r.out;
    fs::remove_all(dir);
    RemoveDayRoot(r);
}
