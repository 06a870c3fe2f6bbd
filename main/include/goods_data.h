// GoodsData: one good as the goods catalogue knows it (texts, price, VAT kind,
// goods type, excise and alcohol data). A plain value: copy it freely, use it
// from one thread at a time. The type tests read single bits of a goods-type
// code, so a combined code answers several of them.
#pragma once
#include <cstdint>
#include <string>

class GoodsData {
public:
    enum GOODS_TYPE : int32_t {
        GOODS_COUNTABLE = 1,
        GOODS_SERVICE = 4,
        GOODS_FURS = 20,
        GOODS_PHOTO = 21,
        GOODS_SHOES = 30,
        GOODS_CLOTHES = 31,
        GOODS_TOBACCO = 32,
        GOODS_WEIGHT = 64,
        GOODS_ALCOHOL = 128,
        GOODS_MILK = 256,
    };
    // Kind of a receipt discount as the core's discount command takes it; the
    // command accepts the sum kind alone.
    enum DISCOUNT_TYPE_BIOS : uint8_t {
        DISCOUNT_BIOS_SUM = 1,
    };

    GoodsData();

    static bool isGoodsWeight(uint32_t goodsType);
    static bool isGoodTobacco(uint32_t goodsType);
    static bool isGoodAlcohol(uint32_t goodsType);
    // Shoes and clothes alike: every bit of 30 set.
    static bool isGoodShoes(uint32_t goodsType);

    // Forgets the excise data (country, customs entry, both duties).
    void resetExcise();

    std::string name;
    std::string precision;  // the catalogue's text as read
    std::string spare1;
    std::string spare2;
    std::string spare3;
    std::string article;
    std::string spare4;
    uint32_t attributes = 0;
    int32_t goods_type = GOODS_COUNTABLE;
    uint64_t price = 0;  // kopecks
    uint8_t nds = 0;  // E_TAXES
    double nds_manual = 0.0;
    std::string barcode;
    std::string origin_country_code;
    std::string custom_entry_num;
    uint32_t excise_duty = 0;
    uint32_t excise_duty_goods = 0;  // the same catalogue value, kept twice
    bool marked = false;
    bool alcohol = false;
    std::string alc_code;
    std::string alc_type_code;
    double capacity = 0.0;
    double alc_content = 0.0;
    bool keg = false;
    std::string measure;  // CP866
};
