// What the transport and tare stores share: opening their SQLite file
// through the object-relational layer, closing it, and removing the file.
#pragma once

#include "activerecord/activerecord.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace AR {

// Opens `connection` on the file of the board path `dbPath` (through the
// root), registers the model with `setup` and creates its missing table.
// True when the connection is open. A missing directory leaves it closed.
bool openStore(ActiveRecord::Connection& connection, const std::string& dbPath,
               void (*setup)(ActiveRecord::Connection*));
// Closes the connection; true when none remains open.
bool closeStore(ActiveRecord::Connection& connection);
// Removes the file of the board path and flushes its directory: 0 when
// removed, -1 (errno set) otherwise.
int removeStoreFile(const std::string& dbPath);
// A failure of a transport store in the log, at error level:
// "ATPbase::<name> exception:\t<file> <line> <message>".
void logException(const char* name, const ActiveRecord::ActiveRecordException& e);

// Without an open connection these do nothing, or give nothing.

// A new row from `record` through `fill(model, record)`; the database gives the key.
template <class Model, class Record, class Fill>
void insertRow(const ActiveRecord::Connection& connection, const Record& record, Fill fill)
{
    if (!connection.connected())
        return;
    Model row;
    fill(row, record);
    row.save();
}

// The row of `id` read, filled from `record` and written back.
template <class Model, class Record, class Fill>
void rewriteRow(const ActiveRecord::Connection& connection, uint64_t id, const Record& record, Fill fill)
{
    if (!connection.connected())
        return;
    Model row(static_cast<int64_t>(id));
    fill(row, record);
    row.save();
}

// Every row in ascending key order through `read(model)`.
template <class Model, class Record, class Read>
void selectRows(const ActiveRecord::Connection& connection, std::vector<Record>& records, Read read)
{
    records.clear();
    if (!connection.connected())
        return;
    for (Model& row : ActiveRecord::Query<Model>().order("id asc").all())
        records.push_back(read(row));
}

// Deletes the row of `id` from `table`; a key without a row changes nothing.
void deleteRow(ActiveRecord::Connection& connection, const std::string& table, uint64_t id);

// The process-wide store of `slot`, made by `make` on the first call; two
// threads asking at once get the same one. A throwing `make` leaves the
// slot empty, so the next call tries again.
template <class Store, class Make>
Store* onceInstance(std::atomic<Store*>& slot, std::mutex& lock, Make make)
{
    if (Store* store = slot.load())
        return store;
    std::lock_guard<std::mutex> guard(lock);
    Store* store = slot.load();
    if (!store) {
        store = make();
        slot.store(store);
    }
    return store;
}

template <class Store>
void dropInstance(std::atomic<Store*>& slot, std::mutex& lock)
{
    std::lock_guard<std::mutex> guard(lock);
    delete slot.exchange(nullptr);
}

}  // namespace AR
