// The goods of the cloud: the readers of the three goods tasks, the reader
// of a product search answer, the tables of tax and goods type names and
// the clear and display utilities of the goods records.
//
// The task readers check every member they take for its JSON type and
// range and refuse the task instead of letting a type error out: a task is
// refused alone, the rest of the poll goes on.
#include "json.h"

#include "constants.h"
#include "logstore/logstore.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// A member the reader cannot take: of the wrong type or out of range.
struct BadMember : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lookup behind the readers below. A value that is not an object, an absent key and a null all
// give nullptr, so callers need one test. The pointer refers into the given document and holds
// only while that document lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    // null stands for an absent member, as the cabinet writes optional ones.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An absent member reads as an empty string, so a reader that requires a text must test for
// emptiness itself, as parseUpsertProduct does with rem_id. The key travels in the exception and
// ends up in the log as the name of the bad field.
std::string text(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    if (!v)
        return {};
    if (!v->is_string())
        throw BadMember(key);
    return v->get<std::string>();
}

// Accepts 0 to max, both included, and reads an absent member as 0. With max 2147483647 the values
// -1, 2147483648 and 5.0 are all refused, the last because a number with a fraction part is no
// JSON integer, even when it is whole.
int64_t integer(const nlohmann::json& object, const char* key, int64_t max)
{
    const nlohmann::json* v = member(object, key);
    if (!v)
        return 0;
    if (!v->is_number_integer())
        throw BadMember(key);
    // Must come before the conversion to int64_t, which would turn 18446744073709551615 into -1.
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw BadMember(key);
    const int64_t n = v->get<int64_t>();
    if (n < 0 || n > max)
        throw BadMember(key);
    return n;
}

// Takes whole numbers as well as fractions, so 40 reads as 40.0. Negative values are refused;
// there is no upper limit.
double real(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    if (!v)
        return 0.0;
    if (!v->is_number())
        throw BadMember(key);
    const double d = v->get<double>();
    if (d < 0.0)
        throw BadMember(key);
    return d;
}

// Only the JSON literals true and false pass; 0, 1 or the text "true" refuse the task.
bool flag(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    if (!v)
        return false;
    if (!v->is_boolean())
        throw BadMember(key);
    return v->get<bool>();
}

// The strings of an array member joined by one comma.
std::string joined(const nlohmann::json& object, const char* key)
{
    // An absent member and an empty array both end as an empty string; one element that is no
    // string refuses the whole list.
    const nlohmann::json* v = member(object, key);
    if (!v)
        return {};
    if (!v->is_array())
        throw BadMember(key);
    std::string out;
    for (const nlohmann::json& e : *v) {
        if (!e.is_string())
            throw BadMember(key);
        // The comma depends on the text gathered so far, not on the position: "460" and "461" give
        // "460,461", while an empty first element adds no comma.
        if (!out.empty())
            out += ',';
        out += e.get<std::string>();
    }
    return out;
}

// Returns a reference, so the absent case needs an object that outlives the call: the static null.
// The readers above find no members in it and give their defaults.
const nlohmann::json& objectMember(const nlohmann::json& object, const char* key)
{
    static const nlohmann::json none;
    const nlohmann::json* v = member(object, key);
    if (!v)
        return none;
    if (!v->is_object())
        throw BadMember(key);
    return *v;
}

// One line of JSON for the log. The replace handler matters because this runs on refusal paths,
// one of them inside a catch block: broken UTF-8 is substituted instead of raising another
// exception there.
std::string compact(const nlohmann::json& task) { return task.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Passed to integer() as the limit wherever the result is cast to int32_t, so the cast cannot
// change the value.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

template <class Record>
void clearEach(std::vector<Record>* records, void (*clear)(Record*))
{
    // A null list is accepted and ignored. The records are passed by address, so the null branches
    // of the clear functions are not reached from here.
    if (!records)
        return;
    for (Record& r : *records)
        clear(&r);
    records->clear();
}

}  // namespace

