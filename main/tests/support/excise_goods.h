// A catalogue good of the excise tests as the goods store takes it: plain,
// marked, or alcohol with the 19-digit code of its kind.
#pragma once
#include "EncodeConvertor.h"
#include "goods_new.h"

#include <cstdint>
#include <string>

constexpr const char* kExciseAlcCode = "0123456789012345678";

inline GoodsStructure_new ExciseGood(const char* utf8Name, const char* barcode, const char* type, int32_t price,
                                     bool marked = false, bool alcohol = false, const char* typeCode = "",
                                     double capacity = 0, double content = 0)
{
    GoodsStructure_new g;
    g.name = toCp866(utf8Name);
    g.barcode = barcode;
    g.rem_id = std::string("r-") + barcode;
    g.goods_type = type;
    g.price = price;
    g.marked = marked;
    g.alcohol = alcohol;
    g.alc_type_code = typeCode;
    g.alc_code = alcohol ? kExciseAlcCode : "";
    g.capacity = capacity;
    g.alc_content = content;
    return g;
}
