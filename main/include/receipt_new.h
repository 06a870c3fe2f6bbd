// Receipt_new: the receipt record that the sale, return, purchase,
// correction and transport flows fill position by position, recompute with
// calc and hand to the fiscal-core client and the stores. Money is in
// kopecks. Fields are cleared and logged through a 64-bit field mask.
//
// A value without a lock: one thread at a time, other threads get copies. A
// copy shares the VAT calculator and the converter, whose operations do not
// change them. The cashier's personnel number and password travel with the
// record (the stores and the cloud report carry them) but are never logged.
#pragma once
#include "agent.h"
#include "json.h"
#include "position_new.h"
#include "requisites.h"
#include "tax.h"
#include "utm.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Config;
class Convert;
struct DocFromKL;

// The register's sender address of receipts until the registration gives one.
extern const char* const RECEIPT_DEFAULT_KKT_EMAIL;

class Receipt_new {
public:
    enum REC_TYPE : uint8_t {
        SALE = 1,
        RETURN = 2,
        PURHASE = 3,
        RETURN_PURHASE = 4,
        SALE_ANNUL = 5,
        REFUND_ANNUL = 6,
    };
    // The field PAYMENT_TYPE shares the name: the type is spelt `enum PAYMENT_TYPE` inside the class.
    enum PAYMENT_TYPE : int32_t {
        PAYMENT_CASH = 1,
        PAYMENT_CASHLESS = 2,
        PAYMENT_PREPAID = 3,
        PAYMENT_CREDIT = 4,
        PAYMENT_CONSIDERATION = 5,
    };

    struct Cashier {
        std::string CASHIER_NAME;
        std::string CASHIER_SUR_NAME;
        std::string CASHIER_MID_NAME;
        std::string CASHIER_INN;
        std::string CASHIER_TAB_NUMBER;  // never logged
        std::string CASHIER_PASSWORD;  // never logged
    };
    struct Payment {
        enum PAYMENT_TYPE type;
        uint64_t sum;
    };

    // Every field of the record, and the view the flows log a receipt with.
    static constexpr uint64_t ALL_FIELDS = ~0ULL;
    static constexpr uint64_t STANDARD_VIEW = 0x06011F980001CA81ULL;
    static constexpr size_t QR_CODE_SIZE = 300;

    Receipt_new();
    Receipt_new(const Receipt_new&) = default;
    Receipt_new& operator=(const Receipt_new&) = default;
    ~Receipt_new();

    // A receipt read back from the fiscal storage: the tags of one document.
    explicit Receipt_new(const std::vector<Requisites::Requisite>& requisites);
    // Fills the receipt from a purchase the cloud sent: 0 done, 1 done with
    // the warning "NDS_IS_EMPTY" in err, 2 refused (err set, the receipt
    // partly filled: the caller clears it), -1 no VAT calculator.
    int ExternalReceiptInit(JSON::JSON_EXTERNAL_PURCHASE* purchase, std::string& err);
    // The agent tags of a position (forPosition) or of the purchase into agent.
    bool fillAgentRequisites(const std::map<int, JSON::TAG_VALUE>& tags, Agent& agent, bool forPosition);
    // The goods type of a cloud position, from its tag 1212 or its type name.
    bool setPosType(Position_new& position, const JSON::JSON_POSITION_EXTERNAL& external, std::string& err);
    // A Belarusian control-tape document as an annulment receipt.
    Receipt_new& operator=(const DocFromKL& doc);

    void clear(uint64_t mask);
    void display(uint64_t mask);

    int add_position(Position_new* position);
    Position_new* find_position(unsigned int number);
    int del_position(unsigned int number);
    void pos_auto_numbering();
    // The first line found by this code text.
    Position_new* isPosExists(const std::string& modeValue);

    void calc(unsigned int displayedPosition);
    uint64_t sum_get(int code);
    bool is_receipt(int code) const;
    bool clc_mthd_get(int code, uint64_t& sum);
    void clc_mthd_set(int code, uint64_t sum);
    void applyAdvance(uint64_t sum);

    uint64_t getPaymentSum(enum PAYMENT_TYPE type) const;
    std::string getPaymentName(enum PAYMENT_TYPE type);
    void viewPayments() const;
    // UTF-8 error text in err when false.
    bool isPaymentsValid(std::string& err) const;