const std::string& JSON::goodsTypeFromOurToCab(GoodsData::GOODS_TYPE goodsType)
{
    logDBG_c(0, "%s goodsTypeOur = %d", "goodsTypeFromOurToCab", static_cast<int>(goodsType));
    switch (goodsType) {
    case GoodsData::GOODS_TOBACCO: return GOOD_TYPE_TOBACCO;
    case GoodsData::GOODS_SERVICE: return GOOD_TYPE_SERVICE;
    case GoodsData::GOODS_SHOES: return GOOD_TYPE_SHOES;
    case GoodsData::GOODS_CLOTHES: return GOOD_TYPE_CLOTHES;
    case GoodsData::GOODS_WEIGHT: return GOOD_TYPE_SCALABLE;
    case GoodsData::GOODS_ALCOHOL: return GOOD_TYPE_ALCOHOL;
    case GoodsData::GOODS_MILK: return GOOD_TYPE_MILK;
    // Every value without a case of its own is sent as countable, so the conversion cannot be
    // reversed exactly.
    default: return GOOD_TYPE_COUNTABLE;
    }
}

// The names must match exactly, including case. Rates of 18 and 20 share a code: NDS_18 and NDS_20
// both give 1, their calculated forms both give 3.
uint64_t JSON::ndsFromCab(const std::string& tax)
{
    static const std::map<std::string, uint64_t> table = {
        {"NDS_18", 1}, {"NDS_20", 1}, {"NDS_10", 2}, {"NDS_18_CALCULATED", 3}, {"NDS_20_CALCULATED", 3},
        {"NDS_10_CALCULATED", 4}, {"NDS_0", 5},
    };
    const auto it = table.find(tax);
    // An unknown name gives 6 and is no error, so a task is not refused for its tax name.
    return it == table.end() ? 6 : it->second;
}

