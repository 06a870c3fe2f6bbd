/*
 * Keeps an agent's requisites as texts by attribute and checks each write against what the agent's
 * type allows. The constructor takes the permitted attributes and their length limits from tables
 * shared by all agents; set tests against them, while get, erase and isExist look only at what has
 * been stored. Static lookups give the CP866 names of attributes and turn a bit mask into a list
 * of agent types. After clear the object has no agent, and set refuses every attribute until a new
 * one is assigned.
 */
#include "agent.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"

// Keyed by the numeric type, which getAgentGroups also uses as a mask bit, so a type it should
// find needs a single-bit value from 1 to 64 and an entry here.
const std::map<uint32_t, std::string> Agent::_names = {
    {WITHOUT_AGENT, CP866_TEXT("Агент не выбран")},  {BANK_PAYING_AGENT, CP866_TEXT("Банк.Пл.Агент")},
    {BANK_PAYING_SUBAGENT, CP866_TEXT("Банк.Пл.Суб.")}, {PAYING_AGENT, CP866_TEXT("Пл. Агент")},
    {PAYING_SUBAGENT, CP866_TEXT("Пл. Субагент")},    {ATTORNEY_AGENT, CP866_TEXT("Поверенный")},
    {COMMISION_AGENT, CP866_TEXT("Комиссионер")},     {SIMPLE_AGENT, CP866_TEXT("Агент")},
};

namespace {

// invalid is never filled: its emptiness is what makes set refuse everything for a type without
// requisites.
struct Sets {
    Agent::Fields simple, paying, bankPaying, invalid;
};

// Built once, on first use; a function-local static is thread-safe.
const Sets& sets()
{
    static const Sets s = [] {
        using A = Agent;
        Sets x;
        x.simple = {{A::ATTR_AGENT_NAME, A::LEN_256},
                    {A::ATTR_PROVIDER_TEL_NUM, A::LEN_19},
                    {A::ATTR_PROVIDER_NAME, A::LEN_256},
                    {A::ATTR_PROVIDER_INN, A::LEN_12}};
        // The wider sets start as copies of simple, so simple must be complete by now. The
        // additions bring paying to 6 attributes and bankPaying to 10, from the common 4.
        x.paying = x.simple;
        x.paying[A::ATTR_AGENT_TEL_NUM] = A::LEN_19;
        x.paying[A::ATTR_BILLING_OPERATOR_TEL_NUM] = A::LEN_19;
        x.bankPaying = x.simple;
        x.bankPaying[A::ATTR_AGENT_TEL_NUM] = A::LEN_19;
        x.bankPaying[A::ATTR_TRANSFER_OPERATOR_TEL_NUM] = A::LEN_19;
        x.bankPaying[A::ATTR_PAYING_AGENT_OPERATION] = A::LEN_24;
        x.bankPaying[A::ATTR_TRANSFER_OPERATOR_NAME] = A::LEN_64;
        x.bankPaying[A::ATTR_TRANSFER_OPERATOR_ADRESS] = A::LEN_256;
        x.bankPaying[A::ATTR_TRANSFER_OPERATOR_INN] = A::LEN_12;
        return x;
    }();
    return s;
}

}  // namespace

// _availableFields is the object's own copy, so clear can empty it without touching the shared
// tables.
Agent::Agent(AGENT_TYPE type) : _agentType(type), _availableFields(switchAgentAvaliableFields(type)) {}

std::string Agent::getAgentName() const
{
    auto it = _names.find(_agentType);
    if (it == _names.end()) {
        logERR_c(0, "%s unknown agent name!", "getAgentName");
        return std::string();
    }
    return it->second;
}

// An absent attribute and one stored as an empty text both give an empty string; isExist tells
// them apart.
std::string Agent::get(AGENT_ATTRIBUTES attr) const
{
    auto it = _agentFields.find(attr);
    return it == _agentFields.end() ? std::string() : it->second;
}

// A refused value leaves the earlier one in place, while an accepted one overwrites it.
bool Agent::set(AGENT_ATTRIBUTES attr, const std::string& value)
{
    auto it = _availableFields.find(attr);
    if (it == _availableFields.end()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка! Данный реквизит не существует в данном типе агента! attr = %d, _agentType = %d"),
                 "set", static_cast<int>(attr), static_cast<int>(_agentType));
        return false;
    }
    // The length is counted in bytes, which equals characters only in a single-byte encoding such
    // as CP866. A value exactly as long as the limit is accepted.
    if (value.size() > it->second) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка! Значение имеет слишком большую длину! attr = %d, _agentType = %d"), "set",
                 static_cast<int>(attr), static_cast<int>(_agentType));
        return false;
    }
    logDBG_c(0, "%s:: _agentFields[%d] = '%s'", "set", static_cast<int>(attr), value.c_str());
    _agentFields[attr] = value;
    return true;
}

