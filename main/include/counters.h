// Counters: the register's own 39 totals (cash in the drawer, sales,
// purchases and returns by cash and card, insertions, withdrawals, shift and
// lasting totals, receipt and shift numbers), signed 64-bit, kept in memory
// and saved as the single row (ID 1) of table COUNTERS in
// /Varno/countersDb.db. A counter is named by its field mask (constants.h).
//
// Two orders are fixed: the mask index (the column order of the table) and
// the record position (the counters record and the legacy file images).
//
// Locks: the value lock guards the record; the database lock guards this
// store's file, its request text and the request state its row callback
// fills. Whoever takes both takes the value lock first. Reading a counter
// touches no file. A save writes the 39 columns in one transaction, so a
// power cut never leaves mixed totals.
#pragma once
#include "dynamic_mask.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
namespace SqliteStore {
class Handle;
}

// The fiscal core's state record image (1251 bytes).
struct NVR {
    static constexpr size_t SIZE = 1251;
    std::array<uint8_t, SIZE> bytes{};
};

// The open shift's totals as the fiscal core counts them, in kopecks.
struct CoreShiftTotals {
    struct ByPay {
        int64_t cashSum = 0, cashCount = 0, cardSum = 0, cardCount = 0;
    };
    ByPay sales, saleReturns;
    int64_t insertions = 0, insertionCount = 0, withdrawals = 0, withdrawalCount = 0;
    int64_t cashInDrawer = 0;
    int64_t shiftNumber = 0;
    int64_t nextReceiptNumber = 0;
    // The module's serial and its last document, which the totals hold.
    std::string fnNumber;
    uint64_t lastFd = 0;
};

class Counters {
public:
    static constexpr int FIELDS = 39;
    // The counters one kind of receipt changes (counters_updates.cpp).
    struct UpdateRow;

    Counters();
    // Virtual: the menu holds the totals through a shared pointer and tests replace them.
    virtual ~Counters();
    Counters(const Counters&) = delete;
    Counters& operator=(const Counters&) = delete;

    virtual int download();
    virtual int update(const DYNAMIC_MASK& direction);
    virtual long long get(const DYNAMIC_MASK& field);
    virtual void setRdy(bool ready);

    // Where the store lives (under the register's root).
    static std::string dbPath();
    std::string legacyPath() const;

    int set(const DYNAMIC_MASK& field, int64_t value);
    uint16_t reset(const DYNAMIC_MASK& mask);
    int to_default();
    int64_t version() const;

    int unload();
    int countersBaseSize();
    int createCountersBase();
    int createBlankCounters();
    int addIntColumnToCounters(const std::string& name);
    int unloadFromBin();
    int makeCountersRequest();
    std::string getCounterVal(const std::string& name);
    void parseBaseAnswer();

    // The store's start-up, the one sequence the menu's start-up runs too. A
    // busy, locked or unreadable file is left as it is (-1). A file that is
    // not a database is moved aside; when the table is missing or has no row
    // the file is made anew with the table and its blank row, and the
    // legacy file's counters go into it once (the legacy file is removed
    // only when they are saved). 0 when the store has its table.
    virtual int prepareStore();
    // Whether the last prepareStore found a file that held no counters (empty,
    // without its table or row, or damaged) and made it anew: its totals
    // are lost and must be taken from the fiscal core.
    bool storeLost() const { return storeLost_; }
    // The counters of a store made anew set from the core's totals of the
    // open shift and saved: the shift's sales, returns, cash movements, the
    // cash in the drawer, the shift and receipt numbers; the lasting totals
    // gain the shift's. Purchases, which the core does not sum, stay as they
    // are. 0, or -1 when the save fails.
    // The mark of counted documents moves to the module's last document,
    // which the core's totals hold.
    int takeShiftFromCore(const CoreShiftTotals& core);