    // (discount total, sum before discounts)
    std::pair<uint64_t, uint64_t> getDiscounts() const;
    std::vector<std::pair<std::string, uint64_t>> getTaxes();
    void total_tax_sum_set(const unsigned long long* sums);
    void setTaxes(std::shared_ptr<Taxes> shared);
    void requisites_update(const Config* config);
    void type_set(REC_TYPE type);
    std::string getCashierFullName();
    bool isLegalEntity() const;
    bool getIsBuyer18yearsOld() const { return isBuyer18yearsOld; }
    void setIsBuyer18yearsOld(bool value) { isBuyer18yearsOld = value; }
    // Copies the text into QR_CODE, cut to fit with its terminating zero.
    void qr_code_set(const std::string& text);

    std::string default_kkt_email;
    uint64_t ID = 0;
    std::string REM_ID;
    std::vector<Position_new> positions;
    int32_t POS_COUNT = 0;
    bool SPEC_CLC_METHOD = false;
    bool CLC_ADVANCE = false;
    bool CLC_CREDIT_PAY = false;
    uint64_t ADVANCE = 0;
    uint64_t CREDIT_PAY = 0;
    uint64_t RECEIVED = 0;
    uint64_t DELIVERY = 0;
    uint64_t PREPAYMENT = 0;
    uint64_t CREDIT = 0;
    int32_t SHIFT_NUM = 0;
    std::string FS_NUMBER;
    Cashier cashier;
    std::vector<Payment> payments;
    std::string TICKET_NUMBER;
    bool IS_PAID_CARD = false;
    bool IS_PAID_CASH = false;
    std::string ORGANIZATION_NAME;
    std::string CALCULATION_ADDR;
    std::string CALCULATION_PLACE;
    std::string ORGANIZATION_INN;
    std::string KKT_EMAIL;
    std::string KKT_REG_NUM;
    std::string KKT_PLANT_NUM;
    uint8_t CUR_TAX_SYSTEM = 0;
    bool OFFLINE_MODE = false;
    std::string OFD_NAME;
    std::string OFD_INN;
    std::string OFD_SERVER_ADDR;
    std::string OFD_SERVER_IP;
    std::string OFD_CHECK_RECEIPT_ADDR;
    int32_t OFD_SERVER_PORT = 0;
    int32_t FD_NUMBER = 0;
    uint32_t FPD_NUMBER = 0;
    int32_t RECEIPT_NUM = 0;
    uint8_t TYPE = 0;  // REC_TYPE; 0 not set
    std::string TEL_NUMBER;
    std::string BYER_EMAIL;
    int32_t DAY = 0;
    int32_t MONTH = 0;
    int32_t YEAR = 0;
    int32_t HOURS = 0;
    int32_t MINUTES = 0;
    int32_t SECONDS = 0;
    int32_t TIMEZONE = 0;
    char QR_CODE[QR_CODE_SIZE] = {};
    bool EXCESS = false;
    std::string excess_position_name;
    Position_new excess_position;
    std::string credit_pay_position_name;
    Position_new credit_pay_position;
    std::string discount_name;
    uint64_t discount_value = 0;  // kopecks for kind 1, else whole percent
    uint8_t discount_kind = 0;  // 1 sum, 0 percentage
    std::string margin_name;
    uint64_t margin_sum = 0;
    bool IS_CABINET_SEND = false;
    bool IS_BACKUP = false;
    uint8_t PAYMENT_TYPE = 0;  // the last payment kind recorded; 0 none
    std::string LEGAL_ENTITY_NAME;
    std::string LEGAL_ENTITY_INN;
    std::string add_user_req_name;
    std::string add_user_req_value;
    std::string add_receipt_req;
    std::string ext_calculation_place;
    Agent agent;
    EGAIS::Utm::Cheque utm_cheque;
    std::string TAGS;
    uint64_t TOTAL_SUM_RECEIPT = 0;
    uint64_t TOTAL_SUM_DISPLAY = 0;
    unsigned long long tax_sums[7] = {};  // by E_TAXES; 5 and 6 hold turnover
    uint64_t CASH_SUM = 0;
    uint64_t CASHLESS_SUM = 0;
    std::shared_ptr<Taxes> taxes;
    std::shared_ptr<Convert> convert;
    bool isBuyer18yearsOld = false;
};
