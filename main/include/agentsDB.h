// AgentsDB: the register's paying agents, one row each in the table
// AGENTS_DATA of /Varno/agentsDb.db, and the one-time move of the older
// table AGENTS (which named no agents) into it.
//
// Every operation opens the file, runs its statements with the values bound
// and closes it again, holding the store's lock for the whole operation: the
// menu flows and the cloud task runner's visibility check share the object.
#pragma once
#include "agent.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

class AgentsDB {
public:
    AgentsDB(const std::string& dbPath, const std::string& tableName, const std::string& oldTableName);
    virtual ~AgentsDB() = default;
    AgentsDB(const AgentsDB&) = delete;
    AgentsDB& operator=(const AgentsDB&) = delete;

    // The board's file under the register's root.
    static std::string defaultPath();

    bool createDB();
    bool add(Agent& agent);
    bool update(Agent& agent);
    bool deleteAgent(const int32_t& id);
    uint32_t getAgentsByTypeCnt(Agent::AGENT_TYPE type);
    uint32_t getAvailable2ApplyAgentsCnt(uint8_t mask);
    bool isUnique(Agent::AGENT_TYPE type, const std::string& name);
    std::vector<Agent> getAllAgents();
    std::vector<Agent> getAgents(Agent::AGENT_TYPE type);
    bool getAgent(const uint32_t& id, Agent& agent);
    // Moves the rows of the older table in; the new current agent is the id
    // of the first moved agent of the old current kind, or -1.
    bool migrationAgents(const int32_t& oldCurAgent, int32_t& newCurAgent);

protected:
    // The statements of _query with the values of _binds; false on failure.
    virtual bool querySaveResult();
    virtual bool queryNotSaveResult();
    virtual void parseAnswer(std::vector<Agent>& agents);
    virtual void parseAnswer(uint32_t& count);
    virtual bool parseAgentsCnt(uint32_t& count);

private:
    std::vector<Agent> getAgentsLocked(Agent::AGENT_TYPE type);
    std::string selectAgents() const;
    void bindAgentColumns(const Agent& agent);
    // The row-runner of querySaveResult on an open connection.
    int runSaving();

    sqlite3* _db = nullptr;
    std::string _query;
    std::vector<std::string> _binds;
    std::string _dbPath;
    std::string _tableName;
    std::string _oldTableName;
    std::vector<std::string> _answer;
    std::mutex _lock;
};
