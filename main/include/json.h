// JSON: the cloud cabinet's exchange records and the check of a received
// JSON text. For now the registration task record, which the configuration
// database also keeps as a delayed registration, and the task and purchase
// results that the receipts database keeps for the cabinet.
#pragma once
#include "convert.h"

#include <cstdint>
#include <ctime>
#include <string>

class JSON {
public:
    // 250 for an empty text or one that is not JSON, 6 for JSON holding
    // "<html>" (an error page: the network failed), 0 otherwise.
    static int jsonPreAnalizeErrors(const std::string& text);

    // A registration task from the cabinet; a value type.
    struct JSON_REGISTRATION {
        uint64_t taskId = 0;
        int32_t regType = 0;       // 1 registration, 2 new parameters, 3 new parameters and storage, 4 closing
        std::string cashierName;
        std::string cashierInn;
        std::string fsNumber;      // when not empty, the register's storage must be this one
        std::string executeDate;   // not empty: run later; "YYYY-MM-DD" to store, "DD.MM.YYYY" read back
        std::string regData;       // the task's data as compact JSON
    };

    // The result of one executed cloud task, kept until the next poll carries it.
    struct JSON_TASK_RESULTS {
        uint64_t taskId = 0;
        int32_t result = -1;  // 0 SUCCESS, 1 WARNING, 2 ERROR
        std::string message;  // sent with WARNING and ERROR
        int32_t type = 0;     // the task kind
    };

    // Error code of a failed purchase document; one byte.
    enum PURCHASE_DOCUMENT_CODE : uint8_t {
        UNKNOWN_ERROR = 0,        // "UNKNOWN ERROR"
        E_EMPTY_DEVICE_POOL = 1,  // "E_EMPTY_DEVICE_POOL"
    };

    // The outcome of a purchase fiscalized for a cloud task.
    struct JSON_PURCHASE_DOCUMENT_RESULT {
        uint64_t taskId = 0;
        int32_t status = -1;  // 0 fiscalized, 2 failed
        uint64_t number = 0;  // receipt number of the purchase
        uint64_t shift = 0;
        Convert::DATE_ISO_8601 date{};  // of the fiscal document
        time_t dateTime = 0;            // the same, seconds since 1970 in the register's zone
        double sum = 0.0;
        std::string fn;  // fiscal storage number
        std::string i;   // operation type as decimal text
        std::string fp;  // fiscal sign
        uint64_t fd = 0;  // fiscal document number
        PURCHASE_DOCUMENT_CODE code = UNKNOWN_ERROR;
        std::string message;  // CP866
        std::string phone;    // the buyer's telephone
    };
};
