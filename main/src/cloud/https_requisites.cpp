// The names by which the cloud documents carry the register's tax systems,
// work modes and paying agents instead of their bit values.
#include "https_exchange.h"

#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

namespace {

struct Named {
    uint8_t bit;
    const char* name;
};

const Named kTaxes[] = {{1, "DEFAULT"}, {2, "SIMPLE"},    {4, "SIMPLE_WO"},
                        {8, "ENVD"},    {16, "AGRICULT"}, {32, "PATENT"}};
// Work-mode bit 2 (autonomous) travels as the documents' own "autonomic".
const Named kModes[] = {{1, "CIPHER"}, {4, "AUTOMATIC"}, {8, "SERVICES"}, {16, "BSO"}, {32, "INTERNET"}};
const Named kAddModes[] = {{1, "EXCISE"}, {2, "GAMBLING"}, {4, "LOTTERY"}};
const char* const kPayAgents = "PAY_AGENTS";
const Named kAgents[] = {{1, "BANK_PAY_AGENT"}, {2, "BANK_PAY_SUB_AGENT"}, {4, "PAY_AGENT"}, {8, "PAY_SUB_AGENT"},
                         {16, "ATTORNEY"},      {32, "COMMISSIONAIRE"},      {64, "AGENT"}};

// The name of exactly one bit; null when the value is none of them.
template <size_t N>
const char* nameOf(const Named (&table)[N], uint8_t bit)
{
    for (const Named& n : table)
        if (n.bit == bit)
            return n.name;
    return nullptr;
}

// The names of the set bits, in the table's order.
template <size_t N>
void setNames(const Named (&table)[N], uint8_t bits, std::vector<std::string>& out)
{
    for (const Named& n : table)
        if (bits & n.bit)
            out.push_back(n.name);
}

std::vector<std::string> workModeNames(uint8_t modes, uint8_t addModes, bool payingAgent)
{
    std::vector<std::string> names;
    setNames(kModes, modes, names);
    setNames(kAddModes, addModes, names);
    if (payingAgent)
        names.push_back(kPayAgents);
    return names;
}

std::string quotedList(const char* key, const std::vector<std::string>& names)
{
    std::string out = std::string("\"") + key + "\":[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ",\"" : "\"") + names[i] + "\"";
    return out + "]";
}

// The names of the set tax bits, ascending, each through `name`; an empty
// set gives an empty array.
template <class Name>
JsonParser taxesArray(uint8_t taxes, Name name)
{
    JsonParser list = JsonParser::array();
    for (const Named& n : kTaxes)
        if (taxes & n.bit)
            list.push_back(name(n.bit));
    return list;
}

}  // namespace

std::string HttpsExchange::getSnoNameForHub(uint8_t sno)
{
    const char* name = nameOf(kTaxes, sno);
    if (name)
        return name;
    logERR_c(0, "%s Unknown sno type!", __PRETTY_FUNCTION__);
    return "UNKNOWN_SNO";
}

std::string HttpsExchange::getTaxNameForCabinetWithoutEscapingQuotes(uint8_t tax)
{
    const char* name = nameOf(kTaxes, tax);
    if (name)
        return name;
    logERR_c(0, "UNKNOWN TAX MODE!");
    return std::string();
}

std::string HttpsExchange::getTaxNameForCabinet(uint8_t tax)
{
    const std::string name = getTaxNameForCabinetWithoutEscapingQuotes(tax);
    return name.empty() ? name : "\"" + name + "\"";
}

std::string HttpsExchange::getJSONStrForTaxes(uint8_t taxes)
{
    std::vector<std::string> names;
    setNames(kTaxes, taxes, names);
    return quotedList("tax_modes", names);
}

JsonParser HttpsExchange::getJSONForTaxes(uint8_t taxes)
{
    return taxesArray(taxes, [this](uint8_t bit) { return getTaxNameForCabinetWithoutEscapingQuotes(bit); });
}

JsonParser HttpsExchange::getTaxesArray(uint8_t taxes)
{
    return taxesArray(taxes, [this](uint8_t bit) { return getSnoNameForHub(bit); });
}

std::string HttpsExchange::getJSONStrForWorkMode(uint8_t modes, uint8_t addModes, bool payingAgent)
{
    if (modes == 0 && addModes == 0 && !payingAgent) {
        logERR_c(0, "WORK MODE EMPTY!");
        return "\"workMode\":[]";
    }
    return quotedList("work_mode", workModeNames(modes, addModes, payingAgent));
}

JsonParser HttpsExchange::getWorkModeArray(uint8_t modes, uint8_t addModes, bool payingAgent)
{
    JsonParser list = JsonParser::array();
    if (modes == 0 && addModes == 0 && !payingAgent) {
        logERR_c(0, "%s WORK MODE IS EMPTY!", __PRETTY_FUNCTION__);
        return list;
    }
    for (const std::string& name : workModeNames(modes, addModes, payingAgent))
        list.push_back(name);
    return list;
}

JsonParser HttpsExchange::getAgents(uint8_t agents)
{
    // Null until a kind is added: a document shows no kinds as null.
    JsonParser list;
    for (const Named& n : kAgents)
        if (agents & n.bit)
            list.push_back(JsonParser{{"type", n.name}});
    return list;
}

namespace {

template <size_t N>
uint8_t bitNamed(const Named (&table)[N], const std::string& name)
{
    for (const Named& n : table)
        if (name == n.name)
            return n.bit;
    return 0;
}

}  // namespace

uint8_t HttpsExchange::taxBitNamed(const std::string& name) { return bitNamed(kTaxes, name); }

uint8_t HttpsExchange::agentBitNamed(const std::string& name) { return bitNamed(kAgents, name); }
