// Goods updates from the cloud: the upsert of one good, its codes, deletes,
// size variants and two maintenance passes over the catalogue.
#include "goods_new.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"

#include <cstdlib>

namespace {

// The GOODS columns of a record in the order of the record, without REM_ID
// and HASH_REM_ID (written apart, as the remote id and its hash).
std::vector<std::pair<const char*, std::string>> goodsColumns(const GoodsStructure_new& g)
{
    // The column names are literals that addGood and updateGood paste into their SQL, while the
    // values are bound to placeholders. A pair added here therefore reaches both the INSERT and
    // the UPDATE, and its name must be a column of GOODS.
    return {
        {"PRECISION", std::to_string(g.precision)},
        {"MEASURE", g.measure},
        {"NAME", g.name},
        {"ARTICUL", g.articul},
        {"BARCODE", g.barcode},
        {"GOODS_TYPE", g.goods_type},
        {"PRICE", std::to_string(g.price)},
        {"NDS", std::to_string(g.nds)},
        {"ATTRIBUTES", std::to_string(g.attributes)},
        {"NDS_MANUAL", Convert::double2str(g.nds_manual, 6)},
        {"UUID", g.uuid},
        {"DEP_NAME", g.dep_name},
        {"ORIGIN_COUNTRY_CODE", g.origin_country_code},
        {"CUSTOM_ENTRY_NUM", g.custom_entry_num},
        {"EXCISE_DUTY", std::to_string(g.excise_duty)},
        {"MARKED", g.marked ? "1" : "0"},
        {"ALCOHOL", g.alcohol ? "1" : "0"},
        {"ALC_CODE", g.alc_code},
        {"ALC_TYPE_CODE", g.alc_type_code},
        {"CAPACITY", Convert::double2str(g.capacity, 6)},
        {"ALC_CONTENT", Convert::double2str(g.alc_content, 6)},
        {"KEG", g.keg ? "1" : "0"},
    };
}

// Acts as the gate for goodsWhere, which treats each name other than REM_ID and NAME as a code
// field. The statement builders and updateGood ask here first, so an unknown name never becomes a
// lookup by article.
bool isGoodsField(const std::string& field)
{
    return field == "REM_ID" || field == "BARCODE" || field == "ARTICUL" || field == "NAME";
}

// The numbers must match the types that addGood and updateGood store in GOODS_CODE: 1 for
// barcodes, 2 for articles. Anything that is not BARCODE gives 2, so the field has to be checked
// beforehand.
int codeType(const std::string& field) { return field == "BARCODE" ? 1 : 2; }

// The condition on GOODS that picks the goods whose `field` is `value`; the
// remote id goes through its indexed hash.
std::string goodsWhere(const std::string& field, const std::string& value, std::vector<std::string>& binds)
{
    // The value is bound twice, once for each placeholder. The hash narrows the search, and the
    // plain comparison rejects another remote id that happens to have the same hash.
    if (field == "REM_ID") {
        binds.push_back(value);
        binds.push_back(value);
        return "HASH_REM_ID = HASH(?) AND REM_ID = ?";
    }
    if (field == "NAME") {
        binds.push_back(value);
        return "NAME = ?";
    }
    // A barcode or article value may hold several codes, so it is split and the owner is looked up
    // through the code table's types instead of the text column in GOODS.
    return "ID = " + Goods_new::codeOwner(codeType(field), Goods_new::splitCodes(value), binds);
}

}  // namespace

