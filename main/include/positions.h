// Positions: the older receipt model of the sale screen, kept beside
// Receipt_new. The list of lines, the line being entered, the receipt-level
// methods (advance 8, credit payment 11), a receipt discount and margin, and
// the totals. Money in kopecks, texts CP866. No lock: one thread at a time.
#pragma once
#include "agent.h"
#include "goods_data.h"
#include "tax.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Positions : public GoodsData {
public:
    struct Position {
        Position() = default;
        // A copy has no agent and no flag bytes of its own source.
        Position(const Position& other);
        Position& operator=(const Position& other);

        void init();
        void clean();

        uint32_t pos_num = 0;
        uint64_t quantity = 0;
        uint64_t amount1 = 0;
        uint64_t discount = 0;
        uint64_t amount2 = 0;
        uint64_t price = 0;
        uint64_t total_sum_pos = 0;
        uint64_t tax_sum = 0;
        uint32_t value32 = 0;
        uint64_t pay_sum = 0;
        uint64_t amount3 = 0;
        uint8_t flags[12] = {};
        std::string discountName;
        uint64_t discountSum = 0;
        uint8_t discountType = 2;
        std::string marginName;
        uint64_t marginSum = 0;
        uint8_t dep_num = 1;
        std::string product_code;
        std::string extra_text;
        uint8_t extra_byte = 0;
        bool clc_full_prepayment = false;
        bool clc_imprest = false;
        bool clc_prepayment = false;
        bool clc_full_credit = false;
        bool clc_credit = false;
        bool clc_pl_agent = false;
        Agent agent;
        uint64_t prepayment = 0;
        uint64_t credit = 0;
        GoodsData goods;

    private:
        void copyFrom(const Position& other);
    };

    Positions();
    Positions(const Positions& other);
    Positions& operator=(const Positions& other);
    // Virtual, so that an owner may delete it through this type safely.
    virtual ~Positions() = default;

    void setTaxes(std::shared_ptr<Taxes> t) { taxes = std::move(t); }
    virtual void calc_total_sum_receipt(unsigned int cur);
    virtual uint64_t get_total_sum_receipt() const { return total_sum_receipt; }

    int position_add_to_list(Position pos);
    int position_get_from_list(int n, Position* out);
    void print_pos_list();
    void clean_receipt();
    void set_total_tax_sum(const uint64_t* sums);
    void pos_clc_mthd_set(unsigned int n, int code, uint64_t sum);
    void rec_clc_mthd_set(int code, uint64_t sum);
    uint64_t sum_get(int code);
    bool is_receipt(int code);
    bool is_position(unsigned int n, int code);
    bool is_advance_exist() const { return clc_advance; }
    bool is_credit_pay_exist() const { return clc_credit_pay; }
    bool is_payment_exist() const;
    bool is_imprest_exist() const;
    bool is_full_credit_exist() const;
    bool is_credit_exist() const;
    bool isAgentExists() const;
    bool isProductCodeExists(const std::string& code);

    std::shared_ptr<Taxes> taxes;
    bool clc_advance = false;
    uint64_t advance = 0;
    bool clc_credit_pay = false;
    uint64_t credit_pay = 0;
    bool excess = false;
    Position excess_position;
    std::string excess_name;
    Position credit_pay_position;
    std::string credit_pay_name;
    std::string receipt_discount_name;
    uint64_t receipt_discount = 0;
    bool receipt_discount_is_sum = false;
    std::string receipt_margin_name;
    uint64_t receipt_margin = 0;
    std::vector<Position> positions;
    Position current;
    uint64_t to_pay = 0;
    uint64_t total_sum_receipt = 0;
    uint64_t tax_sums[7] = {};

private:
    void copyState(const Positions& other);
    bool anyLine(bool Position::*flag) const;
};
