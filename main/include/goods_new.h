// Goods_new: the goods catalogue over goodsDb.db (goods, their code hashes,
// size variants, discounts). The file stays open between operations, one
// connection for every object (opened afresh after a failure or when the
// file at the path changed); a cloud goods task writes through a batch
// connection of its own, committed every so many goods. The one
// process-wide goodsBaseMutex serialises the operations of all objects: it
// guards that shared connection and the open batch, and each object's
// answer rows while an operation runs, so the menu thread and the cloud task
// thread each use an object of their own. Values always go to bound
// parameters; names of tables and columns come only from the program.
#pragma once
#include "json.h"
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

// One good of a cloud goods task: the fields the catalogue writes.
struct GoodsStructure_new {
    int32_t precision = 0;
    std::string measure;
    std::string name;
    std::string articul;  // comma list
    std::string barcode;  // comma list
    std::string goods_type = "1";
    int32_t price = 0;
    int32_t nds = 0;
    int32_t attributes = 0;
    double nds_manual = 0.0;
    std::string uuid;
    std::string rem_id;
    std::string dep_name;
    std::string origin_country_code;
    std::string custom_entry_num;
    uint32_t excise_duty = 0;
    bool marked = false;
    bool alcohol = false;
    std::string alc_code;
    std::string alc_type_code;
    double capacity = 0.0;
    double alc_content = 0.0;
    bool keg = false;
};

// One size variant of a shoes or clothes model.
struct WearAttr {
    int32_t id = 0;         // the variant's catalogue id
    int32_t id_parent = 0;  // the model's catalogue id
    std::string parent_rem_id;
    uint32_t sort_order = 0;
    std::string parent_name;
    std::string size_name;
};

enum DISCOUNT_TYPE : int32_t {
    DISCOUNT_AMOUNT = 1,   // kopecks off the position price
    DISCOUNT_PERCENT = 2,  // percent off the position price
    DISCOUNT_FIXED = 3,    // the position's new price in kopecks
};

// 0 asks for every discount when a list is read.
enum DISCOUNT_MODE : int32_t {
    DISCOUNT_MODE_ALL = 0,
    DISCOUNT_MANUAL = 1,
    DISCOUNT_AUTO = 2,
};

struct Discount {
    int32_t id = 0;
    std::string rem_id;
    int32_t mode = 0;
    std::string name;
    int32_t type = 0;
    double value = 0.0;
    int32_t start_date = 0;   // seconds since 1970 UTC
    int32_t finish_date = 0;  // 0: never ends
};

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
    // The id of the good owning the first code row of `type` among the
    // codes' hashes, as a subquery ("NULL" for no codes); the codes are
    // appended to `binds`.
    static std::string codeOwner(int type, const std::vector<std::string>& codes, std::vector<std::string>& binds);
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

    // Goods updates from the cloud (goods_new_updates.cpp).
    int addGood(const GoodsStructure_new* good);
    // `field` is REM_ID, BARCODE, ARTICUL or NAME; any other changes nothing.
    int updateGood(const std::string& field, const std::string& value, const GoodsStructure_new* good);
    int rmGood(const GoodsStructure_new* good);
    bool getGoodsIDByRemID(const std::string& remId, int32_t& id);
    bool addWear(const WearAttr& wear);
    bool getWears(int32_t parentId, std::vector<std::pair<int32_t, std::string>>& sizes);
    bool deleteWear(int32_t id, int32_t parentId);
    bool updateMarkedGoods();
    bool changeOldGoodsCodes();
    // A good of an "upsert_product" task into GOODS (by remote id, else
    // barcode, else article, or a new row) and, for shoes and clothes with
    // a parent, its WEAR row; a failed size row is logged only. 0 or -1.
    int upsertCloudGood(const JSON::JSON_PRODUCT& product);
    // The good of a "delete_product" task; 0 or -1.
    int deleteCloudGood(const std::string& remId);

    // A catalogue task: the goods written by this object between the two
    // calls go in transactions of `perCommit` goods instead of one commit
    // per good. A failing good rolls back the goods of its transaction; the
    // next good starts a new one. Another object's operation commits what
    // is pending first, so it always sees a consistent catalogue.
    void beginGoodsBatch(size_t perCommit = 256);
    // Commits what is pending; 0, or -1 when a batch of the task was lost.
    int endGoodsBatch();

    // Discounts (discounts.cpp).
    struct CLC_DISCOUNT_DATA {
        Discount discount;
        uint64_t unit_price = 0;  // kopecks
        double count = 0.0;
        uint64_t pos_price = 0;   // kopecks
        double free_count = 0.0;  // output
    };
    bool addDiscount(Discount& discount);
    bool addDiscountGood(const std::string& discountRemId, const std::string& goodRemId);
    bool delDiscount(const std::string& remId);
    bool delDiscount(int id);
    bool isDiscountsDbEmpty(int& count);
    virtual bool getDiscounts(std::vector<Discount>& discounts, DISCOUNT_MODE mode);
    virtual bool getBestAutoDiscount(Discount& discount, const std::string& goodRemId, uint64_t& price);
    static bool clcDiscount(CLC_DISCOUNT_DATA& data);

    static std::mutex goodsBaseMutex;
    // This object's answers (goodsBaseMutex held): the row count, and the
    // rows of the last query as column name, value, ...
    int32_t goodsDbValuesCnt = 0;
    std::vector<std::string> goodsDbString;

protected:
    struct Statement {
        std::string sql;
        std::vector<std::string> binds;
    };
    // The statement runner: runs `query` in order, stops at the first
    // failure (an open transaction is then rolled back); 0 or -1.
    int queryNotSaveResult();
    std::vector<Statement> query;

    // The GOODS_CODE inserts for a code list, each attached to the good
    // whose `field` is `value`; the delete of the codes of the good found by
    // the field. Empty when the field is not one of the four.
    static Statement getStrInsertInGoodsCode(const std::string& codes, const std::string& field,
                                             const std::string& value, int32_t type);
    static Statement getStrDeleteCodesFromGoodsCode(const std::string& field, const std::string& value);

private:
    // The kept-open file (both SQL functions on it), or this object's open batch.
    int openDb();
    int openConnection(sqlite3** out, bool withHash, bool withUtf);
    void closeDb();
    // After a failed statement: also rolls back this object's open batch.
    void failDb();
    // Closes the kept-open file after a failure (an open batch stays).
    void dropKeptFile();
    // Runs one good's statements in a transaction of its own, or in the
    // object's open batch.
    int runGoodsWrite(std::vector<Statement> body);
    static bool commitBatch(const char* why);
    int findByCodes(const std::vector<std::string>& codes, int type);
    bool alterColumn(const char* operation, const std::string& table, const std::string& column,
                     const std::string& tail);

    Convert* convert = nullptr;
    sqlite3* db = nullptr;
};
