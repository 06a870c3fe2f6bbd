// The benefit store.
#include "privileges.h"

#include "ar_store.h"
#include "logstore/logstore.h"

using ActiveRecord::INTEGER;
using ActiveRecord::TEXT;

const std::string PrivilegesDb::tableName = "Privileges";
const std::string Privileges::_dB = "/Varno/privileges.sqlite3";
std::atomic<Privileges*> Privileges::_privilegesBase{nullptr};
std::mutex Privileges::_instanceMutex;

namespace {
const char* const kConnectionError = "Ошибка соединения с БД льгот пользователей";

// The column names here must match those in PrivilegesDb::table and toModel.
Privileges::Privilege fromModel(PrivilegesDb& row)
{
    Privileges::Privilege p;
    p.id = static_cast<uint64_t>(row.id());
    p.name = row.text("name");
    p.discount = row.integer("discount");
    return p;
}

// The id is not written here; rewriteRow is given it separately to pick the row.
void toModel(PrivilegesDb& row, const Privileges::Privilege& p)
{
    row.set("name", p.name);
    row.set("discount", p.discount);
}
}  // namespace

ActiveRecord::Table PrivilegesDb::table(ActiveRecord::Connection* connection)
{
    return ActiveRecord::Table(connection, tableName, {{"name", TEXT}, {"discount", INTEGER}});
}

// The constructor throws when the store cannot be opened, and it runs from inside this call.
Privileges* Privileges::instance()
{
    return AR::onceInstance(_privilegesBase, _instanceMutex, [] { return new Privileges(); });
}

Privileges::Privileges()
{
    // The connection comes first because update() throws without one.
    if (!connect())
        ACTIVE_RECORD_THROW(kConnectionError);
    update();
}

Privileges::~Privileges()
{
    disconnect();
    PrivilegesDb::release(&_connection);
}

bool Privileges::connect()
{
    logDBG_c(0, "Privileges::%s", "connect");
    PrivilegesDb::class_name = "PrivilegesDb";
    return AR::openStore(_connection, _dB, &PrivilegesDb::setup);
}

bool Privileges::disconnect()
{
    logDBG_c(0, "Privileges::%s", "disconnect");
    return AR::closeStore(_connection);
}

// This overload works on the database as a whole through update_database; the one taking a
// Privilege rewrites a single row.
void Privileges::update()
{
    if (!_connection.connected()) {
        logERR_c(0, "%s Ops!", "update");
        ACTIVE_RECORD_THROW(kConnectionError);
    }
    _connection.update_database();
}

// Whatever id the caller put in `privilege` is not stored, since toModel sets only the name and
// the discount.
void Privileges::insert(const Privilege& privilege)
{
    logINFO_c(0, "Privileges::%s start", "insert");
    if (_connection.connected())
        logINFO_c(0, "Privileges::%s save", "insert");
    AR::insertRow<PrivilegesDb>(_connection, privilege, toModel);
}

// Only the logged id is cut to int; the rewrite uses all 64 bits.
void Privileges::update(const Privilege& privilege)
{
    logINFO_c(0, "%s, update id %d", "update", static_cast<int>(privilege.id));
    AR::rewriteRow<PrivilegesDb>(_connection, privilege.id, privilege, toModel);
}

Privileges::Privilege Privileges::select(uint64_t id)
{
    Privilege p;
    // Without a connection the caller gets a default Privilege, not an exception.
    if (!_connection.connected())
        return p;
    PrivilegesDb row(static_cast<int64_t>(id));
    p = fromModel(row);
    // The requested id is put in whatever the row held, so an id in the result is no proof that
    // the row exists.
    p.id = id;
    return p;
}

void Privileges::selectAll(std::vector<Privilege>& privileges)
{
    AR::selectRows<PrivilegesDb>(_connection, privileges, fromModel);
    if (_connection.connected())
        logINFO_c(0, "Privileges::%s %d Privileges found", "selectAll", static_cast<int>(privileges.size()));
}

int64_t Privileges::count()
{
    logINFO_c(0, "%s  Privileges count", "count");
    if (!_connection.connected())
        return 0;
    // Loads all rows just to count them, so the cost grows with the table. A 0 may also mean that
    // there is no connection.
    return static_cast<int64_t>(ActiveRecord::Query<PrivilegesDb>().order("id asc").all().size());
}

void Privileges::del(uint64_t id)
{
    AR::deleteRow(_connection, PrivilegesDb::tableName, id);
}
