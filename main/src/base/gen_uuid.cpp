// Gen_uuid (see gen_uuid.h). The random bytes come from the kernel
// (getrandom), never from a device path, so the same code runs under a test root.
#include "gen_uuid.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <sys/random.h>

namespace {

void randomBytes(unsigned char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r < 0 && errno != EINTR)
            break;
    }
    if (got < n) {
        std::random_device rd;
        for (; got < n; ++got)
            out[got] = static_cast<unsigned char>(rd());
    }
}

} // namespace

std::string Gen_uuid::genUuid(std::string plantNumber)
{
    if (plantNumber.size() != 10)
        return std::string();
    unsigned char b[16];
    randomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(text, 26) + plantNumber;
}
