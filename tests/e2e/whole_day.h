// The day's checks: one run of `scripts/run.sh --day`, then what each step
// left with the peers, read by the checks its own file registers
// (test_whole_day_NN.cpp, DAY_CHECK) and run in the steps' order.
#pragma once
#include "fiscal_fixture.h"
#include "sqlite_rows.h"
#include "whole_day_records.h"
#include "whole_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace whole_day {

using Check = void (*)(const RegisterRun&);
// Adds a step's check; true, for a static's initialiser.
bool Add(int step, const char* name, Check check);
// The checks of the steps the run went through ("=== N." in its output).
void RunChecks(const RegisterRun& r);

// cabsim's records of one listener ("https", "prod", ...), in order.
inline std::vector<nlohmann::json> Asked(const RegisterRun& r, const std::string& server)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(ReadAll(r.at("/cabsim/requests.jsonl")));
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("server", "") == server)
            out.push_back(j);
    }
    return out;
}

inline std::vector<std::string> Paths(const std::vector<nlohmann::json>& asked)
{
    std::vector<std::string> out;
    for (const nlohmann::json& a : asked)
        out.push_back(a.value("path", ""));
    return out;
}

inline size_t IndexOf(const std::vector<std::string>& list, const std::string& item, size_t from = 0)
{
    const auto at = std::find(list.begin() + static_cast<long>(std::min(from, list.size())), list.end(), item);
    return static_cast<size_t>(at - list.begin());
}

// One column of the main program's configuration.
inline std::string Column(const RegisterRun& r, const std::string& name)
{
    return SqliteRows(r.at("/Varno/configDb.db"), "SELECT " + name + " FROM CONFIG;");
}

// The register's UUID, as the factory left it in the configuration.
inline std::string Uuid(const RegisterRun& r)
{
    std::string u = Column(r, "UUID");
    if (!u.empty() && u.back() == '\n')
        u.pop_back();
    return u;
}

// fnsim's archive of the day, read from its files: fnsim has ended.
inline day_records::ModuleArchive DayArchive(const RegisterRun& r)
{
    return day_records::ModuleArchive(r.at("/fnsim.state"));
}

// One document of the day's archive: its type and its TLVs.
struct ArchivedDocument {
    int type = 0;
    std::vector<fiscal::Tlv> tlvs;
};

// Document `fd` of the day's archive; when the archive lacks it, the check
// fails naming it and gets type 0 and no TLVs.
inline ArchivedDocument Archived(const RegisterRun& r, uint32_t fd)
{
    const day_records::ModuleArchive archive = DayArchive(r);
    EXPECT_EQ("", archive.error()) << "fnsim's archive not read";
    const fnsim::Document* doc = archive.find(fd);
    if (!doc) {
        ADD_FAILURE() << "no document " << fd << " in fnsim's archive";
        return {};
    }
    return {doc->type, fiscal::Parse(doc->tlv)};
}

}  // namespace whole_day

#define DAY_CHECK_JOIN2(a, b) a##b
#define DAY_CHECK_JOIN(a, b) DAY_CHECK_JOIN2(a, b)
// DAY_CHECK(5, CheckSaleOne): run CheckSaleOne after the day when step 5 ran.
#define DAY_CHECK(step, fn) \
    static const bool DAY_CHECK_JOIN(day_check_, __LINE__) = ::whole_day::Add(step, #fn, fn)
