// Cardplug::ProtoEPOS: one exchange with the card plug-in. It builds the
// request "OperationDataRq", writes it as text, owns the answer buffer the
// plug-in hands back (array new in the plug-in, array delete here) and reads
// the answer "OperationResultRs" into an OperationResult. One thread at a
// time; the name tables are read-only after start-up.
#pragma once
#include "cardplug.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace pugi {
class xml_document;
}

namespace Cardplug {

class ProtoEPOS {
public:
    enum OPERATION : int {
        SALE = 1,
        REVERSAL = 2,
        RETURN = 3,
        BALANCE = 4,
        CLOSE_DAY = 5,
        DAY_REPORT = 6,
        REVERSE_LAST = 7,
        CASH = 8,
        DEPOSIT = 9,
        LOYALTY = 10,
        P2P = 11,
        CHECK_CARD = 12,
    };
    enum DETAIL_REPORT : int { CHEQUE_TOTALS = 1, CHEQUE_FULL = 2 };

    static const std::string OPERATION_DATA_RQ;
    static const std::string SCENARY_PARAM;
    static const std::string OPERATION_PARAM;
    static const std::string DETAIL_REPORTN_PARAM;
    static const std::string AMOUNT_PARAM;
    static const std::string CURRENCY_PARAM;
    static const std::string ORIGINAL_CODE_PARAM;
    static const std::string PERFORM_CARD_OPERATION;

    static const std::map<int, std::string> _operationTypes;
    static const std::map<int, std::string> _detailReportTypes;

    ProtoEPOS();
    ~ProtoEPOS();
    ProtoEPOS(const ProtoEPOS&) = delete;
    ProtoEPOS& operator=(const ProtoEPOS&) = delete;

    // The operation's XML text; false for a value without one.
    static bool operationText(int operation, std::string& text);

    void add2XML(const std::string& name, const char* value);
    void setOperationType(OPERATION operation);
    void setDetailReport(DETAIL_REPORT report);
    // The request with one tab per level, no declaration, UTF-8.
    std::string getXML();
    // False, and _result kept, when there is no answer, it does not parse,
    // its root is not "OperationResultRs" or it has no "ResultCode".
    bool parseAnswer();
    void reset();

    char* _answer = nullptr;
    std::shared_ptr<OperationResult> _result;

private:
    // Held by pointer: the XML library stays out of the menu's header.
    std::unique_ptr<pugi::xml_document> _doc;
};

// The answer with the card number masked to its last four digits and the
// other card fields (expiry date, authorisation code) left out: the form in
// which an answer may reach a log.
std::string maskedAnswer(const char* answer);

}  // namespace Cardplug
