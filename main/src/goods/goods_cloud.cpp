// The goods of the cloud's goods tasks into the catalogue: the record of a
// task becomes the catalogue's good, and its size row for shoes and clothes.
#include "goods_new.h"

#include "convert.h"
#include "logstore/logstore.h"

namespace {

// Turns a product from a cloud task into a catalogue record and stores or deletes it. For shoes
// and clothes that name a parent good, the upsert also adds a size row joining the IDs of the two
// goods. The product's own record comes first, because its ID is looked up afterwards by rem_id.
std::string trimmed(const std::string& text) { return Convert::end_symbols_delete(text, ' '); }

GoodsStructure_new catalogueGood(const JSON::JSON_PRODUCT& product)
{
    const JSON::JSON_META& m = product.meta;
    GoodsStructure_new g;
    g.precision = static_cast<int32_t>(m.precision);
    g.measure = m.measure;
    g.name = trimmed(m.name);
    g.barcode = trimmed(m.barcodes);
    g.articul = trimmed(m.articles);
    g.goods_type = std::to_string(m.goodsType);
    g.price = static_cast<int32_t>(m.price);
    g.nds = static_cast<int32_t>(m.nds);
    g.attributes = 0;
    g.nds_manual = m.ndsManual;
    // Taken over untrimmed, unlike the name or barcode: the same m.remId is the key for the ID
    // lookup after storing.
    g.rem_id = m.remId;
    g.dep_name = m.groupName;
    g.origin_country_code = m.originCountryCode;
    g.custom_entry_num = trimmed(m.customEntryNum);
    g.excise_duty = static_cast<uint32_t>(m.exciseDuty);
    g.marked = m.marked;
    g.alcohol = m.alcohol;
    g.alc_code = m.alcoholMeta.alcCode;
    g.alc_type_code = m.alcoholMeta.alcTypeCode;
    g.capacity = m.alcoholMeta.capacity;
    g.alc_content = m.alcoholMeta.alcContent;
    g.keg = m.alcoholMeta.keg;
    return g;
}

}  // namespace

// Returns -1 only when the good itself was not stored. Trouble with the size row is logged and
// still gives 0.
int Goods_new::upsertCloudGood(const JSON::JSON_PRODUCT& product)
{
    static const char* const fn = "upsertCloudGood";
    const JSON::JSON_META& m = product.meta;
    const GoodsStructure_new good = catalogueGood(product);
    if (addGood(&good) != 0)
        return -1;
    const bool wear = m.goodsType == GoodsData::GOODS_SHOES || m.goodsType == GoodsData::GOODS_CLOTHES;
    // Other goods, and shoes or clothes without a parent, are complete at this point.
    if (!wear || m.parentRemId.empty())
        return 0;
    WearAttr size;
    if (!getGoodsIDByRemID(m.remId, size.id)) {
        logERR_c(0, CP866_TEXT("%s: Ошибка! Не Удалось Получить ID тек. товара! rem_id = '%s'"), fn, m.remId.c_str());
        return 0;
    }
    // The parent must already be in the catalogue. If it arrives later, this good has no size row
    // from this call.
    if (!getGoodsIDByRemID(m.parentRemId, size.id_parent)) {
        logERR_c(0, CP866_TEXT("%s: Ошибка! Не найти родительский товар! child id = %d, parent_remID = '%s'"), fn,
                 size.id, m.parentRemId.c_str());
        return 0;
    }
    size.parent_rem_id = m.parentRemId;
    size.sort_order = static_cast<uint32_t>(m.sortOrder);
    size.parent_name = m.parentName;
    size.size_name = m.varietyName;
    if (!addWear(size))
        logERR_c(0,
                 CP866_TEXT("%s: Ошибка! Не Удалось добавить информацию о размере в табл. WEAR! child id = %d, "
                            "parent_remID = '%s'"),
                 fn, size.id, m.parentRemId.c_str());
    return 0;
}

int Goods_new::deleteCloudGood(const std::string& remId)
{
    // Only rem_id is filled in, so it is the one key rmGood() gets; its return code is passed on
    // unchanged.
    GoodsStructure_new good;
    good.rem_id = remId;
    return rmGood(&good);
}
