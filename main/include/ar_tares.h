// AR::ScaleTareBase: the weighing tares (a name and a weight) in their own
// SQLite file, one process-wide store created on first use.
#pragma once

#include "activerecord/activerecord.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace AR {

class ScaleTareDb : public ActiveRecord::Base<ScaleTareDb> {
public:
    using Base::Base;
    static const std::string tableName;
    static ActiveRecord::Table table(ActiveRecord::Connection* connection);
};

class ScaleTareBase {
public:
    struct Tare {
        uint64_t id = 0;
        std::string name;
        int64_t weight = 0;
    };

    // Throws ActiveRecord::ActiveRecordException when the file cannot be opened.
    static ScaleTareBase* instance();
    static void releaseInstance();
    virtual ~ScaleTareBase();
    ScaleTareBase(const ScaleTareBase&) = delete;
    ScaleTareBase& operator=(const ScaleTareBase&) = delete;

    bool connect();
    bool disconnect();
    void update();
    // Closes the connection and removes the file: 0 when removed.
    int reset();
    // Stored under the table's next key; the record's id plays no part.
    void insert(const Tare& tare);
    // Rewrites the row of tare.id.
    void update(const Tare& tare);
    Tare select(uint64_t id);
    void selectAll(std::vector<Tare>& tares);
    void del(uint64_t id);

    static const std::string _dB;

private:
    ScaleTareBase();
    ActiveRecord::Sqlite3Connection _connection;
    static std::atomic<ScaleTareBase*> _scaleTareBase;
    static std::mutex _instanceMutex;
};

}  // namespace AR