bool Agent::erase(AGENT_ATTRIBUTES attr)
{
    if (_agentFields.erase(attr) == 0) {
        logWARN_c(0, CP866_TEXT("%s:: Данный реквизит(enum val=%d) не записан, нечего удалять! "), "erase",
                  static_cast<int>(attr));
        return false;
    }
    return true;
}

bool Agent::isExist(AGENT_ATTRIBUTES attr) const
{
    return _agentFields.count(attr) != 0;
}

// Lists what the type permits, not what has been stored, and looks it up by type again instead of
// reading _availableFields.
void Agent::getAvailableAttributes(std::vector<AGENT_ATTRIBUTES>& out) const
{
    out.clear();
    for (const auto& f : switchAgentAvaliableFields(_agentType))
        out.push_back(f.first);
}

std::string Agent::getFullName() const
{
    if (_agentType == WITHOUT_AGENT)
        return std::string();
    return getAgentName() + " - " + get(ATTR_AGENT_NAME);
}

// The type and the permitted fields are reset together; if the old fields stayed, set would still
// accept requisites for an agent that is no longer there.
void Agent::clear()
{
    _agentId = INVALID_ID;
    _agentType = WITHOUT_AGENT;
    _availableFields.clear();
    _agentFields.clear();
}

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// new attribute; a value outside the cases falls through to the empty string.
std::string Agent::getRequisiteName(AGENT_ATTRIBUTES attr)
{
    switch (attr) {
    case ATTR_AGENT_NAME: return CP866_TEXT("Название");
    case ATTR_AGENT_TEL_NUM: return CP866_TEXT("Телефон платёжного агента");
    case ATTR_BILLING_OPERATOR_TEL_NUM: return CP866_TEXT("Тел. оп. по приёму платежей");
    case ATTR_PROVIDER_TEL_NUM: return CP866_TEXT("Телефон поставщика");
    case ATTR_PROVIDER_NAME: return CP866_TEXT("Наименование поставщика");
    case ATTR_TRANSFER_OPERATOR_TEL_NUM: return CP866_TEXT("Телефон оператора перевода");
    case ATTR_PAYING_AGENT_OPERATION: return CP866_TEXT("Операция платёжного агента");
    case ATTR_TRANSFER_OPERATOR_NAME: return CP866_TEXT("Наим. оператора перевода");
    case ATTR_TRANSFER_OPERATOR_ADRESS: return CP866_TEXT("Адр. оператора  перевода");
    case ATTR_TRANSFER_OPERATOR_INN: return CP866_TEXT("ИНН оператора перевода");
    case ATTR_PROVIDER_INN: return CP866_TEXT("ИНН поставщика");
    }
    return std::string();
}

// Tests the seven bits from 1 to 64, so a mask of 65 gives the types 1 and 64, and bit 128 is
// ignored. The result is all or nothing: one set bit without a name empties the list, which then
// looks the same as for mask 0.
void Agent::getAgentGroups(uint8_t mask, std::vector<std::pair<AGENT_TYPE, std::string>>& out)
{
    out.clear();
    for (uint32_t bit = 1; bit <= 64; bit <<= 1) {
        if (!(mask & bit))
            continue;
        auto it = _names.find(bit);
        if (it == _names.end()) {
            logERR_c(0, "%s Ops!", "getAgentGroups");
            out.clear();
            return;
        }
        out.emplace_back(static_cast<AGENT_TYPE>(bit), it->second);
        logINFO_c(0, "%s\t%s", "getAgentGroups", it->second.c_str());
    }
}

// The reference points into the static tables and stays valid for the life of the program.
// WITHOUT_AGENT and unknown values reach the default and get the empty set.
const Agent::Fields& Agent::switchAgentAvaliableFields(AGENT_TYPE type)
{
    const Sets& s = sets();
    switch (type) {
    case BANK_PAYING_AGENT:
    case BANK_PAYING_SUBAGENT: return s.bankPaying;
    case PAYING_AGENT:
    case PAYING_SUBAGENT: return s.paying;
    case ATTORNEY_AGENT:
    case COMMISION_AGENT:
    case SIMPLE_AGENT: return s.simple;
    default: return s.invalid;
    }
}
