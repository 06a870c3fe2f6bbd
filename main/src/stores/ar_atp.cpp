// The ticket counter row.
#include "ar_atp.h"

#include "ar_store.h"
#include "logstore/logstore.h"

namespace AR {

using ActiveRecord::INTEGER;
using ActiveRecord::TEXT;

// Keeps one counter row in an SQLite file and reads or writes it a column at a time. Construction
// opens the store, brings the schema up to date and seeds the row if the table is empty, so get
// and set have something to work on. Both translate a FIELD_ID through _fields and build a row
// object from _recordId on each call. Callers share one object through instance; failures in
// opening or seeding are thrown.
const std::string ATPdb::tableName = "ATP";
const std::string ATPbase::_dB = "/Varno/atp.sqlite3";
// These names must match the columns in ATPdb::table and the literals in create. An id missing
// here makes get and set throw std::out_of_range from at(), while field() logs and returns an
// empty string.
const std::map<ATPbase::FIELD_ID, std::string> ATPbase::_fields = {
    {DRIVER_ID, "DRIVER_ID"},
    {TICKET_NUMBER, "TICKET_NUMBER"},
    {TICKETS_AMOUNT, "TICKETS_AMOUNT"},
    {TICKETS_SUM, "TICKETS_SUM"},
    {TRANSPORT_TYPE, "TRANSPORT_TYPE"},
};
std::atomic<ATPbase*> ATPbase::_atpBase{nullptr};
std::mutex ATPbase::_instanceMutex;

ActiveRecord::Table ATPdb::table(ActiveRecord::Connection* connection)
{
    return ActiveRecord::Table(connection, tableName,
                               {{"DRIVER_ID", TEXT},
                                {"TICKET_NUMBER", INTEGER},
                                {"TICKETS_AMOUNT", INTEGER},
                                {"TICKETS_SUM", INTEGER},
                                {"TRANSPORT_TYPE", TEXT}});
}

ATPbase* ATPbase::instance()
{
    return onceInstance(_atpBase, _instanceMutex, [] { return new ATPbase(); });
}

void ATPbase::releaseInstance()
{
    dropInstance(_atpBase, _instanceMutex);
}

ATPbase::ATPbase()
{
    if (!connect())
        ACTIVE_RECORD_THROW("Ошибка соединения с БД АТП");
    update();
}

ATPbase::~ATPbase()
{
    disconnect();
    ATPdb::release(&_connection);
}

bool ATPbase::connect()
{
    logDBG_c(0, "ATPbase::%s", "connect");
    ATPdb::class_name = "ATPdb";
    return openStore(_connection, _dB, &ATPdb::setup);
}

bool ATPbase::disconnect()
{
    logDBG_c(0, "ATPbase::%s", "disconnect");
    return closeStore(_connection);
}

int ATPbase::reset()
{
    logWARN_c(0, "ATPbase::%s", "reset");
    // A failed disconnect throws before the removal, so the file is not unlinked under a live
    // connection. Afterwards the store stays closed, and update throws until connect succeeds
    // again.
    if (!disconnect())
        ACTIVE_RECORD_THROW("Ошибка удаления базы АТП (Соединение не разорвано!)");
    return removeStoreFile(_dB);
}

void ATPbase::update()
{
    if (!_connection.connected()) {
        logERR_c(0, "%s Ops!", "update");
        ACTIVE_RECORD_THROW("Ошибка соединения с базой АТП");
    }
    // The schema comes first because create counts rows, which needs the table to exist.
    _connection.update_database();
    create();
}

bool ATPbase::create()
{
    if (size() != 0) {
        logDBG_c(0, "ATPbase::%s table is already initilize!", "create");
        return true;
    }
    logDBG_c(0, "ATPbase::%s table \"%s\"", "create", ATPdb::tableName.c_str());
    ATPdb row;
    row.set("DRIVER_ID", "1");
    row.set("TICKET_NUMBER", int64_t(1));
    row.set("TICKETS_AMOUNT", int64_t(0));
    row.set("TICKETS_SUM", int64_t(0));
    row.set("TRANSPORT_TYPE", "Тип транспортного средства");
    row.save();
    if (size() == 0) {
        logERR_c(0, "ATPbase::%s error of initilize!", "create");
        // The file goes too, so a later connect starts from a new one instead of a table without
        // its row.
        reset();
        ACTIVE_RECORD_THROW("Ошибка создания базы АТП");
    }
    return true;
}

int64_t ATPbase::size() const
{
    return static_cast<int64_t>(ActiveRecord::Query<ATPdb>().all().size());
}

std::string ATPbase::field(FIELD_ID id) const
{
    auto it = _fields.find(id);
    if (it == _fields.end()) {
        logERR_c(0, "%s Ops!", "field");
        return std::string();
    }
    return it->second;
}

template <class T>
T ATPbase::get(FIELD_ID id) const
{
    const std::string& column = _fields.at(id);
    ATPdb row(_recordId);
    return ActiveRecord::valueAs<T>(row[column]);
}

template <class T>
void ATPbase::set(FIELD_ID id, const T& value)
{
    const std::string& column = _fields.at(id);
    ATPdb row(_recordId);
    row.set(column, value);
    row.save();
}

// The template bodies live in this file, so other files can link only to the value types
// instantiated here; a new type needs its own line.
template std::string ATPbase::get<std::string>(FIELD_ID) const;
template int64_t ATPbase::get<int64_t>(FIELD_ID) const;
template void ATPbase::set<int>(FIELD_ID, const int&);
template void ATPbase::set<int64_t>(FIELD_ID, const int64_t&);
template void ATPbase::set<std::string>(FIELD_ID, const std::string&);

void ATPbase::clearShift()
{
    set(TICKETS_AMOUNT, 0);
    set(TICKETS_SUM, 0);
}

// TICKET_NUMBER keeps its value, and the driver becomes "0", not the "1" that create seeds.
void ATPbase::clear()
{
    clearShift();
    // The driver column holds text: an integer there would break every
    // later read of the driver.
    set(DRIVER_ID, std::string("0"));
    set(TRANSPORT_TYPE, std::string());
}

}  // namespace AR