// Builds one INSERT per code, each finding the good again through its own subselect. The GOODS row
// must therefore exist by the time the statements run. An unknown field or an empty list of codes
// gives a Statement with empty SQL, which the callers still put in their batch.
Goods_new::Statement Goods_new::getStrInsertInGoodsCode(const std::string& codes, const std::string& field,
                                                        const std::string& value, int32_t type)
{
    Statement out;
    if (!isGoodsField(field))
        return out;
    for (const std::string& code : splitCodes(codes)) {
        std::vector<std::string> binds;
        const std::string where = goodsWhere(field, value, binds);
        out.sql += "INSERT INTO GOODS_CODE(GOODS_ID, HASH_VAL, TYPE) VALUES((SELECT ID FROM GOODS WHERE " + where +
                   " LIMIT 1), HASH(?), " + std::to_string(type) + ");\n";
        // Binds follow the order of the placeholders: the subselect's first, then the code for
        // HASH(?). Two codes A and B looked up by REM_ID r give r, r, A, r, r, B.
        out.binds.insert(out.binds.end(), binds.begin(), binds.end());
        out.binds.push_back(code);
    }
    return out;
}

// Removes the codes of one good, whichever field was used to find it. For BARCODE and ARTICUL the
// owner comes straight from codeOwner; for REM_ID and NAME it comes from a subselect on GOODS
// limited to one row.
Goods_new::Statement Goods_new::getStrDeleteCodesFromGoodsCode(const std::string& field, const std::string& value)
{
    Statement out;
    // An empty value would otherwise match a good whose remote id or name is empty and strip that
    // good of its codes.
    if (value.empty() || !isGoodsField(field))
        return out;
    if (field == "BARCODE" || field == "ARTICUL") {
        out.sql = "DELETE FROM GOODS_CODE WHERE GOODS_ID = " + codeOwner(codeType(field), splitCodes(value), out.binds) +
                  ";\n";
    } else {
        out.sql = "DELETE FROM GOODS_CODE WHERE GOODS_ID = (SELECT ID FROM GOODS WHERE " +
                  goodsWhere(field, value, out.binds) + " LIMIT 1);\n";
    }
    return out;
}

// Updates the first good that matches by remote id, then barcode, then article, and inserts a new
// one if none of the three matches. Returns 0 on success and -1 on a null record or a failed
// write.
int Goods_new::addGood(const GoodsStructure_new* good)
{
    if (!good) {
        logERR_c(0, "Null GoodsStructure pointer");
        return -1;
    }
    static const struct {
        const char* field;
        const char* found;
    } steps[] = {{"REM_ID", "REM_ID good found"}, {"BARCODE", "BARCODE good found"}, {"ARTICUL", "ARTICUL good found"}};
    // The order sets the priority. A record with a new remote id but a known barcode misses the
    // first step, matches the second, and updateGood then writes the new remote id into the
    // existing row.
    for (const auto& step : steps) {
        const std::string field = step.field;
        const std::string& value = field == "REM_ID" ? good->rem_id : field == "BARCODE" ? good->barcode : good->articul;
        // Any nonzero result counts as no match and moves on to the next field.
        if (findGood(field, value) != 0)
            continue;
        if (updateGood(field, value, good) != 0)
            return -1;
        logINFO_c(0, "%s", step.found);
        return 0;
    }

    // Taken only after the loop, because updateGood locks the same mutex, and a std::mutex locked
    // twice by one thread deadlocks.
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    Statement insert;
    std::string names;
    std::string marks;
    for (auto& [column, value] : goodsColumns(*good)) {
        names += std::string(column) + ", ";
        marks += "?, ";
        insert.binds.push_back(std::move(value));
    }
    // Both lists end in a comma and a space, so the remote id and its hash can follow directly.
    // The 22 columns and the remote id bound twice make 24 binds for 24 placeholders.
    insert.sql = "INSERT INTO GOODS(" + names + "REM_ID, HASH_REM_ID) VALUES(" + marks + "?, HASH(?));";
    insert.binds.push_back(good->rem_id);
    insert.binds.push_back(good->rem_id);
    // The good goes first, since the code inserts look up its new ID by REM_ID.
    std::vector<Statement> body{std::move(insert)};
    body.push_back(getStrInsertInGoodsCode(good->barcode, "REM_ID", good->rem_id, 1));
    body.push_back(getStrInsertInGoodsCode(good->articul, "REM_ID", good->rem_id, 2));
    // Must stay ahead of the move of body below. It shows the SQL with its placeholders, not the
    // bound values, and all three entries exist even if a code list is empty.
    logDBG_c(0, "addGood Query: %s%s%s", body[0].sql.c_str(), body[1].sql.c_str(), body[2].sql.c_str());
    if (runGoodsWrite(std::move(body)) != 0) {
        logERR_c(0, "Failed to add good");
        return -1;
    }
    logINFO_c(0, "New good added!");
    return 0;
}

