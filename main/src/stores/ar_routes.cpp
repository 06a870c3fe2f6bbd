// The route store.
#include "ar_routes.h"

#include "ar_store.h"
#include "logstore/logstore.h"

namespace AR {

using ActiveRecord::INTEGER;
using ActiveRecord::TEXT;

// Stores route records in an SQLite table and converts them between the Route struct and the row
// model. The constructor connects and updates the schema, throwing if the store can't be opened.
// Reads and writes then go through the shared row helpers, with fromModel and toModel passed in as
// the conversion for each direction. One object, guarded by _instanceMutex, serves all callers of
// instance.
const std::string RoutesDb::tableName = "Routes";
const std::string RoutesBase::_dB = "/Varno/routesDb.sqlite3";
std::atomic<RoutesBase*> RoutesBase::_routesBase{nullptr};
std::mutex RoutesBase::_instanceMutex;

namespace {

RoutesBase::Route fromModel(RoutesDb& row)
{
    RoutesBase::Route r;
    r.routeId = row.integer("routeId");
    // The cast keeps the low eight bits, so a stored 258 would come back as 2.
    r.vehicleType = static_cast<uint8_t>(row.integer("vehicleType"));
    r.vehicleId = row.integer("vehicleId");
    r.inspectorId = row.integer("inspectorId");
    r.runId = row.integer("runId");
    r.operatorId = row.integer("operatorId");
    r.driverId = row.integer("driverId");
    r.plateNumber = row.text("plateNumber");
    r.tailNumber = row.integer("tailNumber");
    r.startZone = row.integer("startZone");
    return r;
}

// Must stay the mirror of fromModel and use the column names of RoutesDb::table; a new Route field
// needs a line in all three places. The row's own id is not part of Route, which is why update,
// select and del take it separately.
void toModel(RoutesDb& row, const RoutesBase::Route& r)
{
    row.set("routeId", r.routeId);
    row.set("vehicleType", static_cast<int64_t>(r.vehicleType));
    row.set("vehicleId", r.vehicleId);
    row.set("inspectorId", r.inspectorId);
    row.set("runId", r.runId);
    row.set("operatorId", r.operatorId);
    row.set("driverId", r.driverId);
    row.set("plateNumber", r.plateNumber);
    row.set("tailNumber", r.tailNumber);
    row.set("startZone", r.startZone);
}

}  // namespace

ActiveRecord::Table RoutesDb::table(ActiveRecord::Connection* connection)
{
    return ActiveRecord::Table(connection, tableName,
                               {{"routeId", INTEGER},
                                {"vehicleType", INTEGER},
                                {"vehicleId", INTEGER},
                                {"inspectorId", INTEGER},
                                {"runId", INTEGER},
                                {"operatorId", INTEGER},
                                {"driverId", INTEGER},
                                {"plateNumber", TEXT},
                                {"tailNumber", INTEGER},
                                {"startZone", INTEGER}});
}

// The text is for display, the number is what gets stored: 2 gives "Трамвай", while 0 or 4 falls
// through to the unknown-vehicle text.
std::string RoutesBase::Route::getVechicleType() const
{
    switch (vehicleType) {
    case 1:
        return "Автобус";
    case 2:
        return "Трамвай";
    case 3:
        return "Троллейбус";
    default:
        return "Неизвестное ТС";
    }
}

RoutesBase* RoutesBase::instance()
{
    return onceInstance(_routesBase, _instanceMutex, [] { return new RoutesBase(); });
}

void RoutesBase::releaseInstance()
{
    dropInstance(_routesBase, _instanceMutex);
}

RoutesBase::RoutesBase()
{
    if (!connect())
        ACTIVE_RECORD_THROW("Ошибка соединения с БД ТС-маршрут-кондуктор");
    update();
}

RoutesBase::~RoutesBase()
{
    disconnect();
    RoutesDb::release(&_connection);
}

bool RoutesBase::connect()
{
    logDBG_c(0, "RoutesBase::%s", "connect");
    // Set before openStore, because that call runs setup and the first schema update.
    RoutesDb::class_name = "RoutesDb";
    return openStore(_connection, _dB, &RoutesDb::setup);
}

bool RoutesBase::disconnect()
{
    logDBG_c(0, "RoutesBase::%s", "disconnect");
    return closeStore(_connection);
}

void RoutesBase::update()
{
    if (!_connection.connected()) {
        logERR_c(0, "%s Ops!", "update");
        ACTIVE_RECORD_THROW("Ошибка соединения с базой ТС-маршрут-кондуктор");
    }
    _connection.update_database();
}

int RoutesBase::reset()
{
    logWARN_c(0, "RoutesBase::%s", "reset");
    // Removal goes ahead only once the connection is closed. The result is that of
    // removeStoreFile: 0 when the file was unlinked, -1 otherwise with errno kept from the unlink.
    if (!disconnect())
        ACTIVE_RECORD_THROW("Ошибка удаления базы ТС-маршрут-кондуктор (Соединение не разорвано!)");
    return removeStoreFile(_dB);
}

void RoutesBase::insert(const Route& route)
{
    insertRow<RoutesDb>(_connection, route, toModel);
}

// The id picks the table row and is unrelated to route.routeId, which is an ordinary column and is
// written along with the others.
void RoutesBase::update(uint64_t id, const Route& route)
{
    rewriteRow<RoutesDb>(_connection, id, route, toModel);
}

RoutesBase::Route RoutesBase::select(uint64_t id)
{
    // With the store closed the caller gets a default Route and no exception, unlike update(),
    // which throws in that state.
    if (!_connection.connected())
        return Route();
    RoutesDb row(static_cast<int64_t>(id));
    return fromModel(row);
}

void RoutesBase::selectAll(std::vector<Route>& routes)
{
    selectRows<RoutesDb>(_connection, routes, fromModel);
    if (_connection.connected())
        logINFO_c(0, "RoutesBase::%s %d routes found", "selectAll", static_cast<int>(routes.size()));
}

void RoutesBase::del(uint64_t id)
{
    // Matches on the id column, not on routeId, and does nothing while the store is closed.
    deleteRow(_connection, RoutesDb::tableName, id);
}

}  // namespace AR
