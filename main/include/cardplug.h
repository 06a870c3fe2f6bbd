// Cardplug: the card plug-in's parsed answer, kept by the plug-in bridge and
// printed as the card cheque.
#pragma once

#include <cstdint>
#include <string>

namespace Cardplug {

// A plain record copied by value; texts are UTF-8 as the plug-in sends
// them. A new record holds zeros and empty texts.
struct OperationResult {
    uint64_t resultCode = 0;  // 0: the operation was done
    std::string resultText;
    std::string chequeText;
    uint64_t chequeCount = 0;
    uint64_t originalCode = 0;  // printed as the payment code; a reversal sends it back
    uint64_t saleAmt = 0;
    uint64_t saleCount = 0;
    uint64_t reversalAmt = 0;
    uint64_t reversalCount = 0;
    uint64_t returnAmt = 0;
    uint64_t returnCount = 0;
    uint64_t totalAmt = 0;
    uint64_t totalCount = 0;
    std::string cardNo;
    std::string terminalId;
    std::string dateTime;
    std::string authCode;
    uint64_t rrn = 0;
    std::string loyaltyData;
    std::string bdd;
    uint64_t bddn = 0;
    std::string expDate;
    uint64_t amount = 0;
    std::string currency;
    uint64_t commission = 0;
    std::string stan;
};

}  // namespace Cardplug
