// The paying agents' store.
#include "platform/sql_name.h"
#include "agentsDB.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <utility>

namespace {

// Stands for a missing value in _answer; the parsers treat it like an empty string.
const char kNull[] = "NULL";

// The twelve written columns, in the order of the inserts, and the attribute
// each holds; AGENT_TYPE holds the kind instead.
struct Column {
    const char* name;
    Agent::AGENT_ATTRIBUTES attr;
    // When true, attr is not used and the column takes the number of the agent's type.
    bool kind;
};
// bindAgentColumns walks this table to fill the placeholders, so its order must match kColumnList,
// and its length must match the twelve question marks in add and the thirteen, with ID, in update.
// A new column has to be put in all of these and in selectAgents.
const Column kColumns[] = {
    {"AGENT_NAME", Agent::ATTR_AGENT_NAME, false},
    {"AGENT_TYPE", Agent::ATTR_AGENT_NAME, true},
    {"AGENT_TEL_NUM", Agent::ATTR_AGENT_TEL_NUM, false},
    {"BILLING_OPERATOR_TEL_NUM", Agent::ATTR_BILLING_OPERATOR_TEL_NUM, false},
    {"PROVIDER_TEL_NUM", Agent::ATTR_PROVIDER_TEL_NUM, false},
    {"TRANSFER_OPERATOR_TEL_NUM", Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM, false},
    {"PAYING_AGENT_OPERATION", Agent::ATTR_PAYING_AGENT_OPERATION, false},
    {"TRANSFER_OPERATOR_NAME", Agent::ATTR_TRANSFER_OPERATOR_NAME, false},
    {"TRANSFER_OPERATOR_ADRESS", Agent::ATTR_TRANSFER_OPERATOR_ADRESS, false},
    {"TRANSFER_OPERATOR_INN", Agent::ATTR_TRANSFER_OPERATOR_INN, false},
    {"PROVIDER_INN", Agent::ATTR_PROVIDER_INN, false},
    {"PROVIDER_NAME", Agent::ATTR_PROVIDER_NAME, false},
};
const char kColumnList[] =
    "AGENT_NAME,AGENT_TYPE,AGENT_TEL_NUM,BILLING_OPERATOR_TEL_NUM,PROVIDER_TEL_NUM,TRANSFER_OPERATOR_TEL_NUM,"
    "PAYING_AGENT_OPERATION,TRANSFER_OPERATOR_NAME,TRANSFER_OPERATOR_ADRESS,TRANSFER_OPERATOR_INN,PROVIDER_INN,"
    "PROVIDER_NAME";

// A table name can't be bound to a placeholder, so it goes into the SQL text in quoted form;
// values are bound instead.
std::string quoted(const std::string& name) { return Sql_QuotedName(name); }

}  // namespace

// Opens nothing: the file is opened by the first query.
AgentsDB::AgentsDB(const std::string& dbPath, const std::string& tableName, const std::string& oldTableName)
    : _dbPath(dbPath), _tableName(tableName), _oldTableName(oldTableName)
{
}

std::string AgentsDB::defaultPath() { return Platform_Path("/Varno/agentsDb.db"); }

AgentsDB::~AgentsDB() = default;

// Makes the handle on first use and keeps it for later calls. Gives null, after logging, when the
// database can't be opened; who is the caller's name for that message.
sqlite3* AgentsDB::openFile(const char* who)
{
    if (!_file)
        _file = std::make_unique<SqliteStore::Handle>(_dbPath, SqliteStore::kBusyTimeoutMs, true);
    sqlite3* db = _file->get(nullptr, nullptr);
    if (!db)
        logERR_c(0, "%s:: Error: %s not open!", who, _dbPath.c_str());
    return db;
}

// Passes rc through, so a query can be wrapped in it. Call it only after openFile, since _file
// must exist.
int AgentsDB::finished(int rc)
{
    // Opened afresh next time, so that a damaged or replaced file is seen as it is.
    if (rc != SQLITE_OK)
        _file->close();
    return rc;
}

// Runs the statement in _query with the values in _binds. Both are members shared by the public
// methods, so the caller fills them and holds _lock until this returns.
bool AgentsDB::queryNotSaveResult()
{
    sqlite3* db = openFile("queryNotSaveResult");
    return db && finished(SqliteStore::run(db, _query, _binds, nullptr, _file->statements())) == SQLITE_OK;
}

