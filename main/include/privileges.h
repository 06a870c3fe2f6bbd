// Privileges: the customer benefits (a name and a discount) in their own
// SQLite file, one process-wide store created on first use.
#pragma once

#include "activerecord/activerecord.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class PrivilegesDb : public ActiveRecord::Base<PrivilegesDb> {
public:
    using Base::Base;
    static const std::string tableName;
    static ActiveRecord::Table table(ActiveRecord::Connection* connection);
};

class Privileges {
public:
    struct Privilege {
        uint64_t id = 0;
        std::string name;
        int64_t discount = 0;
    };

    // Throws ActiveRecord::ActiveRecordException when the file cannot be opened.
    static Privileges* instance();
    virtual ~Privileges();
    Privileges(const Privileges&) = delete;
    Privileges& operator=(const Privileges&) = delete;

    bool connect();
    bool disconnect();
    void update();
    // Stored under the table's next key; the record's id plays no part.
    void insert(const Privilege& privilege);
    // Rewrites the row of privilege.id.
    void update(const Privilege& privilege);
    Privilege select(uint64_t id);
    void selectAll(std::vector<Privilege>& privileges);
    int64_t count();
    void del(uint64_t id);

    static const std::string _dB;

private:
    Privileges();
    ActiveRecord::Sqlite3Connection _connection;
    static std::atomic<Privileges*> _privilegesBase;
    static std::mutex _instanceMutex;
};
