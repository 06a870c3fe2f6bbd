// The simulated module's signatures: a deterministic keyed digest stands in
// for the module's cryptography, so the same document always gets the same
// fiscal sign and a test can recompute it.
//
// Key of a module: SHA-256 of "fnsim module key " followed by its 16-digit
// number. A sign is HMAC-SHA256 under that key, truncated: 4 bytes for a
// document's fiscal sign (read most significant first), 8 bytes for the
// fiscal sign of an OFD message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fnsim {

using ModuleKey = std::array<uint8_t, 32>;

ModuleKey KeyOfModule(const std::string& fnNumber);
std::array<uint8_t, 32> HmacSha256(const ModuleKey& key, const uint8_t* bytes, size_t n);
// The first 4 bytes of the HMAC, most significant first; never 0.
uint32_t DocumentSign(const ModuleKey& key, const std::vector<uint8_t>& bytes);
// The first 8 bytes of the HMAC.
std::array<uint8_t, 8> MessageSign(const ModuleKey& key, const std::vector<uint8_t>& bytes);

}  // namespace fnsim
