// Fuzzes the TLS relay's key exchange on the library's side as the
// terminal's commands bring it, before any connection: the certificate
// bundle of command 16 (sa_ssl_set_ca, sa_ssl_set_cc), command 18 with the
// wrapped Triple-DES key and the encrypted client key, then command 17 in
// both modes. No socket is opened and no name looked up; the answers go to
// a line that is closed. Input: [mode of 18][length of field 69, LE16]
// [field 69][length of field 70, LE16][field 70][bundle...].
#include "fuzz_root.h"

#include "cardlink/flog.h"
#include "cardlink/korvel_packet.h"
#include "cardlink/sa_com.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    setlog("", -1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100000)
        return 0;
    SaComState* s = sa_com_state();
    s->port = 0;
    s->fd = -1;
    FuzzInput in{data, size};
    const int mode = in.byte() & 3;
    size_t n69 = in.u16();
    const uint8_t* f69 = in.take(n69);
    size_t n70 = in.u16();
    const uint8_t* f70 = in.take(n70);
    size_t rest = in.left();
    const uint8_t* tail = in.take(rest);
    const std::string bundle(reinterpret_cast<const char*>(tail), rest);

    sa_ssl_ini();
    const bool ok = sa_ssl_set_ca(bundle.c_str()) && sa_ssl_set_cc(bundle.c_str());
    sa_com_ssl_enable(ok ? 1 : 0);
    cardlink::KorvelPacket cmd18;
    if (n69 > 0)
        cmd18.SetCharField(cardlink::F_DATA69, f69, static_cast<int>(n69));
    if (n70 > 0)
        cmd18.SetCharField(cardlink::F_DATA70, f70, static_cast<int>(n70));
    sa_ssl_on_cmd18(mode, &cmd18);
    cardlink::KorvelPacket cmd17;
    cmd17.SetCharField(cardlink::F_DATA70, f70, static_cast<int>(n70));
    sa_ssl_on_cmd17(0, &cmd17);
    sa_ssl_on_cmd17(1, &cmd17);
    sa_ssl_clr();
    sa_com_ssl_enable(0);
    return 0;
}