// Rewrites the good found by field and value, then rebuilds its codes in the same batch. It takes
// goodsBaseMutex itself, so a caller must not hold it. An unknown field returns 0 without writing
// anything.
int Goods_new::updateGood(const std::string& field, const std::string& value, const GoodsStructure_new* good)
{
    if (!good)
        return -1;
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    logINFO_c(0, "updateGood! field = %s value = %s", field.c_str(), value.c_str());
    if (!isGoodsField(field))
        return 0;
    Statement update;
    update.sql = "UPDATE GOODS SET ";
    for (auto& [column, v] : goodsColumns(*good)) {
        // When the name is the search key, the row keeps the name it was found by.
        if (field == "NAME" && std::string(column) == "NAME")
            continue;
        update.sql += std::string(column) + " = ?, ";
        update.binds.push_back(std::move(v));
    }
    // Found by REM_ID, the row keeps its remote id and only the trailing comma and space are cut
    // off. Found by another field, that comma leads into the assignment of the new remote id and
    // its hash.
    if (field == "REM_ID") {
        update.sql.erase(update.sql.size() - 2);
    } else {
        update.sql += "REM_ID = ?, HASH_REM_ID = HASH(?)";
        update.binds.push_back(good->rem_id);
        update.binds.push_back(good->rem_id);
    }
    // The condition's binds are appended after those of the SET list, as its placeholders come
    // last in the statement.
    update.sql += " WHERE " + goodsWhere(field, value, update.binds) + ";";
    logINFO_c(0, "Update by %s", field.c_str());
    // The order matters. The delete must precede the inserts, or it would remove the new codes as
    // well, and the inserts find the good by the remote id that the update has just written.
    std::vector<Statement> body{std::move(update)};
    body.push_back(getStrDeleteCodesFromGoodsCode(field, value));
    body.push_back(getStrInsertInGoodsCode(good->barcode, "REM_ID", good->rem_id, 1));
    body.push_back(getStrInsertInGoodsCode(good->articul, "REM_ID", good->rem_id, 2));
    if (runGoodsWrite(std::move(body)) != 0) {
        logERR_c(0, "Failed to execute goods query");
        return -1;
    }
    return 0;
}