// Flattens the result into _answer as name, value, name, value: one row of two columns gives four
// strings. Nothing marks where a row ends, so the parsers work by column name.
int AgentsDB::runSaving(sqlite3* db)
{
    // Cleared before the run, so a failed query can't leave the previous answer to be parsed.
    _answer.clear();
    return SqliteStore::run(db, _query, _binds, [this](sqlite3_stmt* st) {
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            _answer.emplace_back(sqlite3_column_name(st, c));
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: _answer.push_back(std::to_string(sqlite3_column_int(st, c))); break;
            case SQLITE_TEXT:
                // The length is passed along, so text with a zero byte inside is kept whole.
                _answer.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                     static_cast<size_t>(sqlite3_column_bytes(st, c)));
                break;
            // Null lands here, and so do floating-point and blob values, whose content is not
            // kept.
            default: _answer.emplace_back(kNull); break;
            }
        }
    }, _file->statements());
}

bool AgentsDB::querySaveResult()
{
    sqlite3* db = openFile("querySaveResult");
    return db && finished(runSaving(db)) == SQLITE_OK;
}

// Tells a count of zero from an answer without a count: {"COUNT(*)", "0"} gives true and 0, an
// empty answer gives false. The spelling must be that of the queries, as SQLite names an unaliased
// column after its text.
bool AgentsDB::parseAgentsCnt(uint32_t& count)
{
    count = 0;
    if (_answer.empty() || _answer.size() % 2) {
        logERR_c(0, "%s:: Exit, bad size = %u", "parseAgentsCnt", static_cast<unsigned>(_answer.size()));
        return false;
    }
    bool ok = false;
    for (size_t i = 0; i + 1 < _answer.size(); i += 2) {
        if (_answer[i] == "COUNT(*)" && !_answer[i + 1].empty() && _answer[i + 1] != kNull) {
            count = static_cast<uint32_t>(std::strtoul(_answer[i + 1].c_str(), nullptr, 10));
            ok = true;
        } else {
            ok = false;
        }
    }
    return ok;
}

// For the table check in migrationAgents, which spells its column in lower case. Here a missing
// answer and a count of zero both leave 0.
void AgentsDB::parseAnswer(uint32_t& count)
{
    count = 0;
    if (_answer.empty() || _answer.size() % 2) {
        logINFO_c(0, "%s:: Exit, bad size = %u", "parseAnswer", static_cast<unsigned>(_answer.size()));
        return;
    }
    for (size_t i = 0; i + 1 < _answer.size(); i += 2)
        if (_answer[i] == "count(name)" && !_answer[i + 1].empty() && _answer[i + 1] != kNull)
            count = static_cast<uint32_t>(std::strtoul(_answer[i + 1].c_str(), nullptr, 10));
}

// Rebuilds agents from the flat name and value pairs, relying on the column order of selectAgents:
// AGENT_TYPE opens a row and PROVIDER_NAME closes it. An answer without PROVIDER_NAME would give
// no agents.
void AgentsDB::parseAnswer(std::vector<Agent>& agents)
{
    Agent agent;
    for (size_t i = 0; i + 1 < _answer.size(); i += 2) {
        const std::string& name = _answer[i];
        const std::string& value = _answer[i + 1];
        const bool none = value.empty() || value == kNull;
        if (name == "ID") {
            if (!none)
                agent.setId(static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)));
        } else if (name == "AGENT_TYPE") {
            if (!none) {
                // The type can be given only by making a new Agent, which drops what was read
                // before it; the id is carried over. The other attributes therefore have to come
                // after AGENT_TYPE.
                const int32_t id = agent.getId();
                agent = Agent(static_cast<Agent::AGENT_TYPE>(std::strtoul(value.c_str(), nullptr, 10)));
                agent.setId(id);
            }
        } else {
            for (const Column& col : kColumns) {
                if (col.kind || name != col.name)
                    continue;
                // A missing value leaves the attribute as the new Agent had it.
                if (!none)
                    agent.set(col.attr, value);
                break;
            }
            // Tested by name, not by value, so a row whose provider name is null is still added.
            if (name == "PROVIDER_NAME") {
                agents.push_back(agent);
                // Starts afresh, so a null in the next row doesn't take over this row's value.
                agent = Agent();
            }
        }
    }
}

// AGENT_TYPE must stay first and PROVIDER_NAME last for parseAnswer. The text ends after the table
// name, so callers add their own WHERE and the semicolon.
std::string AgentsDB::selectAgents() const
{
    return "SELECT AGENT_TYPE,ID,AGENT_NAME,AGENT_TEL_NUM,BILLING_OPERATOR_TEL_NUM,PROVIDER_TEL_NUM,"
           "TRANSFER_OPERATOR_TEL_NUM,PAYING_AGENT_OPERATION,TRANSFER_OPERATOR_NAME,TRANSFER_OPERATOR_ADRESS,"
           "TRANSFER_OPERATOR_INN,PROVIDER_INN,PROVIDER_NAME FROM " +
           quoted(_tableName);
}

