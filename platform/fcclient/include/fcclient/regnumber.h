// The registration number the tax service issues for a register.
#pragma once
#include <string>

namespace fcclient {

// The order number, then a CRC over the order, the taxpayer's INN (12
// digits) and the serial number (20 digits), zero-padded, as six digits.
std::string RegistrationNumber(const std::string& order, const std::string& inn, const std::string& serial);

}  // namespace fcclient
