// AgentsDB: the register's paying agents, one row each in the table
// AGENTS_DATA of /Varno/agentsDb.db, and the one-time move of the older
// table AGENTS (which named no agents) into it.
//
// Every operation runs its statements with the values bound on the file kept
// open between operations (with the statements prepared for it, opened anew
// when another connection wrote it, when it was replaced or after a failure),
// holding the store's lock for the whole operation: the menu flows and the
// cloud task runner's visibility check share the object.
#pragma once
#include "agent.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
namespace SqliteStore {
class Handle;
}

class AgentsDB {
public:
    AgentsDB(const std::string& dbPath, const std::string& tableName, const std::string& oldTableName);
    virtual ~AgentsDB();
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
    // The row-runner of querySaveResult on the open file.
    int runSaving(sqlite3* db);
    // The kept file, opened when it is not; null (logged for `who`) when it
    // cannot be.
    sqlite3* openFile(const char* who);
    // A request's result; a failed one closes the file.
    int finished(int rc);

    std::unique_ptr<SqliteStore::Handle> _file;
    std::string _query;
    std::vector<std::string> _binds;
    std::string _dbPath;
    std::string _tableName;
    std::string _oldTableName;
    std::vector<std::string> _answer;
    std::mutex _lock;
};
