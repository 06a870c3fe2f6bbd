// The key exchange's pieces on the library's side: the certificate bundle's
// extraction, the exchange's RSA key and the decryption of what the
// terminal wraps with it. The terminal's side is played here with EVP; the
// daily log goes to the fixture's root.
#include "cardlink_fixture.h"
#include "cardlink/sa_com.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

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

// `plain` wrapped as the terminal does: PKCS #1 v1.5 with the public key.
Bytes Wrap(const Bytes& modulus, const Bytes& exponent, const Bytes& plain)
{
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pub = nullptr;
    EVP_PKEY_fromdata_init(from);
    EVP_PKEY_fromdata(from, &pub, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    Bytes out(256);
    size_t len = out.size();
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    if (EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) != 1)
        len = 0;
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_CTX_free(from);
    EVP_PKEY_free(pub);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return out;
}

TEST_F(CardlinkTest, TheExchangeKeyUnwrapsWhatTheTerminalWrapped)
{
    uint8_t exponent[8];
    int exponentLen = 0;
    const uint8_t* modulus = nullptr;
    ASSERT_EQ(get_rsa(exponent, &exponentLen, &modulus), 128);
    EXPECT_EQ(Bytes(exponent, exponent + exponentLen), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_GE(modulus[0], 0x80);  // a full 1,024-bit modulus
    const Bytes mod(modulus, modulus + 128);
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes wrapped = Wrap(mod, Bytes{0x01, 0x00, 0x01}, key);
    ASSERT_EQ(wrapped.size(), 128u);
    uint8_t out[256];
    ASSERT_EQ(sa_rsa_decode(out, wrapped.data(), static_cast<int>(wrapped.size())), 16);
    EXPECT_EQ(Bytes(out, out + 16), key);
    // Bytes that are no wrapped key fail instead of giving one: 1 decrypts
    // to 1, which has no PKCS #1 padding.
    Bytes garbage(128, 0);
    garbage[127] = 1;
    EXPECT_EQ(sa_rsa_decode(out, garbage.data(), static_cast<int>(garbage.size())), -1);
    sa_ssl_clr();
    // A cleared exchange has no key left to unwrap with.
    EXPECT_EQ(sa_rsa_decode(out, wrapped.data(), static_cast<int>(wrapped.size())), -1);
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
    Bytes key(c.keyLen);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0x31 + i * 7);
    Bytes plain(c.textLen);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>('A' + i % 26);
    Bytes sealed(plain.size() + 8);
    int n = 0, fin = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, c.keyLen == 24 ? EVP_des_ede3_ecb() : EVP_des_ede_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // A text of part of a block is sent as it is: the encryption refuses it.
    if (EVP_EncryptUpdate(ctx, sealed.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, sealed.data() + n, &fin) != 1)
        sealed = plain;
    else
        sealed.resize(static_cast<size_t>(n + fin));
    EVP_CIPHER_CTX_free(ctx);
    Bytes out(sealed.size() + 8);
    const int got = sa_des_decode(out.data(), sealed.data(), static_cast<int>(sealed.size()), key.data(),
                                  static_cast<int>(key.size()));
    ASSERT_EQ(got, c.decoded);
    if (got > 0) {
        EXPECT_EQ(Bytes(out.begin(), out.begin() + got), plain);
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
