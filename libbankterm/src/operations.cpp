/*
 * Turns each exported operation into a JSON request, passes it to RunOperationOnTerminal and hands
 * back the view that it returns. Wrappers with arguments first copy their views into strings with
 * view_text and then call a generate function. Generated requests count a trailing NUL in their
 * size, while the fixed texts are sent without one. Every request with variable content goes
 * through JsonObject, which does the escaping.
 */
#include "operations.h"

#include "json_generator.h"

#include <cstdio>
#include <iostream>

const char* const reversalLast =
    "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\",\"params\":{\"Operation\":\"ReversalLast\"},\"id\": \"1\" }";

namespace {

// Complete requests sent byte for byte, without JsonObject, so an edit here must keep the quoting
// and the braces balanced by hand.
const char E100_LOAD[] = "{\"jsonrpc\":\"2.0\",\"method\":\"Transaction\",\"params\":{\"Operation\":\"E100LoadGoods\",\"Amount\":"
                         "\"00\",\"Currency\": {\"Code\": 643,\"Name\":\"RUB\",\"Exp\":2}},\"id\":\"1\"}";
const char E100_PURCHASE[] = "{\"jsonrpc\":\"2.0\",\"method\":\"Transaction\",\"params\":{\"Operation\":\"E100Purchase\","
                             "\"Amount\":\"00\",\"Currency\":{\"Code\":643,\"Name\":\"RUB\",\"Exp\":2}},\"id\":\"1\"}";
const char E100_CANCEL[] = "{\"jsonrpc\": \"2.0\",\"method\": \"Transaction\",\"params\": {\"Operation\": \"E100Cancel\","
                           "\"Amount\": \"00\",\"Currency\": {\"Code\": 643,\"Name\": \"RUB\",\"Exp\":2},\"Rrn\": \"\","
                           "\"Amount original\": \"\",\"Goods\": [{\"Id\": \"\",\"Count\": 0}]},\"id\": \"22\"}";
// Static storage, so a view of it stays valid after reboot_terminal returns.
const char PLAIN_OK[] = "{\"jsonrpc\":\"2.0\",\"result\":\"OK\",\"id\":\"1\"}";

JsonObject currency(int code, const std::string& name, int exponent)
{
    return JsonObject().add("Code", code).add("Name", name).add("Exp", exponent);
}

// Amounts travel as JSON strings, not numbers: 1500 becomes "1500", with no scaling by the
// exponent. Sixteen bytes are enough for a 32-bit int, whose longest text is 11 characters plus
// the NUL.
std::string amount_text(int amount)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", amount);
    return text;
}

// Shared by cancel and refund, which differ only in the operation name. An empty rrn is still
// sent, as an empty "Rrn" member.
std::string transaction(const char* operation, int amount, const std::string& rrn, int code, const std::string& name,
                        int exponent)
{
    JsonObject params;
    params.add("Operation", operation).add("Amount", amount_text(amount)).add("Currency", currency(code, name, exponent));
    params.add("Rrn", rrn);
    return JsonObject().add("jsonrpc", "2.0").add("method", "Transaction").add("params", params).add("id", "1").generate();
}

// The view borrows the caller's string. In the wrappers that is mostly a temporary, which lives
// until the end of the full expression and thus through the call.
StringView run(const std::string& request) { return RunOperationOnTerminal(StringView{request.data(), request.size()}); }

// Takes the size explicitly, because the fixed texts are passed without counting their NUL.
StringView run_fixed(const char* text, size_t size) { return RunOperationOnTerminal(StringView{text, size}); }

} // namespace

// Copies the text out of the view. A null data pointer gives "", and a view whose size counts a
// trailing NUL gives the same text as one that does not.
std::string view_text(StringView v)
{
    size_t n = 0;
    while (v.data && n < v.size && v.data[n] != '\0')
        ++n;
    return std::string(v.data ? v.data : "", n);
}

// Used for the operations without arguments; the request has no "params" member at all.
std::string generate_simple_cmd(const std::string& method)
{
    return JsonObject().add("jsonrpc", "2.0").add("method", method).add("id", "1").generate();
}

std::string generate_purchase_json(int amount, int code, const std::string& name, int exponent)
{
    JsonObject params;
    params.add("Operation", "Purchase").add("Amount", amount_text(amount)).add("Currency", currency(code, name, exponent));
    // Here "id" comes before "params", while the other generators put it last; members are written
    // in the order they are added.
    return JsonObject().add("jsonrpc", "2.0").add("method", "Transaction").add("id", "1").add("params", params).generate();
}

std::string generate_cancel_json(int amount, const std::string& rrn, int code, const std::string& name, int exponent)
{
    return transaction("Cancel", amount, rrn, code, name, exponent);
}