// Appends to _binds without clearing it, which lets update put the ID in front.
void AgentsDB::bindAgentColumns(const Agent& agent)
{
    for (const Column& col : kColumns)
        _binds.push_back(col.kind ? std::to_string(static_cast<uint32_t>(agent.getAgentType())) : agent.get(col.attr));
}

// Rows already stored are kept, as an existing table is left alone. AUTOINCREMENT keeps SQLite
// from giving a deleted agent's ID to a new one.
bool AgentsDB::createDB()
{
    std::lock_guard<std::mutex> g(_lock);
    _query = "CREATE TABLE IF NOT EXISTS " + quoted(_tableName) +
             "(ID INTEGER PRIMARY KEY AUTOINCREMENT,AGENT_NAME TEXT NOT NULL,AGENT_TYPE INTEGER NOT NULL,"
             "AGENT_TEL_NUM TEXT,BILLING_OPERATOR_TEL_NUM TEXT,PROVIDER_TEL_NUM TEXT,TRANSFER_OPERATOR_TEL_NUM TEXT,"
             "PAYING_AGENT_OPERATION TEXT,TRANSFER_OPERATOR_NAME TEXT,TRANSFER_OPERATOR_ADRESS TEXT,"
             "TRANSFER_OPERATOR_INN TEXT,PROVIDER_INN TEXT,PROVIDER_NAME TEXT);";
    _binds.clear();
    return queryNotSaveResult();
}

// The ID is left to SQLite and is not written back to agent; a caller that needs it has to read
// the agent again. An agent of type WITHOUT_AGENT is refused.
bool AgentsDB::add(Agent& agent)
{
    std::lock_guard<std::mutex> g(_lock);
    logWARN_c(0, CP866_TEXT("%s:: Попытка добавить агента AGENT_NAME='%s' в базу..."), "add",
              agent.get(Agent::ATTR_AGENT_NAME).c_str());
    if (agent.getAgentType() == Agent::WITHOUT_AGENT) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка, невалидный агент! type = %d"), "add",
                 static_cast<int>(agent.getAgentType()));
        return false;
    }
    _query = "INSERT INTO " + quoted(_tableName) + "(" + kColumnList + ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?);";
    _binds.clear();
    bindAgentColumns(agent);
    return queryNotSaveResult();
}

// Writes the whole row anew under the agent's ID. If no row has that ID, one is inserted, so true
// does not prove that the agent was there before.
bool AgentsDB::update(Agent& agent)
{
    std::lock_guard<std::mutex> g(_lock);
    logINFO_c(0, CP866_TEXT("%s:: Попытка обновить агента с id = %d..."), "update", agent.getId());
    if (agent.getId() == Agent::INVALID_ID || agent.getAgentType() == Agent::WITHOUT_AGENT) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка, невалидный агент! id = %d, type = %d"), "update", agent.getId(),
                 static_cast<int>(agent.getAgentType()));
        return false;
    }
    _query = "INSERT OR REPLACE INTO " + quoted(_tableName) + "(ID," + kColumnList +
             ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);";
    // assign drops the binds of the previous query and puts the ID first, to match the first
    // placeholder.
    _binds.assign(1, std::to_string(agent.getId()));
    bindAgentColumns(agent);
    return queryNotSaveResult();
}

// Also true when no row has this id, since a DELETE that matches nothing succeeds.
bool AgentsDB::deleteAgent(const int32_t& id)
{
    std::lock_guard<std::mutex> g(_lock);
    _query = "DELETE FROM " + quoted(_tableName) + " WHERE ID = ?;";
    _binds.assign(1, std::to_string(id));
    return queryNotSaveResult();
}

// Gives 0 both for no agents and for a failed query; only the log shows the difference.
uint32_t AgentsDB::getAgentsByTypeCnt(Agent::AGENT_TYPE type)
{
    std::lock_guard<std::mutex> g(_lock);
    _query = "SELECT COUNT(*) FROM " + quoted(_tableName) + " WHERE AGENT_TYPE = ?;";
    _binds.assign(1, std::to_string(static_cast<uint32_t>(type)));
    if (!querySaveResult()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выполнения запроса: '%s'"), "getAgentsByTypeCnt", _query.c_str());
        return 0;
    }
    uint32_t count = 0;
    const bool ok = parseAgentsCnt(count);
    logDBG_c(0, "%s type: %d count %lu %s", "getAgentsByTypeCnt", static_cast<int>(type),
             static_cast<unsigned long>(count), ok ? "success" : "fail!");
    return count;
}

