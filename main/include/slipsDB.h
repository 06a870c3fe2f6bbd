// SlipsDB: the card-payment slips of the integrated payment terminals (SLIPS)
// and the statuses of card operations in progress (OPS_STATUSES), in
// /Varno/slips.db. Every column is text; there is no key. Each request opens
// the file and closes it again. No lock: an object is used by one thread at
// a time, and its answer below is its own.
//
// A card number with more than ten digits is stored masked (first six and
// last four digits kept): no reader needs the full number. Values are bound;
// table and column names of a lookup must be the store's own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

class SlipsDB {
public:
    struct Slip {
        std::string date;
        std::string authorizationCode;
        std::string pan;
        std::string rrn;
        std::string shiftNum;
    };
    struct StatusOp {
        std::string authorizationCode;
        std::string amount;
        std::string status;
    };

    // The answer of this store's last query: column name, value, ... for
    // every row (integers "%lld", reals "%f", NULL and blobs "NULL").
    std::vector<std::string> dbString;

    // The board's file under the register's root unless a path is given.
    explicit SlipsDB(const std::string& path = std::string());
    virtual ~SlipsDB() = default;

    int createDB();
    int add(Slip* slip);
    int add(StatusOp* status);
    int add();
    // 1 found, 0 none, -1 failure (also for a table or column not the store's).
    int find(const std::string& table, const std::string& column, const std::string& value);
    int findSlip(const std::string& column, const std::string& value);
    int findStatus(const std::string& column, const std::string& value);
    bool findSlip(const std::string& column, const std::string& value, Slip* slip);
    bool findStatus(const std::string& column, const std::string& value, StatusOp* status);
    bool findSlip(const std::string& column, const std::string& value, std::vector<Slip>& slips);
    bool findStatus(const std::string& column, const std::string& value, std::vector<StatusOp>& statuses);
    void clearStatTbl();
    void clearSlipsTbl();
    void clearSlipsDb();
    bool isDBEmpty() const { return false; }

    int querySaveResult();
    int queryNotSaveResult();
    void parseAnswer(Slip* slip);
    void parseAnswer(StatusOp* status);
    void parseAnswer(std::vector<Slip>& slips);
    void parseAnswer(std::vector<StatusOp>& statuses);

    // The card number as stored: more than ten digits keep their first six
    // and last four, the others become "*"; anything else as given.
    static std::string maskPan(const std::string& pan);

private:
    sqlite3* db_ = nullptr;
    std::string query_;
    std::vector<std::string> binds_;
    std::string table_;  // the held query's table, for the failure lines
    std::string path_;
    std::string error_;
};
