// The terminal's side of the TLS relay's key exchange (see keys.h).
#include "paxsim/keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace paxsim {

// Builds an RSA public key from the two numbers, then encrypts `key` with it. Each step runs only
// if the ones before succeeded, and all of them meet at the frees below. The padding is random, so
// wrapping the same key twice gives different bytes.
bool WrapKey(const std::string& modulus, const std::string& exponent, const std::string& key, std::string& out)
{
    auto bn = [](const std::string& b) {
        return BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()), nullptr);
    };
    BIGNUM* n = bn(modulus);
    BIGNUM* e = bn(exponent);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* pub = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    bool ok = n && e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 && (params = OSSL_PARAM_BLD_to_param(bld));
    EVP_PKEY_CTX* from = ok ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
    ok = ok && from && EVP_PKEY_fromdata_init(from) == 1 && EVP_PKEY_fromdata(from, &pub, EVP_PKEY_PUBLIC_KEY, params) == 1;
    ctx = ok ? EVP_PKEY_CTX_new(pub, nullptr) : nullptr;
    size_t len = 0;
    // With no output buffer this call only reports the space needed, the size of the modulus: 256
    // bytes for a 2048-bit key.
    ok = ok && ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_encrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(key.data()), key.size()) == 1;
    if (ok) {
        out.assign(len, '\0');
        ok = EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len,
                              reinterpret_cast<const unsigned char*>(key.data()), key.size()) == 1;
        out.resize(len);
    }
    // Reached on success and failure alike; these functions accept null, so objects never created
    // need no test.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_CTX_free(from);
    EVP_PKEY_free(pub);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return ok;
}

// With padding off, 16 bytes in give 16 bytes out, while 20 bytes make the final step fail. `out`
// may then still hold the whole blocks, so callers must go by the result.
bool DesEcb(const std::string& key, const std::string& plain, std::string& out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    out.assign(plain.size() + 8, '\0');
    // Both start at zero, so a failure before any output leaves `out` empty after the resize.
    int n = 0, fin = 0;
    const bool ok = ctx &&
                    EVP_EncryptInit_ex(ctx, key.size() == 24 ? EVP_des_ede3_ecb() : EVP_des_ede_ecb(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + fin));
    return ok;
}

// Zero bytes give an empty string without a call to the generator.
std::string RandomBytes(size_t n)
{
    std::string out(n, '\0');
    if (n > 0)
        RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n));
    return out;
}

} // namespace paxsim
