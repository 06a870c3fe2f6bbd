// Receipt: the older receipt class, which no flow builds: its lines and its
// requisite pairs. Only its nested record Fiscal_data is in use: the fiscal
// data of the sale receipt in progress and the registration and correction
// data that the Printer's documents print. A plain value: the flows write its
// fields directly; no operation beyond construction.
#pragma once
#include "agent.h"
#include "positions.h"

#include <cstdint>
#include <string>
#include <vector>

class Receipt {
public:
    // One requisite: its name and its value.
    struct requisites {
        std::string name;
        std::string value;
    };
    static constexpr size_t REQUISITES_COUNT = 22;

    std::vector<Positions::Position> positions;
    requisites requisite[REQUISITES_COUNT];

    struct Fiscal_data {
        uint64_t receipt_number = 0;
        uint64_t shift_number = 0;
        uint16_t doc_type = 0;
        std::string doc_name;
        std::string cashier_name;
        std::string cashier_inn;
        bool change_flag = false;
        // Payment method of the receipt.
        bool cash = false;
        bool cashless = false;
        bool prepaid = false;
        bool credit = false;
        bool other_consideration = false;

        // Registration data.
        std::string organization_name;
        std::string calculation_address;
        std::string calculation_place;
        std::string kkt_reg_num;
        std::string kkt_plant_num;
        std::vector<std::string> tax_systems;  // printed name lines
        std::vector<std::string> agents;       // printed name lines
        bool encryption_sign = false;
        bool excisable_sign = false;
        bool clc_service_sign = false;
        bool gambling_sign = false;
        bool lottery_sign = false;
        bool paying_agent_sign = false;
        bool offline_mode = false;  // autonomous mode: nothing goes to the OFD
        std::vector<std::string> ofd_name;  // printed name lines
        std::string ofd_inn;
        std::string ofd_server_address;
        std::string ofd_server_port;
        std::string check_receipt_address;

        // The receipt's head and results as printed texts.
        std::string date;
        std::string time;
        std::string receipt_number_text;
        std::string shift_number_text;
        std::string fn_number;
        std::string fd_number_text;
        std::string fiscal_sign_text;
        std::string fns_site;
        std::string sender_email;
        std::string buyer_address;  // the buyer's e-mail
        std::string buyer_phone;
        // The last amounts (kopecks as digits) typed for a prepayment, a
        // credit, a credit payment and an earlier prepayment.
        std::string prepayment_sum, credit_sum, credit_pay_sum, advance_sum;

        // Correction receipt.
        uint8_t cor_type = 0;          // bit set: 1 self-initiated, 2 by order
        uint8_t cor_receipt_type = 0;  // 1 correction of income, else of expense
        uint8_t cor_tax_systems = 0;   // bits 1, 2, 4, 8, 16, 32
        // Sums as decimal texts in kopecks.
        std::string cor_cash;
        std::string cor_cashless;
        std::string cor_consideration;
        std::string cor_advance;
        std::string cor_credit;
        std::string cor_nds18;
        std::string cor_nds10;
        std::string cor_nds0;
        std::string cor_nds_free;
        std::string cor_nds18_118;
        std::string cor_nds10_110;
        std::string cor_basis;
        std::string cor_basis_date;
        std::string cor_basis_number;

        Agent agent;

        uint32_t fd_number = 0;
        uint32_t fiscal_sign = 0;

        // The payment screens' part of the receipt in progress.
        uint8_t shift_open = 0;
        uint64_t received = 0;
        uint64_t change = 0;
        uint8_t ofd_5days = 0;  // the link to the OFD has been down five days
        uint8_t receipt_type = 0;  // 1 sale, 3 purchase, other values returns
    };
};
