// AR::ATPbase: the one row of transport-mode state (the driver, the ticket
// number counter, the tickets sold since the counters were cleared and
// their sum, the transport type text) in its own SQLite file. Every field
// access reads the row; every change writes it.
#pragma once

#include "activerecord/activerecord.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace AR {

class ATPdb : public ActiveRecord::Base<ATPdb> {
public:
    using Base::Base;
    static const std::string tableName;
    static ActiveRecord::Table table(ActiveRecord::Connection* connection);
};

class ATPbase {
public:
    enum FIELD_ID : int64_t {
        DRIVER_ID = 1,       // text: TAB_NUMBER of the driver
        TICKET_NUMBER = 2,   // integer
        TICKETS_AMOUNT = 3,  // integer
        TICKETS_SUM = 4,     // integer, kopecks
        TRANSPORT_TYPE = 5,  // text
    };
    static const std::map<FIELD_ID, std::string> _fields;
    static constexpr int64_t _recordId = 1;

    // Creates the file, the table and the row on first use; throws
    // ActiveRecord::ActiveRecordException when it cannot.
    static ATPbase* instance();
    static void releaseInstance();
    virtual ~ATPbase();
    ATPbase(const ATPbase&) = delete;
    ATPbase& operator=(const ATPbase&) = delete;

    bool connect();
    bool disconnect();
    // Closes the connection and removes the file: 0 when removed.
    int reset();
    void update();
    // Creates the row when the table has none; true when it exists.
    bool create();
    int64_t size() const;
    // The column of `id`; empty for an id out of range.
    std::string field(FIELD_ID id) const;
    // T is std::string or int64_t; a column of the other type throws
    // boost::bad_get, an id out of range std::out_of_range.
    template <class T>
    T get(FIELD_ID id) const;
    // T is int, int64_t or std::string.
    template <class T>
    void set(FIELD_ID id, const T& value);
    // Zeroes the tickets sold and their sum.
    void clearShift();
    // clearShift, and the driver "0" and an empty transport type; the ticket
    // number stays.
    void clear();

    static const std::string _dB;

private:
    ATPbase();
    ActiveRecord::Sqlite3Connection _connection;
    static std::atomic<ATPbase*> _atpBase;
    static std::mutex _instanceMutex;
};

}  // namespace AR
