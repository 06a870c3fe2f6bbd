// Brisel: the records of the Brisel payment terminal that the menu flows
// pass to and get from the terminal bridge (the bridge itself is not built
// yet).
#pragma once
#include <cstdint>
#include <string>

namespace Brisel {

// Terminal function numbers.
enum TERM_FUNC : uint8_t {
    RECONCILIATION = 2,
    SERVICE_MENU = 3,
    SESSION_TMS = 4,
    ACTIVATION = 5,
    PURCHASE = 6,
    TRANSACTION = 7,
    REBOOT = 13,
    SHORT_REPORT = 14,
    FULL_REPORT = 15,
};

// One terminal function call: the function, zero amounts, empty parameters.
struct TermFuncData {
    TermFuncData() = default;
    explicit TermFuncData(TERM_FUNC f) : function(f) {}
    uint8_t function = 0;
    uint32_t amount = 0;  // kopecks
    uint32_t currencyCode = 0;
    std::string currencyName;
    uint8_t exponent = 0;
    std::string operation;  // "ReversalLast" for the reversal transaction
};

// The terminal's answer: 0 or 2 for a payment that went through, 91 when the
// terminal is not connected.
struct Response {
    static constexpr int NOT_CONNECTED = 91;
    int code = NOT_CONNECTED;
    std::string text;
};

}  // namespace Brisel
