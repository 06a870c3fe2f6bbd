// Agent: a paying agent as receipts, positions and the agent store carry it:
// its kind (the agent sign of fiscal tag 1057) and the texts fiscal documents
// carry about the agent, the supplier and the money-transfer operator. Each
// kind allows a fixed set of attributes, each with a maximum length in bytes.
// A plain value: copy it freely, use it from one thread at a time.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class Agent {
public:
    enum AGENT_TYPE : uint32_t {
        WITHOUT_AGENT = 0,
        BANK_PAYING_AGENT = 1,
        BANK_PAYING_SUBAGENT = 2,
        PAYING_AGENT = 4,
        PAYING_SUBAGENT = 8,
        ATTORNEY_AGENT = 16,
        COMMISION_AGENT = 32,
        SIMPLE_AGENT = 64,
    };
    enum AGENT_ATTRIBUTES {
        ATTR_AGENT_NAME = 1,
        ATTR_AGENT_TEL_NUM = 2,
        ATTR_BILLING_OPERATOR_TEL_NUM = 3,
        ATTR_PROVIDER_TEL_NUM = 4,
        ATTR_PROVIDER_NAME = 5,
        ATTR_TRANSFER_OPERATOR_TEL_NUM = 6,
        ATTR_PAYING_AGENT_OPERATION = 7,
        ATTR_TRANSFER_OPERATOR_NAME = 8,
        ATTR_TRANSFER_OPERATOR_ADRESS = 9,
        ATTR_TRANSFER_OPERATOR_INN = 10,
        ATTR_PROVIDER_INN = 11,
    };
    enum MAX_FIELD_LEN : uint16_t {
        LEN_12 = 12,
        LEN_19 = 19,
        LEN_24 = 24,
        LEN_64 = 64,
        LEN_256 = 256,
    };
    using Fields = std::map<AGENT_ATTRIBUTES, MAX_FIELD_LEN>;

    static constexpr int32_t INVALID_ID = -1;

    Agent() = default;
    explicit Agent(AGENT_TYPE type);

    std::string getAgentName() const;
    AGENT_TYPE getAgentType() const { return _agentType; }
    std::string get(AGENT_ATTRIBUTES attr) const;
    bool set(AGENT_ATTRIBUTES attr, const std::string& value);
    bool erase(AGENT_ATTRIBUTES attr);
    bool isExist(AGENT_ATTRIBUTES attr) const;
    void getAvailableAttributes(std::vector<AGENT_ATTRIBUTES>& out) const;
    std::string getFullName() const;
    void clear();

    int32_t getId() const { return _agentId; }
    void setId(int32_t id) { _agentId = id; }

    static std::string getRequisiteName(AGENT_ATTRIBUTES attr);
    static void getAgentGroups(uint8_t mask, std::vector<std::pair<AGENT_TYPE, std::string>>& out);
    static const Fields& switchAgentAvaliableFields(AGENT_TYPE type);

private:
    int32_t _agentId = INVALID_ID;
    AGENT_TYPE _agentType = WITHOUT_AGENT;
    Fields _availableFields;
    std::map<AGENT_ATTRIBUTES, std::string> _agentFields;

    static const std::map<uint32_t, std::string> _names;
};