std::string generate_refund_json(int amount, const std::string& rrn, int code, const std::string& name, int exponent)
{
    return transaction("Refund", amount, rrn, code, name, exponent);
}

std::string generate_presskey_json(const std::string& key, const std::string& message, const std::string& image, int x,
                                   int y, int timeout)
{
    JsonObject img;
    // The image must be complete before it is added to params, because adding an object stores its
    // text at that moment.
    img.add("Name", image).add("Position", JsonObject().add("X", x).add("Y", y));
    JsonObject params;
    params.add("Key", key).add("Message", message).add("Image", img).add("Timeout", timeout);
    return JsonObject().add("jsonrpc", "2.0").add("method", "PressKey").add("params", params).add("id", "1").generate();
}

std::string generate_qr_json(const std::string& data, const std::string& caption, int x, int y, int timeout)
{
    JsonObject params;
    // Position belongs directly to params here, whereas the key request nests it inside Image.
    params.add("Data", data).add("Caption", caption).add("Timeout", timeout).add("Position",
                                                                                 JsonObject().add("X", x).add("Y", y));
    return JsonObject().add("jsonrpc", "2.0").add("method", "ShowQrCode").add("params", params).add("id", "1").generate();
}

std::string generate_datetime_json(const std::string& date, const std::string& time)
{
    JsonObject params;
    // Date and time are passed on as given, with no check of their format.
    params.add("Date", date).add("Time", time);
    return JsonObject().add("jsonrpc", "2.0").add("method", "SetDateTime").add("params", params).add("id", "1").generate();
}

extern "C" {

// The view arguments are copied before the request is built, so they only need to stay valid
// during the call. The same holds for the other wrappers that take views.
StringView purchase(int amount, int currencyCode, StringView currencyName, int exponent)
{
    return run(generate_purchase_json(amount, currencyCode, view_text(currencyName), exponent));
}

StringView cancel(int amount, StringView rrn, int currencyCode, StringView currencyName, int exponent)
{
    return run(generate_cancel_json(amount, view_text(rrn), currencyCode, view_text(currencyName), exponent));
}

StringView refund(int amount, StringView rrn, int currencyCode, StringView currencyName, int exponent)
{
    return run(generate_refund_json(amount, view_text(rrn), currencyCode, view_text(currencyName), exponent));
}

StringView reconciliation()
{
    // Kept in a named string because it is used twice, first for standard output and then for the
    // terminal.
    const std::string request = generate_simple_cmd("Reconciliation");
    // write() with the size outputs every byte of the request, including the NUL that generate()
    // appends.
    std::cout.write(request.data(), static_cast<std::streamsize>(request.size()));
    std::cout << '\n' << std::flush;
    return run(request);
}

StringView service_menu() { return run(generate_simple_cmd("ServiceMenu")); }
StringView test_terminal() { return run(generate_simple_cmd("TestConnection")); }
StringView session_tms() { return run(generate_simple_cmd("SessionTMS")); }
StringView activation() { return run(generate_simple_cmd("Activation")); }
StringView short_report() { return run(generate_simple_cmd("ShortReport")); }
StringView full_report() { return run(generate_simple_cmd("FullReport")); }
StringView test_host() { return run(generate_simple_cmd("TestConnectionWithHost")); }

// Both the terminal's answer and any exception are dropped: the caller gets the fixed OK text in
// every case, so it means the request was attempted and not that the terminal restarted.
StringView reboot_terminal()
{
    try {
        run(generate_simple_cmd("Reboot"));
    } catch (...) {
    }
    // sizeof counts the NUL, so this view ends with one, unlike the fixed requests.
    return StringView{PLAIN_OK, sizeof PLAIN_OK};
}

StringView press_key(StringView key, StringView message, StringView image, int x, int y, int timeout)
{
    return run(generate_presskey_json(view_text(key), view_text(message), view_text(image), x, y, timeout));
}

StringView show_qr(StringView data, StringView caption, int x, int y, int timeout)
{
    return run(generate_qr_json(view_text(data), view_text(caption), x, y, timeout));
}

StringView set_datetime(StringView date, StringView time)
{
    return run(generate_datetime_json(view_text(date), view_text(time)));
}

// reversalLast is a pointer and not an array, so its length has to be counted; sizeof would give
// the size of the pointer.
StringView reversal_last() { return run_fixed(reversalLast, std::char_traits<char>::length(reversalLast)); }
// For these arrays sizeof includes the terminating NUL, and the subtraction leaves it out of the
// request.
StringView e100_load() { return run_fixed(E100_LOAD, sizeof E100_LOAD - 1); }
StringView e100_purchase() { return run_fixed(E100_PURCHASE, sizeof E100_PURCHASE - 1); }
StringView e100_cancel() { return run_fixed(E100_CANCEL, sizeof E100_CANCEL - 1); }

} // extern "C"
