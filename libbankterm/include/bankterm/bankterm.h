// The bank terminal client library: one whole terminal operation per call.
// The request is a JSON-RPC 2.0 text; the result is the terminal's final
// message or the library's own error (-32700, -32001, -32002). The returned
// views stay valid until the next operation. One operation at a time.
#pragma once
#include <cstddef>

#define BANKTERM_EXPORT __attribute__((visibility("default")))

extern "C" {

struct StringView {
    const char* data;
    size_t size;
};

enum OperationStatuses : int {
    OPERATION_STARTED = 0,
    CURRENCY_SELECTION = 1,
    AMOUNT_INPUT = 2,
    PAYMENT_METHOD_SELECTION = 3,
    CARDHOLDER_VERIFICATION = 4,
    CONNECTION = 5,
    REQUEST = 6,
    RESPONSE = 7,
    ABORTED = 8,
    FAILED = 9,
    SUCCEED = 10,
    TIMEOUT = 11,
    OPERATION_FINISHED = 12,
    UNKNOWN_STATUS = 13,
};

struct LibraryConfiguration {
    bool (*continueTransaction)();
    void (*printFunction)(StringView slip);
    void (*statusHandler)(OperationStatuses status);
};

BANKTERM_EXPORT void ConfigureLibrary(LibraryConfiguration config);
BANKTERM_EXPORT StringView RunOperationOnTerminal(StringView request);

BANKTERM_EXPORT StringView purchase(int amount, int currencyCode, StringView currencyName, int exponent);
BANKTERM_EXPORT StringView cancel(int amount, StringView rrn, int currencyCode, StringView currencyName, int exponent);
BANKTERM_EXPORT StringView refund(int amount, StringView rrn, int currencyCode, StringView currencyName, int exponent);
BANKTERM_EXPORT StringView reconciliation();
BANKTERM_EXPORT StringView service_menu();
BANKTERM_EXPORT StringView test_terminal();
BANKTERM_EXPORT StringView session_tms();
BANKTERM_EXPORT StringView reboot_terminal();
BANKTERM_EXPORT StringView activation();
BANKTERM_EXPORT StringView short_report();
BANKTERM_EXPORT StringView full_report();
BANKTERM_EXPORT StringView test_host();
BANKTERM_EXPORT StringView press_key(StringView key, StringView message, StringView image, int x, int y, int timeout);
BANKTERM_EXPORT StringView show_qr(StringView data, StringView caption, int x, int y, int timeout);
BANKTERM_EXPORT StringView set_datetime(StringView date, StringView time);
BANKTERM_EXPORT StringView reversal_last();
BANKTERM_EXPORT StringView e100_load();
BANKTERM_EXPORT StringView e100_purchase();
BANKTERM_EXPORT StringView e100_cancel();
}
