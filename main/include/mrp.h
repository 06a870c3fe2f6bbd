// Minimum retail prices of excise alcohol: the tables the cloud sends, and
// their store mrpDb.sqlite3 in the working directory. One store object is
// shared by the menu thread (look-ups) and the cloud task thread (inserts);
// its lock keeps the running query and its answers to one operation. Each
// request opens the file and closes it again.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace MRP {

class MRPtables {
public:
    // A strength range: gt < strength <= lte.
    struct Condition {
        long double gt = 0;
        long double lte = 0;
    };
    // Kopecks per price group.
    struct Price {
        uint64_t vodka = 0;
        uint64_t cognac = 0;
        uint64_t brandy = 0;
        uint64_t liquor = 0;
        uint64_t champagne = 0;
    };
    class Table {
    public:
        void reset();
        std::string start_date;
        std::vector<std::pair<Condition, Price>> conditions;
    };

    // Replaces the tables by those of the cloud's "tables" array. A faulty
    // element stops the reading; the tables before it stay.
    MRPtables& operator=(const nlohmann::json& tables);

    std::vector<Table> tables;
};

class MRPdb {
public:
    MRPdb() = default;
    MRPdb(const MRPdb&) = delete;
    MRPdb& operator=(const MRPdb&) = delete;
    ~MRPdb();

    int create();
    // Runs the query text (the lock held); a busy or locked file is tried 5
    // times, 0.5 s apart on the tick source. SQLite's result code.
    int request();
    bool isDateExists(const std::string& date);
    int insertMRPdate(const MRPtables::Table& table);
    int insertMRPvalues(const MRPtables::Table& table);
    // Stores every table it can; the first failure, or 0.
    int insert(const MRPtables& tables);
    // `group` is one of VODKA, COGNAC, BRANDY, LIQUOR, CHAMPAGNE.
    int insertAlcGroup(const std::string& group);
    // Kopecks; 0 when no price is known for that day, code, strength and volume.
    uint64_t getMRP(const std::string& date, const std::string& alcTypeCode, long double strength,
                    long double volume);

    // Called with the number of a busy or locked execution before its pause.
    std::function<void(int)> onBusy;

    static const char* const _dbName;
    // The price the last look-up of any store answered, written under one
    // process-wide lock; the program never reads it (the excise tests see
    // from it whether a query ran). Not an atomic: the board's processor has
    // no 64-bit atomics without libatomic.
    static uint64_t mrp;

private:
    static int rowReader(void* store, int n, char** values, char** names);

    sqlite3* db = nullptr;
    std::string query;
    std::vector<std::string> binds;
    int extendedCode = 0;  // of the last failed request
    // The answers of the running query.
    int32_t cnt = 0;
    uint64_t price = 0;
    std::vector<std::string> foundMrpDbResults;
    // Guards the query, its answers and the file handle.
    std::mutex lock;
};

}  // namespace MRP
