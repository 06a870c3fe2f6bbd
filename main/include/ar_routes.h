// AR::RoutesBase: the transport route settings in their own SQLite file,
// one process-wide store created on first use.
#pragma once

#include "activerecord/activerecord.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace AR {

class RoutesDb : public ActiveRecord::Base<RoutesDb> {
public:
    using Base::Base;
    static const std::string tableName;
    static ActiveRecord::Table table(ActiveRecord::Connection* connection);
};

class RoutesBase {
public:
    struct Route {
        int64_t routeId = 0;
        uint8_t vehicleType = 1;  // 1 bus, 2 tram, 3 trolleybus
        int64_t vehicleId = 0;
        int64_t inspectorId = 0;
        int64_t runId = 0;
        int64_t operatorId = 0;
        int64_t driverId = 0;
        std::string plateNumber;
        int64_t tailNumber = 0;
        int64_t startZone = 0;

        std::string getVechicleType() const;
    };

    // Throws ActiveRecord::ActiveRecordException when the file cannot be opened.
    static RoutesBase* instance();
    static void releaseInstance();
    virtual ~RoutesBase();
    RoutesBase(const RoutesBase&) = delete;
    RoutesBase& operator=(const RoutesBase&) = delete;

    bool connect();
    bool disconnect();
    void update();
    // Closes the connection and removes the file: 0 when removed. The store
    // stays, closed, until released.
    int reset();
    void insert(const Route& route);
    void update(uint64_t id, const Route& route);
    Route select(uint64_t id);
    void selectAll(std::vector<Route>& routes);
    void del(uint64_t id);

    static const std::string _dB;

private:
    RoutesBase();
    ActiveRecord::Sqlite3Connection _connection;
    static std::atomic<RoutesBase*> _routesBase;
    static std::mutex _instanceMutex;
};

}  // namespace AR
