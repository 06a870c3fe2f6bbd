// Keyed digests of the simulated module (OpenSSL's libcrypto).
#include "fnsim/sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace fnsim {

// Hashing a fixed prefix plus the number makes the key repeatable: the same fnNumber gives the
// same key, so it need not be stored.
ModuleKey KeyOfModule(const std::string& fnNumber)
{
    const std::string seed = "fnsim module key " + fnNumber;
    ModuleKey key{};
    SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), key.data());
    return key;
}

std::array<uint8_t, 32> HmacSha256(const ModuleKey& key, const uint8_t* bytes, size_t n)
{
    std::array<uint8_t, 32> mac{};
    unsigned int length = 0;
    static const uint8_t kEmpty = 0;
    // data() of an empty vector may be null, so empty input goes in as a valid pointer with length
    // 0.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), n ? bytes : &kEmpty, n, mac.data(), &length);
    return mac;
}

uint32_t DocumentSign(const ModuleKey& key, const std::vector<uint8_t>& bytes)
{
    const std::array<uint8_t, 32> mac = HmacSha256(key, bytes.data(), bytes.size());
    // Big-endian: 01 02 03 04 gives 0x01020304. The cast keeps the shift by 24 out of the sign bit
    // of int.
    const uint32_t sign = (static_cast<uint32_t>(mac[0]) << 24) | (mac[1] << 16) | (mac[2] << 8) | mac[3];
    // Zero is never returned; it becomes 1.
    return sign ? sign : 1;
}

std::array<uint8_t, 8> MessageSign(const ModuleKey& key, const std::vector<uint8_t>& bytes)
{
    const std::array<uint8_t, 32> mac = HmacSha256(key, bytes.data(), bytes.size());
    std::array<uint8_t, 8> sign{};
    for (size_t i = 0; i < sign.size(); ++i)
        sign[i] = mac[i];
    return sign;
}

}  // namespace fnsim
