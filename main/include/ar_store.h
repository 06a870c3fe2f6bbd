// What the transport and tare stores share: opening their SQLite file
// through the object-relational layer, closing it, and removing the file.
#pragma once

#include "activerecord/activerecord.h"

#include <atomic>
#include <mutex>
#include <string>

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