// Of the record only rem_id is used; the other fields may be empty.
int Goods_new::rmGood(const GoodsStructure_new* good)
{
    if (!good) {
        logERR_c(0, "Null GoodsStructure pointer");
        return -1;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    Statement del{"DELETE FROM GOODS WHERE HASH_REM_ID = HASH(?) AND REM_ID = ?;", {good->rem_id, good->rem_id}};
    logINFO_c(0, "rmGood Query: %s", del.sql.c_str());
    if (runGoodsWrite({std::move(del)}) != 0) {
        logERR_c(0, "Failed to remove good");
        return -1;
    }
    return 0;
}

// Succeeds only if exactly one good has this remote id. The id is set to 0 at the start, so each
// failure leaves 0 in it.
bool Goods_new::getGoodsIDByRemID(const std::string& remId, int32_t& id)
{
    static const char* const fn = "bool Goods_new::getGoodsIDByRemID(const string&, int32_t&)";
    id = 0;
    if (remId.empty()) {
        logERR_c(0, CP866_TEXT("%s: Ошибка! Отсутствует remID для поиска по базе"), fn);
        return false;
    }
    // The members query and goodsDbString are shared by the methods here, so the lock is held
    // until the result has been read.
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"SELECT ID FROM GOODS WHERE HASH_REM_ID = HASH(?) AND REM_ID = ?;", {remId, remId}}};
    logINFO_c(0, CP866_TEXT("%s: Запрос: %s"), fn, query[0].sql.c_str());
    if (querySaveResult() != 0) {
        logERR_c(0, CP866_TEXT("%s: Ошибка выполнения запроса"), fn);
        return false;
    }
    // Results come as a flat list of column name and value. With one column selected, a row takes
    // two strings: {"ID", "17"} has size 2, so one row, and the ID is at index 1.
    const size_t rows = goodsDbString.size() / 2;
    if (rows != 1) {
        logERR_c(0, CP866_TEXT("%s: Ошибка, Родительский товар отсутствует или более 1, Найдено записей '%d'"), fn,
                 static_cast<int>(rows));
        return false;
    }
    id = static_cast<int32_t>(std::strtol(goodsDbString[1].c_str(), nullptr, 10));
    logINFO_c(0, CP866_TEXT("%s: Товар найден, ID = '%d'"), fn, id);
    return true;
}

