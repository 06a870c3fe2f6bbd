// The PAX terminal's crypto in the TLS relay's key exchange, on the
// terminal's side: the Triple-DES key wrapped with the register's RSA public
// key (PKCS #1 v1.5), and the client key in DES-EDE (ECB) under that key.
// The simulator's own code, through OpenSSL's EVP interfaces.
#pragma once
#include <string>

namespace paxsim {

// `key` wrapped with the public key of big-endian `modulus` and `exponent`;
// false when they make no key or `key` is too long for it.
bool WrapKey(const std::string& modulus, const std::string& exponent, const std::string& key, std::string& out);
// Triple DES in ECB over whole blocks without padding (a 16-byte key: two
// keys; 24: three); false for a text of part of a block.
bool DesEcb(const std::string& key, const std::string& plain, std::string& out);
std::string RandomBytes(size_t n);

} // namespace paxsim
