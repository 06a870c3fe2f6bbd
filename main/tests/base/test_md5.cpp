// CMd5Sum against the test suite of RFC 1321, fed whole, byte by byte and in
// pieces that cross the 64-byte blocks, and its one-digest lifecycle.
#include "md5sum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hexOf(const unsigned char* bytes, size_t n)
{
    std::string out;
    // Two hex digits and the terminating NUL; the byte 0x0a becomes "0a", so 16 bytes give 32
    // characters.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

// The pointer belongs to the string passed in. A temporary, as in bytesOf("abc"), lives to the end
// of the statement that holds the call, so the result must not be stored.
const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string digestInPieces(const std::string& text, size_t piece)
{
    CMd5Sum md5;
    // The last piece is cut to what is left: 80 bytes in pieces of 63 are fed as 63 and 17. For
    // the empty text update is not called at all, so complete works on no data.
    for (size_t at = 0; at < text.size(); at += piece)
        md5.update(bytesOf(text) + at, static_cast<unsigned>(std::min(piece, text.size() - at)));
    md5.complete();
    unsigned char out[16];
    md5.getHash(out);
    return hexOf(out, sizeof out);
}

struct Vector {
    std::string text;
    const char* digest;
};

class Md5Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Md5Vectors, SameDigestWholeAndInPieces)
{
    const Vector& v = GetParam();
    // A piece longer than the text feeds it in one call. 63, 64 and 65 end just before, on and
    // just after the first block's edge, and 7 does not divide 64, so blocks have to be put
    // together from several calls.
    for (size_t piece : {v.text.size() + 1, size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}})
        EXPECT_EQ(digestInPieces(v.text, piece), v.digest) << "pieces of " << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, Md5Vectors,
    ::testing::Values(
        Vector{"", "d41d8cd98f00b204e9800998ecf8427e"}, Vector{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Vector{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Vector{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Vector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        Vector{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
               "57edf4a22be3c955ac49da2e2107b67a"},
        // padding edge: 55 and 56 bytes need one and two final blocks
        Vector{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        Vector{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        Vector{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"}));

TEST(Md5, HashOnlyAfterComplete)
{
    CMd5Sum md5;
    md5.update(bytesOf("abc"), 3);
    unsigned char out[16];
    // The known filling shows whether getHash wrote anything: before complete it must leave the
    // caller's buffer as it was.
    std::memset(out, 0x5A, sizeof out);
    md5.getHash(out);
    for (unsigned char b : out)
        EXPECT_EQ(b, 0x5A);

    md5.complete();
    md5.getHash(out);
    EXPECT_EQ(hexOf(out, 16), "900150983cd24fb0d6963f7d28e17f72");

    // The digest stays the one of the data fed before complete.
    md5.update(bytesOf("more"), 4);
    md5.complete();
    md5.getHash(out);
    EXPECT_EQ(hexOf(out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
