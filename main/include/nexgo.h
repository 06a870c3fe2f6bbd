// DB::NexGoBase: the table NEXGO in /Varno/NEXGO.db, where the card plug-in
// bridge keeps, per receipt, the original operation code and RRN of a card
// operation (for a later reversal); emptied when the terminal's business day
// is closed. One process-wide instance, created by its first user before
// other threads use it; every statement opens and closes its own connection.
#pragma once
#include "db_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DB {

class NexGoBase : public DataBase {
public:
    struct Record {
        int32_t receiptNum;
        uint64_t originalCode;
        uint64_t rrn;
    };

    // Created on first use; a failing create throws and keeps no instance.
    static NexGoBase* instance();
    static void releaseInstance();

    int create() override;
    int save(const Record& record);
    // Fills originalCode and rrn of the row of record.receiptNum; throws
    // DB::ExcDb code 12 when there is none.
    int read(Record& record);
    int parse(Record& record, const std::vector<std::string>& cells);

    static int nexGoCallback(void* cells, int count, char** values, char** names);

    virtual ~NexGoBase();

private:
    NexGoBase();
    static NexGoBase* _instance;
};

} // namespace DB