    // The fiscal document whose payments the counters took last: the
    // module's serial and the document's number (0: none recorded, as in a
    // store from before the mark). Saved in table COUNTED of the same file,
    // in the write of the counters themselves.
    struct CountedMark {
        std::string fn;
        uint64_t fd = 0;
    };
    CountedMark counted();
    // One payment of a fiscalized document: cash or card, in kopecks.
    struct Payment {
        bool cash;
        uint64_t sum;
    };
    // A fiscalized document's payments (kind 1-4, the receipt's type: each
    // payment counted as sale_by_cash, revert_by_cash or sale_by_card would
    // count it), counted once: 1 when the mark shows the document counted
    // (the same module's serial and a number at or before it: nothing
    // changes). Otherwise counted, the mark moved to it (not for number 0)
    // and both saved in one write: 0, or -1 when the save failed (counted in
    // memory all the same; the next save takes them); -1 also for a kind
    // outside 1-4 (nothing changes).
    int countDocument(const std::string& fn, uint64_t fd, uint8_t kind, const std::vector<Payment>& payments);
    // prepareStore, then the counters loaded and logged. 0 on success.
    int startUp();

    // Counter updates of a completed receipt or a shift opening; each holds
    // the value lock across its read-modify-write and then saves.
    int sale_by_card(uint8_t kind, uint64_t sum);
    int sale_by_cash(uint64_t sum);
    int revert_by_cash(uint8_t kind, uint64_t sum);
    int open_shift();
    // A cash insertion (INSERTION) or withdrawal (RESERVE) of `sum` kopecks:
    // its total and count, and the cash in the drawer.
    int cash_in_out(const DYNAMIC_MASK& kind, uint64_t sum);

    // The calculator: a line such as 12,5*3+7 in hundredths; 0 when malformed.
    long long calculate(const std::string& formula);
    int formula_parser(std::string formula, std::vector<long long>& numbers, std::vector<unsigned char>& operators);
    int vector_clc(unsigned passes, std::vector<long long>& numbers, std::vector<unsigned char>& operators);

    // The fiscal core's state record image of the counters.
    void convertToNvr(NVR& nvr, bool shiftOpen);
    static std::array<uint8_t, 8> convertInt64(int64_t value);

    // Dumps: the selected counters to the log (the mask is consumed), and all
    // of them to standard output.
    void display(DYNAMIC_MASK& mask);
    int view_all();

    // How long a request waits for a file another connection holds (ms).
    void setBusyTimeout(int ms) { busyTimeoutMs_ = ms; }

protected:
    long long get_safely(const DYNAMIC_MASK& field);
    int set_safely(const DYNAMIC_MASK& field, int64_t value);
    uint16_t reset_safely(const DYNAMIC_MASK& mask);
    int64_t& at(int maskIndex);  // value lock held
    // One receipt's changes (counters_updates.cpp), value lock held.
    void add_safely(const DYNAMIC_MASK& field, uint64_t value, int sign);
    // The two realization totals from the totals now held.
    void realize_safely();
    void apply_safely(const UpdateRow& row, uint64_t sum, const DYNAMIC_MASK* drawer, const DYNAMIC_MASK& net,
                      const DYNAMIC_MASK& netCount);
    int runRequest(bool transaction, const std::vector<std::string>& binds = {});
    // Whether the file has table COUNTED (database lock held).
    bool hasCountedTable();
    // The legacy file into a new store.
    void migrateLegacy();
    static int callbackCounters(void* store, int argc, char** argv, char** colNames);

    const std::string legacyName_ = "counters.bin";
    std::mutex valueLock_;
    std::array<int64_t, 32> legacy_{};
    // Guards file_, request_ and the request state below.
    std::mutex databaseLock_;
    // The store's file, kept open between requests.
    std::unique_ptr<SqliteStore::Handle> file_;
    std::string request_;
    // What the row callback collects for the running request.
    bool queryRdy_ = false;
    bool countRequested_ = false;
    int baseSize_ = 0;
    bool unloadRequested_ = false;
    std::vector<std::string> unloaded_;
    bool storeLost_ = false;
    // The last document counted (value lock), saved with the counters.
    CountedMark counted_;
    // The version, then the 39 counters in record-position order.
    std::array<int64_t, FIELDS + 1> record_{};
    int busyTimeoutMs_ = 5000;
};
