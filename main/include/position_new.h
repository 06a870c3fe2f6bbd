// Position_new: one goods line of a Receipt_new. Money is in kopecks; the
// quantity of a weight good (goods_type bit 64) is in thousandths. Texts are
// CP866. Fields are reset through a 64-bit mask, one bit per field (the mask
// 0x00000FFFFFFFFFFF selects them all). A plain value without a lock: one
// thread at a time. A copy never takes the source's margin: the margin
// belongs to the line it was applied to.
#pragma once
#include "agent.h"
#include "requisites.h"

#include <cstdint>
#include <string>
#include <vector>

struct KlDocItem;

// The line's fields in their order; Position_new adds the rules (the margin
// stays with its line) and the operations.
struct PositionNewFields {
    std::string barcode;
    std::string goods_name;
    std::string unit_name;
    std::string directory_code;
    std::string goods_group_code;
    std::string id_goods_group;
    std::string goods_code;  // read back: the bytes of tag 1162
    std::string rem_id;
    std::string measure;
    std::string dep_name;
    std::string agents_info;  // kept only while clc_pl_agent is set
    std::string origin_country_code;
    std::string custom_entry_num;
    uint32_t excise_duty_goods = 0;  // per unit, from the catalogue
    uint32_t excise_duty = 0;  // of the whole line
    bool marked = false;
    bool alcohol = false;
    std::string alc_code;
    std::string alc_type_code;
    double capacity = 0.0;
    double alc_content = 0.0;
    bool keg = false;
    std::string alc_mark;  // the bottle's excise mark in the receipt's UTM cheque
    std::string additional_requisite;
    Agent agent;
    uint8_t dep_num = 1;
    std::string discountName;
    uint64_t discountSum = 0;
    uint8_t discountType = 2;  // 0 percentage, 1 amount, 2 the amount in `discount`
    std::string discount_rem_id;
    std::string marginName;
    uint64_t marginSum = 0;
    uint64_t unit_price = 0;
    int32_t attributes = 0;
    int32_t precision = 0;
    uint32_t pos_num = 0;
    uint8_t tax_number = 0;
    double nds_manual = 0.0;
    bool clc_full_prepayment = false;
    bool clc_imprest = false;
    bool clc_prepayment = false;
    bool clc_full_credit = false;
    bool clc_credit = false;
    bool clc_pl_agent = false;
    uint64_t prepayment = 0;
    uint64_t credit = 0;
    uint64_t goods_type = 0;
    uint64_t quantity = 0;
    uint64_t discount = 0;
    uint64_t discount_unit = 0;
    std::string data_matrix;
    std::string product_code;
    std::string product_code_bs64;
    bool is_scale_use = false;
    std::string tags;
    uint64_t pos_cost = 0;
    uint64_t total_pos_sum = 0;
    uint64_t pos_sum_display = 0;
    uint64_t tax_sum = 0;
    std::string article;
    int32_t mode = 0;  // 0 not found, 1 by barcode, 2 by article
    std::string mode_value;
    uint64_t free_count = 0;  // units the line's discount gives free (thousandths for weight goods)
};

class Position_new : public PositionNewFields {
public:
    static constexpr uint64_t ALL_FIELDS = 0x00000FFFFFFFFFFFULL;

    // A field's name, its bit in the field mask (-1: none), the receipt
    // store's column and the test server's key (null: none).
    struct FieldName {
        const char* field;
        int bit;
        const char* column;
        const char* key;
    };
    // Every field of the line in its order.
    static const std::vector<FieldName>& fieldNames();

    Position_new();
    Position_new(const Position_new& other);
    Position_new& operator=(const Position_new& other);
    ~Position_new();

    // A line read back from the fiscal storage: the nested requisites of one
    // tag 1059, numbered `number`.
    Position_new(const std::vector<Requisites::Requisite>& requisites, unsigned int number);
    // A line of a Belarusian control-tape document, its numbers as the item
    // holds them.
    explicit Position_new(const KlDocItem& item);
    // The same item as a receipt line: money in kopecks from the tape's
    // hundredths, the code by its kind letter, weight goods recognised.
    Position_new& operator=(const KlDocItem& item);

    void clear(uint64_t mask);
    void resetExcise();
    void display(uint64_t mask) const;

    uint64_t getInitPrice() const;
    uint64_t getFinalPrice() const;
    uint64_t getDiscount() const;

    void clc_mthd_set(int code, uint64_t sum);
    // The fiscal calculation method (tag 1214) and the sum it carries.
    int clc_mthd_get(uint64_t& sum) const;
    // Whether the line uses the method `code`, and its sum.
    bool clc_mthd_get(int code, uint64_t& sum);
    bool isPrepaymentValid();

private:
    void clearMethods();
};