// The record is cleared first and then filled member by member, so after false it may be half
// filled and must not be used. The task id is not set here: the caller assigns it after a true
// result, because the clearing resets it to 0.
bool JSON::parseUpsertProduct(nlohmann::json task, JSON_UPSERT_PRODUCT& record)
{
    static const char* const fn = "parseUpsertProduct";
    upsert_product_clear(&record);
    // Stands in for an absent "data", so that the reference below has something to bind to; being
    // null, it fails the is_object() test and the task is refused with the usual message.
    static const nlohmann::json none;
    const nlohmann::json* found = member(task, "data");
    const nlohmann::json& data = found ? *found : none;
    const nlohmann::json* tax = member(data, "tax");
    const nlohmann::json* type = member(data, "type");
    // tax and type must be proven strings here, since they are later read straight from these
    // pointers and a library type error would pass the BadMember handler. For rem_id only the
    // presence is tested; its type and content are checked inside the try block.
    if (!data.is_object() || !tax || !type || !member(data, "rem_id") || !tax->is_string() || !type->is_string()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка в таске upsert_product, не хватает обязательных полей: '%s'"), fn,
                 compact(task).c_str());
        return false;
    }
    JSON_META& m = record.product.meta;
    try {
        record.product.index = text(data, "index");
        m.remId = text(data, "rem_id");
        // An empty text passes the presence test above, so it is turned into a refusal here, on
        // the same path as a wrong type.
        if (m.remId.empty())
            throw BadMember("rem_id");
        m.alcohol = flag(data, "alcohol");
        // An alcohol good without an alcohol_meta block is accepted and keeps the cleared values;
        // the capacity rule below applies only when the block is there.
        if (m.alcohol && member(data, "alcohol_meta")) {
            const nlohmann::json& alc = objectMember(data, "alcohol_meta");
            m.alcoholMeta.alcCode = text(alc, "alc_code");
            m.alcoholMeta.alcTypeCode = text(alc, "alc_type_code");
            m.alcoholMeta.alcContent = real(alc, "alc_content");
            m.alcoholMeta.capacity = real(alc, "capacity");
            m.alcoholMeta.keg = flag(alc, "keg");
            // real() gives 0.0 for an absent capacity, so a missing one is refused just like an
            // explicit 0.
            if (m.alcoholMeta.capacity == 0.0) {
                logWARN_c(0, "%s alchohol capacity equal 0!", fn);
                return false;
            }
        }
        m.varietyName = text(data, "variety_name");
        m.sortOrder = static_cast<int32_t>(integer(data, "sort_order", kInt32Max));
        const nlohmann::json& parent = objectMember(data, "parent");
        // Both an absent parent and an empty object count as empty here, which leaves the parent
        // fields cleared.
        if (!parent.empty()) {
            m.parentRemId = text(parent, "rem_id");
            m.parentName = text(parent, "name");
        }
        m.articles = joined(data, "articles");
        m.barcodes = joined(data, "barcodes");
        // Read as a whole number although the field is a float: 1000 is taken, 0.001 refuses the
        // task. A float holds whole numbers exactly up to 16777216; larger ones may be rounded.
        m.precision = static_cast<float>(integer(data, "precision", kInt32Max));
        m.item = text(data, "item");
        m.measure = text(data, "measure");
        m.name = text(data, "name");
        m.nds = ndsFromCab(tax->get<std::string>());
        m.scale = false;
        m.goodsType = goodsTypeFromCabToOur(type->get<std::string>());
        // Zero is the converter's answer for a type name it does not know, and such a good must
        // not reach the catalogue.
        if (m.goodsType == 0) {
            logWARN_c(0, "%s UNKNOWN GOODS TYPE!", fn);
            return false;
        }
        // Derived from the goods type alone; a "scale" member in the task is not read, unlike in
        // jsonSearchProductParser.
        m.scale = m.goodsType == GoodsData::GOODS_WEIGHT;
        // The catalogue keeps prices and excise duties in 32 bits.
        m.price = static_cast<uint64_t>(integer(data, "price", kInt32Max));
        m.groupName = text(data, "group_name");
        m.originCountryCode = ::toCp866(text(data, "origin_country_code"));
        m.customEntryNum = ::toCp866(text(data, "custom_entry_num"));
        m.exciseDuty = static_cast<int32_t>(integer(data, "excise_duty", kInt32Max));
        m.marked = flag(data, "marked");
    } catch (const BadMember& e) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка в таске upsert_product, неверное поле '%s': '%s'"), fn, e.what(),
                 compact(task).c_str());
        return false;
    }
    // These texts were stored as received and are converted once, after the last possible refusal.
    // index, rem_id, item, articles and barcodes stay as they came.
    m.name = ::toCp866(m.name);
    m.measure = ::toCp866(m.measure);
    m.groupName = ::toCp866(m.groupName);
    m.varietyName = ::toCp866(m.varietyName);
    m.parentName = ::toCp866(m.parentName);
    return true;
}

// Works on pointers instead of the throwing readers, so an absent member and one of the wrong type
// share a single refusal. Both ids must also be non-empty. As with the other goods readers, the
// caller sets the task id after success.
bool JSON::parseBindProduct(const nlohmann::json& task, JSON_BIND_PRODUCT& record)
{
    bind_product_clear(&record);
    const nlohmann::json* data = member(task, "data");
    const nlohmann::json* item = data ? member(*data, "item_id") : nullptr;
    const nlohmann::json* rem = data ? member(*data, "rem_id") : nullptr;
    if (!item || !rem || !item->is_string() || !rem->is_string()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка в таске bind_product, не хватает обязательных полей: '%s'"),
                 "parseBindProduct", compact(task).c_str());
        return false;
    }
    record.itemId = item->get<std::string>();
    record.remId = rem->get<std::string>();
    if (record.itemId.empty() || record.remId.empty()) {
        logERR_c(0, CP866_TEXT("Ошибка в таске bind_product, пустые значения: '%s'"), compact(task).c_str());
        return false;
    }
    return true;
}

bool JSON::parseDeleteProduct(const nlohmann::json& task, JSON_DELETE_PRODUCT& record)
{
    delete_product_clear(&record);
    const nlohmann::json* data = member(task, "data");
    const nlohmann::json* rem = data ? member(*data, "rem_id") : nullptr;
    if (rem && rem->is_string())
        record.remId = rem->get<std::string>();
    // One test covers every failure: a missing data block, an absent rem_id, a wrong type and an
    // empty text all leave remId as the clearing above left it.
    if (record.remId.empty()) {
        logERR_c(0, CP866_TEXT("Ошибка в таске delete_product: '%s'"), compact(task).c_str());
        return false;
    }
    return true;
}

