// Goods_new: the goods catalogue over goodsDb.db (goods, their code hashes,
// size variants, discounts). Every operation opens its own connection and
// closes it before it returns; the one process-wide goodsBaseMutex
// serialises the operations of all objects, so the menu thread and the cloud
// task thread each use an object of their own. Values always go to bound
// parameters; names of tables and columns come only from the program.
#pragma once
#include "positions.h"
#include "position_new.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Convert;
class Goods;
struct sqlite3;

class Goods_new {
public:
    using DEPARTMENT_GOODS = std::unordered_map<uint32_t, Position_new>;

    Goods_new();
    Goods_new(const Goods_new&) = delete;
    Goods_new& operator=(const Goods_new&) = delete;
    virtual ~Goods_new();

    // Start-up: creates what is missing of the schema; 0 or -1.
    int makeGoodsDbReady();
    int createGoodsDb();
    // Counts the goods into goodsDbValuesCnt; the caller holds the lock.
    int fillGoodsCount();
    bool isGoodsBaseEmpty();
    virtual int numberGoodsInBase();
    // Deletes the goods, their codes and sizes; discounts stay. 0 or -1.
    int clearGoodsDb();
    void printGoodsDb();

    // Schema maintenance; names are the program's constants.
    int addTxtColumn(const std::string& table, const std::string& column);
    int addIntColumn(const std::string& table, const std::string& column);
    int addRealColumn(const std::string& table, const std::string& column);
    bool addClmToTable(const std::string& table, const std::string& column, const std::string& type,
                       const std::string& def);
    bool addIntClm2Table(const std::string& table, const std::string& column, int64_t def);
    int moveCodesToGoodsCodeTable();
    int createHashRemId();
    int removeAllRemIds();

    // " HASH_VAL=HASH(?) OR ... " for the codes, bound in their order.
    static std::string getStringHashVal(const std::vector<std::string>& codes);
    // A comma list of codes: an empty list has none, a final comma adds none.
    static std::vector<std::string> splitCodes(const std::string& list);

    // Lookups. Each takes the lock; the runners below expect it held.
    virtual int findGood(const std::string& code, Goods* goods, Position_new* pos);
    bool findGood(int id, Goods* goods, Position_new* pos);
    int findGood_new(const std::string& code, Position_new* pos);
    int search(const std::string& barcode, Position_new* pos);
    // Whether a good has `value` in `column` (REM_ID, BARCODE or ARTICUL).
    int findGood(const std::string& column, const std::string& value);
    int findGoodName(const std::string& fragment, std::vector<Positions::Position>& positions,
                     std::vector<Position_new>& found);
    DEPARTMENT_GOODS getGoodsFromDepartment(const std::string& department, uint8_t mode);
    bool getAllRoutes(std::vector<std::string>& routes);
    bool hasShoes();

    // Runs the query into goodsDbString; 0 or -1.
    int querySaveResult();
    // Runs the query into one line and one position per row; 0 or -1.
    virtual int querySaveResult(std::vector<Positions::Position>& positions, std::vector<Position_new>& found);
    void parseGoodsAnswer(Goods* goods, Position_new* pos);
    void parseGoodsAnswerOne(const std::string& column, const std::string& value, Positions::Position& line,
                             Position_new& pos);
    void parseGoodsAnswer_new(Position_new* pos);

    static std::mutex goodsBaseMutex;
    static int32_t goodsDbValuesCnt;
    static std::vector<std::string> goodsDbString;

protected:
    struct Statement {
        std::string sql;
        std::vector<std::string> binds;
    };
    // The statement runner: runs `query` in order, stops at the first
    // failure (an open transaction is then rolled back); 0 or -1.
    int queryNotSaveResult();
    std::vector<Statement> query;

private:
    int openDb(bool withHash, bool withUtf);
    void closeDb();
    int findByCodes(const std::vector<std::string>& codes, int type);
    bool alterColumn(const char* operation, const std::string& table, const std::string& column,
                     const std::string& tail);

    Convert* convert = nullptr;
    sqlite3* db = nullptr;
};
