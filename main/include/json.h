// JSON: the cloud cabinet's exchange records and the check of a received
// JSON text. For now the registration task record, which the configuration
// database also keeps as a delayed registration.
#pragma once
#include <cstdint>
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
};
