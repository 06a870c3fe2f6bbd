/*
 * Translates numeric result codes into symbolic names by searching a fixed table from the top. The
 * entries need no particular order, but a repeated code would only ever give its first name.
 */
#include "codes.h"

namespace codes {

std::string to_string(int code)
{
    static const struct {
        int code;
        const char* name;
    } table[] = {
        {0, "OK"}, {-1, "APP_ERR"}, {-2, "APP_WRONG_PARAMS"}, {-3, "APP_TIMEOUT"}, {-4, "APP_RECV_ERR"},
        {-5, "APP_SEND_ERR"}, {-6, "APP_NO_CONNECTION"}, {-7, "APP_CANT_CONVERT_TO"},
        {-8, "APP_CANT_CONVERT_FROM"}, {-9, "APP_NOT_IMPLEMENTED"}, {-10, "APP_MEM_BUFFEROVERFLOW"},
        {-11, "APP_MEM_ALLOCATE_ERR"}, {-12, "APP_TLV_BAD_TAG"}, {-13, "APP_TLV_TAG_NOT_FOUND"},
        {-14, "APP_TLV_EMPTY_TAG"}, {-15, "APP_TLV_TAG_BROKENSTRUCTURE"}, {-16, "APP_READ_CARD_CANCELED"},
        {-17, "APP_TRY_AGAIN"}, {-18, "APP_CHECK_STATUS_CODE"}, {-19, "APP_CHECK_POS_ENTRY_CODE"},
        {-20, "APP_CANT_COLLECT_DATA"}, {-21, "APP_CANT_CONNECT_TO_HOST"}, {-22, "APP_CANT_DECRYPT"},
        {-23, "APP_CANT_ENCRYPT"}, {-25, "APP_CANT_CONVERT"}, {-26, "APP_CANT_CONNECT_TO_UIC"},
        {-27, "APP_CANT_DISCONNECT_UIC"}, {-100, "MISSING_RESPONSE_CODE"}, {-1001, "UIC_CANT_EXECUTE"},
        {-1002, "UIC_BAD_PARAM"}, {-1003, "UIC_BUSY"}, {-1004, "UIC_NO_DATA"}, {-1005, "UIC_UNKNOWN_RESPONSE"},
        {-1006, "UIC_CANT_OPEN_DEV_INPUT_EVENT"}, {-1007, "UIC_SENT_UNKNOWN_DATA"},
        {-2000, "INET_CONNECTION_CLOSED"},
    };
    // A code without an entry is not an error, it just falls through to the empty string: the
    // table steps from -23 to -25, so -24 gives "". Code that prints the name has to allow for
    // that.
    for (const auto& e : table)
        if (e.code == code)
            return e.name;
    return std::string();
}

} // namespace codes