// Returns 0 on success, the code of the preliminary check if that fails, 170 for unreadable JSON
// and -1 when no product was found. The record changes only on 0. Values of the wrong type do not
// fail the search: the tree hands back the default given with each path.
int JSON::jsonSearchProductParser(std::string answer, JSON_PRODUCT& record)
{
    namespace pt = boost::property_tree;
    logDBG_c(0, "JSON SEARCH PRODUCT PARSER");
    const int pre = jsonPreAnalizeErrors(answer);
    if (pre != 0)
        return pre;
    logDBG_c(0, "JSON CORRECT");
    pt::ptree tree;
    try {
        std::istringstream in(answer);
        pt::read_json(in, tree);
    } catch (const pt::ptree_error&) {
        logERR_c(0, "JSON PARSER ERROR");
        return 170;
    }
    const std::string result = tree.get<std::string>("result", "");
    const auto products = tree.get_child_optional("data.products");
    // An empty list would sell an empty good at price 0: no product found.
    if (!products || products->empty() || result != "OK") {
        // A missing list returns -1 without this message; an empty list or a result other than OK
        // is logged as well.
        if (products)
            logERR_c(0, "SEARCH PRODUCT FAILED!!!");
        return -1;
    }
    // Work goes on in a copy, so fields the answer does not carry, such as index, remId and nds,
    // keep the caller's values.
    JSON_PRODUCT out = record;
    // Each product writes into the same record, so with several in the list the name, price,
    // flags, precision and measure of the last one remain.
    for (const auto& child : *products) {
        const pt::ptree& p = child.second;
        JSON_META& m = out.meta;
        m.name = p.get<std::string>("name", "");
        // Only digits make a price: a fraction or a sign gives 0.
        const std::string price = p.get<std::string>("price", "");
        m.price = 0;
        if (!price.empty() && price.find_first_not_of("0123456789") == std::string::npos) {
            // strtoull sets errno only on failure, so an ERANGE left by an earlier call would turn
            // a good price into 0. "12990" gives 12990, "129.90" gives 0, and a number beyond 64
            // bits gives 0 too.
            errno = 0;
            const unsigned long long v = std::strtoull(price.c_str(), nullptr, 10);
            m.price = errno == ERANGE ? 0 : v;
        }
        m.alcohol = p.get<bool>("alcohol", false);
        m.scale = p.get<bool>("scale", false);
        m.precision = p.get<float>("precision", 0.0f);
        m.measure = p.get<std::string>("measure", "");
        // Array elements are child nodes holding their text. Without this member the previous
        // barcodes stay; an empty array replaces them with an empty string.
        if (const auto codes = p.get_child_optional("barcodes")) {
            std::string list;
            for (const auto& code : *codes) {
                if (!list.empty())
                    list += ',';
                list += code.second.get_value<std::string>();
            }
            m.barcodes = list;
        }
    }
    logDBG_c(0, "JSON PARS SUCCESS");
    record = std::move(out);
    return 0;
}

// Resets the task id too, so a caller that clears or parses a record has to assign the id
// afterwards.
void JSON::upsert_product_clear(JSON_UPSERT_PRODUCT* record)
{
    if (!record) {
        logERR_c(0, "ERROR! UPSERT PRODUCT NULL PTR!");
        return;
    }
    record->taskId = 0;
    product_clear(&record->product);
}

// Shared by the task records and the receipt positions; a null record is passed over without an
// error message.
void JSON::product_clear(JSON_PRODUCT* record)
{
    logDBG_c(0, "PRODUCT CLEAR");
    if (!record)
        return;
    record->index.clear();
    meta_clear(&record->meta);
}

// Assigning a fresh record resets every member at once, the nested alcohol data included, so a
// field added later needs no line here.
void JSON::meta_clear(JSON_META* record)
{
    logDBG_c(0, "META CLEAR");
    if (record)
        *record = JSON_META{};
}