// Counts by an upper bound, not group by group: with a last group of type number 2, stored types
// 1, 2 and 5 give a count of 2. A mask without groups gives 0 and the database is not asked.
uint32_t AgentsDB::getAvailable2ApplyAgentsCnt(uint8_t mask)
{
    std::vector<std::pair<Agent::AGENT_TYPE, std::string>> groups;
    Agent::getAgentGroups(mask, groups);
    if (groups.empty())
        return 0;
    std::lock_guard<std::mutex> g(_lock);
    _query = "SELECT COUNT(*) FROM " + quoted(_tableName) + " WHERE AGENT_TYPE <= ?;";
    _binds.assign(1, std::to_string(static_cast<uint32_t>(groups.back().first)));
    if (!querySaveResult()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выполнения запроса: '%s'"), "getAvailable2ApplyAgentsCnt",
                 _query.c_str());
        return 0;
    }
    uint32_t count = 0;
    // The result can be ignored: count is 0 when the answer can't be read.
    parseAgentsCnt(count);
    return count;
}

// A failed query or unreadable answer counts as not unique, so a caller doesn't add a duplicate by
// mistake. An agent already stored is counted too, so asking about its own type and name gives
// false.
bool AgentsDB::isUnique(Agent::AGENT_TYPE type, const std::string& name)
{
    std::lock_guard<std::mutex> g(_lock);
    _query = "SELECT COUNT(*) FROM " + quoted(_tableName) + " WHERE AGENT_TYPE = ? AND AGENT_NAME = ?;";
    _binds = {std::to_string(static_cast<uint32_t>(type)), name};
    if (!querySaveResult()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выполнения запроса: '%s'"), "isUnique", _query.c_str());
        return false;
    }
    uint32_t count = 0;
    if (!parseAgentsCnt(count))
        return false;
    return count == 0;
}

// An empty vector means no agents or a failed query; the log has a different line for each.
std::vector<Agent> AgentsDB::getAllAgents()
{
    std::lock_guard<std::mutex> g(_lock);
    std::vector<Agent> agents;
    _query = selectAgents() + ";";
    _binds.clear();
    if (!querySaveResult()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выполнения запроса: '%s'"), "getAllAgents", _query.c_str());
        return agents;
    }
    parseAnswer(agents);
    if (agents.empty())
        logWARN_c(0, CP866_TEXT("%s:: На ККТ нет сохраненных агентов!"), "getAllAgents");
    return agents;
}

// The caller holds _lock. Separate from getAgents because migrationAgents needs the same query
// while it holds _lock, and locking a std::mutex twice in one thread is not allowed.
std::vector<Agent> AgentsDB::getAgentsLocked(Agent::AGENT_TYPE type)
{
    std::vector<Agent> agents;
    _query = selectAgents() + " WHERE AGENT_TYPE = ?;";
    _binds.assign(1, std::to_string(static_cast<uint32_t>(type)));
    if (!querySaveResult()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выполнения запроса: '%s'"), "getAgents", _query.c_str());
        return agents;
    }
    parseAnswer(agents);
    if (agents.empty())
        logWARN_c(0, CP866_TEXT("%s:: Агенты типа =%d не найдены"), "getAgents", static_cast<int>(type));
    return agents;
}

std::vector<Agent> AgentsDB::getAgents(Agent::AGENT_TYPE type)
{
    std::lock_guard<std::mutex> g(_lock);
    return getAgentsLocked(type);
}

bool AgentsDB::getAgent(const uint32_t& id, Agent& agent)
{
    std::lock_guard<std::mutex> g(_lock);
    // Reset first, so that on false the caller has a default Agent and not its earlier content.
    agent = Agent();
    _query = selectAgents() + " WHERE ID = ?;";
    _binds.assign(1, std::to_string(id));
    if (!querySaveResult()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выполнения запроса: '%s'"), "getAgent", _query.c_str());
        return false;
    }
    std::vector<Agent> agents;
    parseAnswer(agents);
    if (agents.empty()) {
        logWARN_c(0, CP866_TEXT("%s:: Агент id=%u не задан"), "getAgent", id);
        return false;
    }
    // ID is the primary key, so there is at most one agent in the list.
    agent = agents.front();
    return true;
}

