// The key exchange's pieces on the library's side: the certificate bundle's
// extraction, the exchange's RSA key and the decryption of what the
// terminal wraps with it. The terminal's side is the simulator's; the daily
// log goes to the fixture's root.
#include "cardlink_fixture.h"
#include "cardlink/sa_com.h"

#include "paxsim/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kCert1 = "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----\n";
const std::string kCert2 = "-----BEGIN CERTIFICATE-----\nQkJC\n-----END CERTIFICATE-----\n";

struct BundleCase {
    const char* name;
    std::string bundle;
    int ca, cc;
};

class CardlinkBundle : public CardlinkTest, public ::testing::WithParamInterface<BundleCase> {};

TEST_P(CardlinkBundle, YieldsTheCertificatesItHolds)
{
    const BundleCase& c = GetParam();
    EXPECT_EQ(sa_ssl_set_ca(c.bundle.c_str()), c.ca);
    EXPECT_EQ(sa_ssl_set_cc(c.bundle.c_str()), c.cc);
    sa_ssl_clr();
}

const BundleCase kBundles[] = {
    {"both", "CA:" + kCert1 + "CC:" + kCert2, 1, 1},
    {"no_CC_marker", "CA:" + kCert1 + kCert2, 0, 0},
    {"CA_not_followed_by_a_certificate", "CA:\n" + kCert1 + "CC:" + kCert2, 0, 1},
    {"client_certificate_without_its_end", "CA:" + kCert1 + "CC:-----BEGIN CERTIFICATE-----\nQkJC\n", 1, 0},
    {"empty_CA", "CA:CC:" + kCert2, 0, 1},
    {"nothing", "", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardlinkBundle, ::testing::ValuesIn(kBundles),
                         [](const ::testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

TEST_F(CardlinkTest, TheExchangeKeyUnwrapsWhatTheTerminalWrapped)
{
    uint8_t exponent[8];
    int exponentLen = 0;
    const uint8_t* modulus = nullptr;
    ASSERT_EQ(get_rsa(exponent, &exponentLen, &modulus), 128);
    EXPECT_EQ(Bytes(exponent, exponent + exponentLen), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_GE(modulus[0], 0x80);  // a full 1,024-bit modulus
    const std::string key = "0123456789ABCDEF";
    std::string wrapped;
    const std::string mod(reinterpret_cast<const char*>(modulus), 128);
    ASSERT_TRUE(paxsim::WrapKey(mod, std::string("\x01\x00\x01", 3), key, wrapped));
    ASSERT_EQ(wrapped.size(), 128u);
    const auto* w = reinterpret_cast<const uint8_t*>(wrapped.data());
    uint8_t out[256];
    ASSERT_EQ(sa_rsa_decode(out, w, 128), 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 16), key);
    // Bytes that are no wrapped key fail instead of giving one: 1 decrypts
    // to 1, which has no PKCS #1 padding.
    Bytes garbage(128, 0);
    garbage[127] = 1;
    EXPECT_EQ(sa_rsa_decode(out, garbage.data(), static_cast<int>(garbage.size())), -1);
    sa_ssl_clr();
    // A cleared exchange has no key left to unwrap with.
    EXPECT_EQ(sa_rsa_decode(out, w, 128), -1);
}

struct DesCase {
    const char* name;
    size_t keyLen, textLen;
    int decoded;  // -1: refused
};

class CardlinkDes : public CardlinkTest, public ::testing::WithParamInterface<DesCase> {};

// Triple DES in ECB without padding: two or three keys, whole blocks only.
TEST_P(CardlinkDes, DecodesWholeBlocks)
{
    const DesCase& c = GetParam();
    std::string key(c.keyLen, 0);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(0x31 + i * 7);
    std::string plain(c.textLen, 0);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>('A' + i % 26);
    // A text of part of a block is sent as it is: the terminal cannot seal it.
    std::string sealed;
    if (!paxsim::DesEcb(key, plain, sealed))
        sealed = plain;
    Bytes out(sealed.size() + 8);
    const int got = sa_des_decode(out.data(), reinterpret_cast<const uint8_t*>(sealed.data()),
                                  static_cast<int>(sealed.size()), reinterpret_cast<const uint8_t*>(key.data()),
                                  static_cast<int>(key.size()));
    ASSERT_EQ(got, c.decoded);
    if (got > 0) {
        EXPECT_EQ(std::string(out.begin(), out.begin() + got), plain);
    }
}

const DesCase kDes[] = {
    {"two_keys", 16, 1704, 1704},
    {"three_keys", 24, 64, 64},
    {"part_of_a_block", 16, 13, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardlinkDes, ::testing::ValuesIn(kDes),
                         [](const ::testing::TestParamInfo<DesCase>& info) { return std::string(info.param.name); });

} // namespace
