// The tare store.
#include "ar_tares.h"

#include "ar_store.h"
#include "logstore/logstore.h"

namespace AR {

using ActiveRecord::INTEGER;
using ActiveRecord::TEXT;

// Stores named tare weights in an SQLite table and hands them out as Tare structs. Construction
// connects and updates the schema or throws; after that each operation passes its work to the
// shared row helpers with the two converters below. Unlike a column value, the id of a Tare is the
// key of its row, and update relies on it to find the row to rewrite.
const std::string ScaleTareDb::tableName = "Tares";
const std::string ScaleTareBase::_dB = "/Varno/tares.sqlite3";
std::atomic<ScaleTareBase*> ScaleTareBase::_scaleTareBase{nullptr};
std::mutex ScaleTareBase::_instanceMutex;

namespace {

ScaleTareBase::Tare fromModel(ScaleTareDb& row)
{
    ScaleTareBase::Tare t;
    t.id = static_cast<uint64_t>(row.id());
    t.name = row.text("name");
    t.weight = row.integer("weight");
    return t;
}

// The id is left out on purpose: it is the row key, so an insert does not store the id carried by
// the struct.
void toModel(ScaleTareDb& row, const ScaleTareBase::Tare& t)
{
    row.set("name", t.name);
    row.set("weight", t.weight);
}

}  // namespace

ActiveRecord::Table ScaleTareDb::table(ActiveRecord::Connection* connection)
{
    return ActiveRecord::Table(connection, tableName, {{"name", TEXT}, {"weight", INTEGER}});
}

ScaleTareBase* ScaleTareBase::instance()
{
    return onceInstance(_scaleTareBase, _instanceMutex, [] { return new ScaleTareBase(); });
}

void ScaleTareBase::releaseInstance()
{
    dropInstance(_scaleTareBase, _instanceMutex);
}

ScaleTareBase::ScaleTareBase()
{
    if (!connect())
        ACTIVE_RECORD_THROW("Ошибка соединения с БД тар пользователей");
    update();
}

ScaleTareBase::~ScaleTareBase()
{
    disconnect();
    ScaleTareDb::release(&_connection);
}

bool ScaleTareBase::connect()
{
    logDBG_c(0, "ScaleTareBase::%s", "connect");
    ScaleTareDb::class_name = "ScaleTareDb";
    return openStore(_connection, _dB, &ScaleTareDb::setup);
}

bool ScaleTareBase::disconnect()
{
    logDBG_c(0, "ScaleTareBase::%s", "disconnect");
    return closeStore(_connection);
}

void ScaleTareBase::update()
{
    if (!_connection.connected()) {
        logERR_c(0, "%s Ops!", "update");
        ACTIVE_RECORD_THROW("Ошибка соединения с базой тар пользователей");
    }
    _connection.update_database();
}

int ScaleTareBase::reset()
{
    logWARN_c(0, "ScaleTareBase::%s", "reset");
    // Throws before touching the file if the connection is still open; on success the object
    // remains, but disconnected.
    if (!disconnect())
        ACTIVE_RECORD_THROW("Ошибка удаления базы тар пользователей (Соединение не разорвано!)");
    return removeStoreFile(_dB);
}

void ScaleTareBase::insert(const Tare& tare)
{
    insertRow<ScaleTareDb>(_connection, tare, toModel);
}

void ScaleTareBase::update(const Tare& tare)
{
    rewriteRow<ScaleTareDb>(_connection, tare.id, tare, toModel);
}

ScaleTareBase::Tare ScaleTareBase::select(uint64_t id)
{
    Tare t;
    // A closed store yields a default Tare, whose id is not set to the requested one.
    if (!_connection.connected())
        return t;
    ScaleTareDb row(static_cast<int64_t>(id));
    t = fromModel(row);
    // The result carries the id that was asked for, whatever id the row model reports.
    t.id = id;
    return t;
}

void ScaleTareBase::selectAll(std::vector<Tare>& tares)
{
    selectRows<ScaleTareDb>(_connection, tares, fromModel);
    if (_connection.connected())
        logINFO_c(0, "ScaleTareBase::%s %d tares found", "selectAll", static_cast<int>(tares.size()));
}

void ScaleTareBase::del(uint64_t id)
{
    // deleteRow returns silently when the store is closed, so the caller gets no sign that nothing
    // was deleted.
    deleteRow(_connection, ScaleTareDb::tableName, id);
}

}  // namespace AR