// Moves the agents of the older table into the current one, which must already exist. True means
// that a move took place; false means a failure or that there is no older table, as after an
// earlier migration. oldCurAgent is an agent type and newCurAgent a row ID, -1 if none is found.
bool AgentsDB::migrationAgents(const int32_t& oldCurAgent, int32_t& newCurAgent)
{
    std::lock_guard<std::mutex> g(_lock);
    logWARN_c(0, "%s:: START curAgent = %d", "migrationAgents", oldCurAgent);
    newCurAgent = -1;
    // sqlite_master is SQLite's own list of tables; a count of 0 means there is nothing to move.
    _query = "SELECT count(name) FROM sqlite_master WHERE type='table' AND name=?;";
    _binds.assign(1, _oldTableName);
    if (!querySaveResult()) {
        logERR_c(0, "%s:: NO AGENTS DATABASE!", "migrationAgents");
        return false;
    }
    logERR_c(0, "%s:: NEED UPDATE AGENTS DATABASE!", "migrationAgents");
    uint32_t count = 0;
    parseAnswer(count);
    if (count == 0) {
        logWARN_c(0, "%s:: Exit, already new database, no table %s!", "migrationAgents", _oldTableName.c_str());
        return false;
    }

    // The rename, the copy and the drop are one transaction: a failure never
    // strands the older agents in TMP_AGENTS.
    sqlite3* db = openFile("migrationAgents");
    if (!db)
        return false;
    // The columns copied under the same name. AGENT_NAME is not among them and is filled from
    // PROVIDER_TEL_NUM, as it may not be null; a row with a null number there makes the copy fail.
    // PROVIDER_NAME stays null, and the IDs are given anew.
    const char* const old = "AGENT_TYPE,AGENT_TEL_NUM,BILLING_OPERATOR_TEL_NUM,PROVIDER_TEL_NUM,"
                            "TRANSFER_OPERATOR_TEL_NUM,PAYING_AGENT_OPERATION,TRANSFER_OPERATOR_NAME,"
                            "TRANSFER_OPERATOR_ADRESS,TRANSFER_OPERATOR_INN,PROVIDER_INN";
    const std::string steps[] = {
        "ALTER TABLE " + quoted(_oldTableName) + " RENAME TO TMP_AGENTS;",
        "INSERT INTO " + quoted(_tableName) + "(AGENT_NAME," + old + ") SELECT PROVIDER_TEL_NUM," + old +
            " FROM TMP_AGENTS;",
        "DROP TABLE TMP_AGENTS;",
    };
    // IMMEDIATE takes the write lock at the start, so a database busy with another writer fails
    // here, before anything is renamed.
    bool ok = SqliteStore::run(db, "BEGIN IMMEDIATE;", {}, nullptr) == SQLITE_OK;
    // Stops at the first failing step, since each one needs the result of the step before it.
    for (int step = 0; ok && step < 3; ++step) {
        if (SqliteStore::run(db, steps[step], {}, nullptr) == SQLITE_OK)
            continue;
        ok = false;
        if (step == 0)
            logERR_c(0, "%s:: Error while move AGENTS table!", "migrationAgents");
        else if (step == 1)
            logERR_c(0, "%s:: Error while migration AGENTS!", "migrationAgents");
        else
            logERR_c(0, "%s:: Error while deleting old agents table!", "migrationAgents");
    }
    // A failing COMMIT counts as a failed migration too and goes on to the rollback.
    if (ok)
        ok = SqliteStore::run(db, "COMMIT;", {}, nullptr) == SQLITE_OK;
    // SQLite ends the transaction itself after some errors. Autocommit is off only while one is
    // still open, so ROLLBACK is not sent without a transaction.
    if (!ok && !sqlite3_get_autocommit(db))
        SqliteStore::run(db, "ROLLBACK;", {}, nullptr);
    if (!ok) {
        // Called to close the file, so the next query opens it afresh.
        finished(SQLITE_ERROR);
        return false;
    }

    // The copied rows have new IDs, so the current agent is looked up by its type and the first
    // match is taken. If there is none, newCurAgent stays -1 and the migration still counts as
    // done.
    const std::vector<Agent> moved = getAgentsLocked(static_cast<Agent::AGENT_TYPE>(oldCurAgent));
    if (!moved.empty()) {
        newCurAgent = moved.front().getId();
        logWARN_c(0, "%s:: newCurAgent = %d", "migrationAgents", newCurAgent);
    }
    logWARN_c(0, "%s:: Migration of agents success!", "migrationAgents");
    return true;
}
