// The host relay over TLS belongs to another component; until it comes,
// every request for it is answered with failure and nothing else changes.
#include "cardlink/flog.h"
#include "cardlink/sa_com.h"

extern "C" {

void sa_ssl_clr() {}

void sa_ssl_tt() {}

void sa_ssl_on_cmd17(int, cardlink::KorvelPacket*)
{
    outlog(0, "TLS relay not available: refused");
    sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
}

void sa_ssl_on_cmd18(int, cardlink::KorvelPacket*)
{
    outlog(0, "TLS relay not available: refused");
    sa_com_resp_to_pinpad(18, 1, nullptr, 0, nullptr, 0);
}

} // extern "C"
