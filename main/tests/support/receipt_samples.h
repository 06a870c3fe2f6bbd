// The receipts the receipt path is tested with, against the fake core and
// against the real one: two positions (the first with a product code and a
// paying agent of kind 4, the second with a position discount of 1.50),
// 8.00 in all, paid 5.00 by card and 3.00 in cash; and one of 8.00 in cash
// with a receipt-level agent of kind 16.
#pragma once
#include "EncodeConvertor.h"
#include "agent.h"
#include "bios.h"

#include <string>

namespace samples {

// A valid EAN-13.
constexpr const char* kProductCode = "4006381333931";
constexpr const char* kSupplierInn = "7701234567";
// 20 characters: the receipt requisite goes out as its first 16.
constexpr const char* kAddReq = "ABCDEFGHIJKLMNOPQRST";

inline BIOS::RUS::RECEIPT TwoPositions()
{
    BIOS::RUS::RECEIPT r;
    r.header.cashier = toCp866("Иванов");
    BIOS::RUS::Position first;
    first.name = toCp866("Товар 1");
    first.quantity = 1;
    first.price = 5.00;
    first.productCode = kProductCode;
    first.agent = Agent(Agent::PAYING_AGENT);
    first.agent.set(Agent::ATTR_AGENT_TEL_NUM, "+79991234567");
    first.agent.set(Agent::ATTR_BILLING_OPERATOR_TEL_NUM, "+79997654321");
    first.agent.set(Agent::ATTR_PROVIDER_TEL_NUM, "+74950000000");
    first.agent.set(Agent::ATTR_PROVIDER_NAME, toCp866("Поставщик"));
    first.agent.set(Agent::ATTR_PROVIDER_INN, kSupplierInn);
    BIOS::RUS::Position second;
    second.name = toCp866("Товар 2");
    second.quantity = 1;
    second.price = 3.00;
    second.discountSum = 1.50;
    second.discountText = "1.500000";
    r.positions = {first, second};
    r.payIndex = 16;  // the payment map
    r.addReq = kAddReq;
    return r;
}

// The payment map of TwoPositions, in kopecks.
inline std::map<int, uint64_t> TwoPositionsPayments()
{
    return {{1, 500}, {0, 300}};
}

inline BIOS::RUS::RECEIPT ReceiptAgent(const std::string& supplierInn)
{
    BIOS::RUS::RECEIPT r;
    r.header.cashier = toCp866("Иванов");
    BIOS::RUS::Position p;
    p.name = toCp866("Услуга");
    p.quantity = 1;
    p.price = 8.00;
    r.positions = {p};
    r.payIndex = 0;
    r.paySum = 800;
    r.agent = Agent(Agent::ATTORNEY_AGENT);
    r.agent.set(Agent::ATTR_AGENT_NAME, toCp866("Агент"));
    r.agent.set(Agent::ATTR_PROVIDER_TEL_NUM, "+74951112233");
    if (!supplierInn.empty())
        r.agent.set(Agent::ATTR_PROVIDER_INN, supplierInn);
    return r;
}

}  // namespace samples