// Inserts the size or updates it, depending on whether WEAR has a row with this ID. Both steps run
// under one lock, so no other holder of the mutex can add the row in between.
bool Goods_new::addWear(const WearAttr& wear)
{
    static const char* const fn = "bool Goods_new::addWear(const WearAttr&)";
    if (wear.id < 1) {
        logERR_c(0, CP866_TEXT("%s: Ошибка, Отсутствует ID товара!"), fn);
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    const std::string id = std::to_string(wear.id);
    query = {{"SELECT * FROM WEAR WHERE ID = ?;", {id}}};
    if (querySaveResult() != 0) {
        logERR_c(0, CP866_TEXT("%s: Ошибка выполнения SELECT"), fn);
        return false;
    }
    if (goodsDbString.empty()) {
        logINFO_c(0, CP866_TEXT("%s: Новый размер,  ID = %d "), fn, wear.id);
        query = {{"INSERT INTO WEAR(ID, ID_PARENT, PARENT_NAME, SIZE_NAME, SORT_ORDER) VALUES(?, ?, ?, ?, ?);",
                  {id, std::to_string(wear.id_parent), wear.parent_name, wear.size_name,
                   std::to_string(wear.sort_order)}}};
    } else {
        logINFO_c(0, CP866_TEXT("%s: Размер товара с таким ID = %d  уже существует, обновляем"), fn, wear.id);
        // The parent link is not part of the update, so an existing row keeps its ID_PARENT.
        query = {{"UPDATE WEAR SET PARENT_NAME = ?, SIZE_NAME = ?, SORT_ORDER = ? WHERE ID = ?;",
                  {wear.parent_name, wear.size_name, std::to_string(wear.sort_order), id}}};
    }
    logINFO_c(0, "%s: Query: %s", fn, query[0].sql.c_str());
    if (queryNotSaveResult() != 0) {
        logERR_c(0, CP866_TEXT("%s: Ошибка добавления  размера товара!"), fn);
        return false;
    }
    logINFO_c(0, CP866_TEXT("%s: Размер товара успешно добавлен!"), fn);
    return true;
}

// Appends to sizes without clearing it. Having no sizes counts as failure and returns false, just
// as a failed query does.
bool Goods_new::getWears(int32_t parentId, std::vector<std::pair<int32_t, std::string>>& sizes)
{
    static const char* const fn = "bool Goods_new::getWears(int32_t, std::vector<std::pair<int, std::string> >&)";
    if (parentId < 1) {
        logERR_c(0, CP866_TEXT("%s: Ошибка! Неверный ID для поиска = '%d'"), fn, parentId);
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // The subselect leaves out sizes whose ID has no good in GOODS.
    query = {{"SELECT WEAR.ID, WEAR.SIZE_NAME FROM WEAR WHERE ID_PARENT = ? AND ID IN (SELECT ID FROM GOODS) "
              "ORDER BY SORT_ORDER;",
              {std::to_string(parentId)}}};
    logDBG_c(0, CP866_TEXT("%s: Запрос: %s"), fn, query[0].sql.c_str());
    if (querySaveResult() != 0) {
        logERR_c(0, CP866_TEXT("%s: Ошибка выполнения запроса"), fn);
        return false;
    }
    if (goodsDbString.empty() || goodsDbString.size() % 2 != 0) {
        logERR_c(0, CP866_TEXT("%s:: Размеров не найдено"), fn);
        return false;
    }
    int32_t id = 0;
    std::string size;
    // A size is added once both its ID and its name have been read, and the two are then reset for
    // the next row. The list "ID", "5", "SIZE_NAME", "M" gives (5, M). A row with an empty name
    // adds nothing, and its ID is overwritten by the next one.
    for (size_t i = 0; i + 1 < goodsDbString.size(); i += 2) {
        if (goodsDbString[i] == "ID")
            id = static_cast<int32_t>(std::strtol(goodsDbString[i + 1].c_str(), nullptr, 10));
        else if (goodsDbString[i] == "SIZE_NAME")
            size = goodsDbString[i + 1];
        if (id >= 1 && !size.empty()) {
            sizes.emplace_back(id, size);
            id = 0;
            size.clear();
        }
    }
    return true;
}

bool Goods_new::deleteWear(int32_t id, int32_t parentId)
{
    static const char* const fn = "bool Goods_new::deleteWear(int32_t, int32_t)";
    if (id < 1 || parentId < 1) {
        logERR_c(0, CP866_TEXT("%s: Ошибка, неверный ID. ID товара = %d,  ID корневого товара = %d"), fn, id, parentId);
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // The two conditions are joined by OR: deleteWear(5, 2) removes size 5 and also each size
    // whose parent is 2.
    query = {{"DELETE FROM WEAR WHERE ID = ? OR ID_PARENT = ?;", {std::to_string(id), std::to_string(parentId)}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0,
                 CP866_TEXT("%s: Ошибка удаления товара из таблицы размеров с ID = %d,  ID корневого товара = %d"),
                 fn, id, parentId);
        return false;
    }
    logINFO_c(0,
              CP866_TEXT("%s: Удаление товара из таблицы размеров с ID = %d,  ID корневого товара = %d успешно "
                         "выполнено."),
              fn, id, parentId);
    return true;
}

// Sets the flag on goods of types 30 and 32 and clears it on none, so it can be repeated.
bool Goods_new::updateMarkedGoods()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"UPDATE GOODS SET MARKED = 1 WHERE GOODS_TYPE = '32' OR GOODS_TYPE = '30';", {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s %s FAILED!!!", "bool Goods_new::updateMarkedGoods()", query[0].sql.c_str());
        return false;
    }
    return true;
}

bool Goods_new::changeOldGoodsCodes()
{
    static const char* const fn = "bool Goods_new::changeOldGoodsCodes()";
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // None of the new types 30, 31 and 64 is an old one, so no row is changed twice and another
    // run finds nothing to do. Goods of type 14 become 30 here, which makes them eligible for
    // updateMarkedGoods afterwards.
    query = {{"UPDATE GOODS SET GOODS_TYPE = '30' WHERE GOODS_TYPE = '14'; "
              "UPDATE GOODS SET GOODS_TYPE = '31' WHERE GOODS_TYPE = '15'; "
              "UPDATE GOODS SET GOODS_TYPE = '64' WHERE GOODS_TYPE = '16';",
              {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s: UPDATE GOODS_TYPE WIGHT FAILED!!!", fn);
        return false;
    }
    logDBG_c(0, "%s: UPDATE GOODS_TYPE WIGHT OK!", fn);
    return true;
}
