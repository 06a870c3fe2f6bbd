// The test server's configuration, counter and fiscal document queries, as
// functions of what they read, so that they run without a whole menu.
#pragma once
#include "bios.h"
#include "config.h"
#include "requisites.h"
#include "varno_test_api.h"

#include <nlohmann/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

// The values of the task's keys from `config` and, with `bios`, from the
// fiscal core's state it holds (LAST_FD_NUM asks the core). Unknown keys,
// NET_PASS and CLOUD_PIN stay empty. No refresh of the state is made here.
void cfgFieldsFill(const Config& config, BIOS* bios, VARNO_TEST_API::CFG_GET_TASK& task);
// The keys cfgFieldsFill knows, in no particular order.
std::vector<std::string> cfgKeyNames();

// Each requested counter group from the fiscal core into counters_data; a
// group whose request failed is left out and makes the result false.
bool countersFill(BIOS& bios, VARNO_TEST_API::CONTERS_GET_TASK& task);

// The JSON array of a document's tags (null for none), the names from
// `names` in UTF-8; tag lists nest.
nlohmann::json requisitesJson(const std::vector<Requisites::Requisite>& tags, const Requisites& names,
                              Convert& convert);

class Position_new;
// The fields of a position the runner dumps when it finds one.
constexpr uint64_t kFoundPositionMask = 0x00000FFFFFFFFFFFull;
// Dumps a found position to the log at the debug level, whatever level the
// program logs at; that level is put back afterwards.
void dumpFoundPosition(const Position_new& position);
