// FiscalDocDb: the printed form of the most recent fiscal documents, kept in
// /Varno/fiscalDocDb.db so that a document can be printed again without the
// fiscal storage. One row per printed item under its document number; at most
// 100 documents by count (the oldest goes first). One process-wide object.
//
// Each request opens and closes the file under the store mutex (a save runs
// its steps on one connection); the cached
// numbers are read without it and give what the last count left.
#pragma once
#include "fiscal_doc.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Convert;
struct sqlite3;

class FiscalDocDb {
public:
    static FiscalDocDb* instance();
    static void releaseInstance();

    FiscalDocDb();
    virtual ~FiscalDocDb();
    FiscalDocDb(const FiscalDocDb&) = delete;
    FiscalDocDb& operator=(const FiscalDocDb&) = delete;

    void createTable();

    uint64_t min_fd() const { return min_fd_; }
    uint64_t max_fd() const { return max_fd_; }
    uint64_t count_fd() const { return count_; }

    // 0 success, 1 failure.
    int loadCountFiscalDoc();
    int saveFiscalDoc(std::vector<fiscal_doc>& lines, uint64_t fd);
    int loadFiscalDoc(std::vector<fiscal_doc>& lines, uint64_t fd);
    int clearFiscalDb();

    // Where the store lives (under the register's root).
    static std::string dbPath();

private:
    // Opens the file unless a save already holds it open; `opened` tells
    // closeIfOpened whether this call is to close it.
    int openIfClosed(bool& opened, std::string& error);
    void closeIfOpened(bool opened);
    int saveSteps(std::vector<fiscal_doc>& lines, uint64_t fd);
    int fillMinMaxFD();
    int clearLastFiscalDoc();
    // SQLite's result code.
    int makeRequestNotSave(const std::string& sql, const std::vector<std::string>& binds = {},
                           bool transaction = false);
    int makeRequestSave(const std::string& sql, const std::vector<std::string>& binds,
                        std::vector<fiscal_doc>& lines);

    static FiscalDocDb* _docDb;

    std::unique_ptr<Convert> convert_;
    sqlite3* connection_ = nullptr;
    std::mutex mutex_;
    uint64_t min_fd_ = 0;
    uint64_t max_fd_ = 0;
    uint64_t count_ = 0;
    uint64_t limit_ = 100;
    std::string fileName_ = "fiscalDocDb.db";
    // The file the table was last made in (the root may change).
    std::string tablePath_;
};