void JSON::upsert_products_clear(std::vector<JSON_UPSERT_PRODUCT>* records) { clearEach(records, upsert_product_clear); }

void JSON::bind_product_clear(JSON_BIND_PRODUCT* record)
{
    if (!record) {
        logERR_c(0, "ERROR! BIND PRODUCT NULL PTR!");
        return;
    }
    *record = JSON_BIND_PRODUCT{};
}

void JSON::bind_products_clear(std::vector<JSON_BIND_PRODUCT>* records) { clearEach(records, bind_product_clear); }

void JSON::delete_product_clear(JSON_DELETE_PRODUCT* record)
{
    if (!record) {
        logERR_c(0, "ERROR! DELETE PRODUCT NULL PTR!");
        return;
    }
    *record = JSON_DELETE_PRODUCT{};
}

void JSON::delete_products_clear(std::vector<JSON_DELETE_PRODUCT>* records) { clearEach(records, delete_product_clear); }

void JSON::product_display(const JSON_PRODUCT* record)
{
    if (!record)
        return;
    const JSON_META& m = record->meta;
    // Labels fill 17 columns on the left and values at least 15 on the right; a longer value is
    // printed whole and only shifts the column.
    const auto textLine = [](const char* label, const std::string& value) {
        logDBG_c(0, " %-17s %15s ", label, value.c_str());
    };
    const auto yes = [](bool v) { return std::string(v ? "YES" : "NO"); };
    logDBG_c(0, "-----------------------------------");
    logDBG_c(0, "-----------------------------------");
    logDBG_c(0, "PRODUCT");
    textLine("NAME", m.name);
    textLine("REM_ID", m.remId);
    textLine("INDEX", record->index);
    textLine("BARCODE", m.barcodes);
    // The cast makes the argument fit %llu on platforms where uint64_t is a different type, such
    // as unsigned long.
    logDBG_c(0, " %-17s %15llu ", "PRICE", static_cast<unsigned long long>(m.price));
    logDBG_c(0, " %-17s %15llu ", "NDS", static_cast<unsigned long long>(m.nds));
    textLine("MEASURE", m.measure);
    textLine("ITEM", m.item);
    logDBG_c(0, " %-17s %15f ", "PRECISION", static_cast<double>(m.precision));
    textLine("ALCOHOL", yes(m.alcohol));
    // For other goods the alcohol fields carry no information and are left out of the log.
    if (m.alcohol) {
        textLine("ALC_CODE", m.alcoholMeta.alcCode);
        textLine("ALC_TYPE_CODE", m.alcoholMeta.alcTypeCode);
        logDBG_c(0, " %-17s %15f ", "ALC_CONTENT", m.alcoholMeta.alcContent);
        logDBG_c(0, " %-17s %15f ", "CAPACITY", m.alcoholMeta.capacity);
        textLine("KEG", yes(m.alcoholMeta.keg));
    }
    textLine("SCALE", yes(m.scale));
}

void JSON::position_clear(JSON_POSITION* record)
{
    if (!record) {
        logERR_c(0, "ERROR! POSITION CLEAR NULL PTR!");
        return;
    }
    // product_clear handles the nested product, so only the position's own four numbers remain to
    // be reset.
    product_clear(&record->product);
    record->number = record->quantity = record->price = record->discount = 0;
}

void JSON::positions_clear(std::vector<JSON_POSITION>* records) { clearEach(records, position_clear); }

void JSON::position_display(const JSON_POSITION* record)
{
    if (!record)
        return;
    logDBG_c(0, "-----------------------------------");
    logDBG_c(0, "-----------------------------------");
    logDBG_c(0, "POSITION");
    // The pairs fix the order of the log lines; the product follows under its own heading.
    const std::pair<const char*, uint64_t> numbers[] = {
        {"PRICE", record->price}, {"QUANTITY", record->quantity}, {"DISCOUNT", record->discount}, {"NUMBER", record->number}};
    for (const auto& n : numbers)
        logDBG_c(0, " %-17s %15llu ", n.first, static_cast<unsigned long long>(n.second));
    product_display(&record->product);
}
